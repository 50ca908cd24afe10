/*
 * Tests the client end of the rewrite service: the byte transforms alone, the addresses connect()
 * refuses, and whole exchanges over HTTP with servers run inside the test. Text leaves through
 * OutboundTransform and comes back through InboundTransform, so the fake replies are built with
 * OutboundTransform too. A client is initialised, then connected, then used for a call, and
 * close() may come from another thread while that call still waits.
 */
#include "rewrite/rewrite_client.h"

#include "support/stand_in_service.h"

#include <httplib.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

using namespace zendra;

TEST(RewriteTransforms, RoundTripAndRefusals)
{
    // sizeof counts the zero byte in the middle and the terminator; the minus one drops the
    // terminator alone. A string built from the bare pointer would stop at the middle zero.
    constexpr char raw[] = "GB18030 \xCE\xC4\xD5\xC2 with a zero\0byte";
    const std::string text(raw, sizeof raw - 1);
    EXPECT_EQ(InboundTransform(OutboundTransform(text)), text);
    EXPECT_EQ(InboundTransform(OutboundTransform("")), "");

    // One stream serves several rows: a limit of 5000 accepts its 5000 inflated bytes and 4999
    // refuses them, so the limit is inclusive and counts inflated bytes.
    const std::string deflated = OutboundTransform(std::string(5000, 'a'));
    const struct {
        const char* name;
        std::string bytes;
        std::size_t limit;
        InflateStatus status;
    } cases[] = {
        {"whole", deflated, 5000, InflateStatus::Ok},
        {"one byte over the limit", deflated, 4999, InflateStatus::TooLarge},
        {"empty", "", 5000, InflateStatus::Malformed},
        {"not zlib", "hello", 5000, InflateStatus::Malformed},
        {"truncated", deflated.substr(0, deflated.size() - 3), 5000, InflateStatus::Malformed},
        {"trailing bytes", deflated + "x", 5000, InflateStatus::Malformed},
        // A few kilobytes that would inflate to 64 MiB stop at the limit.
        {"bomb", OutboundTransform(std::string(64u << 20, '\0')), kMaxRewriteTextBytes, InflateStatus::TooLarge},
    };
    for (const auto& c : cases) {
        const Inflated inflated = InflateLimited(c.bytes, c.limit);
        EXPECT_EQ(inflated.status, c.status) << c.name;
        // InboundTransform folds TooLarge and Malformed into one empty optional.
        EXPECT_EQ(InboundTransform(c.bytes, c.limit).has_value(), c.status == InflateStatus::Ok) << c.name;
    }
}

TEST(RewriteClient, RefusesBadAddressesWithoutTrying)
{
    RewriteClient client;
    client.initialise();
    EXPECT_FALSE(client.connect(0, "127.0.0.1"));
    EXPECT_FALSE(client.connect(70000, "127.0.0.1"));
    EXPECT_FALSE(client.connect(8013, ""));
    EXPECT_FALSE(client.connected());
}

// What the client makes of replies our own service never sends: a stand-in on 127.0.0.1.
TEST(RewriteClient, ReadsRepliesUpToTheFirstZeroByteAndRefusesBrokenOnes)
{
    // The explicit 9 covers four GBK bytes for 文章, the zero and "tail". The 500 row has a body
    // that would inflate, so the status alone must refuse it.
    const struct {
        const char* name;
        int status;
        std::string body;
        bool ok;
        std::string text;
    } cases[] = {
        {"zero byte ends the text", 200, OutboundTransform(std::string("\xCE\xC4\xD5\xC2\0tail", 9)), true, "文章"},
        {"not deflated", 200, "plain", false, ""},
        {"server error", 500, OutboundTransform("abc"), false, ""},
    };
    for (const auto& c : cases) {
        httplib::Server standIn;
        standIn.Get("/health", [](const httplib::Request&, httplib::Response& response) {
            response.set_content("ok", "text/plain");
        });
        standIn.Post("/rewrite", [&c](const httplib::Request&, httplib::Response& response) {
            response.status = c.status;
            response.set_content(c.body, "application/octet-stream");
        });
        const int port = standIn.bind_to_any_port("127.0.0.1");
        ASSERT_GT(port, 0);
        std::thread serving([&standIn] { standIn.listen_after_bind(); });

        RewriteClient client;
        client.initialise();
        // Connected means the stand-in runs, so that stop() below reaches it.
        const bool connected = client.connect(port, "127.0.0.1");
        // Not an ASSERT: returning here would destroy a joinable std::thread, which ends the whole
        // program.
        EXPECT_TRUE(connected) << c.name;
        if (connected) {
            const ExchangeResult result = ExchangeText(client, "文章", kSingleRewriteTimeoutMs);
            EXPECT_EQ(result.ok, c.ok) << c.name;
            EXPECT_EQ(result.text, c.text) << c.name;
        }

        standIn.stop();
        serving.join();
    }
}

TEST(RewriteClient, CloseEndsACallUnderWay)
{
    // The service sits on the request until the test lets it go, as a slow rewrite would.
    std::atomic<bool> received{false};
    std::atomic<bool> released{false};
    test_support::StandInService slow([&](const std::string&) -> std::optional<std::string> {
        received = true;
        // At most 2000 waits of 10 ms, about 20 seconds, so the handler returns even if it is
        // never released.
        for (int i = 0; i < 2000 && !released; ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return std::string("迟到的文章");
    });
    RewriteClient client;
    client.initialise();
    ASSERT_TRUE(client.connect(slow.port(), "127.0.0.1"));

    // ok starts as true, so the check below passes only if call() really stored a failure.
    CallResult result{true, CallFailure::None, 0, "unset", {}};
    std::thread caller([&] { result = client.call(OutboundTransform("文章"), kSingleRewriteTimeoutMs); });
    // close() must meet a call already under way, not one still to begin.
    while (!received) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    client.close();
    caller.join();
    // The call gave up while the service still held the request.
    EXPECT_FALSE(released);
    released = true;
    EXPECT_FALSE(result.ok);
    EXPECT_TRUE(result.reply.empty());
}
