#include "service/work_pool.h"

namespace zendra {

WorkPool::WorkPool(std::size_t workers, std::size_t queueCapacity) : m_capacity(queueCapacity)
{
    for (std::size_t i = 0; i < workers; ++i) {
        m_threads.emplace_back([this](const std::stop_token& stop) { run(stop); });
    }
}

WorkPool::~WorkPool()
{
    for (std::jthread& thread : m_threads) {
        thread.request_stop();
    }
    m_threads.clear();
}

bool WorkPool::trySubmit(std::function<void()> job)
{
    {
        const std::lock_guard lock(m_mutex);
        if (m_queue.size() >= m_capacity) {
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
        job();
    }
}

} // namespace zendra
