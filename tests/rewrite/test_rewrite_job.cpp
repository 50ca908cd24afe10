#include "rewrite/rewrite_job.h"

#include "editor/article_shaping.h"
#include "net/rewrite_wire.h"
#include "store/file_kinds.h"
#include "support/stand_in_service.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <filesystem>

using namespace zendra;
using test_support::StandInService;
using test_support::TempDir;

namespace {

std::string repeat(std::string_view piece, std::size_t times)
{
    std::string text;
    for (std::size_t i = 0; i < times; ++i) {
        text.append(piece);
    }
    return text;
}

// The exchange of a test: records what was sent and answers with a crafted reply.
struct CraftedExchange {
    // Given unchanged to each call; sent and timeouts grow by one entry per call, so their size
    // also shows how often the exchange was used.
    ExchangeResult reply;
    std::vector<std::string> sent;
    std::vector<int> timeouts;

    RewriteExchange seam()
    {
        // The function holds a pointer to this object, which must therefore outlive the run. The
        // request is copied into sent because a string_view does not own its text.
        return [this](std::string_view requestText, int timeoutMs) {
            sent.emplace_back(requestText);
            timeouts.push_back(timeoutMs);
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
    // Crafted replies hold ASCII letters, as in "T2", which the letter filter would remove. Tests
    // of the filter set the flag themselves.
    settings.letterFilter = std::string(kFlagOff);
    return settings;
}

} // namespace

TEST(NormaliseLineBreaks, EveryBreakBecomesCrLf)
{
    const struct {
        const char* name;
        std::string text;
        std::string expected;
    } cases[] = {
        {"LF", "一\n二", "一\r\n二"},
        {"CR", "一\r二", "一\r\n二"},
        {"CR LF", "一\r\n二", "一\r\n二"},
        {"LF CR is two breaks", "一\n\r二", "一\r\n\r\n二"},
        {"mixed", "a\r\n\nb\rc\n", "a\r\n\r\nb\r\nc\r\n"},
        {"none", "", ""},
    };
    // CR LF counts as one break only in that order. In the mixed case the breaks are CR LF, LF, CR
    // and LF, so four CR LF come out, and the pair already there is not doubled.
    for (const auto& c : cases) {
        EXPECT_EQ(NormaliseLineBreaks(c.text), c.expected) << c.name;
    }
}

TEST(SplitReturnedTitle, TitleBeforeTheEarliestMarkerAndItsRepeatsRemoved)
{
    const std::vector<std::string_view> single = {kReplyTitleMarker};
    // The two reply markers differ in the closing bracket. With both allowed, the last case takes
    // "T" before the full-width form, which stands first, and then also removes the repeated title
    // in front of the other form, leaving "A B".
    const std::vector<std::string_view> both = {kReplyTitleMarker, kBatchReplyTitleMarker};
    const struct {
        const char* name;
        std::string reply;
        std::vector<std::string_view> markers;
        std::string title;
        std::string text;
    } cases[] = {
        {"title and article", "T2（asasasasa)A2", single, "T2", "A2"},
        {"no marker", "只有正文。", single, "", "只有正文。"},
        // The request's own marker and the all full-width form are not the reply marker here.
        {"request marker", "T2(ASASASASA)A2", single, "", "T2(ASASASASA)A2"},
        {"full-width form", "T2（asasasasa）A2", single, "", "T2（asasasasa）A2"},
        {"repeated title", "T2（asasasasa)A2T2（asasasasa)B", single, "T2", "A2B"},
        {"title compared exactly", "T2（asasasasa)A2t2（asasasasa)B", single, "T2", "A2t2（asasasasa)B"},
        {"empty title", "（asasasasa)A2", single, "", "A2"},
        {"earliest of two forms", "T（asasasasa）A T（asasasasa)B", both, "T", "A B"},
    };
    for (const auto& c : cases) {
        // SplitReturnedTitle returns the title and cuts it, with its marker, out of the string
        // passed in, so each case works on a copy. Without a marker the title is empty and the
        // text stays whole.
        std::string text = c.reply;
        EXPECT_EQ(SplitReturnedTitle(text, c.markers), c.title) << c.name;
        EXPECT_EQ(text, c.text) << c.name;
    }
}

// Gives each test a fresh run directory with one task folder in it, and settings whose switches
// are a mix of on and off, so that a switch written to the wrong file can show.
class CheckRewriteStartTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        settings.taskName = "任务";
        settings.keywordsSwitch = true;
        settings.replacementSwitch = false;
        settings.imagesSwitch = true;
        settings.autoPublishSwitch = false;
        std::filesystem::create_directories(*run.taskFolder(settings.taskName));
    }

