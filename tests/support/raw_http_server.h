#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace zendra::test_support {

// One accepted connection of RawHttpServer: the request exactly as its bytes arrived, and the
// socket to answer on. The connection is closed when the handler returns.
class RawExchange {
public:
    RawExchange(int fd, std::string request, int index, const std::atomic<bool>& stopping)
        : m_fd(fd), m_request(std::move(request)), m_index(index), m_stopping(stopping)
    {
    }

    const std::string& request() const { return m_request; }
    // 0 for the server's first request, counting every request it received.
    int index() const { return m_index; }

    bool send(std::string_view bytes) const
    {
        while (!bytes.empty()) {
            const ssize_t n = ::send(m_fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
            if (n <= 0) {
                return false;
            }
            bytes.remove_prefix(static_cast<std::size_t>(n));
        }
        return true;
    }

    // Keeps the connection open without a byte until the server stops: a site that hangs.
    void stall() const
    {
        while (!m_stopping) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    }

private:
    int m_fd;
    std::string m_request;
    int m_index;
    const std::atomic<bool>& m_stopping;
};

// A plain TCP server on a loopback address that records every HTTP request byte for byte and
// lets the test write whatever answer it wants, malformed ones included.
class RawHttpServer {
public:
    using Handler = std::function<void(RawExchange&)>;

    explicit RawHttpServer(Handler handler, const char* address = "127.0.0.1") : m_handler(std::move(handler))
    {
        m_listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        const int yes = 1;
        ::setsockopt(m_listener, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_port = 0;
        ::inet_pton(AF_INET, address, &addr.sin_addr);
        if (::bind(m_listener, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(m_listener, 64) != 0) {
            std::abort();
        }
        socklen_t length = sizeof addr;
        ::getsockname(m_listener, reinterpret_cast<sockaddr*>(&addr), &length);
        m_port = ntohs(addr.sin_port);
        m_address = address;
        m_acceptor = std::thread([this] { acceptLoop(); });
    }

    ~RawHttpServer() { stop(); }
    RawHttpServer(const RawHttpServer&) = delete;
    RawHttpServer& operator=(const RawHttpServer&) = delete;

    int port() const { return m_port; }
    // "http://127.0.0.1:port"
    std::string origin() const { return "http://" + m_address + ":" + std::to_string(m_port); }

    std::vector<std::string> requests() const
    {
        std::lock_guard lock(m_mutex);
        return m_requests;
    }

    void stop()
    {
        if (m_stopping.exchange(true)) {
            return;
        }
        ::shutdown(m_listener, SHUT_RDWR);
        m_acceptor.join();
        ::close(m_listener);
        std::vector<Worker> workers;
        {
            std::lock_guard lock(m_mutex);
            workers.swap(m_workers);
        }
        for (Worker& w : workers) {
            w.thread.join();
        }
    }

private:
    void acceptLoop()
    {
        while (!m_stopping) {
            pollfd p{m_listener, POLLIN, 0};
            if (::poll(&p, 1, 20) <= 0) {
                continue;
            }
            const int fd = ::accept4(m_listener, nullptr, nullptr, SOCK_CLOEXEC);
            if (fd < 0) {
                continue;
            }
            std::lock_guard lock(m_mutex);
            reapFinishedWorkers();
            auto done = std::make_shared<std::atomic<bool>>(false);
            m_workers.push_back({std::thread([this, fd, done] {
                                     serve(fd);
                                     *done = true;
                                 }),
                                 done});
        }
    }

    // Long runs (benchmarks, fuzzing) open many connections; finished ones are joined as we go.
    void reapFinishedWorkers()
    {
        for (auto it = m_workers.begin(); it != m_workers.end();) {
            if (*it->done) {
                it->thread.join();
                it = m_workers.erase(it);
            } else {
                ++it;
            }
        }
    }

    // Reads one request: the header block, then as many body bytes as Content-Length says.
    std::string readRequest(int fd) const
    {
        std::string data;
        std::size_t wanted = std::string::npos;
        char buffer[65536];
        while (!m_stopping) {
            if (wanted == std::string::npos) {
                const std::size_t end = data.find("\r\n\r\n");
                if (end != std::string::npos) {
                    wanted = end + 4 + contentLength(std::string_view(data).substr(0, end));
                }
            }
            if (wanted != std::string::npos && data.size() >= wanted) {
                break;
            }
            pollfd p{fd, POLLIN, 0};
            if (::poll(&p, 1, 20) <= 0) {
                continue;
            }
            const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
            if (n <= 0) {
                break;
            }
            data.append(buffer, static_cast<std::size_t>(n));
        }
        return data;
    }

    static std::size_t contentLength(std::string_view head)
    {
        std::string lowered(head);
        for (char& c : lowered) {
            c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        }
        const std::size_t at = lowered.find("\r\ncontent-length:");
        if (at == std::string::npos) {
            return 0;
        }
        return static_cast<std::size_t>(std::strtoull(lowered.c_str() + at + 17, nullptr, 10));
    }

    void serve(int fd)
    {
        std::string request = readRequest(fd);
        int index = 0;
        {
            std::lock_guard lock(m_mutex);
            index = static_cast<int>(m_requests.size());
            m_requests.push_back(request);
        }
        RawExchange exchange(fd, std::move(request), index, m_stopping);
        m_handler(exchange);
        ::shutdown(fd, SHUT_RDWR);
        ::close(fd);
    }

    Handler m_handler;
    int m_listener = -1;
    int m_port = 0;
    std::string m_address;
    std::atomic<bool> m_stopping{false};
    std::thread m_acceptor;
    mutable std::mutex m_mutex;
    std::vector<std::string> m_requests;
    struct Worker {
        std::thread thread;
        std::shared_ptr<std::atomic<bool>> done;
    };
    std::vector<Worker> m_workers;
};

// A complete answer with the given status line, extra header lines (each ending in "\r\n")
// and body; Content-Length is always set.
inline std::string httpAnswer(std::string_view statusLine, std::string_view headers, std::string_view body)
{
    std::string answer(statusLine);
    answer += "\r\n";
    answer += headers;
    answer += "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n";
    answer += body;
    return answer;
}

} // namespace zendra::test_support
