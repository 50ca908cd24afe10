// How the real zendra-rewrited holds its listening addresses: alone, for as long as it runs, with
// room for a burst of callers.

#include "service/service_process.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/syscall.h>

#include <httplib.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

using zendra::test_support::ServiceProcess;

namespace {

using Clock = std::chrono::steady_clock;

bool answersHealth(int port)
{
    httplib::Client http("127.0.0.1", port);
    http.set_connection_timeout(std::chrono::seconds(2));
    const httplib::Result health = http.Get("/health");
    return health && health->status == 200;
}

// Shuts down, from another process, the socket on which pid listens on port: the listener is
// taken from the service under its feet, as an administrator's `ss -K` would take it.
bool shutDownListener(pid_t pid, int port)
{
    const int pidfd = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
    if (pidfd < 0) {
        return false;
    }
    bool found = false;
    for (const auto& entry : std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/fd")) {
        const int fd = static_cast<int>(::syscall(SYS_pidfd_getfd, pidfd, std::stoi(entry.path().filename()), 0));
        if (fd < 0) {
            continue;
        }
        int listening = 0;
        socklen_t length = sizeof listening;
        sockaddr_in address{};
        socklen_t addressLength = sizeof address;
        if (::getsockopt(fd, SOL_SOCKET, SO_ACCEPTCONN, &listening, &length) == 0 && listening != 0 &&
            ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &addressLength) == 0 &&
            address.sin_family == AF_INET && ntohs(address.sin_port) == port) {
            found = ::shutdown(fd, SHUT_RDWR) == 0;
        }
        ::close(fd);
        if (found) {
            break;
        }
    }
    ::close(pidfd);
    return found;
}

bool isStopped(pid_t pid)
{
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
    const std::size_t nameEnd = text.rfind(')');
    return nameEnd != std::string::npos && nameEnd + 2 < text.size() && text[nameEnd + 2] == 'T';
}

struct BurstOutcome {
    int connected = 0;
    int answered = 0;
};

// Opens count connections to port all at once, then asks each for /health. A connection the
// service's queue had no room for loses its SYN and is retried by the kernel only a second
// later, so one that is not connected within connectWithin counts as dropped. between runs once
// every connection is settled, before the requests go out.
BurstOutcome burst(int port, int count, std::chrono::milliseconds connectWithin, const std::function<void()>& between)
{
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<std::uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    std::vector<pollfd> sockets;
    const auto connectDeadline = Clock::now() + connectWithin;
    for (int i = 0; i < count; ++i) {
        const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
        if (fd < 0) {
            break;
        }
        if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 && errno != EINPROGRESS) {
            ::close(fd); // refused
            continue;
        }
        sockets.push_back({fd, POLLOUT, 0});
    }

    BurstOutcome outcome;
    std::vector<pollfd> pending = sockets;
    std::vector<int> connected;
    while (!pending.empty() && Clock::now() < connectDeadline) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(connectDeadline - Clock::now());
        ::poll(pending.data(), pending.size(), static_cast<int>(std::max<long long>(1, left.count())));
        std::vector<pollfd> still;
        for (const pollfd& p : pending) {
            if (p.revents == 0) {
                still.push_back(p);
                continue;
            }
            int error = 0;
            socklen_t length = sizeof error;
            if (::getsockopt(p.fd, SOL_SOCKET, SO_ERROR, &error, &length) == 0 && error == 0) {
                connected.push_back(p.fd);
            }
        }
        pending.swap(still);
    }
    outcome.connected = static_cast<int>(connected.size());
    between();

    const std::string request = "GET /health HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n";
    std::vector<pollfd> reading;
    for (const int fd : connected) {
        if (::send(fd, request.data(), request.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(request.size())) {
            reading.push_back({fd, POLLIN, 0});
        }
    }
    std::map<int, std::string> answers;
    const auto readDeadline = Clock::now() + std::chrono::seconds(30);
    while (!reading.empty() && Clock::now() < readDeadline) {
        ::poll(reading.data(), reading.size(), 100);
        std::vector<pollfd> still;
        for (const pollfd& p : reading) {
            char buffer[4096];
            const ssize_t n = p.revents != 0 ? ::recv(p.fd, buffer, sizeof buffer, 0) : -1;
            if (n > 0) {
                answers[p.fd].append(buffer, static_cast<std::size_t>(n));
            }
            if (n > 0 || p.revents == 0 || (n < 0 && errno == EAGAIN)) {
                still.push_back(p);
            }
        }
        reading.swap(still);
    }
    for (const auto& [fd, answer] : answers) {
        outcome.answered += answer.starts_with("HTTP/1.1 200") ? 1 : 0;
    }
    for (const pollfd& p : sockets) {
        ::close(p.fd);
    }
    return outcome;
}

} // namespace

TEST(ServiceListeners, SecondServiceOnATakenPortEndsAndTheFirstKeepsServing)
{
    ServiceProcess first;
    ASSERT_NE(first.port(), 0) << first.log();

    ServiceProcess second({}, first.port());
    EXPECT_EQ(second.port(), 0) << "both services listen on one port:\n" << second.log();
    EXPECT_EQ(second.stop(), 1);
    EXPECT_NE(second.log().find("cannot listen on 127.0.0.1:" + std::to_string(first.port()) + ": address in use"),
              std::string::npos)
        << second.log();

    // Every call still reaches the first one.
    for (int i = 0; i < 20; ++i) {
        ASSERT_TRUE(answersHealth(first.port())) << i;
    }
    EXPECT_EQ(first.stop(), 0);
    EXPECT_NE(first.log().find("GET /health 200"), std::string::npos);
}

TEST(ServiceListeners, ListenerThatGoesDownEndsTheProgramNamingItsAddress)
{
    // Two addresses: the one that still works must not hide the one that went.
    ServiceProcess service({"--listen", "127.0.0.1:0"});
    ASSERT_NE(service.port(), 0) << service.log();
    ASSERT_TRUE(answersHealth(service.port()));

    ASSERT_TRUE(shutDownListener(service.pid(), service.port()));
    const std::optional<int> exitCode = service.waitForExit(std::chrono::seconds(10));
    ASSERT_TRUE(exitCode.has_value()) << "the service runs on without its listener:\n" << service.log();
    EXPECT_NE(*exitCode, 0);
    EXPECT_NE(service.log().find("listener on 127.0.0.1:" + std::to_string(service.port())), std::string::npos)
        << service.log();
}

TEST(ServiceListeners, BurstOfConnectionsIsAnsweredWithoutARetry)
{
    ServiceProcess service;
    ASSERT_NE(service.port(), 0) << service.log();
    // The service is held still while the burst arrives, so that the whole burst waits in the
    // kernel's queue of the listening socket on any machine, as it does when a busy service
    // cannot take connections as fast as they come.
    ASSERT_EQ(::kill(service.pid(), SIGSTOP), 0);
    for (int i = 0; i < 500 && !isStopped(service.pid()); ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    ASSERT_TRUE(isStopped(service.pid()));

    constexpr int kClients = 200;
    const BurstOutcome outcome =
        burst(service.port(), kClients, std::chrono::milliseconds(800), [&] { ::kill(service.pid(), SIGCONT); });
    EXPECT_EQ(outcome.connected, kClients) << "connections dropped by a full queue";
    EXPECT_EQ(outcome.answered, kClients);
    EXPECT_EQ(service.stop(), 0);
}
