#include "rewrite/post_processing.h"

#include "net/rewrite_wire.h"
#include "text/ascii.h"
#include "text/encoding.h"
#include "text/numbers.h"
#include "text/text_helpers.h"

#include <algorithm>
#include <array>
#include <bitset>
#include <cstdint>
#include <cstring>
#include <memory>
#include <random>
#include <utility>

namespace zendra {

namespace {

constexpr std::string_view kFullStop = ".";
constexpr std::string_view kChineseFullStop = "。";

// The characters of a text, ASCII letters folded, one after the other. Text inside the program is
// UTF-8; a stray byte counts as a character of its own.
class CharacterReader {
public:
    explicit CharacterReader(std::string_view text) : m_text(text) {}

    bool next(char32_t& character)
    {
        if (m_at >= m_text.size()) {
            return false;
        }
        const auto lead = static_cast<unsigned char>(m_text[m_at]);
        const std::size_t length = lead < 0x80 ? 1 : lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC0 ? 2 : 1;
        bool whole = m_at + length <= m_text.size();
        for (std::size_t i = 1; whole && i < length; ++i) {
            whole = (static_cast<unsigned char>(m_text[m_at + i]) & 0xC0) == 0x80;
        }
        if (!whole) {
            character = lead;
            ++m_at;
            return true;
        }
        character = length == 1 ? static_cast<unsigned char>(AsciiLower(m_text[m_at])) : lead;
        for (std::size_t i = 1; i < length; ++i) {
            character = character << 6 | (static_cast<unsigned char>(m_text[m_at + i]) & 0x3F);
        }
        m_at += length;
        return true;
    }

private:
    std::string_view m_text;
    std::size_t m_at = 0;
};

// Which characters and which pairs of neighbouring characters a text holds, hashed into two
// bit sets. A rule whose find text has a character or a pair the text lacks cannot occur in
// it, so most rules of a long replacement list are passed over without a search. The sets may
// hold more than the text, never less: after a replacement only what it can have brought in is
// added.
class CharacterPairSet {
public:
    explicit CharacterPairSet(std::string_view text) { add(text); }

    void add(std::string_view text)
    {
        CharacterReader reader(text);
        char32_t previous = 0;
        bool first = true;
        for (char32_t c = 0; reader.next(c); first = false) {
            m_characters.set(single(c));
            if (!first) {
                m_pairs.set(pair(previous, c));
            }
            previous = c;
        }
    }

    void addPair(std::string_view left, std::string_view right)
    {
        char32_t a = 0;
        char32_t b = 0;
        if (lastCharacter(left, a) && CharacterReader(right).next(b)) {
            m_pairs.set(pair(a, b));
        }
    }

    bool mayHold(std::string_view find) const
    {
        CharacterReader reader(find);
        char32_t previous = 0;
        bool first = true;
        for (char32_t c = 0; reader.next(c); first = false) {
            if (!m_characters.test(single(c)) || (!first && !m_pairs.test(pair(previous, c)))) {
                return false;
            }
            previous = c;
        }
        return true;
    }

    // The last character of text, read from its start so that it is decoded as the reader does.
    static bool lastCharacter(std::string_view text, char32_t& character)
    {
        std::size_t start = text.size();
        while (start > 0 && text.size() - start < 4) {
            --start;
            if ((static_cast<unsigned char>(text[start]) & 0xC0) != 0x80) {
                break;
            }
        }
        CharacterReader reader(text.substr(start));
        bool any = false;
        for (char32_t c = 0; reader.next(c);) {
            character = c;
            any = true;
        }
        return any;
    }

private:
    static std::size_t single(char32_t c) { return c & 0xFFFF; }
    static std::size_t pair(char32_t a, char32_t b)
    {
        return (static_cast<std::uint64_t>(a) * 0x9E3779B97F4A7C15ULL + b) * 0xBF58476D1CE4E5B9ULL >> 48;
    }

