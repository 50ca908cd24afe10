#include "store/folder_probe.h"

#include "store/run_directory.h"

#include <fstream>

namespace zendra {

bool ProbeFolder(std::string_view folderPath)
{
    const std::size_t first = folderPath.find_first_not_of(' ');
    if (first == std::string_view::npos) {
        return false;
    }
    folderPath = folderPath.substr(first, folderPath.find_last_not_of(' ') - first + 1);

    const std::filesystem::path probe = PathFromUtf8(folderPath) / "TEMP.TMP";
    {
        std::ofstream out(probe, std::ios::binary | std::ios::trunc);
        out.write("\x02\x03\x04", 3);
    }
    std::error_code error;
    const bool created = std::filesystem::is_regular_file(probe, error);
    std::filesystem::remove(probe, error);
    return created;
}

} // namespace zendra
