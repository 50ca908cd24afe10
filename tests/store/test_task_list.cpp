/*
 * Pins down how a task list is stored by sending names through WriteTaskList and ReadTaskList and
 * by giving the reader bytes it did not write. Each line holds one name; the reader takes CRLF or
 * bare LF, UTF-8 or GBK.
 */
#include "store/task_list.h"

#include "store/file_kinds.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

using namespace zendra;
using zendra::test_support::dataPath;
using zendra::test_support::readBytes;
using zendra::test_support::TempDir;
using zendra::test_support::writeBytes;

TEST(TaskList, WriteThenReadGivesBackEveryName)
{
    TempDir dir;
    const auto path = dir / "任务.txt";
    // Names that a separator, trimming, case folding or a GBK-only encoding would damage. The
    // comparison is on vectors, so order counts too.
    const std::vector<std::string> names = {
        " leading and trailing spaces ",
        "star*",
        "bar|bar",
        "\"quoted\"",
        "'single'",
        "中文任务",
        "abc",
        "ABC",
        "a||b",
        "[section]",
        "key=value",
        "😀 outside GBK",
        "…《》“”",
    };
    ASSERT_TRUE(WriteTaskList(path, names));
    EXPECT_EQ(ReadTaskList(path), names);

    // The empty list must cut the file just written to zero bytes, not leave it alone. A missing
    // file reads the same way.
    ASSERT_TRUE(WriteTaskList(path, {}));
    EXPECT_EQ(readBytes(path), "");
    EXPECT_TRUE(ReadTaskList(path).empty());
    EXPECT_TRUE(ReadTaskList(dir / "missing.txt").empty());
}

TEST(TaskList, ReadsAWindowsWrittenFile)
{
    EXPECT_EQ(ReadTaskList(dataPath("store/windows_run/任务.txt")),
              (std::vector<std::string>{"新闻站 A", "图片站*|\"引号\"", "abc", "ABC"}));
}

TEST(TaskList, ReadsAListEditedByHand)
{
    TempDir dir;
    const auto path = dir / "任务.txt";
    const struct {
        const char* what;
        std::string bytes;
        std::vector<std::string> names;
    } cases[] = {
        {"UTF-8 with LF", "新闻站 A\n图片\n", {"新闻站 A", "图片"}},
        {"UTF-8 with a mark", "\xEF\xBB\xBF新闻站\r\n", {"新闻站"}},
        // 通 in GBK is also a well-formed two-byte UTF-8 sequence.
        {"one short GBK name", "\xCD\xA8\r\n", {"通"}},
    };
    for (const auto& c : cases) {
        writeBytes(path, c.bytes);
        EXPECT_EQ(ReadTaskList(path), c.names) << c.what;
    }
}

TEST(TaskList, EmptyLinesCarryNoTask)
{
    TempDir dir;
    // Splits into "", a, "", b and an unterminated c; blanks are dropped, the last line still
    // counts.
    writeBytes(dir / "任务.txt", "\r\na\r\n\r\nb\nc");
    EXPECT_EQ(ReadTaskList(dir / "任务.txt"), (std::vector<std::string>{"a", "b", "c"}));
}
