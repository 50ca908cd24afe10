#include "support/word_swaps.h"
#include "text/fingerprint_index.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <vector>

using namespace zendra;
using namespace zendra::test;

namespace {

Fingerprint randomFingerprint(std::mt19937& random)
{
    Fingerprint fingerprint;
    for (std::uint16_t& value : fingerprint.values) {
        value = static_cast<std::uint16_t>(random());
    }
    fingerprint.runs = 500;
    return fingerprint;
}

// Earlier articles both in the sorted bands and among the most recent ones, which are compared one
// by one: the original of a reworded copy is found either way, an unrelated article matches none.
TEST(FingerprintIndex, FindsTheOriginalOfACopyAmongThousands)
{
    const auto all = ReadWordArticles(ZENDRA_TEST_DATA "/text/fingerprint_articles.txt");
    std::mt19937 random(7);
    FingerprintIndex index;
    std::vector<std::pair<std::uint32_t, Fingerprint>> stored;
    for (std::uint32_t id = 0; id < 1500; ++id) {
        stored.emplace_back(id, id == 100 ? ArticleFingerprint(ArticleText(all[2])) : randomFingerprint(random));
    }
    index.add(stored);
    for (std::uint32_t id = 1500; id < 3000; ++id) {
        index.add(id, id == 2900 ? ArticleFingerprint(ArticleText(all[6])) : randomFingerprint(random));
    }
    index.add(5000, ArticleFingerprint("短"));
    ASSERT_EQ(index.size(), 3001u);

    for (const auto& [article, id] : std::vector<std::pair<int, std::uint32_t>>{{2, 100}, {6, 2900}}) {
        const auto found = index.nearest(ArticleFingerprint(ArticleText(SwapWords(all[article], 0.3, all[12], 1))));
        ASSERT_TRUE(found) << article;
        EXPECT_EQ(found->id, id);
        EXPECT_GE(found->similarity, kDefaultSimilarityThreshold);
    }
    const auto unrelated = index.nearest(ArticleFingerprint(ArticleText(all[10])));
    EXPECT_TRUE(!unrelated || unrelated->similarity < kDefaultSimilarityThreshold);
    EXPECT_FALSE(index.nearest(ArticleFingerprint("短")));
    EXPECT_FALSE(FingerprintIndex().nearest(ArticleFingerprint(ArticleText(all[2]))));
}

} // namespace
