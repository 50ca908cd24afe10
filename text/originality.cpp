#include "text/originality.h"

#include "text/ascii.h"

#include <unicode/uchar.h>

#include <algorithm>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

namespace zendra {

namespace {

constexpr char32_t kReplacementCharacter = 0xFFFD;

// The code point at i, i moved past it. A byte that does not start a well-formed sequence is
// one U+FFFD, as the windows show it.
char32_t nextCodePoint(std::string_view text, std::size_t& i)
{
    const auto byte = [&](std::size_t at) { return static_cast<unsigned char>(text[at]); };
    const unsigned char lead = byte(i);
    if (lead < 0x80) {
        ++i;
        return lead;
    }
    std::size_t length = 0;
    char32_t value = 0;
    char32_t least = 0;
    if ((lead & 0xE0) == 0xC0) {
        length = 2;
        value = lead & 0x1Fu;
        least = 0x80;
    } else if ((lead & 0xF0) == 0xE0) {
        length = 3;
        value = lead & 0x0Fu;
        least = 0x800;
    } else if ((lead & 0xF8) == 0xF0) {
        length = 4;
        value = lead & 0x07u;
        least = 0x10000;
    } else {
        ++i;
        return kReplacementCharacter;
    }
    if (text.size() - i < length) {
        ++i;
        return kReplacementCharacter;
    }
    for (std::size_t k = 1; k < length; ++k) {
        if ((byte(i + k) & 0xC0) != 0x80) {
            ++i;
            return kReplacementCharacter;
        }
        value = (value << 6) | (byte(i + k) & 0x3Fu);
    }
    if (value < least || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF)) {
        ++i;
        return kReplacementCharacter;
    }
    i += length;
    return value;
}

// ---------------------------------------------------------------------------------------------
// The characters that count

bool counts(char32_t c)
{
    if (c < 0x80) {
        const char ascii = static_cast<char>(c);
        return IsAsciiLetter(ascii) || (ascii >= '0' && ascii <= '9');
    }
    if (c >= 0x4E00 && c <= 0x9FFF) {
        return true; // the common ideographs, without asking ICU for each one
    }
    // Letters and digits of every script; "〇" and the other ideographs outside the letters too.
    const auto point = static_cast<UChar32>(c);
    return u_isalnum(point) || u_hasBinaryProperty(point, UCHAR_IDEOGRAPHIC);
}

bool isTagNameCharacter(char c)
{
    return IsAsciiLetter(c) || (c >= '0' && c <= '9');
}

bool isHtmlBlank(char c)
{
    return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\f';
}

constexpr std::size_t npos = std::string_view::npos;

// Finds where the markup that begins at a "<" or "&" ends. Each search is bounded by what the
// text holds further on, found once: a text full of "<a" that nothing closes would otherwise
// be searched to its end from every one of them.
class MarkupSkipper {
public:
    explicit MarkupSkipper(std::string_view text)
        : m_text(text), m_lastClose(text.rfind('>')), m_lastCommentClose(text.rfind("-->"))
    {
        // By "<" first: searching for "</a" letter case ignored, byte by byte, took 7 % of a
        // megabyte's figure.
        for (std::size_t at = text.find('<'); at != npos && at + 3 < text.size(); at = text.find('<', at + 1)) {
            if (text[at + 1] == '/' && AsciiLower(text[at + 2]) == 'a' &&
                (text[at + 3] == '>' || isHtmlBlank(text[at + 3]))) {
                m_anchorCloses.push_back(at);
            }
        }
    }

    // Where the markup that begins with the "<" at open ends: after a comment, after a tag,
    // after the whole element for <a>. npos when the "<" begins no markup ("a < b" in plain
    // text).
    std::size_t markupEnd(std::size_t open) const
    {
        const std::string_view rest = m_text.substr(open);
        if (rest.starts_with("<!--")) {
            if (m_lastCommentClose == npos || m_lastCommentClose < open + 4) {
                return npos;
            }
            return m_text.find("-->", open + 4) + 3;
        }
        if (rest.size() < 2 || !(IsAsciiLetter(rest[1]) || rest[1] == '/' || rest[1] == '!' || rest[1] == '?')) {
            return npos;
        }
        const std::size_t end = tagEnd(open);
        if (end == npos) {
            return end;
        }
        std::size_t nameEnd = 1;
        while (nameEnd < rest.size() && isTagNameCharacter(rest[nameEnd])) {
            ++nameEnd;
        }
        if (EqualsIgnoringAsciiCase(rest.substr(1, nameEnd - 1), "a")) {
            // An anchor left open keeps its text: only the tag goes.
            const auto close = std::lower_bound(m_anchorCloses.begin(), m_anchorCloses.end(), end);
            if (close != m_anchorCloses.end()) {
                const std::size_t elementEnd = tagEnd(*close);
                return elementEnd == npos ? end : elementEnd;
            }
        }
        return end;
    }

