/*
 * Checks how CurlSetup handles a list of options when libcurl turns one down. Each case puts a bad
 * option between two good ones, then runs the transfer against a local server that would answer.
 * The first refusal sticks in the setup: it is reported by code, by option and in the error text,
 * and perform returns it without making a request. A last run with good options shows that the
 * same steps do reach the server.
 */
#include "net/curl_handle.h"

#include "support/raw_http_server.h"

#include <gtest/gtest.h>

#include <string>

namespace zendra {
namespace {

using test_support::httpAnswer;
using test_support::RawExchange;
using test_support::RawHttpServer;

// Options libcurl refuses, each between options it takes: nothing after the refused one is set
// and the transfer is never made.
TEST(CurlSetup, RefusedOptionIsNamedAndNoRequestIsMade)
{
    const struct {
        const char* name;
        CurlOption option;
        CURLcode code;
        const char* error;
    } cases[] = {
        {"TLS version out of range", {CURLOPT_SSLVERSION, 999L}, CURLE_BAD_FUNCTION_ARGUMENT, "CURLOPT_SSLVERSION"},
        {"negative time-out", {CURLOPT_LOW_SPEED_TIME, -1L}, CURLE_BAD_FUNCTION_ARGUMENT, "CURLOPT_LOW_SPEED_TIME"},
        {"negative size cap",
         {CURLOPT_MAXFILESIZE_LARGE, curl_off_t{-1}},
         CURLE_BAD_FUNCTION_ARGUMENT,
         "CURLOPT_MAXFILESIZE_LARGE"},
        {"unknown protocol",
         {CURLOPT_PROTOCOLS_STR, "http,nonsense"},
         CURLE_UNSUPPORTED_PROTOCOL,
         "CURLOPT_PROTOCOLS_STR"},
        {"option this libcurl does not know", {static_cast<CURLoption>(9999), 1L}, CURLE_UNKNOWN_OPTION, "option 9999"},
    };
    RawHttpServer server([](RawExchange& e) { e.send(httpAnswer("HTTP/1.1 200 OK", "", "made")); });
    const std::string url = server.origin() + "/";
    for (const auto& c : cases) {
        const CurlEasy easy = NewCurlEasy();
        ASSERT_TRUE(easy);
        CappedBody body{{}, 1024, false};
        CurlSetup setup(easy.get());
        // The bad option sits in the middle, so both the options after it in this list and those
        // CollectBody sets later meet a setup that has already failed.
        setup.set({{CURLOPT_URL, url.c_str()}, c.option, {CURLOPT_TIMEOUT_MS, 5000L}});
        CollectBody(setup, body);
        EXPECT_FALSE(setup.ok()) << c.name;
        EXPECT_EQ(setup.code(), c.code) << c.name;
        EXPECT_EQ(setup.refused(), c.option.option()) << c.name;
        EXPECT_NE(setup.error().find(c.error), std::string::npos) << c.name << ": " << setup.error();
        EXPECT_EQ(setup.perform(), c.code) << c.name;
    }
    // One server serves the whole loop, so a request made in any of the five cases would show
    // here.
    EXPECT_TRUE(server.requests().empty());

    // The same transfer with every option taken is made.
    const CurlEasy easy = NewCurlEasy();
    CappedBody body{{}, 1024, false};
    CurlSetup setup(easy.get());
    setup.set({{CURLOPT_URL, url.c_str()}, {CURLOPT_TIMEOUT_MS, 5000L}});
    CollectBody(setup, body);
    EXPECT_TRUE(setup.ok());
    EXPECT_EQ(setup.error(), "");
    EXPECT_EQ(setup.perform(), CURLE_OK);
    EXPECT_EQ(body.bytes, "made");
    // The server is still the one from the loop, so the count of one belongs to this transfer
    // alone.
    EXPECT_EQ(server.requests().size(), 1u);
}

} // namespace
} // namespace zendra
