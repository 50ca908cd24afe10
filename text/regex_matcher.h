#pragma once

#include <chrono>
#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zendra {

// A regular expression compiled once and executed over one subject, keeping every match.
// Texts are UTF-8; every position given out is a 0-based byte offset into the subject.
// Runs on PCRE2 with ECMAScript-like syntax; "." never matches a line break, and match,
// depth and heap limits make a backtracking blow-up fail instead of hanging.
class RegexMatcher {
public:
    RegexMatcher();
    ~RegexMatcher();
    RegexMatcher(const RegexMatcher&) = delete;
    RegexMatcher& operator=(const RegexMatcher&) = delete;

    // Compiles pattern and finds its matches in subject. With quoteMarker, every "#引号"
    // in the pattern stands for a double quote. True when the expression ran over the
    // subject (also with no match); false for an invalid pattern or a limit hit.
    bool Create(std::string_view pattern, std::string_view subject, bool caseSensitive = false, bool multiline = true,
                bool global = true, bool quoteMarker = false);

    // Every later Create gives up (false, no matches) once its search has run this long. Meant
    // for patterns the user writes and runs over whole web pages.
    void SetTimeBudget(std::optional<std::chrono::milliseconds> budget) { m_timeBudget = budget; }

    // The pattern in effect; empty before the first Create.
    std::string GetPattern() const;

    // The stored subject with the matches replaced (PCRE2 replacement syntax: $0, $1, ${1}, $$);
    // a group that did not take part inserts nothing. Every match when the last Create was global,
    // else the first. Without a compiled pattern, or on any error, the stored subject unchanged.
    std::string Replace(std::string_view replacement) const;

    int MatchCount() const;

    // index is 1-based; out of range gives the empty text and leaves *position as it was.
    std::string MatchText(int index, std::size_t* position = nullptr) const;

    // matchIndex and groupIndex are 1-based. *position receives where the group's capture starts.
    // Out of range, or a group that did not take part: the empty text, *position left as it was.
    std::string SubmatchText(int matchIndex, int groupIndex, std::size_t* position = nullptr) const;

    // Number of capture groups; 0 when there is no match.
    int SubmatchCount() const;

private:
    struct Compiled;

    std::size_t offsetsPerMatch() const { return 2 * (m_captureCount + 1); }
    // group 0 is the whole match.
    std::string groupText(int matchIndex, std::size_t group, std::size_t* position) const;

    std::unique_ptr<Compiled> m_compiled;
    // Every match's [start, end) byte offset pairs, group 0 first, offsetsPerMatch() per match;
    // npos for a group that did not take part. One flat block keeps many small matches cheap.
    std::vector<std::size_t> m_offsets;
    std::size_t m_captureCount = 0;
    std::string m_subject;
    std::string m_pattern;
    bool m_global = true;
    std::optional<std::chrono::milliseconds> m_timeBudget;
};

// How many times searchText occurs in text, counted left to right without overlap. The
// search text is escaped with PatternEscapeTable, so every character is taken literally.
int CountOccurrences(std::string_view text, std::string_view searchText, bool caseSensitive);

struct EscapePair {
    std::string_view find;
    std::string_view replacement;
};

// Turns a literal text into a pattern that matches exactly that text. The backslash pair
// comes first so that the backslashes added later are not doubled. The closing brace is not
// escaped: unpaired, the engine takes it literally.
inline constexpr EscapePair PatternEscapeTable[13] = {
    {"\\", "\\\\"}, {"(", "\\("}, {")", "\\)"}, {"{", "\\{"}, {"[", "\\["}, {"]", "\\]"}, {"?", "\\?"},
    {".", "\\."},   {"|", "\\|"}, {"+", "\\+"}, {"*", "\\*"}, {"^", "\\^"}, {"$", "\\$"},
};

} // namespace zendra
