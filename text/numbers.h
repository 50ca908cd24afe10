#pragma once

#include <optional>
#include <string_view>

namespace zendra {

// The number a text begins with, the way the settings files and their windows mean a count or an
// index: leading spaces and tabs skipped, an optional sign, then decimal digits up to the first
// other character; 0 when there are none. A number past the int range saturates rather than
// wrapping into a different one.
int LeadingInteger(std::string_view text);

// The whole text as a decimal number from low to high: digits only, no sign, no blanks. For
// values a program is given (ports, option values), where anything else is a mistake to report.
std::optional<long long> ParseNumber(std::string_view text, long long low, long long high);

} // namespace zendra
