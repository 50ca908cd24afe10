#include "store/task_names.h"

#include "store/run_directory.h"

#include <gtest/gtest.h>

using namespace zendra;

TEST(TaskNameFilter, RemovesRefusedCharactersAndKeepsTheCaretFromTheEnd)
{
    const struct {
        const char* typed;
        int caret;
        const char* text;
        int caretAfter;
    } cases[] = {
        {"a/b:c", 5, "abc", 3},                     // typed at the end: caret stays at the end
        {"《新闻站》", 5, "新闻站", 3},             // pasted between the marks
        {"ab/", 3, "ab", 2},                        // the character just typed goes, the caret with it
        {"a/bc", 2, "abc", 1},                      // typed in the middle
        {"ab/c", 1, "abc", 0},                      // removal after the caret still moves it left
        {"///", 0, "", 0},                          // never before the start
        {"a b*|\"c\"", 8, "a b*|\"c\"", 8},         // spaces, *, | and quotes are allowed
        {"\\/:$?<>~!@#%^&()-+=;,.`’“”", 27, "", 0}, // every refused character
        {"x😀/", 4, "x😀", 3},                        // the caret counts UTF-16 units
    };
    for (const auto& c : cases) {
        const FilteredName result = FilterTaskName(c.typed, c.caret);
        EXPECT_EQ(result.text, c.text) << c.typed;
        EXPECT_EQ(result.caret, c.caretAfter) << c.typed;
    }
}

TEST(TaskNameTaken, ExactAndCaseSensitive)
{
    const std::vector<std::string> names = {"abc", "新闻", "a b"};
    EXPECT_TRUE(IsTaskNameTaken(names, ""));
    EXPECT_TRUE(IsTaskNameTaken({}, ""));
    EXPECT_TRUE(IsTaskNameTaken(names, "新闻"));
    EXPECT_FALSE(IsTaskNameTaken(names, "ABC"));
    EXPECT_FALSE(IsTaskNameTaken(names, "a b "));
}

TEST(SafeFileName, NamesThatWouldLeaveTheirFolderAreRefused)
{
    for (const char* name : {"", ".", "..", "a/b", "a\\b", "../x", "a\nb", "a\rb", "tab\there"}) {
        EXPECT_FALSE(IsSafeFileName(name)) << name;
    }
    for (const char* name : {"任务", "a..b", "...", ".hidden", "star*", "bar|", " spaced "}) {
        EXPECT_TRUE(IsSafeFileName(name)) << name;
    }
}