    // Reads the stored file itself, not through LoadTaskSettings, so that the words on disk are
    // checked apart from the code that loads them.
    std::optional<std::string> flag(std::string_view file) const
    {
        return ReadTextFile(*run.taskFile(settings.taskName, file));
    }

    // Must stay ahead of run, which is built from its path: members are initialised in the order
    // they are declared.
    TempDir dir;
    RunDirectory run{dir.path()};
    TaskSettings settings;
};

TEST_F(CheckRewriteStartTest, CountsUtf16UnitsUpToTwoThousand)
{
    const std::string astral = "𠀀"; // outside the basic plane: two UTF-16 units
    // The limit counts neither bytes nor code points: 2000 Chinese characters are 6000 UTF-8 bytes
    // and still pass, while 1999 of them and one astral character make 1999 + 2 = 2001 units and
    // are refused. With line breaks, 1000 pieces of one character and CR LF count 1000 + 1000 =
    // 2000; counting CR and LF apart would give 3000.
    const struct {
        const char* name;
        std::string article;
        RewriteCheck check;
    } cases[] = {
        {"2000 Chinese characters", repeat("字", 2000), RewriteCheck::Ready},
        {"2001 Chinese characters", repeat("字", 2001), RewriteCheck::TooLong},
        {"2000 ASCII characters", std::string(2000, 'a'), RewriteCheck::Ready},
        {"2001 ASCII characters", std::string(2001, 'a'), RewriteCheck::TooLong},
        {"1998 and one astral", repeat("字", 1998) + astral, RewriteCheck::Ready},
        {"1999 and one astral", repeat("字", 1999) + astral, RewriteCheck::TooLong},
        // A line break is one character however it is written; on the wire it is CR LF.
        {"1999 with line breaks", repeat("字\r\n", 999) + "字", RewriteCheck::Ready},
        {"2000 with line breaks", repeat("字\r\n", 1000), RewriteCheck::Ready},
        {"2001 with line breaks", repeat("字\r\n", 1000) + "字", RewriteCheck::TooLong},
        {"2000 with LF and CR", repeat("字\n", 500) + repeat("字\r", 500), RewriteCheck::Ready},
        {"2001 with LF and CR", repeat("字\n", 500) + repeat("字\r", 500) + "字", RewriteCheck::TooLong},
        {"empty", "", RewriteCheck::Empty},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(CheckRewriteStart(run, settings, c.article), c.check) << c.name;
    }
}

TEST_F(CheckRewriteStartTest, WhiteSpaceAloneIsEmpty)
{
    // An article is empty when nothing but spaces, tabs, full-width spaces and line breaks is in
    // it; a single other character makes it ready, wherever it stands.
    const struct {
        const char* name;
        std::string article;
        RewriteCheck check;
    } cases[] = {
        {"spaces and tabs", " \t  \t", RewriteCheck::Empty},
        {"full-width spaces", "　　", RewriteCheck::Empty},
        {"line breaks", "\r\n\r\n\n\r", RewriteCheck::Empty},
        {"all of them", " 　\t\r\n　 ", RewriteCheck::Empty},
        {"one character among them", " 　\r\n字\t", RewriteCheck::Ready},
        // U+3002 shares its first two UTF-8 bytes with the full-width space U+3000.
        {"a full stop", "。", RewriteCheck::Ready},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(CheckRewriteStart(run, settings, c.article), c.check) << c.name;
    }
}

TEST(ArticleLength, CountsWhatTheWriterSees)
{
    // Four characters and three breaks, the CR LF counting once.
    EXPECT_EQ(ArticleLength("一\r\n二\n三\r四"), 7U);
    EXPECT_EQ(ArticleLength("\r\r\n\n"), 3U) << "CR, CR LF, LF";
    EXPECT_EQ(ArticleLength("𠀀a"), 3U) << "outside the basic plane: two UTF-16 units";
    EXPECT_EQ(ArticleLength(""), 0U);
}

