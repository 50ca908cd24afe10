#include "store/folder_probe.h"

#include "store/run_directory.h"
#include "text/ascii.h"

#include <fstream>

namespace zendra {

bool FolderAcceptsFiles(const std::filesystem::path& folder)
{
    const std::filesystem::path probe = folder / "TEMP.TMP";
    bool written = false;
    {
        std::ofstream out(probe, std::ios::binary | std::ios::trunc);
        written = static_cast<bool>(out.write("\x02\x03\x04", 3)) && static_cast<bool>(out.flush());
    }
    std::error_code error;
    const bool created = written && std::filesystem::is_regular_file(probe, error);
    std::filesystem::remove(probe, error);
    return created;
}

bool ProbeFolder(std::string_view folderPath)
{
    folderPath = Trim(folderPath, " ");
    return !folderPath.empty() && FolderAcceptsFiles(PathFromUtf8(folderPath));
}

} // namespace zendra
