// rewrite_quality: rewrites the corpus through our service and through the python baseline,
// the same way and in the same run, and prints per article and in total:
//   O5, O4   1 - share of the rewrite's character n-grams found in the source (CJK, letters,
//            digits only; markers and title removed first)
//   dNLL     average per-word negative log-likelihood under the sunpinyin trigram model,
//            rewrite minus source (words from the engine's segmenter)
//   kept     share of the source's numbers and names found in the rewrite
//   len      rewrite length / source length (UTF-16 units)
//   cl=      share of the rewrite's clauses (cut at ，。！？；： and line breaks, 8 counted characters
//            or more) found verbatim in the source, as a copy checker looks them up
//   cl~      share found verbatim or one small swap away from a source clause: the two differ in
//            one stretch of at most two characters on each side (可以→可, 方法→办法)
// With --verbatim 1 it also lists each of our verbatim clauses with the segmenter's tags, for
// seeing which builds of clause no rule reaches. With --dump DIR each of our rewrites is written
// to DIR/<article>, for comparing two builds' outputs.

#include "bench/spawned_service.h"
#include "rewrite/rewrite_client.h"
#include "service/engine.h"
#include "text/encoding.h"
#include "text/originality.h"
#include "text/text_helpers.h"

#include <pytrie.h>
#include <slm.h>

#include <algorithm>
#include <cmath>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <iomanip>
#include <iostream>
#include <map>
#include <set>
#include <unordered_map>
#include <unordered_set>

namespace {

using namespace zendra;
using namespace zendra::bench;

struct Options {
    std::string corpus = ZENDRA_BENCH_CORPUS;
    std::string ours = ZENDRA_REWRITED_PATH;
    std::string baseline = ZENDRA_BASELINE_SCRIPT;
    std::string pangu = ZENDRA_PANGU_SYNONYMS;
    std::string lm = "/usr/lib/x86_64-linux-gnu/sunpinyin/data/lm_sc.t3g";
    std::string lexicon = "/usr/lib/x86_64-linux-gnu/sunpinyin/data/pydict_sc.bin";
    std::string seed = "1";
    std::string strength;  // empty: the service's own default (and a service that has no such option)
    bool show = false;     // print each sentence pair of ours with its NLL change, worst first
    bool verbatim = false; // list our clauses found verbatim in the source, with their tags
    std::string dump;      // where our rewrites are written, one file per article; empty: nowhere
};

// Covers the unified ideographs, extension A, the supplementary ideographic plane and the
// compatibility block. Chinese punctuation such as U+3002 lies outside, so it is left out of the
// n-grams and ends a sentence in LanguageModel::score.
bool isCjk(char32_t c)
{
    return (c >= 0x4E00 && c <= 0x9FFF) || (c >= 0x3400 && c <= 0x4DBF) || (c >= 0x20000 && c <= 0x2FFFF) ||
           (c >= 0xF900 && c <= 0xFAFF);
}

// ASCII digits and letters and their full-width forms. Nothing is folded, so a letter that changes
// case or width counts as a different character in the n-grams.
bool isAlnum(char32_t c)
{
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= 0xFF10 && c <= 0xFF19) ||
           (c >= 0xFF21 && c <= 0xFF3A) || (c >= 0xFF41 && c <= 0xFF5A);
}

// Decodes UTF-8 without validating it; the lead byte alone decides how far to step.
std::u32string codePoints(std::string_view utf8)
{
    std::u32string out;
    for (std::size_t i = 0; i < utf8.size();) {
        const auto lead = static_cast<unsigned char>(utf8[i]);
        const std::size_t length = lead < 0x80 ? 1 : lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : 2;
        // The mask keeps the payload bits of the lead byte: 0x1F for two bytes, 0x0F for three,
        // 0x07 for four. E4 B8 AD gives 4, then 0x138, then 0x4E2D.
        char32_t c = length == 1 ? lead : lead & (0x3F >> (length - 1));
        for (std::size_t k = 1; k < length && i + k < utf8.size(); ++k) {
            c = (c << 6) | (static_cast<unsigned char>(utf8[i + k]) & 0x3F);
        }
        out.push_back(c);
        i += length;
    }
    return out;
}

