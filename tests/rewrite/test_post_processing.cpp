#include "rewrite/post_processing.h"

#include <gtest/gtest.h>

#include <climits>
#include <deque>

using namespace zendra;

namespace {

// The inserted HTML written out byte for byte, so that a change to the pieces shows here.
std::string linkMarkup(const std::string& address, const std::string& keyword)
{
    return "<a href=\"" + address + "\">" + keyword + "</a>";
}

std::string pictureMarkup(const std::string& address, const std::string& alt)
{
    return ".<p style=\"text-align:center;\"><img src=\"" + address + "\"  alt=\"" + alt + "\" /></p>";
}

// Hands out the rows a test chose and records how many rows each draw was offered.
struct ScriptedRows {
    std::deque<std::size_t> answers;
    std::vector<std::size_t> offered;

    RandomRow seam()
    {
        return [this](std::size_t rows) {
            offered.push_back(rows);
            const std::size_t answer = answers.empty() ? 1 : answers.front();
            if (!answers.empty()) {
                answers.pop_front();
            }
            return answer;
        };
    }
};

const PairList kKeywords = {
    {"http://a.example.com/1.html", "一号词"},
    {"http://b.example.com/2.html", "二号词"},
    {"http://c.example.com/3.html", "三号词"},
};

} // namespace

TEST(ReadCount, EmptySwitchesOffOtherwiseTheLeadingNumber)
{
    const struct {
        const char* text;
        std::optional<long long> count;
    } cases[] = {
        {"", std::nullopt},
        {"3", 3},
        {"0", 0},
        {"abc", 0},
        {"３", 0}, // a full-width digit is no number
        {" 12x", 12},
        {"-1", -1},
        {"+2", 2},
        {"99999999999999999999", INT_MAX},
        {"-99999999999999999999", -static_cast<long long>(INT_MAX)},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(ReadCount(c.text), c.count) << '"' << c.text << '"';
    }
}

