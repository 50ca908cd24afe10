#include "publish/publisher.h"

#include "publish/modules.h"
#include "store/profile.h"
#include "store/publish_record.h"
#include "support/form_echo_server.h"
#include "support/raw_http_server.h"
#include "support/temp_dir.h"
#include "support/tls_server.h"
#include "support/unanswered_port.h"
#include "text/encoding.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>
#include <thread>
#include <vector>

namespace zendra {
namespace {

using test_support::httpAnswer;
using test_support::RawExchange;
using test_support::RawHttpServer;
using test_support::TempDir;

// A fixed clock, so that filled tags and record times can be compared as literals. The two
// notations agree at UTC+8: 1370394487123 ms is 01:08:07 UTC on 5 June 2013, hence hour 9. Tests
// change neither one alone. The publishing calls take the function itself; FillFormData takes its
// result.
PublishMoment june5()
{
    PublishMoment m;
    m.millisecondsSinceEpoch = 1370394487123;
    m.year = 2013;
    m.month = 6;
    m.day = 5;
    m.hour = 9;
    m.minute = 8;
    m.second = 7;
    return m;
}

TEST(PublisherForm, TagsAreFilledInOrder)
{
    // The millisecond stamp is written out in full, including the 123 that the calendar fields do
    // not hold.
    EXPECT_EQ(FillFormData("title=[标签:标题]&body=[标签:内容]&fid=[标签:栏目id]&t=[系统时间戳]", "Hello", "abc", "5",
                           june5()),
              "title=Hello&body=abc&fid=5&t=1370394487123");
    // The two date tags differ in padding: one gives 9时8分7秒, the other 09:08:07, with the time
    // present although its pattern names only the date. The keyword and author tags are not filled
    // and must stay in the form literally.
    EXPECT_EQ(FillFormData("a=[系统时间戳:时间]&b=[系统时间转化:yyyy-MM-dd]&c=[标签:关键词]&d=[标签:作者]", "", "", "",
                           june5()),
              "a=2013年6月5日9时8分7秒&b=2013-06-05 09:08:07&c=[标签:关键词]&d=[标签:作者]");
    // Where values go in as they are (JSON, XML), a value is searched again by the later steps only;
    // a url-encoded value holds no tag any more and arrives as typed.
    EXPECT_EQ(FillFormData(R"({"t":"[标签:标题]"})", "x[标签:内容]y", "A[标签:标题]", "", june5()),
              R"({"t":"xA[标签:标题]y"})");
    // The same inputs as above in a url-encoded form. The title's brackets become %5B and %5D
    // before the body step runs, so that step finds no tag inside the title, and the article text
    // is not pulled into it.
    EXPECT_EQ(FillFormData("t=[标签:标题]", "x[标签:内容]y", "A[标签:标题]", "", june5()),
              "t=x%5B%E6%A0%87%E7%AD%BE%3A%E5%86%85%E5%AE%B9%5Dy");
}

TEST(PublisherForm, WhatKindOfBodyAFormIs)
{
    // An opening bracket is ambiguous: it starts both a tag and a JSON array. "[标签:内容]" and
    // "[系统时间戳]" are tags and so url-encoded, while "[1]" and "[\"[标签:标题]\"]" are arrays. Leading
    // blanks do not count. A wrong guess would change both the escaping of the values and the
    // Content-Type.
    const struct {
        std::string_view formData;
        FormKind kind;
    } cases[] = {
        {"title=[标签:标题]&body=[标签:内容]", FormKind::Urlencoded},
        {"[标签:内容]", FormKind::Urlencoded},
        {"[[内容]]&a=1", FormKind::Urlencoded}, // the trial post's template of that form
        {"[系统时间戳]", FormKind::Urlencoded},
        {R"( {"title":"[标签:标题]"})", FormKind::Json},
        {R"([ {"a":1}])", FormKind::Json},
        {R"(["[标签:标题]"])", FormKind::Json},
        {"[1]", FormKind::Json},
        {"<?xml version=\"1.0\"?><a/>", FormKind::Xml},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(FormKindOf(c.formData), c.kind) << c.formData;
    }
}

TEST(PublisherForm, ValuesAreCarriedAsTheFormReadsThem)
{
    // Holds the characters a form parser would misread if they went out raw: + as a space, & and =
    // as separators, % as an escape. The final 中 shows the charset: E4 B8 AD in UTF-8, D6 D0 in
    // GBK.
    const std::string value = "C++ R&D 100% a=b #1 中";
    // The flag beside the kind selects GBK. A space must become %20 rather than +, and the +
    // itself %2B.
    EXPECT_EQ(FormValue(value, {FormKind::Urlencoded, false}), "C%2B%2B%20R%26D%20100%25%20a%3Db%20%231%20%E4%B8%AD");
    EXPECT_EQ(FormValue(value, {FormKind::Urlencoded, true}), "C%2B%2B%20R%26D%20100%25%20a%3Db%20%231%20%D6%D0");
    // The body's encoding applies to the whole JSON or XML body later; the value stays text here.
    EXPECT_EQ(FormValue("a\"b\\c\r\n\t\x01中", {FormKind::Json, true}), "a\\\"b\\\\c\\r\\n\\t\\u0001中");
    // The quote is escaped as well as < and &, so the value also fits inside a double-quoted
    // attribute.
    EXPECT_EQ(FormValue("a<b&\"", {FormKind::Xml, false}), "a&lt;b&amp;&quot;");
    // Site values too, before the article's.
    EXPECT_EQ(FillSiteTags("u=[标签:用户名]&p=[标签:密码]&c=[标签:栏目名称]", {"新闻", "a&b", "p+w"}, true),
              "u=a%26b&p=p%2Bw&c=%D0%C2%CE%C5");
}

TEST(PublisherForm, AddressAndBody)
{
    // The category tag occurs twice and both are replaced, not just the first.
    EXPECT_EQ(PublishAddress("http://s.test", "/post.php?fid=[标签:分类栏目id]&c=[标签:分类栏目id]", "7"),
              "http://s.test/post.php?fid=7&c=7");
    // The comparison is exact: only the capitals "GBK" switch the encoding, so "gbk" and an empty
    // setting both mean UTF-8.
    EXPECT_TRUE(SiteWantsGbk("GBK"));
    EXPECT_FALSE(SiteWantsGbk("gbk"));
    EXPECT_FALSE(SiteWantsGbk(""));
    // The Korean syllable has no GBK code and becomes a single "?", while the two Chinese
    // characters around it convert normally. With the flag off the text passes through unchanged.
    EXPECT_EQ(PublishBody("中文한", true), "\xD6\xD0\xCE\xC4?");
    EXPECT_EQ(PublishBody("中文한", false), "中文한");
}

// A task whose site is a local server. The task's file holds another form: the publisher posts the
// record it is given and never reads the file.
class PublishTest : public testing::Test {
protected:
    // The task's folder must exist before anything is saved or recorded for it; a post for a task
    // without a folder still goes out, but leaves no record.
    void SetUp() override { std::filesystem::create_directories(*run.taskFolder("站点")); }

