// The publishing queue window, offscreen, on a queue of 10,000 items across 20 tasks: how long it
// takes from the click until it is shown and idle, how long choosing another task takes, and the
// same for one task holding all 10,000. Prints medians of repeated openings.
//
//   QT_QPA_PLATFORM=offscreen build/bin/bench_queue_window

#include "gui/publish/publish_queue_window.h"
#include "gui/widgets/application_setup.h"
#include "gui/widgets/message_box.h"
#include "publish/publish_queue.h"
#include "store/task_list.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace {

using namespace zendra;

double milliseconds(const QElapsedTimer& clock)
{
    return static_cast<double>(clock.nsecsElapsed()) / 1e6;
}

double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

// Fills a run directory's queue: tasks × perTask items, a few of each task posted or failed so
// every state is listed.
void fill(const RunDirectory& run, int tasks, int perTask)
{
    std::vector<std::string> names;
    for (int t = 0; t < tasks; ++t) {
        names.push_back("任务" + std::to_string(t));
        std::filesystem::create_directories(*run.taskFolder(names.back()));
    }
    WriteTaskList(run.taskListFile(), names);
    auto queue = PublishQueue::Open(run);
    const std::string article(3000, 'x');
    const QueuedSite site{"utf-8", "post.php", "", "ok", "", "http://site.test", "7", std::nullopt};
    const UnixSeconds now = UnixSecondsNow();
    PublishPace pace;
    pace.startMinute = pace.endMinute = 0;
    pace.minGapMinutes = 0;
    for (const std::string& task : names) {
        queue->setPace(task, pace);
        for (int i = 0; i < perTask; ++i) {
            queue->enqueue(task, "如何挑选适合自家使用的净水器之" + std::to_string(i), article, site, now);
        }
        for (int i = 0; i < 10; ++i) {
            const auto item = queue->claimDue(task, now, [](int low, int) { return low; });
            if (i % 2 == 0) {
                queue->finishPublished(item->id, "发送成功", now);
            } else {
                queue->finishFailed(item->id, "发送失败", now);
            }
        }
    }
}

// Opening (construction, show, every event handled) and choosing another task, in ms.
void measure(const char* what, const RunDirectory& run, const std::string& first, const std::string& second)
{
    const auto once = [&](std::vector<double>* opened, std::vector<double>* switched) {
        QElapsedTimer clock;
        clock.start();
        PublishQueueWindow window(run, first);
        window.show();
        QCoreApplication::processEvents();
        if (opened != nullptr) {
            opened->push_back(milliseconds(clock));
        }
        clock.restart();
        window.showTask(second);
        QCoreApplication::processEvents();
        if (switched != nullptr) {
            switched->push_back(milliseconds(clock));
        }
        window.close();
    };
    // The first window pays for fonts and styles once, as at the program's start.
    once(nullptr, nullptr);
    std::vector<double> opened;
    std::vector<double> switched;
    for (int i = 0; i < 9; ++i) {
        once(&opened, &switched);
    }
    std::printf("%s: opening %.1f ms (median of 9, worst %.1f), choosing another task %.1f ms\n", what, median(opened),
                *std::max_element(opened.begin(), opened.end()), median(switched));
}

} // namespace

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    ui::SetUpApplication(app);
    ui::MessageBoxRecorder boxes;
    {
        QTemporaryDir dir;
        const RunDirectory run(std::filesystem::path(dir.path().toStdString()));
        fill(run, 20, 500);
        measure("10,000 items across 20 tasks", run, "任务7", "任务8");
    }
    {
        QTemporaryDir dir;
        const RunDirectory run(std::filesystem::path(dir.path().toStdString()));
        fill(run, 2, 10'000);
        measure("one task of 10,000 items (20,000 in the file)", run, "任务0", "任务1");
    }
    return 0;
}