TEST(ApplyReplacementList, RowsWorkInOrderOnEachOthersResults)
{
    const struct {
        const char* name;
        std::string text;
        PairList rows;
        std::string expected;
    } cases[] = {
        {"chained rows", "a", {{"a", "b"}, {"b", "c"}}, "c"},
        {"row order decides", "a", {{"b", "c"}, {"a", "b"}}, "b"},
        {"ASCII case ignored", "ABC and abc, aBc", {{"abc", "xyz"}}, "xyz and xyz, xyz"},
        {"upper-case find", "abc", {{"ABC", "xyz"}}, "xyz"},
        // Each later find text is made only by the rule before it, mostly of characters the text
        // held from the start: the pre-filter of characters and pairs must follow every change.
        {"pair before a replacement", "c-ab", {{"b", "c"}, {"ac", "Z"}}, "c-Z"},
        {"pair after a replacement", "b-ca", {{"b", "a"}, {"a-", "Z"}}, "Zca"},
        {"pair inside a replacement", "a", {{"a", "甲乙"}, {"甲乙", "丙"}}, "丙"},
        {"pair made by a removal, letters folded", "aB-cd", {{"-", ""}, {"bc", "Q"}}, "aQd"},
        {"Chinese pair made by a removal", "甲-乙丙", {{"-", ""}, {"甲乙", "丁"}}, "丁丙"},
        {"bytes brought in by a replacement", "a", {{"a", "优"}, {"优", "良"}}, "良"},
        {"Chinese rules", "网站优化与优化", {{"优化", "改进"}, {"网站", "站点"}}, "站点改进与改进"},
        {"only ASCII letters fold", "Ää ＡＢａｂ", {{"ä", "x"}, {"ａｂ", "y"}}, "Äx ＡＢy"},
        {"no rows", "原文", {}, "原文"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(ApplyReplacementList(c.text, c.rows), c.expected) << c.name;
    }
}

TEST(MarkedWordStep, TakesMarkedWordsOutAndListsEachOnce)
{
    const struct {
        const char* name;
        std::string reply;
        std::string text;
        std::vector<std::string> list;
    } cases[] = {
        {"marked twice", "甲liiianciiii1词liiianciiii2乙liiianciiii1词liiianciiii2丙", "甲乙丙", {"词"}},
        {"no markers", "没有标记的文章。", "没有标记的文章。", {}},
        {"exact comparison", "liiianciiii1SEOliiianciiii2liiianciiii1seoliiianciiii2", "", {"SEO", "seo"}},
        // The shorter word's removal also eats the beginning of the longer word's marked place.
        {"word that begins another",
         "liiianciiii1优化liiianciiii2一liiianciiii1优化师liiianciiii2二",
         "一师二",
         {"优化", "优化师"}},
        {"no end marker", "正文liiianciiii1尾巴", "正文", {"尾巴"}},
        {"stray end marker", "文liiianciiii2字", "文字", {}},
        // An empty marked word removes every start marker, so a later word stays in the text
        // although it is listed.
        {"empty marked word", "前liiianciiii1liiianciiii2中liiianciiii1词liiianciiii2后", "前中词后", {"词"}},
    };
    for (const auto& c : cases) {
        std::string text = c.reply;
        EXPECT_EQ(MarkedWordStep(text), c.list) << c.name;
        EXPECT_EQ(text, c.text) << c.name;
    }
}

TEST(RemoveAsciiLetters, KeepsEveryOtherCharacterWhole)
{
    EXPECT_EQ(RemoveAsciiLetters("SEO优化abc。"), "优化。");
    EXPECT_EQ(RemoveAsciiLetters("Ａ1-z.?𠀀"), "Ａ1-.?𠀀");
}

TEST(RemoveAsciiLetters, LeavesTheKeptWordsWhole)
{
    const struct {
        const char* name;
        const char* text;
        std::vector<std::string> kept;
        const char* expected;
    } cases[] = {
        {"a kept word and the letters around it",
         "这款iPhone 15 Pro手机支持WiFi 7",
         {"iPhone", "WiFi"},
         "这款iPhone 15 手机支持WiFi 7"},
        {"every occurrence, the case as kept", "iPhone和iphone和iPhone", {"iPhone"}, "iPhone和和iPhone"},
        {"overlapping kept words", "ABCDE", {"ABC", "CDE"}, "ABCDE"},
        {"a kept word without letters keeps nothing else", "番茄abc", {"番茄"}, "番茄"},
        {"an empty word keeps nothing", "abc", {""}, ""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(RemoveAsciiLetters(c.text, c.kept), c.expected) << c.name;
    }
}

TEST(KeywordLinksInPlaceStep, LinksTheKeywordsWhereTheyStand)
{
    const PairList keywords = {{"http://a.com/1", "番茄"},
                               {"http://a.com/2", "番茄种植"},
                               {"http://a.com/3", "SEO"},
                               {"http://a.com/4", "施肥"},
                               {"http://a.com/5", "番茄"}};
    const struct {
        const char* name;
        std::string text;
        PairList keywords;
        const char* count;
        std::string expected;
    } cases[] = {
        {"the longest first, the shorter one finds its own place", "番茄种植要点：番茄喜光。", keywords, "5",
         linkMarkup("http://a.com/2", "番茄种植") + "要点：" + linkMarkup("http://a.com/1", "番茄") + "喜光。"},
        {"only the first occurrence, one link for a keyword listed twice", "番茄和番茄。", keywords, "5",
         linkMarkup("http://a.com/1", "番茄") + "和番茄。"},
        {"ASCII case ignored, the article's letters kept", "学好seo。", keywords, "5",
         "学好" + linkMarkup("http://a.com/3", "seo") + "。"},
        {"never inside a tag",
         "<img alt=\"番茄\" src=\"x.jpg\">番茄",
         {{"http://a.com/1", "番茄"}},
         "1",
         "<img alt=\"番茄\" src=\"x.jpg\">" + linkMarkup("http://a.com/1", "番茄")},
        {"never inside an existing link",
         "<A href=\"/x\">番茄</a>，番茄",
         {{"http://a.com/1", "番茄"}},
         "1",
         "<A href=\"/x\">番茄</a>，" + linkMarkup("http://a.com/1", "番茄")},
        {"an unclosed link runs to the end",
         "<a href=\"/x\">番茄",
         {{"http://a.com/1", "番茄"}},
         "1",
         "<a href=\"/x\">番茄"},
        {"a plain < is text",
         "1<2 番茄",
         {{"http://a.com/1", "番茄"}},
         "1",
         "1<2 " + linkMarkup("http://a.com/1", "番茄")},
        {"no occurrence, no link", "黄瓜。", keywords, "5", "黄瓜。"},
        {"the count limits the links, longest first", "番茄种植要施肥。", keywords, "1",
         linkMarkup("http://a.com/2", "番茄种植") + "要施肥。"},
        {"count 0", "番茄。", keywords, "0", "番茄。"},
        {"empty count switches it off", "番茄。", keywords, "", "番茄。"},
        {"no keywords", "番茄。", {}, "3", "番茄。"},
    };
    for (const auto& c : cases) {
        ArticleDraft draft{c.text, {}};
        KeywordLinksInPlaceStep(draft, c.keywords, c.count);
        EXPECT_EQ(draft.text, c.expected) << c.name;
        for (const std::string& piece : draft.insertedMarkup) {
            EXPECT_NE(draft.text.find(piece), std::string::npos) << c.name;
        }
    }
}

TEST(KeywordLinksInPlaceStep, StaysOutOfInsertedHtmlAndItsAddressesKeepTheirDots)
{
    // A picture placed before (the batch's order): its alt text holds the keyword.
    const std::string picture = pictureMarkup("http://img.example.com/1.jpg", "番茄").substr(1);
    ArticleDraft draft{"种番茄。" + picture + "番茄好吃.", {picture}};
    KeywordLinksInPlaceStep(draft, {{"http://a.example.com/x.html", "番茄"}, {"http://b.example.com", "好吃"}}, "2");
    const std::string tomato = linkMarkup("http://a.example.com/x.html", "番茄");
    const std::string tasty = linkMarkup("http://b.example.com", "好吃");
    EXPECT_EQ(draft.text, "种" + tomato + "。" + picture + "番茄" + tasty + ".");
    EXPECT_EQ(ConvertFullStops(draft.text, draft.insertedMarkup),
              "种" + tomato + "。" + picture + "番茄" + tasty + "。");
}

TEST(KeywordLinksStep, LinksTheMarkedWordsToDrawnRows)
{
    ArticleDraft draft{"学习SEO和seo，再学网站优化。", {}};
    ScriptedRows rows{{2, 3}, {}};
    KeywordLinksStep(draft, {"seo", "优化"}, kKeywords, "2", rows.seam());

    // The first occurrence, found ignoring case, is written as the list has the word.
    const std::string first = linkMarkup("http://b.example.com/2.html", "二号词");
    const std::string second = linkMarkup("http://c.example.com/3.html", "三号词");
    EXPECT_EQ(draft.text, "学习seo" + first + "和seo，再学网站优化" + second + "。");
    EXPECT_EQ(draft.insertedMarkup, (std::vector<std::string>{first, second}));
    EXPECT_EQ(rows.offered, (std::vector<std::size_t>{3, 3}));
}

TEST(KeywordLinksStep, NeverPlacesALinkInsideHtmlPlacedBefore)
{
    // With the letter filter on, "example" is left only inside the first link's address and
    // "二号词" only inside its text; the third word also stands in the article after the link.
    const std::string first = linkMarkup("http://b.example.com/2.html", "二号词");
    ArticleDraft draft{"网站优化，二号词文章。", {}};
    ScriptedRows rows{{2, 2, 1}, {}};
    KeywordLinksStep(draft, {"优化", "example", "二号词"}, kKeywords, "3", rows.seam());

    const std::string third = linkMarkup("http://a.example.com/1.html", "一号词");
    EXPECT_EQ(draft.text, "网站优化" + first + "，二号词" + third + "文章。");
    EXPECT_EQ(draft.insertedMarkup.size(), 2U);
}

TEST(KeywordLinksStep, PlacesNoMoreLinksThanCountWordsAndKeywordsAllow)
{
    const std::string article = "网站优化和关键词排名。";
    const struct {
        const char* name;
        std::vector<std::string> words;
        PairList keywords;
        const char* count;
        std::size_t links;
    } cases[] = {
        {"count 3, two marked words", {"优化", "排名"}, kKeywords, "3", 2},
        {"count 1", {"优化", "排名"}, kKeywords, "1", 1},
        {"no marked words", {}, kKeywords, "3", 0},
        {"no keywords", {"优化", "排名"}, {}, "3", 0},
        {"empty count", {"优化", "排名"}, kKeywords, "", 0},
        {"count not a number", {"优化", "排名"}, kKeywords, "abc", 0},
        {"negative count", {"优化", "排名"}, kKeywords, "-1", 0},
        {"word not in the article", {"不存在"}, kKeywords, "3", 0},
    };
    for (const auto& c : cases) {
        ArticleDraft draft{article, {}};
        std::size_t draws = 0;
        const RandomRow seam = [&draws](std::size_t rows) {
            ++draws;
            // A row out of nothing would be no row at all.
            EXPECT_GT(rows, 0u);
            return std::size_t{1};
        };
        KeywordLinksStep(draft, c.words, c.keywords, c.count, seam);
        EXPECT_EQ(draft.insertedMarkup.size(), c.links) << c.name;
        if (c.links == 0) {
            EXPECT_EQ(draft.text, article) << c.name;
        }
        if (c.keywords.empty()) {
            EXPECT_EQ(draws, 0u) << c.name;
        }
    }
}

TEST(ImageInsertionStep, PicturesFollowTheFirstSentencesWhileAddressesLast)
{
    const struct {
        const char* name;
        std::string text;
        const char* count;
        LineList addresses;
        std::string expected;
        LineList remaining;
    } cases[] = {
        {"one sentence, count 2, three addresses",
         "只有一句。",
         "2",
         {"1.jpg", "2.jpg", "3.jpg"},
         "只有一句" + pictureMarkup("1.jpg", "一号词"),
         {"2.jpg", "3.jpg"}},
        {"count limits",
         "一。二。三。",
         "2",
         {"1.jpg", "2.jpg", "3.jpg"},
         "一" + pictureMarkup("1.jpg", "一号词") + "二" + pictureMarkup("2.jpg", "一号词") + "三。",
         {"3.jpg"}},
        {"addresses limit", "一.二.三.", "5", {"1.jpg"}, "一" + pictureMarkup("1.jpg", "一号词") + "二。三。", {}},
        {"count 0", "一.二.", "0", {"1.jpg"}, "一。二。", {"1.jpg"}},
        {"empty count", "一.二.", "", {"1.jpg"}, "一。二。", {"1.jpg"}},
        {"no full stop", "没有句号", "2", {"1.jpg"}, "没有句号", {"1.jpg"}},
        {"no addresses", "一。", "2", {}, "一。", {}},
    };
    for (const auto& c : cases) {
        ArticleDraft draft{c.text, {}};
        LineList addresses = c.addresses;
        ImageInsertionStep(draft, addresses, kKeywords, c.count);
        EXPECT_EQ(draft.text, c.expected) << c.name;
        EXPECT_EQ(addresses, c.remaining) << c.name;
    }
}

TEST(ImageInsertionStep, InsertsTheExactPictureMarkupWithTheFirstKeywordAsAlt)
{
    LineList addresses = {"http://img.example.com/a.jpg"};
    ArticleDraft draft{"一句。", {}};
    ImageInsertionStep(draft, addresses, kKeywords, "1");
    EXPECT_EQ(draft.text, "一句.<p style=\"text-align:center;\"><img src=\"http://img.example.com/a.jpg\"  "
                          "alt=\"一号词\" /></p>");

    addresses = {"http://img.example.com/b.jpg"};
    ArticleDraft withoutKeywords{"一句。", {}};
    ImageInsertionStep(withoutKeywords, addresses, {}, "1");
    EXPECT_EQ(withoutKeywords.text, "一句" + pictureMarkup("http://img.example.com/b.jpg", ""));
}

// A link's address keeps its dots while the article's own full stops become "。", also where
// the article names the same host.
TEST(ImageInsertionStep, LeavesTheDotsOfInsertedLinksAlone)
{
    ArticleDraft draft{"访问a.example.com学优化.再看优化.", {}};
    ScriptedRows rows{{1, 1}, {}};
    const PairList keywords = {{"http://a.example.com/x.html", "关键.词"}};
    KeywordLinksStep(draft, {"优化", "访问"}, keywords, "2", rows.seam());
    LineList addresses;
    ImageInsertionStep(draft, addresses, keywords, "1");

    const std::string inserted = linkMarkup("http://a.example.com/x.html", "关键.词");
    EXPECT_EQ(draft.text, "访问" + inserted + "a。example。com学优化" + inserted + "。再看优化。");
}

TEST(ConvertFullStops, ProtectsEveryOccurrenceOfTheInsertedMarkup)
{
    const std::string inserted = linkMarkup("http://a.example.com/x.html", "词");
    const std::string text = "一." + inserted + "二." + inserted + "三.";
    EXPECT_EQ(ConvertFullStops(text, {inserted, inserted}), "一。" + inserted + "二。" + inserted + "三。");
    EXPECT_EQ(ConvertFullStops("a.b", {}), "a。b");
}

TEST(ApplyReplacementList, BrokenUtf8JoiningAtAReplacementIsStillFound)
{
    // A lone lead byte and a replacement of bare continuation bytes make "中" only once joined.
    const std::string text = std::string("\xE4") + "x";
    const PairList rules = {{"x", "\xB8\xAD"}, {"中", "好"}};
    EXPECT_EQ(ApplyReplacementList(text, rules), "好");
}
