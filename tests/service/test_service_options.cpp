#include "service/rewrite_service.h"

#include <gtest/gtest.h>

using namespace zendra;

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
    EXPECT_FALSE(KeysEqual(std::string_view("secret\0", 7), "secret"));
}
