/*
 * Checks a lenient and a strict reader of decimal numbers, and the parsing of host and port texts.
 * LeadingInteger gives an int even for unusable text, while ParseNumber and ParseHostPort answer
 * nullopt when the text as a whole does not fit. IsPlainHost covers the case where a port is not
 * allowed at all.
 */
#include "text/host_port.h"
#include "text/numbers.h"

#include <gtest/gtest.h>

#include <climits>
#include <optional>
#include <string>

namespace zendra {
namespace {

TEST(Numbers, LeadingIntegerReadsTheNumberATextBeginsWith)
{
    const struct {
        std::string text;
        int expected;
    } cases[] = {
        {"12", 12},
        {" \t7abc", 7},
        {"-3", -3},
        {"+4", 4},
        {"", 0},
        {"abc", 0},
        {"- 3", 0},
        {"1 2", 1},
        {"007", 7},
        {"99999999999999999999", INT_MAX},
        {"-99999999999999999999", -INT_MAX},
    };
    // Text without a leading number gives 0, just as a real zero does. Overflow is clamped evenly
    // on both sides, so the lower end is -INT_MAX and not INT_MIN.
    for (const auto& c : cases) {
        EXPECT_EQ(LeadingInteger(c.text), c.expected) << '"' << c.text << '"';
    }
}

TEST(Numbers, ParseNumberTakesOnlyAWholeNumberInRange)
{
    EXPECT_EQ(ParseNumber("8013", 1, 65535), 8013);
    EXPECT_EQ(ParseNumber("0", 0, 10), 0);
    EXPECT_EQ(ParseNumber("9223372036854775807", 0, LLONG_MAX), LLONG_MAX);
    // With the range 1 to 65535, "0" and "65536" are well formed but lie one step outside.
    // 9223372036854775808 is one more than LLONG_MAX and must be refused, not wrapped or clamped.
    for (const char* bad :
         {"", "0", "65536", "-1", "+1", " 1", "1 ", "1a", "9223372036854775808", "99999999999999999999999"}) {
        EXPECT_EQ(ParseNumber(bad, 1, 65535), std::nullopt) << '"' << bad << '"';
    }
}

TEST(HostPort, HostsPortsAndBracketedIpv6)
{
    const struct {
        const char* text;
        bool valid;
        const char* host;
        std::optional<int> port;
    } cases[] = {
        {"127.0.0.1:8013", true, "127.0.0.1", 8013},
        {"example.com", true, "example.com", std::nullopt},
        {"0.0.0.0:0", true, "0.0.0.0", 0},
        {"[::1]:8014", true, "::1", 8014},
        {"[::1]", true, "::1", std::nullopt},
        {"localhost:65535", true, "localhost", 65535},
        // A bare IPv6 address: its last group would read as a port.
        {"::1", false, "", std::nullopt},
        {"::1:8014", false, "", std::nullopt},
        {"[::1]8014", false, "", std::nullopt},
        {"[::1", false, "", std::nullopt},
        {"[]:80", false, "", std::nullopt},
        {"", false, "", std::nullopt},
        {":8013", false, "", std::nullopt},
        {"host:", false, "", std::nullopt},
        {"host:65536", false, "", std::nullopt},
        {"host:80a", false, "", std::nullopt},
        {"host:-1", false, "", std::nullopt},
    };
    for (const auto& c : cases) {
        const std::optional<HostPort> parsed = ParseHostPort(c.text);
        ASSERT_EQ(parsed.has_value(), c.valid) << c.text;
        if (parsed) {
            EXPECT_EQ(parsed->host, c.host) << c.text;
            EXPECT_EQ(parsed->port, c.port) << c.text;
        }
    }
}

TEST(HostPort, PlainHostsAreHostsAlone)
{
    // "::1" passes here although ParseHostPort refuses it: with no port allowed, its last group
    // cannot be mistaken for one.
    for (const char* host : {"127.0.0.1", "rewrite.example.cn", "::1", "fe80::1", "[::1]", "改写.中国"}) {
        EXPECT_TRUE(IsPlainHost(host)) << host;
    }
    for (const char* notHost : {"", "10.0.0.1:8013", "[::1]:8013", "http://10.0.0.1", "10.0.0.1/", "a b", "user@host",
                                "[::1", "::1]", "host\t"}) {
        EXPECT_FALSE(IsPlainHost(notHost)) << notHost;
    }
}

} // namespace
} // namespace zendra
