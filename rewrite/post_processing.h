#pragma once

#include "store/file_kinds.h"

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zendra {

// The HTML the shaping steps insert, each piece exactly as sites and earlier articles have it.
namespace markup {
inline constexpr std::string_view kLinkOpening = "<a href=\"";
inline constexpr std::string_view kLinkMiddle = "\">";
inline constexpr std::string_view kLinkClosing = "</a>";
// The leading "." ends the sentence whose "。" the picture replaces.
inline constexpr std::string_view kPictureOpening = ".<p style=\"text-align:center;\"><img src=\"";
inline constexpr std::string_view kPictureMiddle = "\"  alt=\"";
inline constexpr std::string_view kPictureClosing = "\" /></p>";
} // namespace markup

// The article while the local steps shape it, with the HTML they have inserted so far. The
// full-stop rule leaves that HTML as it is, so the addresses inside it keep their dots.
struct ArticleDraft {
    std::string text;
    std::vector<std::string> insertedMarkup;
};

// A count field (keyword count, image count): nothing when the text is empty, which switches
// its step off; otherwise the number the text begins with, 0 when it does not begin with one.
std::optional<long long> ReadCount(std::string_view text);

// Picks a row for a keyword link: given rows >= 1, a number from 1 to rows, both included.
using RandomRow = std::function<std::size_t(std::size_t rows)>;
// Uniform, independent draws from a generator seeded once per thread.
RandomRow UniformRandomRow();

// Applies the replacement list in row order, each row replacing every occurrence of its first
// column by its second, ASCII letter case ignored; each row works on the result of the rows
// before it.
std::string ApplyReplacementList(std::string_view text, const PairList& rows);

// Takes the marked words out of the text and returns the marked-word list: every word once, in
// order, without the empty word. A marked word that begins another marked word also removes
// that beginning from the other's marked place, leaving the rest of the longer word in the text.
std::vector<std::string> MarkedWordStep(std::string& text);

// Removes the ASCII letters A to Z and a to z; every other character stays whole, and so does
// every occurrence of a kept word (the task's protected words, as the reply gave them back).
std::string RemoveAsciiLetters(std::string_view text, const std::vector<std::string>& keptWords = {});

// Places up to keywordCount links, the i-th right after the first occurrence (ASCII case
// ignored) of the i-th marked word, to a random row of the keyword list. No link without
// marked word or without keywords.
void KeywordLinksStep(ArticleDraft& draft, const std::vector<std::string>& markedWords, const PairList& keywords,
                      std::string_view keywordCount, const RandomRow& randomRow);

// Links the keywords where they stand: the first occurrence (ASCII case ignored) of each keyword
// of the list, the longest keywords first, becomes a link to its row's address, up to
// keywordCount links and one for each keyword. An occurrence inside an HTML tag, inside a link
// (the article's own or one placed before) or inside the inserted HTML is passed over; a keyword
// that does not occur otherwise gets no link. The article's own letters stay the link's text.
void KeywordLinksInPlaceStep(ArticleDraft& draft, const PairList& keywords, std::string_view keywordCount);

// Turns the article's full stops into "。" and then puts a centred picture in place of each of
// the first "。", one image address each, while addresses and "。" last. Used addresses are
// removed from imageLinks. The alternative text is the keyword of the keyword list's first row.
void ImageInsertionStep(ArticleDraft& draft, LineList& imageLinks, const PairList& keywords,
                        std::string_view imageCount);

// Every "." becomes "。", except inside the inserted HTML, whose addresses must keep working.
std::string ConvertFullStops(std::string_view text, const std::vector<std::string>& insertedMarkup);

} // namespace zendra
