/*
 * Follows the harvest of related searches from its parts to the whole: cutting link texts out of a
 * result page, building the search address, reading the endpoint from the settings, then complete
 * requests against test servers. Where a request fails, stalls or is stopped, the harvest returns
 * an empty list, so the caller sees no difference from a page without related searches.
 */
#include "settings/related_keywords.h"

#include "store/profile.h"
#include "support/raw_http_server.h"
#include "support/temp_dir.h"
#include "text/encoding.h"

#include <gtest/gtest.h>

#include <chrono>
#include <stop_token>
#include <string>
#include <thread>
#include <vector>

using namespace zendra;
using zendra::test_support::httpAnswer;
using zendra::test_support::RawExchange;
using zendra::test_support::RawHttpServer;
using zendra::test_support::TempDir;

namespace {

using Texts = std::vector<std::string>;

// Puts links into a related-searches block. The paragraph behind it holds "> and </a> on purpose:
// a cut that ran past the block's end would pick up its text as one more keyword.
std::string resultPage(std::string_view links)
{
    return "<html><body><div id=\"rs\"><table><tr><th>相关搜索</th></tr><tr><th>" + std::string(links) +
           "</th></tr></table></div><p>\"><b>after the block</b></a></p></body></html>";
}

} // namespace

TEST(RelatedKeywords, CutsTheLinkTextsOfTheBlock)
{
    // The page is cut as text, not parsed: inner tags stay in the keyword, and empty or repeated
    // links are kept. A link without its closing tag runs to the end of the block, but a block
    // without an end gives nothing, even if it holds a whole link.
    const struct {
        const char* name;
        std::string page;
        Texts expected;
    } cases[] = {
        {"alpha and beta", resultPage("<a href=\"/s?wd=a\">alpha</a><a href=\"/s?wd=b\">beta</a>"), {"alpha", "beta"}},
        {"markup kept", resultPage("<a href=\"x\">seo <em>优化</em> 方法</a>"), {"seo <em>优化</em> 方法"}},
        {"repeats kept", resultPage("<a href=\"x\">甲</a><a href=\"y\">甲</a>"), {"甲", "甲"}},
        {"empty link text", resultPage("<a href=\"x\"></a><a href=\"y\">乙</a>"), {"", "乙"}},
        {"no closing tag", resultPage("<a href=\"x\">丙"), {"丙"}},
        {"no block", "<html>\">nothing</a></html>", {}},
        {"block never ends", "<th>相关搜索</th><a href=\"x\">甲</a>", {}},
        {"empty page", "", {}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(RelatedSearches(c.page), c.expected) << c.name;
    }
}

TEST(RelatedKeywords, AddressEncodesTheKeywordAndKeepsTheTail)
{
    // The keyword is encoded from its UTF-8 bytes: a space becomes %20 and the underscore %5F,
    // while the hyphen and the dot stay as they are.
    const std::string address = RelatedSearchAddress("https://www.baidu.com/", "网站 优化_a-b.c");
    EXPECT_EQ(address, "https://www.baidu.com/s?wd=%E7%BD%91%E7%AB%99%20%E4%BC%98%E5%8C%96%5Fa-b.c"
                       "&rsv_bp=0&ch=&tn=baidu&bar=&rsv_spt=3&ie=utf-8&rsv_sug3=4&rsv_sug=0&rsv_sug1=2"
                       "&rsv_sug4=266&inputT=9576");
}

TEST(RelatedKeywords, EndpointSettingWithItsDefault)
{
    TempDir dir;
    const RunDirectory run(dir.path());
    EXPECT_EQ(ReadWebSearchEndpoint(run), kDefaultWebSearchEndpoint);
    // The blanks around the value are there to be trimmed when it is read back.
    ASSERT_TRUE(WriteProfileValue(run.root() / PathFromUtf8(kSearchServicesFileName), kWebSearchKey,
                                  " http://127.0.0.1:8080 "));
    EXPECT_EQ(ReadWebSearchEndpoint(run), "http://127.0.0.1:8080");

    // Written by hand in a Linux editor: UTF-8 without a mark, LF line ends.
    test_support::writeBytes(run.root() / PathFromUtf8(kSearchServicesFileName),
                             "; 百度的地址\n[网页搜索]\n网页搜索=http://127.0.0.1:8081\n");
    EXPECT_EQ(ReadWebSearchEndpoint(run), "http://127.0.0.1:8081");
}

TEST(RelatedKeywords, HarvestsFromARealServerAndSurvivesBadOnes)
{
    const std::string page = resultPage("<a href=\"1\">网站优化</a><a href=\"2\">seo</a>");
    // A GBK page, as the service sends it without a charset.
    RawHttpServer gbk([&](RawExchange& e) { e.send(httpAnswer("HTTP/1.1 200 OK", "", Utf8ToGb18030(page))); });
    // The keywords come back as UTF-8 although the page was sent in GBK, and the request carries
    // the keyword in UTF-8 all the same.
    EXPECT_EQ(HarvestRelatedSearches(gbk.origin(), "优化"), (Texts{"网站优化", "seo"}));
    EXPECT_NE(gbk.requests().at(0).find("GET /s?wd=%E4%BC%98%E5%8C%96&rsv_bp=0"), std::string::npos)
        << gbk.requests().at(0);

    RawHttpServer error([](RawExchange& e) { e.send(httpAnswer("HTTP/1.1 500 Oops", "", "<h1>error</h1>")); });
    EXPECT_TRUE(HarvestRelatedSearches(error.origin(), "优化").empty());

    // Closed half way through the block: whatever was read holds no whole block.
    RawHttpServer broken([&](RawExchange& e) {
        // The declared length is far above what is sent, so the end of the connection counts as a
        // broken transfer.
        e.send("HTTP/1.1 200 OK\r\nContent-Length: 100000\r\n\r\n" + page.substr(0, page.size() / 2));
    });
    EXPECT_TRUE(HarvestRelatedSearches(broken.origin(), "优化").empty());

    HttpLimits quick;
    // Short limits keep the wait on a server that never answers down to a moment.
    quick.stallTimeout = std::chrono::milliseconds(300);
    quick.totalTimeout = std::chrono::milliseconds(2000);
    RawHttpServer stalled([](RawExchange& e) { e.stall(); });
    EXPECT_TRUE(HarvestRelatedSearches(stalled.origin(), "优化", quick).empty());

    // A window closed during a harvest stops it: the request ends long before the site's stall
    // would end it.
    std::stop_source closing;
    HttpLimits stoppable;
    stoppable.stallTimeout = std::chrono::seconds(60);
    stoppable.stop = closing.get_token();
    std::thread closer([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        closing.request_stop();
    });
    const auto start = std::chrono::steady_clock::now();
    EXPECT_TRUE(HarvestRelatedSearches(stalled.origin(), "优化", stoppable).empty());
    // The bound lies far above the 200 ms after which the stop is requested, which leaves room for
    // a slow machine, and well below the stall limit of 60 seconds.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(30));
    // The thread uses closing by reference, so it must have ended before closing is assigned anew.
    closer.join();
    // A stop once requested cannot be taken back, so a fresh source is needed. This one is stopped
    // before the harvest starts, and the server is one that did deliver keywords above, so the
    // empty list comes from the stop.
    closing = std::stop_source();
    closing.request_stop();
    stoppable.stop = closing.get_token();
    EXPECT_TRUE(HarvestRelatedSearches(gbk.origin(), "优化", stoppable).empty()) << "a stopped harvest asks nothing";
}
