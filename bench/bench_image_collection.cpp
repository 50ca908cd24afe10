// Collection of 200 pictures (ten result pages of 20) from a local image search server into a
// fresh run directory, renaming included. Prints pictures per second and CPU time per picture:
// of the worker alone (it runs on the calling thread, libcurl included) and of the whole process
// (the server's threads too).

#include "images/image_collection.h"

#include "support/image_search_server.h"

#include <stdlib.h>
#include <sys/resource.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <vector>

namespace {

using namespace zendra;
using test_support::ImageSearchServer;

// Fills the local server with numbered result pages, then has collectOnce repeat the same
// collection, each time into its own scratch directory. The CPU and wall clocks are read right
// around CollectImages, so setup and removal of the directory stay out of the figures. Each run's
// totals become per-picture values, and main prints the median of each. A single incomplete run
// ends the program without a median.
constexpr int kImages = 200;
constexpr int kPerPage = 20;
constexpr int kRuns = 5;

// User plus system time used so far, in seconds: 2 s and 500000 us make 2.5. The value is
// cumulative, so callers subtract an earlier reading.
double cpuSeconds(int who)
{
    rusage usage{};
    getrusage(who, &usage);
    const auto seconds = [](const timeval& t) {
        return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6;
    };
    return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

struct Run {
    double wallSeconds = 0;
    double workerCpuSeconds = 0;
    double processCpuSeconds = 0;
    // Stays false in the empty Run that collectOnce returns when its setup fails.
    bool ok = false;
};

// A fresh run directory per run, removed afterwards.
class ScratchRunDirectory {
public:
    ScratchRunDirectory()
    {
        std::string pattern = (std::filesystem::temp_directory_path() / "zendra-bench-XXXXXX").string();
        // mkdtemp replaces the X's in the string itself, so it needs a writable buffer. On failure
        // m_path stays empty, which collectOnce checks.
        if (::mkdtemp(pattern.data()) != nullptr) {
            m_path = pattern;
        }
    }
    ~ScratchRunDirectory()
    {
        // With an error code remove_all reports a failed removal instead of throwing out of the
        // destructor.
        std::error_code error;
        if (!m_path.empty()) {
            std::filesystem::remove_all(m_path, error);
        }
    }
    // A copy would remove the same folder a second time, possibly while the other was still using
    // it.
    ScratchRunDirectory(const ScratchRunDirectory&) = delete;
    ScratchRunDirectory& operator=(const ScratchRunDirectory&) = delete;
    const std::filesystem::path& path() const { return m_path; }

private:
    std::filesystem::path m_path;
};

Run collectOnce(const ImageSearchServer& server)
{
    const ScratchRunDirectory dir;
    const std::optional<CollectionPlace> place = CollectionPlaceFor(RunDirectory(dir.path()), "风景 壁纸");
    if (dir.path().empty() || !place || !PrepareCollection(*place, "风景 壁纸")) {
        return {};
    }
    CollectionSeams seams;
    seams.endpoint = server.endpoint();
    std::atomic<int> count{0};
    const CollectionProgress progress{[] { return kImages; }, [](int) {}};

    // RUSAGE_THREAD counts the calling thread only, so the worker figure holds only while
    // CollectImages works on this thread.
    const double worker = cpuSeconds(RUSAGE_THREAD);
    const double process = cpuSeconds(RUSAGE_SELF);
    const auto start = std::chrono::steady_clock::now();
    const CollectionOutcome outcome = CollectImages(*place, "风景 壁纸", count, seams, progress);
    Run run;
    run.wallSeconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    run.workerCpuSeconds = cpuSeconds(RUSAGE_THREAD) - worker;
    run.processCpuSeconds = cpuSeconds(RUSAGE_SELF) - process;
    // Reaching the end isn't enough: a short collection would distort the per-picture figures.
    run.ok = outcome.end == CollectionEnd::Completed && outcome.images.size() == kImages;
    return run;
}

// Sorts its own copy, so the caller's order stays. Five values give index 2, the middle one; the
// list must not be empty.
double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

} // namespace

int main()
{
    ImageSearchServer server;
    // Pages 0 to 9 with 20 names each make 200, from p0-0 to p9-19, with no name repeated.
    for (int page = 0; page * kPerPage < kImages; ++page) {
        std::vector<std::string> names;
        for (int i = 0; i < kPerPage; ++i) {
            names.push_back("p" + std::to_string(page) + "-" + std::to_string(i));
        }
        server.setPage(page, names);
    }

    std::vector<double> rates;
    std::vector<double> workerCpu;
    std::vector<double> processCpu;
    for (int i = 0; i < kRuns; ++i) {
        const Run run = collectOnce(server);
        if (!run.ok) {
            std::fprintf(stderr, "run %d did not collect %d pictures\n", i + 1, kImages);
            return 1;
        }
        // 200 pictures in 0.5 s are 400 per second; 0.1 s of CPU time is 500 us per picture.
        rates.push_back(kImages / run.wallSeconds);
        workerCpu.push_back(run.workerCpuSeconds * 1e6 / kImages);
        processCpu.push_back(run.processCpuSeconds * 1e6 / kImages);
        std::printf("run %d: %.0f pictures/s, CPU %.0f us/picture (worker), %.0f us/picture (process)\n", i + 1,
                    rates.back(), workerCpu.back(), processCpu.back());
    }
    std::printf("median of %d runs of %d pictures (%d per page): %.0f pictures/s, CPU %.0f us/picture (worker), "
                "%.0f us/picture (process)\n",
                kRuns, kImages, kPerPage, median(rates), median(workerCpu), median(processCpu));
    return 0;
}
