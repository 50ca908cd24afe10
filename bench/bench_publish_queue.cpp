// The publishing queue at size: 10,000 queued items across 20 tasks in one queue file. Times what
// "zendra-cli publish-due" spends deciding what is due (the claims of every task, nothing posted),
// both when every task has one item due and when none has, and reading one task's queue as the
// queue listing does. Prints medians of repeated runs.

#include "publish/publish_queue.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

namespace {

using namespace zendra;
using Clock = std::chrono::steady_clock;

// The double-based duration keeps fractions of a millisecond, so a pass shorter than 1 ms does not
// round down to zero.
double msSince(Clock::time_point start)
{
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// Sorts its own copy, so the caller's samples keep their order. The list must not be empty; with
// the 15 rounds used here it returns index 7, the eighth smallest, and an even count would give
// the upper of the two middle values.
double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

} // namespace

int main()
{
    constexpr int kTasks = 20;
    constexpr int kPerTask = 500;
    constexpr int kRounds = 15;
    std::string pattern = (std::filesystem::temp_directory_path() / "zendra-bench-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) {
        return 1;
    }
    const std::filesystem::path dir = pattern;
    const std::filesystem::path file = dir / "queue.db";
    auto queue = PublishQueue::Open(file);
    if (!queue) {
        return 1;
    }
    PublishPace pace;
    pace.startMinute = pace.endMinute = 0;
    pace.postsPerDay = 10'000;
    pace.minGapMinutes = 30;
    pace.spreadMinutes = 0;
    const std::string article(3000, 'x');
    const QueuedSite site{"utf-8", "post.php",         "",  "ok",
                          "",      "http://site.test", "7", QueuedForm{"t=[标签:标题]", "新闻"}};
    UnixSeconds now = 1'780'000'000;
    const auto filling = Clock::now();
    for (int t = 0; t < kTasks; ++t) {
        const std::string task = "任务" + std::to_string(t);
        queue->setPace(task, pace);
        for (int i = 0; i < kPerTask; ++i) {
            queue->enqueue(task, "标题" + std::to_string(i), article, site, now);
        }
    }
    std::printf("queue of %d items across %d tasks filled in %.0f ms (%.1f MB)\n", kTasks * kPerTask, kTasks,
                msSince(filling), static_cast<double>(std::filesystem::file_size(file)) / 1e6);

    const auto lowest = [](int low, int) { return low; };
    std::vector<double> due;
    std::vector<double> idle;
    std::vector<double> listing;
    std::vector<double> opening;
    std::vector<double> finishing;
    for (int round = 0; round < kRounds; ++round) {
        now += 30 * 60; // every task has its next item due
        auto start = Clock::now();
        const auto fresh = PublishQueue::Open(file);
        opening.push_back(msSince(start));
        start = Clock::now();
        std::vector<std::int64_t> claimed;
        for (int t = 0; t < kTasks; ++t) {
            if (const auto item = fresh->claimDue("任务" + std::to_string(t), now, lowest)) {
                claimed.push_back(item->id);
            }
        }
        due.push_back(msSince(start));
        if (claimed.size() != kTasks) {
            return 1;
        }
        start = Clock::now();
        for (const std::int64_t id : claimed) {
            fresh->finishPublished(id, "ok", now);
        }
        finishing.push_back(msSince(start));
        start = Clock::now();
        for (int t = 0; t < kTasks; ++t) {
            fresh->claimDue("任务" + std::to_string(t), now + 60, lowest); // within the gap: nothing
        }
        idle.push_back(msSince(start));
        start = Clock::now();
        const auto items = fresh->items("任务7");
        listing.push_back(msSince(start));
        if (items.size() != kPerTask) {
            return 1;
        }
    }
    std::printf("deciding for 20 tasks, one due each (20 claims): median %.2f ms\n", median(due));
    std::printf("recording the 20 results: median %.2f ms\n", median(finishing));
    std::printf("deciding for 20 tasks, none due: median %.2f ms\n", median(idle));
    std::printf("opening the queue file: median %.2f ms\n", median(opening));
    std::printf("listing one task's 500 items (3 KB articles, left out of the listing): median %.2f ms\n",
                median(listing));
    std::filesystem::remove_all(dir);
    return 0;
}
