#include "service/engine.h"

#include "net/rewrite_wire.h"
#include "service/synonyms.h"
#include "store/program_files.h"
#include "text/ascii.h"

#include <cppjieba/Jieba.hpp>

#include <algorithm>
#include <charconv>
#include <cmath>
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
    return {data / "dict", data / "synonyms" / "pangu.synonym.txt", data / "synonyms" / "synonyms.txt",
            data / "synonyms" / "terms.txt"};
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
};

const StrengthRules& rulesOf(Strength strength)
{
    // Light changes fewer words and spaces them out; strong takes every change that makes
    // anything new and accepts rarer partners.
    static const StrengthRules kLight{0.6, 0.8, kSpan, true, 0.3};
    static const StrengthRules kNormal{0.9, 1.0, 3, false, 0.2};
    static const StrengthRules kStrong{1.0, 1.0, 1, false, 0.1};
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

    // One article's choices: the same word gets the same replacement throughout.
    struct Choices {
        std::mt19937_64 random;
        std::unordered_map<std::string, std::string> chosen;
        std::unordered_set<std::string> kept; // words that are the title's own
        const StrengthRules* rules = &rulesOf(Strength::Normal);
    };
    std::unordered_set<std::string> terms; // never split, never changed

    std::string replacementFor(const std::string& word, const std::string& tag, bool inTitle, Choices& choices) const;
    std::string rewritePiece(const std::string& piece, bool inTitle, Choices& choices,
                             std::vector<std::pair<std::string, std::string>>& tagged) const;
    std::string rewriteText(std::string_view text, bool inTitle, Choices& choices, const StopCheck& stop,
                            bool& stopped) const;
    std::vector<std::string> linkWords(std::string_view body) const;

    cppjieba::Jieba jieba;
    SynonymTable synonyms;
    std::unordered_map<std::string, WordInfo> words;
};

std::string RewriteEngine::Impl::replacementFor(const std::string& word, const std::string& tag, bool inTitle,
                                                Choices& choices) const
{
    if (const auto found = choices.chosen.find(word); found != choices.chosen.end()) {
        return found->second;
    }
    const std::vector<Synonym>* list = synonyms.candidates(word);
    const bool trusted = synonyms.trusted(word);
    if (list == nullptr || choices.kept.count(word) != 0 || terms.count(word) != 0 || isNameTag(tag) ||
        hasDigit(word) || asciiOnly(word) ||
        (!trusted && (tag == "m" || tag == "mq" || tag == "q" || hasChineseNumeral(word))) ||
        (inTitle && !titleMayChange(tag))) {
        return word;
    }
    // Some words stay as they were, so the text keeps a little of its own voice.
    std::uniform_real_distribution<double> unit(0.0, 1.0);
    if (unit(choices.random) > (trusted ? choices.rules->trustedChance : choices.rules->untrustedChance)) {
        choices.chosen.emplace(word, word);
        return word;
    }
    // A partner much rarer than the word reads oddly even where it fits; the more common a
    // partner, the likelier it is picked (by the square of its frequency).
    const WordInfo* own = info(word);
    const double ownFrequency = own != nullptr ? static_cast<double>(own->frequency) : 0.0;
    std::vector<double> weights;
    weights.reserve(list->size());
    bool any = false;
    for (const Synonym& candidate : *list) {
        const WordInfo* known = info(candidate.word);
        const double frequency = known != nullptr ? static_cast<double>(known->frequency) : 0.0;
        const bool common = frequency >= choices.rules->rarestPartner * ownFrequency;
        weights.push_back(common ? candidate.weight * (frequency + 1.0) * (frequency + 1.0) : 0.0);
        any = any || common;
    }
    if (!any) {
        choices.chosen.emplace(word, word);
        return word;
    }
    std::discrete_distribution<std::size_t> pick(weights.begin(), weights.end());
    const std::string& replacement = (*list)[pick(choices.random)].word;
    choices.chosen.emplace(word, replacement);
    return replacement;
}

std::string RewriteEngine::Impl::rewritePiece(const std::string& piece, bool inTitle, Choices& choices,
                                              std::vector<std::pair<std::string, std::string>>& tagged) const
{
    tagged.clear();
    jieba.Tag(piece, tagged);
    // Where each word could change, and what the change costs: how much rarer the new word is.
    struct Site {
        std::size_t index = 0;
        std::size_t begin = 0; // character positions within the piece
        std::size_t end = 0;
        double cost = 0;
    };
    std::vector<std::string> replacements(tagged.size());
    std::vector<Site> sites;
    std::size_t bytes = 0;
    std::size_t position = 0;
    for (std::size_t i = 0; i < tagged.size(); ++i) {
        const auto& [word, tag] = tagged[i];
        bytes += word.size();
        const std::size_t length = CharacterCount(word);
        std::string replacement = replacementFor(word, tag, inTitle, choices);
        // "将把" must not become "将将".
        const bool repeats = (i > 0 && replacement == tagged[i - 1].first) ||
                             (i + 1 < tagged.size() && replacement == tagged[i + 1].first);
        if (replacement != word && !repeats) {
            const WordInfo* from = info(word);
            const WordInfo* to = info(replacement);
            const double cost = std::log((from ? static_cast<double>(from->frequency) : 1.0) + 1.0) -
                                std::log((to ? static_cast<double>(to->frequency) : 1.0) + 1.0);
            sites.push_back({i, position, position + length, cost});
            replacements[i] = std::move(replacement);
        }
        position += length;
    }
    // Should the segmenter ever drop a character, the piece is kept whole.
    if (bytes != piece.size()) {
        return piece;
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
        apply[site.index] = true;
        for (std::size_t run = site.begin; run < last; ++run) {
            covered[run] = true;
        }
    }
    std::string rewritten;
    rewritten.reserve(piece.size() + piece.size() / 8);
    for (std::size_t i = 0; i < tagged.size(); ++i) {
        rewritten += apply[i] ? replacements[i] : tagged[i].first;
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

std::vector<std::string> RewriteEngine::Impl::linkWords(std::string_view body) const
{
    std::vector<cppjieba::KeywordExtractor::Word> ranked;
    jieba.extractor.Extract(std::string(body), ranked, 50);
    std::vector<std::string> chosen;
    for (const auto& candidate : ranked) {
        const std::string& word = candidate.word;
        if (CharacterCount(word) < 2 || !isNounTag(jieba.LookupTag(word)) || asciiOnly(word) || hasDigit(word)) {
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
    Impl::Choices choices{std::mt19937_64(seed), {}, {}, &rulesOf(strength)};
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
        Impl::Choices titleChoices{std::mt19937_64(seed ^ 0x9e3779b97f4a7c15ull), {}, {}, &rulesOf(strength)};
        reply = m_impl->rewriteText(title, true, titleChoices, stop, stopped);
        reply += kReplyTitleMarker;
    }
    const std::string newBody = m_impl->rewriteText(body, false, choices, stop, stopped);
    if (stopped) {
        return std::nullopt;
    }
    reply += newBody;
    for (const std::string& word : m_impl->linkWords(newBody)) {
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
