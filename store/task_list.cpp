/*
 * Converts between the task list's text and its names, and reads or writes the whole list at once.
 * A list file that yields no text gives an empty list.
 */
#include "store/task_list.h"

#include "store/file_kinds.h"

namespace zendra {

std::vector<std::string> ParseTaskList(std::string_view text)
{
    std::vector<std::string> names;
    for (const std::string_view line : SplitLines(text)) {
        // The line is not trimmed, so one made of spaces is still a task name.
        if (!line.empty()) {
            names.emplace_back(line);
        }
    }
    return names;
}

std::string FormatTaskList(const std::vector<std::string>& names)
{
    return FormatLineList(names);
}

std::vector<std::string> ReadTaskList(const std::filesystem::path& path)
{
    return ParseTaskList(ReadTextFile(path).value_or(std::string()));
}

bool WriteTaskList(const std::filesystem::path& path, const std::vector<std::string>& names)
{
    return WriteTextFile(path, FormatTaskList(names));
}

} // namespace zendra
