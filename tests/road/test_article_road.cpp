#include "road/article_road.h"

#include "net/rewrite_wire.h"
#include "road/article_shaping.h"
#include "store/file_kinds.h"
#include "support/stand_in_service.h"
#include "support/temp_dir.h"
#include "text/text_helpers.h"

#include <gtest/gtest.h>

#include <filesystem>

using namespace zendra;
using test_support::StandInService;
using test_support::TempDir;

namespace {

// The exchange of a test: records what was sent and answers with a crafted reply.
struct CraftedExchange {
    ExchangeResult reply;
    std::vector<std::string> sent;
    std::vector<int> timeouts;
    std::vector<bool> keptTitles;

    RewriteExchange seam()
    {
        return [this](std::string_view requestText, int timeoutMs, const CallOptions& options) {
            sent.emplace_back(requestText);
            timeouts.push_back(timeoutMs);
            keptTitles.push_back(options.keepTitle);
            return reply;
        };
    }
};

ExchangeResult answered(std::string text)
{
    return {true, std::move(text)};
}

TaskSettings plainSettings()
{
    TaskSettings settings;
    settings.taskName = "任务";
    settings.letterFilter = std::string(kFlagOff);
    return settings;
}

} // namespace

TEST(RunRewrite, BuildsTheRequestWithTitleMarkerAndReplacements)
{
    const struct {
        const char* name;
        std::string title;
        std::string article;
        bool replacementSwitch;
        std::string request;
    } cases[] = {
        {"no title", "", "ABC与abc。", false, "ABC与abc。"},
        {"title", "T", "A", false, "T(ASASASASA)A"},
        // The rules work on the whole request, title included.
        {"replacement", "ABC标题", "ABC与abc。", true, "xyz标题(ASASASASA)xyz与xyz。"},
    };
    for (const auto& c : cases) {
        TaskSettings settings = plainSettings();
        settings.replacementSwitch = c.replacementSwitch;
        settings.replacements = {{"abc", "xyz"}};
        CraftedExchange exchange{answered("改写。"), {}, {}, {}};
        RunRewrite(settings, c.title, c.article, exchange.seam());
        EXPECT_EQ(exchange.sent, std::vector<std::string>{c.request}) << c.name;
        EXPECT_EQ(exchange.timeouts, std::vector<int>{300000}) << c.name;
    }
}

TEST(RunRewrite, CleansTheReplyAndSplitsOffTheTitle)
{
    const struct {
        const char* name;
        std::string title;
        std::string letterFilter;
        std::string reply;
        std::optional<std::string> returnedTitle;
        std::string article;
        std::vector<std::string> markedWords;
    } cases[] = {
        {"returned title", "T", "假", "T2（asasasasa)A2", "T2", "A2", {}},
        {"title missing in the reply", "T", "假", "只有正文。", "", "只有正文。", {}},
        {"no title asked", "", "假", "T2（asasasasa)A2", std::nullopt, "T2（asasasasa)A2", {}},
        // Noise goes first: once it is gone the markers are whole again.
        {"backslash and full-width question mark",
         "T",
         "假",
         "新\\题（asasa？sasa)正文a\\b？c?liiian\\ciiii1词liiianciiii2？",
         "新题",
         "正文abc?",
         {"词"}},
        {"letter filter on", "", "真", "SEO优化abc。", std::nullopt, "优化。", {}},
        {"letter filter off", "", "假", "SEO优化abc。", std::nullopt, "SEO优化abc。", {}},
        {"marked words listed before the letters go",
         "",
         "真",
         "学SEO。liiianciiii1SEOliiianciiii2",
         std::nullopt,
         "学。",
         {"SEO"}},
    };
    for (const auto& c : cases) {
        TaskSettings settings = plainSettings();
        settings.letterFilter = c.letterFilter;
        CraftedExchange exchange{answered(c.reply), {}, {}, {}};
        const RewriteResult result = RunRewrite(settings, c.title, "原文", exchange.seam());
        EXPECT_EQ(result.status, RewriteStatus::Finished) << c.name;
        EXPECT_EQ(result.returnedTitle, c.returnedTitle) << c.name;
        EXPECT_EQ(result.article.text, c.article) << c.name;
        EXPECT_EQ(result.markedWords, c.markedWords) << c.name;
    }
}

