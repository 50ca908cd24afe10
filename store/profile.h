#pragma once

#include "store/file_kinds.h"

#include <filesystem>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace zendra {

// Windows profile (INI) files as Windows reads and writes them: section and key names match
// ignoring ASCII letter case; names and values are trimmed of blanks; a value enclosed in
// matching quotes loses them; the first matching section and key count. Writing changes only
// the line of that key (or adds it), so other sections, keys and comments stay as they were.
//
// Our settings keep each key in a section of the same name, so most callers use the
// one-name forms.

// The value of key in section within the text of a profile file; "" when missing.
std::string ProfileGet(std::string_view fileText, std::string_view section, std::string_view key);

// The file text with section/key set to value. A value can never span lines: line breaks
// in it become spaces, so that it cannot break the file apart (multi-line fields are stored
// with "||" by their owners, see EncodeProfileLines).
std::string ProfileSet(std::string_view fileText, std::string_view section, std::string_view key,
                       std::string_view value);

std::string ReadProfileString(const std::filesystem::path& path, std::string_view section, std::string_view key);
bool WriteProfileString(const std::filesystem::path& path, std::string_view section, std::string_view key,
                        std::string_view value);

// Section name equal to the key.
std::string ReadProfileValue(const std::filesystem::path& path, std::string_view key);
bool WriteProfileValue(const std::filesystem::path& path, std::string_view key, std::string_view value);

// Several keys (each in its own section) in the order given, in one replacement of the file.
bool WriteProfileValues(const std::filesystem::path& path,
                        const std::vector<std::pair<std::string_view, std::string>>& values,
                        FileAccess access = FileAccess::Shared);

// Multi-line fields are stored with every CR LF as "||" and read back the other way.
std::string EncodeProfileLines(std::string_view text);
std::string DecodeProfileLines(std::string_view text);

} // namespace zendra
