#include "text/originality.h"

#include "text/encoding.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <optional>
#include <random>
#include <string>
#include <vector>

namespace zendra {
namespace {

using Spans = std::vector<TextSpan>;

const std::string kSource = "今天天气很好我们去公园散步吧";

TEST(OriginalityPercent, HandCountedRuns)
{
    // Source runs (10): 今天天气很 天天气很好 天气很好我 气很好我们 很好我们去 好我们去公 我们去公园
    // 们去公园散 去公园散步 公园散步吧.
    // Rewrite, counted: 今天天气很好我们一起去公园散步 (15 characters, 11 runs):
    //   found: 今天天气很 天天气很好 天气很好我 气很好我们 去公园散步              (5)
    //   new:   很好我们一 好我们一起 我们一起去 们一起去公 一起去公园 起去公园散  (6)
    // 6 / 11 = 54.5 %, rounded to 55.
    EXPECT_EQ(OriginalityPercent(kSource, "今天天气很好，我们一起去公园散步。"), 55);

    // Every occurrence counts: 今天天气很 twice (found), and the 4 runs across the join are new,
    // 4 / 6 = 66.7 %. Counting distinct runs would give 4 / 5 = 80 %.
    EXPECT_EQ(OriginalityPercent(kSource, "今天天气很今天天气很"), 67);
}

TEST(OriginalityPercent, WholeFigures)
{
    const struct {
        const char* name;
        std::string source;
        std::string rewrite;
        int percent;
    } cases[] = {
        {"identical", kSource, kSource, 0},
        {"disjoint", kSource, "春眠不觉晓处处闻啼鸟", 100},
        {"empty source", "", "春眠不觉晓", 100},
        {"source under five characters", "春眠不觉", "春眠不觉晓", 100},
        {"punctuation and blanks do not count", "今天，天气很好！\r\n我们去公园 散步吧。", kSource, 0},
        {"ASCII letter case ignored", "SEO Optimisation Guide 2024", "seo optimisation GUIDE 2024", 0},
        // 2024年 024年3 24年3月 are found; 4年3月6 and 年3月6日 are new: 2 / 5.
        {"digits count", "2024年3月5日", "2024年3月6日", 40},
        {"full-width letters are letters", "ＡＢＣＤＥ", "ＡＢＣＤＥ", 0},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(OriginalityPercent(c.source, c.rewrite), c.percent) << c.name;
    }
}

TEST(OriginalityPercent, HtmlIsTakenOutAndLinkTextDoesNotCount)
{
    const struct {
        const char* name;
        std::string rewrite;
    } cases[] = {
        {"paragraphs and line breaks", "<p>今天天气很好</p><br/>我们去公园散步吧</p>"},
        {"keyword link", "今天天气很好<a href=\"http://k.example.com/a.html\">关键词排名</a>我们去公园散步吧"},
        {"upper-case link with markup inside", "今天天气很好<A HREF='x'><b>网站优化方法</b></A >我们去公园散步吧"},
        {"picture", "今天天气很好。<p style=\"text-align:center;\"><img src=\"http://img.example.com/1.jpg\"  "
                    "alt=\"网站>优化\" /></p>我们去公园散步吧"},
        {"character reference", "今天天气很好&nbsp;我们去&#12290;公园散步吧"},
        {"comment", "今天天气很好<!-- 草稿 abc -->我们去公园散步吧"},
        // Only the tag goes: the program's links are always closed, so this text is the rewrite's.
        {"anchor never closed", "<a href=\"x\">今天天气很好我们去公园散步吧"},
        {"a less-than sign that begins no tag", "今天天气很好 < 我们去公园散步吧"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(OriginalityPercent(kSource, c.rewrite), 0) << c.name;
    }
}

TEST(OriginalityPercent, FewerThanFiveCountedCharactersGiveNoFigure)
{
    for (const std::string rewrite : {"", "春眠不觉", "春，眠。不！觉", "ab c,d", "<p>春眠不觉</p><img src=\"x.jpg\">",
                                      "春眠<a href=\"x\">不觉晓处处</a>", "&nbsp;&amp;12"}) {
        EXPECT_EQ(OriginalityPercent(kSource, rewrite), std::nullopt) << rewrite;
    }
    // A character outside the Basic Multilingual Plane is one character.
    EXPECT_EQ(OriginalityPercent("", "𠮷野家牛"), std::nullopt);
    EXPECT_EQ(OriginalityPercent("", "𠮷野家牛肉"), 100);
}

TEST(ClauseOriginality, CountsAndPercent)
{
    // Clauses of the source: 减少浪费最简单的办法 | 是按需购买 | 这样每个月能省下不少钱.
    const std::string source = "减少浪费最简单的办法，是按需购买。这样每个月能省下不少钱！";
    const struct {
        const char* name;
        std::string rewrite;
        std::size_t clauses;
        std::size_t found;
        std::optional<int> percent;
    } cases[] = {
        {"the source itself", source, 2, 2, 0},
        // 按需购买是减少浪费最简单的办法 is new though each half is the source's.
        {"turned round", "按需购买是减少浪费最简单的办法。这样每个月能省下不少钱。", 2, 1, 50},
        {"one character changed", "减少浪费最简单的方法，是按需购买。这样每月能省下不少钱！", 2, 0, 100},
        // A clause found across the source's punctuation is still the source's words.
        {"punctuation taken out", "减少浪费最简单的办法是按需购买；", 1, 1, 0},
        {"part of a source clause", "每个月能省下不少钱", 1, 1, 0},
        {"short clauses do not count", "是按需购买，省钱。", 0, 0, std::nullopt},
        {"cut at colon and line break", "办法：减少浪费最简单的办法\n这样每个月能省下不少钱", 2, 2, 0},
        // 、 and ASCII punctuation do not cut: one clause, not found.
        {"other marks do not cut", "减少浪费最简单的办法、这样每个月能省下不少钱", 1, 0, 100},
        {"markup taken out", "<p>减少浪费<b>最简单</b>的办法</p>，<a href=\"x\">链接文字很长很长</a>", 1, 1, 0},
        {"empty rewrite", "", 0, 0, std::nullopt},
    };
    for (const auto& c : cases) {
        const ClauseCounts counts = CountCopiedClauses(source, c.rewrite);
        EXPECT_EQ(counts.clauses, c.clauses) << c.name;
        EXPECT_EQ(counts.found, c.found) << c.name;
        EXPECT_EQ(ClauseOriginalityPercent(source, c.rewrite), c.percent) << c.name;
    }
    // Halves round up: 1 of 3 clauses new is 33, 2 of 3 is 67.
    EXPECT_EQ(ClauseOriginalityPercent("甲乙丙丁戊己庚辛。壬癸子丑寅卯辰巳。",
                                       "甲乙丙丁戊己庚辛。壬癸子丑寅卯辰巳。午未申酉戌亥天地。"),
              33);
    EXPECT_EQ(ClauseOriginalityPercent("甲乙丙丁戊己庚辛。", "甲乙丙丁戊己庚辛。壬癸子丑寅卯辰巳。午未申酉戌亥天地。"),
              67);
}

TEST(CompareTexts, SpansInUtf16UnitsAcrossScripts)
{
    // 𠮷 and 𩸽 take two UTF-16 units each. Source units: 𠮷 0-1, 今 2, 天 3, 天 4, 气 5 ... e 10 ...
    // 世 15, 界 16. Rewrite units: 𠮷 0-1, 今 2, 天 3, 𩸽 4-5, 气 6 ... a 11 ... 朋 16, 友 17, 们 18.
    const ChangedSpans spans = CompareTexts("𠮷今天天气很好。Hello 世界", "𠮷今天𩸽气很好。Hallo 朋友们");
    EXPECT_EQ(spans.source, (Spans{{4, 1}, {10, 1}, {15, 2}}));
    EXPECT_EQ(spans.rewrite, (Spans{{4, 2}, {11, 1}, {16, 3}}));
}

TEST(CompareTexts, ChangesAndTheirJoins)
{
    const struct {
        const char* name;
        std::string source;
        std::string rewrite;
        Spans sourceSpans;
        Spans rewriteSpans;
    } cases[] = {
        {"identical", kSource, kSource, {}, {}},
        {"both empty", "", "", {}, {}},
        {"empty source", "", "新的𠮷文字", {}, {{0, 6}}},
        {"empty rewrite", "旧文字", "", {{0, 3}}, {}},
        {"removal only", "今天天气很好", "今天很好", {{2, 2}}, {}},
        {"insertion only", "今天很好", "今天天气很好", {}, {{2, 2}}},
        // 选 matches by chance inside two different words: one change, not three pieces.
        {"short match inside a replaced word", "我们选择了它", "我们挑选了它", {{2, 2}}, {{2, 2}}},
        {"match longer than the changes around it stays",
         "天气很好啊",
         "天色很好呀",
         {{1, 1}, {4, 1}},
         {{1, 1}, {4, 1}}},
        {"totally different", "春眠不觉晓", "ABC", {{0, 5}}, {{0, 3}}},
    };
    for (const auto& c : cases) {
        const ChangedSpans spans = CompareTexts(c.source, c.rewrite);
        EXPECT_EQ(spans.source, c.sourceSpans) << c.name;
        EXPECT_EQ(spans.rewrite, c.rewriteSpans) << c.name;
    }
}

// What the spans leave unmarked, as UTF-16: the two texts must agree on it, or a span is off.
std::u16string unmarked(const std::string& text, const Spans& spans)
{
    const std::u16string units = Utf8BytesToUtf16(text);
    std::u16string kept;
    std::size_t at = 0;
    for (const TextSpan& span : spans) {
        EXPECT_GT(span.length, 0);
        EXPECT_GE(static_cast<std::size_t>(span.start), at); // in order, not overlapping
        kept += units.substr(at, span.start - at);
        at = static_cast<std::size_t>(span.start) + static_cast<std::size_t>(span.length);
    }
    EXPECT_LE(at, units.size());
    return kept + units.substr(std::min(at, units.size()));
}

using Characters = std::vector<std::string>;

Characters randomCharacters(std::mt19937& random, std::size_t length, const Characters& alphabet)
{
    Characters text;
    for (std::size_t i = 0; i < length; ++i) {
        text.push_back(alphabet[random() % alphabet.size()]);
    }
    return text;
}

std::string joined(const Characters& characters)
{
    std::string text;
    for (const std::string& character : characters) {
        text += character;
    }
    return text;
}

TEST(CompareTexts, UnmarkedPartsAgreeForRandomPairs)
{
    // Few characters, so that the texts share a great deal in many places.
    const Characters alphabet = {"的", "是", "a", "B", "𠮷", "。", "\n"};
    std::mt19937 random(7);
    for (int round = 0; round < 300; ++round) {
        const Characters source = randomCharacters(random, random() % 60, alphabet);
        Characters rewrite = source;
        if (round % 5 == 0) {
            rewrite = randomCharacters(random, random() % 60, alphabet);
        } else {
            // A few insertions, removals and replacements of single characters.
            for (int edit = 0; edit < 6; ++edit) {
                const std::size_t at = rewrite.empty() ? 0 : random() % rewrite.size();
                const std::string& character = alphabet[random() % alphabet.size()];
                switch (random() % 3) {
                case 0:
                    rewrite.insert(rewrite.begin() + static_cast<std::ptrdiff_t>(at), character);
                    break;
                case 1:
                    if (!rewrite.empty()) {
                        rewrite.erase(rewrite.begin() + static_cast<std::ptrdiff_t>(at));
                    }
                    break;
                default:
                    if (!rewrite.empty()) {
                        rewrite[at] = character;
                    }
                }
            }
        }
        const ChangedSpans spans = CompareTexts(joined(source), joined(rewrite));
        EXPECT_EQ(unmarked(joined(source), spans.source), unmarked(joined(rewrite), spans.rewrite))
            << joined(source) << " | " << joined(rewrite);
    }
}

TEST(CompareTexts, UnrelatedLongTextsStayConsistentPastTheWorkBound)
{
    const Characters alphabet = {"的", "是", "在", "有", "和", "了", "我", "他", "a", "𠮷"};
    std::mt19937 random(11);
    const std::string shared = joined(randomCharacters(random, 1000, alphabet));
    const std::string source = shared + joined(randomCharacters(random, 200'000, alphabet)) + shared;
    const std::string rewrite = shared + joined(randomCharacters(random, 200'000, alphabet)) + shared;

    const ChangedSpans spans = CompareTexts(source, rewrite);

    ASSERT_FALSE(spans.source.empty());
    ASSERT_FALSE(spans.rewrite.empty());
    // The shared ends are never marked.
    EXPECT_GE(spans.source.front().start, 1000);
    EXPECT_LE(spans.source.back().start + spans.source.back().length,
              static_cast<int>(Utf8BytesToUtf16(source).size()) - 1000);
    EXPECT_EQ(unmarked(source, spans.source), unmarked(rewrite, spans.rewrite));
}

} // namespace
} // namespace zendra
