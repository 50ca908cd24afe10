#pragma once

#include "store/file_kinds.h"

#include <array>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zendra {

// Keeps a task's protected words out of the rewrite service's reach: before a request goes out,
// every occurrence of a word is replaced by a private-use character the service leaves alone (one
// per word, none the text already holds); after the reply, each character becomes its word again.
// A word whose characters come back fewer times than they went out was lost by the service, and
// the caller must say so rather than pass on an article without it.
class ProtectedWordMask {
public:
    explicit ProtectedWordMask(const std::vector<std::string>& words);

    // The text with the words masked, the longest where several start at one place. Pieces given
    // as verbatim (the request's own markers) are copied as they are wherever they start. Only
    // words that end by maskedEnd are masked; the placeholders avoid every character of the text.
    std::string mask(std::string_view text, const std::vector<std::string_view>& verbatim = {},
                     std::size_t maskedEnd = std::string_view::npos);

    // Puts the words back into every text of the reply. The first word (in the order of the
    // user's list) of which fewer came back than went out; nothing when all came back.
    std::optional<std::string> restore(const std::vector<std::string*>& texts) const;

    // Whether anything was masked, so that a reply needs restoring.
    bool masked() const { return !m_used.empty(); }

private:
    struct Used {
        std::size_t word = 0;    // in m_words
        std::string placeholder; // UTF-8 of one private-use character
        std::size_t sent = 0;    // occurrences in the request
    };
    std::vector<std::string> m_words; // longest first
    std::vector<std::size_t> m_listOrder;
    std::array<std::vector<std::size_t>, 256> m_byFirstByte; // words by their first byte, longest first
    std::vector<Used> m_used;
};

// The task's keywords (the second column of its keyword list) where they stand in a request's title:
// the title is what a search finds, so they travel masked like protected words, but only there (the
// body may rewrite them). A title that lost one is given back as it went rather than failing the
// article: the body is still good, and the title as it went holds every keyword.
class TitleKeywordMask {
public:
    explicit TitleKeywordMask(const PairList& keywords);

    // The request with the keywords of its title, the text before the request title marker, masked;
    // unchanged without a marker. Mask the protected words first, so that no placeholder is shared.
    std::string mask(std::string_view request);
    // Puts the keywords back into the returned title, or makes it the title as it went out (its
    // protected words still masked, for ProtectedWordMask::restore) when one did not come back.
    // True when every keyword came back.
    bool restore(std::string& returnedTitle) const;

private:
    ProtectedWordMask m_mask;
    std::string m_sentTitle;
};

// The message for a word the service did not give back.
std::string ProtectedWordLostMessage(std::string_view word);

} // namespace zendra
