#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace zendra {

// ASCII letter case and blanks. Only the 26 letters fold: every other byte, UTF-8 lead and trail
// bytes included, stays as it is, so a position found in a folded copy is the same position in
// the original text.

constexpr char AsciiLower(char c)
{
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

constexpr bool IsAsciiLetter(char c)
{
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}

// The text with its ASCII letters in lower case.
std::string AsciiLower(std::string_view text);

bool EqualsIgnoringAsciiCase(std::string_view a, std::string_view b);
bool StartsWithIgnoringAsciiCase(std::string_view text, std::string_view prefix);
// The first position at or after from where needle stands, ASCII letter case ignored; npos when
// it does not occur.
std::size_t FindIgnoringAsciiCase(std::string_view text, std::string_view needle, std::size_t from = 0);
bool ContainsIgnoringAsciiCase(std::string_view text, std::string_view needle);

// Spaces and tabs: what the settings files and HTTP headers count as blanks.
inline constexpr std::string_view kBlanks = " \t";

// The text without the given characters at either end.
std::string_view Trim(std::string_view text, std::string_view characters = kBlanks);

} // namespace zendra
