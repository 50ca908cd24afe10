#include "service/engine.h"

#include "net/rewrite_wire.h"
#include "service/key_table.h"
#include "service/language_model.h"
#include "service/synonyms.h"
#include "store/program_files.h"
#include "text/ascii.h"

#include <cppjieba/Jieba.hpp>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <random>
#include <sstream>
#include <unordered_map>
#include <unordered_set>

namespace zendra {

namespace {

namespace fs = std::filesystem;

// A piece of a line, and whether the engine must leave it as it is.
struct Span {
    std::size_t begin = 0;
    std::size_t end = 0;
    bool locked = false;
};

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
        if (byte >= 0x80 && std::any_of(std::begin(stops), std::end(stops),
                                        [&](std::string_view stop) { return startsWith(line, end, stop); })) {
            break;
        }
        end += sequenceLength(byte);
    }
    return std::min(end, line.size());
}

// Splits a line into free text and locked pieces: quotations and addresses.
std::vector<Span> lockedSpans(std::string_view line)
{
    std::vector<Span> spans;
    std::size_t freeStart = 0;
    std::size_t at = 0;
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

// A piece cut after each full stop, exclamation, question mark or semicolon; the segmenter
// splits there anyway.
std::vector<std::string> sentencesOf(std::string_view piece)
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
    if (start < piece.size()) {
        sentences.emplace_back(piece.substr(start));
    }
    return sentences;
}

bool isNameTag(const std::string& tag)
{
    return tag == "nr" || tag == "nrfg" || tag == "nrt" || tag == "ns" || tag == "nt" || tag == "nz" || tag == "eng" ||
           tag == "x";
}

bool isNounTag(const std::string& tag)
{
    return !tag.empty() && tag[0] == 'n' && tag != "ng";
}

// A title is what the article is found by: only its adverbs, connectives, adjectives and
// prepositions change.
bool titleMayChange(const std::string& tag)
{
    return !tag.empty() && (tag[0] == 'd' || tag[0] == 'c' || tag[0] == 'a' || tag[0] == 'p');
}

bool hasDigit(std::string_view word)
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

// The first and the last character of a word of Chinese characters; empty for anything else.
std::string firstCharacter(const std::string& word)
{
    if (word.size() < 3 || static_cast<unsigned char>(word[0]) < 0xE0) {
        return {};
    }
    return word.substr(0, sequenceLength(static_cast<unsigned char>(word[0])));
}

std::string lastCharacter(const std::string& word)
{
    std::size_t start = word.size();
    while (start > 0 && (static_cast<unsigned char>(word[start - 1]) & 0xC0) == 0x80) {
        --start;
    }
    if (start == 0 || start == word.size() || static_cast<unsigned char>(word[start - 1]) < 0xE0) {
        return {};
    }
    return word.substr(start - 1);
}

bool hasChineseNumeral(std::string_view word)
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

