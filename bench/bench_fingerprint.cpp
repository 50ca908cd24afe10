// The near-duplicate fingerprint: how well it tells reworded copies from other articles (a table
// over tests/data/text/fingerprint_articles.txt, against a 64-bit SimHash over the same runs of
// characters, the other candidate), then how fast it is.
#include "support/word_swaps.h"
#include "text/fingerprint.h"
#include "text/fingerprint_index.h"
#include "text/originality.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <bit>
#include <cstdint>
#include <cstdio>
#include <map>
#include <random>
#include <set>
#include <string>
#include <vector>

using namespace zendra;
using namespace zendra::test;

namespace {

// The finaliser of SplitMix64. Xor-shifts and multiplications by odd constants can each be undone,
// so two different inputs never give the same result; 0 stays 0.
std::uint64_t mix(std::uint64_t x)
{
    x ^= x >> 30;
    x *= 0xBF58476D1CE4E5B9ull;
    x ^= x >> 27;
    x *= 0x94D049BB133111EBull;
    x ^= x >> 31;
    return x;
}

// Folds the run in one character at a time, mixing after each, so the order of the characters
// counts. Starting from the length gives runs of 2 and of 3 characters different starting states.
// The caller keeps at + length within counted.
std::uint64_t runHash(const std::u32string& counted, std::size_t at, std::size_t length)
{
    std::uint64_t h = length;
    for (std::size_t k = 0; k < length; ++k) {
        h = mix(h ^ counted[at + k]);
    }
    return h;
}

// Counts how often each run occurs, for all the lengths together in one map: 5 counted characters
// with lengths {2, 3} add 4 + 3 = 7 to the counts.
std::map<std::uint64_t, int> runCounts(const std::string& text, const std::vector<std::size_t>& lengths)
{
    const std::u32string counted = CountedCharacters(text);
    std::map<std::uint64_t, int> counts;
    for (const std::size_t length : lengths) {
        // Written as a sum because counted.size() - length would wrap around for a text shorter
        // than the run; such a text simply adds nothing.
        for (std::size_t i = 0; i + length <= counted.size(); ++i) {
            ++counts[runHash(counted, i, length)];
        }
    }
    return counts;
}

// The SimHash candidate: each run votes on every bit with its count as its weight.
std::uint64_t simHash(const std::string& text, const std::vector<std::size_t>& lengths)
{
    int votes[64] = {};
    for (const auto& [hash, count] : runCounts(text, lengths)) {
        for (int bit = 0; bit < 64; ++bit) {
            votes[bit] += (hash >> bit & 1) != 0 ? count : -count;
        }
    }
    std::uint64_t result = 0;
    for (int bit = 0; bit < 64; ++bit) {
        // Only a positive sum sets the bit. A run seen 3 times with the bit set, against two
        // others without it seen 2 times and once, sums to 3 - 2 - 1 = 0 and leaves it clear. A
        // text without runs gives 0.
        result |= votes[bit] > 0 ? std::uint64_t{1} << bit : 0;
    }
    return result;
}

// The Jaccard measure over the distinct runs of 3 characters, the reference for the estimates in
// the table; how often a run repeats is dropped. Sets of 4 and 5 runs with 3 in common give 3 / (4
// + 5 - 3) = 0.5. At least one text must hold a run, or the divisor is 0.
double exactResemblance(const std::string& a, const std::string& b)
{
    std::set<std::uint64_t> sa;
    std::set<std::uint64_t> sb;
    for (const auto& [h, c] : runCounts(a, {3})) {
        sa.insert(h);
    }
    for (const auto& [h, c] : runCounts(b, {3})) {
        sb.insert(h);
    }
    std::size_t both = 0;
    for (const std::uint64_t h : sa) {
        both += sb.count(h);
    }
    return static_cast<double>(both) / static_cast<double>(sa.size() + sb.size() - both);
}

struct Pair {
    std::string kind;
    std::string a;
    std::string b;
};

std::vector<Pair> pairs()
{
    const auto articles = ReadWordArticles(ZENDRA_TEST_DATA "/text/fingerprint_articles.txt");
    // Handed to every swap as the pool and never itself one side of a pair. The fixture must hold
    // at least 13 articles for this index.
    const WordArticle& pool = articles[12];
    std::vector<Pair> result;
    for (const int i : {0, 2, 3, 4, 5, 6, 8, 10}) {
        const std::string original = ArticleText(articles[i]);
        result.push_back({"10% swapped", original, ArticleText(SwapWords(articles[i], 0.1, pool, i))});
        result.push_back({"30% swapped", original, ArticleText(SwapWords(articles[i], 0.3, pool, i))});
        // Here neither side is the original: both are swapped copies, told apart by the last
        // argument, i against 100 + i.
        result.push_back({"2 x 30% swapped", ArticleText(SwapWords(articles[i], 0.3, pool, i)),
                          ArticleText(SwapWords(articles[i], 0.3, pool, 100 + i))});
    }
    result.push_back({"same story retold", ArticleText(articles[0]), ArticleText(articles[1])});
    for (const auto& [x, y] : std::vector<std::pair<int, int>>{{6, 7}, {8, 9}, {4, 5}}) {
        result.push_back({"same kind of article", ArticleText(articles[x]), ArticleText(articles[y])});
    }
    // Both articles are element 0 plus 10 more. With shared = 3, other takes the first 3
    // paragraphs of ten and fills up with 7 from articles 4, 5 and 6. Were all paragraphs equally
    // long and otherwise distinct, the exact figure would be near 3 / 17 = 0.18, not 0.3.
    for (int shared = 1; shared <= 5; ++shared) {
        WordArticle ten{articles[2][0]};
        ten.insert(ten.end(), articles[2].begin() + 1, articles[2].end());
        ten.insert(ten.end(), articles[3].begin() + 1, articles[3].end());
        ten.insert(ten.end(), articles[11].begin() + 1, articles[11].end());
        // Cuts to 11 elements; the three sources must supply at least 10 between them, as resize
        // would otherwise pad with empty ones.
        ten.resize(11);
        WordArticle other{articles[4][0]};
        other.insert(other.end(), ten.begin() + 1, ten.begin() + 1 + shared);
        for (const int source : {4, 5, 6}) {
            other.insert(other.end(), articles[source].begin() + 1, articles[source].end());
        }
        other.resize(11);
        result.push_back({std::to_string(shared) + " paragraph(s) of 10 shared", ArticleText(other), ArticleText(ten)});
    }
    for (const auto& [x, y] : std::vector<std::pair<int, int>>{{0, 6}, {2, 11}, {3, 9}, {10, 4}, {5, 8}}) {
        result.push_back({"unrelated", ArticleText(articles[x]), ArticleText(articles[y])});
    }
    return result;
}

// The SimHash columns are counts of differing bits, 0 to 64, so there a smaller number means
// closer, the reverse of the exact J column. SimHash23 votes with runs of 2 and 3 characters
// together.
void printTable()
{
    std::printf("%-28s %8s %8s %8s %9s %9s\n", "pair", "exact J", "MinHash", "相似度", "SimHash3", "SimHash23");
    for (const Pair& pair : pairs()) {
        const Fingerprint a = ArticleFingerprint(pair.a);
        const Fingerprint b = ArticleFingerprint(pair.b);
        std::printf("%-28s %8.3f %8.3f %7d%% %9d %9d\n", pair.kind.c_str(), exactResemblance(pair.a, pair.b),
                    FingerprintResemblance(a, b), SimilarityPercent(a, b),
                    std::popcount(simHash(pair.a, {3}) ^ simHash(pair.b, {3})),
                    std::popcount(simHash(pair.a, {2, 3}) ^ simHash(pair.b, {2, 3})));
    }
}

// A 2,000-character article made of the fixture's articles.
std::string article2000()
{
    // Whole articles are appended until the counted characters, not the bytes, reach 2000, so the
    // text usually runs somewhat over.
    const auto articles = ReadWordArticles(ZENDRA_TEST_DATA "/text/fingerprint_articles.txt");
    std::string text;
    for (const WordArticle& article : articles) {
        text += ArticleText(article);
        if (CountedCharacters(text).size() >= 2000) {
            break;
        }
    }
    return text;
}

void BM_Fingerprint2000(benchmark::State& state)
{
    const std::string text = article2000();
    for (auto _ : state) {
        benchmark::DoNotOptimize(ArticleFingerprint(text));
    }
}
BENCHMARK(BM_Fingerprint2000)->Unit(benchmark::kMicrosecond);

void BM_SimHash2000(benchmark::State& state)
{
    // Built before the loop, so reading the fixture is not timed; counting the runs in the ordered
    // map is.
    const std::string text = article2000();
    for (auto _ : state) {
        benchmark::DoNotOptimize(simHash(text, {3}));
    }
}
BENCHMARK(BM_SimHash2000)->Unit(benchmark::kMicrosecond);

// A task's 100,000 earlier articles: each value of each fingerprint is that of one of the
// fixture's articles 2 times in 100 (articles of one site share some phrases), else its own.
FingerprintIndex index100000()
{
    const auto articles = ReadWordArticles(ZENDRA_TEST_DATA "/text/fingerprint_articles.txt");
    std::vector<Fingerprint> real;
    for (const WordArticle& article : articles) {
        real.push_back(ArticleFingerprint(ArticleText(article)));
    }
    // A fixed seed, so every call builds the same index and runs can be compared.
    std::mt19937 random(3);
    std::vector<std::pair<std::uint32_t, Fingerprint>> stored;
    for (std::uint32_t id = 0; id < 100000; ++id) {
        Fingerprint fingerprint;
        for (std::size_t k = 0; k < kFingerprintValues; ++k) {
            // The article is drawn anew for each value, so one stored fingerprint can borrow from
            // several articles. The cast keeps the low 16 bits of the draw.
            fingerprint.values[k] =
                random() % 50 == 0 ? real[random() % real.size()].values[k] : static_cast<std::uint16_t>(random());
        }
        fingerprint.runs = static_cast<std::uint32_t>(400 + random() % 1200);
        // Plants article 3 whole under one id, for BM_Nearest100000 to find again. The random
        // values are drawn for this id too, so the entries after it do not depend on the planting.
        stored.emplace_back(id, id == 61234 ? real[3] : fingerprint);
    }
    FingerprintIndex index;
    index.add(stored);
    return index;
}

// Times all of index100000: reading and fingerprinting the fixture and drawing the random values
// as well as the add.
void BM_Index100000(benchmark::State& state)
{
    for (auto _ : state) {
        benchmark::DoNotOptimize(index100000());
    }
}
BENCHMARK(BM_Index100000)->Unit(benchmark::kMillisecond);

void BM_Nearest100000(benchmark::State& state)
{
    const FingerprintIndex index = index100000();
    const auto articles = ReadWordArticles(ZENDRA_TEST_DATA "/text/fingerprint_articles.txt");
    const Fingerprint copy = ArticleFingerprint(ArticleText(SwapWords(articles[3], 0.3, articles[12], 1)));
    const Fingerprint unrelated = ArticleFingerprint(ArticleText(articles[10]));
    const auto found = index.nearest(copy);
    // Checked before timing, so that no speed is reported for a search that misses the planted
    // article 3 from a copy with 30% swapped.
    if (!found || found->id != 61234) {
        state.SkipWithError("the copy's original was not found");
        return;
    }
    for (auto _ : state) {
        benchmark::DoNotOptimize(index.nearest(copy));
        benchmark::DoNotOptimize(index.nearest(unrelated));
    }
    // Each iteration makes two searches, one with a close match and one without a planted one; the
    // items per second count single searches, while the time shown covers both.
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()) * 2);
}
BENCHMARK(BM_Nearest100000)->Unit(benchmark::kMicrosecond);

} // namespace

int main(int argc, char** argv)
{
    // Printed before the benchmark options are read, so the table appears whatever filter is
    // given.
    printTable();
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
