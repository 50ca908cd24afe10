#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace zendra {

// The task list file holds the task names in tree order, one per CR LF line, GBK on disk.
// Names are kept byte for byte (spaces, quotes, "*", "|" and letter case included); empty
// lines carry no task. Names never hold line breaks: such a name is refused before it
// becomes a task.
std::vector<std::string> ParseTaskList(std::string_view text);
std::string FormatTaskList(const std::vector<std::string>& names);
std::vector<std::string> ReadTaskList(const std::filesystem::path& path);
bool WriteTaskList(const std::filesystem::path& path, const std::vector<std::string>& names);

} // namespace zendra
