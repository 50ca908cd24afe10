#pragma once

#include <string>
#include <string_view>

namespace zendra {

// Merges the cookie items of newCookies into current: items of newCookies first, then those of
// current whose name is not present yet; items ending in "=deleted" are dropped, spaces removed.
// The result replaces current and is returned.
std::string MergeCookies(std::string& current, std::string_view newCookies);

// The name of a cookie item: the text before its first "=", trimmed.
std::string CookieName(std::string_view item);

} // namespace zendra
