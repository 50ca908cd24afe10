/*
 * Searches, cuts, splits, replaces and encodes text held as plain bytes, keeping no state between
 * calls. The searching functions share one pattern: find a match, handle the bytes before it, then
 * go on behind it, so matches never overlap. ReplaceAll and ReplaceInOrder both filter out an
 * empty find text and then hand the work to replaceOnePair, which relies on that. Results are new
 * strings, except that RemoveAll changes its argument and SplitAt returns views that are valid
 * only as long as the caller's text.
 */
#include "text/text_helpers.h"

#include "text/ascii.h"

#include <algorithm>
#include <cstddef>

namespace zendra {

namespace {

constexpr auto npos = std::string_view::npos;

// One pass over text: the pieces between matches are copied once, so a long article with many
// matches stays linear. Matches never overlap and inserted text is never searched again.
std::string replaceOnePair(std::string_view text, std::string_view find, std::string_view replacement,
                           std::optional<int> count, std::size_t from, bool ignoreCase)
{
    // Returning here for a count of zero or less also keeps a negative count from being taken for
    // the -1 that means "no limit" below.
    if (from >= text.size() || (count && *count <= 0)) {
        return std::string(text);
    }

    // Declared outside the if because haystack and needle may point into them until the loop ends.
    std::string foldedText;
    std::string foldedFind;
    std::string_view haystack = text;
    std::string_view needle = find;
    // A find text without letters matches the same places whatever the case of the text, so
    // the folded copy is only made when it can make a difference. Folding keeps every byte
    // position, so a match in the folded copy is a match at the same place in the original.
    if (ignoreCase && std::any_of(find.begin(), find.end(), IsAsciiLetter)) {
        foldedText = AsciiLower(text);
        foldedFind = AsciiLower(find);
        haystack = foldedText;
        needle = foldedFind;
    }

    std::string result;
    result.reserve(text.size());
    std::size_t copied = 0;
    long long remaining = count ? *count : -1;
    // needle must not be empty: the step past a match would be 0 and the same place would be found
    // forever.
    for (std::size_t pos = haystack.find(needle, from); pos != npos && remaining != 0;
         pos = haystack.find(needle, pos + needle.size())) {
        // Copied from text, not haystack, so the untouched parts keep their original case.
        result.append(text, copied, pos - copied);
        result.append(replacement);
        copied = pos + needle.size();
        if (remaining > 0) {
            --remaining;
        }
    }
    result.append(text, copied);
    return result;
}

} // namespace

std::string TextBetween(std::string_view text, std::string_view startMarker, std::string_view endMarker)
{
    std::size_t begin = 0;
    if (!startMarker.empty()) {
        const std::size_t start = text.find(startMarker);
        if (start == npos) {
            return {};
        }
        begin = start + startMarker.size();
    }
    // An empty end marker is found right at begin, so the result is then "".
    const std::size_t end = text.find(endMarker, begin);
    if (end == npos) {
        return {};
    }
    return std::string(text.substr(begin, end - begin));
}

std::vector<std::string> AllTextsBetween(std::string_view text, std::string_view startMarker,
                                         std::string_view endMarker)
{
    std::vector<std::string> result;
    // An empty start marker does not split the text, so there is no piece after one.
    if (startMarker.empty()) {
        return result;
    }
    std::size_t start = text.find(startMarker);
    while (start != npos) {
        const std::size_t pieceBegin = start + startMarker.size();
        // The next start is looked up before the piece is examined, so the continue below still
        // advances. It also bounds the piece: "a[b[c]" with "[" and "]" gives "b" and "c".
        start = text.find(startMarker, pieceBegin);
        const std::size_t pieceEnd = start == npos ? text.size() : start;
        const std::string_view piece = text.substr(pieceBegin, pieceEnd - pieceBegin);
        if (piece.empty()) {
            continue;
        }
        // Likewise an empty end marker does not cut the piece.
        const std::size_t end = endMarker.empty() ? npos : piece.find(endMarker);
        result.emplace_back(piece.substr(0, end));
    }
    return result;
}

std::size_t CountAll(std::string_view text, std::string_view piece)
{
    std::size_t count = 0;
    if (piece.empty()) {
        return count;
    }
    // Stepping by the whole piece prevents overlap: "aaa" holds "aa" once.
    for (std::size_t at = text.find(piece); at != std::string_view::npos; at = text.find(piece, at + piece.size())) {
        ++count;
    }
    return count;
}

void RemoveAll(std::string& text, std::string_view what)
{
    if (what.empty() || text.find(what) == std::string::npos) {
        return;
    }
    std::string result;
    result.reserve(text.size());
    std::size_t copied = 0;
    // Searches the unchanged text, so a match formed by closing a gap stays: removing "ab" from
    // "aabb" leaves "ab".
    for (std::size_t pos = text.find(what); pos != std::string::npos; pos = text.find(what, copied)) {
        result.append(text, copied, pos - copied);
        copied = pos + what.size();
    }
    result.append(text, copied);
    text = std::move(result);
}

std::vector<std::string_view> SplitAt(std::string_view text, std::string_view separator)
{
    std::vector<std::string_view> pieces;
    // Without this exit an empty separator would match at 0 each time and the loop would never
    // end.
    if (separator.empty()) {
        pieces.push_back(text);
        return pieces;
    }
    while (true) {
        const std::size_t at = text.find(separator);
        // With no separator left, at is npos and substr takes the rest, which may be empty: "a,b,"
        // gives "a", "b" and "".
        pieces.push_back(text.substr(0, at));
        if (at == npos) {
            return pieces;
        }
        text.remove_prefix(at + separator.size());
    }
}

std::string PercentEncode(std::string_view text)
{
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string encoded;
    encoded.reserve(text.size() * 3);
    for (const char c : text) {
        // Where char is signed, bytes from 0x80 up are negative and would index outside kHex. As
        // unsigned, 0xC3 gives 12 and 3, so "%C3".
        const auto byte = static_cast<unsigned char>(c);
        if (IsAsciiLetter(c) || (c >= '0' && c <= '9') || c == '-' || c == '.') {
            encoded += c;
        } else {
            encoded += '%';
            encoded += kHex[byte >> 4];
            encoded += kHex[byte & 0x0F];
        }
    }
    return encoded;
}

std::string ReplaceAll(std::string_view text, std::string_view find, std::string_view replacement)
{
    if (find.empty()) {
        return std::string(text);
    }
    return replaceOnePair(text, find, replacement, std::nullopt, 0, false);
}

bool IsBlankText(std::string_view text)
{
    constexpr std::string_view kIdeographicSpace = "\u3000";
    while (!text.empty()) {
        // This space takes several bytes, so it is matched and removed as a whole.
        if (text.starts_with(kIdeographicSpace)) {
            text.remove_prefix(kIdeographicSpace.size());
        } else if (const char c = text.front(); c == ' ' || c == '\t' || c == '\r' || c == '\n') {
            text.remove_prefix(1);
        } else {
            return false;
        }
    }
    return true;
}

std::string ReplaceInOrder(std::string_view text, std::optional<int> count, int startPosition, bool ignoreCase,
                           const std::vector<ReplacePair>& pairs)
{
    // Position 5 becomes offset 4; zero and negative positions start at the beginning.
    const std::size_t from = startPosition < 1 ? 0 : static_cast<std::size_t>(startPosition) - 1;
    std::string result(text);
    for (const auto& [find, replacement] : pairs) {
        if (!find.empty()) {
            // Both from and count apply afresh to each intermediate result: "ab" with a to b, then
            // b to c, and count 1 becomes "bb", then "cb".
            result = replaceOnePair(result, find, replacement, count, from, ignoreCase);
        }
    }
    return result;
}

} // namespace zendra
