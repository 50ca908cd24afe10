#pragma once

#include "store/run_directory.h"

#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace zendra {

// Keys of a module file; the task publish settings file holds copies under the same keys.
namespace module_keys {
inline constexpr std::string_view kListPage = "栏目页面地址";
inline constexpr std::string_view kListReferrer = "页面来源地址";
inline constexpr std::string_view kRegionStart = "栏目开始区域";
inline constexpr std::string_view kRegionEnd = "栏目结束区域";
inline constexpr std::string_view kCategoryPattern = "栏目格式id";
inline constexpr std::string_view kFormData = "表单信息";
inline constexpr std::string_view kPublishPage = "发布页面地址";
inline constexpr std::string_view kPublishReferrer = "发布来源地址";
inline constexpr std::string_view kSuccessMarker = "成功标识";
inline constexpr std::string_view kFailureMarker = "失败标识";
} // namespace module_keys

// Keys that only the task publish settings file has.
namespace site_keys {
inline constexpr std::string_view kEncodingText = "编码内容";
inline constexpr std::string_view kEncodingIndex = "编码选项";
inline constexpr std::string_view kModuleIndex = "当前模块名";
inline constexpr std::string_view kSiteAddress = "网址地址";
inline constexpr std::string_view kCookie = "cookie";
inline constexpr std::string_view kCategoryId = "id";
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

// The ten module keys out of the text of a module file or a task publish settings file, and
// as a module file writes them (in the module editor's order). Module files themselves are
// publishing's (publish/modules.h); the task file holds the same keys.
ModuleFields ParseModuleFields(std::string_view profileText);
std::vector<std::pair<std::string_view, std::string>> ModuleFileValues(const ModuleFields& fields);

// A task's site publish settings ("模块配置.ini"): its choices and copies of the chosen module's
// fields. The settings window writes it; the settings loader reads it into TaskSettings::site,
// and the publisher posts from that record.
struct SitePublishSettings {
    // As the file holds it: empty when the key is missing, which posts UTF-8 (only "GBK" posts
    // GBK). The window shows its encoding box by encodingIndex.
    std::string encodingText;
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

// Reads the task's "模块配置.ini"; indexes that are missing or not numbers read as 0. A missing
// file, no task or a name that cannot be a folder of ours gives the defaults.
SitePublishSettings ReadSitePublishSettings(const RunDirectory& run, std::string_view taskName);
// Writes every key in one replacement of the file, readable by the owner only since it
// holds the site's login cookie. Without a task (or with a name that is not a file name)
// nothing is written.
bool SaveSitePublishSettings(const RunDirectory& run, std::string_view taskName, const SitePublishSettings& s);
// The module-name dialog records the chosen encoding at once.
bool WriteTaskEncoding(const RunDirectory& run, std::string_view taskName, std::string_view encodingText);

} // namespace zendra
