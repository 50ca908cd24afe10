/*
 * Cuts the input into a start position, a case flag and three texts, and checks the address,
 * header and delimiter helpers against properties that hold for any input. The first text serves
 * as address, header line and source in turn; the other two are the delimiters. No expected
 * results are stored: each check relates an answer to its input or to another helper's answer. The
 * first broken property aborts the run.
 */
#include "net/url_helpers.h"
#include "text/ascii.h"
#include "text/text_helpers.h"

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace {

void check(bool holds, const char* what)
{
    if (!holds) {
        std::fprintf(stderr, "invariant broken: %s\n", what);
        std::abort();
    }
}

// Looks at ASCII letters only, so bytes of other characters never count as upper case.
bool hasUpperAscii(std::string_view text)
{
    for (char c : text) {
        if (c >= 'A' && c <= 'Z') {
            return true;
        }
    }
    return false;
}

bool isBlank(char c)
{
    return c == ' ' || c == '\t';
}

void checkUrl(std::string_view address)
{
    const std::string host = zendra::UrlHost(address);
    const std::string hostAndPort = zendra::UrlHost(address, true);
    check(!hasUpperAscii(host) && !hasUpperAscii(hostAndPort), "the host is lower case");
    check(host.find('/') == std::string::npos && hostAndPort.find('/') == std::string::npos, "no '/' in a host");
    check(host.find(':') == std::string::npos, "the port goes unless kept");
    // For example, "example.com:8080" must begin with "example.com".
    check(hostAndPort.starts_with(host), "keeping the port only adds to the host");

    const int port = zendra::UrlPort(address);
    check(port >= 0, "a port is not negative");
    if (hostAndPort.find(':') == std::string::npos) {
        check(port == 80 || port == 443, "without an explicit port it is 80 or 443");
    }

    const std::string path = zendra::UrlPath(address);
    check(path.starts_with("/"), "a path begins with '/'");
    // A lone "/" also stands for an address without a path, so it need not be a tail of the
    // address.
    check(path == "/" || address.ends_with(path), "a path is the address's own tail");
}

void checkBetween(std::string_view source, std::string_view left, std::string_view right, int start, bool caseSensitive)
{
    const std::string between = zendra::BetweenDelimiters(source, left, right, start, caseSensitive);
    // Empty can mean no match or delimiters that touch, so there is nothing to test.
    if (between.empty()) {
        return;
    }
    // A non-empty cut is always framed by the delimiters, the marker standing for a quote.
    const std::vector<zendra::ReplacePair> quote{{"#引号", "\""}};
    // Rebuilds the text that must occur in the source. With id=#引号 and #引号 as delimiters and 7 as
    // the cut, framed is id="7".
    std::string framed = zendra::ReplaceInOrder(left, std::nullopt, 1, false, quote) + between +
                         zendra::ReplaceInOrder(right, std::nullopt, 1, false, quote);
    std::string haystack(source);
    if (!caseSensitive) {
        // The cut keeps the source's case while the delimiters may differ from it, so both sides
        // are lowered.
        framed = zendra::AsciiLower(framed);
        haystack = zendra::AsciiLower(haystack);
    }
    // Start counts from 1, and anything lower means the beginning: 5 becomes offset 4, while 0 and
    // -3 become 0.
    const std::size_t from = start < 1 ? 0 : static_cast<std::size_t>(start) - 1;
    check(haystack.find(framed, from) != std::string::npos, "the cut lies between the delimiters");
}

void checkHeader(std::string_view line)
{
    const std::string value = zendra::HeaderValue(line);
    const std::size_t colon = line.find(':');
    if (colon == std::string_view::npos) {
        check(value.empty(), "no ':' gives nothing");
        return;
    }
    // An empty value passes here, since find locates it at once.
    check(line.substr(colon + 1).find(value) != std::string_view::npos, "the value comes after the ':'");
    if (!value.empty()) {
        check(!isBlank(value.front()) && !isBlank(value.back()), "the value is trimmed");
    }
}

} // namespace

// Input: a start position byte, a case byte, then source, left and right delimiter separated by
// zero bytes. The source also serves as address and header line.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 2) {
        return 0;
    }
    // The signed cast gives -128 to 127, so starts below 1 are tried too: byte 0xFF becomes -1.
    const int start = static_cast<int8_t>(data[0]);
    const bool caseSensitive = (data[1] & 1) != 0;
    std::string_view rest(reinterpret_cast<const char*>(data) + 2, size - 2);

    std::string_view parts[3];
    // When zero bytes run out, the remaining parts stay empty; anything after a third zero byte is
    // ignored.
    for (std::string_view& part : parts) {
        const std::size_t zero = rest.find('\0');
        part = rest.substr(0, zero);
        rest = zero == std::string_view::npos ? std::string_view() : rest.substr(zero + 1);
    }
    const auto [source, left, right] = parts;

    checkUrl(source);
    checkHeader(source);
    checkBetween(source, left, right, start, caseSensitive);
    return 0;
}
