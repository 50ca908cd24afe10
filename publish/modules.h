#pragma once

#include "store/run_directory.h"
#include "store/site_publish_settings.h"

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace zendra {

// Module files: one per kind of site, in the run directory, with the list of their names. The
// module record and the task's copy of it ("模块配置.ini") are the store's
// (store/site_publish_settings.h).

// The module name list: "&" before each name. Text before the first "&" and empty names are
// not names.
std::vector<std::string> ParseModuleNames(std::string_view value);
std::string FormatModuleNames(const std::vector<std::string>& names);
std::vector<std::string> ReadModuleNames(const RunDirectory& run);
bool WriteModuleNames(const RunDirectory& run, const std::vector<std::string>& names);

// Whether name equals one of the names exactly (letter case counts).
bool ModuleNameTaken(const std::vector<std::string>& names, std::string_view name);

// A module file at any path (the editor's "save as" writes one wherever the user chooses).
ModuleFields ReadModuleFile(const std::filesystem::path& path);
bool WriteModuleFile(const std::filesystem::path& path, const ModuleFields& fields);

// The module of that name in the run directory: empty fields when its file is missing or the
// name could not be a file name; saving such a name writes nothing and gives false.
ModuleFields LoadModuleFields(const RunDirectory& run, std::string_view moduleName);
bool SaveModule(const RunDirectory& run, std::string_view moduleName, const ModuleFields& fields);

// The module's form data exactly as its file stores it, line breaks still "||": the trial post
// sends the form as stored. "" when the file is missing or the name could not be a file name.
std::string ReadModuleFormData(const RunDirectory& run, std::string_view moduleName);

// Removes names[index] from the list, writes the list and deletes that module's file. An index
// outside the list changes nothing and gives false.
bool DeleteModule(const RunDirectory& run, std::vector<std::string>& names, int index);

} // namespace zendra
