#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace zendra {

// Merges the cookie items of newCookies into current: items of newCookies first, then those of
// current whose name is not present yet; items ending in "=deleted" are dropped, spaces removed.
// The result replaces current and is returned.
std::string MergeCookies(std::string& current, std::string_view newCookies);

// The name of a cookie item: the text before its first "=", trimmed.
std::string CookieName(std::string_view item);

// The site whose cookies the browser window's lookup asks for, from the back-end address the
// user typed: scheme + host. The host follows "http://" or "https://" (either in any letter
// case, kept as typed) up to the first "/" or the end; an address without a scheme is its text
// before the first "/" with "http://" in front. An empty host gives "": nothing to look up.
std::string CookieLookupAddress(std::string_view typedAddress);

// One cookie as a browser holds it. domain is as the browser's cookie store gives it: the host
// that set a host-only cookie (one set without a Domain attribute), or the domain of a domain
// cookie with a leading ".".
struct BrowserCookie {
    std::string name;
    std::string value;
    std::string domain;
    std::string path;
    bool secure = false;
    bool httpOnly = false;
};

// The cookie string the browser holds for a lookup address (from CookieLookupAddress): host-only
// cookies set by the address's host itself, domain cookies of its host or a domain above it,
// secure ones only for https, whatever their path or port. The HttpOnly ones come first and win
// a name over the others; the result is a MergeCookies string, so items ending in "=deleted" are
// gone and spaces removed.
std::string SiteCookies(std::string_view lookupAddress, const std::vector<BrowserCookie>& cookies);

} // namespace zendra
