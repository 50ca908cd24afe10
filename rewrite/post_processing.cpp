#include "rewrite/post_processing.h"

#include "rewrite/markers.h"
#include "rewrite/text_helpers.h"
#include "text/regex_matcher.h"

#include <algorithm>
#include <array>
#include <bitset>
#include <climits>
#include <memory>
#include <random>
#include <utility>

namespace zendra {

namespace {

constexpr std::string_view kFullStop = ".";
constexpr std::string_view kChineseFullStop = "。";

unsigned char foldedByte(char c)
{
    const auto b = static_cast<unsigned char>(c);
    return (b >= 'A' && b <= 'Z') ? static_cast<unsigned char>(b - 'A' + 'a') : b;
}

// Which bytes and which adjacent byte pairs a text holds, ASCII letters folded. A rule whose
// find text has a byte or a pair the text lacks cannot occur in it, so most rules of a long
// replacement list are passed over without a search. Adding never hurts: the set may hold more
// than the text, never less.
class BytePairSet {
public:
    explicit BytePairSet(std::string_view text) { add(text); }

    void add(std::string_view text)
    {
        for (std::size_t i = 0; i < text.size(); ++i) {
            const unsigned char b = foldedByte(text[i]);
            m_bytes.set(b);
            if (i + 1 < text.size()) {
                m_pairs->set(static_cast<std::size_t>(b) << 8 | foldedByte(text[i + 1]));
            }
        }
    }

    bool mayHold(std::string_view find) const
    {
        for (std::size_t i = 0; i < find.size(); ++i) {
            const unsigned char b = foldedByte(find[i]);
            if (!m_bytes.test(b)) {
                return false;
            }
            if (i + 1 < find.size() && !m_pairs->test(static_cast<std::size_t>(b) << 8 | foldedByte(find[i + 1]))) {
                return false;
            }
        }
        return true;
    }

private:
    std::bitset<256> m_bytes;
    std::unique_ptr<std::bitset<65536>> m_pairs = std::make_unique<std::bitset<65536>>();
};

void removeAll(std::string& text, std::string_view what)
{
    if (what.empty() || text.find(what) == std::string::npos) {
        return;
    }
    std::string result;
    result.reserve(text.size());
    std::size_t copied = 0;
    for (std::size_t pos = text.find(what); pos != std::string::npos; pos = text.find(what, copied)) {
        result.append(text, copied, pos - copied);
        copied = pos + what.size();
    }
    result.append(text, copied);
    text = std::move(result);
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
    std::size_t i = 0;
    while (i < text.size() && (text[i] == ' ' || text[i] == '\t')) {
        ++i;
    }
    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
        negative = text[i] == '-';
        ++i;
    }
    long long value = 0;
    for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
        // Saturates: a count past the int range places no more than the article can take anyway.
        value = std::min<long long>(value * 10 + (text[i] - '0'), INT_MAX);
    }
    return negative ? -value : value;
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
    BytePairSet present(result);
    for (const auto& [find, replacement] : rows) {
        if (find.empty() || !present.mayHold(find)) {
            continue;
        }
        std::string replaced = ReplaceInOrder(result, std::nullopt, 1, true, {{find, replacement}});
        if (replaced.size() != result.size() || replaced != result) {
            result = std::move(replaced);
            // The replacement and the bytes around it may form pairs the text lacked before.
            present = BytePairSet(result);
        }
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
        removeAll(text, std::string(kMarkedWordStart) + word);
    }
    removeAll(text, kMarkedWordEnd);
    return list;
}

std::string RemoveAsciiLetters(std::string_view text)
{
    // UTF-8 never uses ASCII byte values inside a multi-byte character, so dropping these bytes
    // keeps every other character whole.
    std::string result;
    result.reserve(text.size());
    for (const char c : text) {
        if (!((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'))) {
            result.push_back(c);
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
    const auto links = static_cast<std::size_t>(std::clamp<long long>(*count, 0, static_cast<long long>(markedWords.size())));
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
        std::string replaced = ReplaceInOrder(draft.text, 1, 1, true, {{word, word + link}});
        if (replaced != draft.text) {
            draft.text = std::move(replaced);
            draft.insertedMarkup.push_back(std::move(link));
        }
    }
}

void ImageInsertionStep(ArticleDraft& draft, LineList& imageLinks, const PairList& keywords,
                        std::string_view imageCount)
{
    draft.text = ConvertFullStops(draft.text, draft.insertedMarkup);
    long long sentences = CountOccurrences(draft.text, kChineseFullStop, true);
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
