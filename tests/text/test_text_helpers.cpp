/*
 * Pins down how the text helpers cut, collect, replace, split, count and percent-encode text.
 * Three helpers have a table of cases each: a row holds a name, the arguments and the expected
 * result, and one parameterized test body hands the row to the helper and compares. The smaller
 * helpers are checked by direct calls in two plain tests. Many rows settle edge cases, such as
 * empty or missing markers, start positions out of range and Chinese text, so a changed result
 * there is a changed contract.
 */
#include "text/text_helpers.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace zendra {
namespace {

// GoogleTest calls this with its parameter info to build the last part of the test's name. It
// works for any case struct with a name member; that name must be unique within its table and made
// of letters and digits, or GoogleTest rejects the suite.
constexpr auto nameOfRow = [](const auto& row) { return std::string(row.param.name); };

using Texts = std::vector<std::string>;

struct BetweenCase {
    const char* name;
    std::string text;
    std::string start;
    std::string end;
    std::string expected;
};

class TextBetweenTest : public testing::TestWithParam<BetweenCase> {};

TEST_P(TextBetweenTest, CutsBetweenMarkers)
{
    const BetweenCase& c = GetParam();
    EXPECT_EQ(TextBetween(c.text, c.start, c.end), c.expected);
}

// An empty start marker matches at the beginning of the text, while a missing marker on either
// side gives an empty result instead of the rest of the text. In "x|mid|y" with "|" for both
// markers, the end search has to begin behind the first "|"; otherwise it would find that same bar
// again and return nothing.
INSTANTIATE_TEST_SUITE_P(
    Cases, TextBetweenTest,
    testing::Values(BetweenCase{"EmptyStartBeginsAtTextStart", "abXcd", "", "X", "ab"},
                    BetweenCase{"OnlyFirstStartMarkerCounts", "aLbRcLdR", "L", "R", "b"},
                    BetweenCase{"EndMissingGivesEmpty", "aLbc", "L", "R", ""},
                    BetweenCase{"StartMissingGivesEmpty", "abRc", "L", "R", ""},
                    // The end marker is searched only after the start marker, not from the text's beginning.
                    BetweenCase{"EndBeforeStartIsNotUsed", "RaLbRc", "L", "R", "b"},
                    BetweenCase{"AdjacentMarkersGiveEmpty", "aLRb", "L", "R", ""},
                    BetweenCase{"StartEqualsEnd", "x|mid|y", "|", "|", "mid"},
                    BetweenCase{"ExactCase", "aLbrcRd", "L", "R", "brc"},
                    BetweenCase{"TitleSplit", "标题文字（asasasasa)正文第一句。", "", "（asasasasa)", "标题文字"},
                    BetweenCase{"ChineseMarkersAndText", "前言【开始】中文内容【结束】后记", "【开始】", "【结束】",
                                "中文内容"}),
    nameOfRow);

struct AllBetweenCase {
    const char* name;
    std::string text;
    std::string start;
    std::string end;
    Texts expected;
};

class AllTextsBetweenTest : public testing::TestWithParam<AllBetweenCase> {};

TEST_P(AllTextsBetweenTest, CollectsEveryPiece)
{
    const AllBetweenCase& c = GetParam();
    EXPECT_EQ(AllTextsBetween(c.text, c.start, c.end), c.expected);
}

// Each start marker opens a piece that runs to the next start marker or to the end of the text,
// and an end marker cuts it short. "L1L2R" therefore gives "1" and "2". An empty piece without an
// end marker is dropped, but "LR" keeps its empty text because the end marker is there: "LLaRL"
// has the pieces "", "aR" and "", and only "a" comes out.
INSTANTIATE_TEST_SUITE_P(
    Cases, AllTextsBetweenTest,
    testing::Values(AllBetweenCase{"TwoPieces", "xL1RyL2Rz", "L", "R", {"1", "2"}},
                    AllBetweenCase{"PieceWithoutEndRunsToNextStart", "L1L2R", "L", "R", {"1", "2"}},
                    AllBetweenCase{"EndDirectlyAfterStartKeepsEmptyText", "LR", "L", "R", {""}},
                    AllBetweenCase{"NoStartMarker", "abc", "L", "R", {}},
                    AllBetweenCase{"EmptyPiecesYieldNothing", "LLaRL", "L", "R", {"a"}},
                    AllBetweenCase{"LastPieceWithoutEndRunsToTextEnd", "L1RxL2", "L", "R", {"1", "2"}},
                    AllBetweenCase{"RepeatsStay", "L1RL1R", "L", "R", {"1", "1"}},
                    AllBetweenCase{"MultiByteMarkers",
                                   "liiianciiii1伪原创liiianciiii2正文liiianciiii1关键词liiianciiii2",
                                   "liiianciiii1",
                                   "liiianciiii2",
                                   {"伪原创", "关键词"}},
                    AllBetweenCase{"ChineseMarkers", "图片：《一》，《二》。", "《", "》", {"一", "二"}},
                    AllBetweenCase{"EmptyStartMarkerFindsNothing", "abc", "", "b", {}},
                    AllBetweenCase{"EmptyEndMarkerKeepsWholePiece", "xLabLcd", "L", "", {"ab", "cd"}}),
    nameOfRow);

struct ReplaceCase {
    const char* name;
    std::string text;
    // No value means no limit, which differs from 0, where nothing is replaced. The limit holds
    // for each pair separately: "aabb" with count 1 becomes "xabb" after the first pair and "xayb"
    // after the second.
    std::optional<int> count;
    // Counted from 1, in bytes. With start 2 in "a-a-a" the first "a" is passed over but stays in
    // the result, giving "a-b-a"; values below 1 act as 1.
    int start;
    bool ignoreCase;
    // Each pair works on the result of the pair before it, so their order matters: "abc" with a to
    // b and then b to c goes through "bbc" to "ccc".
    std::vector<ReplacePair> pairs;
    std::string expected;
};

class ReplaceInOrderTest : public testing::TestWithParam<ReplaceCase> {};

TEST_P(ReplaceInOrderTest, Replaces)
{
    const ReplaceCase& c = GetParam();
    EXPECT_EQ(ReplaceInOrder(c.text, c.count, c.start, c.ignoreCase, c.pairs), c.expected);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ReplaceInOrderTest,
    testing::Values(
        ReplaceCase{"FirstOccurrenceIgnoringCase", "ABC abc", 1, 1, true, {{"abc", "X"}}, "X abc"},
        ReplaceCase{"AllOccurrences", "abcabc", std::nullopt, 1, false, {{"b", "_"}}, "a_ca_c"},
        ReplaceCase{"ExactCaseSkipsOtherCase", "ABC abc", 1, 1, false, {{"abc", "X"}}, "ABC X"},
        ReplaceCase{"CountLimitsReplacements", "aaaa", 2, 1, false, {{"a", "b"}}, "bbaa"},
        ReplaceCase{"CountZeroReplacesNothing", "aaaa", 0, 1, false, {{"a", "b"}}, "aaaa"},
        // Matches do not overlap: "aa" in "aaa" is replaced once.
        ReplaceCase{"NonOverlapping", "aaa", std::nullopt, 1, false, {{"aa", "b"}}, "ba"},
        // The replacement contains the find text; it must not be replaced again.
        ReplaceCase{"InsertedTextNotRescanned", "ab", std::nullopt, 1, false, {{"a", "aa"}}, "aab"},
        ReplaceCase{"StartSkipsEarlierOccurrencesKeepsPrefix", "a-a-a", 1, 2, false, {{"a", "b"}}, "a-b-a"},
        ReplaceCase{"StartBelowOneCountsAsOne", "aXa", 1, -5, false, {{"a", "b"}}, "bXa"},
        ReplaceCase{"StartPastEndReplacesNothing", "abc", std::nullopt, 4, false, {{"c", "x"}}, "abc"},
        ReplaceCase{"StartAtLastByte", "abc", std::nullopt, 3, false, {{"c", "x"}}, "abx"},
        ReplaceCase{
            "PairsApplyInOrderOnPreviousResult", "abc", std::nullopt, 1, false, {{"a", "b"}, {"b", "c"}}, "ccc"},
        ReplaceCase{"EmptyFindIsSkipped", "abc", std::nullopt, 1, false, {{"", "x"}, {"b", "y"}}, "ayc"},
        ReplaceCase{"CountAppliesPerPair", "aabb", 1, 1, false, {{"a", "x"}, {"b", "y"}}, "xayb"},
        ReplaceCase{"ReplaceWithEmpty", "a,b,c", std::nullopt, 1, false, {{",", ""}}, "abc"},
        ReplaceCase{"ChineseText",
                    "我们在北京，北京很大。",
                    1,
                    1,
                    true,
                    {{"北京", "<a>北京</a>"}},
                    "我们在<a>北京</a>，北京很大。"},
        // Case folding must leave multi-byte characters alone: Ｘ (full-width) is not x.
        ReplaceCase{"FoldsAsciiOnly", "Ｘx", std::nullopt, 1, true, {{"X", "y"}}, "Ｘy"},
        ReplaceCase{"MixedCaseAroundChinese", "中文SeO中文", 1, 1, true, {{"seo", "优化"}}, "中文优化中文"}),
    nameOfRow);

// These helpers compare bytes exactly, with no folding of letter case, and look for the next match
// behind the previous one.
TEST(ReplaceAllAndSplitAt, ExactAndNeverRescanned)
{
    EXPECT_EQ(ReplaceAll("a||b||", "||", "\r\n"), "a\r\nb\r\n");
    // The replacement holds the find text: it is not replaced again.
    EXPECT_EQ(ReplaceAll("aXa", "a", "aa"), "aaXaa");
    EXPECT_EQ(ReplaceAll("Seo seo", "seo", "x"), "Seo x");
    // An empty find text leaves the input as it is; it would otherwise match at every position.
    EXPECT_EQ(ReplaceAll("abc", "", "x"), "abc");

    // The pieces are views into the literal, which lives as long as the program, so comparing them
    // after the call is valid. A separator at the very end yields a last empty piece.
    EXPECT_EQ(SplitAt("12 & 新闻 & ", " & "), (std::vector<std::string_view>{"12", "新闻", ""}));
    // Empty text still gives one piece, the empty one, so a caller can count on a first element
    // here.
    EXPECT_EQ(SplitAt("", "\r\n"), std::vector<std::string_view>{""});
    EXPECT_EQ(SplitAt("a\r\n\r\nb", "\r\n"), (std::vector<std::string_view>{"a", "", "b"}));
    // An empty separator splits nowhere and returns the whole text as one piece.
    EXPECT_EQ(SplitAt("abc", ""), std::vector<std::string_view>{"abc"});

    EXPECT_EQ(CountAll("aaaa", "aa"), 2u); // without overlap
    EXPECT_EQ(CountAll("北京和北京", "北京"), 2u);
    EXPECT_EQ(CountAll("Seo seo", "seo"), 1u);
    EXPECT_EQ(CountAll("abc", ""), 0u);
}

// Letters, digits, hyphen and dot pass through. Underscore and tilde are escaped too, unlike in
// encoders that keep all unreserved URL characters, so such an encoder can't be swapped in without
// changing the output.
TEST(PercentEncode, UpperCaseHexForEveryByteButLettersDigitsHyphenAndDot)
{
    // A space becomes "%20", not the "+" of HTML form encoding.
    EXPECT_EQ(PercentEncode("a b"), "a%20b");
    EXPECT_EQ(PercentEncode("A-z.09"), "A-z.09");
    EXPECT_EQ(PercentEncode("_~/?&="), "%5F%7E%2F%3F%26%3D");
    // The escapes are made per UTF-8 byte, so each of these three-byte characters turns into three
    // escapes.
    EXPECT_EQ(PercentEncode("中文"), "%E4%B8%AD%E6%96%87");
    EXPECT_EQ(PercentEncode(""), "");
}

} // namespace
} // namespace zendra
