#include "rewrite/local_service.h"

#include "rewrite/rewrite_client.h"
#include "support/stand_in_service.h"

#include <httplib.h>

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>

using namespace zendra;

namespace {

// A listening socket of 127.0.0.1 that takes connections and never says a word, as a program that
// speaks another protocol; port 0 binds a free port and closes it again (free for the test to use).
struct PlainListener {
    int fd = -1;
    int port = 0;
    explicit PlainListener(bool listening = true)
    {
        fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        if (::bind(fd, reinterpret_cast<sockaddr*>(&address), length) == 0 &&
            ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) == 0 &&
            (!listening || ::listen(fd, 16) == 0)) {
            port = ntohs(address.sin_port);
        }
    }
    ~PlainListener() { ::close(fd); }
};

int freePort()
{
    const PlainListener bound(false);
    return bound.port;
}

ServiceSettings localAt(int port, std::string key = {})
{
    ServiceSettings settings;
    settings.primaryPort = port;
    settings.secondaryPort = port;
    settings.key = std::move(key);
    return settings;
}

std::string commandLine(pid_t pid)
{
    std::ifstream file("/proc/" + std::to_string(pid) + "/cmdline");
    return {std::istreambuf_iterator<char>(file), {}};
}

bool alive(pid_t pid)
{
    return ::kill(pid, 0) == 0;
}

constexpr std::chrono::milliseconds kDeadline =
    std::chrono::duration_cast<std::chrono::milliseconds>(LocalService::kStartDeadline);

} // namespace

TEST(LocalService, ThisMachineIsNamedThreeWays)
{
    for (const char* host : {"127.0.0.1", "localhost", "LocalHost", "::1", "[::1]"}) {
        EXPECT_TRUE(IsThisMachine(host)) << host;
    }
    for (const char* host : {"10.0.0.1", "127.0.0.2", "rewrite.example.cn", "", "::2"}) {
        EXPECT_FALSE(IsThisMachine(host)) << host;
    }
}

// The real service, started on a free port with a key: it answers, takes the key it was given and
// refuses another, the key is on no command line and in no file once it runs, and stop() ends it.
TEST(LocalService, StartsTheServiceWithTheKeyAndStopsIt)
{
    const int port = freePort();
    ASSERT_GT(port, 0);
    const std::string key = "本机的密钥 k3y";
    LocalService local{ZENDRA_REWRITED_PATH};
    const LocalServiceOutcome started = local.ensure(localAt(port, key), kDeadline);
    ASSERT_EQ(started.status, LocalServiceOutcome::Status::Started) << started.reason;
    EXPECT_EQ(LocalServiceText(started), "已启动本机改写服务 127.0.0.1:" + std::to_string(port));
    const pid_t pid = local.pid();
    ASSERT_GT(pid, 0);
    EXPECT_EQ(commandLine(pid).find("k3y"), std::string::npos);
    EXPECT_EQ(ProbeRewritePort("127.0.0.1", port), PortAnswer::RewriteService);

    EXPECT_EQ(CheckService(localAt(port, key)).status, ServiceCheck::Status::Connected);
    EXPECT_EQ(CheckService(localAt(port, "another")).status, ServiceCheck::Status::KeyRefused);
    EXPECT_EQ(CheckService(localAt(port)).status, ServiceCheck::Status::KeyRefused);

    // Asked again with the same settings, it is the service already there.
    EXPECT_EQ(local.ensure(localAt(port, key), kDeadline).status, LocalServiceOutcome::Status::AlreadyRunning);
    EXPECT_EQ(local.pid(), pid);
    // With another key, ours gives way to one that has it.
    const LocalServiceOutcome again = local.ensure(localAt(port, "new key"), kDeadline);
    ASSERT_EQ(again.status, LocalServiceOutcome::Status::Started) << again.reason;
    EXPECT_FALSE(alive(pid));
    EXPECT_EQ(CheckService(localAt(port, "new key")).status, ServiceCheck::Status::Connected);

    const pid_t second = local.pid();
    local.stop();
    EXPECT_FALSE(local.running());
    EXPECT_FALSE(alive(second));
    EXPECT_EQ(ProbeRewritePort("127.0.0.1", port), PortAnswer::Nothing);
    EXPECT_EQ(CheckService(localAt(port)).status, ServiceCheck::Status::NoAnswer);
}

// What holds the port decides: a service of ours is used as it is, anything else is named and left
// alone, and nothing is started for another machine or without the program.
TEST(LocalService, UsesAServiceThereAndLeavesOtherProgramsAlone)
{
    using Status = LocalServiceOutcome::Status;
    test_support::StandInService ours([](const std::string& text) { return text; });
    PlainListener silent;
    httplib::Server web;
    web.Get("/health", [](const httplib::Request&, httplib::Response& response) {
        response.status = 404;
        response.set_content("<h1>Not Found</h1>", "text/html");
    });
    const int webPort = web.bind_to_any_port("127.0.0.1");
    std::thread serving([&] { web.listen_after_bind(); });
    while (!web.is_running()) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }

    LocalService local{ZENDRA_REWRITED_PATH};
    const struct {
        const char* what;
        ServiceSettings settings;
        Status status;
    } cases[] = {
        {"our service there", localAt(ours.port()), Status::AlreadyRunning},
        {"a listener that says nothing", localAt(silent.port), Status::PortTaken},
        {"a web server without our health check", localAt(webPort), Status::PortTaken},
        {"another machine",
         [] {
             ServiceSettings remote = localAt(8013);
             remote.primaryHost = "10.255.255.1";
             return remote;
         }(),
         Status::NotLocal},
    };
    for (const auto& c : cases) {
        const LocalServiceOutcome outcome = local.ensure(c.settings, kDeadline);
        EXPECT_EQ(outcome.status, c.status) << c.what;
        EXPECT_FALSE(local.running()) << c.what;
    }
    const LocalServiceOutcome taken = local.ensure(localAt(webPort), kDeadline);
    EXPECT_EQ(LocalServiceText(taken),
              "127.0.0.1:" + std::to_string(webPort) +
                  " 上有别的程序在回答，不是改写服务，没有启动本机改写服务：请在“服务设置”中换一个端口");

    LocalService missing{"/nonexistent/bin/zendra-rewrited"};
    const LocalServiceOutcome none = missing.ensure(localAt(freePort()), kDeadline);
    EXPECT_EQ(none.status, Status::NoProgram);
    EXPECT_EQ(LocalServiceText(none), "没有找到 /nonexistent/bin/zendra-rewrited，没有启动本机改写服务");

    web.stop();
    serving.join();
}

// A service that cannot start says why, from its own last words.
TEST(LocalService, AServiceThatEndsSaysWhy)
{
    // Bound without listening: the service cannot listen there, yet nothing answers.
    const PlainListener bound(false);
    LocalService local{ZENDRA_REWRITED_PATH};
    const LocalServiceOutcome outcome = local.ensure(localAt(bound.port), kDeadline);
    EXPECT_EQ(outcome.status, LocalServiceOutcome::Status::Failed);
    EXPECT_NE(outcome.reason.find("address in use"), std::string::npos) << outcome.reason;
    EXPECT_FALSE(local.running());
}