    // Where a character reference ("&nbsp;", "&#12290;", "&#x3002;") that begins with the "&"
    // at "at" ends; npos when the "&" begins none.
    std::size_t referenceEnd(std::size_t at) const
    {
        // The longest named reference HTML has is 32 characters; numeric ones are shorter.
        constexpr std::size_t kLongestReference = 34;
        std::size_t i = at + 1;
        if (i < m_text.size() && m_text[i] == '#') {
            ++i;
        }
        const std::size_t first = i;
        while (i < m_text.size() && i - at <= kLongestReference && isTagNameCharacter(m_text[i])) {
            ++i;
        }
        return i > first && i < m_text.size() && m_text[i] == ';' ? i + 1 : npos;
    }

private:
    // The position after the ">" that closes the tag opened at open; a quoted attribute value
    // may hold ">" (an alt text) and is skipped. A quote that never closes cannot hide the end:
    // the first ">" ends the tag then.
    std::size_t tagEnd(std::size_t open) const
    {
        if (m_lastClose == npos || m_lastClose < open) {
            return npos;
        }
        char quote = 0;
        char previous = 0;
        for (std::size_t i = open + 1; i < m_text.size(); ++i) {
            const char c = m_text[i];
            if (quote != 0) {
                if (c == quote) {
                    quote = 0;
                }
            } else if (c == '>') {
                return i + 1;
            } else if ((c == '"' || c == '\'') && previous == '=') {
                quote = c;
            }
            if (!isHtmlBlank(c)) {
                previous = c;
            }
        }
        return m_text.find('>', open) + 1;
    }

    std::string_view m_text;
    std::size_t m_lastClose;
    std::size_t m_lastCommentClose;
    std::vector<std::size_t> m_anchorCloses; // where each "</a>" starts, in order
};

// Where a clause ends, as a copy checker cuts: the full-width comma, full stop, exclamation
// and question marks, semicolon and colon, and a line break.
bool endsClause(char32_t c)
{
    return c == U'，' || c == U'。' || c == U'！' || c == U'？' || c == U'；' || c == U'：' || c == '\n';
}

// The counted characters of a text, in order, ASCII letters in lower case. With clauseEnds,
// also where each clause ends, as a position in the counted characters.
std::u32string countedCharacters(std::string_view text, std::vector<std::size_t>* clauseEnds = nullptr)
{
    std::u32string counted;
    counted.reserve(text.size() / 2);
    const MarkupSkipper markup(text);
    std::size_t i = 0;
    while (i < text.size()) {
        const char c = text[i];
        if (c == '<' || c == '&') {
            const std::size_t end = c == '<' ? markup.markupEnd(i) : markup.referenceEnd(i);
            i = end == npos ? i + 1 : end;
            continue;
        }
        const char32_t point = nextCodePoint(text, i);
        if (counts(point)) {
            counted.push_back(point < 0x80 ? static_cast<char32_t>(AsciiLower(static_cast<char>(point))) : point);
        } else if (clauseEnds != nullptr && endsClause(point)) {
            clauseEnds->push_back(counted.size());
        }
    }
    if (clauseEnds != nullptr) {
        clauseEnds->push_back(counted.size());
    }
    return counted;
}

// ---------------------------------------------------------------------------------------------
// Runs of five

constexpr std::size_t kRunLength = 5;

// Five code points of 21 bits each, packed without loss: three in the low word, two in the high.
struct RunKey {
    std::uint64_t low = 0;
    std::uint64_t high = 0;

    bool operator==(const RunKey&) const = default;
};

RunKey runAt(const std::u32string& text, std::size_t at)
{
    const auto bits = [&](std::size_t k, int shift) { return static_cast<std::uint64_t>(text[at + k]) << shift; };
    return {bits(0, 0) | bits(1, 21) | bits(2, 42), bits(3, 0) | bits(4, 21)};
}

// An open-addressing set of runs: a node-based std::unordered_set would allocate once per run,
// and a megabyte of text holds some 350,000 of them.
class RunSet {
public:
    explicit RunSet(std::size_t expected)
    {
        // At most three quarters full: probes stay short, and the smaller table misses the cache
        // less than one kept half full (a megabyte's figure: 19.5 ms against 21).
        const std::size_t capacity = std::bit_ceil(std::max<std::size_t>(16, expected * 4 / 3 + 1));
        m_slots.assign(capacity, RunKey{0, kEmpty});
        m_mask = capacity - 1;
    }

