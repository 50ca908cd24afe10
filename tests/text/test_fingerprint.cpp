#include "support/word_swaps.h"
#include "text/fingerprint.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace zendra;
using namespace zendra::test;

namespace {

std::vector<WordArticle> articles()
{
    return ReadWordArticles(ZENDRA_TEST_DATA "/text/fingerprint_articles.txt");
}

int similarity(const std::string& article, const std::string& earlier)
{
    return SimilarityPercent(ArticleFingerprint(article), ArticleFingerprint(earlier));
}

// Articles 0 and 1 tell the same story in other words; 6 and 7, 8 and 9, 4 and 5 are articles of
// one kind (two recipes, two kitchen appliances, two gadgets); 12 only gives words to swap in.
TEST(Fingerprint, ReworderedCopiesAreHeldAndOtherArticlesPass)
{
    const auto all = articles();
    ASSERT_EQ(all.size(), 13u);
    for (const int i : {0, 2, 3, 4, 5, 6, 8, 10}) {
        const std::string original = ArticleText(all[i]);
        for (const double share : {0.1, 0.3}) {
            const std::string copy = ArticleText(SwapWords(all[i], share, all[12], i));
            EXPECT_GE(similarity(copy, original), kDefaultSimilarityThreshold + 5) << i << " " << share;
        }
    }
    for (const auto& [a, b] :
         std::vector<std::pair<int, int>>{{0, 1}, {6, 7}, {8, 9}, {4, 5}, {0, 6}, {2, 11}, {3, 9}, {10, 4}, {5, 8}}) {
        EXPECT_LT(similarity(ArticleText(all[a]), ArticleText(all[b])), kDefaultSimilarityThreshold - 15) << a << b;
    }
}

TEST(Fingerprint, OneParagraphSharedOutOfTenPasses)
{
    const auto all = articles();
    WordArticle ten{all[2][0]};
    ten.insert(ten.end(), all[2].begin() + 1, all[2].end());
    ten.insert(ten.end(), all[3].begin() + 1, all[3].end());
    ten.insert(ten.end(), all[10].begin() + 1, all[10].end());
    ten.resize(11);
    WordArticle other{all[4][0], ten[3]};
    for (const int source : {4, 5, 6}) {
        other.insert(other.end(), all[source].begin() + 1, all[source].end());
    }
    other.resize(11);
    const int figure = similarity(ArticleText(other), ArticleText(ten));
    EXPECT_GT(figure, 0);
    EXPECT_LT(figure, kDefaultSimilarityThreshold);
}

TEST(Fingerprint, HtmlAndLetterCaseDoNotCountAndTheFigureIsOneWay)
{
    const std::string plain = ArticleText(articles()[0]);
    std::string marked = "<p class=\"lead\">" + plain + "</p><img src=\"a.jpg\">&nbsp;";
    EXPECT_EQ(ArticleFingerprint(marked), ArticleFingerprint(plain));
    EXPECT_EQ(ArticleFingerprint("WordPress 插件"), ArticleFingerprint("wordpress插件"));

    // A short excerpt is wholly inside the long article; the long one is mostly new to it.
    const std::string excerpt = plain.substr(0, plain.size() / 4);
    EXPECT_GE(similarity(excerpt, plain), 90);
    EXPECT_LE(similarity(plain, excerpt), 40);
}

TEST(Fingerprint, TooShortTextsResembleNothingAndBytesRoundTrip)
{
    const Fingerprint none = ArticleFingerprint("<p>好的</p>");
    EXPECT_EQ(none.runs, 0u);
    EXPECT_EQ(SimilarityPercent(none, none), 0);
    EXPECT_EQ(FingerprintResemblance(none, ArticleFingerprint("好的好的")), 0);

    const Fingerprint some = ArticleFingerprint(ArticleText(articles()[3]));
    EXPECT_EQ(FingerprintFromBytes(FingerprintBytes(some)), some);
    EXPECT_EQ(FingerprintBytes(some).size(), 2 * kFingerprintValues + 4);
    EXPECT_FALSE(FingerprintFromBytes(FingerprintBytes(some).substr(1)));
    EXPECT_EQ(FingerprintBand(some, 1), static_cast<std::uint32_t>(some.values[2]) << 16 | some.values[3]);
}

} // namespace
