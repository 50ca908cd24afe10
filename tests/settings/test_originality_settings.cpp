/*
 * Covers the lowest originality a task accepts for publishing, the list of protected words, and
 * the gate that compares an article's percentage with that minimum. The minimum lies in the task's
 * folder, the word list in the root of the run directory.
 */
#include "settings/originality_settings.h"

#include "store/file_kinds.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <filesystem>

using namespace zendra;
using test_support::TempDir;

TEST(OriginalitySettings, RoundTripAndWhatReadsAsNoMinimum)
{
    TempDir dir;
    const RunDirectory run(dir.path());
    std::filesystem::create_directories(*run.taskFolder("站点"));
    EXPECT_EQ(LoadOriginalitySettings(run, "站点"), OriginalitySettings{});

    const OriginalitySettings saved{70, {"ZendraSEO", "北京", "光刻机"}};
    ASSERT_TRUE(SaveOriginalitySettings(run, "站点", saved).saved());
    EXPECT_EQ(LoadOriginalitySettings(run, "站点"), saved);

    // Only 1 to 100 is a minimum; a value outside it, or no number, loads as none.
    for (const char* minimum : {"0", "101", "七十", "-5", ""}) {
        ASSERT_TRUE(WriteValueFile(*run.taskFile("站点", kMinimumOriginalityFile), minimum));
        EXPECT_FALSE(LoadOriginalitySettings(run, "站点").minimumPercent) << minimum;
    }
    // Without a usable task nothing is read or written.
    EXPECT_EQ(SaveOriginalitySettings(run, "..", saved).status, SettingsSaveOutcome::Status::UnusableTask);
    EXPECT_EQ(SaveOriginalitySettings(run, "", saved).status, SettingsSaveOutcome::Status::NoTask);
    EXPECT_FALSE(std::filesystem::exists(run.root() / kProtectedWordsFile));
}

TEST(OriginalitySettings, ProtectedWordsAreTrimmedWithoutBlanksOrRepeats)
{
    // The ideographic space U+3000 is trimmed like a plain one, and a repeated word keeps its
    // first place.
    EXPECT_EQ(ParseProtectedWords("  北京 \r\n\r\n\u3000光刻机\u3000\nZendra\n北京\n"),
              (std::vector<std::string>{"北京", "光刻机", "Zendra"}));
}

TEST(OriginalitySettings, TheGateRefusesOnlyBelowTheMinimum)
{
    // Without a minimum nothing is refused, and 60 against 60 passes. An unknown percentage is
    // refused once a minimum is set.
    EXPECT_FALSE(OriginalityGateRefusal(10, std::nullopt));
    EXPECT_FALSE(OriginalityGateRefusal(std::nullopt, std::nullopt));
    EXPECT_FALSE(OriginalityGateRefusal(60, 60));
    EXPECT_EQ(OriginalityGateRefusal(59, 60), "原创度 59% 低于发布下限 60%，文章没有发布\r\n");
    EXPECT_EQ(OriginalityGateRefusal(std::nullopt, 60),
              "原创度无法计算（文章太短），低于发布下限 60%，文章没有发布\r\n");
}
