#pragma once

#include "batch/batch_worker.h"
#include "batch/database_batch.h"
#include "gui/widgets/background_work.h"
#include "rewrite/rewrite_client.h"
#include "rewrite/service_settings.h"
#include "store/run_directory.h"
#include "store/task_settings.h"

#include <QDialog>
#include <QElapsedTimer>
#include <QStringList>

#include <atomic>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <string_view>
#include <vector>

class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QProgressBar;
class QPushButton;
class QRadioButton;
class QTabWidget;
class QTimer;
class QTreeWidget;

namespace zendra {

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
    ~BatchWindow() override;

    // What "选择处理文件" does once the files are chosen: each file becomes an entry at the end
    // of the list (read on a worker; entriesAdded follows).
    void addFiles(const QStringList& paths);
    // What "文件保存地址" does with the folder chosen (empty when the browser was cancelled).
    void setOutputFolder(const QString& folder);
    std::size_t entryCount() const { return m_entries.size(); }
    bool running() const { return m_running; }

    // The database page's settings as its controls show them, and the reverse.
    DatabaseSettings databaseSettings() const;
    void showDatabaseSettings(const DatabaseSettings& settings);
    // Export and import of the page's configuration with the file already chosen.
    bool exportDatabaseSettings(const QString& path);
    bool importDatabaseSettings(const QString& path);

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
    void buildTextPage(QWidget* page);
    void buildDatabasePage(QWidget* page);
    void chooseFiles();
    void chooseOutputFolder();
    void startText();
    void startDatabase();
    // What a page's worker runs with: the run directory, the exchange with the service, the
    // stop that the page's stop button and the window's end both set, and the reports that go
    // to the page's log and the counters.
    struct RunContext {
        RunDirectory runDirectory{std::filesystem::path()};
        RewriteExchange exchange;
        std::stop_token stop;
        std::function<void(std::string_view)> log;
        std::function<void(long long succeeded, long long failed)> counters;
        std::function<void(std::size_t done, std::size_t total)> progress;
    };
    // Starts a page's run on a worker with a copy of the task's settings; the copy the work
    // leaves becomes the window's when the run ends.
    void startRun(QPlainTextEdit* log, std::function<void(const RunContext&, TaskSettings&)> work);
    void requestStop();
    void tickStopping();
    void togglePause();
    void runEnded();
    void showReports();
    void appendLog(QPlainTextEdit* box, std::string_view text);
    void showCounters(long long succeeded, long long failed);
    void showProgress(std::size_t done, std::size_t total);
    void setRunning(bool running);
    void databaseKindChosen(int index);
    void saveDatabaseSettings();
    bool refuseWhileRunning();

    RunDirectory m_run;
    TaskSettings m_settings;
    std::shared_ptr<RewriteClient> m_client;
    ServiceSettings m_service;
    std::vector<BatchEntry> m_entries;

    // Set by "停止原创" and the database page's stop; cleared when a run ends.
    std::atomic<bool> m_stopRequested{false};
    std::optional<std::stop_source> m_stop;
    std::atomic<bool> m_running{false};
    // The database page's pause, waited on by its worker between rows.
    struct PauseGate;
    std::shared_ptr<PauseGate> m_pause;
    // The running worker's reports, shown by m_reportTimer in m_runLog and the counters.
    struct Reports;
    std::shared_ptr<Reports> m_reports;
    QTimer* m_reportTimer = nullptr;
    QPlainTextEdit* m_runLog = nullptr;
    QElapsedTimer m_runClock;

    QTabWidget* m_tabs = nullptr;
    QPushButton* m_chooseFiles = nullptr;
    QLineEdit* m_sourceFolder = nullptr;
    QLabel* m_fileCount = nullptr;
    QPushButton* m_chooseOutput = nullptr;
    QLineEdit* m_outputFolder = nullptr;
    QCheckBox* m_links = nullptr;
    QCheckBox* m_replace = nullptr;
    QCheckBox* m_images = nullptr;
    QCheckBox* m_queueArticles = nullptr;
    QPushButton* m_start = nullptr;
    QPushButton* m_stopButton = nullptr;
    QLabel* m_succeeded = nullptr;
    QLabel* m_failed = nullptr;
    QProgressBar* m_progress = nullptr;
    QLabel* m_timeLeft = nullptr;
    QPlainTextEdit* m_log = nullptr;
    QLabel* m_stopping = nullptr;
    QTimer* m_stoppingTimer = nullptr;
    QTreeWidget* m_fileList = nullptr;

    QComboBox* m_dbKind = nullptr;
    QLabel* m_dbKindNote = nullptr;
    std::vector<QWidget*> m_dbServerControls; // hidden for SQLite
    QLineEdit* m_dbHost = nullptr;
    QLineEdit* m_dbPort = nullptr;
    QLineEdit* m_dbUser = nullptr;
    QLineEdit* m_dbPassword = nullptr;
    QLineEdit* m_dbName = nullptr;
    QLabel* m_dbFileLabel = nullptr;
    QLineEdit* m_dbFile = nullptr;
    QPushButton* m_dbChooseFile = nullptr;
    QLineEdit* m_dbTable = nullptr;
    QLineEdit* m_dbKey = nullptr;
    QLineEdit* m_dbTitle = nullptr;
    QLineEdit* m_dbContent = nullptr;
    QRadioButton* m_dbSameColumns = nullptr;
    QRadioButton* m_dbOtherColumns = nullptr;
    QLineEdit* m_dbResultTitle = nullptr;
    QLineEdit* m_dbResultContent = nullptr;
    QCheckBox* m_dbLinks = nullptr;
    QCheckBox* m_dbReplace = nullptr;
    QCheckBox* m_dbImages = nullptr;
    QCheckBox* m_dbContinue = nullptr;
    QPushButton* m_dbStart = nullptr;
    QPushButton* m_dbPauseButton = nullptr;
    QPushButton* m_dbStop = nullptr;
    QLabel* m_dbSucceeded = nullptr;
    QLabel* m_dbFailed = nullptr;
    QPlainTextEdit* m_dbLog = nullptr;

    // Last: its workers are joined before the controls they report to go.
    ui::BackgroundWork m_work;
};

} // namespace zendra
