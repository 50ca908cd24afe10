#include "net/cookies.h"

#include "text/ascii.h"

#include <cstddef>
#include <unordered_set>
#include <vector>

namespace zendra {

namespace {

constexpr std::string_view deletedMark = "=deleted";
constexpr std::string_view itemSeparator = "; ";
constexpr std::string_view kHttp = "http://";
constexpr std::string_view kHttps = "https://";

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

// The host name of an address's authority as cookie domains are compared with it: without a
// user part or a port, brackets of an IPv6 address removed, lower case.
std::string hostName(std::string_view authority)
{
    if (const std::size_t at = authority.rfind('@'); at != std::string_view::npos) {
        authority.remove_prefix(at + 1);
    }
    if (authority.starts_with('[')) {
        authority = authority.substr(1, authority.find(']') - 1);
    } else {
        authority = authority.substr(0, authority.find(':'));
    }
    return AsciiLower(authority);
}

// An IPv6 address holds a ":" (its brackets are gone), an IPv4 one only digits and dots.
bool isIpAddress(std::string_view host)
{
    return host.find(':') != std::string_view::npos ||
           (!host.empty() && host.find_first_not_of("0123456789.") == std::string_view::npos);
}

// A host-only cookie (its domain without the leading ".") belongs to the host that set it alone: a
// login set by "localhost" was offered to "othersite.localhost" and stored in that site's task.
// A domain cookie matches its domain and every host name below it, never part of an IP address.
bool domainMatches(std::string_view host, std::string_view domain)
{
    const bool hostOnly = !domain.starts_with('.');
    if (!hostOnly) {
        domain.remove_prefix(1);
    }
    if (domain.starts_with('[') && domain.ends_with(']')) {
        domain = domain.substr(1, domain.size() - 2);
    }
    if (domain.empty() || domain.size() > host.size()) {
        return false;
    }
    const std::size_t rest = host.size() - domain.size();
    if (rest != 0 && (hostOnly || isIpAddress(host) || host[rest - 1] != '.')) {
        return false;
    }
    return EqualsIgnoringAsciiCase(host.substr(rest), domain);
}

void appendItem(std::string& cookies, const BrowserCookie& cookie)
{
    if (!cookies.empty()) {
        cookies += itemSeparator;
    }
    // A cookie without a name is sent as its bare value, as browsers do.
    if (!cookie.name.empty()) {
        cookies += cookie.name;
        cookies += '=';
    }
    cookies += cookie.value;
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

std::string CookieLookupAddress(std::string_view typedAddress)
{
    // A pasted address often carries a blank at an end; no host holds one.
    const std::string_view address = Trim(typedAddress);
    for (const std::string_view scheme : {kHttp, kHttps}) {
        if (StartsWithIgnoringAsciiCase(address, scheme)) {
            const std::string_view rest = address.substr(scheme.size());
            const std::string_view host = rest.substr(0, rest.find('/'));
            return host.empty() ? std::string() : std::string(address.substr(0, scheme.size())) + std::string(host);
        }
    }
    const std::string_view host = address.substr(0, address.find('/'));
    return host.empty() ? std::string() : std::string(kHttp) + std::string(host);
}

std::string SiteCookies(std::string_view lookupAddress, const std::vector<BrowserCookie>& cookies)
{
    const bool https = StartsWithIgnoringAsciiCase(lookupAddress, kHttps);
    if (!https && !StartsWithIgnoringAsciiCase(lookupAddress, kHttp)) {
        return {};
    }
    std::string_view authority = lookupAddress.substr(https ? kHttps.size() : kHttp.size());
    authority = authority.substr(0, authority.find('/'));
    const std::string host = hostName(authority);
    if (host.empty()) {
        return {};
    }

    std::string scriptVisible;
    std::string httpOnly;
    for (const BrowserCookie& cookie : cookies) {
        if ((cookie.secure && !https) || !domainMatches(host, cookie.domain)) {
            continue;
        }
        appendItem(cookie.httpOnly ? httpOnly : scriptVisible, cookie);
    }
    return MergeCookies(scriptVisible, httpOnly);
}

} // namespace zendra
