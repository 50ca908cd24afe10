#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zendra {

// How much of a rewrite is new, and where the two texts differ.

// The share of the rewrite's five-character runs that do not occur among the source's, as a
// whole percentage rounded to nearest (halves up); nothing when the rewrite has fewer than five
// counted characters.
//
// Only letters, digits and Chinese characters count; punctuation, blanks and line breaks are
// left out, and ASCII letters compare without case. HTML is taken out first: an <a> element
// goes whole, since its text is a keyword link the program put there, not the rewrite's words;
// every other tag (pictures, paragraphs, line breaks) goes without its surroundings, and so do
// character references such as "&nbsp;".
//
// Every run of the rewrite counts, repeats included, and a run counts as found when the source
// holds it at least once: a phrase copied three times is three copied runs, so repeating source
// text never makes a rewrite look more original.
std::optional<int> OriginalityPercent(std::string_view source, std::string_view rewrite);

// The characters that figure counts, in order, HTML taken out as it describes and ASCII letters in
// lower case.
std::u32string CountedCharacters(std::string_view text);

// A copy checker cuts a text into clauses at the full-width "，。！？；：" and at line breaks, and
// looks each clause of at least this many counted characters up on its own.
inline constexpr std::size_t kShortestClause = 8;

// Of the rewrite's clauses of kShortestClause or more counted characters (counted as for
// OriginalityPercent, HTML taken out the same way), how many there are and how many stand in
// the source verbatim: their counted characters occur together among the source's, whatever
// punctuation the source has between them.
struct ClauseCounts {
    std::size_t clauses = 0;
    std::size_t found = 0;
};
ClauseCounts CountCopiedClauses(std::string_view source, std::string_view rewrite);

// The share of those clauses not found in the source, as a whole percentage rounded to nearest
// (halves up); nothing when the rewrite has no such clause.
std::optional<int> ClauseOriginalityPercent(std::string_view source, std::string_view rewrite);

// Both figures as a user reads them: "原创度 32%（句子 86%）", the clause figure left out when
// there is none; empty without the five-character figure.
std::string OriginalityFiguresText(std::optional<int> percent, std::optional<int> clausePercent);

// A stretch of text in UTF-16 code units, the unit the windows count in.
struct TextSpan {
    int start = 0;
    int length = 0;

    bool operator==(const TextSpan&) const = default;
};

// What differs between two plain texts, in order: the stretches of the source that were removed
// or replaced, and the stretches of the rewrite that are new or replacements. A removal and an
// insertion at the same place are one change; so is a change made of two with only a short
// coincidental match between them (a common character such as "的" matched inside two
// different phrases), which would otherwise split one replaced phrase into pieces.
struct ChangedSpans {
    std::vector<TextSpan> source;
    std::vector<TextSpan> rewrite;
};

// A character-level comparison (code points). The work is bounded: texts too different to
// compare within the bound get their remaining differing middle marked as changed as a whole.
ChangedSpans CompareTexts(std::string_view source, std::string_view rewrite);

} // namespace zendra
