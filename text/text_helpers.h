#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace zendra {

// Text cut out between two markers, all comparisons exact. An empty startMarker starts at the
// beginning; a missing end marker, or a non-empty start marker that does not occur, gives "".
std::string TextBetween(std::string_view text, std::string_view startMarker, std::string_view endMarker);

// Every piece after an occurrence of startMarker, up to endMarker (or the whole piece when the
// piece holds no endMarker). Empty pieces yield nothing; an empty part before endMarker is kept.
std::vector<std::string> AllTextsBetween(std::string_view text, std::string_view startMarker,
                                         std::string_view endMarker);

// Removes every occurrence of what, left to right, in one pass; an empty what removes nothing.
void RemoveAll(std::string& text, std::string_view what);

// How often piece occurs in text, exact and left to right without overlap; an empty piece never.
std::size_t CountAll(std::string_view text, std::string_view piece);

// The pieces between the occurrences of separator, empty ones included: n separators give n + 1
// pieces. The pieces point into text.
std::vector<std::string_view> SplitAt(std::string_view text, std::string_view separator);

// Every occurrence of find, left to right and exact, replaced in one pass; the replacement is
// never searched again. An empty find replaces nothing.
std::string ReplaceAll(std::string_view text, std::string_view find, std::string_view replacement);

// A query text for an address: every byte of the UTF-8 text except A-Z, a-z, 0-9, "-" and "."
// becomes "%" and two upper-case hexadecimal digits (a space is "%20").
std::string PercentEncode(std::string_view text);

// Whether a text holds nothing a reader can see: only spaces, tabs, full-width spaces (U+3000)
// and line breaks, or nothing at all.
bool IsBlankText(std::string_view text);

using ReplacePair = std::pair<std::string_view, std::string_view>;

// Applies up to five (find, replacement) pairs in order, each on the result of the previous.
// A pair with an empty find is skipped. count limits each pair to its first count
// occurrences at or after startPosition (1-based byte position); ignoreCase folds ASCII
// letters only.
std::string ReplaceInOrder(std::string_view text, std::optional<int> count, int startPosition, bool ignoreCase,
                           const std::vector<ReplacePair>& pairs);

} // namespace zendra
