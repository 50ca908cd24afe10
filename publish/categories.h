#pragma once

#include "net/http_request.h"
#include "publish/modules.h"

#include <string>
#include <string_view>
#include <vector>

namespace zendra {

inline constexpr std::string_view kNoCategoriesMessage = "没有获取到栏目";
inline constexpr std::string_view kCheckIdAndNameMessage = "请确认是否正确添加id和名称";
inline constexpr std::string_view kIncompleteCategoryMessage = "栏目信息不完整";

// The category pattern as a regular expression: "[栏目ID]", then "[栏目名称]", then "(*)" become
// lazy groups; everything else keeps its meaning in the expression.
std::string CategoryExpression(std::string_view pattern);

// The outcome of reading a category list. message is empty when the first item gave an ID and
// a name; otherwise it is what the user is told, and id and name are empty. items stay even
// when the first one cannot be used.
struct CategoryList {
    std::vector<std::string> items; // name + " & [id" + id + "]"
    std::string id;
    std::string name;
    std::string message;
};

// The items of page: the region between the module's start and end texts, searched with the
// category pattern (letter case ignored). A pattern that does not compile, or that would take
// too long on the page, finds nothing.
CategoryList ExtractCategories(std::string_view page, const ModuleFields& module);

// What the site settings window needs to fetch the list.
struct CategorySource {
    std::string siteAddress;
    std::string cookie;
    ModuleFields module;
};

// Fetches the site's list page with its cookie and extracts the categories from it.
CategoryList FetchCategories(const CategorySource& source, const HttpLimits& limits = {});

// A chosen item split into its ID and name; ok is false (and message set) when either is missing.
struct ChosenCategory {
    bool ok = false;
    std::string id;
    std::string name;
    std::string message;
};
ChosenCategory ChooseCategory(std::string_view itemText);

} // namespace zendra