    void insert(const RunKey& key)
    {
        for (std::size_t slot = indexOf(key);; slot = (slot + 1) & m_mask) {
            if (m_slots[slot] == key) {
                return;
            }
            if (m_slots[slot].high == kEmpty) {
                m_slots[slot] = key;
                return;
            }
        }
    }

    bool contains(const RunKey& key) const
    {
        for (std::size_t slot = indexOf(key);; slot = (slot + 1) & m_mask) {
            if (m_slots[slot] == key) {
                return true;
            }
            if (m_slots[slot].high == kEmpty) {
                return false;
            }
        }
    }

private:
    // The high word holds 42 bits of a real key, so all ones marks a free slot.
    static constexpr std::uint64_t kEmpty = ~std::uint64_t{0};

    std::size_t indexOf(const RunKey& key) const
    {
        std::uint64_t h = key.low ^ (key.high * 0x9E3779B97F4A7C15ull);
        h ^= h >> 31;
        h *= 0xBF58476D1CE4E5B9ull;
        h ^= h >> 29;
        return static_cast<std::size_t>(h) & m_mask;
    }

    std::vector<RunKey> m_slots;
    std::size_t m_mask = 0;
};

// ---------------------------------------------------------------------------------------------
// Comparison

// Texts as code points, with the UTF-16 offset of each (one more entry for the end).
struct CodePoints {
    std::u32string points;
    std::vector<int> utf16Offsets;
};

CodePoints codePointsOf(std::string_view text)
{
    CodePoints result;
    result.points.reserve(text.size());
    result.utf16Offsets.reserve(text.size() + 1);
    int offset = 0;
    std::size_t i = 0;
    while (i < text.size()) {
        const char32_t point = nextCodePoint(text, i);
        result.points.push_back(point);
        result.utf16Offsets.push_back(offset);
        offset += point > 0xFFFF ? 2 : 1;
    }
    result.utf16Offsets.push_back(offset);
    return result;
}

// A changed stretch: source code points [a0, a1) became rewrite code points [b0, b1).
struct Hunk {
    int a0 = 0;
    int a1 = 0;
    int b0 = 0;
    int b1 = 0;

    int size() const { return std::max(a1 - a0, b1 - b0); }
};

// Steps (diagonals tried plus characters matched along them) one comparison may take. On a
// 2000-character corpus article a synonym rewrite takes some 50,000 steps, one with every third
// character replaced a million, every second one 2.2 million; an unrelated article 6 million
// (about 20 ms here), though the view shows two unrelated texts as changed throughout either way.
// Past the bound what is still unresolved is marked changed as a whole, so that two unrelated
// megabyte texts take milliseconds, not minutes.
constexpr long long kMaxCompareSteps = 3'000'000;

// Myers' O(ND) difference in linear space: find the middle of the shortest edit script from
// both ends, then solve the two halves the same way.
class Differ {
public:
    Differ(const std::u32string& a, const std::u32string& b) : m_a(a), m_b(b) {}

    std::vector<Hunk> run()
    {
        compare(0, static_cast<int>(m_a.size()), 0, static_cast<int>(m_b.size()));
        return std::move(m_hunks);
    }

private:
    void compare(int a0, int a1, int b0, int b1)
    {
        while (a0 < a1 && b0 < b1 && m_a[a0] == m_b[b0]) {
            ++a0;
            ++b0;
        }
        while (a0 < a1 && b0 < b1 && m_a[a1 - 1] == m_b[b1 - 1]) {
            --a1;
            --b1;
        }
        if (a0 == a1 && b0 == b1) {
            return;
        }
        if (a0 == a1 || b0 == b1) {
            change({a0, a1, b0, b1});
            return;
        }
        const std::optional<std::pair<int, int>> split = middle(a0, a1, b0, b1);
        // A split at either end would hand the same problem back; it cannot happen once both ends
        // differ, but the recursion must not depend on that.
        if (!split || (split->first == a0 && split->second == b0) || (split->first == a1 && split->second == b1)) {
            change({a0, a1, b0, b1});
            return;
        }
        compare(a0, split->first, b0, split->second);
        compare(split->first, a1, split->second, b1);
    }

    void change(const Hunk& hunk)
    {
        if (!m_hunks.empty() && m_hunks.back().a1 == hunk.a0 && m_hunks.back().b1 == hunk.b0) {
            m_hunks.back().a1 = hunk.a1;
            m_hunks.back().b1 = hunk.b1;
            return;
        }
        m_hunks.push_back(hunk);
    }

