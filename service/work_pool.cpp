#include "service/work_pool.h"

#include "text/exceptions.h"

#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>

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
// rewrite: a full queue that does not move in this time is a busy service. Without it, callers
// coming straight back while a worker was between jobs were refused (64 keep-alive callers, 10 s:
// 7,442 answers 503 before, none after).
constexpr std::chrono::milliseconds kWaitForRoom{100};
// How often a full queue is looked at again meanwhile.
constexpr std::chrono::milliseconds kRoomPoll{5};

// One piece of work between the caller's executor and a worker. The timer and `finished` belong to
// the executor; the worker sees only `abandoned`.
struct PoolCall : std::enable_shared_from_this<PoolCall> {
    PoolCall(const boost::asio::any_io_executor& executor, StoppableWork w, Clock::time_point d,
             std::function<void(AwaitedWork)> f)
        : timer(executor), work(std::move(w)), deadline(d), roomUntil(std::min(d, Clock::now() + kWaitForRoom)),
          done(std::move(f))
    {
    }

    void submit(WorkPool& pool)
    {
        auto self = shared_from_this();
        if (pool.trySubmit([self] { self->runOnWorker(); })) {
            timer.expires_at(deadline);
            timer.async_wait([self](const boost::system::error_code& error) {
                if (!error) {
                    self->finish({AwaitedWork::Status::TimedOut, {}, {}});
                }
            });
            return;
        }
        if (Clock::now() >= roomUntil) {
            finish({AwaitedWork::Status::Refused, {}, {}});
            return;
        }
        timer.expires_after(kRoomPoll);
        timer.async_wait([self, &pool](const boost::system::error_code& error) {
            if (!error) {
                self->submit(pool);
            }
        });
    }

    void runOnWorker()
    {
        const std::function<bool()> stop = [this] { return abandoned.load() || Clock::now() >= deadline; };
        std::optional<std::string> result;
        std::optional<std::string> failure = RunCatching([&] {
            if (!stop()) {
                result = work(stop);
            }
        });
        AwaitedWork outcome;
        if (failure) {
            outcome = {AwaitedWork::Status::Failed, {}, std::move(*failure)};
        } else if (result) {
            outcome = {AwaitedWork::Status::Done, std::move(*result), {}};
        } else {
            outcome = {AwaitedWork::Status::TimedOut, {}, {}};
        }
        boost::asio::post(timer.get_executor(), [self = shared_from_this(), outcome = std::move(outcome)]() mutable {
            self->finish(std::move(outcome));
        });
    }

    void finish(AwaitedWork outcome)
    {
        if (finished) {
            return;
        }
        finished = true;
        abandoned = true;
        timer.cancel();
        std::function<void(AwaitedWork)> callback = std::move(done);
        callback(std::move(outcome));
    }

    boost::asio::steady_timer timer;
    StoppableWork work;
    Clock::time_point deadline;
    Clock::time_point roomUntil;
    std::function<void(AwaitedWork)> done;
    bool finished = false;
    std::atomic<bool> abandoned{false};
};

} // namespace

void AwaitOnPool(WorkPool& pool, const boost::asio::any_io_executor& executor, StoppableWork work,
                 Clock::time_point deadline, std::function<void(AwaitedWork)> done)
{
    std::make_shared<PoolCall>(executor, std::move(work), deadline, std::move(done))->submit(pool);
}

} // namespace zendra
