#pragma once

#include "gui/widgets/background_work.h"
#include "gui/widgets/unsaved_edits.h"
#include "settings/keyword_settings.h"
#include "store/run_directory.h"

#include <QDialog>

#include <initializer_list>
#include <string>
#include <vector>

class QTableView;

namespace zendra {

namespace ui {
class PairListModel;
}

// What the keyword and the replacement settings windows share: a task's pair list in a model
// (so a million rows stay quick), import on a worker, deleting a row with a question, Save's
// outcome, and the question before closing with unsaved edits. Files are only read and written
// on workers; a window opened with no task reads none and says why.
class PairListSettingsWindow : public QDialog {
    Q_OBJECT
public:
    ~PairListSettingsWindow() override;

    // The task's files have been read into the window; until then nothing can be saved.
    bool loaded() const { return m_loaded; }
    const PairList& rows() const;

    // Edits made since the window showed what it read, not yet saved.
    bool hasUnsavedEdits() const { return m_edits.any(); }

    // Import of a file already chosen (the button asks for one first).
    void importFile(const QString& path);
    // Asks before deleting the row, as a double click on it does.
    void deleteRow(int row);

signals:
    // The main window reloads the task's settings: after Save, and when the window is closed.
    void reloadRequested();

protected:
    PairListSettingsWindow(RunDirectory run, std::string taskName, QWidget* parent);

    // The list and its model, placed in parent.
    void placeList(QWidget* parent, const QString& firstHeader, const QString& secondHeader, const QRect& geometry,
                   int firstWidth, int secondWidth);
    // Controls that wait while files are read or written.
    void setBusyControls(std::initializer_list<QWidget*> controls) { m_busyControls = controls; }
    void setBusy(bool busy);
    void chooseImportFile();
    // Before reading the task's files: with no task, the window covers its controls with the
    // reason, reads nothing (and so never counts as loaded) and returns false.
    bool openForTask();
    // How an imported file becomes rows (on a worker): the keyword window completes addresses.
    void setImportReader(PairList (*reader)(std::string_view bytes)) { m_importReader = reader; }
    // The window's files have been read: rows shown, Save allowed, edits counted from now on,
    // except in the boxes that only feed a button.
    void finishLoading(PairList rows, std::initializer_list<const QWidget*> notSettings = {});
    // Writes the window's settings on a worker; finishSaving reports.
    virtual void save() = 0;
    // Closes after a save that worked; otherwise says why nothing (or not all) was saved.
    void finishSaving(const SettingsSaveOutcome& outcome, const QString& noTaskMessage);
    // After rows were imported or deleted.
    virtual void listChanged() {}

    void closeEvent(QCloseEvent* event) override;
    void reject() override;

    RunDirectory m_run;
    std::string m_taskName;
    ui::PairListModel* m_model = nullptr;
    QTableView* m_list = nullptr;
    // Last, so that its workers are stopped and joined before anything they report to goes.
    ui::BackgroundWork m_work;

private:
    std::vector<QWidget*> m_busyControls;
    ui::UnsavedEdits m_edits{this};
    bool m_busy = false;
    PairList (*m_importReader)(std::string_view bytes) = ReadImportedPairs;
    bool m_loaded = false;
    bool m_closingAfterSave = false;
};

} // namespace zendra
