#include "store/site_publish_settings.h"

#include "store/file_kinds.h"
#include "store/profile.h"
#include "store/task_files.h"
#include "text/numbers.h"

#include <optional>

namespace zendra {

namespace fs = std::filesystem;

namespace {

std::optional<fs::path> publishSettingsFile(const RunDirectory& run, std::string_view taskName)
{
    return run.taskFile(taskName, task_files::kPublishSettings);
}

} // namespace

ModuleFields ParseModuleFields(std::string_view profileText)
{
    const auto value = [&](std::string_view key) { return ProfileGet(profileText, key, key); };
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

std::vector<std::pair<std::string_view, std::string>> ModuleFileValues(const ModuleFields& m)
{
    namespace k = module_keys;
    return {{k::kListPage, m.listPage},
            {k::kListReferrer, m.listReferrer},
            {k::kRegionStart, EncodeProfileLines(m.regionStart)},
            {k::kRegionEnd, EncodeProfileLines(m.regionEnd)},
            {k::kCategoryPattern, EncodeProfileLines(m.categoryPattern)},
            {k::kFormData, EncodeProfileLines(m.formData)},
            {k::kPublishPage, m.publishPage},
            {k::kPublishReferrer, m.publishReferrer},
            {k::kSuccessMarker, m.successMarker},
            {k::kFailureMarker, m.failureMarker}};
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
    s.encodingText = value(k::kEncodingText);
    s.encodingIndex = LeadingInteger(value(k::kEncodingIndex));
    s.moduleIndex = LeadingInteger(value(k::kModuleIndex));
    s.siteAddress = value(k::kSiteAddress);
    s.cookie = value(k::kCookie);
    s.categoryId = value(k::kCategoryId);
    s.categoryName = value(k::kCategoryName);
    s.user = value(k::kUser);
    s.password = value(k::kPassword);
    s.module = ParseModuleFields(text);
    return s;
}

bool SaveSitePublishSettings(const RunDirectory& run, std::string_view taskName, const SitePublishSettings& s)
{
    const std::optional<fs::path> path = publishSettingsFile(run, taskName);
    if (!path) {
        return false;
    }
    namespace k = site_keys;
    std::vector<std::pair<std::string_view, std::string>> values;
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
