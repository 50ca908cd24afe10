// Reading the image entries of a result page's image block: a large ordinary block of entries, and
// a hostile one that is nothing but entry marks with no entry behind them. A result page may be as
// large as the HTTP client's cap (64 MiB), and the collection reads it while the window waits.
//
// Taking each entry out and searching again from the front (the reading before this one pass) took,
// at 152 KiB and 608 KiB: ordinary 0.33 s and 5.4 s, hostile 7.1 s and 108 s. One pass: ordinary
// 0.16 ms, 0.73 ms, 13 ms at 10 MiB and 139 ms at 64 MiB; hostile 0.09 ms, 0.38 ms, 6 ms and 55 ms.
#include "images/image_collection.h"

#include <benchmark/benchmark.h>

#include <cstdint>
#include <string>

using namespace zendra;

namespace {

// Entries as the search service writes them, each with an address of its own.
std::string ordinaryBlock(std::size_t bytes)
{
    std::string block;
    block.reserve(bytes + 200);
    for (int i = 0; block.size() < bytes; ++i) {
        block += "<li data=\"{'img_src':'https://p0.ssl.qhimgs1.com/t01" + std::to_string(i) +
                 ".jpg','img_size':'1920x1080','title':'风景 壁纸'}\"></li>";
    }
    return block;
}

// Every mark counts as an entry, but none has the form that ends one.
std::string hostileBlock(std::size_t bytes)
{
    std::string block;
    block.reserve(bytes + 16);
    while (block.size() < bytes) {
        block += "img_src':";
    }
    return block;
}

void run(benchmark::State& state, const std::string& block)
{
    std::size_t entries = 0;
    for (auto _ : state) {
        const std::vector<std::string> addresses = ImageEntries(block);
        entries = addresses.size();
        benchmark::DoNotOptimize(addresses.data());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * block.size()));
    state.counters["entries"] = static_cast<double>(entries);
}

void BM_ImageEntriesOrdinary(benchmark::State& state)
{
    run(state, ordinaryBlock(static_cast<std::size_t>(state.range(0))));
}

void BM_ImageEntriesHostile(benchmark::State& state)
{
    run(state, hostileBlock(static_cast<std::size_t>(state.range(0))));
}

// 152 KiB and 608 KiB are where the entry-by-entry removal took 0.9 s and 15 s; 64 MiB is the
// largest page the HTTP client takes.
void sizes(benchmark::internal::Benchmark* b)
{
    for (const int64_t kib : {152, 608, 10 * 1024, 64 * 1024}) {
        b->Arg(kib * 1024);
    }
    b->Unit(benchmark::kMillisecond);
}

} // namespace

BENCHMARK(BM_ImageEntriesOrdinary)->Apply(sizes);
BENCHMARK(BM_ImageEntriesHostile)->Apply(sizes);
