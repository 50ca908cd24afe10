/*
 * Checks what is done to an article around a rewrite: line breaks made uniform, the title split
 * off a reply, and the check before a rewrite starts, with its length rule and messages. That
 * check both returns a verdict and writes the task's switches to files, so its tests look at the
 * folder as well as the result. They share a fixture that gives each test its own temporary folder
 * and settings for a task whose folder already exists.
 */
#include "rewrite/rewrite_job.h"

#include "net/rewrite_wire.h"
#include "store/file_kinds.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <filesystem>

using namespace zendra;
using test_support::TempDir;

namespace {

// Takes a string and not a char because 字 is three bytes in UTF-8.
std::string repeat(std::string_view piece, std::size_t times)
{
    std::string text;
    for (std::size_t i = 0; i < times; ++i) {
        text.append(piece);
    }
    return text;
}

} // namespace

TEST(NormaliseLineBreaks, EveryBreakBecomesCrLf)
{
    // CR and LF make one break only in that order. The mixed row holds four breaks, CR LF, LF, CR
    // and a last LF, and gives four CR LF; text already in CR LF comes back unchanged.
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
    for (const auto& c : cases) {
        EXPECT_EQ(NormaliseLineBreaks(c.text), c.expected) << c.name;
    }
}

TEST(SplitReturnedTitle, TitleBeforeTheEarliestMarkerAndItsRepeatsRemoved)
{
    const std::vector<std::string_view> single = {kReplyTitleMarker};
    const std::vector<std::string_view> both = {kReplyTitleMarker, kBatchReplyTitleMarker};
    // In the repeated row, T2 is taken as the title and the later "T2（asasasasa)" is cut, leaving
    // A2 and B joined. In the last row the full-width marker wins because it stands first in the
    // reply, though it is second in the list, and the repeat is removed although it uses the other
    // form.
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
        // A copy, because SplitReturnedTitle returns the title and cuts the text in place.
        std::string text = c.reply;
        EXPECT_EQ(SplitReturnedTitle(text, c.markers), c.title) << c.name;
        EXPECT_EQ(text, c.text) << c.name;
    }
}

class CheckRewriteStartTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The values alternate between on and off, so two neighbouring switches written to each
        // other's files would be noticed.
        settings.taskName = "任务";
        settings.keywordsSwitch = true;
        settings.replacementSwitch = false;
        settings.imagesSwitch = true;
        settings.autoPublishSwitch = false;
        std::filesystem::create_directories(*run.taskFolder(settings.taskName));
    }

    // An empty optional equals no string, so a flag that could not be read fails the comparison
    // with 真 or 假.
    std::optional<std::string> flag(std::string_view file) const
    {
        return ReadTextFile(*run.taskFile(settings.taskName, file));
    }

    // dir must stay ahead of run: members are initialised in the order of declaration, and run is
    // built from dir's path.
    TempDir dir;
    RunDirectory run{dir.path()};
    TaskSettings settings;
};

TEST_F(CheckRewriteStartTest, CountsUtf16UnitsUpToTwoThousand)
{
    const std::string astral = "𠀀"; // outside the basic plane: two UTF-16 units
    // The limit is inclusive and is not in bytes: 2000 字 are 6000 bytes and still pass. An astral
    // character takes two places, so 1998 + 2 is Ready and 1999 + 2 is TooLong. With breaks, 1000
    // times "字\r\n" counts 1000 characters and 1000 breaks, exactly 2000.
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
    // The full-width space lies outside ASCII, so a test for ASCII blanks alone would let the
    // second row through as content.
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
    // Four characters and three breaks make 7; counting the CR LF as two units would give 8.
    EXPECT_EQ(ArticleLength("一\r\n二\n三\r四"), 7U);
    EXPECT_EQ(ArticleLength("\r\r\n\n"), 3U) << "CR, CR LF, LF";
    EXPECT_EQ(ArticleLength("𠀀a"), 3U) << "outside the basic plane: two UTF-16 units";
    EXPECT_EQ(ArticleLength(""), 0U);
}

TEST_F(CheckRewriteStartTest, RefusedArticlesStillRecordTheSwitches)
{
    for (const std::string& article : {repeat("字", 2001), std::string()}) {
        // The folder is made afresh for each article, or the flags left by the first round would
        // satisfy the second.
        std::filesystem::remove_all(*run.taskFolder(settings.taskName));
        std::filesystem::create_directories(*run.taskFolder(settings.taskName));
        EXPECT_NE(CheckRewriteStart(run, settings, article), RewriteCheck::Ready);
        EXPECT_EQ(flag(task_files::kKeywordsSwitch), "真");
        EXPECT_EQ(flag(task_files::kReplacementSwitch), "假");
        EXPECT_EQ(flag(task_files::kImagesSwitch), "真");
        EXPECT_EQ(flag(task_files::kAutoPublishSwitch), "假");

        // Loading the files again shows that the words written are ones the loader turns back into
        // the same switches.
        const TaskSettings loaded = LoadTaskSettings(run, settings.taskName);
        EXPECT_TRUE(loaded.keywordsSwitch);
        EXPECT_FALSE(loaded.replacementSwitch);
        EXPECT_TRUE(loaded.imagesSwitch);
        EXPECT_FALSE(loaded.autoPublishSwitch);
    }
}

TEST_F(CheckRewriteStartTest, WithoutATaskNothingIsWritten)
{
    // Removed while the name is still set, because the folder's path is derived from it.
    std::filesystem::remove_all(*run.taskFolder(settings.taskName));
    settings.taskName.clear();
    // The work folder is there so that a stray write would have somewhere to land and be counted
    // below.
    std::filesystem::create_directories(run.workFolder());
    // The task check comes first, whatever the article.
    for (const std::string& article : {std::string("正文"), repeat("字", 2001), std::string()}) {
        EXPECT_EQ(CheckRewriteStart(run, settings, article), RewriteCheck::NoTask);
    }
    // The work folder the test made, and nothing in it or beside it.
    EXPECT_EQ(std::distance(std::filesystem::recursive_directory_iterator(dir.path()),
                            std::filesystem::recursive_directory_iterator()),
              1);
}

TEST(RewriteCheckMessage, TheWordsTheUserSees)
{
    // Ready is the one verdict here without words: it gives an empty string.
    EXPECT_EQ(RewriteCheckMessage(RewriteCheck::NoTask), "请先选择任务");
    EXPECT_EQ(RewriteCheckMessage(RewriteCheck::TooLong), "内容已超出限制请删除部分内容!");
    EXPECT_EQ(RewriteCheckMessage(RewriteCheck::Empty), "请先输入内容");
    EXPECT_EQ(RewriteCheckMessage(RewriteCheck::Ready), "");
}
