// The real zendra-rewrited against callers that send slowly, nothing, too much, or only half: raw
// sockets on 127.0.0.1, so that every byte is the test's own.

#include "net/rewrite_wire.h"
#include "service/service_process.h"
#include "text/encoding.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>

#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <map>
#include <mutex>
#include <thread>

using zendra::test_support::ServiceProcess;
using namespace zendra;

namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

const std::string kKey = "k3y-limits-5ecret";

// A connected socket to 127.0.0.1:port from the address given (any of 127.0.0.0/8), -1 when refused.
int connectTo(int port, const char* from = nullptr)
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

bool sendAll(int fd, std::string_view bytes)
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
bool answerComplete(const std::string& bytes)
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

Answer readAnswer(int fd, milliseconds within)
{
    Answer answer;
    const auto until = Clock::now() + within;
    while (!answerComplete(answer.bytes) && Clock::now() < until) {
        pollfd p{fd, POLLIN, 0};
        const auto left = std::chrono::duration_cast<milliseconds>(until - Clock::now()).count();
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

std::string rewriteRequest(const std::string& body, const std::string& fields = {})
{
    return "POST /rewrite HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/octet-stream\r\n" + fields +
           "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
}

const std::string& sentenceBody()
{
    static const std::string body =
        OutboundTransform(Utf8ToGb18030("很多人认为做网站优化非常简单，但是实际上需要掌握很多方法。"));
    return body;
}

long residentKb(pid_t pid)
{
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.starts_with("VmRSS:")) {
            return std::stol(line.substr(6));
        }
    }
    return 0;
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
    bool waitUntilHolding(milliseconds within) const
    {
        const auto until = Clock::now() + within;
        while (m_open < m_idle + m_slow && Clock::now() < until) {
            std::this_thread::sleep_for(milliseconds(10));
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
        Clock::time_point opened;
        Clock::time_point dripped;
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
                    held[fd] = {false, Clock::now(), {}};
                }
            }
            for (int i = slow; i < m_slow; ++i) {
                if (const int fd = connectTo(m_port); fd >= 0) {
                    sendAll(fd, "GET /health HTTP/1.1\r\n");
                    held[fd] = {true, Clock::now(), Clock::now()};
                }
            }
            m_open = static_cast<int>(held.size());
            std::vector<pollfd> polled;
            for (auto& [fd, h] : held) {
                if (h.slow && Clock::now() - h.dripped >= milliseconds(1000)) {
                    sendAll(fd, "X-Slow: 1\r\n");
                    h.dripped = Clock::now();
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
                const double lived = std::chrono::duration<double>(Clock::now() - h.opened).count();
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

} // namespace

// 100 idle and 20 slow-header connections, each replaced as soon as the service closes it, held
// every connection thread of the server before; no normal call was answered.
TEST(ServiceLimits, HeldConnectionsDoNotStopNormalCalls)
{
    ServiceProcess service;
    ASSERT_NE(service.port(), 0) << service.log();
    Holder holder(service.port(), 100, 20);
    ASSERT_TRUE(holder.waitUntilHolding(milliseconds(10'000)));

    for (int i = 0; i < 50; ++i) {
        Socket call(connectTo(service.port()));
        ASSERT_GE(call.fd(), 0) << i;
        const auto begin = Clock::now();
        ASSERT_TRUE(sendAll(call.fd(), rewriteRequest(sentenceBody())));
        const Answer answer = readAnswer(call.fd(), milliseconds(10'000));
        const auto took = std::chrono::duration_cast<milliseconds>(Clock::now() - begin);
        ASSERT_EQ(answer.status, 200) << "call " << i << ": " << answer.bytes;
        EXPECT_LE(took.count(), 1000) << "call " << i;
    }

    // The service is what ends the held connections: idle ones after the keep-alive limit, slow ones
    // at the head's deadline, however steadily they send.
    const auto until = Clock::now() + std::chrono::seconds(30);
    while ((holder.closedSeconds(true).empty() || holder.closedSeconds(false).empty()) && Clock::now() < until) {
        std::this_thread::sleep_for(milliseconds(100));
    }
    const std::vector<double> slow = holder.closedSeconds(true);
    const std::vector<double> idle = holder.closedSeconds(false);
    ASSERT_FALSE(slow.empty()) << "no slow-header connection was closed";
    ASSERT_FALSE(idle.empty()) << "no idle connection was closed";
    EXPECT_LT(*std::max_element(slow.begin(), slow.end()), 20.0);
    EXPECT_LT(*std::max_element(idle.begin(), idle.end()), 15.0);
}

// Six GET /health with a million fields each took the service from 170 MiB to 807 MiB and were
// answered 200; the memory stayed taken. A head is held to 16 KiB and 64 fields.
TEST(ServiceLimits, OversizedHeadsAre431AndTakeNoMemory)
{
    ServiceProcess service;
    ASSERT_NE(service.port(), 0) << service.log();
    const auto health = [](const std::string& extra) {
        return "GET /health HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n" + extra + "\r\n";
    };
    const auto fields = [](int count) {
        std::string text;
        for (int i = 0; i < count; ++i) {
            text += "X-F" + std::to_string(i) + ": 1\r\n";
        }
        return text;
    };
    const struct {
        const char* name;
        std::string request;
        int status;
    } cases[] = {
        {"64 fields", health(fields(62)), 200}, // with Host and Connection
        {"65 fields", health(fields(63)), 431},
        {"one field of 17 KiB", health("X-Long: " + std::string(17 * 1024, 'a') + "\r\n"), 431},
        {"a target of 17 KiB", "GET /health?" + std::string(17 * 1024, 'a') + " HTTP/1.1\r\nHost: x\r\n\r\n", 431},
        {"a head just under 16 KiB", health("X-Long: " + std::string(15 * 1024, 'a') + "\r\n"), 200},
    };
    for (const auto& c : cases) {
        Socket call(connectTo(service.port()));
        ASSERT_TRUE(sendAll(call.fd(), c.request)) << c.name;
        EXPECT_EQ(readAnswer(call.fd(), milliseconds(10'000)).status, c.status) << c.name;
    }

    const long startKb = residentKb(service.pid());
    // Each sends its million fields until the answer comes, reading all the while.
    std::vector<int> statuses(6, 0);
    {
        std::vector<std::jthread> flood;
        for (int& status : statuses) {
            flood.emplace_back([&service, &status] {
                Socket call(connectTo(service.port()));
                std::string chunk;
                for (int i = 0; i < 8192; ++i) {
                    chunk += "X-a: b\r\n";
                }
                sendAll(call.fd(), "GET /health HTTP/1.1\r\nHost: 127.0.0.1\r\n");
                std::string got;
                for (int sent = 0; sent < 1'000'000 / 8192 && !answerComplete(got); ++sent) {
                    pollfd p{call.fd(), POLLIN | POLLOUT, 0};
                    ::poll(&p, 1, 1000);
                    if ((p.revents & POLLIN) != 0) {
                        break;
                    }
                    if (!sendAll(call.fd(), chunk)) {
                        break;
                    }
                }
                status = readAnswer(call.fd(), milliseconds(10'000)).status;
            });
        }
    }
    EXPECT_EQ(statuses, std::vector<int>(6, 431));
    const long afterKb = residentKb(service.pid());
    EXPECT_LE(afterKb, startKb + startKb / 10) << "from " << startKb << " kB to " << afterKb << " kB";
    Socket after(connectTo(service.port()));
    ASSERT_TRUE(sendAll(after.fd(), health("")));
    EXPECT_EQ(readAnswer(after.fd(), milliseconds(10'000)).status, 200);
}

// A caller that shuts its side after sending the whole request still gets its answer: 5 of 30 did
// before.
TEST(ServiceLimits, HalfClosedRequestIsAnswered)
{
    ServiceProcess service;
    ASSERT_NE(service.port(), 0) << service.log();
    int answered = 0;
    for (int i = 0; i < 30; ++i) {
        Socket call(connectTo(service.port()));
        ASSERT_TRUE(sendAll(call.fd(), rewriteRequest(sentenceBody())));
        ::shutdown(call.fd(), SHUT_WR);
        answered += readAnswer(call.fd(), milliseconds(10'000)).status == 200 ? 1 : 0;
    }
    EXPECT_EQ(answered, 30);
}

// A body is refused from its head alone: a caller without the key, or with a body whose length is not
// told or is past the limit, never has a byte of it read. Two chunked bodies of 1 GiB took the service
// to 4.4 GB before.
TEST(ServiceLimits, BodiesAreRefusedBeforeTheyAreRead)
{
    const test_support::TempDir folder;
    const std::filesystem::path keyFile = folder / "key";
    test_support::writeBytes(keyFile, kKey + "\n");
    ServiceProcess service({"--key-file", keyFile.string()});
    ASSERT_NE(service.port(), 0) << service.log();
    const long startKb = residentKb(service.pid());

    const std::string right = "X-Zendra-Key: " + kKey + "\r\n";
    const std::string wrong = "X-Zendra-Key: k3y-limits-5ecreT\r\n";
    const std::string post = "POST /rewrite HTTP/1.1\r\nHost: 127.0.0.1\r\n";
    const std::string chunked = "Transfer-Encoding: chunked\r\n\r\n40000000\r\n"; // one chunk of 1 GiB
    const struct {
        const char* name;
        std::string head;
        int status;
        bool streamsBody; // the body goes on until the answer comes, up to 64 MiB
    } cases[] = {
        {"chunked 1 GiB, no key", post + chunked, 401, true},
        {"chunked 1 GiB, wrong key", post + wrong + chunked, 401, true},
        {"chunked 1 GiB, right key", post + right + chunked, 411, true},
        {"no length, right key", post + right + "\r\n", 411, true},
        {"2 GiB told, right key", post + right + "Content-Length: 2147483648\r\n\r\n", 413, true},
        {"1 MiB told, no key", post + "Content-Length: 1048576\r\n\r\n", 401, true},
        {"a small body, right key", rewriteRequest(sentenceBody(), right), 200, false},
    };
    const std::string filler(1 << 20, 'z');
    for (const auto& c : cases) {
        Socket call(connectTo(service.port()));
        ASSERT_TRUE(sendAll(call.fd(), c.head)) << c.name;
        for (int mib = 0; c.streamsBody && mib < 64; ++mib) {
            pollfd p{call.fd(), POLLIN, 0};
            if (::poll(&p, 1, 0) > 0 || !sendAll(call.fd(), filler)) {
                break; // answered, or the service closed after its answer
            }
        }
        const Answer answer = readAnswer(call.fd(), milliseconds(10'000));
        EXPECT_EQ(answer.status, c.status) << c.name << ": " << answer.bytes;
    }
    const long afterKb = residentKb(service.pid());
    EXPECT_LE(afterKb, startKb + startKb / 10) << "from " << startKb << " kB to " << afterKb << " kB";

    // A client that asks before sending its body hears 100 only when the head is accepted.
    for (const auto& [fields, interim, status] : {std::tuple{right, true, 200}, std::tuple{wrong, false, 401}}) {
        Socket call(connectTo(service.port()));
        const std::string request = rewriteRequest(sentenceBody(), fields + "Expect: 100-continue\r\n");
        const std::size_t headEnd = request.find("\r\n\r\n") + 4;
        ASSERT_TRUE(sendAll(call.fd(), request.substr(0, headEnd)));
        Answer first = readAnswer(call.fd(), milliseconds(10'000));
        EXPECT_EQ(first.status, interim ? 100 : status) << fields;
        if (interim) {
            ASSERT_TRUE(sendAll(call.fd(), request.substr(headEnd)));
            EXPECT_EQ(readAnswer(call.fd(), milliseconds(10'000)).status, status);
        }
    }
}

// One address may hold half of the service's connections: the next one from it is closed at once,
// before anything of it is read, while another address is still served.
TEST(ServiceLimits, ConnectionsPastTheLimitAreClosedAtOnce)
{
    ServiceProcess service;
    ASSERT_NE(service.port(), 0) << service.log();
    std::vector<std::unique_ptr<Socket>> held;
    for (int i = 0; i < 256; ++i) {
        held.push_back(std::make_unique<Socket>(connectTo(service.port())));
        ASSERT_GE(held.back()->fd(), 0) << i;
    }
    Socket extra(connectTo(service.port()));
    const Answer refused = readAnswer(extra.fd(), milliseconds(3'000));
    EXPECT_TRUE(refused.closed) << "the connection past the limit was kept open";

    Socket other(connectTo(service.port(), "127.0.0.2"));
    ASSERT_GE(other.fd(), 0);
    ASSERT_TRUE(sendAll(other.fd(), "GET /health HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n"));
    EXPECT_EQ(readAnswer(other.fd(), milliseconds(10'000)).status, 200);
}
