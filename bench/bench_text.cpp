// The text helpers that run over a whole article: counting full stops before pictures are
// placed, and the ordered replacements of the rewrite. Measured over a 1 MB article. Then the
// originality figure over 1 MB, and the comparison the side-by-side view shows for one article.
#include "text/encoding.h"
#include "text/originality.h"
#include "text/regex_matcher.h"
#include "text/text_helpers.h"

#include <benchmark/benchmark.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

using namespace zendra;

namespace {

std::string article()
{
    const std::string paragraph =
        "近日，某市举办了一场关于城市发展的研讨会。与会专家认为，Color 与交通规划应当统筹考虑。"
        "The meeting lasted 3 hours.\r\n";
    std::string text;
    while (text.size() < (1u << 20)) {
        text += paragraph;
    }
    return text;
}

void BM_CountFullStops(benchmark::State& state)
{
    const std::string text = article();
    for (auto _ : state) {
        benchmark::DoNotOptimize(CountOccurrences(text, "。", true));
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}

void BM_CountIgnoringCase(benchmark::State& state)
{
    const std::string text = article();
    for (auto _ : state) {
        benchmark::DoNotOptimize(CountOccurrences(text, "color", false));
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}

// The rewrite's use: one pair, the first occurrence, letter case ignored.
void BM_ReplaceFirstIgnoringCase(benchmark::State& state)
{
    const std::string text = article() + "终点标记";
    for (auto _ : state) {
        benchmark::DoNotOptimize(ReplaceInOrder(text, 1, 1, true, {{"终点标记", "x"}}));
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}

void BM_ReplaceAllFivePairs(benchmark::State& state)
{
    const std::string text = article();
    const std::vector<ReplacePair> pairs = {
        {"研讨会", "座谈会"}, {"color", "颜色"}, {"专家", "学者"}, {"。", "．"}, {"hours", "小时"}};
    for (auto _ : state) {
        benchmark::DoNotOptimize(ReplaceInOrder(text, std::nullopt, 1, true, pairs));
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}

// A text of common ideographs drawn at random, with a full stop now and then: nearly every run
// of five is distinct, the hardest case for the set of runs.
std::string randomChinese(std::mt19937& random, std::size_t bytes)
{
    std::string text;
    while (text.size() < bytes) {
        const auto point = static_cast<char32_t>(random() % 8 == 0 ? U'。' : U'\u4E00' + random() % 3000);
        text += Utf16ToMultiByte(std::u16string(1, static_cast<char16_t>(point)), CodePage::Utf8);
    }
    return text;
}

// One in three characters replaced: a rewrite with a figure near the middle.
std::string rewriteOf(std::mt19937& random, const std::string& source)
{
    std::u16string units = Utf8BytesToUtf16(source);
    for (char16_t& unit : units) {
        if (random() % 3 == 0) {
            unit = static_cast<char16_t>(u'\u4E00' + random() % 3000);
        }
    }
    return Utf16ToMultiByte(units, CodePage::Utf8);
}

void BM_OriginalityPercent1MB(benchmark::State& state)
{
    std::mt19937 random(1);
    const std::string source = randomChinese(random, 1u << 20);
    const std::string rewrite = rewriteOf(random, source);
    for (auto _ : state) {
        benchmark::DoNotOptimize(OriginalityPercent(source, rewrite));
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * (source.size() + rewrite.size())));
}

// The corpus articles one after the other.
std::string corpus()
{
    std::string all;
    for (const auto& entry : std::filesystem::directory_iterator(ZENDRA_BENCH_CORPUS)) {
        std::ifstream in(entry.path(), std::ios::binary);
        all.append(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    return all;
}

// 2000 UTF-16 units of the corpus from offset on, the most one article may hold.
std::string article2000(const std::string& all, std::size_t offset)
{
    const std::u16string units = Utf8BytesToUtf16(all);
    std::u16string piece;
    for (std::size_t i = offset; piece.size() < 2000; ++i) {
        piece += units[i % units.size()];
    }
    return Utf16ToMultiByte(piece, CodePage::Utf8);
}

// What the rewrite service does to an article: words swapped for synonyms.
std::string synonymRewrite(const std::string& article)
{
    const std::vector<std::pair<std::string, std::string>> synonyms = {
        {"已经", "早已"}, {"表示", "称"},   {"通过", "经由"}, {"以后", "之后"}, {"部分", "一些"}, {"很多", "许多"},
        {"可以", "能够"}, {"进行", "开展"}, {"需要", "须要"}, {"目前", "当前"}, {"因为", "由于"}, {"但是", "不过"},
        {"非常", "十分"}, {"如果", "假如"}, {"选择", "挑选"}, {"方便", "便利"}, {"工作", "作业"}, {"时间", "时刻"},
        {"问题", "难题"}, {"提高", "增强"}, {"发现", "察觉"}, {"重要", "关键"}, {"开始", "着手"}, {"认为", "觉得"},
        {"主要", "首要"}, {"的", "之"},     {"我们", "咱们"}, {"市民", "居民"}, {"增加", "添加"}, {"情况", "状况"},
    };
    std::string text = article;
    for (const auto& [find, replacement] : synonyms) {
        text = ReplaceAll(text, find, replacement);
    }
    return text;
}

void compareBenchmark(benchmark::State& state, const std::string& source, const std::string& rewrite)
{
    for (auto _ : state) {
        benchmark::DoNotOptimize(CompareTexts(source, rewrite));
    }
    const ChangedSpans spans = CompareTexts(source, rewrite);
    state.counters["source_spans"] = static_cast<double>(spans.source.size());
    state.counters["rewrite_spans"] = static_cast<double>(spans.rewrite.size());
}

// The side-by-side view of one article and its rewrite.
void BM_CompareTexts2000Rewrite(benchmark::State& state)
{
    const std::string source = article2000(corpus(), 0);
    compareBenchmark(state, source, synonymRewrite(source));
}

// A heavy rewrite: one character in three replaced.
void BM_CompareTexts2000Heavy(benchmark::State& state)
{
    std::mt19937 random(3);
    const std::string source = article2000(corpus(), 0);
    compareBenchmark(state, source, rewriteOf(random, source));
}

// An article against a rewrite that shares nothing but common characters with it.
void BM_CompareTexts2000Unrelated(benchmark::State& state)
{
    const std::string all = corpus();
    compareBenchmark(state, article2000(all, 0), article2000(all, 6000));
}

// Two unrelated megabyte texts: the work bound ends the search, the middle is marked changed.
void BM_CompareTexts1MBUnrelated(benchmark::State& state)
{
    std::mt19937 random(2);
    const std::string source = randomChinese(random, 1u << 20);
    compareBenchmark(state, source, randomChinese(random, 1u << 20));
}

} // namespace

BENCHMARK(BM_CountFullStops)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CountIgnoringCase)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ReplaceFirstIgnoringCase)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ReplaceAllFivePairs)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_OriginalityPercent1MB)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CompareTexts2000Rewrite)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CompareTexts2000Heavy)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CompareTexts2000Unrelated)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CompareTexts1MBUnrelated)->Unit(benchmark::kMillisecond);
