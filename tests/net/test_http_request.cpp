#include "net/http_request.h"

#include "support/ftp_server.h"
#include "support/raw_http_server.h"
#include "support/tls_server.h"
#include "support/unanswered_port.h"
#include "text/encoding.h"

#include <gtest/gtest.h>

#include <stop_token>
#include <string>
#include <thread>
#include <vector>

namespace zendra {
namespace {

using test_support::httpAnswer;
using test_support::RawExchange;
using test_support::RawHttpServer;

// Short bounds so that a hanging site ends a test in seconds.
HttpLimits quickLimits()
{
    // The stall bound is the shortest, so a site that goes silent is given up after about one
    // second, well before the total of five.
    HttpLimits limits;
    limits.connectTimeout = std::chrono::milliseconds(2000);
    limits.stallTimeout = std::chrono::milliseconds(1000);
    limits.totalTimeout = std::chrono::milliseconds(5000);
    return limits;
}

RawHttpServer::Handler answering(std::string answer)
{
    return [answer = std::move(answer)](RawExchange& e) { e.send(answer); };
}

// The port is part of the line because it is not the default port of http.
std::string hostHeader(const RawHttpServer& server)
{
    return "Host: 127.0.0.1:" + std::to_string(server.port()) + "\r\n";
}

// Follows the Host line directly in the requests the tests expect, ahead of the header block that
// the caller can influence.
const std::string kAgentLine = "User-Agent: " + std::string(kHttpAgent) + "\r\n";

TEST(HttpRequestWire, GetWithoutExtraHeadersSendsTheDefaultBlock)
{
    RawHttpServer server(answering(httpAnswer("HTTP/1.1 200 OK", "", "fine")));
    const std::string url = server.origin() + "/a?b=1";
    std::string headers;
    EXPECT_EQ(HttpRequest(url, HttpMethod::Get, nullptr, &headers), "fine");

    // With no headers given, the Referer is the requested address itself, query included. The
    // block has no line break at its end, neither here nor in the string written back.
    const std::string block = "Referer: " + url +
                              "\r\nAccept: */*\r\nAccept-Language: zh-cn"
                              "\r\nContent-Type: application/x-www-form-urlencoded";
    EXPECT_EQ(headers, block);
    ASSERT_EQ(server.requests().size(), 1u);
    // The first line break after the block ends its last header and the second ends the header
    // section. Comparing the whole request also rules out extra headers.
    EXPECT_EQ(server.requests()[0], "GET /a?b=1 HTTP/1.1\r\n" + hostHeader(server) + kAgentLine + block + "\r\n\r\n");
}

TEST(HttpRequestWire, PublisherPostGoesOutInOrderWithTheBodyUnchanged)
{
    RawHttpServer server(answering(httpAnswer("HTTP/1.1 200 OK", "", "ok")));
    std::string cookie = "sid=1; uid=2";
    std::string headers = "Referer: http://s.test/post.php";
    // Holds what a careless conversion would alter: bytes that are not UTF-8, a percent escape, a
    // plus sign and a line break. It is 21 bytes long, and Content-Length must say so.
    const std::string body = "title=\xC4\xE3\xBA\xC3&x=%20+a\r\nb"; // GBK bytes, as the publisher built them
    EXPECT_EQ(HttpRequest(server.origin() + "/post.php?fid=7", HttpMethod::Post, &cookie, &headers, body), "ok");

    ASSERT_EQ(server.requests().size(), 1u);
    // The caller's Referer stays first, the missing defaults follow it, and the cookie closes the
    // block. Content-Length comes after the block and is not part of it.
    EXPECT_EQ(server.requests()[0], "POST /post.php?fid=7 HTTP/1.1\r\n" + hostHeader(server) + kAgentLine +
                                        "Referer: http://s.test/post.php\r\n"
                                        "Accept: */*\r\n"
                                        "Accept-Language: zh-cn\r\n"
                                        "Content-Type: application/x-www-form-urlencoded\r\n"
                                        "Cookie: sid=1; uid=2\r\n"
                                        "Content-Length: " +
                                        std::to_string(body.size()) + "\r\n\r\n" + body);
}

TEST(HttpRequestWire, AddressRefererAndCookieGoOutInGbk)
{
    RawHttpServer server(answering(httpAnswer("HTTP/1.1 200 OK", "", "ok")));
    // 新闻 has GBK bytes; 😀 has none and goes out percent-encoded as UTF-8, never as '?'.
    std::string cookie = "name=张三; raw=\xD5\xC5";
    // The header string is program text in UTF-8, so 栏目 has to be converted to C0 B8 C4 BF on its
    // way out. The cookie above mixes both forms: 张三 as UTF-8, and the GBK bytes D5 C5 of 张
    // already raw.
    std::string headers = "Referer: http://s.test/栏目/😀";
    EXPECT_EQ(HttpRequest(server.origin() + "/post.php?cat=新闻&e=😀", HttpMethod::Post, &cookie, &headers, "a=1"),
              "ok");
    ASSERT_EQ(server.requests().size(), 1u);
    const std::string request = server.requests()[0];
    // The GBK bytes of 新闻 stand unescaped in the request line; only the character GBK lacks is
    // percent-encoded, from its UTF-8 bytes F0 9F 98 80.
    EXPECT_TRUE(request.starts_with("POST /post.php?cat=\xD0\xC2\xCE\xC5&e=%F0%9F%98%80 HTTP/1.1\r\n")) << request;
    EXPECT_NE(request.find("\r\nReferer: http://s.test/\xC0\xB8\xC4\xBF/%F0%9F%98%80\r\n"), std::string::npos)
        << request;
    // A cookie value the site set in raw GBK goes back exactly as it came.
    EXPECT_NE(request.find("\r\nCookie: name=\xD5\xC5\xC8\xFD; raw=\xD5\xC5\r\n"), std::string::npos) << request;
}

TEST(HttpRequestWire, LargePostHasNoExpectContinue)
{
    RawHttpServer server(answering(httpAnswer("HTTP/1.1 200 OK", "", "ok")));
    // 3 MiB, a size at which libcurl by itself would add "Expect: 100-continue" and wait for the
    // server's go-ahead before sending the body.
    const std::string body(3 << 20, 'x');
    EXPECT_EQ(HttpRequest(server.origin() + "/p", HttpMethod::Post, nullptr, nullptr, body), "ok");
    ASSERT_EQ(server.requests().size(), 1u);
    EXPECT_EQ(server.requests()[0].find("Expect:"), std::string::npos);
    EXPECT_TRUE(server.requests()[0].ends_with("\r\n\r\n" + body));
}

// One row of the header block table. The given block and the cookie go into the call, and the
// completed block is expected both in the caller's string and on the wire. The name becomes part
// of the test's name, so it may hold only letters, digits and underscores.
struct BlockCase {
    const char* name;
    std::string given;
    std::string cookie;
    std::string completed; // {url} stands for the address
};

class HeaderBlockTest : public testing::TestWithParam<BlockCase> {};

TEST_P(HeaderBlockTest, IsCompletedAndWrittenBack)
{
    RawHttpServer server(answering(httpAnswer("HTTP/1.1 200 OK", "", "")));
    const std::string url = server.origin() + "/x";
    std::string expected = GetParam().completed;
    // The address holds the server's port, which is unknown when the table is built, so it is put
    // in here. Only the first placeholder is replaced, 5 being its length; a row may therefore use
    // it once at most.
    if (const std::size_t at = expected.find("{url}"); at != std::string::npos) {
        expected.replace(at, 5, url);
    }
    std::string headers = GetParam().given;
    std::string cookie = GetParam().cookie;
    // The cookie is passed even when it is empty, so the row with no cookie tests an empty string
    // and not a null pointer.
    HttpRequest(url, HttpMethod::Get, &cookie, &headers);
    EXPECT_EQ(headers, expected);
    // What was written back is what went out, after Host and User-Agent.
    ASSERT_EQ(server.requests().size(), 1u);
    // Searching for the agent line, the block and the blank line as one piece shows that nothing
    // was slipped in before the block or added after it.
    EXPECT_NE(server.requests()[0].find(kAgentLine + expected + "\r\n\r\n"), std::string::npos);
}

// Missing defaults are appended behind the given lines in the order Referer, Accept,
// Accept-Language, Content-Type. A given "Accept: text/html" thus stays first and gains the other
// three. A header counts as present even without a space after its colon. A Cookie line in the
// given block is rewritten where it stands, so "new=2" takes the first place that "old=1" had, and
// is not added a second time at the end.
INSTANTIATE_TEST_SUITE_P(
    Cases, HeaderBlockTest,
    testing::Values(BlockCase{"RefererWithoutSpaceStays", "Referer:http://x/y", "",
                              "Referer:http://x/y\r\nAccept: */*\r\nAccept-Language: zh-cn\r\n"
                              "Content-Type: application/x-www-form-urlencoded"},
                    BlockCase{"OwnAcceptKeepsLanguageDefault", "Accept: text/html", "",
                              "Accept: text/html\r\nReferer: {url}\r\nAccept-Language: zh-cn\r\n"
                              "Content-Type: application/x-www-form-urlencoded"},
                    BlockCase{"EmptyCookieAddsNoLine", "", "",
                              "Referer: {url}\r\nAccept: */*\r\nAccept-Language: zh-cn\r\n"
                              "Content-Type: application/x-www-form-urlencoded"},
                    BlockCase{"CookieLineIsReplacedNotRepeated", "Cookie: old=1\r\nReferer: r", "new=2",
                              "Cookie: new=2\r\nReferer: r\r\nAccept: */*\r\nAccept-Language: zh-cn\r\n"
                              "Content-Type: application/x-www-form-urlencoded"},
                    // The tests are case-sensitive: a lower-case header does not count as present.
                    BlockCase{"TestsAreCaseSensitive", "accept: a", "",
                              "accept: a\r\nReferer: {url}\r\nAccept: */*\r\nAccept-Language: zh-cn\r\n"
                              "Content-Type: application/x-www-form-urlencoded"}),
    [](const auto& row) { return std::string(row.param.name); });

TEST(HttpRequestAnswer, SetCookieItemsAreMergedIntoTheCookie)
{
    RawHttpServer server(answering(httpAnswer("HTTP/1.1 200 OK",
                                              "Set-Cookie: sid=abc; path=/; HttpOnly\r\n"
                                              "set-cookie: ignored=1\r\n"
                                              "Set-Cookie: old=deleted; expires=Thu, 01 Jan 1970 00:00:00 GMT\r\n",
                                              "ok")));
    // "old" is there so that the answer has something to delete, and "keep" so that something must
    // survive. New items go in front of the old ones, and attributes such as path and HttpOnly are
    // dropped.
    std::string cookie = "old=1; keep=2";
    HttpRequest(server.origin() + "/", HttpMethod::Get, &cookie);
    // "Set-Cookie" is matched case-sensitively, the deleted cookie goes, the rest stays.
    EXPECT_EQ(cookie, "sid=abc; keep=2");
}

TEST(HttpRequestAnswer, StrayLineBreaksInHeadersNeverReachTheCookie)
{
    // A lone carriage return does not end the header line, so it arrives as part of the value. If
    // it were kept, the next request would carry it inside its Cookie line.
    RawHttpServer server(answering(httpAnswer("HTTP/1.1 200 OK", "Set-Cookie: a=1\rInjected: x\r\n", "ok")));
    std::string cookie = "b=2";
    HttpRequest(server.origin() + "/", HttpMethod::Get, &cookie);
    // The carriage return and the space are both gone, which leaves a single harmless-looking
    // item, "a=1Injected:x", in front of the old one.
    EXPECT_EQ(cookie, "a=1Injected:x; b=2");
}

TEST(HttpRequestAnswer, WithoutACookieArgumentNothingIsSentOrKept)
{
    RawHttpServer server(answering(httpAnswer("HTTP/1.1 200 OK", "Set-Cookie: sid=abc\r\n", "ok")));
    EXPECT_EQ(HttpRequest(server.origin() + "/", HttpMethod::Get), "ok");
    EXPECT_EQ(server.requests()[0].find("Cookie"), std::string::npos);
}

// One row of the charset table: what the caller says about the site, the header lines of the
// answer (each with its own line break), the raw body, and the text expected in UTF-8. The name
// becomes part of the test's name.
struct CharsetCase {
    const char* name;
    SiteCharset site;
    std::string headers;
    std::string body;
    std::string text;
};

class CharsetTest : public testing::TestWithParam<CharsetCase> {};

TEST_P(CharsetTest, BodyBecomesProgramText)
{
    RawHttpServer server(answering(httpAnswer("HTTP/1.1 200 OK", GetParam().headers, GetParam().body)));
    // The null pointers, the missing body and the default limits only fill the places before the
    // last argument, the site's encoding.
    EXPECT_EQ(HttpRequest(server.origin() + "/", HttpMethod::Get, nullptr, nullptr, std::nullopt, {}, GetParam().site),
              GetParam().text);
}

const std::string kUtf8Chinese = "中文";
// These bytes cannot be UTF-8: D6 opens a two-byte character, but D0 is no continuation byte.
// Undeclared, they are therefore read as GBK even on a site known to use UTF-8.
const std::string kGbkChinese = "\xD6\xD0\xCE\xC4";
// 图片 in GBK is also well-formed UTF-8 (U+037C U+01AC): only the declaration or the site's
// encoding can tell which it is.
const std::string kGbkPictures = "\xCD\xBC\xC6\xAC";
// The same bytes as above, this time as an expected result: taken as UTF-8 they pass through
// unchanged.
const std::string kAsUtf8Pictures = "\xCD\xBC\xC6\xAC";
// Names a type but no charset, so it counts as undeclared.
const std::string kJsonHeader = "Content-Type: application/json\r\n";

constexpr SiteCharset kUnknown = SiteCharset::Unknown;
constexpr SiteCharset kGbkSite = SiteCharset::Gbk;
constexpr SiteCharset kUtf8Site = SiteCharset::Utf8;

// Without a site, 中 (U+4E2D) is high enough to prove UTF-8, while U+037C and U+01AC are not, so
// the ambiguous bytes become 图片. The order of precedence is byte order mark, header, declaration
// in the body, site. A declaration only steers the decoding; its text stays in the result as it
// was. The tag "<meta charset=gbk>" has 18 bytes, so after 1004 spaces it ends at byte 1022 and
// counts, while after 1024 spaces it starts one byte too late. The body with a zero byte needs its
// length, 7, or the string would stop at "abc".
INSTANTIATE_TEST_SUITE_P(
    Cases, CharsetTest,
    testing::Values(
        // Undeclared: the site's encoding when the bytes are valid UTF-8, else GBK.
        CharsetCase{"Utf8SiteUndeclaredUtf8", kUtf8Site, kJsonHeader, R"({"msg":"发布成功"})", R"({"msg":"发布成功"})"},
        CharsetCase{"Utf8SiteUndeclaredGbk", kUtf8Site, kJsonHeader, "<p>" + kGbkChinese, "<p>中文"},
        CharsetCase{"Utf8SiteUndeclaredAmbiguous", kUtf8Site, "", kGbkPictures, kAsUtf8Pictures},
        CharsetCase{"GbkSiteUndeclaredGbk", kGbkSite, "", "<p>" + kGbkChinese, "<p>中文"},
        CharsetCase{"GbkSiteUndeclaredAmbiguous", kGbkSite, "", kGbkPictures, "图片"},
        // Without a site: UTF-8 only with a character from U+0800 up.
        CharsetCase{"NoSiteUndeclaredUtf8", kUnknown, "", kUtf8Chinese, "中文"},
        CharsetCase{"NoSiteUndeclaredGbk", kUnknown, "", "<p>" + kGbkChinese, "<p>中文"},
        CharsetCase{"NoSiteUndeclaredAmbiguous", kUnknown, "", kGbkPictures, "图片"},
        // A declaration wins over the site's encoding, in any letter case and quoting.
        CharsetCase{"HeaderUtf8OnGbkSite", kGbkSite, "Content-Type: text/html; charset=UTF-8\r\n", kUtf8Chinese,
                    "中文"},
        CharsetCase{"HeaderGbkOnUtf8Site", kUtf8Site, "Content-Type: text/html;charset=\"gb2312\"\r\n", kGbkPictures,
                    "图片"},
        CharsetCase{"MetaUtf8InBody", kGbkSite, "", "<meta charset=utf-8>" + kUtf8Chinese, "<meta charset=utf-8>中文"},
        CharsetCase{"MetaHttpEquivGbk", kUtf8Site, "",
                    "<meta http-equiv=\"Content-Type\" content=\"text/html; CHARSET=GBK\">" + kGbkPictures,
                    "<meta http-equiv=\"Content-Type\" content=\"text/html; CHARSET=GBK\">图片"},
        CharsetCase{"XmlDeclarationGbk", kUtf8Site, "", "<?xml version=\"1.0\" encoding='GB18030'?><a>" + kGbkPictures,
                    "<?xml version=\"1.0\" encoding='GB18030'?><a>图片"},
        CharsetCase{"HeaderBeforeMeta", kUnknown, "Content-Type: text/html; charset=gbk\r\n",
                    "<meta charset=utf-8>" + kGbkPictures, "<meta charset=utf-8>图片"},
        CharsetCase{"ByteOrderMarkFirstAndDropped", kGbkSite, "Content-Type: text/html; charset=gbk\r\n",
                    "\xEF\xBB\xBF" + kUtf8Chinese, "中文"},
        // A server's default Latin-1 says nothing about a Chinese page.
        CharsetCase{"Latin1CountsAsUndeclared", kGbkSite, "Content-Type: text/html; charset=ISO-8859-1\r\n",
                    kGbkPictures, "图片"},
        // A declaration in the body counts within its first 1024 bytes.
        CharsetCase{"MetaEndingBeforeByte1024", kUtf8Site, "",
                    std::string(1004, ' ') + "<meta charset=gbk>" + kGbkPictures,
                    std::string(1004, ' ') + "<meta charset=gbk>图片"},
        CharsetCase{"MetaStartingAtByte1025", kUtf8Site, "",
                    std::string(1024, ' ') + "<meta charset=gbk>" + kGbkPictures,
                    std::string(1024, ' ') + "<meta charset=gbk>" + kAsUtf8Pictures},
        CharsetCase{"BodyEndsAtFirstZeroByte", kUnknown, "", std::string("abc\0def", 7), "abc"},
        CharsetCase{"DeclaredUtf8ThatIsNotIsRepaired", kGbkSite, "Content-Type: text/html; charset=utf-8\r\n",
                    "a\xFF"
                    "b",
                    "a\xEF\xBF\xBD"
                    "b"}),
    [](const auto& row) { return std::string(row.param.name); });

TEST(HttpRequestAnswer, OversizedHeaderBlockCountsAsAbsent)
{
    // Neither the charset nor the cookie of a block that does not fit are used.
    const std::string padding = "X-Padding: " + std::string(5000, 'p') + "\r\n";
    // The body is GBK although the header says utf-8. Had the header been used, the bytes would
    // have come out as replacement characters, so readable text proves that it was not.
    RawHttpServer server(answering(httpAnswer(
        "HTTP/1.1 200 OK", "Content-Type: text/html; charset=utf-8\r\nSet-Cookie: a=1\r\n" + padding, kGbkChinese)));
    std::string cookie = "b=2";
    EXPECT_EQ(HttpRequest(server.origin() + "/", HttpMethod::Get, &cookie), "中文");
    EXPECT_EQ(cookie, "b=2");
}

// Answers request n with answers[n] (the last one again once they run out). "{origin}" in an
// answer becomes the address of where the test sends the redirect, known only once it runs.
struct ScriptedSite {
    explicit ScriptedSite(std::vector<std::string> scripted) : answers(std::move(scripted)) {}

