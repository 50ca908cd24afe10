/*
 * Pins down the text helpers that ignore case or trim: they treat ASCII letters alone as having
 * case, and work on bytes, so UTF-8 text passes through unchanged.
 */
#include "text/ascii.h"

#include <gtest/gtest.h>

#include <string>

namespace zendra {
namespace {

TEST(Ascii, FoldsOnlyTheAsciiLetters)
{
    // The bytes of 啊 (E5 95 8A) and of Ａ (EF BC A1) hold no ASCII letters and stay as they are.
    EXPECT_EQ(AsciiLower("AbC-啊Ａz09[@"), "abc-啊Ａz09[@");
    EXPECT_EQ(AsciiLower(""), "");
    EXPECT_TRUE(EqualsIgnoringAsciiCase("Cookie", "cOOKIE"));
    EXPECT_FALSE(EqualsIgnoringAsciiCase("Cookie", "Cookies"));
    // These full-width letters are a case pair in Unicode, but their bytes differ (EF BC A1 and EF
    // BD 81) and none is an ASCII letter.
    EXPECT_FALSE(EqualsIgnoringAsciiCase("Ａ", "ａ"));
}

TEST(Ascii, FindsAndComparesPrefixesIgnoringCase)
{
    // The result counts from the start of the text, not from the search start: searching from 3
    // skips the match at 2 and gives 10. An empty needle matches where the search starts, while a
    // start beyond the end finds nothing.
    const struct {
        std::string text;
        std::string needle;
        std::size_t from;
        std::size_t expected;
    } cases[] = {
        {"Set-Cookie: a", "set-cookie:", 0, 0},
        {"x UTF-8 y utf-8", "utf-8", 2, 2},
        {"x UTF-8 y utf-8", "utf-8", 3, 10},
        {"abc", "abcd", 0, std::string::npos},
        {"abc", "", 1, 1},
        {"abc", "a", 4, std::string::npos},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(FindIgnoringAsciiCase(c.text, c.needle, c.from), c.expected) << c.text << " / " << c.needle;
    }
    EXPECT_TRUE(StartsWithIgnoringAsciiCase("HTTPS://x", "https://"));
    EXPECT_FALSE(StartsWithIgnoringAsciiCase("http", "https"));
    EXPECT_TRUE(ContainsIgnoringAsciiCase("text/html; Charset=UTF-8", "utf-8"));
}

TEST(Ascii, TrimsTheGivenCharactersAtBothEnds)
{
    EXPECT_EQ(Trim(" \t a b \t "), "a b");
    EXPECT_EQ(Trim(" \t "), "");
    // Without a second argument line breaks stay, as only spaces and tabs are trimmed.
    EXPECT_EQ(Trim("\r\nx\r\n"), "\r\nx\r\n");
    EXPECT_EQ(Trim("\r\nx \r\n", " \r\n"), "x");
    EXPECT_EQ(Trim("\t x \t", " "), "\t x \t");
}

} // namespace
} // namespace zendra
