/*
 * Runs three text helpers of the service over fixed inputs: splitting a listening address into
 * host and port, comparing keys, and turning request text into something a log line can hold. No
 * service is started and nothing is shared between the tests.
 */
#include "service/rewrite_service.h"

#include <gtest/gtest.h>

using namespace zendra;

// A port is digits only, from 0 to 65535, and the host may not be left out. An IPv6 host needs
// brackets, which the result drops: [::1]:8014 gives host ::1, while the bare ::1:8014 is refused.
TEST(ServiceOptions, ListenAddresses)
{
    const struct {
        const char* text;
        bool valid;
        const char* host;
        int port;
    } cases[] = {
        {"127.0.0.1:8013", true, "127.0.0.1", 8013},
        {"0.0.0.0:0", true, "0.0.0.0", 0},
        {"[::1]:8014", true, "::1", 8014},
        {"localhost:65535", true, "localhost", 65535},
        {"::1:8014", false, "", 0},
        {"127.0.0.1", false, "", 0},
        {"127.0.0.1:", false, "", 0},
        {":8013", false, "", 0},
        {"127.0.0.1:65536", false, "", 0},
        {"127.0.0.1:80a", false, "", 0},
        {"127.0.0.1:-1", false, "", 0},
    };
    for (const auto& c : cases) {
        const std::optional<ListenAddress> address = ParseListenAddress(c.text);
        ASSERT_EQ(address.has_value(), c.valid) << c.text;
        // A refused row's host and port are fillers, so they are compared only when an address
        // came back.
        if (address) {
            EXPECT_EQ(address->host, c.host) << c.text;
            EXPECT_EQ(address->port, c.port) << c.text;
        }
    }
}

TEST(ServiceOptions, KeysCompareWhole)
{
    EXPECT_TRUE(KeysEqual("secret", "secret"));
    EXPECT_FALSE(KeysEqual("", "secret"));
    EXPECT_FALSE(KeysEqual("secre", "secret"));
    EXPECT_FALSE(KeysEqual("secret!", "secret"));
    EXPECT_FALSE(KeysEqual("Secret", "secret"));
    // The length of 7 keeps the NUL in the view; built from the bare literal it would end before
    // it and equal the key.
    EXPECT_FALSE(KeysEqual(std::string_view("secret\0", 7), "secret"));
}

TEST(ServiceOptions, LogLinesHoldNoControlBytes)
{
    // Escaping goes byte by byte, and also covers bytes that form no valid UTF-8: the overlong
    // \xc0\xaf, the surrogate \xed\xa0\x80 and \xf5, which starts no character.
    const struct {
        std::string_view line;
        std::string_view logged;
    } cases[] = {
        {"127.0.0.1 GET /health 200 in=0", "127.0.0.1 GET /health 200 in=0"},
        {"a\x1b]0;pwned\ab", "a\\x1b]0;pwned\\x07b"},
        {"one\r\n2026-01-01T00:00:00.000Z forged", "one\\x0d\\x0a2026-01-01T00:00:00.000Z forged"},
        {std::string_view("nul\0del\x7f", 8), "nul\\x00del\\x7f"},
        {"a\\x1b", "a\\\\x1b"}, // a backslash of the line's own cannot pass for an escape
        {"词典目录 /usr/share/zendra/词典 ©", "词典目录 /usr/share/zendra/词典 ©"},
        {"\xc2\x9bH and \xc2\x85", "\\xc2\\x9bH and \\xc2\\x85"}, // C1 as UTF-8: CSI, NEL
        {"\xc2\xa0\xf0\x9f\x98\x80", "\xc2\xa0\xf0\x9f\x98\x80"}, // U+00A0, U+1F600
        {"\x9bH", "\\x9bH"},                                      // a stray byte, CSI to some terminals
        {"cut \xe4\xb8", "cut \\xe4\\xb8"},
        {"\xc0\xaf \xed\xa0\x80 \xf5\x80\x80\x80", "\\xc0\\xaf \\xed\\xa0\\x80 \\xf5\\x80\\x80\\x80"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(LogText(c.line), c.logged) << c.logged;
    }

    // Method names match by exact case, so get is logged as (other), without the caller's own
    // bytes.
    const struct {
        std::string_view method;
        std::string_view logged;
    } methods[] = {
        {"GET", "GET"},     {"POST", "POST"},     {"OPTIONS", "OPTIONS"},
        {"get", "(other)"}, {"PWNED", "(other)"}, {"GET\x1b]0;pwned\a", "(other)"},
        {"", "-"},
    };
    for (const auto& m : methods) {
        EXPECT_EQ(LoggedMethod(m.method), m.logged) << m.method;
    }
}
