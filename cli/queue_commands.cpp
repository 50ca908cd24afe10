/*
 * Runs the commands that work on the publishing queue: publishing what is due, listing a task's
 * queue, and showing or changing its pace. Each settles its run directory and task first, then
 * opens the queue, and returns an exit status as soon as one of these steps fails. Publishing goes
 * through PublishDue, which gets the moment, the random source and an optional task to narrow it;
 * the listing and the pace read the queue object directly.
 */
#include "cli/commands.h"
#include "cli/task_command.h"

#include "publish/publish_due.h"
#include "publish/publish_queue.h"
#include "publish/publisher.h"

#include <chrono>
#include <iostream>
#include <memory>
#include <string>
#include <vector>

namespace zendra::cli {

namespace {

// Prints the reason itself when opening fails, so a caller that gets null only has to return
// kFileProblem.
std::unique_ptr<PublishQueue> openQueue(const RunDirectory& run)
{
    std::string error;
    std::unique_ptr<PublishQueue> queue = PublishQueue::Open(run, &error);
    if (!queue) {
        std::cerr << error << "\n";
    }
    return queue;
}

// "YYYY-MM-DD HH:MM" in local time.
std::string minuteText(UnixSeconds moment)
{
    // Date, space and HH:MM are 10 + 1 + 5 = 16 characters.
    return DateTimeText(PublishMomentAt(std::chrono::system_clock::time_point(std::chrono::seconds(moment))))
        .substr(0, 16);
}

// The first line of a site's answer as the publisher logged it, short enough for a table.
std::string answerCell(const std::string& answer)
{
    std::string line = ForTerminal(answer);
    line = line.substr(0, line.find('\n'));
    constexpr std::size_t kMostBytes = 90;
    if (line.size() > kMostBytes) {
        std::size_t cut = kMostBytes;
        // UTF-8 continuation bytes look like 10xxxxxx, so stepping back over them keeps a
        // character from being split. After one ASCII letter, three-byte characters start at 1, 4
        // and so on up to 88, so byte 90 is inside one and cut moves to 88.
        while (cut > 0 && (static_cast<unsigned char>(line[cut]) & 0xC0) == 0x80) {
            --cut;
        }
        line = line.substr(0, cut) + "…";
    }
    return line;
}

// Turns a minute of the day back into clock form: 570 becomes 09:30.
std::string clockText(int minute)
{
    return ZeroPad(minute / 60, 2) + ":" + ZeroPad(minute % 60, 2);
}

} // namespace

int RunPublishDueCommand(const GlobalOptions& global, const PublishDueCommand& command)
{
    // Resolved here and not taken from FindTask, since --task may be absent and then no lookup
    // happens.
    const std::optional<RunDirectory> resolved = ResolveRunDirectory(global.runDir);
    if (!resolved) {
        std::cerr << kNoHomeFolderMessage << "\n";
        return kFileProblem;
    }
    const RunDirectory& run = *resolved;
    if (command.task) {
        const FoundTask found = FindTask(global, *command.task);
        if (found.status != kOk) {
            return found.status;
        }
    }
    const std::unique_ptr<PublishQueue> queue = openQueue(run);
    if (!queue) {
        return kFileProblem;
    }
    const DueRun done =
        PublishDue(run, *queue, command.task ? std::optional<std::string_view>(*command.task) : std::nullopt,
                   UnixSecondsNow(), SeededRandom());
    int status = kOk;
    for (const DuePost& post : done.posts) {
        std::cout << post.task << "\t" << post.title << "\t" << DueResultText(post.result) << "\n";
        // A duplicate does not count as a failure. One failed post fixes the status for the run,
        // whatever the later posts do.
        if (post.result != DuePost::Result::Published && post.result != DuePost::Result::Duplicate) {
            status = kPublishFailed;
        }
    }
    for (const std::string& task : done.orphanedTasks) {
        std::cerr << "任务“" << task << "”已不存在：它的文章留在发布队列中，不会发布\n";
    }
    return status;
}

int RunQueueCommand(const GlobalOptions& global, const QueueCommand& command)
{
    const FoundTask found = FindTask(global, command.task);
    if (found.status != kOk) {
        return found.status;
    }
    const std::unique_ptr<PublishQueue> queue = openQueue(found.run);
    if (!queue) {
        return kFileProblem;
    }
    const std::vector<QueueItem> items = queue->items(command.task);
    if (items.empty()) {
        std::cout << "任务“" << command.task << "”的发布队列是空的\n";
        return kOk;
    }
    // times runs parallel to items by index; an item without a time gets an empty cell.
    const std::vector<std::optional<UnixSeconds>> times = QueueItemTimes(*queue, command.task, items, UnixSecondsNow());
    std::vector<std::vector<std::string>> rows{{"编号", "标题", "状态", "计划时间", "尝试", "网站回应"}};
    for (std::size_t i = 0; i < items.size(); ++i) {
        const QueueItem& item = items[i];
        rows.push_back({std::to_string(item.id), item.title, std::string(QueueStateText(item.state)),
                        times[i] ? minuteText(*times[i]) : std::string(), std::to_string(item.tries),
                        answerCell(item.lastAnswer)});
    }
    std::cout << TableText(rows);
    return kOk;
}

int RunPaceCommand(const GlobalOptions& global, const PaceCommand& command)
{
    const FoundTask found = FindTask(global, command.task);
    if (found.status != kOk) {
        return found.status;
    }
    const std::unique_ptr<PublishQueue> queue = openQueue(found.run);
    if (!queue) {
        return kFileProblem;
    }
    PublishPace pace = queue->pace(command.task);
    // Kept for the comparison below, so that a call giving no settings, or the same values again,
    // only shows the pace and writes nothing.
    const PublishPace before = pace;
    pace.postsPerDay = command.postsPerDay.value_or(pace.postsPerDay);
    if (command.hours) {
        pace.startMinute = command.hours->first;
        pace.endMinute = command.hours->second;
    }
    pace.minGapMinutes = command.gapMinutes.value_or(pace.minGapMinutes);
    pace.spreadMinutes = command.spreadMinutes.value_or(pace.spreadMinutes);
    pace.randomOrder = command.randomOrder.value_or(pace.randomOrder);
    pace.maxTries = command.maxTries.value_or(pace.maxTries);
    pace.firstRetryMinutes = command.firstRetryMinutes.value_or(pace.firstRetryMinutes);
    if (pace != before && !queue->setPace(command.task, pace)) {
        std::cerr << queue->lastError() << "\n";
        return kFileProblem;
    }
    // Equal start and end mean the whole day, so printing them as a span would show something like
    // 09:00-09:00.
    const std::string hours = pace.startMinute == pace.endMinute
                                  ? std::string("全天")
                                  : clockText(pace.startMinute) + "-" + clockText(pace.endMinute);
    std::cout << "每天最多  " << pace.postsPerDay << " 篇\n"
              << "发布时段  " << hours << "\n"
              << "间隔      " << pace.minGapMinutes << " 分钟，另加随机 0-" << pace.spreadMinutes << " 分钟\n"
              << "顺序      " << (pace.randomOrder ? "随机" : "先加入的先发") << "\n"
              << "失败重试  最多 " << pace.maxTries << " 次，第一次等 " << pace.firstRetryMinutes
              << " 分钟，之后每次加倍\n";
    return kOk;
}

} // namespace zendra::cli
