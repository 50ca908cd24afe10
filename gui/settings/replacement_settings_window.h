#pragma once

#include "gui/settings/pair_list_settings_window.h"
#include "settings/replacement_settings.h"

class QCheckBox;
class QLineEdit;

namespace zendra {

// The replacement rules of the current task and its special-character switch.
class ReplacementSettingsWindow : public PairListSettingsWindow {
    Q_OBJECT
public:
    ReplacementSettingsWindow(RunDirectory run, std::string taskName, QWidget* parent = nullptr);

    const PairList& replacements() const { return rows(); }

private:
    void buildControls();
    void load();
    void add();
    void deleteAll();
    void save() override;

    QLineEdit* m_find = nullptr;
    QLineEdit* m_replacement = nullptr;
    QCheckBox* m_filter = nullptr;
};

} // namespace zendra
