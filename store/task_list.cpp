#include "store/task_list.h"

#include "store/file_kinds.h"

namespace zendra {

std::vector<std::string> ReadTaskList(const std::filesystem::path& path)
{
    std::vector<std::string> names;
    for (std::string& line : ReadLineListFile(path)) {
        if (!line.empty()) {
            names.push_back(std::move(line));
        }
    }
    return names;
}

bool WriteTaskList(const std::filesystem::path& path, const std::vector<std::string>& names)
{
    return WriteLineListFile(path, names);
}

} // namespace zendra
