#include "publish/cookies.h"

#include <cstddef>
#include <unordered_set>
#include <vector>

namespace zendra {

namespace {

constexpr std::string_view deletedMark = "=deleted";
constexpr std::string_view itemSeparator = "; ";

std::string withoutSpaces(std::string_view text)
{
    std::string result;
    result.reserve(text.size());
    for (char c : text) {
        if (c != ' ') {
            result += c;
        }
    }
    return result;
}

// Empty items, from ";;" or a final ";", carry no cookie and are left out.
void appendItems(std::string_view cookies, std::vector<std::string_view>& items)
{
    while (!cookies.empty()) {
        const std::size_t semicolon = cookies.find(';');
        const std::string_view item = cookies.substr(0, semicolon);
        if (!item.empty()) {
            items.push_back(item);
        }
        if (semicolon == std::string_view::npos) {
            break;
        }
        cookies.remove_prefix(semicolon + 1);
    }
}

std::string_view nameOf(std::string_view item)
{
    std::string_view name = item.substr(0, item.find('='));
    while (!name.empty() && (name.front() == ' ' || name.front() == '\t')) {
        name.remove_prefix(1);
    }
    while (!name.empty() && (name.back() == ' ' || name.back() == '\t')) {
        name.remove_suffix(1);
    }
    return name;
}

} // namespace

std::string MergeCookies(std::string& current, std::string_view newCookies)
{
    // newCookies may view current; both are copied before current is replaced.
    const std::string newText = withoutSpaces(newCookies);
    const std::string currentText = withoutSpaces(current);

    // Every item of newCookies goes in, even two with one name: the server sent both.
    std::vector<std::string_view> items;
    appendItems(newText, items);
    std::unordered_set<std::string_view> names;
    for (std::string_view item : items) {
        names.insert(nameOf(item));
    }

    std::vector<std::string_view> currentItems;
    appendItems(currentText, currentItems);
    for (std::string_view item : currentItems) {
        if (names.insert(nameOf(item)).second) {
            items.push_back(item);
        }
    }

    std::string merged;
    std::unordered_set<std::string_view> seen;
    for (std::string_view item : items) {
        if (item.ends_with(deletedMark) || !seen.insert(item).second) {
            continue;
        }
        if (!merged.empty()) {
            merged += itemSeparator;
        }
        merged += item;
    }

    current = merged;
    return merged;
}

std::string CookieName(std::string_view item)
{
    return std::string(nameOf(item));
}

} // namespace zendra