    // Whether the furthest path on diagonal k comes down from diagonal k + 1 rather than across
    // from k - 1; at the edges of the band only one of them has been reached.
    static bool extendDown(int k, int d, int fromLeft, int fromAbove)
    {
        return k == -d || (k != d && fromLeft <= fromAbove);
    }

    // A point on a shortest edit script of the two ranges, found from both ends at once; nothing
    // when the step budget runs out first.
    std::optional<std::pair<int, int>> middle(int a0, int a1, int b0, int b1)
    {
        const char32_t* a = m_a.data() + a0;
        const char32_t* b = m_b.data() + b0;
        const int n = a1 - a0;
        const int m = b1 - b0;
        const int maxD = (n + m + 1) / 2;
        const int offset = maxD;
        // Two spare diagonals: the seeds below sit one past the middle even when maxD is 1.
        const int length = 2 * maxD + 2;
        m_forward.assign(static_cast<std::size_t>(length), -1);
        m_backward.assign(static_cast<std::size_t>(length), -1);
        m_forward[offset + 1] = 0;
        m_backward[offset + 1] = 0;
        const int delta = n - m;
        // With an odd delta the paths meet while extending forward; with an even one, backward.
        const bool meetForward = delta % 2 != 0;
        int forwardStart = 0;
        int forwardEnd = 0;
        int backwardStart = 0;
        int backwardEnd = 0;
        for (int d = 0; d < maxD; ++d) {
            if (m_budget < 0) {
                return std::nullopt;
            }
            for (int k = -d + forwardStart; k <= d - forwardEnd; k += 2) {
                const int kOffset = offset + k;
                const int fromAbove = m_forward[kOffset + 1];
                const int fromLeft = m_forward[kOffset - 1] + 1;
                int x = extendDown(k, d, fromLeft, fromAbove) ? fromAbove : fromLeft;
                int y = x - k;
                const int from = x;
                while (x < n && y < m && a[x] == b[y]) {
                    ++x;
                    ++y;
                }
                m_budget -= 1 + (x - from);
                m_forward[kOffset] = x;
                if (x > n) {
                    forwardEnd += 2; // ran off the right edge
                } else if (y > m) {
                    forwardStart += 2; // ran off the bottom edge
                } else if (meetForward) {
                    const int other = offset + delta - k;
                    if (other >= 0 && other < length && m_backward[other] != -1 && x >= n - m_backward[other]) {
                        return std::pair{a0 + x, b0 + y};
                    }
                }
            }
            for (int k = -d + backwardStart; k <= d - backwardEnd; k += 2) {
                const int kOffset = offset + k;
                const int fromAbove = m_backward[kOffset + 1];
                const int fromLeft = m_backward[kOffset - 1] + 1;
                int x = extendDown(k, d, fromLeft, fromAbove) ? fromAbove : fromLeft;
                int y = x - k;
                const int from = x;
                while (x < n && y < m && a[n - x - 1] == b[m - y - 1]) {
                    ++x;
                    ++y;
                }
                m_budget -= 1 + (x - from);
                m_backward[kOffset] = x;
                if (x > n) {
                    backwardEnd += 2;
                } else if (y > m) {
                    backwardStart += 2;
                } else if (!meetForward) {
                    const int other = offset + delta - k;
                    if (other >= 0 && other < length && m_forward[other] != -1) {
                        const int forwardX = m_forward[other];
                        const int forwardY = offset + forwardX - other;
                        if (forwardX >= n - x) {
                            return std::pair{a0 + forwardX, b0 + forwardY};
                        }
                    }
                }
            }
        }
        return std::nullopt;
    }

    const std::u32string& m_a;
    const std::u32string& m_b;
    long long m_budget = kMaxCompareSteps;
    std::vector<Hunk> m_hunks;
    // The furthest point reached on each diagonal; kept between calls so that the recursion
    // allocates once.
    std::vector<int> m_forward;
    std::vector<int> m_backward;
};

// Joins two changes whose match between them is no longer than either change: a character-level
// comparison of Chinese finds common characters ("的", "是", "。") inside unrelated phrases, and
// "选择" → "挑选" would otherwise show as three pieces around a kept "选". Each match is judged
// against the changes as found, not as already joined, so that joining cannot snowball over a
// heavily rewritten text.
std::vector<Hunk> joinAcrossShortMatches(const std::vector<Hunk>& hunks)
{
    std::vector<Hunk> joined;
    const Hunk* previous = nullptr;
    for (const Hunk& hunk : hunks) {
        if (previous != nullptr) {
            const int match = hunk.a0 - joined.back().a1;
            if (match <= previous->size() && match <= hunk.size()) {
                joined.back().a1 = hunk.a1;
                joined.back().b1 = hunk.b1;
                previous = &hunk;
                continue;
            }
        }
        joined.push_back(hunk);
        previous = &hunk;
    }
    return joined;
}

} // namespace

