#include "cli/commands.h"
#include "cli/road.h"

#include "publish/publish_record.h"
#include "text/encoding.h"

#include <algorithm>
#include <array>
#include <cstddef>
#include <iostream>
#include <string>
#include <vector>

namespace zendra::cli {

namespace {

constexpr std::size_t kColumns = 5;
using Row = std::array<std::string, kColumns>;

// Columns lined up by terminal width, two spaces apart: a Chinese character takes two columns,
// so padding by bytes or characters would tilt every row that holds one. The answer comes last
// and is not padded.
std::string tableText(const std::vector<Row>& rows)
{
    std::array<std::size_t, kColumns> widths{};
    for (const Row& row : rows) {
        for (std::size_t c = 0; c < kColumns; ++c) {
            widths[c] = std::max(widths[c], TerminalColumns(row[c]));
        }
    }
    std::string text;
    for (const Row& row : rows) {
        std::string line;
        for (std::size_t c = 0; c < kColumns; ++c) {
            line += row[c];
            if (c + 1 < kColumns) {
                line.append(widths[c] - TerminalColumns(row[c]) + 2, ' ');
            }
        }
        line.erase(line.find_last_not_of(' ') + 1);
        text += line + "\n";
    }
    return text;
}

} // namespace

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
    std::vector<Row> rows{{"时间", "结果", "标题", "地址", "网站回应"}};
    for (const PublishRecordEntry& entry : entries) {
        rows.push_back({entry.time, entry.verdict, entry.title, entry.address, entry.answer});
    }
    std::cout << tableText(rows);
    return kOk;
}

} // namespace zendra::cli