// Filtering comes before the n-grams are cut, so they run across punctuation and line breaks: a
// moved comma or a new paragraph break adds no novelty.
std::u32string countedCharacters(std::string_view utf8)
{
    std::u32string kept;
    for (const char32_t c : codePoints(utf8)) {
        if (isCjk(c) || isAlnum(c)) {
            kept.push_back(c);
        }
    }
    return kept;
}

// Numerator and denominator stay apart so that sums are weighted by size: 1/2 plus 30/100 gives
// 31/102, about 0.30, not the mean 0.40. An empty denominator yields 0. The value may exceed 1, as
// hit is also used for a rewrite's length or a sum of log costs.
struct Ratio {
    double hit = 0;
    double all = 0;
    double value() const { return all > 0 ? hit / all : 0; }
    Ratio& operator+=(const Ratio& other)
    {
        hit += other.hit;
        all += other.all;
        return *this;
    }
};

// Novel n-grams of the rewrite: hit counts those not found in the source.
Ratio novelty(std::string_view source, std::string_view rewrite, std::size_t n)
{
    const std::u32string a = countedCharacters(source);
    const std::u32string b = countedCharacters(rewrite);
    std::unordered_set<std::u32string> seen;
    // Written as i + n <= size because size - n would wrap around for a text shorter than n; such
    // a text simply has no n-grams.
    for (std::size_t i = 0; i + n <= a.size(); ++i) {
        seen.insert(a.substr(i, n));
    }
    Ratio ratio;
    // Each position of the rewrite counts, repeats included, while the source is only a set. With
    // n = 5, source ABCDEF and rewrite ABCDEG give ABCDE (seen) and BCDEG (new), so 1/2.
    for (std::size_t i = 0; i + n <= b.size(); ++i) {
        ratio.all += 1;
        ratio.hit += seen.count(b.substr(i, n)) == 0 ? 1 : 0;
    }
    return ratio;
}

// The rewrite's clauses as a copy checker cuts them, in counted characters; short ones left out
// when shortest is given.
std::vector<std::u32string> clausesOf(std::string_view text, std::size_t shortest)
{
    std::vector<std::u32string> clauses(1);
    for (const char32_t c : codePoints(text)) {
        if (c == U'，' || c == U'。' || c == U'！' || c == U'？' || c == U'；' || c == U'：' || c == '\n') {
            clauses.emplace_back();
        } else if (isCjk(c) || isAlnum(c)) {
            clauses.back().push_back(c);
        }
    }
    std::erase_if(clauses, [&](const std::u32string& clause) { return clause.size() < shortest; });
    return clauses;
}

// Whether b is a (one stretch of at most two characters replaced by another of at most two).
bool oneSmallSwap(const std::u32string& a, const std::u32string& b)
{
    constexpr std::size_t kSwap = 2;
    if (a.size() > b.size() + kSwap || b.size() > a.size() + kSwap) {
        return false;
    }
    std::size_t prefix = 0;
    while (prefix < a.size() && prefix < b.size() && a[prefix] == b[prefix]) {
        ++prefix;
    }
    std::size_t suffix = 0;
    while (suffix < a.size() - prefix && suffix < b.size() - prefix &&
           a[a.size() - 1 - suffix] == b[b.size() - 1 - suffix]) {
        ++suffix;
    }
    return a.size() - prefix - suffix <= kSwap && b.size() - prefix - suffix <= kSwap;
}

// Clauses of the rewrite verbatim in the source or one small swap from one of its clauses.
Ratio nearlyCopiedClauses(std::string_view source, std::string_view rewrite)
{
    const std::u32string whole = countedCharacters(source);
    const std::vector<std::u32string> own = clausesOf(source, 1);
    Ratio ratio;
    for (const std::u32string& clause : clausesOf(rewrite, kShortestClause)) {
        ratio.all += 1;
        const bool near = whole.find(clause) != std::u32string::npos ||
                          std::any_of(own.begin(), own.end(), [&](const auto& a) { return oneSmallSwap(a, clause); });
        ratio.hit += near ? 1 : 0;
    }
    return ratio;
}

