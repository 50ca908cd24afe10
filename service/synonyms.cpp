/*
 * Loads two synonym files into one table that maps a word to its possible replacements. loadOwn
 * has to run before loadPangu, because the trusted and barred words it collects decide which pangu
 * pairs are admitted. Both loaders read lines through forEachLine and store through add, which
 * keeps m_table and its lookup index in step; candidates then reads the index only. words parses
 * the same files separately and changes nothing, so a caller can use it to prepare the dictionary
 * behind loadPangu's lookup.
 */
#include "service/synonyms.h"

#include "service/language_model.h"
#include "text/ascii.h"

#include <algorithm>
#include <fstream>

namespace zendra {

namespace {

// Lines may come with Windows line ends.
constexpr std::string_view kSpace = " \t\r\n";

// Empty items are dropped: "a,,b," gives a and b. With no separator left, end becomes the text
// size and start moves one past it, which ends the loop.
std::vector<std::string> splitList(std::string_view text, char separator)
{
    std::vector<std::string> items;
    std::size_t start = 0;
    while (start <= text.size()) {
        const std::size_t end = std::min(text.find(separator, start), text.size());
        if (const std::string_view item = Trim(text.substr(start, end - start), kSpace); !item.empty()) {
            items.emplace_back(item);
        }
        start = end + 1;
    }
    return items;
}

// Everything from the first '#' on is cut, and lines left empty are skipped. The view passed to
// visit points into a reused buffer and is valid only during that call. False means that the file
// could not be opened.
bool forEachLine(const std::filesystem::path& path, const std::function<void(std::string_view)>& visit)
{
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        return false;
    }
    std::string line;
    while (std::getline(in, line)) {
        const std::string_view content = Trim(std::string_view(line).substr(0, line.find('#')), kSpace);
        if (!content.empty()) {
            visit(content);
        }
    }
    return true;
}

// Part-of-speech families a pangu pair may come from: verbs, adjectives, adverbs and set
// phrases. Its nouns too often name a different thing (集团 and 团体); names, numbers,
// pronouns and particles are never replaced.
bool replaceableFamily(const std::string& tag)
{
    // Whole tags are compared, not beginnings: vn is turned away although it starts with v.
    if (tag == "i" || tag == "l" || tag == "v" || tag == "a" || tag == "ad" || tag == "d") {
        return true;
    }
    return false;
}

// The first letter decides, so v and vn match, as do a and ad; an empty tag matches nothing.
bool sameFamily(const std::string& a, const std::string& b)
{
    return !a.empty() && !b.empty() && a[0] == b[0];
}

// "v:a,b" is the line "a,b" for verbs: the part of speech is a few Latin letters before a colon.
std::pair<std::string, std::string_view> splitTag(std::string_view line)
{
    const std::size_t colon = line.find(':');
    // A tag has one to three letters from a to z; with anything else before the colon, the whole
    // line is taken as words.
    if (colon == 0 || colon == std::string_view::npos || colon > 3) {
        return {{}, line};
    }
    const std::string_view tag = line.substr(0, colon);
    if (!std::all_of(tag.begin(), tag.end(), [](char c) { return c >= 'a' && c <= 'z'; })) {
        return {{}, line};
    }
    return {std::string(tag), Trim(line.substr(colon + 1), kSpace)};
}

} // namespace

// Counts the bytes that are not continuation bytes (10xxxxxx): 引导 has six bytes and counts as 2.
// The input is taken to be valid UTF-8.
std::size_t CharacterCount(std::string_view utf8)
{
    std::size_t count = 0;
    for (const char c : utf8) {
        count += (static_cast<unsigned char>(c) & 0xC0) != 0x80 ? 1 : 0;
    }
    return count;
}

// The first entry for a pair wins: adding it again leaves its weight and tag as they were. A word
// paired with itself returns before try_emplace, so no empty list is created. The index gets its
// pointer once, when the word is new; it stays valid because unordered_map does not move its
// elements on rehash.
void SynonymTable::add(const std::string& from, const std::string& to, double weight, const std::string& tag)
{
    if (from == to) {
        return;
    }
    const auto [entry, added] = m_table.try_emplace(from);
    std::vector<Synonym>& list = entry->second;
    if (added) {
        m_index.insert(WordKey(from), &list);
    }
    for (const Synonym& existing : list) {
        if (existing.word == to) {
            return;
        }
    }
    list.push_back({to, weight, tag});
}

