#include "net/url_helpers.h"

#include <gtest/gtest.h>

#include <climits>
#include <string>

namespace zendra {
namespace {

constexpr auto nameOfRow = [](const auto& row) { return std::string(row.param.name); };

struct DelimiterCase {
    const char* name;
    std::string source;
    std::string left;
    std::string right;
    int start;
    bool caseSensitive;
    std::string expected;
};

class BetweenDelimitersTest : public testing::TestWithParam<DelimiterCase> {};

TEST_P(BetweenDelimitersTest, Cuts)
{
    const DelimiterCase& c = GetParam();
    EXPECT_EQ(BetweenDelimiters(c.source, c.left, c.right, c.start, c.caseSensitive), c.expected);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, BetweenDelimitersTest,
    testing::Values(DelimiterCase{"StatusCode", "HTTP/1.1 301 Moved Permanently", "HTTP/1.1 ", " Moved", 1, false,
                                  "301"},
                    DelimiterCase{"RightMissing", "HTTP/1.1 301 Moved Permanently", "HTTP/1.1 ", " Gone", 1, false, ""},
                    DelimiterCase{"LeftMissing", "HTTP/1.1 301 Moved", "HTTP/2 ", " Moved", 1, false, ""},
                    DelimiterCase{"IgnoresCaseByDefault", "http/1.1 301 MOVED", "HTTP/1.1 ", " moved", 1, false, "301"},
                    DelimiterCase{"CaseSensitiveMisses", "http/1.1 301 Moved", "HTTP/1.1 ", " Moved", 1, true, ""},
                    DelimiterCase{"CaseSensitiveHits", "xHTTP/1.1 200 Moved", "HTTP/1.1 ", " Moved", 1, true, "200"},
                    // The result keeps the source's own case even when case is ignored.
                    DelimiterCase{"ResultKeepsSourceCase", "<A>MiXeD</a>", "<a>", "</A>", 1, false, "MiXeD"},
                    DelimiterCase{"AdjacentDelimitersGiveEmpty", "a[]b", "[", "]", 1, false, ""},
                    DelimiterCase{"StartSkipsEarlierLeft", "[1][2]", "[", "]", 2, false, "2"},
                    DelimiterCase{"StartOnLeftFindsIt", "[1][2]", "[", "]", 4, false, "2"},
                    DelimiterCase{"StartBelowOneCountsAsOne", "[1][2]", "[", "]", 0, false, "1"},
                    DelimiterCase{"StartPastEnd", "[1]", "[", "]", 10, false, ""},
                    DelimiterCase{"QuoteMarkerInLeft", "id=a1 value=\"abc\"", "#引号a", "#引号", 1, false, "bc"},
                    DelimiterCase{"QuoteMarkerEverywhere", "x=\"\"v\"\"", "#引号#引号", "#引号#引号", 1, true, "v"},
                    // The marker is expanded in the delimiters only, never in the source.
                    DelimiterCase{"MarkerInSourceIsText", "#引号x\"y\"", "#引号", "#引号", 1, false, "y"},
                    DelimiterCase{"ChineseAround", "标题：《你好》，作者", "《", "》", 1, false, "你好"}),
    nameOfRow);

TEST(HeaderValue, TextAfterFirstColonTrimmed)
{
    EXPECT_EQ(HeaderValue("Location: http://x.test/a"), "http://x.test/a");
    EXPECT_EQ(HeaderValue("Location:\t /new \t"), "/new");
    EXPECT_EQ(HeaderValue("Location:"), "");
    EXPECT_EQ(HeaderValue("no colon here"), "");
    EXPECT_EQ(HeaderValue("X-名称: 值 "), "值");
}

struct UrlCase {
    const char* name;
    std::string address;
    std::string host;
    std::string hostWithPort;
    int port;
    std::string path;
};

class UrlPartsTest : public testing::TestWithParam<UrlCase> {};

TEST_P(UrlPartsTest, Splits)
{
    const UrlCase& c = GetParam();
    EXPECT_EQ(UrlHost(c.address), c.host);
    EXPECT_EQ(UrlHost(c.address, true), c.hostWithPort);
    EXPECT_EQ(UrlPort(c.address), c.port);
    EXPECT_EQ(UrlPath(c.address), c.path);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, UrlPartsTest,
    testing::Values(
        UrlCase{"UpperCaseWithPort", "HTTP://WWW.Example.test:81/A/B", "www.example.test", "www.example.test:81", 81,
                "/A/B"},
        UrlCase{"NoScheme", "example.test", "example.test", "example.test", 80, "/"},
        UrlCase{"NoSchemeWithPath", "example.test/a?b=1", "example.test", "example.test", 80, "/a?b=1"},
        UrlCase{"Https", "https://x.test/", "x.test", "x.test", 443, "/"},
        UrlCase{"HttpsUpperCase", "HTTPS://X.test/p", "x.test", "x.test", 443, "/p"},
        UrlCase{"ExplicitPort", "http://x.test:81/", "x.test", "x.test:81", 81, "/"},
        UrlCase{"HttpsExplicitPort", "https://x.test:8443/a", "x.test", "x.test:8443", 8443, "/a"},
        UrlCase{"PathAndQuery", "http://x.test/a/b.php?id=3", "x.test", "x.test", 80, "/a/b.php?id=3"},
        // Without a "/" the query belongs to the host text, and the path is lost.
        UrlCase{"QueryWithoutPath", "http://x.test?id=3", "x.test?id=3", "x.test?id=3", 80, "/"},
        UrlCase{"PortJunkReadsLeadingDigits", "http://x.test:81ab/", "x.test", "x.test:81ab", 81, "/"},
        UrlCase{"PortWithoutDigits", "http://x.test:/", "x.test", "x.test:", 0, "/"},
        // A sign or a blank is no part of a port: it is never negative.
        UrlCase{"PortWithSign", "http://x.test:-81/", "x.test", "x.test:-81", 0, "/"},
        UrlCase{"HugePortSaturates", "http://x.test:99999999999999999999/", "x.test", "x.test:99999999999999999999",
                INT_MAX, "/"},
        UrlCase{"EmptyHost", "http:///a/b", "", "", 80, "/"}, UrlCase{"EmptyAddress", "", "", "", 80, "/"},
        // The path keeps its own case and everything after the path.
        UrlCase{"PathKeepsCase", "http://X.test/Dir/Page.ASP?Q=A#Top", "x.test", "x.test", 80, "/Dir/Page.ASP?Q=A#Top"},
        UrlCase{"ChineseHostAndPath", "http://中文.test/文章/1.html", "中文.test", "中文.test", 80, "/文章/1.html"}),
    nameOfRow);

TEST(UrlHelpers, AddressWithoutAccount)
{
    const struct {
        std::string address;
        std::string kept;
    } cases[] = {
        {"http://user:pw@x.test/post.php?id=1", "http://x.test/post.php?id=1"},
        {"HTTPS://admin@x.test:8443", "HTTPS://x.test:8443"},
        {"http://a@b:p@ss@x.test/", "http://x.test/"}, // the last "@" ends the account
        {"user:pw@x.test/a", "x.test/a"},
        // An "@" or "://" after the host belongs to the path or the query.
        {"http://x.test/mail?to=a@b.test", "http://x.test/mail?to=a@b.test"},
        {"x.test/go?u=http://u:p@y.test", "x.test/go?u=http://u:p@y.test"},
        {"http://x.test#a@b", "http://x.test#a@b"},
        {"", ""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(AddressWithoutAccount(c.address), c.kept) << c.address;
    }
}

// Where a posted form may follow a redirect: the origin it was sent to, or the same host moving
// from http to https.
TEST(UrlHelpers, RedirectMayCarryBody)
{
    const struct {
        std::string from;
        std::string to;
        bool carried;
    } cases[] = {
        {"http://a.test/post.php", "http://a.test/other.php?x=1", true},
        {"http://a.test/post.php", "HTTP://A.Test:80/post.php", true},
        {"http://a.test:8080/p", "http://a.test:8080/q", true},
        {"https://a.test/p", "https://a.test:443/q", true},
        {"a.test/p", "http://a.test/q", true}, // no scheme is http
        {"http://a.test/p", "https://a.test/p", true},
        // Another host, a parent or a subdomain, another port: another site.
        {"http://a.test/p", "http://www.a.test/p", false},
        {"http://www.a.test/p", "http://a.test/p", false},
        {"http://a.test/p", "http://b.test/p", false},
        {"http://127.0.0.1:8080/p", "http://127.0.0.1:8081/p", false},
        {"http://127.0.0.1:8080/p", "http://127.0.0.2:8080/p", false},
        {"http://a.test/p", "http://a.test:81/p", false},
        // From https to http the form would travel in clear text.
        {"https://a.test/p", "http://a.test/p", false},
        {"https://a.test:8443/p", "http://a.test:8443/p", false},
        // An upgrade that also changes ports goes to another server.
        {"http://a.test:8080/p", "https://a.test:8443/p", false},
        {"http://a.test:8080/p", "https://a.test/p", false},
        // An account before the host sends the request to the host after it.
        {"http://a.test/p", "http://a.test@b.test/p", false},
        {"http://a.test/p", "http:///p", false},
        {"http:///p", "http:///p", false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(RedirectMayCarryBody(c.from, c.to), c.carried) << c.from << " -> " << c.to;
    }
}

} // namespace
} // namespace zendra
