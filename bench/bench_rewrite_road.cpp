// bench_rewrite_road: the local part of a rewrite, and a batch through the local service.
//   * one article of 2000 characters through everything the program does itself: 1,000
//     replacement rules, the reply's cleaning and marked words, the letter filter, 10 keyword
//     links, 10 pictures and the finished article's shaping (the service's reply is prepared
//     beforehand, so only our own work is timed)
//   * 1,000 corpus articles through RunBatch and a real zendra-rewrited: articles per second
//     and the share of the time spent outside the service calls
// Every loop is bounded by a count.

#include "batch/batch_worker.h"
#include "bench/corpus_pieces.h"
#include "bench/spawned_service.h"
#include "bench/timed_exchange.h"
#include "net/rewrite_wire.h"
#include "rewrite/rewrite_job.h"
#include "road/article_road.h"
#include "road/article_shaping.h"
#include "store/task_list.h"

#include <algorithm>
#include <chrono>
#include <iomanip>
#include <iostream>
#include <numeric>
#include <set>

namespace {

using namespace zendra;
using namespace zendra::bench;

// Two-character words of the text (no punctuation, no line breaks), in order, once each.
std::vector<std::string> words(const std::string& text, std::size_t count)
{
    std::vector<std::string> found;
    std::set<std::string> seen;
    for (std::size_t at = 0; at + 6 <= text.size() && found.size() < count; at += 3) {
        const std::string word = text.substr(at, 6);
        const auto b0 = static_cast<unsigned char>(word[0]);
        const auto b3 = static_cast<unsigned char>(word[3]);
        // Common CJK ideographs start with E4..E9 in UTF-8.
        if (b0 >= 0xE4 && b0 <= 0xE9 && b3 >= 0xE4 && b3 <= 0xE9 && seen.insert(word).second) {
            found.push_back(word);
        }
        if (b0 < 0x80) {
            at -= 2; // resynchronise on a one-byte character
        }
    }
    return found;
}

void localPipeline(const std::string& all)
{
    const std::string article = CorpusPiece(all, 0, 2000);
    // 1,000 rules: 50 words of the article itself, the rest from elsewhere in the corpus.
    PairList rules;
    for (const std::string& word : words(article, 50)) {
        rules.emplace_back(word, word.substr(3) + word.substr(0, 3));
    }
    for (const std::string& word : words(CorpusPiece(all, all.size() / 2, 20000), 2000)) {
        if (rules.size() == 1000) {
            break;
        }
        rules.emplace_back(word, "替换");
    }

    const auto occurring = std::count_if(rules.begin(), rules.end(), [&article](const auto& rule) {
        return article.find(rule.first) != std::string::npos;
    });

    TaskSettings settings;
    settings.taskName = "bench";
    settings.replacementSwitch = true;
    settings.keywordsSwitch = true;
    settings.imagesSwitch = true;
    settings.keywordCount = "10";
    settings.imageCount = "10";
    settings.replacements = rules;
    for (int i = 0; i < 20; ++i) {
        settings.keywords.emplace_back("http://www.example.com/k" + std::to_string(i) + ".html",
                                       "关键词" + std::to_string(i));
    }
    LineList images;
    for (int i = 0; i < 10; ++i) {
        images.push_back("http://img.example.com/2026/12/" + std::to_string(i) + ".jpg");
    }

    // The reply the service would give: the article with some letters and noise, and ten
    // marked words after it.
    std::string reply = "标题（asasasasa)" + article + "SEO\\优化？";
    for (const std::string& word : words(article, 10)) {
        reply.append(kMarkedWordStart).append(word).append(kMarkedWordEnd);
    }
    const RewriteExchange exchange = [&reply](std::string_view, int, const CallOptions&) {
        return ExchangeResult{true, reply};
    };

    RewriteHooks hooks;
    std::size_t row = 0;
    hooks.randomRow = [&row](std::size_t rows) { return ++row % rows + 1; };
    constexpr int kRounds = 3000;
    std::vector<double> us;
    us.reserve(kRounds);
    std::size_t links = 0;
    std::size_t pictures = 0;
    for (int i = 0; i < kRounds; ++i) {
        settings.imageLinks = images;
        const auto start = Clock::now();
        const RewriteResult result = RunRewrite(settings, "标题", article, exchange, hooks);
        const std::string finished = ShapeFinishedArticle(result.article);
        us.push_back(MsSince(start) * 1000.0);
        links = static_cast<std::size_t>(std::count(finished.begin(), finished.end(), '<'));
        pictures = 10 - settings.imageLinks.size();
    }
    std::sort(us.begin(), us.end());
    const double mean = std::accumulate(us.begin(), us.end(), 0.0) / static_cast<double>(us.size());
    std::cout << std::fixed << std::setprecision(1) << "local pipeline, 2000 characters, 1000 rules (" << occurring
              << " occur in the article), " << pictures << " pictures (" << links << " tags in the result): mean "
              << mean << " us, p50 " << us[us.size() / 2] << " us, p99 " << us[us.size() * 99 / 100] << " us\n";
}

void batchThroughService(const std::string& all)
{
    SpawnedService service({ZENDRA_REWRITED_PATH, "--listen", "127.0.0.1:0", "--seed", "1"});
    if (service.port() == 0) {
        std::cout << "batch: the service did not start\n";
        return;
    }
    RewriteClient client;
    client.initialise();
    client.connect(service.port(), "127.0.0.1");

    std::vector<BatchEntry> entries;
    for (std::size_t i = 0; i < 1000; ++i) {
        entries.push_back({"文章" + std::to_string(i), CorpusPiece(all, i * 997, 1000)});
    }
    const std::filesystem::path root = std::filesystem::temp_directory_path() / "zendra-bench-batch";
    std::filesystem::remove_all(root);
    const RunDirectory run(root);
    std::filesystem::create_directories(*run.taskFolder("bench"));
    std::filesystem::create_directories(root / "out");
    TaskSettings settings = LoadTaskSettings(run, "bench");
    settings.keywordCount = "5";
    settings.imageCount = "3";
    settings.keywords = {{"http://www.example.com/a.html", "网站优化"}};
    for (int i = 0; i < 3000; ++i) {
        settings.imageLinks.push_back("http://img.example.com/" + std::to_string(i) + ".jpg");
    }

    double inService = 0;
    const RewriteExchange timed = TimedExchange(client, inService);
    BatchOptions options;
    options.links = true;
    options.images = true;
    options.outputFolder = root / "out";
    BatchCounters counters;
    const auto start = Clock::now();
    const BatchRunResult result = RunBatch(run, settings, entries, options, timed, counters, {});
    const double total = MsSince(start);
    std::cout << std::setprecision(1) << "batch of 1000 articles of 1000 characters: " << result.succeeded
              << " succeeded, " << result.failed << " failed, " << total / 1000.0 << " s, "
              << 1000.0 * static_cast<double>(entries.size()) / total << " articles/s; outside the service "
              << std::setprecision(2) << 100.0 * (total - inService) / total << "% (" << std::setprecision(1)
              << (total - inService) << " ms)\n";
    std::filesystem::remove_all(root);
}

} // namespace

int main()
{
    std::string all;
    for (const Article& article : LoadCorpus(ZENDRA_BENCH_CORPUS)) {
        all += article.body + "\n";
    }
    localPipeline(all);
    batchThroughService(all);
    return 0;
}
