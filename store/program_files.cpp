/*
 * Finds the data folder by turning the program's own path into an ordered list of candidates and
 * picking from it. The answer is kept until the process ends, so a folder that appears later is
 * not noticed.
 */
#include "store/program_files.h"

#include <system_error>

namespace zendra {

namespace fs = std::filesystem;

fs::path RunningProgramPath()
{
    std::error_code error;
    fs::path path = fs::read_symlink("/proc/self/exe", error);
    return error ? fs::path() : path;
}

std::vector<fs::path> DataFolderCandidates(const fs::path& programPath)
{
    std::vector<fs::path> candidates;
    if (!programPath.empty()) {
        // The first parent_path drops the file name, the second the program's folder:
        // /opt/z/bin/tool gives /opt/z/share/zendra.
        candidates.push_back(programPath.parent_path().parent_path() / "share" / "zendra");
    }
#ifdef ZENDRA_BUILD_DATA_DIR
    candidates.emplace_back(ZENDRA_BUILD_DATA_DIR);
#endif
    return candidates;
}

fs::path ChooseDataFolder(const std::vector<fs::path>& candidates)
{
    for (const fs::path& candidate : candidates) {
        // With an error_code, a candidate that cannot be examined is passed over instead of
        // throwing.
        std::error_code error;
        if (fs::is_directory(candidate, error)) {
            return candidate;
        }
    }
    return candidates.empty() ? fs::path() : candidates.front();
}

const fs::path& ProgramDataFolder()
{
    static const fs::path folder = ChooseDataFolder(DataFolderCandidates(RunningProgramPath()));
    return folder;
}

} // namespace zendra
