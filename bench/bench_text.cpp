// The text helpers that run over a whole article: counting full stops before pictures are
// placed, and the ordered replacements of the rewrite. Measured over a 1 MB article.
#include "text/regex_matcher.h"
#include "text/text_helpers.h"

#include <benchmark/benchmark.h>

#include <string>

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

} // namespace

BENCHMARK(BM_CountFullStops)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CountIgnoringCase)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ReplaceFirstIgnoringCase)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ReplaceAllFivePairs)->Unit(benchmark::kMillisecond);
