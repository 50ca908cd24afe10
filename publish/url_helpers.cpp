/*
 * Cuts pieces out of text, header lines and web addresses by plain searching, without a full
 * parse. The address functions build on each other: the host is cut out with the delimiter search,
 * and the port and path both start from the host. Nothing here reports an error; what cannot be
 * found comes back as an empty string, or as a default port or path.
 */
#include "publish/url_helpers.h"

#include <climits>
#include <cstddef>

namespace zendra {

namespace {

constexpr auto npos = std::string_view::npos;
constexpr std::string_view quoteMarker = "#引号";

std::string asciiLower(std::string_view text)
{
    std::string lowered(text);
    for (char& c : lowered) {
        if (c >= 'A' && c <= 'Z') {
            c = static_cast<char>(c - 'A' + 'a');
        }
    }
    return lowered;
}

// Each marker becomes one double quote, so class=#引号a#引号 turns into class="a". Text after the last
// marker is copied unchanged.
std::string expandQuoteMarker(std::string_view delimiter)
{
    std::string result;
    std::size_t copied = 0;
    for (std::size_t pos = delimiter.find(quoteMarker); pos != npos;
         pos = delimiter.find(quoteMarker, copied)) {
        result.append(delimiter, copied, pos - copied);
        result += '"';
        copied = pos + quoteMarker.size();
    }
    result.append(delimiter, copied);
    return result;
}

bool isBlank(char c)
{
    return c == ' ' || c == '\t';
}

std::string_view trimBlanks(std::string_view text)
{
    while (!text.empty() && isBlank(text.front())) {
        text.remove_prefix(1);
    }
    while (!text.empty() && isBlank(text.back())) {
        text.remove_suffix(1);
    }
    return text;
}

// Leading decimal digits; a port text is whatever follows the last ":", so it may be junk or
// far too long, and neither may overflow.
int leadingNumber(std::string_view text)
{
    int value = 0;
    for (char c : text) {
        if (c < '0' || c > '9') {
            break;
        }
        const int digit = c - '0';
        // Tested before multiplying, because signed overflow is undefined. With value 214748364
        // and digit 8 the limit is 214748363, so INT_MAX is returned.
        if (value > (INT_MAX - digit) / 10) {
            return INT_MAX;
        }
        value = value * 10 + digit;
    }
    return value;
}

} // namespace

// An empty result means either that a delimiter was missing or that nothing stood between them;
// callers cannot tell which.
std::string BetweenDelimiters(std::string_view source, std::string_view left, std::string_view right,
                              int startPosition, bool caseSensitive)
{
    std::string leftText = expandQuoteMarker(left);
    std::string rightText = expandQuoteMarker(right);

    // ASCII folding keeps every byte position, so positions found in the folded copy hold for
    // the source.
    std::string foldedSource;
    std::string_view haystack = source;
    if (!caseSensitive) {
        foldedSource = asciiLower(source);
        haystack = foldedSource;
        leftText = asciiLower(leftText);
        rightText = asciiLower(rightText);
    }

    // startPosition counts bytes from 1; zero and negative values search from the beginning.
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
    // Cut from source, not from the folded copy, so the result keeps its letter case.
    return std::string(source.substr(begin, rightPos - begin));
}

std::string HeaderValue(std::string_view headerLine)
{
    const std::size_t colon = headerLine.find(':');
    if (colon == npos) {
        return {};
    }
    return std::string(trimBlanks(headerLine.substr(colon + 1)));
}

std::string UrlHost(std::string_view address, bool keepPort)
{
    std::string lowered = asciiLower(address);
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
        // "a.com:8080/x" gives 8080; a colon with no digits after it gives 0.
        return leadingNumber(std::string_view(host).substr(colon + 1));
    }
    return asciiLower(address.substr(0, 5)) == "https" ? 443 : 80;
}

std::string UrlPath(std::string_view address)
{
    const std::string host = UrlHost(address);
    if (host.empty()) {
        return "/";
    }
    // The host is lower case; the address may not be.
    const std::size_t hostPos = asciiLower(address).find(host);
    if (hostPos == npos) {
        return "/";
    }
    const std::size_t slash = address.find('/', hostPos);
    if (slash == npos) {
        return "/";
    }
    return std::string(address.substr(slash));
}

} // namespace zendra