// The task's keywords in the title travel masked as protected words do, only in the title; a title
// that lost one is given back as it went, and the article still goes on.
TEST(RunRewrite, TitleKeywordsComeBackOrTheTitleIsKept)
{
    const std::string title = "华为蓝牙耳机怎么选";
    const struct {
        const char* name;
        bool keepTitle;
        bool dropKeyword;
        std::string returnedTitle;
    } cases[] = {
        {"rewritten", false, false, "华为蓝牙耳机怎样选"},
        {"keyword lost", false, true, title},
        {"kept on request", true, false, "华为蓝牙耳机怎样选"},
    };
    for (const auto& c : cases) {
        TaskSettings settings = plainSettings();
        settings.keywords = {{"http://a.example/", "蓝牙耳机"}, {"http://b.example/", "不在标题里"}};
        settings.protectedWords = {"华为"};
        settings.keepTitle = c.keepTitle;
        std::vector<bool> keptTitles;
        const RewriteExchange service = [&](std::string_view request, int, const CallOptions& options) {
            keptTitles.push_back(options.keepTitle);
            const std::size_t marker = request.find(kRequestTitleMarker);
            std::string sentTitle(request.substr(0, marker));
            const std::string_view body = request.substr(marker + kRequestTitleMarker.size());
            EXPECT_EQ(sentTitle.find("蓝牙耳机"), std::string::npos) << c.name;
            EXPECT_EQ(sentTitle.find("华为"), std::string::npos) << c.name;
            EXPECT_NE(body.find("蓝牙耳机"), std::string::npos) << c.name << ": the body's keyword is its own";
            sentTitle = ReplaceAll(sentTitle, "怎么", "怎样");
            if (c.dropKeyword) {
                sentTitle.erase(3, 3); // the placeholder after the protected word's
            }
            return answered(sentTitle + std::string(kReplyTitleMarker) + std::string(body));
        };
        const RewriteResult result = RunRewrite(settings, title, "蓝牙耳机很好用。", service);
        EXPECT_EQ(result.status, RewriteStatus::Finished) << c.name;
        EXPECT_EQ(result.returnedTitle, c.returnedTitle) << c.name;
        EXPECT_EQ(result.article.text, "蓝牙耳机很好用。") << c.name;
        EXPECT_EQ(keptTitles, std::vector<bool>{c.keepTitle}) << c.name;
    }
}

TEST(RunRewrite, ReportsProgressForTheStepsItRuns)
{
    const struct {
        bool keywords;
        bool images;
        std::vector<int> progress;
    } cases[] = {
        {false, false, {10, 20, 50}},
        {true, false, {10, 20, 50, 60}},
        {false, true, {10, 20, 50, 80}},
        {true, true, {10, 20, 50, 60, 80}},
    };
    for (const auto& c : cases) {
        TaskSettings settings = plainSettings();
        settings.keywordsSwitch = c.keywords;
        settings.imagesSwitch = c.images;
        std::vector<int> seen;
        CraftedExchange exchange{answered("改写。"), {}, {}, {}};
        RunRewrite(settings, "", "原文", exchange.seam(),
                   {.progress = [&seen](int percent) { seen.push_back(percent); }});
        EXPECT_EQ(seen, c.progress) << "keywords " << c.keywords << ", images " << c.images;
    }
}

// The whole road through a real client and a service on 127.0.0.1: replacements, title,
// marked word, letter filter (which must not reach the links placed after it), keyword link
// from the chosen row, pictures, and the finished article.
TEST(RunRewrite, ThroughTheService)
{
    StandInService service([](const std::string&) -> std::optional<std::string> {
        return "新标题（asasasasa)学习SEO技巧.网站优化.liiianciiii1优化liiianciiii2";
    });
    RewriteClient client;
    client.initialise();
    ASSERT_TRUE(client.connect(service.port(), "127.0.0.1"));

    TaskSettings settings = plainSettings();
    settings.letterFilter = std::string(kFlagOn);
    settings.replacementSwitch = true;
    settings.replacements = {{"abc", "xyz"}};
    settings.keywordsSwitch = true;
    settings.keywordCount = "1";
    settings.keywords = {{"http://a.example.com/x.html", "一号词"}, {"http://b.example.com/y.html", "二号词"}};
    settings.imagesSwitch = true;
    settings.imageCount = "2";
    settings.imageLinks = {"http://img.example.com/1.jpg", "http://img.example.com/2.jpg",
                           "http://img.example.com/3.jpg"};
    std::vector<std::size_t> offered;
    RewriteHooks hooks;
    hooks.randomRow = [&offered](std::size_t rows) {
        offered.push_back(rows);
        return std::size_t{2};
    };

    const RewriteResult result = RunRewrite(settings, "ABC标题", "ABC与abc。", ExchangeThrough(client), hooks);

    EXPECT_EQ(service.requests(), std::vector<std::string>{"xyz标题(ASASASASA)xyz与xyz。"});
    EXPECT_EQ(result.status, RewriteStatus::Finished);
    EXPECT_EQ(result.returnedTitle, "新标题");
    EXPECT_EQ(result.markedWords, std::vector<std::string>{"优化"});
    EXPECT_EQ(offered, std::vector<std::size_t>{2});

    const std::string link = "<a href=\"http://b.example.com/y.html\">二号词</a>";
    const auto picture = [](const std::string& address) {
        return "<p style=\"text-align:center;\"><img src=\"" + address + "\"  alt=\"一号词\" /></p>";
    };
    EXPECT_EQ(result.article.text, "学习技巧." + picture("http://img.example.com/1.jpg") + "网站优化" + link + "." +
                                       picture("http://img.example.com/2.jpg"));
    EXPECT_EQ(settings.imageLinks, LineList{"http://img.example.com/3.jpg"});
    EXPECT_EQ(ShapeFinishedArticle(result.article), "学习技巧。" + picture("http://img.example.com/1.jpg") +
                                                        "网站优化" + link + "。" +
                                                        picture("http://img.example.com/2.jpg"));
}