    std::bitset<65536> m_characters;
    std::bitset<65536> m_pairs;
};

// glibc's memmem skips ahead by a table; std::string_view::find stops at every copy of the first
// byte, and in Chinese UTF-8 text the first byte of a character repeats every few bytes.
std::size_t findBytes(std::string_view haystack, std::string_view needle, std::size_t from = 0)
{
    if (from > haystack.size()) {
        return std::string_view::npos;
    }
    const void* found = ::memmem(haystack.data() + from, haystack.size() - from, needle.data(), needle.size());
    return found == nullptr ? std::string_view::npos
                            : static_cast<std::size_t>(static_cast<const char*>(found) - haystack.data());
}

// [begin, end) byte ranges, sorted, with those that meet or touch joined.
std::vector<std::pair<std::size_t, std::size_t>> mergedRanges(std::vector<std::pair<std::size_t, std::size_t>> ranges)
{
    std::sort(ranges.begin(), ranges.end());
    std::vector<std::pair<std::size_t, std::size_t>> merged;
    for (const auto& range : ranges) {
        if (!merged.empty() && range.first <= merged.back().second) {
            merged.back().second = std::max(merged.back().second, range.second);
        } else {
            merged.push_back(range);
        }
    }
    return merged;
}

// [begin, end) byte ranges of the inserted HTML in text, sorted and merged.
std::vector<std::pair<std::size_t, std::size_t>> markupRanges(std::string_view text,
                                                              const std::vector<std::string>& insertedMarkup)
{
    std::vector<std::pair<std::size_t, std::size_t>> ranges;
    std::vector<std::string_view> pieces(insertedMarkup.begin(), insertedMarkup.end());
    std::sort(pieces.begin(), pieces.end());
    pieces.erase(std::unique(pieces.begin(), pieces.end()), pieces.end());
    for (std::string_view piece : pieces) {
        if (piece.empty()) {
            continue;
        }
        for (std::size_t pos = text.find(piece); pos != std::string_view::npos;
             pos = text.find(piece, pos + piece.size())) {
            ranges.emplace_back(pos, pos + piece.size());
        }
    }
    return mergedRanges(std::move(ranges));
}

// Whether [begin, end) meets one of the sorted, merged ranges.
bool meetsRange(const std::vector<std::pair<std::size_t, std::size_t>>& ranges, std::size_t begin, std::size_t end)
{
    const auto after = std::upper_bound(ranges.begin(), ranges.end(), begin,
                                        [](std::size_t at, const auto& range) { return at < range.second; });
    return after != ranges.end() && after->first < end;
}

// What a keyword link placed in the text must stay out of: every tag, every link from its opening
// tag to its closing one (to the end of the text when it is never closed), and the inserted HTML.
// A "<" that no letter, "/" or "!" follows is the article's own text, not a tag.
std::vector<std::pair<std::size_t, std::size_t>> unlinkableRanges(std::string_view text,
                                                                  const std::vector<std::string>& insertedMarkup)
{
    std::vector<std::pair<std::size_t, std::size_t>> ranges = markupRanges(text, insertedMarkup);
    constexpr std::string_view linkClosing = "</a>";
    for (std::size_t pos = text.find('<'); pos != std::string_view::npos && pos + 1 < text.size();
         pos = text.find('<', pos + 1)) {
        const char next = text[pos + 1];
        if (!IsAsciiLetter(next) && next != '/' && next != '!') {
            continue;
        }
        const std::size_t close = text.find('>', pos + 1);
        if (close == std::string_view::npos) {
            break;
        }
        std::size_t end = close + 1;
        const bool link = AsciiLower(next) == 'a' && pos + 2 < text.size() &&
                          std::string_view(" \t\r\n>").find(text[pos + 2]) != std::string_view::npos;
        if (link) {
            const std::size_t closing = FindIgnoringAsciiCase(text, linkClosing, end);
            end = closing == std::string_view::npos ? text.size() : closing + linkClosing.size();
        }
        ranges.emplace_back(pos, end);
        pos = end - 1;
    }
    return mergedRanges(std::move(ranges));
}

// The first place where word occurs, ASCII letter case ignored, wholly outside the inserted HTML.
std::size_t findOutsideMarkup(std::string_view text, std::string_view word,
                              const std::vector<std::string>& insertedMarkup)
{
    std::string folded;
    std::string foldedWord;
    std::string_view haystack = text;
    std::string_view needle = word;
    if (std::any_of(word.begin(), word.end(), IsAsciiLetter)) {
        folded = AsciiLower(text);
        foldedWord = AsciiLower(word);
        haystack = folded;
        needle = foldedWord;
    }
    const auto ranges = markupRanges(text, insertedMarkup);
    for (std::size_t pos = findBytes(haystack, needle); pos != std::string_view::npos;
         pos = findBytes(haystack, needle, pos + 1)) {
        const bool inside = std::any_of(ranges.begin(), ranges.end(), [&](const auto& range) {
            return pos < range.second && pos + needle.size() > range.first;
        });
        if (!inside) {
            return pos;
        }
    }
    return std::string_view::npos;
}

void replaceDots(std::string_view part, std::string& out)
{
    std::size_t copied = 0;
    for (std::size_t pos = part.find(kFullStop); pos != std::string_view::npos; pos = part.find(kFullStop, copied)) {
        out.append(part.substr(copied, pos - copied));
        out.append(kChineseFullStop);
        copied = pos + 1;
    }
    out.append(part.substr(copied));
}

} // namespace

std::optional<long long> ReadCount(std::string_view text)
{
    if (text.empty()) {
        return std::nullopt;
    }
    return LeadingInteger(text);
}

RandomRow UniformRandomRow()
{
    return [](std::size_t rows) -> std::size_t {
        thread_local std::mt19937_64 generator{std::random_device{}()};
        std::uniform_int_distribution<std::size_t> draw(1, rows);
        return draw(generator);
    };
}

std::string ApplyReplacementList(std::string_view text, const PairList& rows)
{
    std::string result(text);
    CharacterPairSet present(result);
    // The sets speak of whole characters. Broken UTF-8 can join with its neighbours into other
    // characters where a replacement lands, so with any of it about every rule is searched for.
    bool filtering = IsValidUtf8(result);
    std::string folded; // the text with ASCII letters folded, made when a rule with letters needs it
    bool foldedCurrent = false;
    for (const auto& [find, replacement] : rows) {
        if (find.empty() || find.size() > result.size() || (filtering && IsValidUtf8(find) && !present.mayHold(find))) {
            continue;
        }
        // Folding keeps every byte where it is, so a match in the folded copy is a match at the
        // same place in the text; a find text without letters needs no copy at all.
        std::string_view haystack = result;
        std::string foldedFind;
        std::string_view needle = find;
        if (std::any_of(find.begin(), find.end(), IsAsciiLetter)) {
            if (!foldedCurrent) {
                folded = AsciiLower(result);
                foldedCurrent = true;
            }
            haystack = folded;
            foldedFind = AsciiLower(find);
            needle = foldedFind;
        }
        std::size_t pos = findBytes(haystack, needle);
        if (pos == std::string_view::npos) {
            continue;
        }
        std::string replaced;
        replaced.reserve(result.size() + replacement.size());
        std::vector<std::size_t> seams; // where a replacement begins or ends in the new text
        std::size_t copied = 0;
        for (; pos != std::string_view::npos; pos = findBytes(haystack, needle, copied)) {
            replaced.append(result, copied, pos - copied);
            seams.push_back(replaced.size());
            replaced.append(replacement);
            seams.push_back(replaced.size());
            copied = pos + find.size();
        }
        replaced.append(result, copied);
        // The replacement and its new neighbours may form pairs the text lacked before.
        filtering = filtering && IsValidUtf8(replacement);
        present.add(replacement);
        const std::string_view updated = replaced;
        for (const std::size_t seam : seams) {
            present.addPair(updated.substr(0, seam), updated.substr(seam));
        }
        result = std::move(replaced);
        foldedCurrent = false;
    }
    return result;
}

std::vector<std::string> MarkedWordStep(std::string& text)
{
    const std::vector<std::string> collected = AllTextsBetween(text, kMarkedWordStart, kMarkedWordEnd);
    std::vector<std::string> list;
    for (const std::string& word : collected) {
        if (!word.empty() && std::find(list.begin(), list.end(), word) == list.end()) {
            list.push_back(word);
        }
    }
    // Every collected word, repeats included: a word marked twice vanishes from both places.
    // An empty word removes every start marker that is left, as the plain rule implies.
    for (const std::string& word : collected) {
        RemoveAll(text, std::string(kMarkedWordStart) + word);
    }
    RemoveAll(text, kMarkedWordEnd);
    return list;
}

std::string RemoveAsciiLetters(std::string_view text, const std::vector<std::string>& keptWords)
{
    std::vector<std::pair<std::size_t, std::size_t>> kept;
    for (const std::string& word : keptWords) {
        if (std::none_of(word.begin(), word.end(), IsAsciiLetter)) {
            continue;
        }
        for (std::size_t pos = findBytes(text, word); pos != std::string_view::npos;
             pos = findBytes(text, word, pos + 1)) {
            kept.emplace_back(pos, pos + word.size());
        }
    }
    kept = mergedRanges(std::move(kept));
    // UTF-8 never uses ASCII byte values inside a multi-byte character, so dropping these bytes
    // keeps every other character whole.
    std::string result;
    result.reserve(text.size());
    auto next = kept.begin();
    for (std::size_t i = 0; i < text.size(); ++i) {
        while (next != kept.end() && next->second <= i) {
            ++next;
        }
        const bool inKeptWord = next != kept.end() && next->first <= i;
        if (inKeptWord || !IsAsciiLetter(text[i])) {
            result.push_back(text[i]);
        }
    }
    return result;
}

void KeywordLinksStep(ArticleDraft& draft, const std::vector<std::string>& markedWords, const PairList& keywords,
                      std::string_view keywordCount, const RandomRow& randomRow)
{
    const std::optional<long long> count = ReadCount(keywordCount);
    if (!count || keywords.empty()) {
        return;
    }
    // Past the end of the marked-word list the word is empty and nothing changes.
    const auto links =
        static_cast<std::size_t>(std::clamp<long long>(*count, 0, static_cast<long long>(markedWords.size())));
    for (std::size_t i = 0; i < links; ++i) {
        const std::size_t drawn = randomRow(keywords.size());
        const std::size_t row = std::clamp<std::size_t>(drawn, 1, keywords.size()) - 1;
        const std::string& word = markedWords[i];
        if (word.empty()) {
            continue;
        }
        std::string link;
        link.append(markup::kLinkOpening).append(keywords[row].first).append(markup::kLinkMiddle);
        link.append(keywords[row].second).append(markup::kLinkClosing);
        // A link never goes inside the HTML placed before it: with the letter filter on, a word
        // of ASCII letters is found nowhere else, and a link inside an address breaks both.
        const std::size_t pos = findOutsideMarkup(draft.text, word, draft.insertedMarkup);
        if (pos == std::string::npos) {
            continue;
        }
        draft.text.replace(pos, word.size(), word + link);
        draft.insertedMarkup.push_back(std::move(link));
    }
}

void KeywordLinksInPlaceStep(ArticleDraft& draft, const PairList& keywords, std::string_view keywordCount)
{
    const std::optional<long long> count = ReadCount(keywordCount);
    if (!count || *count <= 0) {
        return;
    }
    // Each keyword once, with the address of its first row; the longest first, so that a keyword
    // inside a longer one does not take the longer one's place.
    struct Candidate {
        std::string folded;
        const std::string* address;
    };
    std::vector<Candidate> candidates;
    for (const auto& [address, keyword] : keywords) {
        std::string folded = AsciiLower(keyword);
        if (!folded.empty() && std::none_of(candidates.begin(), candidates.end(),
                                            [&](const Candidate& c) { return c.folded == folded; })) {
            candidates.push_back({std::move(folded), &address});
        }
    }
    std::stable_sort(candidates.begin(), candidates.end(),
                     [](const Candidate& a, const Candidate& b) { return a.folded.size() > b.folded.size(); });

    long long placed = 0;
    std::string folded = AsciiLower(draft.text);
    auto closed = unlinkableRanges(draft.text, draft.insertedMarkup);
    for (const Candidate& candidate : candidates) {
        if (placed >= *count) {
            break;
        }
        std::size_t pos = findBytes(folded, candidate.folded);
        while (pos != std::string::npos && meetsRange(closed, pos, pos + candidate.folded.size())) {
            pos = findBytes(folded, candidate.folded, pos + 1);
        }
        if (pos == std::string::npos) {
            continue;
        }
        std::string link;
        link.append(markup::kLinkOpening).append(*candidate.address).append(markup::kLinkMiddle);
        link.append(draft.text, pos, candidate.folded.size()).append(markup::kLinkClosing);
        draft.text.replace(pos, candidate.folded.size(), link);
        draft.insertedMarkup.push_back(std::move(link));
        ++placed;
        folded = AsciiLower(draft.text);
        closed = unlinkableRanges(draft.text, draft.insertedMarkup);
    }
}

void ImageInsertionStep(ArticleDraft& draft, LineList& imageLinks, const PairList& keywords,
                        std::string_view imageCount)
{
    draft.text = ConvertFullStops(draft.text, draft.insertedMarkup);
    // "。" holds nothing a pattern treats specially: a plain count gives what CountOccurrences
    // gives, without compiling a pattern for every article.
    long long sentences = 0;
    for (std::size_t pos = findBytes(draft.text, kChineseFullStop); pos != std::string::npos;
         pos = findBytes(draft.text, kChineseFullStop, pos + kChineseFullStop.size())) {
        ++sentences;
    }
    const std::optional<long long> count = ReadCount(imageCount);
    if (!count) {
        return;
    }
    const std::string alt = keywords.empty() ? std::string() : keywords.front().second;
    std::string result;
    std::size_t copied = 0;
    std::size_t used = 0;
    for (long long pass = 0; pass < *count && sentences > 0 && used < imageLinks.size(); ++pass) {
        // Searching on after the last picture never puts a picture inside another one.
        const std::size_t pos = draft.text.find(kChineseFullStop, copied);
        if (pos == std::string::npos) {
            break;
        }
        std::string picture;
        picture.append(markup::kPictureOpening).append(imageLinks[used]).append(markup::kPictureMiddle);
        picture.append(alt).append(markup::kPictureClosing);
        result.append(draft.text, copied, pos - copied);
        result.append(picture);
        copied = pos + kChineseFullStop.size();
        // The leading "." is the sentence's own full stop, not part of the picture.
        draft.insertedMarkup.push_back(picture.substr(kFullStop.size()));
        ++used;
        --sentences;
    }
    if (used == 0) {
        return;
    }
    result.append(draft.text, copied);
    draft.text = std::move(result);
    imageLinks.erase(imageLinks.begin(), imageLinks.begin() + static_cast<std::ptrdiff_t>(used));
}

std::string ConvertFullStops(std::string_view text, const std::vector<std::string>& insertedMarkup)
{
    std::string out;
    out.reserve(text.size() + text.size() / 8);
    std::size_t copied = 0;
    for (const auto& [begin, end] : markupRanges(text, insertedMarkup)) {
        replaceDots(text.substr(copied, begin - copied), out);
        out.append(text.substr(begin, end - begin));
        copied = end;
    }
    replaceDots(text.substr(copied), out);
    return out;
}

} // namespace zendra
