#pragma once

#include "settings/keyword_settings.h"
#include "store/run_directory.h"
#include "ui/background_work.h"

#include <QDialog>

#include <string>

class QLabel;
class QLineEdit;
class QPushButton;
class QTableView;

namespace zendra {

namespace ui {
class PairListModel;
}

// The keyword settings of the current task: the keyword list (added by hand, imported from a
// file or harvested from a search service's related searches), the number of keywords to insert
// and the word limits. Files are read and written on workers; the list lives in a model, so a
// list of a million rows stays quick to show, select and delete from.
class KeywordSettingsWindow : public QDialog {
    Q_OBJECT
public:
    KeywordSettingsWindow(RunDirectory run, std::string taskName, QWidget* parent = nullptr);
    ~KeywordSettingsWindow() override;

    // The task's files have been read into the window; until then nothing can be saved.
    bool loaded() const { return m_loaded; }
    bool harvesting() const { return m_harvesting; }
    const PairList& keywords() const;

    // Import of a file already chosen (the button asks for one first).
    void importFile(const QString& path);
    // Asks before deleting the row, as a double click on it does.
    void deleteRow(int row);

signals:
    // The main window reloads the task's settings: after Save, and when the window is closed.
    void reloadRequested();

protected:
    void closeEvent(QCloseEvent* event) override;
    void reject() override;

private:
    void buildControls();
    void load();
    void add();
    void chooseImportFile();
    void deleteAll();
    void harvest();
    void save();
    void showCount(CountWording wording);
    void setBusy(bool busy);

    RunDirectory m_run;
    std::string m_taskName;
    ui::PairListModel* m_model = nullptr;
    QTableView* m_list = nullptr;
    QLineEdit* m_keyword = nullptr;
    QLineEdit* m_address = nullptr;
    QLineEdit* m_keywordCount = nullptr;
    QLineEdit* m_minWords = nullptr;
    QLineEdit* m_maxWords = nullptr;
    QLabel* m_count = nullptr;
    QPushButton* m_add = nullptr;
    QPushButton* m_harvest = nullptr;
    QPushButton* m_import = nullptr;
    QPushButton* m_deleteAll = nullptr;
    QPushButton* m_save = nullptr;
    bool m_loaded = false;
    bool m_harvesting = false;
    bool m_closingAfterSave = false;
    // Last, so that its workers are stopped and joined before anything they report to goes.
    ui::BackgroundWork m_work;
};

} // namespace zendra
