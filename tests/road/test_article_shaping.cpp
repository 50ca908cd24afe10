#include "road/article_shaping.h"

#include <gtest/gtest.h>

using namespace zendra;

TEST(ShapeFinishedArticle, LineBreaksBecomeParagraphEndsAndFullStopsChinese)
{
    const struct {
        const char* name;
        std::string text;
        std::string shaped;
    } cases[] = {
        {"three lines", "第一行.\r\n第二行\r\n第三行", "第一行。</p>第二行</p>第三行"},
        {"empty lines kept", "一\r\n\r\n二", "一</p></p>二"},
        // Only the pair is a line break here; the text reached us normalised.
        {"lone LF and CR", "一\n二\r三", "一\n二\r三"},
        {"nothing to do", "", ""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(ShapeFinishedArticle({c.text, {}}), c.shaped) << c.name;
    }
}

// What the local steps inserted keeps its dots; the article's own full stops do not.
TEST(ShapeFinishedArticle, InsertedAddressesKeepTheirDots)
{
    ArticleDraft draft;
    LineList addresses = {"http://img.example.com/1.jpg"};
    const PairList keywords = {{"http://a.example.com/x.html", "关键词"}};
    draft.text = "学习优化.见a.example.com.\r\n第二段.";
    const RandomRow firstRow = [](std::size_t) { return std::size_t{1}; };
    KeywordLinksStep(draft, {"优化"}, keywords, "1", firstRow);
    ImageInsertionStep(draft, addresses, keywords, "1");

    const std::string link = "<a href=\"http://a.example.com/x.html\">关键词</a>";
    const std::string picture =
        "<p style=\"text-align:center;\"><img src=\"http://img.example.com/1.jpg\"  alt=\"关键词\" /></p>";
    // The picture's leading dot is the sentence's full stop: it becomes "。" like any other.
    EXPECT_EQ(ShapeFinishedArticle(draft), "学习优化" + link + "。" + picture + "见a。example。com。</p>第二段。");
}
