#include "store/batch_choices.h"

#include "store/file_kinds.h"
#include "store/task_names.h"

#include <optional>

namespace zendra {

namespace {

// One "key=value" a line; a path may hold "=" after the first one.
constexpr std::string_view kFile = "文件";
constexpr std::string_view kOutput = "保存地址";
constexpr std::string_view kLinks = "插入超链接";
constexpr std::string_view kReplace = "内容替换";
constexpr std::string_view kImages = "插入图片";
constexpr std::string_view kQueue = "加入发布队列";

} // namespace

BatchChoices ReadBatchChoices(const RunDirectory& run, std::string_view taskName)
{
    BatchChoices choices;
    if (!IsSafeFileName(taskName)) {
        return choices;
    }
    const std::optional<std::string> text = ReadTextFile(*run.taskFile(taskName, kBatchChoicesFile));
    if (!text) {
        return choices;
    }
    for (const std::string_view line : SplitLines(*text)) {
        const std::size_t equals = line.find('=');
        if (equals == std::string_view::npos) {
            continue;
        }
        const std::string_view key = line.substr(0, equals);
        const std::string_view value = line.substr(equals + 1);
        if (key == kFile && !value.empty()) {
            choices.files.emplace_back(value);
        } else if (key == kOutput) {
            choices.outputFolder = std::string(value);
        } else if (key == kLinks) {
            choices.links = value == "1";
        } else if (key == kReplace) {
            choices.replace = value == "1";
        } else if (key == kImages) {
            choices.images = value == "1";
        } else if (key == kQueue) {
            choices.queue = value == "1";
        }
    }
    return choices;
}

bool WriteBatchChoices(const RunDirectory& run, std::string_view taskName, const BatchChoices& choices)
{
    if (!IsSafeFileName(taskName)) {
        return false;
    }
    const auto line = [](std::string_view key, std::string_view value) {
        return std::string(key) + "=" + std::string(value) + "\r\n";
    };
    const auto flag = [&](std::string_view key, bool on) { return line(key, on ? "1" : "0"); };
    // A path cannot hold a line break here: it would split into two lines on reading.
    const auto oneLine = [](std::string_view path) { return path.find_first_of("\r\n") == std::string_view::npos; };
    std::string text;
    if (oneLine(choices.outputFolder)) {
        text += line(kOutput, choices.outputFolder);
    }
    text += flag(kLinks, choices.links) + flag(kReplace, choices.replace) + flag(kImages, choices.images) +
            flag(kQueue, choices.queue);
    for (const std::string& file : choices.files) {
        if (!file.empty() && oneLine(file)) {
            text += line(kFile, file);
        }
    }
    return WriteTextFile(*run.taskFile(taskName, kBatchChoicesFile), text);
}

} // namespace zendra
