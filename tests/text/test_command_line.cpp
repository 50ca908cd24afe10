/*
 * Checks how options are read out of a list of argument strings, written either as two arguments
 * or as one with an equals sign. ReadOptionAt looks at a single index and moves it only when the
 * value sits in the next argument, while TakeOption goes through the whole list, erases what
 * belongs to the option and reports the last occurrence.
 */
#include "text/command_line.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace zendra {
namespace {

using Args = std::vector<std::string>;

TEST(CommandLine, ReadsBothFormsAndMovesPastTheValue)
{
    const Args args = {"--task", "甲", "--title=标 题", "--task", "--out"};
    std::size_t i = 0;
    OptionValue read = ReadOptionAt(args, i, "--task");
    EXPECT_TRUE(read.given());
    EXPECT_EQ(read.value, "甲");
    // The index stops on the value itself, so a loop's own increment then lands on the next
    // argument.
    EXPECT_EQ(i, 1u);

    i = 2;
    EXPECT_EQ(ReadOptionAt(args, i, "--task").status, OptionValue::Status::Absent);
    read = ReadOptionAt(args, i, "--title");
    EXPECT_EQ(read.value, "标 题");
    EXPECT_EQ(i, 2u);

    // "--task" followed by another option still takes it as its value; only the end is missing.
    i = 3;
    EXPECT_EQ(ReadOptionAt(args, i, "--task").value, "--out");
    i = 4;
    EXPECT_TRUE(ReadOptionAt(args, i, "--out").missing());
    // A longer option that merely begins with the name is another option.
    const Args longer = {"--tasks", "x"};
    i = 0;
    EXPECT_EQ(ReadOptionAt(longer, i, "--task").status, OptionValue::Status::Absent);
}

TEST(CommandLine, TakeOptionRemovesEveryOccurrenceAndTheLastWins)
{
    Args args = {"--run-dir", "/a", "rewrite", "--run-dir=/b", "--task", "x"};
    const OptionValue taken = TakeOption(args, "--run-dir");
    EXPECT_EQ(taken.value, "/b");
    EXPECT_EQ(args, (Args{"rewrite", "--task", "x"}));

    Args missing = {"--run-dir=/a", "rewrite", "--run-dir"};
    // The last occurrence lacks a value, and that outweighs the earlier /a; both are erased even
    // so.
    EXPECT_TRUE(TakeOption(missing, "--run-dir").missing());
    EXPECT_EQ(missing, Args{"rewrite"});

    Args none = {"rewrite"};
    EXPECT_EQ(TakeOption(none, "--run-dir").status, OptionValue::Status::Absent);
    EXPECT_EQ(none, Args{"rewrite"});
}

} // namespace
} // namespace zendra
