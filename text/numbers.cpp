/*
 * Reads decimal numbers in two ways: one takes the leading digits and clamps, the other refuses
 * the whole text over one wrong character.
 */
#include "text/numbers.h"

#include "text/ascii.h"

#include <algorithm>
#include <climits>

namespace zendra {

int LeadingInteger(std::string_view text)
{
    // For blank-only text the search gives npos; min turns that into the size, since substr throws
    // past the end.
    text = text.substr(std::min(text.size(), text.find_first_not_of(kBlanks)));
    bool negative = false;
    if (!text.empty() && (text.front() == '-' || text.front() == '+')) {
        negative = text.front() == '-';
        text.remove_prefix(1);
    }
    long long value = 0;
    for (const char c : text) {
        if (c < '0' || c > '9') {
            break;
        }
        value = std::min<long long>(value * 10 + (c - '0'), INT_MAX);
    }
    return static_cast<int>(negative ? -value : value);
}

std::optional<long long> ParseNumber(std::string_view text, long long low, long long high)
{
    if (text.empty() || text.find_first_not_of("0123456789") != std::string_view::npos) {
        return std::nullopt;
    }
    long long value = 0;
    for (const char c : text) {
        const int digit = c - '0';
        // Tested before multiplying, as signed overflow is undefined: after 922337203685477580 a
        // digit 7 still fits, an 8 does not.
        if (value > (LLONG_MAX - digit) / 10) {
            return std::nullopt;
        }
        value = value * 10 + digit;
    }
    if (value < low || value > high) {
        return std::nullopt;
    }
    return value;
}

} // namespace zendra
