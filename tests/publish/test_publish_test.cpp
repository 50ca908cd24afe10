#include "publish/publish_test.h"

#include "support/form_echo_server.h"
#include "support/raw_http_server.h"
#include "text/encoding.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

namespace zendra {
namespace {

using test_support::httpAnswer;
using test_support::RawExchange;
using test_support::RawHttpServer;
using Rows = std::vector<PublishTestRow>;

TEST(PublishTestTemplate, RowsInTableOrderAndPlaceholders)
{
    const PublishTestTemplate t =
        MakePublishTestTemplate("a=[标签:作者]&b=[标签:内容]||c=[标签:标题]&d=[标签:内容]&t=[系统时间戳]");
    EXPECT_EQ(t.rowNames, (std::vector<std::string>{"标题", "内容", "作者"}));
    EXPECT_EQ(t.text, "a=[[作者]]&b=[[内容]]||c=[[标题]]&d=[[内容]]&t=[系统时间戳]");

    const PublishTestTemplate none = MakePublishTestTemplate("x=1&id=[标签:栏目id]");
    EXPECT_TRUE(none.rowNames.empty());
    EXPECT_EQ(none.text, "x=1&id=[标签:栏目id]");
}

TEST(PublishTestTemplate, FillsRowsInListOrderThenTheCategory)
{
    const std::string text = MakePublishTestTemplate("a=[标签:标题]&b=[标签:内容]&c=[标签:标题]").text;
    EXPECT_EQ(FillPublishTestTemplate(text, {{"标题", "x"}, {"内容", "y"}}, ""), "a=x&b=y&c=x");
    // An empty value removes the placeholder.
    EXPECT_EQ(FillPublishTestTemplate(text, {{"标题", ""}, {"内容", "y"}}, ""), "a=&b=y&c=");
    EXPECT_EQ(FillPublishTestTemplate("id=[标签:栏目id]&t=[系统时间戳]&k=[标签:关键词]", {}, "5"),
              "id=5&t=[系统时间戳]&k=[标签:关键词]");
    // Values go in as the publisher puts them into the same form: percent-encoded in the site's
    // encoding, so a url-encoded value holds no placeholder any more; as they are in JSON, where a
    // value holding a later row's placeholder is filled by that row.
    EXPECT_EQ(FillPublishTestTemplate(text, {{"标题", "[[内容]] C++"}, {"内容", "R&D"}}, "", true),
              "a=%5B%5B%C4%DA%C8%DD%5D%5D%20C%2B%2B&b=R%26D&c=%5B%5B%C4%DA%C8%DD%5D%5D%20C%2B%2B");
    const std::string json = MakePublishTestTemplate(R"({"a":"[标签:标题]","b":"[标签:内容]"})").text;
    EXPECT_EQ(FillPublishTestTemplate(json, {{"标题", "\"[[内容]]\""}, {"内容", "y"}}, ""), R"({"a":"\"y\"","b":"y"})");
}

TEST(PostPublishTest, PostsLikeThePublisherAndReturnsTheRawAnswer)
{
    for (const int encodingIndex : {0, 1}) {
        RawHttpServer server([](RawExchange& e) {
            e.send(httpAnswer("HTTP/1.1 200 OK", "", "\xB3\xC9\xB9\xA6<script>alert(1)</script>"));
        });
        PublishTestInput input;
        input.templateText = MakePublishTestTemplate("title=[标签:标题]&id=[标签:栏目id]").text;
        input.rows = {{"标题", "测试"}};
        input.categoryId = "3";
        input.siteAddress = server.origin();
        input.publishPage = "/add.php?cid=[标签:分类栏目id]";
        input.publishReferrer = "/form.php";
        input.encodingIndex = encodingIndex;
        input.cookie = "sid=1";

        EXPECT_EQ(PostPublishTest(input), "成功<script>alert(1)</script>");
        ASSERT_EQ(server.requests().size(), 1u);
        const std::string request = server.requests()[0];
        EXPECT_TRUE(request.starts_with("POST /add.php?cid=3 HTTP/1.1\r\n"));
        EXPECT_NE(request.find("\r\nReferer: " + server.origin() + "/form.php\r\n"), std::string::npos);
        EXPECT_NE(request.find("\r\nCookie: sid=1\r\n"), std::string::npos);
        const std::string title = encodingIndex == 0 ? "%B2%E2%CA%D4" : "%E6%B5%8B%E8%AF%95";
        EXPECT_TRUE(request.ends_with("\r\n\r\ntitle=" + title + "&id=3")) << encodingIndex;
    }
}

// The trial post fills and sends the way the publisher does: a site parsing the body with a
// standard parser gets every value back as typed, and its undeclared answer is read in its
// encoding.
TEST(PostPublishTest, AStandardFormParserGetsTheTestValuesBackByteForByte)
{
    test_support::FormEchoServer site;
    ASSERT_GT(site.port(), 0) << site.log();
    for (const int encodingIndex : {0, 1}) {
        SCOPED_TRACE(encodingIndex);
        PublishTestInput input;
        input.templateText =
            MakePublishTestTemplate("title=[标签:标题]&body=[标签:内容]&id=[标签:栏目id]&p=[标签:密码]").text;
        input.rows = {{"标题", "C++ & R&D"}, {"内容", "a=b #1 100% 中文\r\n"}};
        input.categoryId = "3";
        input.password = "p+w&口令";
        input.siteAddress = site.origin();
        input.publishPage = encodingIndex == 0 ? "/post.php?enc=gbk" : "/post.php?enc=utf-8";
        input.encodingIndex = encodingIndex;

        EXPECT_EQ(PostPublishTest(input), "发布成功");
        const std::map<std::string, std::string> expected = {{"type", "application/x-www-form-urlencoded"},
                                                             {"title", "C++ & R&D"},
                                                             {"body", "a=b #1 100% 中文\r\n"},
                                                             {"id", "3"},
                                                             {"p", "p+w&口令"}};
        EXPECT_EQ(site.fields(), expected);
    }
}

// The trial post sends the password as the publisher does, and a redirect to another site gets
// none of it: the answer box says where the site sent the post.
TEST(PostPublishTest, ARedirectToAnotherSiteIsNotFollowed)
{
    RawHttpServer other([](RawExchange& e) { e.send(httpAnswer("HTTP/1.1 200 OK", "", "发布成功")); });
    RawHttpServer server([&other](RawExchange& e) {
        e.send(httpAnswer("HTTP/1.1 307 Temporary Redirect", "Location: " + other.origin() + "/add.php\r\n", ""));
    });
    PublishTestInput input;
    input.templateText = MakePublishTestTemplate("title=[标签:标题]&p=[标签:密码]").text;
    input.rows = {{"标题", "测试"}};
    input.password = "pa55word";
    input.siteAddress = server.origin();
    input.publishPage = "/add.php";
    input.encodingIndex = 1;

    EXPECT_EQ(PostPublishTest(input), "网站把发布转向了另一个网站：" + other.origin() + "/add.php，表单没有发过去");
    EXPECT_EQ(server.requests().size(), 1u);
    EXPECT_TRUE(other.requests().empty());
}

} // namespace
} // namespace zendra