    // Each answer is the status line, a '\n', then the header lines with their own "\r\n". The
    // '\n' is needed even when no headers follow, and the list must hold at least one answer.
    std::vector<std::string> answers;
    // To be set before the first request when an answer uses the placeholder; otherwise it can
    // stay empty.
    std::string origin;

    // The handler refers to this object and does not copy it. That lets a test set the origin
    // after the server has started, but the object must outlive the server, so it is declared
    // first.
    RawHttpServer::Handler handler()
    {
        return [this](RawExchange& e) {
            // The index counts requests from 0. With two answers, request 0 gets the first, and
            // requests 1, 2, 3 and so on get the second.
            std::string answer =
                answers[std::min<std::size_t>(static_cast<std::size_t>(e.index()), answers.size() - 1)];
            if (const std::size_t at = answer.find("{origin}"); at != std::string::npos) {
                answer.replace(at, 8, origin);
            }
            // The body carries the request's index, which lets a test see whose answer came back:
            // "body0" is the first answer itself, "body1" that of the first follow-up.
            e.send(httpAnswer(answer.substr(0, answer.find('\n')), answer.substr(answer.find('\n') + 1),
                              "body" + std::to_string(e.index())));
        };
    }
};

std::string requestLine(const std::string& request)
{
    return request.substr(0, request.find("\r\n"));
}

std::string headerOf(const std::string& request, std::string_view name)
{
    const std::size_t at = request.find("\r\n" + std::string(name) + ": ");
    if (at == std::string::npos) {
        return "<none>";
    }
    // Skips the line break (2), the name and the colon with its space (2). For "Cookie" the value
    // starts 10 characters after the match.
    const std::size_t begin = at + 2 + name.size() + 2;
    return request.substr(begin, request.find("\r\n", begin) - begin);
}

TEST(HttpRequestRedirect, Moved301AppendsTheFirstPathAndContinuesTheBlock)
{
    // The Location has no path of its own, so the follow-up address is the origin plus "/a/b?c=1"
    // from the first request. Method and body are kept, unlike after a 302.
    ScriptedSite site{
        {"HTTP/1.1 301 Moved Permanently\nLocation: {origin}\r\nSet-Cookie: s=2\r\n", "HTTP/1.1 200 OK\n"}};
    RawHttpServer server(site.handler());
    site.origin = server.origin();
    std::string cookie = "a=1";
    std::string headers;
    EXPECT_EQ(HttpRequest(server.origin() + "/a/b?c=1", HttpMethod::Post, &cookie, &headers, "x=1"), "body1");

    const auto requests = server.requests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requestLine(requests[1]), "POST /a/b?c=1 HTTP/1.1");
    // The follow-up still names the first address as Referer and carries the merged cookie.
    EXPECT_EQ(headerOf(requests[1], "Referer"), server.origin() + "/a/b?c=1");
    EXPECT_EQ(headerOf(requests[1], "Cookie"), "s=2; a=1");
    EXPECT_TRUE(requests[1].ends_with("\r\n\r\nx=1"));
    EXPECT_EQ(cookie, "s=2; a=1");
    // The string written back is the block of the last request: the Referer is not renewed, and
    // the Cookie line holds the value merged from the redirect.
    EXPECT_EQ(headers, "Referer: " + server.origin() +
                           "/a/b?c=1\r\nAccept: */*\r\nAccept-Language: zh-cn\r\n"
                           "Content-Type: application/x-www-form-urlencoded\r\nCookie: s=2; a=1");
}

// The first path is appended without a look at the Location's own path, so "/a/b" followed by
// "/a/b" gives "/a/b/a/b".
TEST(HttpRequestRedirect, LocationWithThePathGetsThePathTwice)
{
    ScriptedSite site{{"HTTP/1.1 301 Moved Permanently\nLocation: {origin}/a/b\r\n", "HTTP/1.1 200 OK\n"}};
    RawHttpServer server(site.handler());
    site.origin = server.origin();
    HttpRequest(server.origin() + "/a/b", HttpMethod::Get);
    ASSERT_EQ(server.requests().size(), 2u);
    EXPECT_EQ(requestLine(server.requests()[1]), "GET /a/b/a/b HTTP/1.1");
}

TEST(HttpRequestRedirect, Other301StatusLinesAreNotFollowed)
{
    // Each line differs from the one that is followed in a single part, the protocol version or
    // the reason phrase. The body of the 301 itself is then the result.
    for (const char* status : {"HTTP/1.0 301 Moved Permanently", "HTTP/1.1 301 Redirect"}) {
        ScriptedSite site{{std::string(status) + "\nLocation: {origin}/elsewhere\r\n", "HTTP/1.1 200 OK\n"}};
        RawHttpServer server(site.handler());
        site.origin = server.origin();
        EXPECT_EQ(HttpRequest(server.origin() + "/a", HttpMethod::Get), "body0") << status;
        EXPECT_EQ(server.requests().size(), 1u) << status;
    }
}

TEST(HttpRequestRedirect, TransportFollowsOtherRedirectsLikeABrowser)
{
    // A form answered with "302 Found" is judged by the page it leads to, fetched with GET.
    ScriptedSite site{{"HTTP/1.1 302 Found\nLocation: /done.php?id=9\r\n", "HTTP/1.1 200 OK\n"}};
    RawHttpServer server(site.handler());
    std::string cookie = "a=1";
    EXPECT_EQ(HttpRequest(server.origin() + "/post.php", HttpMethod::Post, &cookie, nullptr, "x=1"), "body1");
    const auto requests = server.requests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requestLine(requests[1]), "GET /done.php?id=9 HTTP/1.1");
    EXPECT_EQ(headerOf(requests[1], "Cookie"), "a=1");
    EXPECT_EQ(headerOf(requests[1], "Content-Length"), "<none>");
}

