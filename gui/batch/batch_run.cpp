#include "gui/batch/batch_run.h"

#include "gui/widgets/controls.h"

#include <QPlainTextEdit>
#include <QTimer>

#include <condition_variable>
#include <mutex>
#include <string>
#include <utility>

namespace zendra {

namespace {

constexpr int kReportTickMs = 100;

} // namespace

std::filesystem::path PathFromQt(const QString& path)
{
    return PathFromUtf8(path.toStdString());
}

QString QtFromPath(const std::filesystem::path& path)
{
    return ui::Qs(PathToUtf8(path));
}

void AppendBatchLog(QPlainTextEdit* box, std::string_view text)
{
    QString shown = ui::Qs(text);
    shown.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    box->moveCursor(QTextCursor::End);
    box->insertPlainText(shown);
    box->moveCursor(QTextCursor::End);
}

// Held by the database page's pause button, waited on by its worker between rows.
struct BatchRun::PauseGate {
    std::mutex mutex;
    std::condition_variable_any resumed;
    bool paused = false;

    void set(bool value)
    {
        {
            const std::lock_guard lock(mutex);
            paused = value;
        }
        resumed.notify_all();
    }
    // A stop ends the pause too: the run stops at the next row.
    void wait(const std::stop_token& stop)
    {
        std::unique_lock lock(mutex);
        resumed.wait(lock, stop, [this] { return !paused; });
    }
};

// What a run's worker has reported and the window not yet shown. The worker only writes here; a
// timer shows it a few times a second, so a fast run costs the window one update per tick
// instead of three queued calls and a repaint per article.
struct BatchRun::Reports {
    std::mutex mutex;
    std::string log;
    std::optional<std::pair<long long, long long>> counters;
    std::optional<std::pair<std::size_t, std::size_t>> progress;
};

BatchRun::BatchRun(RunDirectory run, TaskSettings settings, std::shared_ptr<RewriteClient> client,
                   ServiceSettings service)
    : m_run(std::move(run)), m_settings(std::move(settings)), m_client(std::move(client)),
      m_service(std::move(service)), m_pause(std::make_shared<PauseGate>()), m_reports(std::make_shared<Reports>())
{
    m_reportTimer = new QTimer(this);
    m_reportTimer->setInterval(kReportTickMs);
    connect(m_reportTimer, &QTimer::timeout, this, &BatchRun::showReports);
}

BatchRun::~BatchRun()
{
    // A run under way ends at its next entry; a call in flight ends when the main window closes
    // the client.
    if (m_stop) {
        m_stop->request_stop();
    }
    m_pause->set(false);
}

void BatchRun::start(QPlainTextEdit* log, Work work)
{
    m_stop.emplace();
    m_stopRequested = false;
    m_runLog = log;
    m_running = true;
    emit runningChanged(true);
    m_reportTimer->start();
    m_work.start([this, work = std::move(work), reports = m_reports, pause = m_pause, client = m_client,
                  service = m_service, run = m_run, settings = m_settings,
                  stop = m_stop->get_token()](std::stop_token closing) mutable {
        // The page's stop and the window's end both stop the run.
        std::stop_source both;
        const std::stop_callback onStop(stop, [&] { both.request_stop(); });
        const std::stop_callback onClose(closing, [&] { both.request_stop(); });
        RunContext context;
        context.runDirectory = run;
        context.exchange = ExchangeReconnecting(*client, service);
        context.stop = both.get_token();
        context.waitWhilePaused = [pause, stop = context.stop] { pause->wait(stop); };
        context.log = [reports](std::string_view text) {
            const std::lock_guard lock(reports->mutex);
            reports->log += text;
        };
        context.counters = [reports](long long succeeded, long long failed) {
            const std::lock_guard lock(reports->mutex);
            reports->counters.emplace(succeeded, failed);
        };
        context.progress = [reports](std::size_t done, std::size_t total) {
            const std::lock_guard lock(reports->mutex);
            reports->progress.emplace(done, total);
        };
        work(context, settings);
        ui::PostToUi(this, [this, settings] {
            m_settings = settings;
            ended();
        });
    });
}

bool BatchRun::requestStop()
{
    if (!m_running || !m_stop) {
        return false;
    }
    m_stopRequested = true;
    m_stop->request_stop();
    m_pause->set(false);
    emit stopRequested();
    return true;
}

void BatchRun::setPaused(bool paused)
{
    m_pause->set(paused);
}

void BatchRun::showReports()
{
    Reports shown;
    {
        const std::lock_guard lock(m_reports->mutex);
        std::swap(shown.log, m_reports->log);
        std::swap(shown.counters, m_reports->counters);
        std::swap(shown.progress, m_reports->progress);
    }
    if (!shown.log.empty() && m_runLog != nullptr) {
        AppendBatchLog(m_runLog, shown.log);
    }
    if (shown.counters) {
        emit countersReported(shown.counters->first, shown.counters->second);
    }
    if (shown.progress) {
        emit progressReported(shown.progress->first, shown.progress->second);
    }
}

void BatchRun::ended()
{
    // The worker has reported everything: what the last tick did not show is shown now.
    m_reportTimer->stop();
    showReports();
    m_stopRequested = false;
    m_stop.reset();
    m_running = false;
    emit runningChanged(false);
    emit finished();
}

} // namespace zendra
