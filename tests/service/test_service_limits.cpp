// The real zendra-rewrited against callers that send slowly, nothing, too much, or only half: raw
// sockets on 127.0.0.1, so that every byte is the test's own.

#include "net/rewrite_wire.h"
#include "service/raw_callers.h"
#include "service/service_process.h"
#include "text/encoding.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <regex>
#include <sstream>

using namespace zendra::test_support;
using namespace zendra;

namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

const std::string kKey = "k3y-limits-5ecret";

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

// VmRSS (resident now) or VmHWM (the most resident since the peak was last reset) of a process, in kB.
long memoryKb(pid_t pid, std::string_view field = "VmRSS:")
{
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.starts_with(field)) {
            return std::stol(line.substr(field.size()));
        }
    }
    return 0;
}

long residentKb(pid_t pid)
{
    return memoryKb(pid);
}

// The peak from now on: VmHWM starts again from VmRSS. Where the kernel refuses, VmHWM keeps the peak
// of loading, and a growth past it still shows.
long resetPeakKb(pid_t pid)
{
    std::ofstream("/proc/" + std::to_string(pid) + "/clear_refs") << "5";
    return memoryKb(pid, "VmHWM:");
}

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
            flood.emplace_back([&service, &status] { status = FloodHead(service.port(), 1'000'000); });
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
    const long startPeakKb = resetPeakKb(service.pid());

    const std::string right = "X-Zendra-Key: " + kKey + "\r\n";
    const std::string wrong = "X-Zendra-Key: k3y-limits-5ecreT\r\n";
    const std::string post = "POST /rewrite HTTP/1.1\r\nHost: 127.0.0.1\r\n";
    const std::string chunked = "Transfer-Encoding: chunked\r\n\r\n40000000\r\n"; // one chunk of 1 GiB
    const std::string post10 = "POST /rewrite HTTP/1.0\r\nHost: 127.0.0.1\r\n";
    enum Body { None, Streamed, StreamedThenClosed };
    const struct {
        const char* name;
        std::string head;
        int status;
        Body body; // Streamed: the body goes on until the answer comes, up to 64 MiB; then maybe a half-close
    } cases[] = {
        {"chunked 1 GiB, no key", post + chunked, 401, Streamed},
        {"chunked 1 GiB, wrong key", post + wrong + chunked, 401, Streamed},
        {"chunked 1 GiB, right key", post + right + chunked, 411, Streamed},
        {"no length, right key", post + right + "\r\n", 411, Streamed},
        // A body that ends where the connection does: the server before read 50 MiB of one whole.
        {"no length until close, no key", post + "\r\n", 401, StreamedThenClosed},
        {"no length until close, right key", post + right + "\r\n", 411, StreamedThenClosed},
        {"HTTP/1.0, no length until close, right key", post10 + right + "\r\n", 411, StreamedThenClosed},
        {"2 GiB told, right key", post + right + "Content-Length: 2147483648\r\n\r\n", 413, Streamed},
        {"1 MiB told, no key", post + "Content-Length: 1048576\r\n\r\n", 401, Streamed},
        {"a small body, right key", rewriteRequest(sentenceBody(), right), 200, None},
    };
    const std::string filler(1 << 20, 'z');
    for (const auto& c : cases) {
        Socket call(connectTo(service.port()));
        ASSERT_TRUE(sendAll(call.fd(), c.head)) << c.name;
        for (int mib = 0; c.body != None && mib < 64; ++mib) {
            pollfd p{call.fd(), POLLIN, 0};
            if (::poll(&p, 1, 0) > 0 || !sendAll(call.fd(), filler)) {
                break; // answered, or the service closed after its answer
            }
        }
        if (c.body == StreamedThenClosed) {
            ::shutdown(call.fd(), SHUT_WR);
        }
        const Answer answer = readAnswer(call.fd(), milliseconds(10'000));
        EXPECT_EQ(answer.status, c.status) << c.name << ": " << answer.bytes;
    }
    const long afterKb = residentKb(service.pid());
    EXPECT_LE(afterKb, startKb + startKb / 10) << "from " << startKb << " kB to " << afterKb << " kB";
    const long peakKb = memoryKb(service.pid(), "VmHWM:");
    EXPECT_LE(peakKb, startPeakKb + startKb / 10) << "peak from " << startPeakKb << " kB to " << peakKb << " kB";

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

// A log line names the caller's address, a method of HTTP's own or "(other)", and a known path or
// "(other)": a method sent as "GET\x1b]0;pwned\x07" reached the terminal showing the log, and a CR in
// it could start a line of the caller's making. Requests the server cannot read get their line too.
TEST(ServiceLimits, LogLinesHoldNothingACallerChose)
{
    ServiceProcess service;
    ASSERT_NE(service.port(), 0) << service.log();
    const std::string rest = " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
    const std::string forged = "2026-01-01T00:00:00.000Z 10.9.8.7 GET /health 200 in=0 out=3 ms=0";
    const struct {
        const char* name;
        std::string request;
        int status;
        const char* logged; // what follows the address
    } cases[] = {
        {"a known method", "GET /health" + rest, 200, "GET /health 200"},
        {"a method of the caller's", "PWNED /health" + rest, 404, "(other) /health 404"},
        {"a method in lower case", "get /health" + rest, 404, "(other) /health 404"},
        {"a method of 8 KiB", std::string(8192, 'M') + " /health" + rest, 404, "(other) /health 404"},
        {"a terminal's title in the method", "GET\x1b]0;pwned\x07 /health" + rest, 400, "- (other) 400"},
        {"a line in the method", "GET\r\n" + forged + "\r\n /health" + rest, 400, "- (other) 400"},
        {"a CR in the target", "GET /health\r" + forged + rest, 400, "- (other) 400"},
        {"escapes in the target", "GET /health\x1b[2J\x9bH" + rest, 400, "- (other) 400"},
        {"a path of the caller's", "GET /pwned" + rest, 404, "GET (other) 404"},
    };
    for (const auto& c : cases) {
        Socket call(connectTo(service.port()));
        ASSERT_TRUE(sendAll(call.fd(), c.request)) << c.name;
        EXPECT_EQ(readAnswer(call.fd(), milliseconds(10'000)).status, c.status) << c.name;
    }
    ASSERT_EQ(service.stop(), 0);

    const std::string log = service.log();
    std::istringstream lines(log.substr(log.find('\n', log.find("listening on")) + 1));
    std::string line;
    for (const auto& c : cases) {
        ASSERT_TRUE(std::getline(lines, line)) << c.name << "\n" << log;
        const std::regex expected(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}Z 127\.0\.0\.1 )" +
                                  std::regex_replace(c.logged, std::regex(R"([()])"), R"(\$&)") +
                                  R"( in=\d+ out=\d+ ms=\d+)");
        EXPECT_TRUE(std::regex_match(line, expected)) << c.name << ": " << line;
    }
    EXPECT_TRUE(std::getline(lines, line) && line.ends_with("stopping on SIGTERM")) << log;
    for (const std::string_view chosen : {"pwned", "PWNED", "MMMMMMMM", "10.9.8.7"}) {
        EXPECT_EQ(log.find(chosen), std::string::npos) << chosen << "\n" << log;
    }
    EXPECT_TRUE(std::none_of(log.begin(), log.end(), [](char c) {
        const auto byte = static_cast<unsigned char>(c);
        return (byte < 0x20 && byte != '\n') || byte == 0x7F;
    })) << log;
}