TEST_F(CheckRewriteStartTest, RefusedArticlesStillRecordTheSwitches)
{
    // One article that is too long and one that is empty: the switches have to be stored before
    // either refusal returns.
    for (const std::string& article : {repeat("字", 2001), std::string()}) {
        // Clears what the round before wrote; otherwise the second article would pass on the files
        // left by the first.
        std::filesystem::remove_all(*run.taskFolder(settings.taskName));
        std::filesystem::create_directories(*run.taskFolder(settings.taskName));
        EXPECT_NE(CheckRewriteStart(run, settings, article), RewriteCheck::Ready);
        EXPECT_EQ(flag(task_files::kKeywordsSwitch), "真");
        EXPECT_EQ(flag(task_files::kReplacementSwitch), "假");
        EXPECT_EQ(flag(task_files::kImagesSwitch), "真");
        EXPECT_EQ(flag(task_files::kAutoPublishSwitch), "假");

        // The same files read back through the loader, so the stored words and the loaded switches
        // are shown to agree.
        const TaskSettings loaded = LoadTaskSettings(run, settings.taskName);
        EXPECT_TRUE(loaded.keywordsSwitch);
        EXPECT_FALSE(loaded.replacementSwitch);
        EXPECT_TRUE(loaded.imagesSwitch);
        EXPECT_FALSE(loaded.autoPublishSwitch);
    }
}

TEST_F(CheckRewriteStartTest, WithoutATaskNothingIsWritten)
{
    // Has to happen while taskName is still set, since the folder's path is made from it. It takes
    // away the folder SetUp created, which would otherwise be counted below.
    std::filesystem::remove_all(*run.taskFolder(settings.taskName));
    settings.taskName.clear();
    std::filesystem::create_directories(run.workFolder());
    // The task check comes first, whatever the article.
    for (const std::string& article : {std::string("正文"), repeat("字", 2001), std::string()}) {
        // With a task these articles would give Ready, TooLong and Empty, so the same answer for
        // all three shows that the task is checked before the text.
        EXPECT_EQ(CheckRewriteStart(run, settings, article), RewriteCheck::NoTask);
    }
    // The work folder the test made, and nothing in it or beside it.
    EXPECT_EQ(std::distance(std::filesystem::recursive_directory_iterator(dir.path()),
                            std::filesystem::recursive_directory_iterator()),
              1);
}

