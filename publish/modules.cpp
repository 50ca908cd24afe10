#include "publish/modules.h"

#include "store/file_kinds.h"
#include "store/profile.h"
#include "text/text_helpers.h"

#include <optional>
#include <utility>

namespace zendra {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kNameListKey = "模块名字";
constexpr std::string_view kNameMark = "&";

} // namespace

std::vector<std::string> ParseModuleNames(std::string_view value)
{
    return AllTextsBetween(value, kNameMark, kNameMark);
}

std::string FormatModuleNames(const std::vector<std::string>& names)
{
    std::string value;
    for (const std::string& name : names) {
        value += kNameMark;
        value += name;
    }
    return value;
}

std::vector<std::string> ReadModuleNames(const RunDirectory& run)
{
    return ParseModuleNames(ReadProfileValue(run.moduleNameList(), kNameListKey));
}

bool WriteModuleNames(const RunDirectory& run, const std::vector<std::string>& names)
{
    return WriteProfileValue(run.moduleNameList(), kNameListKey, FormatModuleNames(names));
}

bool ModuleNameTaken(const std::vector<std::string>& names, std::string_view name)
{
    for (auto it = names.rbegin(); it != names.rend(); ++it) {
        if (*it == name) {
            return true;
        }
    }
    return false;
}

ModuleFields ReadModuleFile(const fs::path& path)
{
    return ParseModuleFields(ReadTextFile(path).value_or(std::string()));
}

bool WriteModuleFile(const fs::path& path, const ModuleFields& fields)
{
    return WriteProfileValues(path, ModuleFileValues(fields));
}

ModuleFields LoadModuleFields(const RunDirectory& run, std::string_view moduleName)
{
    const std::optional<fs::path> path = run.moduleFile(moduleName);
    return path ? ReadModuleFile(*path) : ModuleFields{};
}

bool SaveModule(const RunDirectory& run, std::string_view moduleName, const ModuleFields& fields)
{
    const std::optional<fs::path> path = run.moduleFile(moduleName);
    return path && WriteModuleFile(*path, fields);
}

std::string ReadModuleFormData(const RunDirectory& run, std::string_view moduleName)
{
    const std::optional<fs::path> path = run.moduleFile(moduleName);
    return path ? ReadProfileValue(*path, module_keys::kFormData) : std::string();
}

bool DeleteModule(const RunDirectory& run, std::vector<std::string>& names, int index)
{
    if (index < 0 || static_cast<std::size_t>(index) >= names.size()) {
        return false;
    }
    const std::string removed = names[static_cast<std::size_t>(index)];
    names.erase(names.begin() + index);
    const bool listWritten = WriteModuleNames(run, names);
    if (const std::optional<fs::path> path = run.moduleFile(removed)) {
        std::error_code error;
        fs::remove(*path, error);
    }
    return listWritten;
}

} // namespace zendra