// One line per clause of the rewrite found verbatim in the source: the article, the clause and
// its words with their tags.
void showVerbatimClauses(const RewriteEngine& engine, const std::string& name, std::string_view source,
                         std::string_view rewrite)
{
    const std::u32string whole = countedCharacters(source);
    for (const std::u32string& clause : clausesOf(rewrite, kShortestClause)) {
        if (whole.find(clause) == std::u32string::npos) {
            continue;
        }
        const std::string text = Utf8Of(clause);
        std::cout << "verbatim\t" << name << "\t" << text << "\t";
        for (const Token& token : engine.tag(text)) {
            std::cout << token.word << "/" << token.tag << " ";
        }
        std::cout << "\n";
    }
}

// The sunpinyin trigram model with a word-to-id table built from its own lexicon.
class LanguageModel {
public:
    // Must succeed before score is called. The lexicon is turned round here, from id to word into
    // word to id, so that the engine's tokens can be looked up by spelling.
    bool load(const Options& options)
    {
        if (!m_model.load(options.lm.c_str(), true) || !m_lexicon.load(options.lexicon.c_str())) {
            return false;
        }
        const unsigned count = m_lexicon.getWordCount();
        for (unsigned id = 1; id < count; ++id) {
            const TWCHAR* word = m_lexicon[id];
            if (word == nullptr || *word == 0) {
                continue;
            }
            std::u32string text;
            for (const TWCHAR* c = word; *c != 0; ++c) {
                text.push_back(static_cast<char32_t>(*c));
            }
            // emplace keeps the first id when two entries share a spelling.
            m_ids.emplace(text, id);
        }
        return !m_ids.empty();
    }

    // Sum of -log p and number of scored words. Runs of CJK words are scored as sentences;
    // anything else ends a sentence. A word the model lacks is scored character by character.
    Ratio score(const RewriteEngine& engine, std::string_view text)
    {
        Ratio total;
        CThreadSlm::TState state;
        // Source and rewrite are cut by the same segmenter, so their figures can be compared.
        for (const std::string& token : engine.cut(text)) {
            const std::u32string word = codePoints(token);
            if (word.empty() || !std::all_of(word.begin(), word.end(), isCjk)) {
                // A fresh state drops the history, so that words after a comma, number or Latin
                // word are not scored as a continuation of those before it.
                state = CThreadSlm::TState();
                continue;
            }
            std::vector<unsigned> ids;
            if (const auto found = m_ids.find(word); found != m_ids.end()) {
                ids.push_back(found->second);
            } else {
                // Each character becomes a scored unit of its own: a three-character word missing
                // from the lexicon adds 3 to the count, not 1. Characters missing as well get the
                // model's id for unknown Chinese.
                for (const char32_t c : word) {
                    const auto single = m_ids.find(std::u32string(1, c));
                    ids.push_back(single == m_ids.end() ? SIM_ID_UNKNOWN_CN : single->second);
                }
            }
            for (const unsigned id : ids) {
                CThreadSlm::TState next;
                // The cost of the step is returned and the state reached is written to next;
                // historify then turns that state into the history for the following word, so the
                // steps must keep this order.
                total.hit += m_model.transferNegLog(state, id, next);
                total.all += 1;
                state = m_model.historify(next);
            }
        }
        return total;
    }

private:
    CThreadSlm m_model;
    CPinyinTrie m_lexicon;
    std::map<std::u32string, unsigned> m_ids;
};

