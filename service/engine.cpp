#include "service/engine.h"

#include "service/synonyms.h"

#include <cppjieba/Jieba.hpp>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <random>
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
    auto lower = [&](std::string_view prefix) {
        if (at + prefix.size() > line.size()) {
            return false;
        }
        for (std::size_t i = 0; i < prefix.size(); ++i) {
            const char c = line[at + i];
            if ((c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c) != prefix[i]) {
                return false;
            }
        }
        return true;
    };
    return lower("http://") || lower("https://") || lower("www.") || lower("ftp://");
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

bool fileMissing(const fs::path& path, std::string& error)
{
    std::error_code code;
    if (!fs::is_regular_file(path, code)) {
        error = "missing data file " + path.string();
        return true;
    }
    return false;
}

} // namespace

EngineFiles DefaultEngineFiles()
{
    return {ZENDRA_DEFAULT_DICT_DIR, ZENDRA_DEFAULT_PANGU_SYNONYMS, ZENDRA_DEFAULT_OWN_SYNONYMS};
}

// How much rarer than the word a partner may be, as a share of the word's frequency.
constexpr double kRarestPartner = 0.2;
// Runs of this many characters are what a copy check compares; a change should make at least
// kFreshRuns of them new.
constexpr std::size_t kSpan = 5;
constexpr std::size_t kFreshRuns = 3;

struct RewriteEngine::Impl {
    explicit Impl(const fs::path& dict)
        : jieba((dict / "jieba.dict.utf8").string(), (dict / "hmm_model.utf8").string(),
                (dict / "user.dict.utf8").string(), (dict / "idf.utf8").string(), (dict / "stop_words.utf8").string())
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
    };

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
    if (list == nullptr || choices.kept.count(word) != 0 || isNameTag(tag) || hasDigit(word) || asciiOnly(word) ||
        (!trusted && (tag == "m" || tag == "mq" || tag == "q" || hasChineseNumeral(word))) ||
        (inTitle && !titleMayChange(tag))) {
        return word;
    }
    // Some words stay as they were, so the text keeps a little of its own voice.
    std::uniform_real_distribution<double> unit(0.0, 1.0);
    if (unit(choices.random) > (trusted ? 1.0 : 0.9)) {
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
        const bool common = frequency >= kRarestPartner * ownFrequency;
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
        if (site.cost > 0 && fresh < kFreshRuns) {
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
    for (const char* name : {"jieba.dict.utf8", "hmm_model.utf8", "user.dict.utf8", "idf.utf8", "stop_words.utf8"}) {
        if (fileMissing(files.dictDir / name, error)) {
            return nullptr;
        }
    }
    if (fileMissing(files.panguSynonyms, error) || fileMissing(files.ownSynonyms, error)) {
        return nullptr;
    }
    auto impl = std::make_unique<Impl>(files.dictDir);
    // Frequencies and tags are needed only for the words of the synonym files.
    const std::unordered_set<std::string> wanted = impl->synonyms.words(files.ownSynonyms, files.panguSynonyms);
    std::ifstream dict(files.dictDir / "jieba.dict.utf8", std::ios::binary);
    std::string line;
    while (std::getline(dict, line)) {
        const std::size_t first = line.find(' ');
        const std::size_t second = first == std::string::npos ? first : line.find(' ', first + 1);
        if (second == std::string::npos) {
            continue;
        }
        std::string word = line.substr(0, first);
        if (wanted.count(word) == 0) {
            continue;
        }
        WordInfo& info = impl->words[word];
        info.frequency = std::atoll(line.c_str() + first + 1);
        info.tag = line.substr(second + 1);
        while (!info.tag.empty() && (info.tag.back() == '\r' || info.tag.back() == ' ')) {
            info.tag.pop_back();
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

std::optional<std::string> RewriteEngine::rewrite(std::string_view request, std::uint64_t seed,
                                                  const StopCheck& stop) const
{
    Impl::Choices choices{std::mt19937_64(seed), {}, {}};
    const std::size_t marker = request.find(kRequestTitleMarker);
    const bool titled = marker != std::string_view::npos;
    const std::string_view title = titled ? request.substr(0, marker) : std::string_view();
    const std::string_view body = titled ? request.substr(marker + kRequestTitleMarker.size()) : request;

    std::string reply;
    bool stopped = false;
    if (titled) {
        // The body keeps the title's words, so that the article still matches its title.
        // Its connectives and adverbs are not what it is found by; they may change.
        std::vector<std::pair<std::string, std::string>> titleWords;
        m_impl->jieba.Tag(std::string(title), titleWords);
        for (const auto& [word, tag] : titleWords) {
            if (!titleMayChange(tag)) {
                choices.kept.insert(word);
            }
        }
        Impl::Choices titleChoices{std::mt19937_64(seed ^ 0x9e3779b97f4a7c15ull), {}, {}};
        reply = m_impl->rewriteText(title, true, titleChoices, stop, stopped);
        reply += kReplyTitleMarker;
    }
    const std::string newBody = m_impl->rewriteText(body, false, choices, stop, stopped);
    if (stopped) {
        return std::nullopt;
    }
    reply += newBody;
    for (const std::string& word : m_impl->linkWords(newBody)) {
        reply += kWordMarkOpen;
        reply += word;
        reply += kWordMarkClose;
    }
    return reply;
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
