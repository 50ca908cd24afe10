/*
 * Splits "host:port" text, checks that a text is a host alone, and joins the two parts again.
 * Brackets decide how colons are read: inside them they belong to the address, outside them a
 * single one separates the port. The host check reuses the parser for bracketed text.
 */
#include "text/host_port.h"

#include "text/numbers.h"

#include <algorithm>

namespace zendra {

// "[::1]:80" gives host "::1" and port 80. Without brackets a second colon is refused, so a bare
// "::1" yields nothing. What stands inside the brackets is not checked to be an address.
std::optional<HostPort> ParseHostPort(std::string_view text)
{
    HostPort result;
    std::string_view portText;
    bool hasPort = false;
    if (text.starts_with('[')) {
        const std::size_t close = text.find(']');
        if (close == std::string_view::npos) {
            return std::nullopt;
        }
        result.host = std::string(text.substr(1, close - 1));
        const std::string_view rest = text.substr(close + 1);
        if (!rest.empty()) {
            if (!rest.starts_with(':')) {
                return std::nullopt;
            }
            portText = rest.substr(1);
            hasPort = true;
        }
    } else if (const std::size_t colon = text.find(':'); colon != std::string_view::npos) {
        if (text.find(':', colon + 1) != std::string_view::npos) {
            return std::nullopt;
        }
        result.host = std::string(text.substr(0, colon));
        portText = text.substr(colon + 1);
        hasPort = true;
    } else {
        result.host = std::string(text);
    }
    if (result.host.empty()) {
        return std::nullopt;
    }
    // Tested by flag, not by portText being empty, so that "host:" still goes through ParseNumber
    // and is not taken for a host without a port.
    if (hasPort) {
        const std::optional<long long> port = ParseNumber(portText, 0, 65535);
        if (!port) {
            return std::nullopt;
        }
        result.port = static_cast<int>(*port);
    }
    return result;
}

bool IsPlainHost(std::string_view text)
{
    for (const char c : text) {
        // As a signed char, a byte above 0x7F would be negative and fall under the 0x20 test.
        const auto byte = static_cast<unsigned char>(c);
        if (byte <= 0x20 || byte == 0x7F || c == '/' || c == '\\' || c == '@' || c == '?' || c == '#') {
            return false;
        }
    }
    if (text.starts_with('[')) {
        const std::optional<HostPort> bracketed = ParseHostPort(text);
        return bracketed && !bracketed->port && text.ends_with(']');
    }
    if (text.find_first_of("[]") != std::string_view::npos) {
        return false;
    }
    // One colon is a name with its port; an IPv6 address has at least two.
    const auto colons = std::count(text.begin(), text.end(), ':');
    return !text.empty() && colons != 1;
}

std::string HostPortText(std::string_view host, int port)
{
    const bool bareIpv6 = host.find(':') != std::string_view::npos && !host.starts_with('[');
    return (bareIpv6 ? "[" + std::string(host) + "]" : std::string(host)) + ":" + std::to_string(port);
}

} // namespace zendra
