#include "service/work_pool.h"

#include "text/exceptions.h"

#include <algorithm>
#include <atomic>
#include <memory>

namespace zendra {

WorkPool::WorkPool(std::size_t workers, std::size_t queueCapacity, FailureReport report)
    : m_capacity(queueCapacity), m_report(std::move(report))
{
    for (std::size_t i = 0; i < workers; ++i) {
        m_threads.emplace_back([this](const std::stop_token& stop) { run(stop); });
    }
}

WorkPool::~WorkPool()
{
    finish();
}

void WorkPool::finish()
{
    {
        const std::lock_guard lock(m_mutex);
        m_finished = true;
    }
    m_room.notify_all();
    for (std::jthread& thread : m_threads) {
        thread.request_stop();
    }
    m_threads.clear();
}

bool WorkPool::trySubmit(std::function<void()> job, std::chrono::milliseconds waitForRoom)
{
    {
        std::unique_lock lock(m_mutex);
        const auto room = [this] { return m_finished || m_queue.size() < m_capacity; };
        if (!room() && waitForRoom > std::chrono::milliseconds::zero()) {
            m_room.wait_for(lock, waitForRoom, room);
        }
        if (m_finished || m_queue.size() >= m_capacity) {
            return false;
        }
        m_queue.push_back(std::move(job));
    }
    m_ready.notify_one();
    return true;
}

void WorkPool::run(const std::stop_token& stop)
{
    for (;;) {
        std::function<void()> job;
        {
            std::unique_lock lock(m_mutex);
            m_ready.wait(lock, stop, [this] { return !m_queue.empty(); });
            if (m_queue.empty()) {
                return; // stop requested and nothing left to do
            }
            job = std::move(m_queue.front());
            m_queue.pop_front();
        }
        m_room.notify_one();
        if (const std::optional<std::string> failure = RunCatching(job); failure && m_report) {
            m_report(*failure);
        }
    }
}

namespace {

using Clock = std::chrono::steady_clock;

// Long enough for a worker to come back for its next job on a loaded machine, short next to a
// rewrite: a full queue that does not move in this time is a busy service.
constexpr std::chrono::milliseconds kWaitForRoom{100};

// Finished or abandoned work, shared by the thread that waits and the worker.
struct PendingWork {
    std::mutex mutex;
    std::condition_variable finished;
    bool done = false;
    std::optional<std::string> result;
    std::optional<std::string> failure;
    std::atomic<bool> abandoned{false};
};

} // namespace

AwaitedWork AwaitOnPool(WorkPool& pool, StoppableWork work, Clock::time_point deadline)
{
    auto pending = std::make_shared<PendingWork>();
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    const std::chrono::milliseconds waitForRoom = std::clamp(left, std::chrono::milliseconds::zero(), kWaitForRoom);
    const bool queued = pool.trySubmit(
        [pending, work = std::move(work), deadline] {
            const std::function<bool()> stop = [&] { return pending->abandoned.load() || Clock::now() >= deadline; };
            std::optional<std::string> result;
            std::optional<std::string> failure = RunCatching([&] {
                if (!stop()) {
                    result = work(stop);
                }
            });
            {
                const std::lock_guard lock(pending->mutex);
                pending->result = std::move(result);
                pending->failure = std::move(failure);
                pending->done = true;
            }
            pending->finished.notify_one();
        },
        waitForRoom);
    if (!queued) {
        return {AwaitedWork::Status::Refused, {}, {}};
    }
    std::unique_lock lock(pending->mutex);
    if (!pending->finished.wait_until(lock, deadline, [&] { return pending->done; })) {
        pending->abandoned = true;
        return {AwaitedWork::Status::TimedOut, {}, {}};
    }
    if (pending->failure) {
        return {AwaitedWork::Status::Failed, {}, std::move(*pending->failure)};
    }
    if (!pending->result) {
        return {AwaitedWork::Status::TimedOut, {}, {}};
    }
    return {AwaitedWork::Status::Done, std::move(*pending->result), {}};
}

} // namespace zendra