// Numbers (runs of digits with their decimal point or percent sign) and names.
std::set<std::string> protectedItems(const RewriteEngine& engine, std::string_view text)
{
    std::set<std::string> items;
    std::string number;
    // Runs one step past the end, where a blank stands in for the character, so that a number
    // closing the text is stored too.
    for (std::size_t i = 0; i <= text.size(); ++i) {
        const char c = i < text.size() ? text[i] : ' ';
        if ((c >= '0' && c <= '9') || (!number.empty() && (c == '.' || c == '%'))) {
            number += c;
        } else if (!number.empty()) {
            // A point is accepted while the number is still open and may turn out to be a full
            // stop: "2026." is stored as "2026", while "3.5%" stays whole. A number begins with a
            // digit, so this never empties it.
            while (!number.empty() && number.back() == '.') {
                number.pop_back();
            }
            items.insert(number);
            number.clear();
        }
    }
    for (const Token& token : engine.tag(text)) {
        // The tags for persons (nr, nrfg, nrt), places (ns) and organisations (nt). Length is
        // tested in characters, not bytes, since one Chinese character already takes three bytes.
        const bool name =
            token.tag == "nr" || token.tag == "nrfg" || token.tag == "nrt" || token.tag == "ns" || token.tag == "nt";
        if (name && codePoints(token.word).size() >= 2) {
            items.insert(token.word);
        }
    }
    return items;
}

// The reply as the application keeps it: the title split off, the marked words removed.
std::string shapedBody(std::string reply)
{
    const std::string titleMarker = "（asasasasa)";
    if (const std::size_t at = reply.find(titleMarker); at != std::string::npos) {
        reply.erase(0, at + titleMarker.size());
    }
    // Each marked word goes together with its opening marker; the closing markers are still needed
    // to delimit the words here and are removed only afterwards.
    for (const std::string& word : AllTextsBetween(reply, "liiianciiii1", "liiianciiii2")) {
        const std::string marked = "liiianciiii1" + word;
        for (std::size_t at = reply.find(marked); at != std::string::npos; at = reply.find(marked)) {
            reply.erase(at, marked.size());
        }
    }
    for (std::size_t at = reply.find("liiianciiii2"); at != std::string::npos; at = reply.find("liiianciiii2")) {
        // 12 is the byte length of the closing marker and must change with it.
        reply.erase(at, 12);
    }
    return reply;
}

struct Scores {
    Ratio o5, o4, kept, length;
    Ratio nllSource, nllRewrite;
    Ratio copiedClauses, nearClauses;
    double fluencyChange() const { return nllRewrite.value() - nllSource.value(); }
    Scores& operator+=(const Scores& other)
    {
        o5 += other.o5;
        o4 += other.o4;
        kept += other.kept;
        length += other.length;
        nllSource += other.nllSource;
        nllRewrite += other.nllRewrite;
        copiedClauses += other.copiedClauses;
        nearClauses += other.nearClauses;
        return *this;
    }
};

Scores measure(const RewriteEngine& engine, LanguageModel& model, const Article& article, const std::string& rewrite)
{
    Scores scores;
    scores.o5 = novelty(article.body, rewrite, 5);
    scores.o4 = novelty(article.body, rewrite, 4);
    const std::set<std::string> items = protectedItems(engine, article.body);
    for (const std::string& item : items) {
        scores.kept.all += 1;
        scores.kept.hit += rewrite.find(item) != std::string::npos ? 1 : 0;
    }
    scores.length = {static_cast<double>(Utf16Length(rewrite)), static_cast<double>(Utf16Length(article.body))};
    scores.nllSource = model.score(engine, article.body);
    scores.nllRewrite = model.score(engine, rewrite);
    const ClauseCounts clauses = CountCopiedClauses(article.body, rewrite);
    scores.copiedClauses = {static_cast<double>(clauses.found), static_cast<double>(clauses.clauses)};
    scores.nearClauses = nearlyCopiedClauses(article.body, rewrite);
    return scores;
}