// A GET, as the category list is fetched with the site's cookie, follows to another site; the
// cookie stays behind.
TEST(HttpRequestRedirect, CookieStaysWithItsOwnSite)
{
    // The first round changes only the port, the second the address as well. Both count as another
    // site.
    for (const char* otherAddress : {"127.0.0.1", "127.0.0.2"}) {
        ScriptedSite other{{"HTTP/1.1 200 OK\nSet-Cookie: foreign=1\r\n"}};
        RawHttpServer otherServer(other.handler(), otherAddress);
        ScriptedSite home{{"HTTP/1.1 301 Moved Permanently\nLocation: {origin}\r\n"}};
        RawHttpServer homeServer(home.handler());
        // The home server's redirect leads to the other server, so its origin goes in here and not
        // the home server's own.
        home.origin = otherServer.origin();

        std::string cookie = "sid=secret";
        EXPECT_EQ(HttpRequest(homeServer.origin() + "/p", HttpMethod::Get, &cookie), "body0");
        // This is what proves that the redirect was followed: "body0" alone does not, since the
        // home server's first answer has the same body.
        ASSERT_EQ(otherServer.requests().size(), 1u) << otherAddress;
        EXPECT_EQ(otherServer.requests()[0].find("secret"), std::string::npos) << otherAddress;
        // Nothing flows back either: the other site's "foreign=1" is not merged into the home
        // site's cookie.
        EXPECT_EQ(cookie, "sid=secret") << otherAddress;
    }
}

