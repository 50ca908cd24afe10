#include "settings/keyword_settings.h"
#include "settings/replacement_settings.h"

#include "support/temp_dir.h"
#include "text/encoding.h"

#include <gtest/gtest.h>

#include <filesystem>

using namespace zendra;
using zendra::test_support::readBytes;
using zendra::test_support::TempDir;
using zendra::test_support::writeBytes;

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kTask = "站点甲";

// A run directory in which the folder of kTask already exists. dir must stay declared before run,
// because members are initialised in that order and run takes its path. file() dereferences the
// result of taskFile unchecked, so it suits only names that taskFile accepts.
struct TaskRun {
    TempDir dir;
    RunDirectory run{dir.path()};
    fs::path file(std::string_view name) const { return *run.taskFile(kTask, name); }
    TaskRun() { fs::create_directories(*run.taskFolder(kTask)); }
};

} // namespace

TEST(KeywordSettings, LoadsOnlyLinesWithTwoNonEmptySides)
{
    TaskRun task;
    // c|| has an empty right side and d||e||f has three parts, so only the first and last lines
    // become pairs.
    writeBytes(task.file("关键词.txt"), "a||b\r\n\r\nc||\r\nd||e||f\r\ng||h\r\n");
    writeBytes(task.file("插入关键词.txt"), "3");
    // The limits are plain text: abc is no number, yet it is loaded as it stands.
    writeBytes(task.file("字数限制.ini"), Utf8ToGb18030("[最小]\r\n最小=10\r\n[最大]\r\n最大=abc\r\n"));
    const KeywordSettings s = LoadKeywordSettings(task.run, kTask);
    EXPECT_EQ(s.keywords, (PairList{{"a", "b"}, {"g", "h"}}));
    EXPECT_EQ(s.keywordCount, "3");
    EXPECT_EQ(s.minWords, "10");
    EXPECT_EQ(s.maxWords, "abc");

    // A task that has no folder loads as empty settings, not as an error.
    const KeywordSettings none = LoadKeywordSettings(task.run, "没有的任务");
    EXPECT_TRUE(none.keywords.empty());
    // The joined text is empty only if all three values are.
    EXPECT_EQ(none.keywordCount + none.minWords + none.maxWords, "");
}

TEST(KeywordSettings, SaveRefusesMinimumAboveMaximumAndKeepsTheTypedText)
{
    // The rows agree with a limit that is no number counting as 0: abc to 5 is 0 to 5 and is
    // saved, 5 to abc is 5 to 0 and is refused. Equal empty limits pass. What is stored is the
    // typed text, not the number.
    const struct {
        const char* min;
        const char* max;
        bool saved;
    } cases[] = {
        {"10", "9", false}, {"abc", "5", true}, {"9", "10", true}, {"", "", true}, {"5", "abc", false},
    };
    for (const auto& c : cases) {
        TaskRun task;
        const KeywordSettings s{{{"http://a", "甲"}}, "2", c.min, c.max};
        const SettingsSaveOutcome outcome = SaveKeywordSettings(task.run, kTask, s);
        EXPECT_EQ(outcome.saved(), c.saved) << c.min << " / " << c.max;
        if (!c.saved) {
            EXPECT_EQ(outcome.status, SettingsSaveOutcome::Status::MinAboveMax);
            // The limits have to be checked before the first file is written, or a refused save
            // would leave half of the new settings behind.
            EXPECT_FALSE(fs::exists(task.file("关键词.txt"))) << "nothing is written";
            continue;
        }
        const KeywordSettings back = LoadKeywordSettings(task.run, kTask);
        EXPECT_EQ(back.minWords, c.min);
        EXPECT_EQ(back.maxWords, c.max);
        EXPECT_EQ(back.keywords, s.keywords);
        EXPECT_EQ(readBytes(task.file("关键词.txt")), "http://a||\xBC\xD7\r\n") << "GBK, CR LF";
    }
}

TEST(KeywordSettings, SaveNeedsATaskCreatesItsFolderAndWritesAnEmptyList)
{
    TempDir dir;
    const RunDirectory run(dir.path());
    EXPECT_EQ(SaveKeywordSettings(run, "", {}).status, SettingsSaveOutcome::Status::NoTask);
    // As a folder name, .. means the parent directory, so it gets a status of its own, apart from
    // the missing name.
    EXPECT_EQ(SaveKeywordSettings(run, "..", {}).status, SettingsSaveOutcome::Status::UnusableTask);
    EXPECT_TRUE(fs::is_empty(dir.path())) << "nothing written for no task";

    ASSERT_TRUE(SaveKeywordSettings(run, "新任务", {}).saved());
    EXPECT_EQ(readBytes(*run.taskFile("新任务", "关键词.txt")), "");
    EXPECT_EQ(readBytes(*run.taskFile("新任务", "插入关键词.txt")), "");
}