TEST(RewriteCheckMessage, TheWordsTheUserSees)
{
    EXPECT_EQ(RewriteCheckMessage(RewriteCheck::NoTask), "请先选择任务");
    EXPECT_EQ(RewriteCheckMessage(RewriteCheck::TooLong), "内容已超出限制请删除部分内容!");
    EXPECT_EQ(RewriteCheckMessage(RewriteCheck::Empty), "请先输入内容");
    // Ready has nothing to tell the user, so its message is empty.
    EXPECT_EQ(RewriteCheckMessage(RewriteCheck::Ready), "");
}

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
        // The rule is present in each case, so the switch alone decides whether it is used: the
        // first case keeps "ABC与abc。" although the rule would match it twice.
        settings.replacements = {{"abc", "xyz"}};
        CraftedExchange exchange{answered("改写。"), {}, {}};
        RunRewrite(settings, c.title, c.article, exchange.seam());
        // Comparing with a list of one request also shows that the exchange is called exactly
        // once.
        EXPECT_EQ(exchange.sent, std::vector<std::string>{c.request}) << c.name;
        // In milliseconds, so 300000 is five minutes.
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
    // The order of the cleaning shows in the results. In the noise case, dropping the backslashes
    // and full-width question marks turns "（asasa？sasa)" back into the title marker and mends the
    // word marker, while the ASCII question mark stays. The letter filter has to come after the
    // marked words are taken out, because their markers are made of ASCII letters themselves:
    // "学SEO。" is left first, then "学。", with "SEO" still listed.
    for (const auto& c : cases) {
        TaskSettings settings = plainSettings();
        settings.letterFilter = c.letterFilter;
        CraftedExchange exchange{answered(c.reply), {}, {}};
        const RewriteResult result = RunRewrite(settings, c.title, "原文", exchange.seam());
        EXPECT_EQ(result.status, RewriteStatus::Finished) << c.name;
        // An empty title and no title are different results: empty when a title was sent but the
        // reply has no marker, nullopt when none was sent. In the second case a marker in the
        // reply is left in the article as ordinary text.
        EXPECT_EQ(result.returnedTitle, c.returnedTitle) << c.name;
        EXPECT_EQ(result.article.text, c.article) << c.name;
        EXPECT_EQ(result.markedWords, c.markedWords) << c.name;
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
    // The switches alone decide which steps report. This test sets no keywords, pictures or
    // counts, yet 60 and 80 still appear when their switch is on.
    for (const auto& c : cases) {
        TaskSettings settings = plainSettings();
        settings.keywordsSwitch = c.keywords;
        settings.imagesSwitch = c.images;
        std::vector<int> seen;
        CraftedExchange exchange{answered("改写。"), {}, {}};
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
    // Full stops are written as ASCII dots here, so that the steps after the reply have something
    // to convert; the marked word stands at the end, outside both sentences.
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
    // One link from two keyword rows and, below, two pictures from three addresses: each count is
    // smaller than its list, so the test shows what is left unused.
    settings.keywordCount = "1";
    settings.keywords = {{"http://a.example.com/x.html", "一号词"}, {"http://b.example.com/y.html", "二号词"}};
    settings.imagesSwitch = true;
    settings.imageCount = "2";
    settings.imageLinks = {"http://img.example.com/1.jpg", "http://img.example.com/2.jpg",
                           "http://img.example.com/3.jpg"};
    std::vector<std::size_t> offered;
    RewriteHooks hooks;
    // Rows are counted from 1, so answering 2 chooses the second keyword, whose address and text
    // are in the link expected below.
    hooks.randomRow = [&offered](std::size_t rows) {
        offered.push_back(rows);
        return std::size_t{2};
    };

    const RewriteResult result = RunRewrite(settings, "ABC标题", "ABC与abc。", ExchangeThrough(client), hooks);

    // The replacements run before sending, over title and article alike, and ignore ASCII case:
    // both "ABC" and "abc" arrive as "xyz".
    EXPECT_EQ(service.requests(), std::vector<std::string>{"xyz标题(ASASASASA)xyz与xyz。"});
    EXPECT_EQ(result.status, RewriteStatus::Finished);
    EXPECT_EQ(result.returnedTitle, "新标题");
    EXPECT_EQ(result.markedWords, std::vector<std::string>{"优化"});
    // One draw for the one link, offered both rows.
    EXPECT_EQ(offered, std::vector<std::size_t>{2});

    const std::string link = "<a href=\"http://b.example.com/y.html\">二号词</a>";
    // Leaves out the dot that stands before each inserted picture, because that dot changes
    // between the two checks below. The alt text is the first keyword, whichever row the link
    // drew.
    const auto picture = [](const std::string& address) {
        return "<p style=\"text-align:center;\"><img src=\"" + address + "\"  alt=\"一号词\" /></p>";
    };
    // Before shaping, the dot in front of each picture is still ASCII.
    EXPECT_EQ(result.article.text, "学习技巧." + picture("http://img.example.com/1.jpg") + "网站优化" + link + "." +
                                       picture("http://img.example.com/2.jpg"));
    // RunRewrite took the two addresses it used off the front of the caller's own list; the third
    // waits for the next article.
    EXPECT_EQ(settings.imageLinks, LineList{"http://img.example.com/3.jpg"});
    // Shaping turns the two sentence dots into "。" but leaves those in the link and picture
    // addresses, which would break if they were converted.
    EXPECT_EQ(ShapeFinishedArticle(result.article), "学习技巧。" + picture("http://img.example.com/1.jpg") +
                                                        "网站优化" + link + "。" +
                                                        picture("http://img.example.com/2.jpg"));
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
        // Both steps are switched on with a count and something to insert, so that if either ran
        // after a failure it would have the means to leave a trace.
        settings.keywordsSwitch = true;
        settings.keywordCount = "1";
        settings.keywords = {{"http://a.example.com/x.html", "词"}};
        settings.imagesSwitch = true;
        settings.imageCount = "1";
        settings.imageLinks = {"http://img.example.com/1.jpg"};
        std::vector<int> seen;
        const RewriteResult result = RunRewrite(settings, "标题", "原文。", ExchangeThrough(client),
                                                {.progress = [&seen](int percent) { seen.push_back(percent); }});

        // A failed call is not tried a second time.
        EXPECT_EQ(service.requests().size(), 1u) << c.name;
        EXPECT_EQ(result.status, c.status) << c.name;
        // The timeout answer is passed on as the article text, while a failed call leaves it
        // empty, so callers have to look at the status before using the text.
        EXPECT_EQ(result.article.text, c.article) << c.name;
        EXPECT_TRUE(result.article.insertedMarkup.empty()) << c.name;
        // The title box keeps what the user typed.
        EXPECT_EQ(result.returnedTitle, std::nullopt) << c.name;
        EXPECT_EQ(settings.imageLinks, LineList{"http://img.example.com/1.jpg"}) << c.name;
        // Progress stops at 20; the 50 that finished runs report comes only once a usable reply is
        // there.
        EXPECT_EQ(seen, (std::vector<int>{10, 20})) << c.name;
    }
}
