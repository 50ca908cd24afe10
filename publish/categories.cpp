#include "publish/categories.h"

#include "text/regex_matcher.h"
#include "text/text_helpers.h"

namespace zendra {

namespace {

constexpr std::string_view kLazyGroup = "(.*?)";
// A list of thousands of categories takes a few milliseconds.
constexpr std::chrono::milliseconds kCategorySearchBudget{1000};
constexpr std::string_view kItemSeparator = " & ";

std::string itemId(std::string_view idPart)
{
    return TextBetween(idPart, "[id", "]");
}

} // namespace

std::string CategoryExpression(std::string_view pattern)
{
    std::string expression = ReplaceAll(pattern, "[栏目ID]", kLazyGroup);
    expression = ReplaceAll(expression, "[栏目名称]", kLazyGroup);
    return ReplaceAll(expression, "(*)", kLazyGroup);
}

CategoryList ExtractCategories(std::string_view page, const ModuleFields& module)
{
    CategoryList list;
    const std::string region = TextBetween(page, module.regionStart, module.regionEnd);
    RegexMatcher matcher;
    // The pattern is the user's; one that cannot finish on this page must not hang the window.
    matcher.SetTimeBudget(kCategorySearchBudget);
    // A limit hit counts as no match: a pattern that cannot finish on this page finds nothing.
    const bool ran = matcher.Create(CategoryExpression(module.categoryPattern), region, false, false, true);
    if (ran) {
        for (int m = 1; m <= matcher.MatchCount(); ++m) {
            // A match with neither ID nor name names no category; an empty or all-wildcard
            // pattern would otherwise give one empty item per byte of the page.
            std::string id = matcher.SubmatchText(m, 1);
            std::string name = matcher.SubmatchText(m, 2);
            if (id.empty() && name.empty()) {
                continue;
            }
            list.items.push_back(name + std::string(kItemSeparator) + "[id" + id + "]");
        }
    }
    if (list.items.empty()) {
        list.message = kNoCategoriesMessage;
        return list;
    }

    const std::vector<std::string_view> parts = SplitAt(list.items.front(), kItemSeparator);
    if (parts.size() != 2) {
        list.message = kCheckIdAndNameMessage;
        return list;
    }
    if (parts[0].empty() || parts[1].empty()) {
        list.message = kNoCategoriesMessage;
        return list;
    }
    list.id = itemId(parts[1]);
    list.name = parts[0];
    return list;
}

CategoryList FetchCategories(const CategorySource& source, const HttpLimits& limits)
{
    std::string cookie = source.cookie;
    std::string headers = "Referer:" + source.siteAddress + source.module.listReferrer;
    const std::string page =
        HttpRequest(source.siteAddress + source.module.listPage, HttpMethod::Get, &cookie, &headers, {}, limits);
    return ExtractCategories(page, source.module);
}

ChosenCategory ChooseCategory(std::string_view itemText)
{
    ChosenCategory chosen;
    const std::vector<std::string_view> parts = SplitAt(itemText, kItemSeparator);
    if (parts.size() < 2 || parts[0].empty() || parts[1].empty()) {
        chosen.message = kIncompleteCategoryMessage;
        return chosen;
    }
    chosen.ok = true;
    chosen.id = itemId(parts[1]);
    chosen.name = parts[0];
    return chosen;
}

} // namespace zendra