TEST(KeywordSettings, SaveNamesTheFileItCouldNotWrite)
{
    TaskRun task;
    // A directory of that name makes the write fail even for root, whom file permissions would not
    // stop.
    fs::create_directories(task.file("关键词.txt")); // a folder where the list goes
    const SettingsSaveOutcome outcome = SaveKeywordSettings(task.run, kTask, {{{"a", "b"}}, "1", "", ""});
    EXPECT_EQ(outcome.status, SettingsSaveOutcome::Status::WriteFailed);
    EXPECT_EQ(outcome.failedFile, "关键词.txt");
}

TEST(KeywordSettings, AddedAddressesGetASchemeOnlyWhenTheyHaveNone)
{
    const struct {
        const char* typed;
        const char* stored;
    } cases[] = {
        {"abc", "http://abc"},         {"www.x.com/a", "http://www.x.com/a"},
        {"http://x", "http://x"},      {"https://x", "https://x"},
        {"HTTP://X", "HTTP://X"},      {"Https://x", "Https://x"},
        {"http:/x", "http://http:/x"}, {"ftp://x", "http://ftp://x"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(LinkAddressForAdd(c.typed), c.stored) << c.typed;
    }
}

TEST(KeywordSettings, CountLabelsAndImportedFiles)
{
    EXPECT_EQ(KeywordCountLabel(0, CountWording::AfterLoadOrAdd), "共0关键词");
    EXPECT_EQ(KeywordCountLabel(12, CountWording::AfterChange), "共12个关键词");

    // UTF-8 as most Linux files are, GBK as Windows writes them; lines without "||" add nothing.
    EXPECT_EQ(ReadImportedPairs("abc||中文\nx.com||键\n"), (PairList{{"abc", "中文"}, {"x.com", "键"}}));
    EXPECT_EQ(ReadImportedPairs("a||\xD6\xD0\xCE\xC4\r\n"), (PairList{{"a", "中文"}}));
    EXPECT_TRUE(ReadImportedPairs("no pairs here\r\nnone\r\n").empty());
    EXPECT_TRUE(ReadImportedPairs(std::string("\x89PNG\r\n\x1A\n\0\0", 10)).empty());

    // Imported keyword addresses follow Add's rule: http:// only where no scheme was written.
    EXPECT_EQ(ReadImportedKeywords("www.example.com/fanqie||番茄\nHTTPS://a.com||甲\nhttp://b.com||乙\n"),
              (PairList{{"http://www.example.com/fanqie", "番茄"}, {"HTTPS://a.com", "甲"}, {"http://b.com", "乙"}}));
}

TEST(ReplacementSettings, SwitchFileAndOneSidedRules)
{
    TaskRun task;
    EXPECT_TRUE(LoadReplacementSettings(task.run, kTask).filterSpecialCharacters) << "missing file means on";
    // The whole content of the file is compared, so the line break alone turns the switch off.
    writeBytes(task.file("记录特殊字符.txt"), "\xD5\xE6\r\n"); // 真 and a line break
    EXPECT_FALSE(LoadReplacementSettings(task.run, kTask).filterSpecialCharacters);
    writeBytes(task.file("记录特殊字符.txt"), "\xD5\xE6");
    EXPECT_TRUE(LoadReplacementSettings(task.run, kTask).filterSpecialCharacters);

    EXPECT_TRUE(CanAddReplacement("a", "b"));
    EXPECT_FALSE(CanAddReplacement("a", ""));
    EXPECT_FALSE(CanAddReplacement("", "b"));
    EXPECT_FALSE(CanAddReplacement("", ""));

    // The second rule holds the separator || in its own text and does not survive the round trip;
    // only the first one comes back.
    const ReplacementSettings s{{{"旧", "新"}, {"a||", "x"}}, false};
    ASSERT_TRUE(SaveReplacementSettings(task.run, kTask, s).saved());
    EXPECT_EQ(readBytes(task.file("记录特殊字符.txt")), "\xBC\xD9");
    const ReplacementSettings back = LoadReplacementSettings(task.run, kTask);
    EXPECT_FALSE(back.filterSpecialCharacters);
    EXPECT_EQ(back.replacements, (PairList{{"旧", "新"}}));
    EXPECT_EQ(SaveReplacementSettings(task.run, "", s).status, SettingsSaveOutcome::Status::NoTask);
}
