#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace zendra {

// How the engine reads text: the pieces of a line it must leave alone, the sentences it rewrites
// one at a time, and what a word or the segmenter's tag for it says.

// A sentence as the segmenter tags it: each word with its part of speech, cppjieba's tag set.
using Tagged = std::vector<std::pair<std::string, std::string>>;

// A piece of a line, and whether the engine must leave it as it is.
struct Span {
    std::size_t begin = 0;
    std::size_t end = 0;
    bool locked = false;
};

// Splits a line into free text and locked pieces: quotations and addresses.
std::vector<Span> LockedSpans(std::string_view line);

// A piece cut after each full stop, exclamation, question mark or semicolon; the segmenter
// splits there anyway.
std::vector<std::string> SentencesOf(std::string_view piece);

// Names of people, places and organisations, other proper nouns, Latin words and symbols.
bool IsNameTag(const std::string& tag);
bool IsNounTag(const std::string& tag);
// A title is what the article is found by: only its adverbs, connectives, adjectives and
// prepositions change.
bool TitleMayChange(const std::string& tag);

// Digits, ASCII or full-width.
bool HasDigit(std::string_view word);
bool HasChineseNumeral(std::string_view word);
bool AsciiOnly(std::string_view word);
// The first and the last character of a word of Chinese characters; empty for anything else.
std::string FirstCharacter(const std::string& word);
std::string LastCharacter(const std::string& word);

bool IsComma(const std::string& word);
bool IsSentenceEnd(const std::string& word);

} // namespace zendra
