// Any pattern over any subject, with any flags: Create must end, every position it gives out must
// lie inside the subject, and literal counting must agree with a plain byte search.
//
// Input: one flag byte, then the pattern up to the first zero byte, then the subject.
#include "text/regex_matcher.h"

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

namespace {

void check(bool holds, const char* what)
{
    if (!holds) {
        std::fprintf(stderr, "invariant broken: %s\n", what);
        std::abort();
    }
}

// Strict UTF-8 (no overlong forms, no surrogates, nothing above U+10FFFF), the form PCRE2 accepts.
bool isValidUtf8(std::string_view text)
{
    std::size_t i = 0;
    while (i < text.size()) {
        const auto lead = static_cast<unsigned char>(text[i]);
        std::size_t length = 0;
        unsigned char low = 0x80;
        unsigned char high = 0xBF;
        if (lead < 0x80) {
            ++i;
            continue;
        }
        // C0 and C1 are left out because they could only begin overlong forms.
        if (lead >= 0xC2 && lead <= 0xDF) {
            length = 2;
        } else if (lead >= 0xE0 && lead <= 0xEF) {
            length = 3;
            // The second byte carries the narrower limits: after E0 anything below A0 would be
            // overlong, and after ED anything above 9F would be a surrogate, so ED A0 80 (U+D800)
            // is refused.
            low = lead == 0xE0 ? 0xA0 : 0x80;
            high = lead == 0xED ? 0x9F : 0xBF;
        } else if (lead >= 0xF0 && lead <= 0xF4) {
            length = 4;
            // F0 80 would begin an overlong form, and F4 90 would pass U+10FFFF.
            low = lead == 0xF0 ? 0x90 : 0x80;
            high = lead == 0xF4 ? 0x8F : 0xBF;
        } else {
            return false;
        }
        // A sequence cut off by the end of the text is malformed; testing it here also keeps the
        // loop below within bounds.
        if (i + length > text.size()) {
            return false;
        }
        for (std::size_t k = 1; k < length; ++k) {
            const auto c = static_cast<unsigned char>(text[i + k]);
            if (c < (k == 1 ? low : 0x80) || c > (k == 1 ? high : 0xBF)) {
                return false;
            }
        }
        i += length;
    }
    return true;
}

// Counts without overlap: "aa" occurs once in "aaa" and twice in "aaaa". The search text must not
// be empty, or pos would never advance and the loop would not end.
int countByBytes(std::string_view text, std::string_view search)
{
    int count = 0;
    for (std::size_t pos = text.find(search); pos != std::string_view::npos; pos = text.find(search, pos)) {
        ++count;
        pos += search.size();
    }
    return count;
}

// Runs one left-to-right pass for each table pair. A pass does not rescan what it inserted, but
// later pairs do see it, so the order of the table matters. Each find text must be non-empty for
// the pass to advance.
std::string escaped(std::string_view text)
{
    std::string pattern(text);
    for (const zendra::EscapePair& pair : zendra::PatternEscapeTable) {
        std::string next;
        for (std::size_t pos = 0; pos < pattern.size();) {
            if (pattern.compare(pos, pair.find.size(), pair.find) == 0) {
                next += pair.replacement;
                pos += pair.find.size();
            } else {
                next += pattern[pos++];
            }
        }
        pattern = next;
    }
    return pattern;
}

// Matches and groups are numbered from 1. Every position is tested against the subject before it
// is used in substr, which would throw beyond the end.
void checkMatches(const zendra::RegexMatcher& m, std::string_view subject, bool global)
{
    check(global || m.MatchCount() <= 1, "a non-global run keeps one match at most");
    check(m.SubmatchCount() >= 0, "group count is not negative");
    std::size_t previousEnd = 0;
    for (int i = 1; i <= m.MatchCount(); ++i) {
        // One past the last valid position, so a match whose position is never filled in fails the
        // next check.
        std::size_t position = subject.size() + 1;
        const std::string text = m.MatchText(i, &position);
        // The first test guards the second, whose unsigned subtraction would otherwise wrap.
        check(position <= subject.size() && text.size() <= subject.size() - position, "match inside the subject");
        check(subject.substr(position, text.size()) == text, "match text is the subject at its position");
        // Equality is allowed, so adjacent and empty matches pass.
        check(position >= previousEnd, "matches do not overlap and go left to right");
        previousEnd = position + text.size();
        for (int g = 1; g <= m.SubmatchCount(); ++g) {
            std::size_t groupPosition = subject.size() + 1;
            const std::string group = m.SubmatchText(i, g, &groupPosition);
            // An untouched start value marks a group that took no part in the match, as the second
            // group of "(a)|(b)" when "a" matches.
            if (groupPosition == subject.size() + 1) {
                check(group.empty(), "an unset group is empty");
                continue;
            }
            check(groupPosition <= subject.size() && group.size() <= subject.size() - groupPosition,
                  "group inside the subject");
            check(subject.substr(groupPosition, group.size()) == group, "group text is the subject at its position");
        }
        check(m.SubmatchText(i, m.SubmatchCount() + 1).empty(), "a group past the last is empty");
    }
    check(m.MatchText(m.MatchCount() + 1).empty(), "a match past the last is empty");
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size == 0) {
        return 0;
    }
    // Bits 0 to 3 are the options, bits 4 and 5 pick a fixed replacement, and bit 6 uses the
    // pattern instead. For example, 0x25 is case sensitive and global, and picks index 2, "<$1>".
    const std::uint8_t flags = data[0];
    const std::string_view input(reinterpret_cast<const char*>(data + 1), size - 1);
    const std::size_t zero = input.find('\0');
    const std::string_view pattern = input.substr(0, zero);
    const std::string_view subject = zero == std::string_view::npos ? std::string_view{} : input.substr(zero + 1);

