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
        if (m_roomListener) {
            m_roomListener();
        }
        if (const std::optional<std::string> failure = RunCatching(job); failure && m_report) {
            m_report(*failure);
        }
    }
}

namespace {

using Clock = std::chrono::steady_clock;

// How long work may wait in line for a place: long enough for the queue to move a few places on a
// loaded machine, short next to a rewrite, so that a queue that does not move in this time is a busy
// service and the caller hears 503 soon. The line is first come, first served: with callers trying
// again every few milliseconds instead, 64 keep-alive callers of 2 workers had 5,331 answers 503 in
// 20 s, places going to whoever asked at the right moment.
constexpr std::chrono::milliseconds kWaitForRoom{100};

} // namespace

// One piece of work between the caller's executor and a worker. The timer, `finished` and `waiting`
// belong to the executor; the worker sees only `abandoned`.
struct PoolCall : std::enable_shared_from_this<PoolCall> {
    PoolCall(const boost::asio::any_io_executor& executor, StoppableWork w, Clock::time_point d,
             std::function<void(AwaitedWork)> f)
        : timer(executor), work(std::move(w)), deadline(d), done(std::move(f))
    {
    }

    // True when the pool took it; the deadline's timer then runs.
    bool trySubmit(WorkPool& pool)
    {
        auto self = shared_from_this();
        if (!pool.trySubmit([self] { self->runOnWorker(); })) {
            return false;
        }
        waiting = false;
        timer.expires_at(deadline);
        timer.async_wait([self](const boost::system::error_code& error) {
            if (!error) {
                self->finish({AwaitedWork::Status::TimedOut, {}, {}});
            }
        });
        return true;
    }

    void waitInLine()
    {
        waiting = true;
        timer.expires_at(std::min(deadline, Clock::now() + kWaitForRoom));
        timer.async_wait([self = shared_from_this()](const boost::system::error_code& error) {
            if (!error && self->waiting) {
                self->finish({AwaitedWork::Status::Refused, {}, {}});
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
        waiting = false;
        abandoned = true;
        timer.cancel();
        std::function<void(AwaitedWork)> callback = std::move(done);
        callback(std::move(outcome));
    }

    boost::asio::steady_timer timer;
    StoppableWork work;
    Clock::time_point deadline;
    std::function<void(AwaitedWork)> done;
    bool finished = false;
    bool waiting = false;
    std::atomic<bool> abandoned{false};
};

struct PoolLine::Impl {
    Impl(WorkPool& p, const boost::asio::any_io_executor& e) : pool(p), executor(e) {}

    // On the executor: hands freed places to the work that has waited longest.
    void pump()
    {
        while (!waiting.empty()) {
            const std::shared_ptr<PoolCall>& first = waiting.front();
            if (first->waiting && !first->trySubmit(pool)) {
                return;
            }
            waiting.pop_front(); // taken, or refused after its wait
        }
    }

    WorkPool& pool;
    boost::asio::any_io_executor executor;
    std::deque<std::shared_ptr<PoolCall>> waiting;
};

PoolLine::PoolLine(WorkPool& pool, const boost::asio::any_io_executor& executor)
    : m_impl(std::make_shared<Impl>(pool, executor))
{
    pool.setRoomListener([impl = m_impl] { boost::asio::post(impl->executor, [impl] { impl->pump(); }); });
}

void AwaitOnPool(PoolLine& line, StoppableWork work, Clock::time_point deadline, std::function<void(AwaitedWork)> done)
{
    PoolLine::Impl& impl = *line.m_impl;
    auto call = std::make_shared<PoolCall>(impl.executor, std::move(work), deadline, std::move(done));
    impl.pump();
    // Nobody overtakes the work already waiting.
    if (impl.waiting.empty() && call->trySubmit(impl.pool)) {
        return;
    }
    if (Clock::now() >= deadline) {
        call->finish({AwaitedWork::Status::Refused, {}, {}});
        return;
    }
    call->waitInLine();
    impl.waiting.push_back(std::move(call));
}

} // namespace zendra
