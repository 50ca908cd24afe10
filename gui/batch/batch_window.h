#pragma once

#include "batch/database_batch.h"
#include "gui/batch/batch_run.h"
#include "rewrite/rewrite_client.h"
#include "rewrite/service_settings.h"
#include "store/run_directory.h"
#include "store/task_settings.h"

#include <QDialog>
#include <QStringList>

#include <cstddef>
#include <memory>

class QTabWidget;

namespace zendra {

class BatchDatabasePage;
class BatchTextPage;

inline constexpr const char* kBatchWindowTitle = "批量伪原创";

// Many articles at once, from text files or from a database table, through the same steps as
// the main window's rewrite with the current task's lists. Modal to the main window; it works
// on its own copy of the task's settings, saves them at the end of a run and asks the main
// window to read them again.
class BatchWindow : public QDialog {
    Q_OBJECT
public:
    BatchWindow(RunDirectory run, TaskSettings settings, std::shared_ptr<RewriteClient> client, ServiceSettings service,
                QWidget* parent = nullptr);

    // What "选择处理文件" does once the files are chosen: each file becomes an entry at the end
    // of the list (read on a worker; entriesAdded follows).
    void addFiles(const QStringList& paths);
    // What "文件保存地址" does with the folder chosen (empty when the browser was cancelled).
    void setOutputFolder(const QString& folder);
    std::size_t entryCount() const;
    bool running() const { return m_batchRun.running(); }

    // The database page's settings as its controls show them, and the reverse.
    DatabaseSettings databaseSettings() const;
    void showDatabaseSettings(const DatabaseSettings& settings);
    // Export and import of the page's configuration with the file already chosen.
    bool exportDatabaseSettings(const QString& path);
    bool importDatabaseSettings(const QString& path);

    // Keeps the text page's choices for the next opening, however the window closes.
    void done(int result) override;

signals:
    // The chosen files have been read into the list.
    void entriesAdded();
    // A run (text or database) has ended and the task's settings were saved.
    void runFinished();
    // The main window reads the task's settings again after a run.
    void reloadRequested();

protected:
    void reject() override;
    void closeEvent(QCloseEvent* event) override;

private:
    void setRunning(bool running);
    void runEnded();
    bool refuseWhileRunning();

    QTabWidget* m_tabs = nullptr;
    BatchTextPage* m_textPage = nullptr;
    BatchDatabasePage* m_databasePage = nullptr;

    // Last: its worker is joined before the pages it reports to go.
    BatchRun m_batchRun;
};

} // namespace zendra
