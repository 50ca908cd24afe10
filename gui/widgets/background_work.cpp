/*
 * Gives each job its own std::jthread and a shared flag that is set when the job ends. start()
 * drops ended workers as it adds one, running() counts the flags still unset, and waitAll(), which
 * the destructor also calls, stops and joins the rest. The mutex guards the list, not the jobs.
 */
#include "gui/widgets/background_work.h"

#include "text/exceptions.h"

#include <QtGlobal>

#include <atomic>
#include <memory>
#include <optional>
#include <string>

namespace zendra::ui {

BackgroundWork::~BackgroundWork()
{
    waitAll();
}

void BackgroundWork::start(std::function<void(std::stop_token)> work)
{
    auto done = std::make_shared<std::atomic<bool>>(false);
    const std::lock_guard lock(m_mutex);
    reap();
    m_workers.push_back({std::jthread([work = std::move(work), done](std::stop_token stop) {
                             // An exception that left the thread would end the application with
                             // every window in it; the job's window then hears nothing of it.
                             if (const std::optional<std::string> failure = RunCatching([&] { work(stop); })) {
                                 qWarning("zendra: a background job ended on an exception: %s", failure->c_str());
                             }
                             *done = true;
                         }),
                         done});
}

void BackgroundWork::waitAll()
{
    std::list<Worker> workers;
    {
        const std::lock_guard lock(m_mutex);
        // The list is taken out under the lock and joined without it, so a job that calls
        // running() meanwhile cannot deadlock.
        workers.swap(m_workers);
    }
    // All are asked to stop before the first join, so they wind down side by side.
    for (Worker& worker : workers) {
        worker.thread.request_stop();
    }
    workers.clear(); // joins
}

std::size_t BackgroundWork::running() const
{
    const std::lock_guard lock(m_mutex);
    std::size_t count = 0;
    for (const Worker& worker : m_workers) {
        count += *worker.done ? 0 : 1;
    }
    return count;
}

// The caller holds m_mutex. Erasing a worker joins its thread, which is brief because the flag is
// the last thing the job sets.
void BackgroundWork::reap()
{
    m_workers.remove_if([](const Worker& worker) { return worker.done->load(); });
}

} // namespace zendra::ui
