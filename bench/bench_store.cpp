// Loading and saving a large task folder: the loader runs on every task selection and the
// saver after every rewrite, so both must stay fast and linear in the number of rows.
//
// Scale 1 is 100,000 keyword rows, 100,000 image links and 10,000 replacement rules; scale 2
// doubles every list.
#include "store/task_settings.h"

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <string>

using namespace zendra;
namespace fs = std::filesystem;

namespace {

class BenchRun {
public:
    explicit BenchRun(int scale)
    {
        std::string pattern = (fs::temp_directory_path() / "zendra-bench-XXXXXX").string();
        if (::mkdtemp(pattern.data()) == nullptr) {
            std::abort();
        }
        m_root = pattern;
        fs::create_directories(*run().taskFolder(kTask));

        TaskSettings s;
        s.taskName = std::string(kTask);
        for (int i = 0; i < 100'000 * scale; ++i) {
            const std::string n = std::to_string(i);
            s.keywords.emplace_back("http://www.example-site.test/article/" + n + ".html", "关键词" + n);
            s.imageLinks.push_back("http://img.example-site.test/upload/2026/12/" + n + ".jpg");
        }
        for (int i = 0; i < 10'000 * scale; ++i) {
            const std::string n = std::to_string(i);
            s.replacements.emplace_back("原来的说法" + n, "替换后的说法" + n);
        }
        s.keywordCount = "3";
        s.imageCount = "2";
        s.minWords = "100";
        s.maxWords = "2000";
        SaveTaskSettings(run(), s);
    }
    ~BenchRun()
    {
        std::error_code error;
        fs::remove_all(m_root, error);
    }
    BenchRun(const BenchRun&) = delete;
    BenchRun& operator=(const BenchRun&) = delete;

    RunDirectory run() const { return RunDirectory(m_root); }

    static constexpr std::string_view kTask = "基准任务";

private:
    fs::path m_root;
};

void BM_LoadTaskFolder(benchmark::State& state)
{
    const BenchRun bench(static_cast<int>(state.range(0)));
    for (auto _ : state) {
        benchmark::DoNotOptimize(LoadTaskSettings(bench.run(), BenchRun::kTask, 0));
    }
}

// A rewrite that inserted two pictures consumed two image addresses.
void consumeTwoImages(TaskSettings& settings)
{
    settings.imageLinks.erase(settings.imageLinks.begin(), settings.imageLinks.begin() + 2);
    settings.imageLinks.push_back("http://img.example-site.test/upload/again-1.jpg");
    settings.imageLinks.push_back("http://img.example-site.test/upload/again-2.jpg");
}

// What the saver does after a rewrite: write the lists back, then load the task again.
void BM_SaveTaskFolder(benchmark::State& state)
{
    const BenchRun bench(static_cast<int>(state.range(0)));
    TaskSettings settings = LoadTaskSettings(bench.run(), BenchRun::kTask, 0);
    for (auto _ : state) {
        consumeTwoImages(settings);
        settings = SaveTaskSettings(bench.run(), settings).settings;
    }
}

// Selecting the task, one rewrite, and the saver.
void BM_LoadAndSaveTaskFolder(benchmark::State& state)
{
    const BenchRun bench(static_cast<int>(state.range(0)));
    for (auto _ : state) {
        TaskSettings settings = LoadTaskSettings(bench.run(), BenchRun::kTask, 0);
        consumeTwoImages(settings);
        benchmark::DoNotOptimize(SaveTaskSettings(bench.run(), settings));
    }
}

// Every list changed: each file is rewritten and flushed.
void BM_SaveEveryFileChanged(benchmark::State& state)
{
    const BenchRun bench(static_cast<int>(state.range(0)));
    TaskSettings settings = LoadTaskSettings(bench.run(), BenchRun::kTask, 0);
    int round = 0;
    for (auto _ : state) {
        const std::string mark = std::to_string(++round);
        settings.keywords.front().second = "改" + mark;
        settings.replacements.front().second = "改" + mark;
        settings.localImages = {{"x" + mark + ".jpg", "/tmp/x.jpg"}};
        settings.imageCount = mark;
        settings.keywordCount = mark;
        settings.minWords = mark;
        settings.letterFilter = round % 2 == 0 ? "真" : "假";
        consumeTwoImages(settings);
        settings = SaveTaskSettings(bench.run(), settings).settings;
    }
}

} // namespace

BENCHMARK(BM_LoadTaskFolder)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_SaveTaskFolder)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_LoadAndSaveTaskFolder)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_SaveEveryFileChanged)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond)->MinTime(2.0);
