#include "net/url_helpers.h"

#include "text/ascii.h"
#include "text/numbers.h"
#include "text/text_helpers.h"

#include <cstddef>

namespace zendra {

namespace {

constexpr auto npos = std::string_view::npos;
constexpr std::string_view quoteMarker = "#引号";

} // namespace

std::string BetweenDelimiters(std::string_view source, std::string_view left, std::string_view right, int startPosition,
                              bool caseSensitive)
{
    std::string leftText = ReplaceAll(left, quoteMarker, "\"");
    std::string rightText = ReplaceAll(right, quoteMarker, "\"");

    // ASCII folding keeps every byte position, so positions found in the folded copy hold for
    // the source.
    std::string foldedSource;
    std::string_view haystack = source;
    if (!caseSensitive) {
        foldedSource = AsciiLower(source);
        haystack = foldedSource;
        leftText = AsciiLower(leftText);
        rightText = AsciiLower(rightText);
    }

    const std::size_t from = startPosition < 1 ? 0 : static_cast<std::size_t>(startPosition) - 1;
    const std::size_t leftPos = haystack.find(leftText, from);
    if (leftPos == npos) {
        return {};
    }
    const std::size_t begin = leftPos + leftText.size();
    const std::size_t rightPos = haystack.find(rightText, begin);
    if (rightPos == npos) {
        return {};
    }
    return std::string(source.substr(begin, rightPos - begin));
}

std::string HeaderValue(std::string_view headerLine)
{
    const std::size_t colon = headerLine.find(':');
    if (colon == npos) {
        return {};
    }
    return std::string(Trim(headerLine.substr(colon + 1)));
}

std::string UrlHost(std::string_view address, bool keepPort)
{
    std::string lowered = AsciiLower(address);
    if (lowered.empty() || lowered.back() != '/') {
        lowered += '/';
    }

    std::string host;
    if (lowered.starts_with("https://")) {
        host = BetweenDelimiters(lowered, "https://", "/");
    } else {
        if (lowered.find("http://") == npos) {
            lowered.insert(0, "http://");
        }
        host = BetweenDelimiters(lowered, "http://", "/");
    }

    if (!keepPort) {
        const std::size_t colon = host.find(':');
        if (colon != npos) {
            host.erase(colon);
        }
    }
    return host;
}

int UrlPort(std::string_view address)
{
    const std::string host = UrlHost(address, true);
    const std::size_t colon = host.rfind(':');
    if (colon != npos) {
        // Only the digits count: a port is never negative, and a sign or blank is no part of it.
        const std::string_view port = std::string_view(host).substr(colon + 1);
        return LeadingInteger(port.substr(0, port.find_first_not_of("0123456789")));
    }
    return StartsWithIgnoringAsciiCase(address, "https") ? 443 : 80;
}

std::string UrlPath(std::string_view address)
{
    const std::string host = UrlHost(address);
    if (host.empty()) {
        return "/";
    }
    // The host is lower case; the address may not be.
    const std::size_t hostPos = FindIgnoringAsciiCase(address, host);
    if (hostPos == npos) {
        return "/";
    }
    const std::size_t slash = address.find('/', hostPos);
    if (slash == npos) {
        return "/";
    }
    return std::string(address.substr(slash));
}

bool RedirectMayCarryBody(std::string_view from, std::string_view to)
{
    // The same three parts the request is sent by, so that what is compared is where it would go.
    const std::string host = UrlHost(from);
    if (host.empty() || UrlHost(to) != host) {
        return false;
    }
    const bool fromSecure = StartsWithIgnoringAsciiCase(from, "https");
    const bool toSecure = StartsWithIgnoringAsciiCase(to, "https");
    const int fromPort = UrlPort(from);
    const int toPort = UrlPort(to);
    if (fromSecure == toSecure) {
        return fromPort == toPort;
    }
    return toSecure && fromPort == 80 && toPort == 443;
}

std::string AddressWithoutAccount(std::string_view address)
{
    // The account sits in the part before the path, query or fragment, after the scheme when
    // there is one; a "://" further on belongs to the query.
    const std::size_t partEnd = address.find_first_of("/?#");
    const std::size_t scheme = address.find("://");
    const std::size_t start = scheme != npos && (partEnd == npos || scheme < partEnd) ? scheme + 3 : 0;
    const std::size_t end = address.find_first_of("/?#", start);
    const std::size_t at = address.substr(start, end == npos ? npos : end - start).rfind('@');
    if (at == npos) {
        return std::string(address);
    }
    return std::string(address.substr(0, start)) + std::string(address.substr(start + at + 1));
}

} // namespace zendra