// With the task's choice on, the links go on the keywords themselves, through a real client and
// service: longest first, none for a keyword the article lacks, none in the returned title, and
// the marked words stay plain text.
TEST(RunRewrite, LinksInPlaceThroughTheService)
{
    StandInService service([](const std::string&) -> std::optional<std::string> {
        return "番茄种植标题（asasasasa)阳台种番茄种植.liiianciiii1施肥liiianciiii2先施肥。";
    });
    RewriteClient client;
    client.initialise();
    ASSERT_TRUE(client.connect(service.port(), "127.0.0.1"));

    TaskSettings settings = plainSettings();
    settings.keywordsSwitch = true;
    settings.keywordLinksInPlace = true;
    settings.keywordCount = "3";
    settings.keywords = {{"http://a.example.com/t.html", "番茄"},
                         {"http://a.example.com/z.html", "番茄种植"},
                         {"http://a.example.com/n.html", "黄瓜"}};
    settings.imagesSwitch = true;
    settings.imageCount = "1";
    settings.imageLinks = {"http://img.example.com/1.jpg"};
    RewriteHooks hooks;
    hooks.randomRow = [](std::size_t) -> std::size_t {
        ADD_FAILURE() << "links in place draw no row";
        return 1;
    };

    const RewriteResult result = RunRewrite(settings, "标题", "原文。", ExchangeThrough(client), hooks);
    ASSERT_EQ(result.status, RewriteStatus::Finished);
    EXPECT_EQ(result.returnedTitle, "番茄种植标题");
    EXPECT_EQ(result.markedWords, std::vector<std::string>{"施肥"});
    const std::string planting = "<a href=\"http://a.example.com/z.html\">番茄种植</a>";
    const std::string picture =
        "<p style=\"text-align:center;\"><img src=\"http://img.example.com/1.jpg\"  alt=\"番茄\" /></p>";
    // "番茄" stands only inside the longer keyword's link: no second link.
    EXPECT_EQ(ShapeFinishedArticle(result.article), "阳台种" + planting + "。" + picture + "先施肥。");
}

// Neither a failed call nor the service's timeout answer may use up image addresses.
TEST(RunRewrite, FailedCallAndTimeoutReplyConsumeNothing)
{
    const struct {
        const char* name;
        std::optional<std::string> reply;
        RewriteStatus status;
        std::string article;
    } cases[] = {
        {"failed call", std::nullopt, RewriteStatus::CallFailed, ""},
        {"timeout reply", "网络超时请重试", RewriteStatus::TimeoutReply, "网络超时请重试"},
    };
    for (const auto& c : cases) {
        StandInService service([&c](const std::string&) { return c.reply; });
        RewriteClient client;
        client.initialise();
        ASSERT_TRUE(client.connect(service.port(), "127.0.0.1")) << c.name;

        TaskSettings settings = plainSettings();
        settings.keywordsSwitch = true;
        settings.keywordCount = "1";
        settings.keywords = {{"http://a.example.com/x.html", "词"}};
        settings.imagesSwitch = true;
        settings.imageCount = "1";
        settings.imageLinks = {"http://img.example.com/1.jpg"};
        std::vector<int> seen;
        const RewriteResult result = RunRewrite(settings, "标题", "原文。", ExchangeThrough(client),
                                                {.progress = [&seen](int percent) { seen.push_back(percent); }});

        EXPECT_EQ(service.requests().size(), 1u) << c.name;
        EXPECT_EQ(result.status, c.status) << c.name;
        EXPECT_EQ(result.article.text, c.article) << c.name;
        EXPECT_TRUE(result.article.insertedMarkup.empty()) << c.name;
        // The title box keeps what the user typed.
        EXPECT_EQ(result.returnedTitle, std::nullopt) << c.name;
        EXPECT_EQ(settings.imageLinks, LineList{"http://img.example.com/1.jpg"}) << c.name;
        EXPECT_EQ(seen, (std::vector<int>{10, 20})) << c.name;
    }
}