// A posted form, password and all, goes on only to the site it was sent to. A redirect that would
// carry it to another host or port is not followed, and names where it led; 302 and 303 lead on
// with a GET that carries no body, and a GET goes anywhere.
TEST(HttpRequestRedirect, APostedFormNeverGoesToAnotherSite)
{
    // Where the redirect points, seen from the site posted to: back to it, to the same address
    // with another port, or to another address.
    enum class Target { Home, OtherPort, OtherAddress };
    struct Case {
        const char* name;
        HttpMethod method;
        std::string answer; // of the site posted to; "{origin}" is the target's origin
        Target target;
        std::string refused;       // the address named when not followed, after the target's origin
        std::string followUp = {}; // else the request line the target receives next
    };
    // Each row fills either the refused address or the follow-up request line, and the loop below
    // chooses its checks by that. In the 301 rows the path "/post.php" comes from the first
    // request, in the others from the Location.
    const std::vector<Case> cases = {
        {"301 Moved to another port", HttpMethod::Post, "HTTP/1.1 301 Moved Permanently\nLocation: {origin}\r\n",
         Target::OtherPort, "/post.php"},
        {"307 to another port", HttpMethod::Post, "HTTP/1.1 307 Temporary Redirect\nLocation: {origin}/next.php\r\n",
         Target::OtherPort, "/next.php"},
        {"308 to another address", HttpMethod::Post, "HTTP/1.1 308 Permanent Redirect\nLocation: {origin}/n\r\n",
         Target::OtherAddress, "/n"},
        {"307 on the same site", HttpMethod::Post, "HTTP/1.1 307 Temporary Redirect\nLocation: {origin}/next.php\r\n",
         Target::Home, "", "POST /next.php HTTP/1.1"},
        {"303 to another port", HttpMethod::Post, "HTTP/1.1 303 See Other\nLocation: {origin}/done.php\r\n",
         Target::OtherPort, "", "GET /done.php HTTP/1.1"},
        {"GET 301 Moved to another port", HttpMethod::Get, "HTTP/1.1 301 Moved Permanently\nLocation: {origin}\r\n",
         Target::OtherPort, "", "GET /post.php HTTP/1.1"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ScriptedSite other{{"HTTP/1.1 200 OK\n"}};
        // Started in every round, even when the redirect stays at home, so that a refused round
        // can also check that nothing arrived here.
        RawHttpServer otherServer(other.handler(), c.target == Target::OtherAddress ? "127.0.0.2" : "127.0.0.1");
        ScriptedSite home{{c.answer, "HTTP/1.1 200 OK\n"}};
        RawHttpServer homeServer(home.handler());
        RawHttpServer& target = c.target == Target::Home ? homeServer : otherServer;
        home.origin = target.origin();

        std::string cookie = "sid=cookie-secret";
        // A GET passes no body at all, which is not the same as an empty one.
        const std::optional<std::string_view> body =
            c.method == HttpMethod::Post ? std::optional<std::string_view>("pwd=form-secret") : std::nullopt;
        const HttpAnswer answer = HttpExchange(homeServer.origin() + "/post.php", c.method, &cookie, nullptr, body);
        // The form did reach the first site, so the request counts as sent, yet the answer is not
        // complete. The redirect's own body is withheld, and the address it led to is reported in
        // full instead.
        if (!c.refused.empty()) {
            EXPECT_EQ(answer.failure, HttpFailure::RedirectNotFollowed);
            EXPECT_FALSE(answer.complete);
            EXPECT_TRUE(answer.sent);
            EXPECT_EQ(answer.text, "");
            EXPECT_EQ(answer.refusedRedirect, target.origin() + c.refused);
            EXPECT_EQ(homeServer.requests().size(), 1u);
            EXPECT_TRUE(otherServer.requests().empty());
            continue;
        }
        EXPECT_EQ(answer.failure, HttpFailure::None);
        EXPECT_EQ(answer.refusedRedirect, "");
        const auto requests = target.requests();
        ASSERT_FALSE(requests.empty());
        // The last request is the follow-up in both layouts: the second one at the home server, or
        // the only one at the other server.
        const std::string& followUp = requests.back();
        EXPECT_EQ(requestLine(followUp), c.followUp);
        if (c.target == Target::Home) {
            EXPECT_TRUE(followUp.ends_with("\r\n\r\npwd=form-secret"));
        } else {
            // The cookie and the form both contain "secret", so one search covers the two.
            EXPECT_EQ(followUp.find("secret"), std::string::npos) << followUp;
        }
    }
}

// From https to http the form would travel in clear text, on the same port as much as on another.
// The test trusts the site's own certificate, so the first request is a verified one.
TEST(HttpRequestRedirect, APostOverHttpsIsNeverRedirectedToHttp)
{
    RawHttpServer plain(answering(httpAnswer("HTTP/1.1 200 OK", "", "ok")));
    for (const bool samePort : {true, false}) {
        SCOPED_TRACE(samePort ? "same port" : "another port");
        // The TLS server's port is not known until the server exists, so the text holds "{port}"
        // for it to fill in. The expected address is put together afterwards from the real port.
        const std::string location = samePort ? "http://127.0.0.1:{port}/p" : plain.origin() + "/p";
        test_support::SelfSignedTlsServer tls("HTTP/1.1 307 Temporary Redirect\r\nLocation: " + location +
                                              "\r\nContent-Length: 0\r\n\r\n");
        const std::string target =
            samePort ? "http://127.0.0.1:" + std::to_string(tls.port()) + "/p" : plain.origin() + "/p";
        HttpLimits limits = quickLimits();
        // With the server's own certificate as the trusted one, verification succeeds. Without
        // this line the call would fail in the handshake and never see the redirect.
        limits.caCertificates = tls.certificatePem();
        const HttpAnswer answer = HttpExchange("https://127.0.0.1:" + std::to_string(tls.port()) + "/p",
                                               HttpMethod::Post, nullptr, nullptr, "pwd=form-secret", limits);
        // One finished handshake shows that the failure below comes from the redirect and not from
        // the certificate.
        EXPECT_EQ(tls.handshakes(), 1);
        EXPECT_EQ(answer.failure, HttpFailure::RedirectNotFollowed);
        EXPECT_EQ(answer.status, 307);
        EXPECT_EQ(answer.refusedRedirect, target);
        // No second connection came, so the form was not tried in clear text on the same port
        // either.
        EXPECT_EQ(tls.connections(), 1);
    }
    EXPECT_TRUE(plain.requests().empty());
}

TEST(HttpRequestRedirect, EndlessRedirectsStopAfterTenFollowUps)
{
    for (const char* loop :
         {"HTTP/1.1 301 Moved Permanently\nLocation: {origin}\r\n", "HTTP/1.1 302 Found\nLocation: /again\r\n"}) {
        // A single scripted answer is repeated for every request, which makes the loop endless.
        ScriptedSite site{{loop}};
        RawHttpServer server(site.handler());
        site.origin = server.origin();
        EXPECT_EQ(HttpRequest(server.origin() + "/x", HttpMethod::Get), "");
        // The first request and ten follow-ups. The bound is the same for the 301 that has the
        // first path appended and for the 302 the transport follows. The caller gets empty text,
        // not the last redirect's body.
        EXPECT_EQ(server.requests().size(), 11u);
    }
}

TEST(HttpRequestConcurrency, CallsOnSeveralThreadsShareNothing)
{
    RawHttpServer server([](RawExchange& e) {
        const std::string line = e.request().substr(0, e.request().find("\r\n"));
        // Cuts the number out of the request line: "GET /" is 5 characters, so for "GET /3
        // HTTP/1.1" the space is found at 6 and one character, "3", is taken. The cookie sent back
        // then names the thread that asked.
        e.send(httpAnswer("HTTP/1.1 200 OK", "Set-Cookie: n=" + line.substr(5, line.find(' ', 5) - 5) + "\r\n", line));
    });
    std::vector<std::thread> threads;
    // Both vectors get their full size before the threads start, and each thread touches only its
    // own element, so no lock is needed.
    std::vector<std::string> answers(8);
    std::vector<std::string> cookies(8);
    for (std::size_t i = 0; i < answers.size(); ++i) {
        threads.emplace_back([&, i] {
            for (int round = 0; round < 20; ++round) {
                // Set afresh in each round, so that the final value, such as "n=3; own=3", is the
                // result of one merge and not of twenty.
                cookies[i] = "own=" + std::to_string(i);
                answers[i] = HttpRequest(server.origin() + "/" + std::to_string(i), HttpMethod::Get, &cookies[i]);
            }
        });
    }
    for (std::thread& t : threads) {
        t.join();
    }
    for (std::size_t i = 0; i < answers.size(); ++i) {
        EXPECT_EQ(answers[i], "GET /" + std::to_string(i) + " HTTP/1.1");
        EXPECT_EQ(cookies[i], "n=" + std::to_string(i) + "; own=" + std::to_string(i));
    }
}

// Why no whole answer came, for the publisher's log: each way a site can fail a request.
TEST(HttpRequestFailure, TheExchangeSaysWhyNoWholeAnswerCame)
{
    const test_support::ClosedPort closed;
    const test_support::UnansweredPort unanswered;
    // Without a usable port the row for the unanswered connection would test something else, so
    // the test ends here.
    ASSERT_GT(unanswered.port(), 0);
    RawHttpServer stalling([](RawExchange& e) { e.stall(); });
    // Promises 100 bytes, sends 4 and returns, which closes the connection in the middle of the
    // body.
    RawHttpServer breaking([](RawExchange& e) { e.send("HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\nhalf"); });
    RawHttpServer failing(answering(httpAnswer("HTTP/1.1 500 Internal Server Error", "", "oops")));
    ScriptedSite looping{{"HTTP/1.1 302 Found\nLocation: /again\r\n"}};
    RawHttpServer redirecting(looping.handler());
    test_support::SelfSignedTlsServer tls;
    std::stop_source stopped;
    // Stopped before the call is made. The row that uses this token asks a server that does
    // answer, so only the token can be what ends it.
    stopped.request_stop();

    // One way to fail and what the answer must report. The status stays 0 unless a whole answer
    // came, even when the server had already sent a status line, as in the broken-off and looping
    // rows. The default token never asks for a stop.
    struct Case {
        const char* name;
        std::string url;
        HttpFailure failure;
        bool sent;
        long status = 0;
        std::stop_token stop = {};
    };
    const auto local = [](int port) { return "http://127.0.0.1:" + std::to_string(port) + "/p"; };
    const std::vector<Case> cases = {
        {"answered with an error status", failing.origin() + "/p", HttpFailure::None, true, 500},
        {"nothing listens", local(closed.port()), HttpFailure::Refused, false},
        {"connection never answered", local(unanswered.port()), HttpFailure::ConnectTimedOut, false},
        {"silent after connecting", stalling.origin() + "/p", HttpFailure::TimedOut, true},
        {"closed in mid-answer", breaking.origin() + "/p", HttpFailure::BrokenOff, true},
        {"endless redirects", redirecting.origin() + "/p", HttpFailure::TooManyRedirects, true},
        {"certificate not verified", "https://127.0.0.1:" + std::to_string(tls.port()) + "/p", HttpFailure::Tls, false},
        {"stopped before it began", failing.origin() + "/p", HttpFailure::Stopped, false, 0, stopped.get_token()},
        {"no host", "http:///p", HttpFailure::NotMade, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        HttpLimits limits = quickLimits();
        // The row with the unanswered connection waits this bound out in full, so it is cut from
        // two seconds to half a second.
        limits.connectTimeout = std::chrono::milliseconds(500);
        limits.stop = c.stop;
        const HttpAnswer answer = HttpExchange(c.url, HttpMethod::Post, nullptr, nullptr, "x=1", limits);
        EXPECT_EQ(answer.failure, c.failure);
        // An error status such as 500 is still a complete answer: failure is about the exchange,
        // not about what the site thought of the request.
        EXPECT_EQ(answer.complete, c.failure == HttpFailure::None);
        EXPECT_EQ(answer.sent, c.sent);
        EXPECT_EQ(answer.status, c.status);
    }
}

TEST(HttpRequestFailure, NothingListeningGivesTheEmptyText)
{
    int port = 0;
    {
        // The server lives only in this block. Its end frees the port, and the number that is kept
        // leads to a place where nothing listens.
        RawHttpServer gone(answering(""));
        port = gone.port();
    }
    std::string cookie = "a=1";
    EXPECT_EQ(HttpRequest("http://127.0.0.1:" + std::to_string(port) + "/", HttpMethod::Post, &cookie, nullptr, "x",
                          quickLimits()),
              "");
    // A failed request leaves the caller's cookie as it was.
    EXPECT_EQ(cookie, "a=1");
    EXPECT_EQ(HttpRequest("", HttpMethod::Get), "");
}

// libcurl takes no text over 8 MB. A path it refuses must not leave the request going to the
// site's root instead.
TEST(HttpRequestFailure, PathLibcurlRefusesIsNotRequestedAtAll)
{
    RawHttpServer server(answering(httpAnswer("HTTP/1.1 200 OK", "", "answered")));
    // The path's letters alone are one more than 8,000,000, so the refusal does not depend on the
    // length of the origin.
    const std::string url = server.origin() + "/" + std::string(8'000'001, 'a');
    EXPECT_EQ(HttpRequest(url, HttpMethod::Get, nullptr, nullptr, {}, quickLimits()), "");
    // The message is built only when the check fails, so front() is not called on an empty list.
    // It is cut to 40 characters because the request would be megabytes long.
    EXPECT_TRUE(server.requests().empty()) << server.requests().front().substr(0, 40);
}

TEST(HttpRequestFailure, AddressWithoutSchemeIsHttp)
{
    RawHttpServer server(answering(httpAnswer("HTTP/1.1 200 OK", "", "plain")));
    EXPECT_EQ(HttpRequest("127.0.0.1:" + std::to_string(server.port()) + "/p", HttpMethod::Get), "plain");
}

TEST(HttpRequestFailure, SiteThatNeverAnswersEndsWithinTheBounds)
{
    RawHttpServer server([](RawExchange& e) { e.stall(); });
    // No time is measured here. Without working bounds the call would simply not return, and the
    // test would hang.
    EXPECT_EQ(HttpRequest(server.origin() + "/", HttpMethod::Get, nullptr, nullptr, {}, quickLimits()), "");
}

TEST(HttpRequestFailure, BrokenTransfersKeepWhatWasRead)
{
    // Stalls in mid-body, then closes in mid-body: the part that arrived, and no header information
    // (the body is GBK although the headers said utf-8).
    RawHttpServer stalling([](RawExchange& e) {
        // Only 8 of the 100 promised bytes are sent: "half" and four GBK bytes. If the declared
        // utf-8 were applied, those four would turn into replacement characters.
        e.send("HTTP/1.1 200 OK\r\nContent-Type: text/html; charset=utf-8\r\nContent-Length: 100\r\n\r\nhalf" +
               kGbkChinese);
        e.stall();
    });
    // Returns right after sending, so the connection closes, where the handler above holds it open
    // until the client's stall bound ends the transfer.
    RawHttpServer closing([](RawExchange& e) {
        e.send("HTTP/1.1 200 OK\r\nContent-Type: text/html; charset=utf-8\r\nContent-Length: 100\r\n\r\nhalf" +
               kGbkChinese);
    });
    EXPECT_EQ(HttpRequest(stalling.origin() + "/", HttpMethod::Get, nullptr, nullptr, {}, quickLimits()), "half中文");
    EXPECT_EQ(HttpRequest(closing.origin() + "/", HttpMethod::Get, nullptr, nullptr, {}, quickLimits()), "half中文");
}

TEST(HttpRequestFailure, BodyIsCappedAt64MiB)
{
    const std::size_t cap = std::size_t{64} << 20;
    RawHttpServer server([](RawExchange& e) {
        const std::string chunk(1 << 20, 'a');
        e.send("HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(cap + chunk.size()) + "\r\n\r\n");
        for (std::size_t sent = 0; sent < cap + chunk.size(); sent += chunk.size()) {
            if (!e.send(chunk)) {
                return;
            }
        }
    });
    EXPECT_EQ(HttpRequest(server.origin() + "/", HttpMethod::Get).size(), cap);
}

TEST(HttpRequestFailure, UnverifiedCertificateIsRefused)
{
    test_support::SelfSignedTlsServer server;
    EXPECT_EQ(HttpRequest("https://127.0.0.1:" + std::to_string(server.port()) + "/", HttpMethod::Get, nullptr, nullptr,
                          {}, quickLimits()),
              "");
    // The client did connect but gave up during the handshake, so no request was sent. Here,
    // unlike in the https redirect test, the limits name no trusted certificate.
    EXPECT_EQ(server.connections(), 1);
    EXPECT_EQ(server.handshakes(), 0);
}

} // namespace
} // namespace zendra
