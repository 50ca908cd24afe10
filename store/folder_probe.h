#pragma once

#include <string_view>

namespace zendra {

// Whether a file can be created in the folder: writes and removes a small "TEMP.TMP" there.
// A path that is empty after trimming spaces never can.
bool ProbeFolder(std::string_view folderPath);

} // namespace zendra
