#pragma once

#include <QMetaObject>
#include <QObject>

#include <atomic>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <stop_token>
#include <thread>
#include <utility>

namespace zendra::ui {

// Runs a core function on a thread of its own and hands what it produces to the
// user-interface thread: a queued call with the receiving window as context, so a window
// that is gone receives nothing.
template <typename F> void PostToUi(QObject* context, F&& f)
{
    QMetaObject::invokeMethod(context, std::forward<F>(f), Qt::QueuedConnection);
}

// The worker threads of one window. Finished threads are let go as new ones start; the rest
// are asked to stop and joined when the window goes, so no worker outlives what it reports to.
class BackgroundWork {
public:
    BackgroundWork() = default;
    ~BackgroundWork();
    BackgroundWork(const BackgroundWork&) = delete;
    BackgroundWork& operator=(const BackgroundWork&) = delete;

    // An exception that escapes work is caught on its thread and written out as a warning; the
    // application goes on.
    void start(std::function<void(std::stop_token)> work);
    // Waits for every worker; for tests and for an orderly close.
    void waitAll();
    std::size_t running() const;

private:
    struct Worker {
        std::jthread thread;
        std::shared_ptr<std::atomic<bool>> done;
    };
    void reap();

    mutable std::mutex m_mutex;
    std::list<Worker> m_workers;
};

} // namespace zendra::ui
