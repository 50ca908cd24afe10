/*
 * Prints a task's publish record as a table on standard output, or a line saying there is none,
 * once FindTask has accepted the task.
 */
#include "cli/commands.h"
#include "cli/task_command.h"

#include "store/publish_record.h"
#include "text/encoding.h"

#include <iostream>
#include <string>
#include <vector>

namespace zendra::cli {

int RunHistoryCommand(const GlobalOptions& global, const HistoryCommand& command)
{
    const FoundTask found = FindTask(global, command.task);
    if (found.status != kOk) {
        return found.status;
    }
    const std::vector<PublishRecordEntry> entries = ReadPublishRecord(found.run, command.task);
    if (entries.empty()) {
        std::cout << "任务“" << command.task << "”还没有发布记录\n";
        return kOk;
    }
    // The headings are the first row, and each record row below must list its five cells in the
    // same order.
    std::vector<std::vector<std::string>> rows{{"时间", "结果", "标题", "地址", "网站回应"}};
    for (const PublishRecordEntry& entry : entries) {
        rows.push_back({entry.time, entry.verdict, entry.title, entry.address, entry.answer});
    }
    std::cout << TableText(rows);
    return kOk;
}

} // namespace zendra::cli