    TaskSettings task(const RawHttpServer& server, std::string encoding, std::string success, std::string failure)
    {
        SitePublishSettings stored;
        stored.module.formData = "stale=[标签:标题]";
        stored.password = "stale-password";
        EXPECT_TRUE(SaveSitePublishSettings(run, "站点", stored));
        TaskSettings t;
        t.taskName = "站点";
        t.site.module.formData = "title=[标签:标题]\r\nbody=[标签:内容]&fid=[标签:栏目id]";
        t.site.encodingText = std::move(encoding);
        t.site.siteAddress = server.origin();
        t.site.module.publishPage = "/post.php?fid=[标签:分类栏目id]";
        t.site.module.publishReferrer = "/admin/add.php";
        t.site.categoryId = "7";
        t.site.cookie = "sid=1";
        t.site.module.successMarker = std::move(success);
        t.site.module.failureMarker = std::move(failure);
        return t;
    }

    // Must stay declared before run, which is initialised from its path; members are built in
    // declaration order.
    TempDir dir;
    RunDirectory run{dir.path()};
};

TEST_F(PublishTest, PostsTheFilledFormOnce)
{
    // The answer is 发布成功 in GBK bytes with no charset declared. The marker below is given in
    // UTF-8, so it can only match once the answer has been decoded by the site's encoding.
    RawHttpServer server(
        [](RawExchange& e) { e.send(httpAnswer("HTTP/1.1 200 OK", "", "\xB7\xA2\xB2\xBC\xB3\xC9\xB9\xA6")); });
    const std::string log = Publish(run, task(server, "GBK", "发布成功", "错误"), {"标题", "正文"}, june5);
    EXPECT_EQ(log, server.origin() + "  发送成功\r\n");

    // Fatal on purpose, as the next line indexes the first request.
    ASSERT_EQ(server.requests().size(), 1u);
    const std::string request = server.requests()[0];
    EXPECT_TRUE(request.starts_with("POST /post.php?fid=7 HTTP/1.1\r\n"));
    // The referrer is stored as a path and sent as a full address, with the site's origin put in
    // front.
    EXPECT_NE(request.find("\r\nReferer: " + server.origin() + "/admin/add.php\r\n"), std::string::npos);
    EXPECT_NE(request.find("\r\nCookie: sid=1\r\n"), std::string::npos);
    EXPECT_NE(request.find("\r\nContent-Type: application/x-www-form-urlencoded\r\n"), std::string::npos);
    // The values' GBK bytes percent-encoded, with the stored line break still "||".
    EXPECT_TRUE(request.ends_with("\r\n\r\ntitle=%B1%EA%CC%E2||body=%D5%FD%CE%C4&fid=7")) << request;
}

TEST_F(PublishTest, BodyIsUtf8UnlessTheSiteSaysGbk)
{
    // Lowercase "gbk" is among the UTF-8 cases, since only the exact spelling "GBK" counts.
    for (const char* encoding : {"utf8", "", "gbk"}) {
        RawHttpServer server([](RawExchange& e) { e.send(httpAnswer("HTTP/1.1 200 OK", "", "ok")); });
        // The trailing true forces the post. The three rounds share one record, so without it the
        // second round would be refused as already published and its server would see no request.
        Publish(run, task(server, encoding, "ok", ""), {"标题", "正文", true}, june5);
        ASSERT_EQ(server.requests().size(), 1u);
        EXPECT_TRUE(server.requests()[0].ends_with("title=%E6%A0%87%E9%A2%98||body=%E6%AD%A3%E6%96%87&fid=7"))
            << encoding;
    }
}

// A JSON body carries its own Content-Type, in the place of the url-encoded one, and JSON-escaped
// values in the site's encoding.
TEST_F(PublishTest, JsonFormGoesOutAsJson)
{
    RawHttpServer server([](RawExchange& e) { e.send(httpAnswer("HTTP/1.1 200 OK", "", "ok")); });
    for (const char* encoding : {"GBK", "utf8"}) {
        TaskSettings t = task(server, encoding, "ok", "");
        t.site.module.formData = R"({"title":"[标签:标题]","fid":[标签:栏目id]})";
        EXPECT_TRUE(PublishArticle(run, t, {"标\"题\"", "正文", true}, june5).succeeded);
    }
    const std::vector<std::string> requests = server.requests();
    ASSERT_EQ(requests.size(), 2u);
    const std::string lines = "Referer: " + server.origin() +
                              "/admin/add.php\r\nAccept: */*\r\nAccept-Language: zh-cn\r\n"
                              "Content-Type: application/json";
    EXPECT_NE(requests[0].find(lines + "; charset=GBK\r\nCookie: sid=1\r\n"), std::string::npos) << requests[0];
    EXPECT_TRUE(requests[0].ends_with("\r\n\r\n" + Utf8BytesToGbkBytes(R"({"title":"标\"题\"","fid":7})")));
    EXPECT_NE(requests[1].find(lines + "\r\nCookie: sid=1\r\n"), std::string::npos) << requests[1];
    EXPECT_TRUE(requests[1].ends_with(R"({"title":"标\"题\"","fid":7})"));
    for (const std::string& request : requests) {
        EXPECT_EQ(request.find("x-www-form-urlencoded"), std::string::npos);
    }
}

// One row of the table below. It is filled by position, so the order of the fields matters;
// statusLine comes last with a default so that rows with a plain 200 can leave it out.
struct VerdictCase {
    const char* name;
    std::string encoding;
    std::string success;
    std::string failure;
    std::string answer;
    bool siteUp;
    std::string log; // "{site}" stands for the site address
    std::string statusLine = "HTTP/1.1 200 OK";
};

// Combines the task fixture with the table rows, so each row runs with its own temporary directory
// and an empty record.
class PublishVerdictTest : public PublishTest, public testing::WithParamInterface<VerdictCase> {};

TEST_P(PublishVerdictTest, LogLines)
{
    const VerdictCase& c = GetParam();
    const std::string answer = httpAnswer(c.statusLine, "Content-Type: text/html; charset=utf-8\r\n", c.answer);
    RawHttpServer server([answer](RawExchange& e) { e.send(answer); });
    TaskSettings t = task(server, c.encoding, c.success, c.failure);
    // Stopped only after task() has taken the address: the settings then point at a port that was
    // just closed, and the connection is refused.
    if (!c.siteUp) {
        server.stop();
    }
    HttpLimits limits;
    limits.connectTimeout = std::chrono::milliseconds(2000);
    std::string expected = c.log;
    // Replaces each placeholder in turn; 6 is the length of "{site}". The loop ends because an
    // origin never contains the placeholder itself.
    for (std::size_t at = expected.find("{site}"); at != std::string::npos; at = expected.find("{site}")) {
        expected.replace(at, 6, server.origin());
    }
    EXPECT_EQ(Publish(run, t, {"t", "a"}, june5, limits), expected);
}

// A failed post's line keeps its fixed words; the line before it says why.
const std::string kRefusedLog = "无法连接网站：连接被拒绝（网站没有运行，或地址、端口不对）\r\n";

INSTANTIATE_TEST_SUITE_P(
    Cases, PublishVerdictTest,
    testing::Values(VerdictCase{"FailureMarkerWins", "GBK", "成功", "错误", "成功 错误", true,
                                "网站的回答中有失败标识“错误”\r\n{site}  发送失败\r\n"},
                    VerdictCase{"FailureMarkerUtf8HasNoSpaces", "utf8", "成功", "错误", "错误", true,
                                "网站的回答中有失败标识“错误”\r\n{site}发送失败\r\n"},
                    VerdictCase{"SuccessMarkerFound", "utf8", "成功", "错误", "发布成功", true, "{site}  发送成功\r\n"},
                    VerdictCase{"NeitherFound", "GBK", "成功", "错误", "别的", true,
                                "网站的回答中没有成功标识“成功”\r\n{site}  发送失败\r\n"},
                    VerdictCase{"NoFailureMarker", "GBK", "成功", "", "别的", true,
                                "网站的回答中没有成功标识“成功”\r\n{site}  发送失败\r\n"},
                    VerdictCase{"ErrorStatusSaysMoreThanTheMarker", "GBK", "成功", "错误", "服务器内部错", true,
                                "网站回答 HTTP 500\r\n{site}  发送失败\r\n", "HTTP/1.1 500 Internal Server Error"},
                    VerdictCase{"ErrorStatusWithItsNumber", "utf8", "成功", "错误", "not here", true,
                                "网站回答 HTTP 404\r\n{site}  发送失败\r\n", "HTTP/1.1 404 Not Found"},
                    VerdictCase{"SuccessMarkerFoundOnAnErrorPage", "GBK", "成功", "", "成功", true,
                                "{site}  发送成功\r\n", "HTTP/1.1 500 Internal Server Error"},
                    VerdictCase{"NoSuccessMarkerSiteAnswered", "GBK", "", "错误", "别的", true,
                                "没有判断内容\r\n{site}  发送成功\r\n"},
                    VerdictCase{"NoSuccessMarkerEmptyAnswer", "GBK", "", "错误", "", true,
                                "没有判断内容\r\n网站的回答是空的\r\n{site}  发送失败\r\n"},
                    VerdictCase{"NoSuccessMarkerSiteDown", "GBK", "", "错误", "", false,
                                "没有判断内容\r\n" + kRefusedLog + "{site}  发送失败\r\n"},
                    VerdictCase{"SiteDown", "utf8", "成功", "错误", "", false, kRefusedLog + "{site}  发送失败\r\n"}),
    [](const auto& row) { return std::string(row.param.name); });

// A site that cannot be reached in time: the line says so.
TEST_F(PublishTest, AnUnreachableSiteIsNamedAsSuch)
{
    const test_support::UnansweredPort unanswered;
    ASSERT_GT(unanswered.port(), 0);
    RawHttpServer unused([](RawExchange& e) { e.send(httpAnswer("HTTP/1.1 200 OK", "", "ok")); });
    TaskSettings t = task(unused, "GBK", "成功", "错误");
    t.site.siteAddress = "http://127.0.0.1:" + std::to_string(unanswered.port());
    HttpLimits limits;
    limits.connectTimeout = std::chrono::milliseconds(500);
    const PublishOutcome outcome = PublishArticle(run, t, {"标题", "正文"}, june5, limits);
    EXPECT_FALSE(outcome.succeeded);
    EXPECT_TRUE(outcome.siteUnreachable);
    EXPECT_EQ(outcome.log, "无法连接网站：连接超时\r\n" + t.site.siteAddress + "  发送失败\r\n");
}

// A site whose name is not known, and one whose certificate nobody signed: the line before
// "发送失败" says which, and the form never left.
TEST_F(PublishTest, AnUnknownNameAndABadCertificateAreNamed)
{
    test_support::SelfSignedTlsServer tls;
    RawHttpServer unused([](RawExchange& e) { e.send(httpAnswer("HTTP/1.1 200 OK", "", "ok")); });
    const struct {
        const char* name;
        std::string site;
        std::string cause;
    } cases[] = {
        {"unknown name", "http://no-such-site.invalid", "无法连接网站：找不到网站的服务器（请检查网站地址）\r\n"},
        {"self-signed certificate", "https://127.0.0.1:" + std::to_string(tls.port()),
         "无法连接网站：加密连接失败（证书无效或无法验证）\r\n"},
    };
    for (const auto& c : cases) {
        TaskSettings t = task(unused, "GBK", "成功", "错误");
        t.site.siteAddress = c.site;
        HttpLimits limits;
        limits.connectTimeout = std::chrono::milliseconds(5000);
        const PublishOutcome outcome = PublishArticle(run, t, {"标题", "正文"}, june5, limits);
        EXPECT_FALSE(outcome.succeeded) << c.name;
        EXPECT_EQ(outcome.log, c.cause + c.site + "  发送失败\r\n") << c.name;
    }
    EXPECT_TRUE(unused.requests().empty());
}

// A site that redirects the post, with its form and password, to another site or from https to
// http: the form goes no further, and the log names where the site sent it, the password masked.
// The other site would have answered with the success marker.
TEST(PublisherForm, ARedirectNotFollowedIsNamedWithoutItsAccount)
{
    // The account u:pw@ is dropped from the address, while the path and query stay.
    EXPECT_EQ(RedirectNotFollowedText("http://a.test/p", "http://u:pw@b.test/x?id=1"),
              "网站把发布转向了另一个网站：http://b.test/x?id=1，表单没有发过去");
    EXPECT_EQ(RedirectNotFollowedText("https://a.test/p", "http://a.test/p"),
              "网站把发布转向了不加密的地址：http://a.test/p，表单没有发过去");
    EXPECT_EQ(RedirectNotFollowedText("https://a.test/p", "http://www.a.test/p"),
              "网站把发布转向了另一个网站：http://www.a.test/p，表单没有发过去");
}

TEST_F(PublishTest, APostRedirectedToAnotherSiteOrToHttpFailsNamingTheAddress)
{
    RawHttpServer other([](RawExchange& e) { e.send(httpAnswer("HTTP/1.1 200 OK", "", "发布成功")); });
    const std::string away = other.origin();
    const struct {
        const char* name;
        std::string formData;
        std::string redirect; // status line and Location of the site's answer
        std::string named;    // the address the log names
        bool overTls = false;
    } cases[] = {
        {"form, 301 Moved to another port", "title=[标签:标题]&pwd=[标签:密码]",
         "HTTP/1.1 301 Moved Permanently\r\nLocation: " + away,
         "网站把发布转向了另一个网站：" + other.origin() + "/post.php?fid=7"},
        {"XML-RPC, 307 to another port", "<?xml version=\"1.0\"?><p>[标签:密码]</p><t>[标签:标题]</t>",
         "HTTP/1.1 307 Temporary Redirect\r\nLocation: " + away + "/x.php?p=pa55word",
         "网站把发布转向了另一个网站：" + other.origin() + "/x.php?p=***"},
        {"https to http on its own port", "title=[标签:标题]&pwd=[标签:密码]",
         "HTTP/1.1 307 Temporary Redirect\r\nLocation: http://127.0.0.1:{port}/post.php",
         "网站把发布转向了不加密的地址：http://127.0.0.1:{port}/post.php", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string answer = c.redirect + "\r\nContent-Length: 0\r\n\r\n";
        RawHttpServer plain([&answer](RawExchange& e) { e.send(answer); });
        test_support::SelfSignedTlsServer tls(answer);
        TaskSettings t = task(plain, "utf8", "发布成功", "");
        t.site.password = "pa55word";
        t.site.module.formData = c.formData;
        HttpLimits limits;
        if (c.overTls) {
            t.site.siteAddress = "https://127.0.0.1:" + std::to_string(tls.port());
            limits.caCertificates = tls.certificatePem();
        }
        std::string named = c.named;
        if (const std::size_t at = named.find("{port}"); at != std::string::npos) {
            named.replace(at, 6, std::to_string(tls.port()));
        }

        const PublishOutcome outcome = PublishArticle(run, t, {"标题", "正文", true}, june5, limits);
        EXPECT_FALSE(outcome.succeeded);
        EXPECT_FALSE(outcome.siteUnreachable);
        EXPECT_EQ(outcome.log, named + "，表单没有发过去，按发送失败处理\r\n" + t.site.siteAddress + "  发送失败\r\n");
        EXPECT_EQ(plain.requests().size() + static_cast<std::size_t>(tls.handshakes()), 1u);
        if (!plain.requests().empty()) {
            EXPECT_NE(plain.requests()[0].find("pa55word"), std::string::npos) << "the form went to its own site";
        }
        EXPECT_EQ(tls.connections(), c.overTls ? 1 : 0);
        EXPECT_EQ(ReadPublishRecord(run, "站点").back().verdict, "失败");
    }
    EXPECT_TRUE(other.requests().empty());
}

// Every character a form parser reads specially, in each value, reaches a site that parses the
// body with Python's own parsers byte for byte: url-encoded and JSON forms, GBK and UTF-8 sites.
TEST_F(PublishTest, AStandardFormParserGetsEveryValueBackByteForByte)
{
    test_support::FormEchoServer site;
    ASSERT_GT(site.port(), 0) << site.log();
    const std::map<std::string, std::string> sent = {
        {"title", "C++ & R&D：增长 100%"},
        {"body", "<p>a=b&c=d #1 + 2 % 3; x?y=z/w</p>\r\n<p>中文 “引号” 'x' \\ \"q\"\t[标签:标题]</p>"},
        {"fid", "7&8"},
        {"user", "编辑 a+b"},
        {"pass", "p+w=#%&口令"},
        {"cat", "新闻 & 评论"},
    };
    const std::string urlencoded = "title=[标签:标题]&body=[标签:内容]&fid=[标签:栏目id]&user=[标签:用户名]&"
                                   "pass=[标签:密码]&cat=[标签:栏目名称]";
    const std::string json = R"({"title":"[标签:标题]","body":"[标签:内容]","fid":"[标签:栏目id]",)"
                             R"("user":"[标签:用户名]","pass":"[标签:密码]","cat":"[标签:栏目名称]"})";
    for (const std::string& formData : {urlencoded, json}) {
        for (const std::string encoding : {"GBK", "utf8"}) {
            SCOPED_TRACE(formData.substr(0, 6) + " " + encoding);
            TaskSettings t;
            t.taskName = "站点";
            t.site.module.formData = formData;
            t.site.user = sent.at("user");
            t.site.password = sent.at("pass");
            t.site.categoryName = sent.at("cat");
            t.site.encodingText = encoding;
            t.site.siteAddress = site.origin();
            t.site.module.publishPage = encoding == "GBK" ? "/post.php?enc=gbk" : "/post.php?enc=utf-8";
            t.site.categoryId = sent.at("fid");
            t.site.module.successMarker = "发布成功";
            t.site.module.failureMarker = "错误";

            const PublishOutcome outcome = PublishArticle(run, t, {sent.at("title"), sent.at("body"), true}, june5);
            EXPECT_TRUE(outcome.succeeded) << outcome.log;
            std::map<std::string, std::string> arrived = site.fields();
            EXPECT_EQ(arrived["type"], formData == json ? "application/json" : "application/x-www-form-urlencoded");
            arrived.erase("type");
            EXPECT_EQ(arrived, sent);
        }
    }
}

// The site's answer is read in the charset it declares, else in the site's encoding, so that the
// success marker is found and an echoed password masked: an accepted post counts as accepted and is
// not posted a second time.
TEST_F(PublishTest, TheAnswerIsReadInItsCharsetBeforeMarkersAndMasking)
{
    const std::string password = "口令pa&ss";
    const std::string answerText = R"({"code":0,"msg":"发布成功","echo":")" + password + R"("})";
    const struct {
        const char* title;
        std::string encoding;
        bool answerInGbk;
        std::string contentType;
    } cases[] = {
        {"UTF-8 site, undeclared", "utf8", false, "application/json"},
        {"UTF-8 site, declared", "utf8", false, "application/json; charset=utf-8"},
        {"GBK site, undeclared", "GBK", true, "text/html"},
        {"GBK site, declared", "GBK", true, "text/html; charset=GBK"},
        {"GBK site answering in declared UTF-8", "GBK", false, "application/json;charset=UTF-8"},
        {"UTF-8 site answering in declared GBK", "utf8", true, "text/html; charset=gb2312"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.title);
        const std::string body = c.answerInGbk ? Utf8BytesToGbkBytes(answerText) : answerText;
        const std::string answer = httpAnswer("HTTP/1.1 200 OK", "Content-Type: " + c.contentType + "\r\n", body);
        RawHttpServer server([answer](RawExchange& e) { e.send(answer); });
        TaskSettings t = task(server, c.encoding, "发布成功", "错误");
        t.site.module.formData = "p=[标签:密码]&t=[标签:标题]";
        t.site.password = password;

        const PublishOutcome first = PublishArticle(run, t, {c.title, "正文"}, june5);
        EXPECT_TRUE(first.succeeded) << first.log;
        EXPECT_EQ(first.log, server.origin() + "  发送成功\r\n");
        EXPECT_TRUE(PublishArticle(run, t, {c.title, "正文"}, june5).alreadyPublished);
        EXPECT_EQ(server.requests().size(), 1U);

        const std::vector<PublishRecordEntry> record = ReadPublishRecord(run, "站点");
        ASSERT_FALSE(record.empty());
        EXPECT_EQ(record.back().answer, R"({"code":0,"msg":"发布成功","echo":"***"})");
    }
    const std::string bytes = test_support::readBytes(*PublishRecordFile(run, "站点"));
    EXPECT_EQ(bytes.find(Utf8BytesToGbkBytes("口令")), std::string::npos);
    EXPECT_EQ(bytes.find("口令"), std::string::npos);
    EXPECT_EQ(bytes.find("pa&ss"), std::string::npos);
}

// Sites that hold a post up: every one ends as a failure within the time-outs, with the reason in
// the log, nothing recorded as published, and whatever part of an answer came counting for
// nothing, not even the success marker.
TEST_F(PublishTest, ASiteThatStallsDripsOrBreaksOffIsAFailureWithinTheTimeOuts)
{
    // The 200 trailing spaces are padding: cutting off the last 100 bytes still leaves the success
    // marker in the part that arrives.
    const std::string whole = httpAnswer("HTTP/1.1 200 OK", "Content-Type: text/html; charset=utf-8\r\n",
                                         "<p>发布成功</p>" + std::string(200, ' '));
    const struct {
        const char* name;
        RawHttpServer::Handler site;
    } cases[] = {
        {"never answers", [](RawExchange& e) { e.stall(); }},
        {"one byte a second",
         [whole](RawExchange& e) {
             // A byte each second never leaves a gap as long as the 1.5 second stall limit, so
             // only the 4 second total limit can end this one. A failed send means the client has
             // gone.
             for (char byte : whole) {
                 if (!e.send(std::string_view(&byte, 1))) {
                     return;
                 }
                 std::this_thread::sleep_for(std::chrono::seconds(1));
             }
         }},
        {"closes mid-answer", [whole](RawExchange& e) { e.send(whole.substr(0, whole.size() - 100)); }},
    };
    for (const auto& c : cases) {
        // The empty marker matters: normally it lets any answer with text count as success, and a
        // broken-off answer must not profit from that.
        for (const std::string success : {"发布成功", ""}) {
            // Starts each round with no record, so the final check concerns this round alone and
            // the repeated title is not refused.
            std::filesystem::remove(*PublishRecordFile(run, "站点"));
            RawHttpServer server(c.site);
            HttpLimits limits;
            limits.stallTimeout = std::chrono::milliseconds(1500);
            limits.totalTimeout = std::chrono::milliseconds(4000);
            const PublishOutcome outcome =
                PublishArticle(run, task(server, "utf8", success, "错误"), {"标题", "正文"}, june5, limits);
            server.stop();
            EXPECT_FALSE(outcome.succeeded) << c.name << " " << success;
            const std::string failed = server.origin() + "  发送失败\r\n";
            EXPECT_EQ(outcome.log,
                      (success.empty() ? "没有判断内容\r\n" : "") + std::string(kAnswerCutShortLog) + failed)
                << c.name << " " << success;
            EXPECT_FALSE(PublishedBefore(run, "站点", "标题")) << c.name;
        }
    }
}

TEST_F(PublishTest, WithoutATaskNothingIsReadFromTheWorkFolder)
{
    // A "模块配置.ini" lying in the work folder itself belongs to no task.
    ASSERT_TRUE(WriteProfileValue(run.workFolder() / PathFromUtf8("模块配置.ini"), "表单信息", "leak=1"));
    RawHttpServer server([](RawExchange& e) { e.send(httpAnswer("HTTP/1.1 200 OK", "", "ok")); });
    TaskSettings t = task(server, "GBK", "ok", "");
    // Cleared after task() has saved its form, so neither that form nor the stray file in the work
    // folder belongs to the task being posted.
    t.taskName.clear();
    Publish(run, t, {"t", "a"}, june5);
    ASSERT_EQ(server.requests().size(), 1u);
    EXPECT_EQ(server.requests()[0].find("leak"), std::string::npos);
}

TEST_F(PublishTest, ATaskWithoutItsSiteSendsNothing)
{
    RawHttpServer server([](RawExchange& e) { e.send(httpAnswer("HTTP/1.1 200 OK", "", "ok")); });
    for (const bool noAddress : {true, false}) {
        TaskSettings t = task(server, "GBK", "ok", "");
        (noAddress ? t.site.siteAddress : t.site.module.publishPage).clear();
        const PublishOutcome outcome = PublishArticle(run, t, {"t", "a"}, june5);
        EXPECT_TRUE(outcome.siteNotSetUp);
        EXPECT_FALSE(outcome.succeeded);
        EXPECT_EQ(outcome.log, kSiteNotSetUpLog);
    }
    EXPECT_TRUE(server.requests().empty());
    EXPECT_TRUE(ReadPublishRecord(run, "站点").empty()) << "nothing was posted, so nothing is recorded";
}

// Declares its charset, so the text is decoded as UTF-8 whatever the task's site encoding says.
std::string utf8Answer(std::string_view body)
{
    return httpAnswer("HTTP/1.1 200 OK", "Content-Type: text/html; charset=utf-8\r\n", body);
}

// The record of posts: every post leaves an entry, and a title published with success is not
// posted again unless the input forces it.
TEST_F(PublishTest, RecordsEachPostAndPostsATitleOnlyOnceUnlessForced)
{
    // The line break in the answer checks that an entry stays on one line: it is expected back as
    // two spaces in the recorded text.
    RawHttpServer server([](RawExchange& e) { e.send(utf8Answer("<p>\r\n发布成功</p>")); });
    const TaskSettings t = task(server, "utf8", "发布成功", "错误");

    const PublishOutcome first = PublishArticle(run, t, {"标题", "正文"}, june5);
    EXPECT_TRUE(first.succeeded);
    EXPECT_TRUE(first.recorded);
    EXPECT_FALSE(first.alreadyPublished);
    // In order: time, verdict, title, address and answer. The address is the filled one, with the
    // category already in it.
    const PublishRecordEntry entry{"2013-06-05 09:08:07", "成功", "标题", server.origin() + "/post.php?fid=7",
                                   "<p>  发布成功</p>"};
    EXPECT_EQ(ReadPublishRecord(run, "站点"), std::vector<PublishRecordEntry>{entry});

    // The article text differs on purpose: only the title decides whether something was published
    // before.
    const PublishOutcome again = PublishArticle(run, t, {"标题", "另一篇正文"}, june5);
    EXPECT_TRUE(again.alreadyPublished);
    EXPECT_FALSE(again.succeeded);
    EXPECT_EQ(again.log, "已发布过：标题，没有再次发布\r\n");
    EXPECT_EQ(server.requests().size(), 1U);
    EXPECT_EQ(ReadPublishRecord(run, "站点").size(), 1U) << "a refusal is no post";

    // Another title, and the same title forced, go out.
    EXPECT_TRUE(PublishArticle(run, t, {"标题二", "正文"}, june5).succeeded);
    const PublishOutcome forced = PublishArticle(run, t, {"标题", "正文", true}, june5);
    EXPECT_TRUE(forced.succeeded);
    EXPECT_FALSE(forced.alreadyPublished);
    EXPECT_EQ(server.requests().size(), 3U);
    const std::vector<PublishRecordEntry> record = ReadPublishRecord(run, "站点");
    ASSERT_EQ(record.size(), 3U);
    EXPECT_EQ(record[1].title, "标题二");
    // The fixed clock makes the forced post's entry equal to the first one; it is added as a new
    // entry, not merged with the old.
    EXPECT_EQ(record[2], entry);
}

TEST_F(PublishTest, AFailedPostDoesNotBlockARetry)
{
    // The site fails the first post, is down for the second, and takes the third.
    RawHttpServer server([](RawExchange& e) {
        if (e.index() == 0) {
            e.send(utf8Answer("错误：栏目不存在"));
        } else {
            e.send(utf8Answer("发布成功"));
        }
    });
    const TaskSettings t = task(server, "utf8", "发布成功", "错误");
    EXPECT_FALSE(PublishArticle(run, t, {"标题", "正文"}, june5).succeeded);

    TaskSettings down = t;
    down.site.siteAddress = "http://127.0.0.1:1";
    const PublishOutcome unreachable = PublishArticle(run, down, {"标题", "正文"}, june5);
    EXPECT_FALSE(unreachable.succeeded);
    EXPECT_TRUE(unreachable.recorded);

    EXPECT_TRUE(PublishArticle(run, t, {"标题", "正文"}, june5).succeeded);
    EXPECT_EQ(server.requests().size(), 2U);
    const std::vector<PublishRecordEntry> record = ReadPublishRecord(run, "站点");
    ASSERT_EQ(record.size(), 3U);
    EXPECT_EQ(record[0].verdict, "失败");
    EXPECT_EQ(record[0].answer, "错误：栏目不存在");
    EXPECT_EQ(record[1].verdict, "失败");
    EXPECT_EQ(record[1].address, "http://127.0.0.1:1/post.php?fid=7");
    EXPECT_EQ(record[1].answer, "");
    EXPECT_EQ(record[2].verdict, "成功");
}

// A site that echoes the whole request, cookie and password included, into its answer.
TEST_F(PublishTest, TheRecordHoldsNoCookieAndNoPassword)
{
    RawHttpServer server(
        [](RawExchange& e) { e.send(utf8Answer(e.request().substr(e.request().find("Cookie:")) + " ok")); });
    TaskSettings t;
    t.taskName = "站点";
    t.site.user = "admin";
    t.site.password = "pa&ss";
    t.site.module.formData = "<?xml version=\"1.0\"?><u>[标签:用户名]</u><p>[标签:密码]</p><t>[标签:标题]</t>";
    t.site.siteAddress = server.origin();
    t.site.module.publishPage = "/xmlrpc.php?pw=pa&ss";
    t.site.cookie = "sid=s3cret-cookie-value; lang=1";
    t.site.module.successMarker = "ok";

    const PublishOutcome outcome = PublishArticle(run, t, {"标题", "正文"}, june5);
    ASSERT_TRUE(outcome.succeeded);
    const std::vector<PublishRecordEntry> record = ReadPublishRecord(run, "站点");
    ASSERT_EQ(record.size(), 1U);
    EXPECT_EQ(record[0].address, server.origin() + "/xmlrpc.php?pw=***");
    EXPECT_NE(record[0].answer.find("Cookie: sid=***; lang=1"), std::string::npos) << record[0].answer;
    EXPECT_NE(record[0].answer.find("<u>admin</u><p>***</p>"), std::string::npos) << record[0].answer;
    const std::string bytes = test_support::readBytes(*PublishRecordFile(run, "站点"));
    for (const std::string secret : {"pa&ss", "pa&amp;ss", "s3cret-cookie-value"}) {
        EXPECT_EQ(bytes.find(secret), std::string::npos) << secret;
    }
}

TEST_F(PublishTest, TwoPostersOfOneTitleTakeTurns)
{
    // The first post is held up by a slow site; a second poster of the same title waits for it,
    // then finds the title published.
    RawHttpServer server([](RawExchange& e) {
        // Longer than the 100 ms head start below, so the second poster begins while the first is
        // still waiting for its answer.
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        e.send(utf8Answer("发布成功"));
    });
    const TaskSettings t = task(server, "utf8", "发布成功", "错误");
    // Each thread writes only its own element, and both are joined at the end of the inner block,
    // before the results are read.
    PublishOutcome outcomes[2];
    {
        std::jthread first([&] { outcomes[0] = PublishArticle(run, t, {"标题", "正文"}, june5); });
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        std::jthread second([&] { outcomes[1] = PublishArticle(run, t, {"标题", "正文"}, june5); });
    }
    EXPECT_TRUE(outcomes[0].succeeded);
    EXPECT_TRUE(outcomes[1].alreadyPublished);
    EXPECT_EQ(server.requests().size(), 1U);
}

TEST_F(PublishTest, ARecordThatCannotBeWrittenIsNamedInTheLog)
{
    RawHttpServer server([](RawExchange& e) { e.send(httpAnswer("HTTP/1.1 200 OK", "", "ok")); });
    TaskSettings t = task(server, "utf8", "ok", "");
    // No folder exists under this name, so the record file cannot be created while the post itself
    // still goes out.
    t.taskName = "没有文件夹的任务";
    const PublishOutcome outcome = PublishArticle(run, t, {"t", "a"}, june5);
    // The post keeps its success even though the record failed; the log gets a further line naming
    // the file, after the usual one.
    EXPECT_TRUE(outcome.succeeded);
    EXPECT_FALSE(outcome.recorded);
    EXPECT_EQ(outcome.log, server.origin() + "  发送成功\r\n发布记录无法写入：" +
                               PathToUtf8(*PublishRecordFile(run, t.taskName)) + "\r\n");
}

} // namespace
} // namespace zendra
