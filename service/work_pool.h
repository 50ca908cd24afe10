#pragma once

#include <boost/asio/any_io_executor.hpp>

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace zendra {

// A fixed number of threads and a queue of bounded length. A job that finds the queue full
// is refused (at once, or after the short wait its caller allows), so an overloaded service
// says so instead of piling up work.
class WorkPool {
public:
    // Told what a job threw. The job's thread goes on with the next job: an exception that left
    // the thread would end the whole service.
    using FailureReport = std::function<void(const std::string& what)>;

    WorkPool(std::size_t workers, std::size_t queueCapacity, FailureReport report = {});
    ~WorkPool(); // finish()
    WorkPool(const WorkPool&) = delete;
    WorkPool& operator=(const WorkPool&) = delete;

    // waitForRoom: how long a job may wait for a place when the queue is full. A worker that has
    // just finished takes the next job a moment later; without the wait, a caller that comes
    // straight back in that moment is refused while the pool is about to have room.
    bool trySubmit(std::function<void()> job, std::chrono::milliseconds waitForRoom = {});
    // Finishes the queued jobs, then joins the threads; later jobs are refused.
    void finish();
    // Called on a worker's thread each time a job leaves the queue, so that work waiting for a place
    // elsewhere can be offered again. Set before the first job.
    void setRoomListener(std::function<void()> listener) { m_roomListener = std::move(listener); }

private:
    void run(const std::stop_token& stop);

    std::mutex m_mutex;
    std::condition_variable_any m_ready;
    std::condition_variable m_room;
    std::deque<std::function<void()>> m_queue;
    std::size_t m_capacity;
    bool m_finished = false;
    FailureReport m_report;
    std::function<void()> m_roomListener;
    std::vector<std::jthread> m_threads;
};

// What came of work run through AwaitOnPool.
struct AwaitedWork {
    enum class Status { Done, Refused, TimedOut, Failed };
    Status status = Status::Refused;
    std::string result;  // Done: what the work returned
    std::string failure; // Failed: what the work threw
};

// The work gets a stop check that turns true once the waiter no longer wants the result; it
// returns nothing when it stopped on it.
using StoppableWork = std::function<std::optional<std::string>(const std::function<bool()>& stop)>;

// Work waiting for a place in a full pool's queue, in the order it came, on one executor (the
// service's event loop): waiting holds no thread, and each place a worker frees goes to the work that
// has waited longest.
class PoolLine {
public:
    PoolLine(WorkPool& pool, const boost::asio::any_io_executor& executor);
    struct Impl;

private:
    friend void AwaitOnPool(PoolLine&, StoppableWork, std::chrono::steady_clock::time_point,
                            std::function<void(AwaitedWork)>);
    std::shared_ptr<Impl> m_impl;
};

// Runs work on the line's pool without holding the caller's thread, and tells done what came of it,
// once, on the line's executor. Work that finds the queue full waits in line for a moment (never past
// the deadline), then is Refused. At the deadline done hears TimedOut at once, whatever the work is
// doing, and the work's stop check turns true. Work that ends on an exception is Failed at once, not
// left for the deadline; work that returns nothing counts as TimedOut.
void AwaitOnPool(PoolLine& line, StoppableWork work, std::chrono::steady_clock::time_point deadline,
                 std::function<void(AwaitedWork)> done);

} // namespace zendra