    const bool caseSensitive = (flags & 1) != 0;
    const bool multiline = (flags & 2) != 0;
    const bool global = (flags & 4) != 0;
    const bool quoteMarker = (flags & 8) != 0;

    zendra::RegexMatcher m;
    const bool ran = m.Create(pattern, subject, caseSensitive, multiline, global, quoteMarker);
    check(ran || m.MatchCount() == 0, "a failed run keeps no match");
    // With the quote marker on, Create may change the pattern, so equality is required only
    // without it.
    check(quoteMarker || m.GetPattern() == pattern, "the pattern in effect is the one given");
    checkMatches(m, subject, global);

    // The pattern doubles as an arbitrary replacement text.
    static constexpr std::string_view replacements[] = {"", "$0", "<$1>", "${2}$$"};
    const std::string_view replacement = (flags & 0x40) != 0 ? pattern : replacements[(flags >> 4) & 3];
    const std::string replaced = m.Replace(replacement);
    if (!ran || m.MatchCount() == 0) {
        check(replaced == subject, "nothing to replace leaves the subject");
    }

    // Literal counting: the matcher over the escaped text, the counter, and for valid UTF-8 a byte search.
    const int count = zendra::CountOccurrences(subject, pattern, caseSensitive);
    zendra::RegexMatcher literal;
    const bool literalRan = literal.Create(escaped(pattern), subject, caseSensitive, true, true, false);
    // A failed run counts as zero, which the counter must report as well.
    check(count == (literalRan ? literal.MatchCount() : 0), "the counter agrees with the matcher");
    checkMatches(literal, subject, true);
    // The byte search knows no case folding and would also count inside malformed text, so it is a
    // fair reference only under these conditions.
    if (caseSensitive && !pattern.empty() && isValidUtf8(pattern) && isValidUtf8(subject)) {
        check(count == countByBytes(subject, pattern), "a literal is counted like a byte search");
    }
    return 0;
}