bool SynonymTable::loadOwn(const std::filesystem::path& path, std::string& error)
{
    const bool read = forEachLine(path, [this](std::string_view tagged) {
        const auto [tag, line] = splitTag(tagged);
        if (line.empty()) {
            return;
        }
        // A bar needs exactly two words; other counts are ignored.
        if (line.front() == '-') {
            const std::vector<std::string> pair = splitList(line.substr(1), ',');
            if (pair.size() == 2) {
                m_barred.insert(pair[0] + "\t" + pair[1]);
                m_barred.insert(pair[1] + "\t" + pair[0]);
            }
            return;
        }
        if (const std::size_t arrow = line.find('>'); arrow != std::string_view::npos) {
            const std::string from(Trim(line.substr(0, arrow), kSpace));
            for (const std::string& to : splitList(line.substr(arrow + 1), ',')) {
                add(from, to, 1.0, tag);
            }
            // Only the left side becomes trusted, so the words on the right may still gain
            // replacements from the pangu pairs.
            m_trusted.insert(from);
            return;
        }
        // The first word is the one the others were chosen for; they need not fit each other.
        const std::vector<std::string> group = splitList(line, ',');
        // "a,b,c" yields a to b, a to c, b to a and c to a, but nothing between b and c.
        for (std::size_t i = 1; i < group.size(); ++i) {
            add(group[0], group[i], 1.0, tag);
            add(group[i], group[0], 1.0, tag);
            m_trusted.insert(group[i]);
        }
        // A line with a single word adds no pair but still marks the word as trusted, which keeps
        // pangu from replacing it.
        if (!group.empty()) {
            m_trusted.insert(group[0]);
        }
    });
    if (!read) {
        error = "cannot read the synonym table " + path.string();
    }
    return read;
}

bool SynonymTable::loadPangu(const std::filesystem::path& path,
                             const std::function<const WordInfo*(const std::string&)>& lookup, std::string& error)
{
    // Judges one direction only, so a pair may be admitted one way and not the other.
    auto usable = [&](const std::string& from, const std::string& to) {
        if (m_trusted.count(from) != 0 || m_barred.count(from + "\t" + to) != 0) {
            return false;
        }
        const WordInfo* a = lookup(from);
        const WordInfo* b = lookup(to);
        if (a == nullptr || b == nullptr || !replaceableFamily(a->tag) || !sameFamily(a->tag, b->tag)) {
            return false;
        }
        // Single characters carry too many senses to swap blindly; a rare partner reads
        // oddly even where it is right.
        if (CharacterCount(from) < 2 || CharacterCount(to) < 2) {
            return false;
        }
        // The replacement must be seen at least 100 times and at least a quarter as often as the
        // original. For frequencies 1000 and 200, 200 * 4 is below 1000, so only the rarer word
        // may become the commoner one.
        return b->frequency >= 100 && b->frequency * 4 >= a->frequency;
    };
    const bool read = forEachLine(path, [&](std::string_view line) {
        const std::vector<std::string> pair = splitList(line, ',');
        if (pair.size() != 2) {
            return;
        }
        // A pair holds for the part of speech both words have in the dictionary.
        if (usable(pair[0], pair[1])) {
            // usable has just found this word, so lookup is not null here. Only the first letter
            // of the tag is kept, so that a pair from an ad word also fits a sentence tag such as
            // a.
            add(pair[0], pair[1], 1.0, lookup(pair[0])->tag.substr(0, 1));
        }
        if (usable(pair[1], pair[0])) {
            add(pair[1], pair[0], 1.0, lookup(pair[1])->tag.substr(0, 1));
        }
    });
    if (!read) {
        error = "cannot read the synonym pairs " + path.string();
    }
    return read;
}

std::unordered_set<std::string> SynonymTable::words(const std::filesystem::path& own,
                                                    const std::filesystem::path& pangu) const
{
    std::unordered_set<std::string> all;
    auto collect = [&all](std::string_view line) {
        // The tag is removed first so that it is not collected as a word. Turning '>' and '-' into
        // commas lets one split handle every kind of line: "a>b" and "-a,b" both give a and b.
        std::string cleaned(splitTag(line).second);
        for (char& c : cleaned) {
            if (c == '>' || c == '-') {
                c = ',';
            }
        }
        for (std::string& word : splitList(cleaned, ',')) {
            all.insert(std::move(word));
        }
    };
    // The results are ignored: a file that cannot be opened adds no words here, and the loaders
    // report it.
    forEachLine(own, collect);
    forEachLine(pangu, collect);
    return all;
}

// Null means that the word has no replacements. The list belongs to the table, so the pointer must
// not outlive it.
const std::vector<Synonym>* SynonymTable::candidates(const std::string& word) const
{
    const std::vector<Synonym>* const* found = m_index.find(WordKey(word));
    return found == nullptr ? nullptr : *found;
}

} // namespace zendra
