#pragma once

#include "gui/widgets/background_work.h"
#include "rewrite/rewrite_client.h"
#include "rewrite/rewrite_job.h"
#include "rewrite/service_settings.h"
#include "store/run_directory.h"
#include "store/task_settings.h"

#include <QObject>
#include <QPlainTextEdit>
#include <QPointer>

#include <atomic>
#include <cstddef>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <string_view>

class QTimer;

namespace zendra {

// Paths as the pages' boxes hold them (UTF-8 in a QString) and back.
std::filesystem::path PathFromQt(const QString& path);
QString QtFromPath(const std::filesystem::path& path);
// The batch log's lines end in CR LF, as the files the task keeps; the box shows plain lines.
void AppendBatchLog(QPlainTextEdit* box, std::string_view text);

// One batch run at a time, from either page of the batch window: the worker, its stop and pause,
// and the reports it leaves for the pages. A run works on a copy of the task's settings; the copy
// it leaves becomes the one the next run starts from.
class BatchRun : public QObject {
    Q_OBJECT
public:
    BatchRun(RunDirectory run, TaskSettings settings, std::shared_ptr<RewriteClient> client, ServiceSettings service);
    ~BatchRun() override;

    // What a page's worker runs with: the run directory, the exchange with the service, the
    // stop that the pages' stop buttons and the window's end both set, the database page's
    // pause, and the reports that go to the page's log and the counters.
    struct RunContext {
        RunDirectory runDirectory{std::filesystem::path()};
        RewriteExchange exchange;
        std::stop_token stop;
        std::function<void()> waitWhilePaused;
        std::function<void(std::string_view)> log;
        std::function<void(long long succeeded, long long failed)> counters;
        std::function<void(std::size_t done, std::size_t total)> progress;
    };
    using Work = std::function<void(const RunContext&, TaskSettings&)>;

    const RunDirectory& runDirectory() const { return m_run; }
    // The task's settings as the last run left them.
    const TaskSettings& settings() const { return m_settings; }
    bool running() const { return m_running; }
    // A stop has been asked for and the run has not ended yet.
    bool stopPending() const { return m_stopRequested; }

    // Starts work on a worker with a copy of the task's settings; what it logs goes to log.
    void start(QPlainTextEdit* log, Work work);
    // The run stops at its next entry (or row); false when nothing runs.
    bool requestStop();
    void setPaused(bool paused);

signals:
    void runningChanged(bool running);
    void stopRequested();
    void countersReported(long long succeeded, long long failed);
    void progressReported(std::size_t done, std::size_t total);
    // The run's settings are the window's again and everything it reported has been shown.
    void finished();

private:
    void showReports();
    void ended();

    RunDirectory m_run;
    TaskSettings m_settings;
    std::shared_ptr<RewriteClient> m_client;
    ServiceSettings m_service;

    // Set by the pages' stop; cleared when a run ends.
    std::atomic<bool> m_stopRequested{false};
    std::optional<std::stop_source> m_stop;
    std::atomic<bool> m_running{false};
    // The database page's pause, waited on by its worker between rows.
    struct PauseGate;
    std::shared_ptr<PauseGate> m_pause;
    // The running worker's reports, shown by m_reportTimer in m_runLog and by the signals.
    struct Reports;
    std::shared_ptr<Reports> m_reports;
    QTimer* m_reportTimer = nullptr;
    QPointer<QPlainTextEdit> m_runLog;

    // Last: its workers are joined before what they report to goes.
    ui::BackgroundWork m_work;
};

} // namespace zendra
