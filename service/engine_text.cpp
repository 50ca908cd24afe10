/*
 * Reads UTF-8 text byte by byte to find what may be rewritten: it cuts a line into free and locked
 * spans, cuts a piece into sentences, and answers questions about words and their tags.
 * LockedSpans and SentencesOf step from one lead byte to the next with sequenceLength and test for
 * marks with startsWith. The word and tag tests at the end keep no state and can be called in any
 * order.
 */
#include "service/engine_text.h"

#include "text/ascii.h"

#include <algorithm>
#include <iterator>

namespace zendra {

namespace {

// The lead byte alone decides: 0xE4 gives 3. A stray continuation byte (0x80 to 0xBF) counts as 1,
// so a scan still moves forward on malformed text. On a character cut short the step can pass the
// end of the text.
std::size_t sequenceLength(unsigned char lead)
{
    if (lead < 0x80) {
        return 1;
    }
    if (lead >= 0xF0) {
        return 4;
    }
    if (lead >= 0xE0) {
        return 3;
    }
    return lead >= 0xC0 ? 2 : 1;
}

// Quotations and titles of works are cited, not written: their text is never changed.
const std::pair<std::string_view, std::string_view> kQuotePairs[] = {
    {"“", "”"}, {"‘", "’"}, {"「", "」"}, {"『", "』"}, {"《", "》"}, {"〈", "〉"}, {"\"", "\""},
};

// at must not exceed text.size(), or compare throws. Near the end it compares the shorter tail,
// which then differs from the prefix.
bool startsWith(std::string_view text, std::size_t at, std::string_view prefix)
{
    return text.compare(at, prefix.size(), prefix) == 0;
}

bool urlStartsAt(std::string_view line, std::size_t at)
{
    const std::string_view rest = line.substr(at);
    return StartsWithIgnoringAsciiCase(rest, "http://") || StartsWithIgnoringAsciiCase(rest, "https://") ||
           StartsWithIgnoringAsciiCase(rest, "www.") || StartsWithIgnoringAsciiCase(rest, "ftp://");
}

// An address runs to the next blank or punctuation mark. Addresses may hold Chinese; the
// words that follow one without a space are locked with it, which errs on the safe side.
std::size_t urlEnd(std::string_view line, std::size_t at)
{
    static const std::string_view stops[] = {"，", "。", "；", "！", "？", "、", "（", "）", "《", "》",
                                             "“",  "”",  "‘",  "’",  "【", "】", "：", "　", "「", "」"};
    std::size_t end = at;
    while (end < line.size()) {
        const auto byte = static_cast<unsigned char>(line[end]);
        if (byte <= 0x20 || byte == '"' || byte == '<' || byte == '>') {
            break;
        }
        // Every stop begins with a byte of 0x80 or more, so ASCII characters skip the list.
        if (byte >= 0x80 && std::any_of(std::begin(stops), std::end(stops),
                                        [&](std::string_view stop) { return startsWith(line, end, stop); })) {
            break;
        }
        end += sequenceLength(byte);
    }
    // A cut-off last character can carry end past the line.
    return std::min(end, line.size());
}

} // namespace

// The spans come in order and cover the line without gaps or empty pieces. With three bytes a
// character, 见“甲”。 gives free 0 to 3, locked 3 to 12 and free 12 to 15. An empty line gives no
// spans.
std::vector<Span> LockedSpans(std::string_view line)
{
    std::vector<Span> spans;
    std::size_t freeStart = 0;
    std::size_t at = 0;
    // Emits the free text waiting before the locked piece, if there is some, then moves the scan
    // past it, so marks and addresses inside a locked piece are not looked at again.
    auto lock = [&](std::size_t begin, std::size_t end) {
        if (begin > freeStart) {
            spans.push_back({freeStart, begin, false});
        }
        spans.push_back({begin, end, true});
        freeStart = end;
        at = end;
    };
    while (at < line.size()) {
        if (urlStartsAt(line, at)) {
            lock(at, urlEnd(line, at));
            continue;
        }
        bool quoted = false;
        for (const auto& [open, close] : kQuotePairs) {
            if (startsWith(line, at, open)) {
                // The search begins after the opening mark because the straight quote opens and
                // closes with the same character. Without a closing mark, the rest of the line is
                // locked.
                const std::size_t closing = line.find(close, at + open.size());
                lock(at, closing == std::string_view::npos ? line.size() : closing + close.size());
                quoted = true;
                break;
            }
        }
        if (!quoted) {
            at += sequenceLength(static_cast<unsigned char>(line[at]));
        }
    }
    if (freeStart < line.size()) {
        spans.push_back({freeStart, line.size(), false});
    }
    return spans;
}

// Each mark stays with the sentence it ends, so the sentences joined give the piece back. A
// repeated mark stands alone: 好！！ gives 好！ and ！.
std::vector<std::string> SentencesOf(std::string_view piece)
{
    static const std::string_view ends[] = {"。", "！", "？", "；"};
    std::vector<std::string> sentences;
    std::size_t start = 0;
    for (std::size_t at = 0; at < piece.size();) {
        const auto end = std::find_if(std::begin(ends), std::end(ends),
                                      [&](std::string_view mark) { return startsWith(piece, at, mark); });
        if (end != std::end(ends)) {
            at += end->size();
            sentences.emplace_back(piece.substr(start, at - start));
            start = at;
        } else {
            at += sequenceLength(static_cast<unsigned char>(piece[at]));
        }
    }
    // Text after the last mark is kept as a sentence of its own.
    if (start < piece.size()) {
        sentences.emplace_back(piece.substr(start));
    }
    return sentences;
}

bool IsNameTag(const std::string& tag)
{
    return tag == "nr" || tag == "nrfg" || tag == "nrt" || tag == "ns" || tag == "nt" || tag == "nz" || tag == "eng" ||
           tag == "x";
}

// Overlaps with IsNameTag: nr or ns passes both, while eng and x are names only.
bool IsNounTag(const std::string& tag)
{
    return !tag.empty() && tag[0] == 'n' && tag != "ng";
}

// Only the first letter counts, so longer tags such as ad or vn are judged by their a or v.
bool TitleMayChange(const std::string& tag)
{
    return !tag.empty() && (tag[0] == 'd' || tag[0] == 'c' || tag[0] == 'a' || tag[0] == 'p');
}

// Going byte by byte is enough: in UTF-8 neither an ASCII digit nor the byte EF occurs inside
// another character.
bool HasDigit(std::string_view word)
{
    for (std::size_t i = 0; i < word.size(); ++i) {
        const char c = word[i];
        if (c >= '0' && c <= '9') {
            return true;
        }
        // Full-width digits ０ to ９: EF BC 90 to EF BC 99.
        if (startsWith(word, i, "\xEF\xBC") && i + 2 < word.size() && static_cast<unsigned char>(word[i + 2]) >= 0x90 &&
            static_cast<unsigned char>(word[i + 2]) <= 0x99) {
            return true;
        }
    }
    return false;
}

std::string FirstCharacter(const std::string& word)
{
    if (word.size() < 3 || static_cast<unsigned char>(word[0]) < 0xE0) {
        return {};
    }
    return word.substr(0, sequenceLength(static_cast<unsigned char>(word[0])));
}

// Steps back over continuation bytes until start is just after the lead byte. For 中国, six bytes,
// start goes from 6 to 4 and the result begins at byte 3.
std::string LastCharacter(const std::string& word)
{
    std::size_t start = word.size();
    while (start > 0 && (static_cast<unsigned char>(word[start - 1]) & 0xC0) == 0x80) {
        --start;
    }
    // In turn: no lead byte was found, the word does not end in a continuation byte, or the last
    // character is shorter than three bytes.
    if (start == 0 || start == word.size() || static_cast<unsigned char>(word[start - 1]) < 0xE0) {
        return {};
    }
    return word.substr(start - 1);
}

// A numeral anywhere in the word counts, so 一起 is true as well.
bool HasChineseNumeral(std::string_view word)
{
    static const std::string_view numerals[] = {"零", "〇", "一", "二", "三", "四", "五", "六", "七", "八",
                                                "九", "十", "百", "千", "万", "亿", "两", "半", "几"};
    for (const std::string_view numeral : numerals) {
        if (word.find(numeral) != std::string_view::npos) {
            return true;
        }
    }
    return false;
}

// True for an empty word.
bool AsciiOnly(std::string_view word)
{
    return std::all_of(word.begin(), word.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

bool IsComma(const std::string& word)
{
    return word == "，" || word == ",";
}

// The same four marks at which SentencesOf cuts; ASCII marks do not count.
bool IsSentenceEnd(const std::string& word)
{
    return word == "。" || word == "！" || word == "；" || word == "？";
}

} // namespace zendra
