#pragma once

#include <filesystem>
#include <vector>

namespace zendra {

// The read-only data the programs ship with: the service's dictionaries and synonym tables and the
// editor page. Installed, it lives in <prefix>/share/zendra beside the programs in <prefix>/bin; the
// build stages the same layout in <build>/share/zendra, so a program in <build>/bin finds it the same
// way and a moved or copied installation keeps working.

// The running program's own file, from /proc/self/exe; empty where the system does not say.
std::filesystem::path RunningProgramPath();

// Where a program at programPath looks for its data, best first: <its folder>/../share/zendra, then
// the build tree's copy (for a program started from elsewhere, or one whose share folder is gone).
// Only the build tree's copy when programPath is empty.
std::vector<std::filesystem::path> DataFolderCandidates(const std::filesystem::path& programPath);

// The first candidate that is a folder. The folder is taken whole: a file missing from it is an error
// about that file, never a quiet fall back to another copy of the data. When no candidate exists, the
// first one, so that a message about a missing file names where it was looked for.
std::filesystem::path ChooseDataFolder(const std::vector<std::filesystem::path>& candidates);

// ChooseDataFolder(DataFolderCandidates(RunningProgramPath())), worked out once per process.
const std::filesystem::path& ProgramDataFolder();

} // namespace zendra
