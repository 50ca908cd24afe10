// bench_rewrite_service: the rewrite service under load, beside the python baseline.
//   * start-up time (spawn until the port is named) and resident memory of zendra-rewrited
//   * throughput, p50/p99 latency and the service's processor time per article for articles of
//     2000 and 1300 characters, two client threads against a service with two workers
//   * the same articles through the baseline service, the two measured in turn for a few rounds
//     (--rounds N, default 3), with the median ratios of throughput and of processor time
//   * segmentation speed of the engine against python3-jieba on the same text
// Every loop is bounded by a request count.

#include "bench/corpus_pieces.h"
#include "bench/spawned_service.h"
#include "rewrite/rewrite_client.h"
#include "service/engine.h"
#include "text/encoding.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <csignal>
#include <cstring>
#include <fstream>
#include <iomanip>
#include <iostream>
#include <thread>

namespace {

using namespace zendra;
using namespace zendra::bench;

// Articles of exactly `length` UTF-16 units cut from the corpus, one after another.
std::vector<std::string> articlesOf(const std::vector<Article>& corpus, std::size_t length, std::size_t count)
{
    std::string all;
    for (const Article& article : corpus) {
        all += article.body + "\n";
    }
    std::vector<std::string> articles;
    std::size_t at = 0;
    while (articles.size() < count) {
        std::string article = CorpusPiece(all, at, length);
        at = (at + article.size()) % all.size();
        articles.push_back(std::move(article));
    }
    return articles;
}

struct LoadResult {
    double seconds = 0;
    std::size_t done = 0;
    std::size_t failed = 0;
    std::vector<double> latenciesMs;
};

LoadResult runLoad(int port, const std::vector<std::string>& articles, int threads, std::size_t perThread)
{
    RewriteClient client;
    client.initialise();
    LoadResult result;
    if (!client.connect(port, "127.0.0.1")) {
        return result;
    }
    std::vector<std::vector<double>> latencies(static_cast<std::size_t>(threads));
    std::vector<std::size_t> failures(static_cast<std::size_t>(threads));
    const auto start = Clock::now();
    {
        std::vector<std::jthread> workers;
        for (int t = 0; t < threads; ++t) {
            workers.emplace_back([&, t] {
                const auto index = static_cast<std::size_t>(t);
                for (std::size_t i = 0; i < perThread; ++i) {
                    const std::string& article =
                        articles[(i * static_cast<std::size_t>(threads) + index) % articles.size()];
                    const auto begin = Clock::now();
                    const ExchangeResult reply = ExchangeText(client, article, kSingleRewriteTimeoutMs);
                    latencies[index].push_back(std::chrono::duration<double, std::milli>(Clock::now() - begin).count());
                    failures[index] += reply.ok && !reply.text.empty() ? 0 : 1;
                }
            });
        }
    }
    result.seconds = std::chrono::duration<double>(Clock::now() - start).count();
    for (std::size_t t = 0; t < latencies.size(); ++t) {
        result.latenciesMs.insert(result.latenciesMs.end(), latencies[t].begin(), latencies[t].end());
        result.failed += failures[t];
    }
    result.done = result.latenciesMs.size();
    std::sort(result.latenciesMs.begin(), result.latenciesMs.end());
    return result;
}

double percentile(const std::vector<double>& sorted, double share)
{
    if (sorted.empty()) {
        return 0;
    }
    const auto index = static_cast<std::size_t>(std::lround(share * static_cast<double>(sorted.size() - 1)));
    return sorted[std::min(index, sorted.size() - 1)];
}

struct Measured {
    double rate = 0;          // articles/s
    double cpuPerArticle = 0; // ms of the service's processor time
};

// The wall-clock rate drifts with whatever else the host runs; the processor time the
// service spent per article drifts much less, so both are given.
Measured measure(const SpawnedService& service, const std::string& label, const std::vector<std::string>& articles,
                 std::size_t perThread)
{
    const double cpuBefore = service.cpuSeconds();
    const LoadResult load = runLoad(service.port(), articles, 2, perThread);
    const double cpu = service.cpuSeconds() - cpuBefore;
    Measured measured;
    measured.rate = load.seconds > 0 ? static_cast<double>(load.done) / load.seconds : 0;
    measured.cpuPerArticle = load.done > 0 ? 1000.0 * cpu / static_cast<double>(load.done) : 0;
    std::cout << std::left << std::setw(36) << label << std::right << std::fixed << std::setprecision(1)
              << std::setw(10) << measured.rate << " articles/s" << std::setw(10) << percentile(load.latenciesMs, 0.5)
              << " ms p50" << std::setw(10) << percentile(load.latenciesMs, 0.99) << " ms p99" << std::setprecision(2)
              << std::setw(8) << measured.cpuPerArticle << " ms CPU/article   (" << load.done << " calls, "
              << load.failed << " failed)\n";
    return measured;
}

} // namespace