std::u32string CountedCharacters(std::string_view text)
{
    return countedCharacters(text);
}

std::optional<int> OriginalityPercent(std::string_view source, std::string_view rewrite)
{
    const std::u32string rewritten = countedCharacters(rewrite);
    if (rewritten.size() < kRunLength) {
        return std::nullopt;
    }
    const std::u32string original = countedCharacters(source);
    const std::size_t sourceRuns = original.size() < kRunLength ? 0 : original.size() - kRunLength + 1;
    RunSet known(sourceRuns);
    for (std::size_t i = 0; i < sourceRuns; ++i) {
        known.insert(runAt(original, i));
    }
    const std::size_t runs = rewritten.size() - kRunLength + 1;
    std::size_t fresh = 0;
    for (std::size_t i = 0; i < runs; ++i) {
        if (!known.contains(runAt(rewritten, i))) {
            ++fresh;
        }
    }
    // Nearest whole percent, halves up, in integers.
    return static_cast<int>((fresh * 200 + runs) / (runs * 2));
}

ClauseCounts CountCopiedClauses(std::string_view source, std::string_view rewrite)
{
    std::vector<std::size_t> ends;
    const std::u32string rewritten = countedCharacters(rewrite, &ends);
    const std::u32string original = countedCharacters(source);
    // The source's positions by their first kShortestClause characters: a clause is looked up
    // where its start is found, not searched for through the whole source.
    const auto keyAt = [](const std::u32string& text, std::size_t at) {
        std::uint64_t h = 0xcbf29ce484222325ull;
        for (std::size_t k = 0; k < kShortestClause; ++k) {
            h = (h ^ text[at + k]) * 0x100000001b3ull;
        }
        return h;
    };
    std::unordered_map<std::uint64_t, std::vector<std::size_t>> starts;
    for (std::size_t i = 0; i + kShortestClause <= original.size(); ++i) {
        starts[keyAt(original, i)].push_back(i);
    }
    ClauseCounts counts;
    std::size_t begin = 0;
    for (const std::size_t end : ends) {
        const std::size_t length = end - begin;
        if (length >= kShortestClause) {
            ++counts.clauses;
            const std::u32string_view clause = std::u32string_view(rewritten).substr(begin, length);
            const auto found = starts.find(keyAt(rewritten, begin));
            if (found != starts.end() && std::any_of(found->second.begin(), found->second.end(), [&](std::size_t at) {
                    return std::u32string_view(original).substr(at, length) == clause;
                })) {
                ++counts.found;
            }
        }
        begin = end;
    }
    return counts;
}

std::optional<int> ClauseOriginalityPercent(std::string_view source, std::string_view rewrite)
{
    const ClauseCounts counts = CountCopiedClauses(source, rewrite);
    if (counts.clauses == 0) {
        return std::nullopt;
    }
    const std::size_t fresh = counts.clauses - counts.found;
    return static_cast<int>((fresh * 200 + counts.clauses) / (counts.clauses * 2));
}

ChangedSpans CompareTexts(std::string_view source, std::string_view rewrite)
{
    const CodePoints a = codePointsOf(source);
    const CodePoints b = codePointsOf(rewrite);
    ChangedSpans spans;
    for (const Hunk& hunk : joinAcrossShortMatches(Differ(a.points, b.points).run())) {
        if (hunk.a1 > hunk.a0) {
            spans.source.push_back({a.utf16Offsets[hunk.a0], a.utf16Offsets[hunk.a1] - a.utf16Offsets[hunk.a0]});
        }
        if (hunk.b1 > hunk.b0) {
            spans.rewrite.push_back({b.utf16Offsets[hunk.b0], b.utf16Offsets[hunk.b1] - b.utf16Offsets[hunk.b0]});
        }
    }
    return spans;
}

std::string OriginalityFiguresText(std::optional<int> percent, std::optional<int> clausePercent)
{
    if (!percent) {
        return {};
    }
    std::string text = "原创度 " + std::to_string(*percent) + "%";
    if (clausePercent) {
        text += "（句子 " + std::to_string(*clausePercent) + "%）";
    }
    return text;
}

} // namespace zendra
