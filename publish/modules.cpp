#include "publish/modules.h"

#include "store/file_kinds.h"
#include "store/profile.h"
#include "store/task_settings.h"
#include "text/numbers.h"
#include "text/text_helpers.h"

#include <optional>
#include <utility>

namespace zendra {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kNameListKey = "模块名字";
constexpr std::string_view kNameMark = "&";

using ProfileValues = std::vector<std::pair<std::string_view, std::string>>;

ModuleFields moduleFieldsFrom(std::string_view fileText)
{
    const auto value = [&](std::string_view key) { return ProfileGet(fileText, key, key); };
    const auto lines = [&](std::string_view key) { return DecodeProfileLines(value(key)); };
    namespace k = module_keys;
    ModuleFields m;
    m.listPage = value(k::kListPage);
    m.listReferrer = value(k::kListReferrer);
    m.regionStart = lines(k::kRegionStart);
    m.regionEnd = lines(k::kRegionEnd);
    m.categoryPattern = lines(k::kCategoryPattern);
    m.formData = lines(k::kFormData);
    m.publishPage = value(k::kPublishPage);
    m.publishReferrer = value(k::kPublishReferrer);
    m.successMarker = value(k::kSuccessMarker);
    m.failureMarker = value(k::kFailureMarker);
    return m;
}

// The module's ten keys in the order the module editor writes them.
void appendModuleValues(ProfileValues& values, const ModuleFields& m)
{
    namespace k = module_keys;
    values.emplace_back(k::kListPage, m.listPage);
    values.emplace_back(k::kListReferrer, m.listReferrer);
    values.emplace_back(k::kRegionStart, EncodeProfileLines(m.regionStart));
    values.emplace_back(k::kRegionEnd, EncodeProfileLines(m.regionEnd));
    values.emplace_back(k::kCategoryPattern, EncodeProfileLines(m.categoryPattern));
    values.emplace_back(k::kFormData, EncodeProfileLines(m.formData));
    values.emplace_back(k::kPublishPage, m.publishPage);
    values.emplace_back(k::kPublishReferrer, m.publishReferrer);
    values.emplace_back(k::kSuccessMarker, m.successMarker);
    values.emplace_back(k::kFailureMarker, m.failureMarker);
}

std::optional<fs::path> publishSettingsFile(const RunDirectory& run, std::string_view taskName)
{
    return run.taskFile(taskName, task_files::kPublishSettings);
}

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
    return moduleFieldsFrom(ReadTextFile(path).value_or(std::string()));
}

bool WriteModuleFile(const fs::path& path, const ModuleFields& fields)
{
    ProfileValues values;
    appendModuleValues(values, fields);
    return WriteProfileValues(path, values);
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

SitePublishSettings ReadSitePublishSettings(const RunDirectory& run, std::string_view taskName)
{
    const std::optional<fs::path> path = publishSettingsFile(run, taskName);
    if (!path) {
        return {};
    }
    const std::string text = ReadTextFile(*path).value_or(std::string());
    const auto value = [&](std::string_view key) { return ProfileGet(text, key, key); };
    namespace k = site_keys;
    SitePublishSettings s;
    if (std::string encoding = value(k::kEncodingText); !encoding.empty()) {
        s.encodingText = std::move(encoding);
    }
    s.encodingIndex = LeadingInteger(value(k::kEncodingIndex));
    s.moduleIndex = LeadingInteger(value(k::kModuleIndex));
    s.siteAddress = value(k::kSiteAddress);
    s.cookie = value(k::kCookie);
    s.categoryId = value(k::kCategoryId);
    s.categoryName = value(k::kCategoryName);
    s.user = value(k::kUser);
    s.password = value(k::kPassword);
    s.module = moduleFieldsFrom(text);
    return s;
}

bool SaveSitePublishSettings(const RunDirectory& run, std::string_view taskName, const SitePublishSettings& s)
{
    const std::optional<fs::path> path = publishSettingsFile(run, taskName);
    if (!path) {
        return false;
    }
    namespace k = site_keys;
    ProfileValues values;
    values.emplace_back(k::kEncodingText, s.encodingText);
    values.emplace_back(k::kEncodingIndex, std::to_string(s.encodingIndex));
    values.emplace_back(k::kModuleIndex, std::to_string(s.moduleIndex));
    values.emplace_back(k::kSiteAddress, s.siteAddress);
    values.emplace_back(k::kCookie, s.cookie);
    values.emplace_back(k::kCategoryId, s.categoryId);
    values.emplace_back(k::kCategoryName, s.categoryName);
    // The module copies follow in this file's own order: the form data after the two
    // publishing addresses, unlike in the module file.
    namespace m = module_keys;
    const ModuleFields& f = s.module;
    values.emplace_back(m::kListPage, f.listPage);
    values.emplace_back(m::kListReferrer, f.listReferrer);
    values.emplace_back(m::kRegionStart, EncodeProfileLines(f.regionStart));
    values.emplace_back(m::kRegionEnd, EncodeProfileLines(f.regionEnd));
    values.emplace_back(m::kCategoryPattern, EncodeProfileLines(f.categoryPattern));
    values.emplace_back(m::kPublishPage, f.publishPage);
    values.emplace_back(m::kPublishReferrer, f.publishReferrer);
    values.emplace_back(m::kFormData, EncodeProfileLines(f.formData));
    values.emplace_back(m::kSuccessMarker, f.successMarker);
    values.emplace_back(m::kFailureMarker, f.failureMarker);
    values.emplace_back(k::kUser, s.user);
    values.emplace_back(k::kPassword, s.password);
    return WriteProfileValues(*path, values, FileAccess::Private);
}

bool WriteTaskEncoding(const RunDirectory& run, std::string_view taskName, std::string_view encodingText)
{
    const std::optional<fs::path> path = publishSettingsFile(run, taskName);
    return path && WriteProfileValue(*path, site_keys::kEncodingText, encodingText);
}

} // namespace zendra
