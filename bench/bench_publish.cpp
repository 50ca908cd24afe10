// Publishing: one post to a local site (latency percentiles and the client's CPU per post) and
// reading a category list of 5,000 entries from a 2 MB page.
#include "publish/categories.h"
#include "publish/publisher.h"
#include "store/run_directory.h"
#include "support/raw_http_server.h"
#include "support/temp_dir.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <ctime>
#include <filesystem>
#include <string>
#include <vector>

namespace {

using namespace zendra;

std::string categoryPage(int categories, std::size_t pageBytes)
{
    std::string options;
    for (int i = 1; i <= categories; ++i) {
        options += "<option value='" + std::to_string(i) + "'>栏目" + std::to_string(i) + "</option>\r\n";
    }
    // The rest of a real list page: scripts, menus and styles around the select box.
    const std::size_t filler = pageBytes > options.size() + 64 ? pageBytes - options.size() - 64 : 0;
    std::string page = "<html><head><style>" + std::string(filler / 2, 's') + "</style></head><body>";
    page += "<select name='typeid'>" + options + "</select>";
    page += "<script>" + std::string(filler - filler / 2, 'j') + "</script></body></html>";
    return page;
}

ModuleFields optionModule(std::string pattern)
{
    ModuleFields m;
    m.regionStart = "<select name='typeid'>";
    m.regionEnd = "</select>";
    m.categoryPattern = std::move(pattern);
    return m;
}

void BM_ExtractCategories(benchmark::State& state)
{
    const std::string page = categoryPage(5000, 2 << 20);
    const ModuleFields m = optionModule("<option value='[栏目ID]'>[栏目名称]</option>");
    std::size_t items = 0;
    for (auto _ : state) {
        const CategoryList list = ExtractCategories(page, m);
        items = list.items.size();
        benchmark::DoNotOptimize(list);
    }
    state.counters["items"] = static_cast<double>(items);
    state.counters["page_MB"] = static_cast<double>(page.size()) / (1 << 20);
}
BENCHMARK(BM_ExtractCategories)->Unit(benchmark::kMillisecond);

// Patterns a user could write that never complete on the page: how long until "no categories".
void BM_PathologicalCategoryPattern(benchmark::State& state)
{
    static const char* const patterns[] = {
        "(*)(*)(*)(*)[栏目ID](*)[栏目名称]zz",
        "<option value='[栏目ID]'>[栏目名称](*)</optgroup>",
        "(.*)*[栏目ID][栏目名称]x",
        "(?=([^z]*))\\1[栏目ID]zz[栏目名称]",
    };
    const char* pattern = patterns[state.range(0)];
    // The region is the whole 2 MB list page here, the worst a region can be.
    ModuleFields m = optionModule(pattern);
    m.regionStart = "<html>";
    m.regionEnd = "</html>";
    const std::string page = categoryPage(5000, 2 << 20);
    for (auto _ : state) {
        const CategoryList list = ExtractCategories(page, m);
        benchmark::DoNotOptimize(list);
    }
    state.SetLabel(pattern);
}
BENCHMARK(BM_PathologicalCategoryPattern)->DenseRange(0, 3)->Unit(benchmark::kMillisecond);

double threadCpuSeconds()
{
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
}

// One article of about 3,000 characters posted to a site on 127.0.0.1 that answers at once.
void BM_PublishLocal(benchmark::State& state)
{
    const std::string answer =
        test_support::httpAnswer("HTTP/1.1 200 OK", "Content-Type: text/html; charset=utf-8\r\n",
                                 "<html><body><script>alert('发布成功');</script></body></html>");
    test_support::RawHttpServer site([&answer](test_support::RawExchange& e) { e.send(answer); });
    test_support::TempDir dir;
    const RunDirectory run(dir.path());
    std::filesystem::create_directories(*run.taskFolder("站点"));
    SitePublishSettings settings;
    settings.module.formData = "title=[标签:标题]&body=[标签:内容]&typeid=[标签:栏目id]&t=[系统时间戳]";
    SaveSitePublishSettings(run, "站点", settings);

    TaskSettings task;
    task.taskName = "站点";
    task.site.encodingText = "GBK";
    task.site.siteAddress = site.origin();
    task.site.module.publishPage = "/dede/article_add.php?cid=[标签:分类栏目id]";
    task.site.module.publishReferrer = "/dede/article_add.php";
    task.site.categoryId = "12";
    task.site.cookie = "PHPSESSID=0123456789abcdef; DedeUserID=1";
    task.site.module.successMarker = "发布成功";
    std::string article;
    while (article.size() < 9000) {
        article += "<p>这是一段用于测试发布速度的中文文章内容，包含常见的标点符号。</p>";
    }

    std::vector<double> latencies;
    const double cpuStart = threadCpuSeconds();
    int posted = 0;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        // A title the task has published is refused without a post; each round posts a new one.
        const std::string log = Publish(run, task, {"测试标题" + std::to_string(++posted), article});
        latencies.push_back(
            std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
        if (log.find("发送成功") == std::string::npos) {
            state.SkipWithError("publish failed");
            break;
        }
    }
    const double cpu = threadCpuSeconds() - cpuStart;
    if (latencies.empty()) {
        return;
    }
    std::sort(latencies.begin(), latencies.end());
    const auto at = [&](double q) {
        return latencies[static_cast<std::size_t>(q * static_cast<double>(latencies.size() - 1))];
    };
    state.counters["p50_ms"] = at(0.50);
    state.counters["p99_ms"] = at(0.99);
    state.counters["cpu_ms_per_post"] = cpu * 1000 / static_cast<double>(latencies.size());
}
BENCHMARK(BM_PublishLocal)->Iterations(2000)->Unit(benchmark::kMillisecond);

} // namespace