int main(int argc, char** argv)
{
    // Output piped into head must not end the tool before it has stopped the services it started.
    std::signal(SIGPIPE, SIG_IGN);
    std::size_t requests = 200;        // per client thread, our service
    std::size_t baselineRequests = 15; // per client thread, the baseline
    std::size_t rounds = 3;
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string name = argv[i];
        if (name == "--requests") {
            requests = std::stoul(argv[i + 1]);
        } else if (name == "--baseline-requests") {
            baselineRequests = std::stoul(argv[i + 1]);
        } else if (name == "--rounds") {
            rounds = std::max<std::size_t>(1, std::stoul(argv[i + 1]));
        }
    }
    const std::vector<Article> corpus = LoadCorpus(ZENDRA_BENCH_CORPUS);
    const std::vector<std::string> long2000 = articlesOf(corpus, 2000, 16);
    const std::vector<std::string> long1300 = articlesOf(corpus, 1300, 16);

    // Both services stay up and are measured in turn, round by round: on a small machine the
    // speed of either drifts over a minute, and alternating keeps the ratio of each round fair.
    SpawnedService ours({ZENDRA_REWRITED_PATH, "--listen", "127.0.0.1:0", "--workers", "2"});
    if (ours.port() == 0) {
        std::cerr << "the service did not start\n" << ours.log();
        return 1;
    }
    std::cout << std::fixed << std::setprecision(0) << "zendra-rewrited, 2 workers, 2 client threads\n"
              << "start-up until listening: " << ours.startMs()
              << " ms; resident memory after start: " << ours.statusKb("VmRSS") / 1024 << " MiB\n";
    SpawnedService baseline(
        {"/usr/bin/python3", ZENDRA_BASELINE_SCRIPT, "--synonyms", ZENDRA_PANGU_SYNONYMS, "--listen", "127.0.0.1:0"});
    if (baseline.port() == 0) {
        std::cerr << "the baseline did not start\n" << baseline.log();
        return 1;
    }
    std::cout << "python baseline: python3-jieba + pangu synonyms, 2 client threads\n\n";
    runLoad(ours.port(), long2000, 2, 5); // warm-up
    runLoad(baseline.port(), long1300, 2, 2);
    std::vector<double> ratios2000;
    std::vector<double> ratios1300;
    std::vector<double> cpuRatios2000;
    std::vector<double> cpuRatios1300;
    for (std::size_t round = 1; round <= rounds; ++round) {
        std::cout << "round " << round << "\n";
        const Measured ours2000 = measure(ours, "  ours, 2000-character articles", long2000, requests);
        const Measured base2000 = measure(baseline, "  baseline, 2000-character articles", long2000, baselineRequests);
        const Measured ours1300 = measure(ours, "  ours, 1300-character articles", long1300, requests);
        const Measured base1300 = measure(baseline, "  baseline, 1300-character articles", long1300, baselineRequests);
        ratios2000.push_back(ours2000.rate / std::max(base2000.rate, 1e-9));
        ratios1300.push_back(ours1300.rate / std::max(base1300.rate, 1e-9));
        cpuRatios2000.push_back(base2000.cpuPerArticle / std::max(ours2000.cpuPerArticle, 1e-9));
        cpuRatios1300.push_back(base1300.cpuPerArticle / std::max(ours1300.cpuPerArticle, 1e-9));
        std::cout << std::setprecision(1) << "  ours / baseline: " << ratios2000.back() << "x (2000), "
                  << ratios1300.back() << "x (1300); in CPU per article " << cpuRatios2000.back() << "x, "
                  << cpuRatios1300.back() << "x\n";
    }
    const auto median = [](std::vector<double> values) {
        std::sort(values.begin(), values.end());
        return values[values.size() / 2];
    };
    std::cout << std::setprecision(1) << "median ours / baseline over " << rounds << " rounds: " << median(ratios2000)
              << "x (2000), " << median(ratios1300) << "x (1300); in CPU per article " << median(cpuRatios2000)
              << "x (2000), " << median(cpuRatios1300) << "x (1300)\n"
              << std::setprecision(0) << "resident memory after load: " << ours.statusKb("VmRSS") / 1024
              << " MiB (peak " << ours.statusKb("VmHWM") / 1024 << " MiB)\n\n";

    // Segmentation alone, the same text in both.
    std::string text;
    for (const Article& article : corpus) {
        text += article.title + "\n" + article.body + "\n";
    }
    const int repeat = 40;
    std::string error;
    const std::unique_ptr<RewriteEngine> engine = RewriteEngine::load(DefaultEngineFiles(), error);
    if (!engine) {
        std::cerr << error << "\n";
        return 1;
    }
    engine->cut(text);
    const auto start = Clock::now();
    std::size_t words = 0;
    for (int i = 0; i < repeat; ++i) {
        words += engine->cut(text).size();
    }
    const double ourSeconds = std::chrono::duration<double>(Clock::now() - start).count();
    const double characters = static_cast<double>(Utf16Length(text)) * repeat;

    const std::string file = "/tmp/zendra-bench-segment.txt";
    {
        std::ofstream(file, std::ios::binary) << text;
    }
    const std::string command = std::string("/usr/bin/python3 ") + ZENDRA_BASELINE_SCRIPT + " --segment-bench " + file +
                                " --repeat " + std::to_string(repeat);
    double pySeconds = 0;
    if (FILE* pipe = ::popen(command.c_str(), "r")) {
        char line[256] = {};
        if (std::fgets(line, sizeof line, pipe) != nullptr) {
            if (const char* at = std::strstr(line, "seconds=")) {
                pySeconds = std::atof(at + 8);
            }
        }
        ::pclose(pipe);
    }
    std::remove(file.c_str());
    std::cout << "segmentation of " << static_cast<long>(characters) << " characters (" << words << " words)\n"
              << std::setprecision(0) << "  engine (cppjieba):   " << characters / ourSeconds << " characters/s\n"
              << "  python3-jieba:       " << (pySeconds > 0 ? characters / pySeconds : 0) << " characters/s\n"
              << std::setprecision(1) << "  engine / python:     " << (pySeconds > 0 ? pySeconds / ourSeconds : 0)
              << "x\n";
    return 0;
}