void printRow(const std::string& name, const Scores& ours, const Scores& base)
{
    std::cout << std::left << std::setw(24) << name << std::right << std::fixed << std::setprecision(3) << std::setw(7)
              << ours.o5.value() << std::setw(7) << base.o5.value() << std::setw(7) << ours.o4.value() << std::setw(7)
              << base.o4.value() << std::showpos << std::setw(8) << ours.fluencyChange() << std::setw(8)
              << base.fluencyChange() << std::noshowpos << std::setw(7) << ours.kept.value() << std::setw(7)
              << base.kept.value() << std::setw(7) << ours.length.value() << std::setw(7) << base.length.value()
              << std::setw(7) << ours.copiedClauses.value() << std::setw(7) << base.copiedClauses.value()
              << std::setw(7) << ours.nearClauses.value() << std::setw(7) << base.nearClauses.value() << "\n";
}

// Splits after each closing mark and keeps the mark, so the pieces joined together give the text
// back; a tail without a mark becomes the last piece. The four marks take three bytes each in
// UTF-8, which is why shorter pieces are not tested.
std::vector<std::string> sentences(std::string_view text)
{
    std::vector<std::string> out;
    std::string current;
    for (std::size_t i = 0; i < text.size(); ++i) {
        current += text[i];
        if (current.size() >= 3 && (current.ends_with("。") || current.ends_with("！") || current.ends_with("？") ||
                                    current.ends_with("；") || text[i] == '\n')) {
            out.push_back(current);
            current.clear();
        }
    }
    if (!current.empty()) {
        out.push_back(current);
    }
    return out;
}

// Pairs of a source piece and its rewrite: sentence with sentence where a paragraph kept its
// number of sentences, else the paragraph whole (a sentence was split or its clauses moved).
std::vector<std::pair<std::string, std::string>> alignedPieces(std::string_view source, std::string_view rewrite)
{
    const std::vector<std::string_view> a = SplitAt(source, "\n");
    const std::vector<std::string_view> b = SplitAt(rewrite, "\n");
    std::vector<std::pair<std::string, std::string>> pieces;
    // With a different number of lines there is no telling which belong together, so the whole
    // texts form one pair.
    if (a.size() != b.size()) {
        pieces.emplace_back(source, rewrite);
        return pieces;
    }
    for (std::size_t line = 0; line < a.size(); ++line) {
        const std::vector<std::string> x = sentences(a[line]);
        const std::vector<std::string> y = sentences(b[line]);
        // Two sentences against three, for example, would pair the wrong ones from the split
        // onwards, so the line is kept whole.
        if (x.size() != y.size()) {
            pieces.emplace_back(a[line], b[line]);
            continue;
        }
        for (std::size_t i = 0; i < x.size(); ++i) {
            pieces.emplace_back(x[i], y[i]);
        }
    }
    return pieces;
}

void showSentences(const RewriteEngine& engine, LanguageModel& model, std::string_view source, std::string_view rewrite)
{
    const std::vector<std::pair<std::string, std::string>> pieces = alignedPieces(source, rewrite);
    std::vector<std::pair<double, std::size_t>> order;
    for (std::size_t i = 0; i < pieces.size(); ++i) {
        const Ratio before = model.score(engine, pieces[i].first);
        const Ratio after = model.score(engine, pieces[i].second);
        // The change in total cost is divided by the source's word count on both sides, unlike
        // dNLL, so added words weigh in. With 60 over 10 words and 72 over 12, this gives +1.2
        // where dNLL gives 0. The lower bound of 1 covers pieces without a scored word.
        order.emplace_back((after.hit - before.hit) / std::max(before.all, 1.0), i);
    }
    // Sorting through reverse iterators puts the largest change first; the index leads back to the
    // pair.
    std::sort(order.rbegin(), order.rend());
    for (const auto& [change, i] : order) {
        std::cout << std::showpos << std::setprecision(2) << change << std::noshowpos << "  " << pieces[i].first
                  << "\n       " << pieces[i].second << "\n";
    }
}

// Opens a new connection for each article. A failed connection or exchange gives an empty string,
// which main takes as the end of the run.
std::string rewriteThrough(int port, const Article& article)
{
    RewriteClient client;
    client.initialise();
    if (!client.connect(port, "127.0.0.1")) {
        return {};
    }
    const ExchangeResult result =
        ExchangeText(client, article.title + "(ASASASASA)" + article.body, kSingleRewriteTimeoutMs);
    return result.ok ? shapedBody(result.text) : std::string();
}

} // namespace

