/*
 * Checks a regular expression matcher and a literal substring counter, against hand-worked results
 * and against each other. A RegexMatcher does its searching inside Create and keeps the pattern,
 * the subject and the recorded matches; the calls for counts, texts and replacements work from
 * that stored state, so a time budget has to be set before Create. Matches and groups are numbered
 * from 1, and positions are byte offsets into the UTF-8 subject. Tables of named rows drive the
 * parameterized suites, and matchesOf turns one matcher's results into a list that can be compared
 * as a whole.
 */
#include "text/regex_matcher.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <ostream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace zendra {
namespace {

// Googletest builds the test's name from this, so a row's name must be unique within its suite and
// consist of ASCII letters, digits or underscores.
constexpr auto nameOfRow = [](const auto& row) { return std::string(row.param.name); };

struct Found {
    std::string text;
    std::size_t position;
    // Compares both members, so the right text at the wrong offset still counts as a difference.
    bool operator==(const Found&) const = default;
};

// Googletest finds this by argument-dependent lookup, so it has to stay in the namespace of Found.
void PrintTo(const Found& f, std::ostream* os)
{
    *os << '"' << f.text << "\"@" << f.position;
}

std::vector<Found> matchesOf(const RegexMatcher& m)
{
    std::vector<Found> found;
    for (int i = 1; i <= m.MatchCount(); ++i) {
        std::size_t position = 0;
        // Kept apart from the push_back, so that position is filled in before it is copied.
        std::string text = m.MatchText(i, &position);
        found.push_back({std::move(text), position});
    }
    return found;
}

// ---- CountOccurrences ----

struct CountCase {
    const char* name;
    std::string text;
    std::string search;
    bool caseSensitive;
    int expected;
};

class CountOccurrencesTest : public testing::TestWithParam<CountCase> {};

TEST_P(CountOccurrencesTest, CountsLiteralOccurrences)
{
    const CountCase& c = GetParam();
    EXPECT_EQ(CountOccurrences(c.text, c.search, c.caseSensitive), c.expected);
}

// Occurrences are counted without overlap: in "aaaa" the search "aa" is found at 0 and 2, while in
// "aaa" the second one would have to start inside the first. The rows full of punctuation hold
// characters that mean something in a pattern but must count as plain text here. The last row
// shows that the counter leaves the quote marker alone, unlike a matcher that is asked to
// translate it.
const CountCase countCases[] = {
    {"TwoPairsInFourLetters", "aaaa", "aa", true, 2},
    {"OverlapNotCounted", "aaa", "aa", true, 1},
    {"CaseIgnored", "<img img_src':1 IMG_Src':2>", "IMG_SRC':", false, 2},
    {"CaseKept", "<img img_src':1 IMG_Src':2>", "IMG_SRC':", true, 0},
    {"DotIsLiteralNoMatch", "axb", "a.b", true, 0},
    {"DotIsLiteralMatch", "a.b", "a.b", true, 1},
    {"Parentheses", "x(1)y", "(1)", true, 1},
    {"Backslashes", "C:\\dir and C:\\dir\\sub, not C:dir", "C:\\dir", true, 2},
    {"TrailingBackslash", "a\\b\\", "\\", true, 2},
    {"UnpairedClosingBrace", "xa}y", "a}", true, 1},
    {"BracesAsQuantifierText", "a{2} a", "a{2}", true, 1},
    {"EveryEscapedCharacter", "x[a]{1}?.|+*^$(b)\\ [a]{1}?.|+*^$(b)\\", "[a]{1}?.|+*^$(b)\\", true, 2},
    {"CaretAndDollarMidLine", "1^2$3\r\n^$", "^", true, 2},
    {"FullStopsOverThreeLines", "第一行。\r\n第二行。\r\n第三行。", "。", true, 3},
    {"ChineseCaseIgnored", "图片一img_src':图片二", "IMG_SRC':", false, 1},
    {"NotFound", "没有句号的文字", "。", true, 0},
    {"EmptyText", "", "。", true, 0},
    {"SearchLongerThanText", "ab", "abc", true, 0},
    {"QuoteMarkerStaysLiteral", "say #引号 and \"", "#引号", true, 1},
};

INSTANTIATE_TEST_SUITE_P(Cases, CountOccurrencesTest, testing::ValuesIn(countCases), nameOfRow);

// The counter takes its own path through the engine; it must agree with the matcher it stands for.
TEST(CountOccurrences, AgreesWithMatcherOnEscapedPattern)
{
    const std::vector<std::pair<std::string, std::string>> inputs = {
        {"一。二。\r\n三。", "。"},
        {"a\r\nb\r\n", ""},           // empty matches: one per character, CR LF as one
        {"中\xff\xfe文\xe4\xb8", ""}, // invalid UTF-8
        {"x\xffimg_src\xc3IMG_SRC", "img_src"},
        {"aaaaaa", "aa"},
    };
    for (const auto& [text, search] : inputs) {
        std::string pattern = search;
        // Each pair makes a full pass over the result of the pair before it, so the order of the
        // table matters: a pair whose search text occurs in an earlier replacement would rewrite
        // that replacement too.
        for (const EscapePair& pair : PatternEscapeTable) {
            std::string escaped;
            // The loop has no step of its own because both branches advance pos. This relies on a
            // non-empty find in each pair; an empty one would match without moving on.
            for (std::size_t pos = 0; pos < pattern.size();) {
                if (pattern.compare(pos, pair.find.size(), pair.find) == 0) {
                    escaped += pair.replacement;
                    pos += pair.find.size();
                } else {
                    escaped += pattern[pos++];
                }
            }
            pattern = escaped;
        }
        for (bool caseSensitive : {true, false}) {
            RegexMatcher m;
            // Multiline and global are on, as the counter looks through the whole text. The last
            // argument is off so that the quote marker stays literal, as it does in the counter.
            ASSERT_TRUE(m.Create(pattern, text, caseSensitive, true, true, false));
            EXPECT_EQ(CountOccurrences(text, search, caseSensitive), m.MatchCount())
                << "search '" << search << "' case " << caseSensitive;
        }
    }
}

TEST(CountOccurrences, IndependentCallsOnManyThreads)
{
    std::string article;
    for (int i = 0; i < 2000; ++i) {
        article += "句子。Img_Src':";
    }
    // Starting from -1 makes a worker that never stored a result show up in the comparison below.
    std::vector<int> fullStops(4, -1);
    std::vector<int> markers(4, -1);
    {
        // The jthread destructors join at the end of this block, so the results are read only
        // after the workers have finished.
        std::vector<std::jthread> workers;
        for (std::size_t t = 0; t < fullStops.size(); ++t) {
            // t is captured by value because the loop goes on changing it. Each worker writes only
            // its own element of the two vectors, so no lock is needed.
            workers.emplace_back([&, t] {
                for (int round = 0; round < 20; ++round) {
                    fullStops[t] = CountOccurrences(article, "。", true);
                    markers[t] = CountOccurrences(article, "img_src':", false);
                }
            });
        }
    }
    EXPECT_EQ(fullStops, std::vector<int>(4, 2000));
    EXPECT_EQ(markers, std::vector<int>(4, 2000));
}

// ---- RegexMatcher: matching ----

TEST(RegexMatcher, FreshMatcherIsEmpty)
{
    RegexMatcher m;
    EXPECT_EQ(m.GetPattern(), "");
    EXPECT_EQ(m.MatchCount(), 0);
    EXPECT_EQ(m.SubmatchCount(), 0);
    EXPECT_EQ(m.MatchText(1), "");
    EXPECT_EQ(m.Replace("x"), "");
}

TEST(RegexMatcher, PositionsAreByteOffsetsAfterChineseText)
{
    RegexMatcher m;
    ASSERT_TRUE(m.Create("ab+", "中文ab，abbb"));
    // Each Chinese character and the full-width comma take three bytes: "ab" starts at 2 * 3 = 6
    // and ends at 8, and the comma moves "abbb" to 11.
    EXPECT_EQ(matchesOf(m), (std::vector<Found>{{"ab", 6}, {"abbb", 11}}));
}

TEST(RegexMatcher, DotNeverMatchesLineBreaks)
{
    RegexMatcher m;
    ASSERT_TRUE(m.Create("a.b", "a\rb a\nb a\r\nb a中b axb"));
    EXPECT_EQ(matchesOf(m), (std::vector<Found>{{"a中b", 13}, {"axb", 19}}));
}

struct LineCase {
    const char* name;
    std::string pattern;
    bool multiline;
    std::vector<Found> expected;
};

class LineAnchorTest : public testing::TestWithParam<LineCase> {};

TEST_P(LineAnchorTest, AnchorsFollowMultiline)
{
    const LineCase& c = GetParam();
    RegexMatcher m;
    // The subject mixes three kinds of line end: CR LF at 3, LF at 8 and CR at 14. Lines therefore
    // start at 0, 5, 9 and 15, and the text ends after the "r" at 18.
    ASSERT_TRUE(m.Create(c.pattern, "one\r\ntwo\nthree\rfour", false, c.multiline));
    EXPECT_EQ(matchesOf(m), c.expected);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, LineAnchorTest,
    testing::Values(LineCase{"CaretEveryLine", "^\\w", true, {{"o", 0}, {"t", 5}, {"t", 9}, {"f", 15}}},
                    LineCase{"DollarEveryLine", "\\w$", true, {{"e", 2}, {"o", 7}, {"e", 13}, {"r", 18}}},
                    LineCase{"WholeLines", "^.+$", true, {{"one", 0}, {"two", 5}, {"three", 9}, {"four", 15}}},
                    LineCase{"CaretTextStartOnly", "^\\w", false, {{"o", 0}}},
                    LineCase{"DollarTextEndOnly", "\\w$", false, {{"r", 18}}}),
    nameOfRow);

TEST(RegexMatcher, CaseIgnoredUnlessAsked)
{
    RegexMatcher m;
    ASSERT_TRUE(m.Create("abc", "ABC abc"));
    EXPECT_EQ(m.MatchCount(), 2);
    // A second Create on the same matcher replaces the earlier matches instead of adding to them.
    ASSERT_TRUE(m.Create("abc", "ABC abc", true));
    EXPECT_EQ(matchesOf(m), (std::vector<Found>{{"abc", 4}}));
}

TEST(RegexMatcher, NonGlobalFindsFirstOnly)
{
    RegexMatcher m;
    ASSERT_TRUE(m.Create("\\d+", "a1b22c333", false, true, false));
    EXPECT_EQ(matchesOf(m), (std::vector<Found>{{"1", 1}}));
    // Replace follows the setting given to Create, so the later numbers stay as they are.
    EXPECT_EQ(m.Replace("#"), "a#b22c333");
}

TEST(RegexMatcher, NoMatchStillSucceeds)
{
    RegexMatcher m;
    EXPECT_TRUE(m.Create("x", "abc"));
    EXPECT_EQ(m.MatchCount(), 0);
    EXPECT_EQ(m.SubmatchCount(), 0);
}

// An empty match is followed by a try for a non-empty one at the same place; then the scan moves
// one whole character on (CR LF counting as one), never into the middle of one.
TEST(RegexMatcher, EmptyMatchesStepByWholeCharacters)
{
    RegexMatcher m;
    ASSERT_TRUE(m.Create("x*", "a中\r\nxb"));
    // No match falls at 2 or 3, inside the Chinese character, nor at 5, between CR and LF. After
    // "x" ends at 7 an empty match is still found there, which puts two hyphens side by side in
    // the replaced text.
    EXPECT_EQ(matchesOf(m), (std::vector<Found>{{"", 0}, {"", 1}, {"", 4}, {"x", 6}, {"", 7}, {"", 8}}));
    EXPECT_EQ(m.Replace("-"), "-a-中-\r\n--b-");

    ASSERT_TRUE(m.Create("\\d*", "a12"));
    EXPECT_EQ(matchesOf(m), (std::vector<Found>{{"", 0}, {"12", 1}, {"", 3}}));

    ASSERT_TRUE(m.Create("a*?", "aa"));
    // The lazy pattern first takes nothing at 0; the second try at the same place must not be
    // empty and takes "a". The same happens at 1, and at the end only the empty match is left.
    EXPECT_EQ(matchesOf(m), (std::vector<Found>{{"", 0}, {"a", 0}, {"", 1}, {"a", 1}, {"", 2}}));
    EXPECT_EQ(m.Replace("<$0>"), "<><a><><a><>");
}

TEST(RegexMatcher, ECMAScriptLikeSyntax)
{
    RegexMatcher m;
    ASSERT_TRUE(m.Create("\\u4e2d", "中文"));
    EXPECT_EQ(matchesOf(m), (std::vector<Found>{{"中", 0}}));
    // [] is a class without members, so the first alternative cannot match. If ] were a literal
    // first member, the class would never be closed and Create would fail.
    ASSERT_TRUE(m.Create("a[]|b", "ab"));
    EXPECT_EQ(matchesOf(m), (std::vector<Found>{{"b", 1}}));
    // A back reference to a group that has not taken part matches the empty text.
    ASSERT_TRUE(m.Create("\\1(a)", "a"));
    EXPECT_EQ(matchesOf(m), (std::vector<Found>{{"a", 0}}));
}

TEST(RegexMatcher, QuoteMarkerStandsForDoubleQuote)
{
    const std::string html = R"(<a href="news/1.htm">新闻</a>)";
    RegexMatcher m;
    ASSERT_TRUE(m.Create("href=#引号(.*?)#引号", html, false, true, true, true));
    // GetPattern returns the pattern after the marker has been translated.
    EXPECT_EQ(m.GetPattern(), "href=\"(.*?)\"");
    EXPECT_EQ(m.SubmatchText(1, 1), "news/1.htm");

    // Without the last argument the marker is ordinary text. Create still succeeds, but the page
    // does not contain that text.
    ASSERT_TRUE(m.Create("href=#引号", html));
    EXPECT_EQ(m.GetPattern(), "href=#引号");
    EXPECT_EQ(m.MatchCount(), 0);
}

// ---- RegexMatcher: groups and indices ----

TEST(RegexMatcher, GroupsGiveTheirOwnOffsets)
{
    RegexMatcher m;
    // The second group's text also occurs earlier in the match; its own offset is reported.
    ASSERT_TRUE(m.Create("编号(\\d)-(\\d)", "前言编号7-7 编号1-2"));
    ASSERT_EQ(m.MatchCount(), 2);
    EXPECT_EQ(m.SubmatchCount(), 2);
    std::size_t position = 0;
    // The first match starts at 6 and its two-character prefix takes six bytes, so the groups lie
    // at 12 and 14. Looking up the second "7" by its text would wrongly give 12.
    EXPECT_EQ(m.SubmatchText(1, 1, &position), "7");
    EXPECT_EQ(position, 12u);
    EXPECT_EQ(m.SubmatchText(1, 2, &position), "7");
    EXPECT_EQ(position, 14u);
    EXPECT_EQ(m.SubmatchText(2, 2, &position), "2");
    EXPECT_EQ(position, 24u);
}

TEST(RegexMatcher, UnsetGroupIsEmpty)
{
    RegexMatcher m;
    ASSERT_TRUE(m.Create("(a)|(b)", "b"));
    ASSERT_EQ(m.SubmatchCount(), 2);
    std::size_t position = 99;
    EXPECT_EQ(m.SubmatchText(1, 1, &position), "");
    // The offset is left untouched for a group that took no part, so the starting value 99
    // survives; a caller has to initialise it.
    EXPECT_EQ(position, 99u);
    EXPECT_EQ(m.SubmatchText(1, 2, &position), "b");
    EXPECT_EQ(position, 0u);
}

TEST(RegexMatcher, IndicesOutOfRangeGiveEmptyText)
{
    RegexMatcher m;
    ASSERT_TRUE(m.Create("(\\w)(\\w)", "ab"));
    ASSERT_EQ(m.MatchCount(), 1);
    std::size_t position = 99;
    // The pairs step just outside the one match and its two groups on either side. Group 0 is out
    // of range here although $0 works in a replacement; the whole match is read with MatchText.
    const std::vector<std::pair<int, int>> outside = {{0, 1}, {2, 1}, {-1, 1}, {1, 0}, {1, 3}, {1, -1}};
    for (const auto& [match, group] : outside) {
        EXPECT_EQ(m.SubmatchText(match, group, &position), "") << match << "," << group;
    }
    for (int index : {0, 2, -1}) {
        EXPECT_EQ(m.MatchText(index, &position), "") << index;
    }
    EXPECT_EQ(position, 99u);
}

// ---- RegexMatcher: replacing ----

struct ReplaceCase {
    const char* name;
    std::string pattern;
    std::string subject;
    std::string replacement;
    std::string expected;
};

class ReplaceTest : public testing::TestWithParam<ReplaceCase> {};

TEST_P(ReplaceTest, ReplacesEveryMatch)
{
    const ReplaceCase& c = GetParam();
    RegexMatcher m;
    ASSERT_TRUE(m.Create(c.pattern, c.subject));
    EXPECT_EQ(m.Replace(c.replacement), c.expected);
}

// In "$$$0" the first two signs give one literal dollar and $0 gives the match, so 12 becomes $12.
// A group that exists but took no part inserts nothing, whereas an unknown group or invalid UTF-8
// in the replacement leaves the whole subject unchanged.
INSTANTIATE_TEST_SUITE_P(Cases, ReplaceTest,
                         testing::Values(ReplaceCase{"Groups", "(\\w+)@(\\w+)", "a@b 中 c@d", "$2@${1}", "b@a 中 d@c"},
                                         ReplaceCase{"WholeMatchAndDollar", "\\d+", "价格12元", "$$$0", "价格$12元"},
                                         ReplaceCase{"UnsetGroupInsertsNothing", "(x)|y", "xy", "[$1]", "[x][]"},
                                         ReplaceCase{"NoMatchKeepsSubject", "z", "abc", "-", "abc"},
                                         ReplaceCase{"UnknownGroupKeepsSubject", "(a)", "abc", "$9", "abc"},
                                         ReplaceCase{"InvalidReplacementUtf8KeepsSubject", "a", "abc", "\xff", "abc"}),
                         nameOfRow);

TEST(RegexMatcher, ReplaceLeavesStoredSubject)
{
    RegexMatcher m;
    ASSERT_TRUE(m.Create("a", "banana"));
    EXPECT_EQ(m.Replace("o"), "bonono");
    // Works on "banana" again and not on the earlier result, in which no "a" would be left to
    // double.
    EXPECT_EQ(m.Replace("$0$0"), "baanaanaa");
    EXPECT_EQ(m.MatchCount(), 3);
}

// ---- RegexMatcher: failures ----

TEST(RegexMatcher, InvalidPatternFailsAndClearsMatches)
{
    RegexMatcher m;
    // Leaves three matches behind, so the zeros below show that a failing Create clears them.
    ASSERT_TRUE(m.Create("a", "aaa"));
    for (const std::string pattern : {"(a", "a{2,1}", "[b-a]", "\\", "(?<n>a)(?<n>b)", "\\C", "a\xff"}) {
        EXPECT_FALSE(m.Create(pattern, "aaa")) << pattern;
        // The rejected pattern is still stored, so a caller can report it after the failure.
        EXPECT_EQ(m.GetPattern(), pattern);
        EXPECT_EQ(m.MatchCount(), 0);
        EXPECT_EQ(m.SubmatchCount(), 0);
        EXPECT_EQ(m.MatchText(1), "");
        EXPECT_EQ(m.Replace("b"), "aaa");
    }
}

// The same limits hold with the JIT and with the interpreter ((*NO_JIT) selects the latter).
struct PathologicalCase {
    const char* name;
    std::string pattern;
};

class PathologicalTest : public testing::TestWithParam<PathologicalCase> {};

TEST_P(PathologicalTest, LimitEndsMatchingWithFalse)
{
    // 2u << 20 is 2,097,152 letters, that is 2 MiB.
    const std::string subject(2u << 20, 'a');
    for (const std::string prefix : {"", "(*NO_JIT)"}) {
        RegexMatcher m;
        // The prefix has to come first, because the engine reads such settings only at the very
        // start of a pattern.
        EXPECT_FALSE(m.Create(prefix + GetParam().pattern, subject)) << prefix;
        EXPECT_EQ(m.MatchCount(), 0);
        EXPECT_EQ(m.MatchText(1), "");
        // Comparing inside EXPECT_TRUE keeps a failure from printing two texts of 2 MiB. After a
        // failed search the subject comes back unchanged.
        EXPECT_TRUE(m.Replace("x") == subject);
    }
}

// The subject has neither a digit nor a "c", so none of these patterns can succeed. The first two
// can divide the same letters among their repeats in a huge number of ways, and the third repeats
// its group once for each of the 2 MiB of letters before the lookbehind fails.
INSTANTIATE_TEST_SUITE_P(Cases, PathologicalTest,
                         testing::Values(PathologicalCase{"NestedPlus", "(a+)+\\d"},
                                         PathologicalCase{"OverlappingAlternatives", "(a|aa)+\\d"},
                                         PathologicalCase{"DeepGroupRepeat", "^(a|b)*$(?<=c)"}),
                         nameOfRow);

// Every start position scans the rest of the subject: the limits alone let this run for hours on a
// large page; a time budget ends it, with the JIT and with the interpreter.
TEST(RegexMatcher, TimeBudgetEndsAScanThatIsQuadratic)
{
    // The characters the pattern needs all occur, so no quick check can rule the subject out.
    const std::string subject = std::string(2u << 20, 'a') + "bxc";
    for (const std::string prefix : {"", "(*NO_JIT)"}) {
        RegexMatcher m;
        // Has to precede Create, since that call does the searching.
        m.SetTimeBudget(std::chrono::milliseconds(200));
        // The lookahead does not backtrack, so one start position costs a single run: it takes the
        // remaining letters, \1 consumes them and "b" fits, but "x" stands where "c" is needed.
        // The next start then repeats nearly the same run.
        EXPECT_FALSE(m.Create(prefix + "(?=(a*))\\1bc", subject)) << prefix;
        EXPECT_EQ(m.MatchCount(), 0);
        EXPECT_EQ(m.GetPattern(), prefix + "(?=(a*))\\1bc");
    }
}

TEST(RegexMatcher, TimeBudgetLeavesOrdinarySearchesAlone)
{
    RegexMatcher m;
    m.SetTimeBudget(std::chrono::milliseconds(1000));
    // The leading settings must keep working when a time budget is set, and they count only at the
    // very start of the pattern.
    ASSERT_TRUE(m.Create("(*UTF)(*LIMIT_MATCH=1000)<b>(.*?)</b>", "x<b>中</b><B>Y</B>"));
    EXPECT_EQ(matchesOf(m), (std::vector<Found>{{"<b>中</b>", 1}, {"<B>Y</B>", 11}}));
    EXPECT_EQ(m.SubmatchText(2, 1), "Y");
    ASSERT_TRUE(m.Create("^a|b$", "a\nb", false, true));
    EXPECT_EQ(m.MatchCount(), 2);
    EXPECT_EQ(m.Replace("[$0]"), "[a]\n[b]");
}

// Deeper than the JIT's stack: the interpreter finishes the run under its own limits.
TEST(RegexMatcher, DeepMatchesOutgrowingTheJitStillRun)
{
    std::string subject;
    for (int i = 0; i < 50000; ++i) {
        subject += "ab";
    }
    subject += "c";
    RegexMatcher m;
    // The group repeats once per letter, 100,000 times, before "c" ends the single match that
    // covers the whole subject.
    ASSERT_TRUE(m.Create("(a|b)*c", subject));
    EXPECT_EQ(matchesOf(m), (std::vector<Found>{{subject, 0}}));

    // Endless recursion that never consumes: no non-empty match anywhere, one empty match per place.
    ASSERT_TRUE(m.Create("|(?R)", "中y"));
    EXPECT_EQ(matchesOf(m), (std::vector<Found>{{"", 0}, {"", 3}, {"", 4}}));
}

TEST(RegexMatcher, TooManyMatchesToRecordFails)
{
    // 2 MiB of empty matches, each with 32 unset groups, would need far more memory than allowed.
    const std::string subject(2u << 20, 'a');
    RegexMatcher m;
    EXPECT_FALSE(m.Create("(x)?(x)?(x)?(x)?(x)?(x)?(x)?(x)?(x)?(x)?(x)?(x)?(x)?(x)?(x)?(x)?"
                          "(x)?(x)?(x)?(x)?(x)?(x)?(x)?(x)?(x)?(x)?(x)?(x)?(x)?(x)?(x)?(x)?",
                          subject));
    // Matches found before the memory limit was reached are dropped, so a caller never sees a
    // partial list.
    EXPECT_EQ(m.MatchCount(), 0);
}

// Invalid bytes never match, but everything valid around them is still found, by both engines.
TEST(RegexMatcher, InvalidUtf8Subject)
{
    // The literal is split because a hex escape takes as many hex digits as follow: "\xffbb" would
    // be read as one escape and not as a byte and two letters.
    const std::string subject = "a\xff"
                                "bb\xe4\xb8"
                                "中b\xc3";
    for (const std::string prefix : {"", "(*NO_JIT)"}) {
        RegexMatcher m;
        ASSERT_TRUE(m.Create(prefix + "[^a]+", subject)) << prefix;
        // The invalid bytes at 1, 4, 5 and 10 end a run although [^a] would seem to admit them, so
        // the matches start at 2 and 6. The replacement below copies those bytes through
        // unchanged.
        EXPECT_EQ(matchesOf(m), (std::vector<Found>{{"bb", 2}, {"中b", 6}})) << prefix;
        EXPECT_EQ(m.Replace("<$0>"), "a\xff<bb>\xe4\xb8<中b>\xc3") << prefix;
        // Where empty matches next to invalid bytes fall differs between the engines; what holds for
        // both is that the scan ends and never stops inside the valid character.
        ASSERT_TRUE(m.Create(prefix, subject)) << prefix;
        // The subject holds five valid characters: a, b, b, 中 and b.
        EXPECT_GE(m.MatchCount(), 5) << prefix;
        for (int i = 1; i <= m.MatchCount(); ++i) {
            std::size_t position = 0;
            m.MatchText(i, &position);
            // 中 starts at 6, so 7 and 8 are the bytes inside it.
            EXPECT_TRUE(position != 7 && position != 8) << prefix << " match at " << position;
        }
    }
}

} // namespace
} // namespace zendra
