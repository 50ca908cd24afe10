/*
 * Compares, searches and trims text byte by byte, ignoring case for ASCII letters only. Equality
 * and search share one character comparison, and the prefix and containment checks are built on
 * those two, so a change to the folding reaches them all.
 */
#include "text/ascii.h"

#include <algorithm>

namespace zendra {

namespace {

bool sameIgnoringCase(char a, char b)
{
    return AsciiLower(a) == AsciiLower(b);
}

} // namespace

std::string AsciiLower(std::string_view text)
{
    std::string lowered(text);
    for (char& c : lowered) {
        c = AsciiLower(c);
    }
    return lowered;
}

bool EqualsIgnoringAsciiCase(std::string_view a, std::string_view b)
{
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), sameIgnoringCase);
}

bool StartsWithIgnoringAsciiCase(std::string_view text, std::string_view prefix)
{
    return text.size() >= prefix.size() && EqualsIgnoringAsciiCase(text.substr(0, prefix.size()), prefix);
}

std::size_t FindIgnoringAsciiCase(std::string_view text, std::string_view needle, std::size_t from)
{
    // A start equal to the size is allowed; only one beyond it would put the iterator outside the
    // text.
    if (from > text.size()) {
        return std::string_view::npos;
    }
    const auto it = std::search(text.begin() + static_cast<std::ptrdiff_t>(from), text.end(), needle.begin(),
                                needle.end(), sameIgnoringCase);
    // An empty needle is found at from, even when that is the end of the text, so reaching the end
    // means "not found" only for a non-empty needle.
    return it == text.end() && !needle.empty() ? std::string_view::npos : static_cast<std::size_t>(it - text.begin());
}

bool ContainsIgnoringAsciiCase(std::string_view text, std::string_view needle)
{
    return FindIgnoringAsciiCase(text, needle) != std::string_view::npos;
}

std::string_view Trim(std::string_view text, std::string_view characters)
{
    const std::size_t first = text.find_first_not_of(characters);
    // Text made up of trimmed characters alone, or empty text, ends here, before npos could enter
    // the length calculation below.
    if (first == std::string_view::npos) {
        return {};
    }
    return text.substr(first, text.find_last_not_of(characters) - first + 1);
}

} // namespace zendra
