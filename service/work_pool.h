#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace zendra {

// A fixed number of threads and a queue of bounded length. A job that finds the queue full
// is refused at once, so an overloaded service says so instead of piling up work.
class WorkPool {
public:
    WorkPool(std::size_t workers, std::size_t queueCapacity);
    ~WorkPool(); // finishes the queued jobs, then joins
    WorkPool(const WorkPool&) = delete;
    WorkPool& operator=(const WorkPool&) = delete;

    bool trySubmit(std::function<void()> job);

private:
    void run(const std::stop_token& stop);

    std::mutex m_mutex;
    std::condition_variable_any m_ready;
    std::deque<std::function<void()>> m_queue;
    std::size_t m_capacity;
    std::vector<std::jthread> m_threads;
};

} // namespace zendra