int main(int argc, char** argv)
{
    // Output piped into head must not end the tool before it has stopped the services it started.
    std::signal(SIGPIPE, SIG_IGN);
    Options options;
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string name = argv[i];
        const std::string value = argv[i + 1];
        if (name == "--corpus") {
            options.corpus = value;
        } else if (name == "--ours") {
            options.ours = value;
        } else if (name == "--baseline") {
            options.baseline = value;
        } else if (name == "--strength") {
            options.strength = value;
        } else if (name == "--seed") {
            options.seed = value;
        } else if (name == "--show") {
            options.show = value == "1";
        } else if (name == "--verbatim") {
            options.verbatim = value == "1";
        } else if (name == "--dump") {
            options.dump = value;
        } else {
            std::cerr << "usage: rewrite_quality [--corpus DIR] [--ours PROGRAM] [--baseline SCRIPT] [--seed N] "
                         "[--strength light|normal|strong] [--show 1] [--verbatim 1] [--dump DIR]\n";
            return 2;
        }
    }
    std::string error;
    const std::unique_ptr<RewriteEngine> engine = RewriteEngine::load(DefaultEngineFiles(), error);
    LanguageModel model;
    if (!engine || !model.load(options)) {
        std::cerr << "rewrite_quality: cannot load the segmenter or the language model " << error << "\n";
        return 1;
    }
    const std::vector<Article> corpus = LoadCorpus(options.corpus);
    SpawnedService ours(options.strength.empty()
                            ? std::vector<std::string>{options.ours, "--listen", "127.0.0.1:0", "--seed", options.seed}
                            : std::vector<std::string>{options.ours, "--listen", "127.0.0.1:0", "--seed", options.seed,
                                                       "--strength", options.strength});
    SpawnedService baseline({"/usr/bin/python3", options.baseline, "--synonyms", options.pangu, "--listen",
                             "127.0.0.1:0", "--seed", options.seed});
    if (ours.port() == 0 || baseline.port() == 0) {
        std::cerr << "rewrite_quality: a service did not start\n" << ours.log() << baseline.log();
        return 1;
    }
    std::cout << "O5/O4: share of new character n-grams; dNLL: per-word NLL change under sunpinyin's trigram\n"
              << "model (rewrite - source); kept: numbers and names kept; len: length ratio; cl=: clauses\n"
              << "found verbatim in the source; cl~: verbatim or one small swap away. ours | baseline\n"
              << "seed " << options.seed << ", strength " << (options.strength.empty() ? "default" : options.strength)
              << "\n\n";
    std::cout << std::left << std::setw(24) << "article" << std::right << std::setw(14) << "O5" << std::setw(14) << "O4"
              << std::setw(16) << "dNLL" << std::setw(14) << "kept" << std::setw(14) << "len" << std::setw(14)
              << "cl=" << std::setw(14) << "cl~"
              << "\n";
    Scores totalOurs;
    Scores totalBase;
    for (const Article& article : corpus) {
        const std::string mine = rewriteThrough(ours.port(), article);
        const std::string theirs = rewriteThrough(baseline.port(), article);
        if (mine.empty() || theirs.empty()) {
            std::cerr << "rewrite_quality: no reply for " << article.name << "\n";
            return 1;
        }
        const Scores a = measure(*engine, model, article, mine);
        const Scores b = measure(*engine, model, article, theirs);
        printRow(article.name, a, b);
        if (options.show) {
            showSentences(*engine, model, article.body, mine);
        }
        if (options.verbatim) {
            showVerbatimClauses(*engine, article.name, article.body, mine);
        }
        if (!options.dump.empty()) {
            std::ofstream(std::filesystem::path(options.dump) / article.name, std::ios::binary) << mine;
        }
        totalOurs += a;
        totalBase += b;
    }
    printRow("total", totalOurs, totalBase);
    return 0;
}
