#include "gui/app/due_post_poller.h"

#include "gui/widgets/controls.h"
#include "net/http_request.h"
#include "publish/publish_due.h"
#include "publish/publish_pace.h"
#include "publish/publish_queue.h"
#include "text/date_time.h"

#include <QTimer>

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <utility>

namespace zendra {

using ui::Qs;

DuePostPoller::DuePostPoller(RunDirectory run, QObject* parent) : QObject(parent), m_run(std::move(run))
{
    auto* dueTimer = new QTimer(this);
    dueTimer->setInterval(std::chrono::minutes(1));
    connect(dueTimer, &QTimer::timeout, this, &DuePostPoller::publishDue);
    dueTimer->start();
}

void DuePostPoller::publishDue()
{
    if (m_looking) {
        // The look under way may have read the queue before the user put an item in front.
        m_lookAgain = true;
        return;
    }
    m_looking = true;
    const RunDirectory run = m_run;
    m_work.start([this, run](std::stop_token stop) {
        std::string error;
        QString log;
        // A run directory whose user never queued anything gets no queue file from a mere look.
        std::error_code missing;
        const std::filesystem::path file = run.root() / PathFromUtf8(kPublishQueueFile);
        if (!std::filesystem::exists(file, missing)) {
            ui::PostToUi(this, [this] { looked(); });
            return;
        }
        if (const std::unique_ptr<PublishQueue> queue = PublishQueue::Open(file, &error)) {
            HttpLimits limits;
            limits.stop = stop;
            const DueRun done =
                PublishDue(run, *queue, std::nullopt, UnixSecondsNow(), SeededRandom(), CurrentPublishMoment, limits);
            for (const DuePost& post : done.posts) {
                log += QStringLiteral("发布队列：%1 %2 %3\r\n")
                           .arg(Qs(post.task), Qs(post.title), Qs(DueResultText(post.result)));
            }
        } else {
            // Said in the status bar at every look; the rest of the program goes on without the queue.
            log = Qs(error);
        }
        ui::PostToUi(this, [this, log, failedToOpen = !error.empty()] {
            if (failedToOpen) {
                emit openFailed(log);
            } else if (!log.isEmpty()) {
                emit logged(log);
            }
            looked();
        });
    });
}

void DuePostPoller::looked()
{
    m_looking = false;
    if (m_lookAgain) {
        m_lookAgain = false;
        publishDue();
        return;
    }
    emit done();
}

} // namespace zendra
