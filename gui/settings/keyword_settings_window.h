#pragma once

#include "gui/settings/pair_list_settings_window.h"

class QCheckBox;
class QLabel;
class QLineEdit;
class QPushButton;

namespace zendra {

// The keyword settings of the current task: the keyword list (added by hand, imported from a
// file or harvested from a search service's related searches), the number of keywords to insert,
// the word limits and where the links go.
class KeywordSettingsWindow : public PairListSettingsWindow {
    Q_OBJECT
public:
    KeywordSettingsWindow(RunDirectory run, std::string taskName, QWidget* parent = nullptr);

    bool harvesting() const { return m_harvesting; }
    const PairList& keywords() const { return rows(); }

protected:
    void listChanged() override;

private:
    void buildControls();
    void load();
    void add();
    void deleteAll();
    void harvest();
    void save() override;
    void showCount(CountWording wording);

    QLineEdit* m_keyword = nullptr;
    QLineEdit* m_address = nullptr;
    QLineEdit* m_keywordCount = nullptr;
    QLineEdit* m_minWords = nullptr;
    QLineEdit* m_maxWords = nullptr;
    QLabel* m_count = nullptr;
    QCheckBox* m_linksInPlace = nullptr;
    QPushButton* m_harvest = nullptr;
    bool m_harvesting = false;
};

} // namespace zendra
