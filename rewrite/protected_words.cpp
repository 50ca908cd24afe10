/*
 * Swaps listed words for single private-use characters and later swaps them back, counting to
 * detect losses. The constructor sorts and indexes the words; mask() fills m_used with one entry
 * for each word it meets, and restore() reads that table, so a reply must be restored by the
 * object that masked its request, before its next mask(). The title variant wraps the same
 * machinery, limits it to the text before the marker, and falls back to a saved title instead of
 * reporting a loss.
 */
#include "rewrite/protected_words.h"

#include "net/rewrite_wire.h"
#include "text/ascii.h"
#include "text/text_helpers.h"

#include <algorithm>
#include <numeric>
#include <set>

namespace zendra {

namespace {

// The private-use area of the Basic Multilingual Plane: characters no text of a user means, which
// GB18030 carries both ways and the service treats as symbols of their own.
constexpr char32_t kFirstPlaceholder = 0xE000;
constexpr char32_t kLastPlaceholder = 0xF8FF;

// U+E000 gives EE 80 80 and U+F8FF gives EF A3 BF, so a placeholder's lead byte is EE or EF.
std::string utf8Of(char32_t c)
{
    // Every placeholder lies in U+0800..U+FFFF: three bytes.
    return {static_cast<char>(0xE0 | (c >> 12)), static_cast<char>(0x80 | ((c >> 6) & 0x3F)),
            static_cast<char>(0x80 | (c & 0x3F))};
}

} // namespace

ProtectedWordMask::ProtectedWordMask(const std::vector<std::string>& words)
{
    // Sorts indexes rather than words, so m_listOrder can remember each word's place in the
    // caller's list. For {"ab", "", "abcd"}, m_words becomes {"abcd", "ab"} and m_listOrder {2,
    // 0}. Of two equal words the stable sort keeps the earlier first, and only that one is ever
    // matched.
    std::vector<std::size_t> order(words.size());
    std::iota(order.begin(), order.end(), std::size_t{0});
    std::stable_sort(order.begin(), order.end(),
                     [&](std::size_t a, std::size_t b) { return words[a].size() > words[b].size(); });
    for (std::size_t index : order) {
        if (!words[index].empty()) {
            m_byFirstByte[static_cast<unsigned char>(words[index][0])].push_back(m_words.size());
            m_words.push_back(words[index]);
            m_listOrder.push_back(index);
        }
    }
}

std::string ProtectedWordMask::mask(std::string_view text, const std::vector<std::string_view>& verbatim,
                                    std::size_t maskedEnd)
{
    m_used.clear();
    if (m_words.empty()) {
        return std::string(text);
    }
    // Placeholders the text itself does not hold, so none is mistaken for a word on the way back.
    std::set<char32_t> present;
    // Scans the whole text, even beyond maskedEnd, because a placeholder must be unique in
    // everything that is sent.
    for (std::size_t i = 0; i + 2 < text.size(); ++i) {
        const auto lead = static_cast<unsigned char>(text[i]);
        if (lead == 0xEE || lead == 0xEF) {
            present.insert(
                static_cast<char32_t>(((lead & 0x0F) << 12) | ((text[i + 1] & 0x3F) << 6) | (text[i + 2] & 0x3F)));
        }
    }
    char32_t next = kFirstPlaceholder;
    std::vector<std::optional<std::size_t>> usedOf(m_words.size());

    std::string out;
    out.reserve(text.size());
    std::size_t at = 0;
    while (at < text.size()) {
        // Tested before the words, so a word that begins where a marker does cannot break the
        // marker.
        const auto copied = std::find_if(verbatim.begin(), verbatim.end(), [&](std::string_view piece) {
            return !piece.empty() && text.substr(at).starts_with(piece);
        });
        if (copied != verbatim.end()) {
            out += *copied;
            at += copied->size();
            continue;
        }
        std::optional<std::size_t> found;
        for (std::size_t w : m_byFirstByte[static_cast<unsigned char>(text[at])]) {
            if (at + m_words[w].size() <= maskedEnd && text.substr(at).starts_with(m_words[w])) {
                found = w;
                break; // the longest, the words being sorted so
            }
        }
        // A placeholder is taken at a word's first occurrence, so listed words that do not occur
        // use none up.
        if (found && !usedOf[*found]) {
            while (next <= kLastPlaceholder && present.count(next) != 0) {
                ++next;
            }
            if (next > kLastPlaceholder) {
                found.reset(); // more words than placeholders: the rest go out as they are
            } else {
                usedOf[*found] = m_used.size();
                m_used.push_back({*found, utf8Of(next++), 0});
            }
        }
        if (found) {
            Used& used = m_used[*usedOf[*found]];
            out += used.placeholder;
            ++used.sent;
            at += m_words[*found].size();
            continue;
        }
        // One whole character on: a word never starts inside another character's bytes.
        std::size_t length = 1;
        // Continuation bytes have the form 10xxxxxx; the bounds check ends the loop on a cut-off
        // character.
        while (at + length < text.size() && (static_cast<unsigned char>(text[at + length]) & 0xC0) == 0x80) {
            ++length;
        }
        out.append(text.substr(at, length));
        at += length;
    }
    return out;
}

std::optional<std::string> ProtectedWordMask::restore(const std::vector<std::string*>& texts) const
{
    std::optional<std::size_t> lost; // the lost word's place in the user's list
    for (const Used& used : m_used) {
        std::size_t back = 0;
        for (std::string* text : texts) {
            // Counted before the replacement, which removes the placeholders. Occurrences are
            // summed over all texts, so a word may move from one to another without counting as
            // lost; extra copies are no loss either.
            back += CountAll(*text, used.placeholder);
            *text = ReplaceAll(*text, used.placeholder, m_words[used.word]);
        }
        if (back < used.sent && (!lost || m_listOrder[used.word] < *lost)) {
            lost = m_listOrder[used.word];
        }
    }
    if (!lost) {
        return std::nullopt;
    }
    // m_words is in length order and lacks empty words, so the list position must be translated
    // back through m_listOrder.
    const auto word = std::find(m_listOrder.begin(), m_listOrder.end(), *lost);
    return m_words[static_cast<std::size_t>(word - m_listOrder.begin())];
}

namespace {

std::vector<std::string> keywordsOf(const PairList& keywords)
{
    std::vector<std::string> words;
    words.reserve(keywords.size());
    for (const auto& row : keywords) {
        // A keyword that trims to nothing is dropped by the mask's constructor.
        words.emplace_back(Trim(row.second));
    }
    return words;
}

} // namespace

TitleKeywordMask::TitleKeywordMask(const PairList& keywords) : m_mask(keywordsOf(keywords))
{
}

std::string TitleKeywordMask::mask(std::string_view request)
{
    const std::size_t marker = request.find(kRequestTitleMarker);
    if (marker == std::string_view::npos) {
        return std::string(request);
    }
    // Saved before the keywords are masked, so the fallback holds them in plain form.
    m_sentTitle = std::string(request.substr(0, marker));
    return m_mask.mask(request, {kRequestTitleMarker}, marker);
}

bool TitleKeywordMask::restore(std::string& returnedTitle) const
{
    // A returned value means a loss; the partly restored title is then overwritten. This must run
    // before the protected words are restored, since the saved title may still hold their
    // placeholders.
    if (m_mask.restore({&returnedTitle})) {
        returnedTitle = m_sentTitle;
        return false;
    }
    return true;
}

std::string ProtectedWordLostMessage(std::string_view word)
{
    return "改写结果中少了保护词“" + std::string(word) + "”，文章没有改写，请重试";
}

} // namespace zendra
