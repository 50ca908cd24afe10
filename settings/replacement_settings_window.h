#pragma once

#include "settings/replacement_settings.h"
#include "store/run_directory.h"
#include "ui/background_work.h"

#include <QDialog>

#include <string>

class QCheckBox;
class QLineEdit;
class QPushButton;
class QTableView;

namespace zendra {

namespace ui {
class PairListModel;
}

// The replacement rules of the current task and its special-character switch. Works like the
// keyword settings window: files read and written on workers, the list in a model.
class ReplacementSettingsWindow : public QDialog {
    Q_OBJECT
public:
    ReplacementSettingsWindow(RunDirectory run, std::string taskName, QWidget* parent = nullptr);
    ~ReplacementSettingsWindow() override;

    bool loaded() const { return m_loaded; }
    const PairList& replacements() const;

    void importFile(const QString& path);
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
    void save();
    void setBusy(bool busy);

    RunDirectory m_run;
    std::string m_taskName;
    ui::PairListModel* m_model = nullptr;
    QTableView* m_list = nullptr;
    QLineEdit* m_find = nullptr;
    QLineEdit* m_replacement = nullptr;
    QCheckBox* m_filter = nullptr;
    QPushButton* m_add = nullptr;
    QPushButton* m_import = nullptr;
    QPushButton* m_deleteAll = nullptr;
    QPushButton* m_save = nullptr;
    bool m_loaded = false;
    bool m_closingAfterSave = false;
    ui::BackgroundWork m_work;
};

} // namespace zendra
