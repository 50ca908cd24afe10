#pragma once

#include <filesystem>
#include <string_view>

namespace zendra {

// Whether a file can be created in the folder: writes the three bytes 02 03 04 into a new file of
// a name nobody else uses there and removes it again. Permissions alone do not tell (root writes anywhere, a read-only
// mount refuses everyone), so it is tried.
bool FolderAcceptsFiles(const std::filesystem::path& folder);

// The same for a folder path a user typed: one that is empty after trimming spaces never can.
bool ProbeFolder(std::string_view folderPath);

} // namespace zendra
