#pragma once

#include "store/run_directory.h"
#include "store/task_settings.h"

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace zendra {

// Keys of a module file; the task publish settings file holds copies under the same keys. The
// keys the settings loader reads come from it, so the writer here and that reader cannot drift.
namespace module_keys {
inline constexpr std::string_view kListPage = "栏目页面地址";
inline constexpr std::string_view kListReferrer = "页面来源地址";
inline constexpr std::string_view kRegionStart = "栏目开始区域";
inline constexpr std::string_view kRegionEnd = "栏目结束区域";
inline constexpr std::string_view kCategoryPattern = "栏目格式id";
inline constexpr std::string_view kFormData = "表单信息";
inline constexpr std::string_view kPublishPage = task_keys::kPublishPage;
inline constexpr std::string_view kPublishReferrer = task_keys::kReferrer;
inline constexpr std::string_view kSuccessMarker = task_keys::kSuccessMarker;
inline constexpr std::string_view kFailureMarker = task_keys::kFailureMarker;
} // namespace module_keys

// Keys that only the task publish settings file has.
namespace site_keys {
inline constexpr std::string_view kEncodingText = task_keys::kSiteEncoding;
inline constexpr std::string_view kEncodingIndex = "编码选项";
inline constexpr std::string_view kModuleIndex = "当前模块名";
inline constexpr std::string_view kSiteAddress = task_keys::kSiteAddress;
inline constexpr std::string_view kCookie = task_keys::kCookie;
inline constexpr std::string_view kCategoryId = task_keys::kCategoryId;
inline constexpr std::string_view kCategoryName = "栏目名称";
// The site account, for forms that carry it ("[标签:用户名]", "[标签:密码]").
inline constexpr std::string_view kUser = "用户名";
inline constexpr std::string_view kPassword = "密码";
} // namespace site_keys

inline constexpr std::string_view kEncodingGbk = "GBK";
inline constexpr std::string_view kEncodingUtf8 = "utf8";

// How one kind of site is posted to and how its category list is read. The four multi-line
// fields (region start and end, category pattern, form data) hold real line breaks here; on
// disk they are stored with "||".
struct ModuleFields {
    std::string listPage;
    std::string listReferrer;
    std::string regionStart;
    std::string regionEnd;
    std::string categoryPattern;
    std::string formData;
    std::string publishPage;
    std::string publishReferrer;
    std::string successMarker;
    std::string failureMarker;

    bool operator==(const ModuleFields&) const = default;
};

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

// A task's site publish settings: its choices and copies of the chosen module's fields.
struct SitePublishSettings {
    std::string encodingText = std::string(kEncodingGbk);
    int encodingIndex = 0;
    int moduleIndex = 0; // index in the module name list, -1 when none was selected
    std::string siteAddress;
    std::string cookie;
    std::string categoryId;
    std::string categoryName;
    std::string user;
    std::string password;
    ModuleFields module;

    bool operator==(const SitePublishSettings&) const = default;
};

// Reads the task's "模块配置.ini"; indexes that are missing or not numbers read as 0.
SitePublishSettings ReadSitePublishSettings(const RunDirectory& run, std::string_view taskName);
// Writes every key in one replacement of the file, readable by the owner only since it
// holds the site's login cookie. Without a task (or with a name that is not a file name)
// nothing is written.
bool SaveSitePublishSettings(const RunDirectory& run, std::string_view taskName, const SitePublishSettings& s);
// The module-name dialog records the chosen encoding at once.
bool WriteTaskEncoding(const RunDirectory& run, std::string_view taskName, std::string_view encodingText);

} // namespace zendra