bool asciiOnly(std::string_view word)
{
    return std::all_of(word.begin(), word.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

// cppjieba ends the process (abort) on a dictionary file it cannot open or parse. An installation
// can lose a file or hold a cut-short copy, so every file is checked before cppjieba sees it and a
// bad one becomes a message naming it. The checks read the two files cppjieba parses strictly;
// the dictionary is read once anyway, for the frequencies of the synonym words.

bool readableFile(const fs::path& path, std::string& error)
{
    std::error_code code;
    if (!fs::is_regular_file(path, code)) {
        error = "missing data file " + path.string();
        return false;
    }
    if (!std::ifstream(path, std::ios::binary)) {
        error = "cannot read data file " + path.string();
        return false;
    }
    return true;
}

bool notEmpty(const fs::path& path, std::string& error)
{
    std::error_code code;
    if (fs::file_size(path, code) == 0 || code) {
        error = "empty data file " + path.string();
        return false;
    }
    return true;
}

std::optional<std::string> readDataFile(const fs::path& path, std::string& error)
{
    std::error_code code;
    const std::uintmax_t size = fs::file_size(path, code);
    std::ifstream in(path, std::ios::binary);
    std::string bytes(code ? 0 : size, '\0');
    if (code || !in.read(bytes.data(), static_cast<std::streamsize>(bytes.size()))) {
        error = "cannot read data file " + path.string();
        return std::nullopt;
    }
    return bytes;
}

// How many pieces limonp::Split cuts a line into: none for an empty line, and no empty piece after
// a separator that ends the line.
std::size_t limonpPieceCount(std::string_view line, char separator)
{
    if (line.empty()) {
        return 0;
    }
    std::size_t count = 1;
    for (std::size_t at = line.find(separator); at != std::string_view::npos && at + 1 < line.size();
         at = line.find(separator, at + 1)) {
        ++count;
    }
    return count;
}

// jieba.dict.utf8: lines "word frequency tag", at least one, each cut at single spaces into exactly
// three pieces the way cppjieba cuts it (an empty line is one too few). Fills words with the
// frequency and tag of the wanted words.
bool readDictionary(const fs::path& path, std::string_view bytes, const std::unordered_set<std::string>& wanted,
                    std::unordered_map<std::string, WordInfo>& words, std::string& error)
{
    std::size_t lineNumber = 0;
    for (std::size_t start = 0; start < bytes.size();) {
        const std::size_t end = std::min(bytes.find('\n', start), bytes.size());
        const std::string_view line = bytes.substr(start, end - start);
        start = end + 1;
        ++lineNumber;
        if (limonpPieceCount(line, ' ') != 3) {
            error = path.string() + ": line " + std::to_string(lineNumber) +
                    " is not \"word frequency tag\" (a damaged or cut-short copy?)";
            return false;
        }
        const std::size_t first = line.find(' ');
        const std::size_t second = line.find(' ', first + 1);
        std::string word(line.substr(0, first));
        if (wanted.count(word) == 0) {
            continue;
        }
        WordInfo& info = words[std::move(word)];
        info.frequency = 0;
        std::from_chars(line.data() + first + 1, line.data() + second, info.frequency);
        info.tag = std::string(Trim(line.substr(second + 1), " \r"));
    }
    if (lineNumber == 0) {
        error = "empty data file " + path.string();
        return false;
    }
    return true;
}

// hmm_model.utf8 as cppjieba reads it: blank lines and lines starting with '#' skipped, then a line
// of four start probabilities, four lines of four transition probabilities and four emission lines
// of comma-separated "character:probability" items.
bool checkHmmModel(const fs::path& path, std::string_view bytes, std::string& error)
{
    std::istringstream in{std::string(bytes)};
    std::string line;
    std::size_t lineNumber = 0;
    auto nextLine = [&] {
        while (std::getline(in, line)) {
            ++lineNumber;
            limonp::Trim(line);
            if (!line.empty() && line.front() != '#') {
                return true;
            }
        }
        return false;
    };
    auto fail = [&](const std::string& what) {
        error = path.string() + ": " + what + " (a damaged or cut-short copy?)";
        return false;
    };
    std::vector<std::string> pieces;
    std::vector<std::string> item;
    for (int row = 0; row < 5; ++row) {
        if (!nextLine()) {
            return fail("ends before its probability tables");
        }
        limonp::Split(line, pieces, " ");
        if (pieces.size() != 4) {
            return fail("line " + std::to_string(lineNumber) + " does not hold four probabilities");
        }
    }
    for (int row = 0; row < 4; ++row) {
        if (!nextLine()) {
            return fail("ends before its emission tables");
        }
        limonp::Split(line, pieces, ",");
        for (const std::string& piece : pieces) {
            limonp::Split(piece, item, ":");
            cppjieba::Unicode character;
            if (item.size() != 2 || !cppjieba::DecodeUTF8RunesInString(item[0], character) || character.size() != 1) {
                return fail("line " + std::to_string(lineNumber) + " is not a list of character:probability items");
            }
        }
    }
    return true;
}

} // namespace

EngineFiles DefaultEngineFiles()
{
    const fs::path& data = ProgramDataFolder();
    const fs::path sunpinyin = ZENDRA_SUNPINYIN_DATA;
    return {data / "dict",
            data / "synonyms" / "pangu.synonym.txt",
            data / "synonyms" / "synonyms.txt",
            data / "synonyms" / "terms.txt",
            sunpinyin / "lm_sc.t3g",
            sunpinyin / "pydict_sc.bin"};
}

// Runs of this many characters are what a copy check compares.
constexpr std::size_t kSpan = 5;

// What a strength decides.
struct StrengthRules {
    double untrustedChance; // that a word of the general tables changes where it may
    double trustedChance;   // the same for a word of our own table
    // A change to a rarer word is made only where it makes at least this many runs new that no
    // other change made new; with cheapOnlyWhereFresh, a change to a commoner word too.
    std::size_t freshRuns;
    bool cheapOnlyWhereFresh;
    // How much rarer than the word a partner may be, as a share of the word's frequency.
    double rarestPartner;
    // The most a change may cost in fit with its neighbours (nats of the language model).
    double worstFit;
    // That each sentence-level change (rebuild) is tried on a sentence whose build allows it.
    double rebuildChance;
};

const StrengthRules& rulesOf(Strength strength)
{
    // Light changes fewer words and spaces them out; strong takes every change that makes
    // anything new and accepts rarer partners.
    static const StrengthRules kLight{0.6, 0.8, kSpan, true, 0.3, 2.0, 0.3};
    static const StrengthRules kNormal{0.9, 1.0, 1, false, 0.1, 5.0, 0.7};
    static const StrengthRules kStrong{1.0, 1.0, 1, false, 0.05, 7.0, 1.0};
    switch (strength) {
    case Strength::Light:
        return kLight;
    case Strength::Strong:
        return kStrong;
    case Strength::Normal:
        break;
    }
    return kNormal;
}

struct RewriteEngine::Impl {
    Impl(const fs::path& dict, std::unordered_map<std::string, WordInfo> wordInfo)
        : jieba((dict / "jieba.dict.utf8").string(), (dict / "hmm_model.utf8").string(),
                (dict / "user.dict.utf8").string(), (dict / "idf.utf8").string(), (dict / "stop_words.utf8").string()),
          words(std::move(wordInfo))
    {
    }

    const WordInfo* info(const std::string& word) const
    {
        const auto found = words.find(word);
        return found == words.end() ? nullptr : &found->second;
    }

    // One article's choices: the same word gets the same replacement where it fits.
    struct Choices {
        std::mt19937_64 random;
        std::unordered_map<std::string, std::string> chosen; // "word\ttag" to its partner
        std::unordered_set<std::string> kept;                // words that are the title's own
        const StrengthRules* rules = &rulesOf(Strength::Normal);
        std::unordered_set<std::string> decided;   // words whose staying was drawn
        std::unordered_set<std::string> staying;   // words that never change in this article
        std::vector<std::string>* words = nullptr; // when given, every word written, in order
    };
    std::unordered_set<std::string> terms; // never split, never changed

    struct Partner {
        const std::string* word;
        double weight;
        double cost;
    };
    // The partners a word may take in this place of the article; none when it stays.
    void partnersOf(const std::string& word, const std::string& tag, bool inTitle, Choices& choices,
                    std::vector<Partner>& partners) const;
    // The dictionary's entry for a word, none when the dictionary does not know it.
    const cppjieba::DictUnit* dictionaryEntry(const std::string& text) const;
    // Whether two characters (either may be empty) are a word of the dictionary at least as
    // common as the word than.
    bool readsAsWord(const std::string& first, const std::string& second, const std::string& than) const;
    // How much less likely under the model the words around word i read with the replacement.
    double changeCost(const std::vector<std::vector<unsigned>>& ids, std::size_t i,
                      const std::vector<unsigned>& replacement) const;
    // The same for each partner, into its cost (unusable for one the model cannot read).
    double changeCosts(const std::vector<std::vector<unsigned>>& ids, std::size_t i, std::vector<Partner>& partners,
                       double unusable) const;
    using Tagged = std::vector<std::pair<std::string, std::string>>;
    // Sentence-level changes that keep the sense, made on the sentence's words in place.
    void rebuild(Tagged& tagged, Choices& choices) const;
    bool swapCoordinated(Tagged& tagged) const;
    bool moveReasonBehind(Tagged& tagged) const;
    bool splitAtConnective(Tagged& tagged) const;
    bool varyAttributiveDe(Tagged& tagged) const;
    bool moveTimeWord(Tagged& tagged) const;
    bool varyApproximation(Tagged& tagged) const;
    bool varyCondition(Tagged& tagged) const;
    bool varyWhenClause(Tagged& tagged) const;
    bool dropLeBeforeAmount(Tagged& tagged) const;
    bool varyAfterBefore(Tagged& tagged) const;
    // The language model's cost of the words, run of Chinese words by run.
    double sentenceCost(const Tagged& tagged) const;
    std::string rewritePiece(const std::string& piece, bool inTitle, Choices& choices,
                             std::vector<std::pair<std::string, std::string>>& tagged) const;
    std::string rewriteText(std::string_view text, bool inTitle, Choices& choices, const StopCheck& stop,
                            bool& stopped) const;
    std::vector<std::string> linkWords(std::string_view body) const;
    std::vector<std::string> linkWords(const std::vector<std::string>& bodyWords) const;
    KeyTable<double> idf; // by WordKey
    double idfAverage = 0;
    KeyTable<bool> stopWords; // by WordKey

    cppjieba::Jieba jieba;
    SynonymTable synonyms;
    std::unordered_map<std::string, WordInfo> words;
    std::unique_ptr<LanguageModel> model; // none: changes weighed by frequency alone
};

void RewriteEngine::Impl::partnersOf(const std::string& word, const std::string& tag, bool inTitle, Choices& choices,
                                     std::vector<Partner>& partners) const
{
    partners.clear();
    const std::vector<Synonym>* list = synonyms.candidates(word);
    if (list == nullptr) {
        return; // most words: nothing more to look up
    }
    const bool trusted = synonyms.trusted(word);
    if (choices.kept.count(word) != 0 || terms.count(word) != 0 || isNameTag(tag) || hasDigit(word) ||
        asciiOnly(word) || (!trusted && (tag == "m" || tag == "mq" || tag == "q" || hasChineseNumeral(word))) ||
        (inTitle && !titleMayChange(tag))) {
        return;
    }
    // Some words stay as they were throughout, so the text keeps a little of its own voice.
    if (choices.staying.count(word) != 0) {
        return;
    }
    std::uniform_real_distribution<double> unit(0.0, 1.0);
    if (choices.decided.insert(word).second &&
        unit(choices.random) > (trusted ? choices.rules->trustedChance : choices.rules->untrustedChance)) {
        choices.staying.insert(word);
        return;
    }
    // A partner much rarer than the word reads oddly even where it fits; the more common a
    // partner, the likelier it is picked (by the square of its frequency).
    const WordInfo* own = info(word);
    const double ownFrequency = own != nullptr ? static_cast<double>(own->frequency) : 0.0;
    for (const Synonym& candidate : *list) {
        if (!FitsTag(candidate, tag)) {
            continue;
        }
        const WordInfo* known = info(candidate.word);
        const double frequency = known != nullptr ? static_cast<double>(known->frequency) : 0.0;
        // Our own table's partners were chosen to fit; where the model weighs each in its
        // place, a rarer one of them (亦 for 也) is left to it.
        const double rarest = trusted && model ? 0.1 * choices.rules->rarestPartner : choices.rules->rarestPartner;
        if (frequency >= rarest * ownFrequency) {
            partners.push_back({&candidate.word, candidate.weight * (frequency + 1.0) * (frequency + 1.0), 0.0});
        }
    }
}

const cppjieba::DictUnit* RewriteEngine::Impl::dictionaryEntry(const std::string& text) const
{
    cppjieba::RuneStrArray runes;
    return cppjieba::DecodeUTF8RunesInString(text, runes) ? jieba.GetDictTrie()->Find(runes.begin(), runes.end())
                                                          : nullptr;
}

bool RewriteEngine::Impl::readsAsWord(const std::string& first, const std::string& second,
                                      const std::string& than) const
{
    if (first.empty() || second.empty()) {
        return false;
    }
    const cppjieba::DictUnit* across = dictionaryEntry(first + second);
    if (across == nullptr) {
        return false; // mostly
    }
    const cppjieba::DictUnit* word = dictionaryEntry(than);
    return word == nullptr || across->weight >= word->weight;
}

namespace {

// The model's ids of the words before word i, back to the start of its run of Chinese words.
void idsBefore(const std::vector<std::vector<unsigned>>& ids, std::size_t i, std::vector<unsigned>& out)
{
    out.clear();
    std::size_t start = i;
    std::size_t count = 0;
    while (start > 0 && !ids[start - 1].empty() && count < 2) {
        --start;
        count += ids[start].size();
    }
    for (std::size_t k = start; k < i; ++k) {
        out.insert(out.end(), ids[k].begin(), ids[k].end());
    }
}

// The ids of a word followed by up to two ids of the words after it, within its run.
void idsWithFollowing(const std::vector<unsigned>& word, const std::vector<std::vector<unsigned>>& ids, std::size_t i,
                      std::vector<unsigned>& out)
{
    out = word;
    std::size_t added = 0;
    for (std::size_t k = i + 1; k < ids.size() && !ids[k].empty() && added < 2; ++k) {
        for (const unsigned id : ids[k]) {
            if (added < 2) {
                out.push_back(id);
                ++added;
            }
        }
    }
}

} // namespace

double RewriteEngine::Impl::changeCost(const std::vector<std::vector<unsigned>>& ids, std::size_t i,
                                       const std::vector<unsigned>& replacement) const
{
    thread_local std::vector<unsigned> history;
    thread_local std::vector<unsigned> before;
    thread_local std::vector<unsigned> after;
    idsBefore(ids, i, history);
    idsWithFollowing(ids[i], ids, i, before);
    idsWithFollowing(replacement, ids, i, after);
    return model->cost(history, after) - model->cost(history, before);
}

double RewriteEngine::Impl::changeCosts(const std::vector<std::vector<unsigned>>& ids, std::size_t i,
                                        std::vector<Partner>& partners, double unusable) const
{
    // The word as it stands first, then each partner that the model can read.
    thread_local std::vector<unsigned> history;
    thread_local std::vector<std::vector<unsigned>> windows;
    thread_local std::vector<std::size_t> windowOf; // per partner, 0 when the model cannot read it
    thread_local std::vector<double> costs;
    idsBefore(ids, i, history);
    windows.resize(partners.size() + 1);
    windowOf.assign(partners.size(), 0);
    idsWithFollowing(ids[i], ids, i, windows[0]);
    std::size_t readable = 1;
    for (std::size_t p = 0; p < partners.size(); ++p) {
        const std::vector<unsigned> replacement = model->ids(*partners[p].word);
        if (!replacement.empty()) {
            windowOf[p] = readable;
            idsWithFollowing(replacement, ids, i, windows[readable++]);
        }
    }
    windows.resize(readable);
    model->costs(history, windows, costs);
    const double now = costs[0];
    for (std::size_t p = 0; p < partners.size(); ++p) {
        partners[p].cost = windowOf[p] == 0 ? unusable : costs[windowOf[p]] - now;
    }
    return now;
}

namespace {

// Words of a sentence whose parts must stay in their order: they refer to it (respectively,
// in turn, the former), lead from one part to another or compare them (any word with 比).
constexpr std::string_view kOrderWords[] = {"分别", "依次", "先后", "各自", "前者", "后者", "顺序", "排名", "从",
                                            "到",   "至",   "至于", "然后", "之后", "以后", "之前", "以前", "首先",
                                            "其次", "最后", "第一", "第二", "由",   "向",   "给",   "把",   "被",
                                            "相较", "不如", "胜过", "超过", "高于", "低于", "多于", "少于", "变成"};

bool holdsOrderWord(const std::vector<std::pair<std::string, std::string>>& tagged)
{
    for (const auto& token : tagged) {
        if (token.first.find("比") != std::string::npos ||
            std::find(std::begin(kOrderWords), std::end(kOrderWords), token.first) != std::end(kOrderWords)) {
            return true;
        }
    }
    return false;
}

bool isPlainNoun(const std::pair<std::string, std::string>& token)
{
    return (token.second == "n" || token.second == "vn" || token.second == "nz") && CharacterCount(token.first) >= 2 &&
           !hasDigit(token.first) && !asciiOnly(token.first);
}

bool isComma(const std::string& word)
{
    return word == "，" || word == ",";
}

bool isSentenceEnd(const std::string& word)
{
    return word == "。" || word == "！" || word == "；" || word == "？";
}

std::size_t charactersOf(const std::vector<std::pair<std::string, std::string>>& tagged, std::size_t from,
                         std::size_t to)
{
    std::size_t count = 0;
    for (std::size_t i = from; i < to; ++i) {
        count += CharacterCount(tagged[i].first);
    }
    return count;
}

} // namespace

double RewriteEngine::Impl::sentenceCost(const Tagged& tagged) const
{
    std::vector<unsigned> run;
    const std::vector<unsigned> none;
    double total = 0;
    for (const auto& token : tagged) {
        const std::vector<unsigned> ids = model->ids(token.first);
        if (ids.empty()) {
            total += run.empty() ? 0.0 : model->cost(none, run);
            run.clear();
        } else {
            run.insert(run.end(), ids.begin(), ids.end());
        }
    }
    return total + (run.empty() ? 0.0 : model->cost(none, run));
}

// "价格和质量" reads as "质量和价格", and a list "空调、冰箱和洗衣机" as "冰箱、空调和洗衣机":
// the first two of plain nouns joined by 和, 与, 及, 以及 or 、 trade places. Not where a word
// before binds the first (红色的苹果和香蕉), a word after may bind the last to it, or the
// sentence refers to the order; and only where the model reads the new order as well.
bool RewriteEngine::Impl::swapCoordinated(Tagged& tagged) const
{
    static const std::string_view joins[] = {"和", "与", "及", "以及", "、"};
    const bool anyJoin = std::any_of(tagged.begin(), tagged.end(), [](const auto& token) {
        return std::find(std::begin(joins), std::end(joins), token.first) != std::end(joins);
    });
    if (!anyJoin || holdsOrderWord(tagged)) {
        return false;
    }
    for (std::size_t i = 0; i + 2 < tagged.size(); ++i) {
        const bool joined = std::any_of(std::begin(joins), std::end(joins),
                                        [&](std::string_view join) { return tagged[i + 1].first == join; });
        if (!joined || !isPlainNoun(tagged[i]) || !isPlainNoun(tagged[i + 2]) ||
            tagged[i].first == tagged[i + 2].first) {
            continue;
        }
        if (i > 0) {
            const auto& before = tagged[i - 1];
            if (before.first == "的" || before.second[0] == 'a' || before.second[0] == 'n' || before.second == "m" ||
                before.second == "q" || before.second == "mq" || before.second[0] == 'r') {
                continue;
            }
        }
        // In a list the last item comes after the last joint; a list of two has one.
        std::size_t last = i + 2;
        while (last + 2 < tagged.size() &&
               std::any_of(std::begin(joins), std::end(joins),
                           [&](std::string_view join) { return tagged[last + 1].first == join; }) &&
               isPlainNoun(tagged[last + 2])) {
            last += 2;
        }
        // What follows the last item must close the phrase: a pause, 的 or 等, an adverb, a
        // preposition or a joining word. A noun, an adjective or a verb may bind the last item
        // to itself, and the segmenter's tags do not tell which (老字号招牌 is cut 老字号|招牌
        // with 招牌 tagged a verb, 薄荷绿 is cut 薄荷|绿).
        if (last + 1 < tagged.size()) {
            const std::string& tag = tagged[last + 1].second;
            if (tag != "x" && tag[0] != 'u' && tag != "d" && tag != "p" && tag != "c") {
                continue;
            }
        }
        // Items joined by 、 may be clauses of their own (摆放杂乱、油烟较大): only a list that
        // visibly ends (等, 的, a pause or the sentence's end) is taken for one.
        bool enumerated = false;
        for (std::size_t k = i + 1; k < last; k += 2) {
            enumerated = enumerated || tagged[k].first == "、";
        }
        if (enumerated && last + 1 < tagged.size()) {
            static const std::string_view ends[] = {"等", "等等", "的", "，", "。", "；", "！", "？"};
            if (std::find(std::begin(ends), std::end(ends), tagged[last + 1].first) == std::end(ends)) {
                continue;
            }
        }
        const double before = model ? sentenceCost(tagged) : 0.0;
        std::swap(tagged[i], tagged[i + 2]);
        if (model && sentenceCost(tagged) > before + 1.0) {
            std::swap(tagged[i], tagged[i + 2]);
            continue;
        }
        return true;
    }
    return false;
}

// "由于天气寒冷，比赛推迟。" reads as "比赛推迟，这是因为天气寒冷。": a sentence that opens
// with its one reason clause gives the result first. The result's own 所以 or 因此 goes.
bool RewriteEngine::Impl::moveReasonBehind(Tagged& tagged) const
{
    if (tagged.size() < 6 || (tagged[0].first != "因为" && tagged[0].first != "由于") ||
        !isSentenceEnd(tagged.back().first) || tagged.back().first == "？") {
        return false;
    }
    std::size_t comma = 1;
    while (comma < tagged.size() && !isComma(tagged[comma].first)) {
        ++comma;
    }
    const std::size_t end = tagged.size() - 1;
    if (comma < 3 || comma + 3 > end) {
        return false;
    }
    std::size_t result = comma + 1;
    const std::string& lead = tagged[result].first;
    if (lead == "所以" || lead == "因此" || lead == "因而" || lead == "故而") {
        ++result;
    }
    for (std::size_t i = result; i < end; ++i) {
        const std::string& word = tagged[i].first;
        // A second reason, a condition, or a result that leans on what came before stays as
        // it is: the reason holds for the whole of such a result, not for its last clause.
        if (word == "因为" || word == "由于" || word == "如果" || word == "假如" || word == "若" || word == "只要" ||
            word == "一旦" || word == "这" || word == "此" || word == "这样" || word == "它" || word == "他" ||
            word == "她" || word == "他们" || word == "其" || word == "也" || word == "却" || word == "就" ||
            word == "才" || word == "还") {
            return false;
        }
    }
    if (result + 2 > end) {
        return false;
    }
    Tagged rebuilt(tagged.begin() + static_cast<std::ptrdiff_t>(result),
                   tagged.begin() + static_cast<std::ptrdiff_t>(end));
    rebuilt.push_back({"，", "x"});
    rebuilt.push_back({"这", "r"});
    rebuilt.push_back({"是", "v"});
    rebuilt.push_back({"因为", "c"});
    rebuilt.insert(rebuilt.end(), tagged.begin() + 1, tagged.begin() + static_cast<std::ptrdiff_t>(comma));
    rebuilt.push_back(tagged.back());
    tagged = std::move(rebuilt);
    return true;
}

// A long sentence of two long halves joined by "，同时" or "，并且" becomes two sentences,
// the second opening with a connective that can start one.
bool RewriteEngine::Impl::splitAtConnective(Tagged& tagged) const
{
    static const std::pair<std::string_view, std::string_view> openers[] = {
        {"同时", "同时"}, {"此外", "此外"}, {"另外", "另外"}, {"并且", "此外"}, {"而且", "不仅如此"}};
    constexpr std::size_t kHalf = 15; // characters each half must have
    if (tagged.empty() || !isSentenceEnd(tagged.back().first)) {
        return false;
    }
    for (std::size_t i = 1; i + 1 < tagged.size(); ++i) {
        if (!isComma(tagged[i].first)) {
            continue;
        }
        for (const auto& [joint, opener] : openers) {
            if (tagged[i + 1].first != joint || (i + 2 < tagged.size() && isComma(tagged[i + 2].first))) {
                continue;
            }
            if (charactersOf(tagged, 0, i) < kHalf || charactersOf(tagged, i + 2, tagged.size()) < kHalf) {
                continue;
            }
            tagged[i] = {"。", "x"};
            tagged[i + 1] = {std::string(opener), "c"};
            tagged.insert(tagged.begin() + static_cast<std::ptrdiff_t>(i + 2), {"，", "x"});
            return true;
        }
    }
    return false;
}

// "一个安静空间" reads as "一个安静的空间": a two-character adjective that opens a phrase and
// describes the noun right after it takes 的, where the model reads the result as well. Not
// the other way: a 的 after an adjective often closes a longer phrase (操作简单的电饭煲), and
// dropping it would bind the adjective to the noun alone. Once a sentence.
bool RewriteEngine::Impl::varyAttributiveDe(Tagged& tagged) const
{
    const auto opensPhrase = [&](std::size_t i) {
        if (i == 0) {
            return true;
        }
        const std::string& tag = tagged[i - 1].second;
        return tag == "x" || tag == "q" || tag == "m" || tag == "mq";
    };
    for (std::size_t i = 0; i + 1 < tagged.size(); ++i) {
        const auto& adjective = tagged[i];
        const auto& noun = tagged[i + 1];
        if (adjective.second != "a" || CharacterCount(adjective.first) != 2 || !opensPhrase(i) ||
            noun.second[0] != 'n' || CharacterCount(noun.first) < 2 || hasDigit(noun.first) || asciiOnly(noun.first)) {
            continue;
        }
        // A 的 or a noun after the noun makes the pair part of a longer phrase; leave it.
        if (i + 2 < tagged.size() && (tagged[i + 2].first == "的" || tagged[i + 2].second[0] == 'n')) {
            continue;
        }
        Tagged changed = tagged;
        changed.insert(changed.begin() + static_cast<std::ptrdiff_t>(i + 1), {"的", "uj"});
        if (model && sentenceCost(changed) > sentenceCost(tagged) + 1.0) {
            continue;
        }
        tagged = std::move(changed);
        return true;
    }
    return false;
}

// "公园近日迎来了候鸟" and "近日，公园迎来了候鸟" say the same: a time word between a subject of
// nouns and its verb moves to the front of the sentence, and one at the front moves behind such
// a subject. Only where the subject is nouns alone, so that the time word never lands inside a
// phrase (位于…的公园近日 stays), and never a date: those are numbers.
bool RewriteEngine::Impl::moveTimeWord(Tagged& tagged) const
{
    const auto timeWord = [](const std::pair<std::string, std::string>& token) {
        return token.second == "t" && CharacterCount(token.first) >= 2 && !hasDigit(token.first) &&
               !hasChineseNumeral(token.first);
    };
    const auto subjectWord = [](const std::pair<std::string, std::string>& token) {
        return !token.second.empty() && token.second[0] == 'n' && !hasDigit(token.first) && !asciiOnly(token.first);
    };
    const auto verbNext = [](const std::pair<std::string, std::string>& token) {
        return !token.second.empty() && (token.second[0] == 'v' || token.second == "d" || token.second == "p");
    };
    // "禾田电器今年推出的这款电饭煲定价…": the verb opens a phrase that describes the real
    // subject; the time word belongs to that phrase and stays in it.
    const auto describes = [&](std::size_t verb) { return verb + 1 < tagged.size() && tagged[verb + 1].first == "的"; };
    // The subject: one to four nouns from first, then a verb, an adverb or a preposition.
    const auto subjectEnd = [&](std::size_t first) -> std::size_t {
        std::size_t end = first;
        while (end < tagged.size() && end - first < 4 && subjectWord(tagged[end])) {
            ++end;
        }
        return end > first ? end : 0;
    };
    if (tagged.size() < 5) {
        return false;
    }
    if (timeWord(tagged[0]) && isComma(tagged[1].first)) {
        const std::size_t end = subjectEnd(2);
        if (end == 0 || end >= tagged.size() || !verbNext(tagged[end]) || describes(end)) {
            return false;
        }
        const auto time = tagged[0];
        Tagged moved(tagged.begin() + 2, tagged.begin() + static_cast<std::ptrdiff_t>(end));
        moved.push_back(time);
        moved.insert(moved.end(), tagged.begin() + static_cast<std::ptrdiff_t>(end), tagged.end());
        tagged = std::move(moved);
        return true;
    }
    const std::size_t end = subjectEnd(0);
    if (end == 0 || end + 1 >= tagged.size() || !timeWord(tagged[end]) || !verbNext(tagged[end + 1]) ||
        describes(end + 1)) {
        return false;
    }
    Tagged moved{tagged[end], {"，", "x"}};
    moved.insert(moved.end(), tagged.begin(), tagged.begin() + static_cast<std::ptrdiff_t>(end));
    moved.insert(moved.end(), tagged.begin() + static_cast<std::ptrdiff_t>(end + 1), tagged.end());
    tagged = std::move(moved);
    return true;
}

// "约150台" and "150台左右" say the same: an approximate amount is given either way, the
// number itself untouched. Once a sentence.
bool RewriteEngine::Impl::varyApproximation(Tagged& tagged) const
{
    const auto amount = [](const std::pair<std::string, std::string>& token) {
        return token.second == "m" || token.second == "mq" || hasDigit(token.first) || token.first == "%" ||
               token.first == "％";
    };
    for (std::size_t i = 0; i + 1 < tagged.size(); ++i) {
        const std::string& word = tagged[i].first;
        if ((word == "约" || word == "大约" || word == "大概") && amount(tagged[i + 1])) {
            // The amount runs over the number and the measure words after it.
            std::size_t end = i + 1;
            while (end < tagged.size() && (amount(tagged[end]) || tagged[end].second == "q")) {
                ++end;
            }
            if (end < tagged.size() && (tagged[end].first == "左右" || tagged[end].first == "上下" ||
                                        tagged[end].second[0] == 'n' || tagged[end].first == "的")) {
                continue; // 约150台车: the amount binds to what follows
            }
            tagged.insert(tagged.begin() + static_cast<std::ptrdiff_t>(end), {"左右", "m"});
            tagged.erase(tagged.begin() + static_cast<std::ptrdiff_t>(i));
            return true;
        }
        if (tagged[i + 1].first == "左右" && amount(tagged[i]) &&
            (i + 2 == tagged.size() || isComma(tagged[i + 2].first) || isSentenceEnd(tagged[i + 2].first))) {
            std::size_t start = i;
            while (start > 0 && (amount(tagged[start - 1]) || tagged[start - 1].second == "q")) {
                --start;
            }
            // Only a plain amount: one that starts with a number, after a verb or a comma.
            if (!hasDigit(tagged[start].first) ||
                (start > 0 && tagged[start - 1].second[0] != 'v' && !isComma(tagged[start - 1].first))) {
                continue;
            }
            tagged.erase(tagged.begin() + static_cast<std::ptrdiff_t>(i + 1));
            tagged.insert(tagged.begin() + static_cast<std::ptrdiff_t>(start), {"约", "d"});
            return true;
        }
    }
    return false;
}

// "如果打不开，…" and "打不开的话，…" say the same: a condition that opens the sentence and
// ends at its first comma is marked either way.
bool RewriteEngine::Impl::varyCondition(Tagged& tagged) const
{
    std::size_t comma = 0;
    while (comma < tagged.size() && !isComma(tagged[comma].first)) {
        ++comma;
    }
    if (comma == tagged.size() || comma < 3) {
        return false;
    }
    // A clause after the comma that goes on with the condition (如果你追求的是舒适，而不是音质，…)
    // leaves the condition's end in doubt.
    static const std::string_view goesOn[] = {"而",   "而不是", "而是", "不是", "并", "并且", "而且", "且", "或",
                                              "或者", "或是",   "还是", "也",   "又", "甚至", "以及", "和", "与"};
    if (comma + 1 < tagged.size() &&
        std::find(std::begin(goesOn), std::end(goesOn), tagged[comma + 1].first) != std::end(goesOn)) {
        return false;
    }
    for (std::size_t i = 0; i < comma; ++i) {
        if (tagged[i].first == "的话" || tagged[i].first == "话" || tagged[i].first == "“" || tagged[i].first == "”") {
            if (i + 1 == comma && i > 1 && tagged[i].first == "的话" && tagged[0].first != "如果" &&
                tagged[0].first != "假如" && tagged[0].first != "要是") {
                tagged.erase(tagged.begin() + static_cast<std::ptrdiff_t>(i));
                tagged.insert(tagged.begin(), {"如果", "c"});
                return true;
            }
            return false;
        }
    }
    if (tagged[0].first != "如果" && tagged[0].first != "假如" && tagged[0].first != "要是") {
        return false;
    }
    tagged.insert(tagged.begin() + static_cast<std::ptrdiff_t>(comma), {"的话", "u"});
    tagged.erase(tagged.begin());
    return true;
}

// "使用时，" and "使用的时候，" say the same before a comma.
bool RewriteEngine::Impl::varyWhenClause(Tagged& tagged) const
{
    for (std::size_t i = 1; i + 1 < tagged.size(); ++i) {
        if (!isComma(tagged[i + 1].first)) {
            continue;
        }
        const std::string& before = tagged[i - 1].second;
        if (tagged[i].first == "时" && !before.empty() && (before[0] == 'v' || before[0] == 'a')) {
            tagged[i] = {"时候", "n"};
            tagged.insert(tagged.begin() + static_cast<std::ptrdiff_t>(i), {"的", "uj"});
            return true;
        }
        if (tagged[i].first == "时候" && tagged[i - 1].first == "的" && i >= 2 && !tagged[i - 2].second.empty() &&
            (tagged[i - 2].second[0] == 'v' || tagged[i - 2].second[0] == 'a')) {
            tagged[i] = {"时", "n"};
            tagged.erase(tagged.begin() + static_cast<std::ptrdiff_t>(i - 1));
            return true;
        }
    }
    return false;
}

// "增长了65%" and "增长65%" say the same: between a verb and the amount it reached, 了 adds
// nothing a reader needs.
bool RewriteEngine::Impl::dropLeBeforeAmount(Tagged& tagged) const
{
    for (std::size_t i = 1; i + 1 < tagged.size(); ++i) {
        if (tagged[i].first == "了" && !tagged[i - 1].second.empty() && tagged[i - 1].second[0] == 'v' &&
            CharacterCount(tagged[i - 1].first) >= 2 && hasDigit(tagged[i + 1].first)) {
            tagged.erase(tagged.begin() + static_cast<std::ptrdiff_t>(i));
            return true;
        }
    }
    return false;
}

// "完成之后" and "完成后", "开馆之前" and "开馆前" say the same after a verb, a noun or an
// amount. Once a sentence.
bool RewriteEngine::Impl::varyAfterBefore(Tagged& tagged) const
{
    static const std::pair<std::string_view, std::string_view> forms[] = {
        {"之后", "后"}, {"后", "之后"}, {"之前", "前"}, {"前", "之前"}};
    for (std::size_t i = 1; i < tagged.size(); ++i) {
        const std::string& tag = tagged[i - 1].second;
        const bool anchored = !tag.empty() && (tag[0] == 'v' || tag[0] == 'n' || tag == "m" || tag == "t") &&
                              CharacterCount(tagged[i - 1].first) >= 2 && !isNameTag(tag);
        // The short form only where a pause or the sentence's end follows, so it never runs
        // into the next word (后来, 前面).
        const bool closes =
            i + 1 == tagged.size() || isComma(tagged[i + 1].first) || isSentenceEnd(tagged[i + 1].first);
        if (!anchored || !closes) {
            continue;
        }
        for (const auto& [from, to] : forms) {
            if (tagged[i].first == from) {
                tagged[i] = {std::string(to), "f"};
                return true;
            }
        }
    }
    return false;
}

void RewriteEngine::Impl::rebuild(Tagged& tagged, Choices& choices) const
{
    // Each is tried where its build is found, in this order; the draws are made for all of them
    // first, so that one change does not shift the next sentence's choices.
    using Change = bool (*)(const Impl&, Tagged&);
    static constexpr Change kChanges[] = {
        [](const Impl& e, Tagged& t) { return e.moveReasonBehind(t); },
        [](const Impl& e, Tagged& t) { return e.swapCoordinated(t); },
        [](const Impl& e, Tagged& t) { return e.splitAtConnective(t); },
        [](const Impl& e, Tagged& t) { return e.varyAttributiveDe(t); },
        [](const Impl& e, Tagged& t) { return e.moveTimeWord(t); },
        [](const Impl& e, Tagged& t) { return e.varyApproximation(t); },
        [](const Impl& e, Tagged& t) { return e.varyCondition(t); },
        [](const Impl& e, Tagged& t) { return e.varyWhenClause(t); },
        [](const Impl& e, Tagged& t) { return e.dropLeBeforeAmount(t); },
        [](const Impl& e, Tagged& t) { return e.varyAfterBefore(t); },
    };
    std::uniform_real_distribution<double> unit(0.0, 1.0);
    bool drawn[std::size(kChanges)];
    for (bool& tried : drawn) {
        tried = unit(choices.random) < choices.rules->rebuildChance;
    }
    for (std::size_t k = 0; k < std::size(kChanges); ++k) {
        if (drawn[k]) {
            kChanges[k](*this, tagged);
        }
    }
}

std::string RewriteEngine::Impl::rewritePiece(const std::string& piece, bool inTitle, Choices& choices,
                                              std::vector<std::pair<std::string, std::string>>& tagged) const
{
    tagged.clear();
    jieba.Tag(piece, tagged);
    // Should the segmenter ever drop a character, the piece is kept whole.
    std::size_t bytes = 0;
    for (const auto& token : tagged) {
        bytes += token.first.size();
    }
    if (bytes != piece.size()) {
        return piece;
    }
    if (!inTitle) {
        rebuild(tagged, choices);
    }
    // Where each word could change, to what, and what the change costs: how much less likely
    // the sentence reads under the language model, or without one how much rarer the new word is.
    struct Site {
        std::size_t index = 0;
        std::size_t begin = 0; // character positions within the piece
        std::size_t end = 0;
        double cost = 0;
    };
    std::vector<std::string> replacements(tagged.size());
    std::vector<Site> sites;
    // The model's ids of the words, looked up only around the words that may change: most
    // words of a sentence have no partner.
    std::vector<std::vector<unsigned>> ids(tagged.size());
    std::vector<bool> looked(tagged.size(), false);
    const auto lookAround = [&](std::size_t i) {
        const std::size_t to = std::min(i + 3, tagged.size());
        for (std::size_t k = i >= 2 ? i - 2 : 0; k < to; ++k) {
            if (!looked[k]) {
                ids[k] = model->ids(tagged[k].first);
                looked[k] = true;
            }
        }
    };
    std::vector<Partner> partners;
    std::size_t position = 0;
    for (std::size_t i = 0; i < tagged.size(); ++i) {
        const auto& [word, tag] = tagged[i];
        const std::size_t length = CharacterCount(word);
        const std::size_t begin = position;
        position += length;
        partnersOf(word, tag, inTitle, choices, partners);
        if (partners.empty()) {
            continue;
        }
        // A word the segmenter cut off a one-character ending or head (讨论|室, 网|店) is part
        // of a compound; its partner need not make one.
        const auto boundCharacter = [&](std::size_t k) {
            return k < tagged.size() && CharacterCount(tagged[k].first) == 1 &&
                   (tagged[k].second[0] == 'n' || tagged[k].second[0] == 'k' || tagged[k].second == "ng");
        };
        // Where the word's edge and a neighbour's make a word at least as common (这一项|目的 for
        // 这一|项目|的), the cut is in doubt: the word may not be the one the sentence means.
        // A word right after a number is part of the amount (600|多种 is 600多|种).
        const std::string before = i > 0 ? lastCharacter(tagged[i - 1].first) : std::string();
        const std::string after = i + 1 < tagged.size() ? firstCharacter(tagged[i + 1].first) : std::string();
        const bool afterNumber = i > 0 && hasDigit(tagged[i - 1].first);
        // A word the dictionary does not know, which the segmenter guessed, is mostly a name,
        // and the ordinary noun after it is often the rest of the name (行途|户外, 声岚|科技).
        const bool afterGuessedWord = i > 0 && (tag[0] == 'n' || tag == "s") &&
                                      CharacterCount(tagged[i - 1].first) >= 2 && !asciiOnly(tagged[i - 1].first) &&
                                      !hasDigit(tagged[i - 1].first) && dictionaryEntry(tagged[i - 1].first) == nullptr;
        if (afterNumber || afterGuessedWord || boundCharacter(i + 1) || (i > 0 && boundCharacter(i - 1)) ||
            readsAsWord(before, firstCharacter(word), word) || readsAsWord(lastCharacter(word), after, word)) {
            continue;
        }
        // "将把" must not become "将将", and a partner must not read as one word with a
        // neighbour's edge either, one more common than the partner itself.
        partners.erase(std::remove_if(partners.begin(), partners.end(),
                                      [&](const Partner& partner) {
                                          return (i > 0 && *partner.word == tagged[i - 1].first) ||
                                                 (i + 1 < tagged.size() && *partner.word == tagged[i + 1].first) ||
                                                 readsAsWord(before, firstCharacter(*partner.word), *partner.word) ||
                                                 readsAsWord(lastCharacter(*partner.word), after, *partner.word);
                                      }),
                       partners.end());
        if (partners.empty()) {
            continue;
        }
        const std::string key = word + '\t' + tag;
        const auto earlier = choices.chosen.find(key);
        Partner* picked = nullptr;
        if (model) {
            lookAround(i);
        }
        if (model && !ids[i].empty()) {
            // Only partners that fit between these neighbours; the one chosen for this word
            // before in the article where it fits here too, so that a word reads the same
            // throughout, else the better fitting the likelier.
            std::vector<double> weights;
            changeCosts(ids, i, partners, choices.rules->worstFit + 1);
            for (Partner& partner : partners) {
                const bool fits = partner.cost <= choices.rules->worstFit;
                if (fits && earlier != choices.chosen.end() && earlier->second == *partner.word) {
                    picked = &partner;
                }
                weights.push_back(fits ? std::exp(-2.0 * partner.cost) : 0.0);
            }
            if (picked == nullptr && std::any_of(weights.begin(), weights.end(), [](double w) { return w > 0; })) {
                std::discrete_distribution<std::size_t> pick(weights.begin(), weights.end());
                picked = &partners[pick(choices.random)];
            }
            if (picked == nullptr) {
                continue;
            }
        } else {
            if (earlier != choices.chosen.end()) {
                for (Partner& partner : partners) {
                    picked = *partner.word == earlier->second ? &partner : picked;
                }
            }
            if (picked == nullptr) {
                std::vector<double> weights;
                for (const Partner& partner : partners) {
                    weights.push_back(partner.weight);
                }
                std::discrete_distribution<std::size_t> pick(weights.begin(), weights.end());
                picked = &partners[pick(choices.random)];
            }
            const WordInfo* from = info(word);
            const WordInfo* to = info(*picked->word);
            picked->cost = std::log((from ? static_cast<double>(from->frequency) : 1.0) + 1.0) -
                           std::log((to ? static_cast<double>(to->frequency) : 1.0) + 1.0);
        }
        choices.chosen.insert_or_assign(key, *picked->word);
        sites.push_back({i, begin, position, picked->cost});
        replacements[i] = *picked->word;
    }
    // A changed character makes every run of kSpan characters around it new; changes closer
    // together than that add little. The cheapest changes go first, and a change is made only
    // where it makes enough runs new that were not new already.
    std::stable_sort(sites.begin(), sites.end(), [](const Site& a, const Site& b) { return a.cost < b.cost; });
    // Runs are numbered by where they start, kSpan - 1 added so that the runs reaching back
    // into the sentence before count too.
    std::vector<bool> covered(position + 2 * kSpan, false);
    std::vector<bool> apply(tagged.size(), false);
    for (const Site& site : sites) {
        const std::size_t last = site.end + kSpan - 1;
        std::size_t fresh = 0;
        for (std::size_t run = site.begin; run < last; ++run) {
            fresh += covered[run] ? 0 : 1;
        }
        if ((site.cost > 0 || choices.rules->cheapOnlyWhereFresh) && fresh < choices.rules->freshRuns) {
            continue;
        }
        if (model && !ids[site.index].empty()) {
            // A neighbour within the model's reach that changed since this change was weighed
            // changes its fit: weighed again among the new neighbours.
            const std::size_t from = site.index >= 2 ? site.index - 2 : 0;
            const std::size_t to = std::min(site.index + 3, tagged.size());
            const bool neighbourChanged =
                std::any_of(apply.begin() + static_cast<std::ptrdiff_t>(from),
                            apply.begin() + static_cast<std::ptrdiff_t>(to), [](bool changed) { return changed; });
            std::vector<unsigned> replacement = model->ids(replacements[site.index]);
            if (neighbourChanged && changeCost(ids, site.index, replacement) > choices.rules->worstFit) {
                continue;
            }
            ids[site.index] = std::move(replacement);
        }
        apply[site.index] = true;
        for (std::size_t run = site.begin; run < last; ++run) {
            covered[run] = true;
        }
    }
    std::string rewritten;
    rewritten.reserve(piece.size() + piece.size() / 8);
    for (std::size_t i = 0; i < tagged.size(); ++i) {
        rewritten += apply[i] ? replacements[i] : tagged[i].first;
        if (choices.words != nullptr) {
            choices.words->push_back(apply[i] ? replacements[i] : tagged[i].first);
        }
    }
    return rewritten;
}

std::string RewriteEngine::Impl::rewriteText(std::string_view text, bool inTitle, Choices& choices,
                                             const StopCheck& stop, bool& stopped) const
{
    std::string out;
    out.reserve(text.size() + text.size() / 8);
    std::size_t lineStart = 0;
    std::vector<std::pair<std::string, std::string>> tagged;
    while (lineStart <= text.size()) {
        if (stop && stop()) {
            stopped = true;
            return {};
        }
        const std::size_t lineEnd = std::min(text.find('\n', lineStart), text.size());
        const std::string_view line = text.substr(lineStart, lineEnd - lineStart);
        for (const Span& span : lockedSpans(line)) {
            const std::string piece(line.substr(span.begin, span.end - span.begin));
            if (span.locked) {
                out += piece;
                if (choices.words != nullptr) {
                    std::vector<std::string> quoted;
                    jieba.Cut(piece, quoted, true);
                    choices.words->insert(choices.words->end(), quoted.begin(), quoted.end());
                }
                continue;
            }
            // Sentence by sentence, so that a caller who gives up is heard within one sentence
            // even in a text without line breaks.
            for (const std::string& sentence : sentencesOf(piece)) {
                if (stop && stop()) {
                    stopped = true;
                    return {};
                }
                out += rewritePiece(sentence, inTitle, choices, tagged);
            }
        }
        if (lineEnd < text.size()) {
            out += '\n';
        }
        lineStart = lineEnd + 1;
    }
    return out;
}

std::vector<std::string> RewriteEngine::Impl::linkWords(const std::vector<std::string>& bodyWords) const
{
    // Each word of two or more characters weighs its count times its idf, as cppjieba's keyword
    // extractor weighs it; the article's words are at hand, so it is not cut a second time.
    struct Counted {
        std::string_view word;
        double idf = 0;
        double count = 0;
    };
    std::unordered_map<std::uint64_t, std::size_t> countedAt; // by WordKey
    std::vector<Counted> counted;
    for (const std::string& word : bodyWords) {
        if (CharacterCount(word) < 2) {
            continue;
        }
        const std::uint64_t key = WordKey(word);
        if (stopWords.find(key) != nullptr) {
            continue;
        }
        const auto [at, added] = countedAt.emplace(key, counted.size());
        if (added) {
            const double* known = idf.find(key);
            counted.push_back({word, known == nullptr ? idfAverage : *known, 0.0});
        }
        counted[at->second].count += 1.0;
    }
    std::vector<std::pair<std::string_view, double>> ranked;
    ranked.reserve(counted.size());
    for (const Counted& one : counted) {
        ranked.emplace_back(one.word, one.count * one.idf);
    }
    // Heaviest first; words of the same weight in the order of the words themselves, so the
    // choice never depends on the table's order.
    std::sort(ranked.begin(), ranked.end(), [](const auto& a, const auto& b) {
        return a.second != b.second ? a.second > b.second : a.first < b.first;
    });
    std::vector<std::string> chosen;
    for (std::size_t rank = 0; rank < ranked.size() && rank < 50; ++rank) {
        const std::string word(ranked[rank].first);
        if (!isNounTag(jieba.LookupTag(word)) || asciiOnly(word) || hasDigit(word)) {
            continue;
        }
        // The application strips a marked word with its opening marker; a word that begins
        // another marked word would leave the rest of that one in the article.
        const bool clashes = std::any_of(chosen.begin(), chosen.end(), [&](const std::string& other) {
            return other.rfind(word, 0) == 0 || word.rfind(other, 0) == 0;
        });
        if (!clashes) {
            chosen.push_back(word);
        }
        if (chosen.size() == 3) {
            break;
        }
    }
    return chosen;
}

std::vector<std::string> RewriteEngine::Impl::linkWords(std::string_view body) const
{
    std::vector<std::string> cut;
    jieba.Cut(std::string(body), cut, true);
    return linkWords(cut);
}

RewriteEngine::RewriteEngine(std::unique_ptr<Impl> impl) : m_impl(std::move(impl))
{
}
RewriteEngine::~RewriteEngine() = default;

std::unique_ptr<RewriteEngine> RewriteEngine::load(const EngineFiles& files, std::string& error)
{
    const fs::path dictionary = files.dictDir / "jieba.dict.utf8";
    const fs::path hmmModel = files.dictDir / "hmm_model.utf8";
    const fs::path userDictionary = files.dictDir / "user.dict.utf8";
    const fs::path idf = files.dictDir / "idf.utf8";
    const fs::path stopWords = files.dictDir / "stop_words.utf8";
    for (const fs::path& path :
         {dictionary, hmmModel, userDictionary, idf, stopWords, files.panguSynonyms, files.ownSynonyms}) {
        if (!readableFile(path, error)) {
            return nullptr;
        }
    }
    // cppjieba takes the user dictionary as a list of files cut at '|' and ';'.
    if (userDictionary.string().find_first_of("|;") != std::string::npos) {
        error =
            "cannot load " + userDictionary.string() + ": cppjieba reads '|' and ';' in its path as list separators";
        return nullptr;
    }
    // cppjieba's keyword extractor averages the idf table (0 / 0 when empty) and asserts on both
    // files having a line in a debug build.
    if (!notEmpty(idf, error) || !notEmpty(stopWords, error)) {
        return nullptr;
    }
    const std::optional<std::string> hmmBytes = readDataFile(hmmModel, error);
    if (!hmmBytes || !checkHmmModel(hmmModel, *hmmBytes, error)) {
        return nullptr;
    }
    // Frequencies and tags are needed only for the words of the synonym files.
    const std::unordered_set<std::string> wanted = SynonymTable().words(files.ownSynonyms, files.panguSynonyms);
    std::unordered_map<std::string, WordInfo> words;
    const std::optional<std::string> dictionaryBytes = readDataFile(dictionary, error);
    if (!dictionaryBytes || !readDictionary(dictionary, *dictionaryBytes, wanted, words, error)) {
        return nullptr;
    }
    auto impl = std::make_unique<Impl>(files.dictDir, std::move(words));
    // The keyword weights: idf lines "word weight", and the stop words, one per line.
    const std::optional<std::string> idfBytes = readDataFile(idf, error);
    std::optional<std::string> stopBytes = readDataFile(stopWords, error);
    if (!idfBytes || !stopBytes) {
        return nullptr;
    }
    double idfSum = 0;
    for (std::size_t start = 0; start < idfBytes->size();) {
        const std::size_t end = std::min(idfBytes->find('\n', start), idfBytes->size());
        const std::string_view line = std::string_view(*idfBytes).substr(start, end - start);
        start = end + 1;
        const std::size_t space = line.find(' ');
        if (space == std::string_view::npos) {
            continue;
        }
        const std::string weightText(Trim(line.substr(space + 1), " \r"));
        char* parsedEnd = nullptr;
        const double weight = std::strtod(weightText.c_str(), &parsedEnd);
        if (parsedEnd == weightText.c_str()) {
            continue;
        }
        impl->idf.insert(WordKey(line.substr(0, space)), weight);
        idfSum += weight;
    }
    impl->idfAverage = impl->idf.empty() ? 0.0 : idfSum / static_cast<double>(impl->idf.size());
    const std::string_view stopText = *stopBytes;
    for (std::size_t start = 0; start < stopText.size();) {
        const std::size_t end = std::min(stopText.find('\n', start), stopText.size());
        if (const std::string_view word = Trim(stopText.substr(start, end - start), " \r"); !word.empty()) {
            impl->stopWords.insert(WordKey(word), true);
        }
        start = end + 1;
    }
    if (!files.terms.empty()) {
        if (!readableFile(files.terms, error)) {
            return nullptr;
        }
        const std::optional<std::string> termBytes = readDataFile(files.terms, error);
        if (!termBytes) {
            return nullptr;
        }
        const std::string_view bytes = *termBytes;
        for (std::size_t start = 0; start < bytes.size();) {
            const std::size_t end = std::min(bytes.find('\n', start), bytes.size());
            const std::string_view line = bytes.substr(start, end - start);
            const std::string_view term = Trim(line.substr(0, line.find('#')), " \t\r");
            if (!term.empty()) {
                impl->terms.emplace(term);
                // A high frequency, so the segmenter prefers the term to any cut through it.
                impl->jieba.InsertUserWord(std::string(term), 100'000, "n");
            }
            start = end + 1;
        }
    }
    if (!files.languageModel.empty()) {
        impl->model = LanguageModel::load(files.languageModel, files.lexicon, error);
        if (!impl->model) {
            return nullptr;
        }
    }
    const Impl* lookupFrom = impl.get();
    if (!impl->synonyms.loadOwn(files.ownSynonyms, error) ||
        !impl->synonyms.loadPangu(
            files.panguSynonyms, [lookupFrom](const std::string& word) { return lookupFrom->info(word); }, error)) {
        return nullptr;
    }
    return std::unique_ptr<RewriteEngine>(new RewriteEngine(std::move(impl)));
}

std::optional<Strength> ParseStrength(std::string_view name)
{
    for (Strength strength : {Strength::Light, Strength::Normal, Strength::Strong}) {
        if (name == StrengthName(strength)) {
            return strength;
        }
    }
    return std::nullopt;
}

std::string_view StrengthName(Strength strength)
{
    switch (strength) {
    case Strength::Light:
        return "light";
    case Strength::Strong:
        return "strong";
    case Strength::Normal:
        break;
    }
    return "normal";
}

std::optional<std::string> RewriteEngine::rewrite(std::string_view request, std::uint64_t seed, const StopCheck& stop,
                                                  Strength strength) const
{
    Impl::Choices choices{std::mt19937_64(seed), {}, {}, &rulesOf(strength), {}, {}};
    const std::size_t marker = request.find(kRequestTitleMarker);
    const bool titled = marker != std::string_view::npos;
    const std::string_view title = titled ? request.substr(0, marker) : std::string_view();
    const std::string_view body = titled ? request.substr(marker + kRequestTitleMarker.size()) : request;

    std::string reply;
    bool stopped = false;
    if (titled) {
        // The body keeps the title's words, so that the article still matches its title.
        // Its adverbs, connectives, adjectives and prepositions are not what it is found by; they
        // may change.
        std::vector<std::pair<std::string, std::string>> titleWords;
        m_impl->jieba.Tag(std::string(title), titleWords);
        for (const auto& [word, tag] : titleWords) {
            if (!titleMayChange(tag)) {
                choices.kept.insert(word);
            }
        }
        Impl::Choices titleChoices{std::mt19937_64(seed ^ 0x9e3779b97f4a7c15ull), {}, {}, &rulesOf(strength), {}, {}};
        reply = m_impl->rewriteText(title, true, titleChoices, stop, stopped);
        reply += kReplyTitleMarker;
    }
    std::vector<std::string> bodyWords;
    choices.words = &bodyWords;
    const std::string newBody = m_impl->rewriteText(body, false, choices, stop, stopped);
    if (stopped) {
        return std::nullopt;
    }
    reply += newBody;
    for (const std::string& word : m_impl->linkWords(bodyWords)) {
        reply += kMarkedWordStart;
        reply += word;
        reply += kMarkedWordEnd;
    }
    return reply;
}

std::vector<std::string> RewriteEngine::protectedTerms(std::string_view paragraph) const
{
    std::vector<std::string> terms;
    std::vector<std::pair<std::string, std::string>> tagged;
    for (const Span& span : lockedSpans(paragraph)) {
        const std::string piece(paragraph.substr(span.begin, span.end - span.begin));
        if (span.locked) {
            terms.push_back(piece);
            continue;
        }
        tagged.clear();
        m_impl->jieba.Tag(piece, tagged);
        for (const auto& [word, tag] : tagged) {
            const bool privateUse =
                word.size() == 3 &&
                (static_cast<unsigned char>(word[0]) == 0xEE ||
                 (static_cast<unsigned char>(word[0]) == 0xEF && static_cast<unsigned char>(word[1]) < 0xA4));
            const bool blank = Trim(word, " \t\r").empty();
            if (!blank && (hasDigit(word) || (asciiOnly(word) && std::any_of(word.begin(), word.end(), ::isalnum)) ||
                           (isNameTag(tag) && tag != "x") || m_impl->terms.count(word) != 0 || privateUse)) {
                terms.push_back(word);
            }
        }
    }
    return terms;
}

std::vector<std::string> RewriteEngine::linkWords(std::string_view body) const
{
    return m_impl->linkWords(body);
}

std::vector<std::string> RewriteEngine::cut(std::string_view text) const
{
    std::vector<std::string> words;
    m_impl->jieba.Cut(std::string(text), words, true);
    return words;
}

std::vector<Token> RewriteEngine::tag(std::string_view text) const
{
    std::vector<std::pair<std::string, std::string>> tagged;
    m_impl->jieba.Tag(std::string(text), tagged);
    std::vector<Token> tokens;
    tokens.reserve(tagged.size());
    for (auto& [word, tagName] : tagged) {
        tokens.push_back({std::move(word), std::move(tagName)});
    }
    return tokens;
}

std::vector<std::string> RewriteEngine::keywords(std::string_view text, std::size_t count) const
{
    std::vector<std::string> words = m_impl->linkWords(text);
    if (words.size() > count) {
        words.resize(count);
    }
    return words;
}

std::size_t RewriteEngine::synonymCount() const
{
    return m_impl->synonyms.size();
}

} // namespace zendra
