#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace zendra {

// A host and, when given, a port, as written on command lines: "HOST", "HOST:PORT", "[V6]" or
// "[V6]:PORT". An IPv6 address always needs its brackets, so that its last group is never
// taken for a port. The port is a decimal number from 0 to 65535; callers that cannot use 0
// say so themselves.
struct HostPort {
    std::string host; // without the brackets
    std::optional<int> port;
};

std::optional<HostPort> ParseHostPort(std::string_view text);

// Whether text is a host alone, as a settings file names one: a name or IPv4 address, or an IPv6
// address with or without its brackets. A port, a scheme, a path or a blank makes it no host
// (a client would try to reach "[1.2.3.4:8013]" and fail without saying why).
bool IsPlainHost(std::string_view text);

// "HOST:PORT" back, an IPv6 address in its brackets ("[::1]:8013"); a host already in brackets
// keeps them.
std::string HostPortText(std::string_view host, int port);

} // namespace zendra
