#pragma once

// Callers of a service on raw sockets, for the tests and benchmarks of its limits: every byte is the
// caller's own. Each connects to 127.0.0.1.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <map>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace zendra::test_support {

using RawClock = std::chrono::steady_clock;

// A connected socket to 127.0.0.1:port from the address given (any of 127.0.0.0/8), -1 when refused.
inline int connectTo(int port, const char* from = nullptr)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        return -1;
    }
    if (from != nullptr) {
        sockaddr_in source{};
        source.sin_family = AF_INET;
        ::inet_pton(AF_INET, from, &source.sin_addr);
        if (::bind(fd, reinterpret_cast<const sockaddr*>(&source), sizeof source) != 0) {
            ::close(fd);
            return -1;
        }
    }
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<std::uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

class Socket {
public:
    explicit Socket(int fd) : m_fd(fd) {}
    ~Socket()
    {
        if (m_fd >= 0) {
            ::close(m_fd);
        }
    }
    Socket(const Socket&) = delete;
    Socket& operator=(const Socket&) = delete;
    int fd() const { return m_fd; }

private:
    int m_fd;
};

inline bool sendAll(int fd, std::string_view bytes)
{
    while (!bytes.empty()) {
        const ssize_t sent = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
        if (sent <= 0) {
            return false;
        }
        bytes.remove_prefix(static_cast<std::size_t>(sent));
    }
    return true;
}

// Whether an answer in `bytes` is complete: its head, and as much body as its Content-Length says.
inline bool answerComplete(const std::string& bytes)
{
    const std::size_t headEnd = bytes.find("\r\n\r\n");
    if (headEnd == std::string::npos) {
        return false;
    }
    if (bytes.compare(0, 12, "HTTP/1.1 100") == 0) {
        return true; // an interim answer is complete with its head
    }
    const std::size_t length = bytes.find("Content-Length: ");
    if (length == std::string::npos || length > headEnd) {
        return true;
    }
    return bytes.size() >= headEnd + 4 + std::stoul(bytes.substr(length + 16));
}

// Reads one answer (or until the service closes, or the time is up); the status, 0 when none came.
struct Answer {
    int status = 0;
    std::string bytes;
    bool closed = false; // the service closed the connection
};

inline Answer readAnswer(int fd, std::chrono::milliseconds within)
{
    Answer answer;
    const auto until = RawClock::now() + within;
    while (!answerComplete(answer.bytes) && RawClock::now() < until) {
        pollfd p{fd, POLLIN, 0};
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - RawClock::now()).count();
        if (::poll(&p, 1, static_cast<int>(std::max<long long>(left, 1))) <= 0) {
            continue;
        }
        char buffer[65536];
        const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
        if (n <= 0) {
            answer.closed = true;
            break;
        }
        answer.bytes.append(buffer, static_cast<std::size_t>(n));
    }
    if (answer.bytes.starts_with("HTTP/1.1 ") && answer.bytes.size() >= 12) {
        answer.status = std::stoi(answer.bytes.substr(9, 3));
    }
    return answer;
}

// Keeps `idle` connections that send nothing and `slow` ones that send a request head one field a
// second, opening a new one for each the service closes, as a caller set on holding it would. Records
// how long the service let each live.
class Holder {
public:
    Holder(int port, int idle, int slow) : m_port(port), m_idle(idle), m_slow(slow)
    {
        m_thread = std::jthread([this](const std::stop_token& stop) { run(stop); });
    }
    // Until every connection is open at once (or the time is up).
    bool waitUntilHolding(std::chrono::milliseconds within) const
    {
        const auto until = RawClock::now() + within;
        while (m_open < m_idle + m_slow && RawClock::now() < until) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return m_open >= m_idle + m_slow;
    }
    // The lifetimes of the connections the service closed, by kind.
    std::vector<double> closedSeconds(bool slow) const
    {
        const std::lock_guard lock(m_mutex);
        return slow ? m_slowClosed : m_idleClosed;
    }

private:
    struct Held {
        bool slow;
        RawClock::time_point opened;
        RawClock::time_point dripped;
    };

    void run(const std::stop_token& stop)
    {
        std::map<int, Held> held;
        while (!stop.stop_requested()) {
            int idle = 0;
            for (const auto& [fd, h] : held) {
                idle += h.slow ? 0 : 1;
            }
            const int slow = static_cast<int>(held.size()) - idle;
            for (int i = idle; i < m_idle; ++i) {
                if (const int fd = connectTo(m_port); fd >= 0) {
                    held[fd] = {false, RawClock::now(), {}};
                }
            }
            for (int i = slow; i < m_slow; ++i) {
                if (const int fd = connectTo(m_port); fd >= 0) {
                    sendAll(fd, "GET /health HTTP/1.1\r\n");
                    held[fd] = {true, RawClock::now(), RawClock::now()};
                }
            }
            m_open = static_cast<int>(held.size());
            std::vector<pollfd> polled;
            for (auto& [fd, h] : held) {
                if (h.slow && RawClock::now() - h.dripped >= std::chrono::milliseconds(1000)) {
                    sendAll(fd, "X-Slow: 1\r\n");
                    h.dripped = RawClock::now();
                }
                polled.push_back({fd, POLLIN, 0});
            }
            ::poll(polled.data(), polled.size(), 100);
            for (const pollfd& p : polled) {
                if (p.revents == 0) {
                    continue;
                }
                // Nothing held here is ever answered: what comes is the end of the connection.
                char buffer[512];
                if (::recv(p.fd, buffer, sizeof buffer, MSG_DONTWAIT) > 0) {
                    continue;
                }
                const Held h = held[p.fd];
                const double lived = std::chrono::duration<double>(RawClock::now() - h.opened).count();
                {
                    const std::lock_guard lock(m_mutex);
                    (h.slow ? m_slowClosed : m_idleClosed).push_back(lived);
                }
                ::close(p.fd);
                held.erase(p.fd);
            }
        }
        for (const auto& [fd, h] : held) {
            ::close(fd);
        }
    }

    int m_port;
    int m_idle;
    int m_slow;
    std::atomic<int> m_open{0};
    mutable std::mutex m_mutex;
    std::vector<double> m_idleClosed;
    std::vector<double> m_slowClosed;
    std::jthread m_thread;
};

// Sends a GET /health with `fields` fields ("X-a: b"), reading all the while, until the service answers
// or ends the connection: the status it answered, 0 when none came.
inline int FloodHead(int port, int fields)
{
    Socket call(connectTo(port));
    std::string chunk;
    for (int i = 0; i < 8192; ++i) {
        chunk += "X-a: b\r\n";
    }
    sendAll(call.fd(), "GET /health HTTP/1.1\r\nHost: 127.0.0.1\r\n");
    for (int sent = 0; sent < fields / 8192; ++sent) {
        pollfd p{call.fd(), POLLIN, 0};
        if (::poll(&p, 1, 0) > 0 || !sendAll(call.fd(), chunk)) {
            break; // answered, or the service closed after its answer
        }
    }
    sendAll(call.fd(), "\r\n");
    return readAnswer(call.fd(), std::chrono::milliseconds(10'000)).status;
}

} // namespace zendra::test_support
