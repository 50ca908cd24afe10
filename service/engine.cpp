#include "service/engine.h"

#include "net/rewrite_wire.h"
#include "service/engine_data.h"
#include "service/engine_text.h"
#include "service/language_model.h"
#include "service/rules/sentence_rules.h"
#include "service/synonyms.h"
#include "service/word_choice.h"
#include "text/ascii.h"

#include <cppjieba/Jieba.hpp>

#include <algorithm>
#include <iterator>
#include <random>
#include <unordered_map>
#include <unordered_set>

namespace zendra {

namespace fs = std::filesystem;

struct RewriteEngine::Impl {
    Impl(const fs::path& dict, std::unique_ptr<EngineData> loaded);

    // Sentence-level changes that keep the sense, made on the sentence's words in place.
    void rebuild(Tagged& tagged, ArticleChoices& choices) const;
    std::string rewritePiece(const std::string& piece, bool inTitle, ArticleChoices& choices, Tagged& tagged) const;
    std::string rewriteText(std::string_view text, bool inTitle, ArticleChoices& choices, const StopCheck& stop,
                            bool& stopped) const;
    std::vector<std::string> linkWords(std::string_view body) const;
    std::vector<std::string> linkWords(const std::vector<std::string>& bodyWords) const;

    std::unique_ptr<EngineData> data; // read and checked before the segmenter is made
    cppjieba::Jieba jieba;
    std::unordered_set<std::string> terms; // never split, never changed
    WordChoice wordChoice;
};

RewriteEngine::Impl::Impl(const fs::path& dict, std::unique_ptr<EngineData> loaded)
    : data(std::move(loaded)),
      jieba((dict / "jieba.dict.utf8").string(), (dict / "hmm_model.utf8").string(), (dict / "user.dict.utf8").string(),
            (dict / "idf.utf8").string(), (dict / "stop_words.utf8").string()),
      terms(data->terms.begin(), data->terms.end()),
      wordChoice(*jieba.GetDictTrie(), data->synonyms, data->words, terms, data->model.get())
{
    for (const std::string& term : data->terms) {
        // A high frequency, so the segmenter prefers the term to any cut through it.
        jieba.InsertUserWord(term, 100'000, "n");
    }
}

void RewriteEngine::Impl::rebuild(Tagged& tagged, ArticleChoices& choices) const
{
    // Each is tried where its build is found, in the table's order; the draws are made for all of
    // them first, so that one change does not shift the next sentence's choices.
    const Strength strength = choices.rules->strength;
    std::uniform_real_distribution<double> unit(0.0, 1.0);
    if (!choices.ruleKey) {
        std::mt19937_64 peek = choices.random; // the shared source itself is not drawn from
        choices.ruleKey = peek();
    }
    const std::uint64_t sentence = choices.sentence++;
    bool drawn[std::size(kSentenceRules)];
    for (std::size_t k = 0; k < std::size(kSentenceRules); ++k) {
        const SentenceRule& rule = kSentenceRules[k];
        const double chance = rule.chances.at(strength);
        if (rule.draw == RuleDraw::Shared) {
            drawn[k] = unit(choices.random) < chance;
        } else {
            drawn[k] = OwnDraw(*choices.ruleKey, sentence, rule.name) < chance;
        }
    }
    // The rules look back and forth through their sentence, some for every word; a sentence longer
    // than any an article holds is left to the word choices. A 1 MiB request of one sentence (one
    // character repeated) took a worker 47 s here, and over five minutes under the sanitizers,
    // before this bound; 200 words is over three times the longest sentence of the quality corpus (57).
    constexpr std::size_t kLongestRebuiltSentence = 200;
    if (tagged.size() > kLongestRebuiltSentence) {
        return;
    }
    for (std::size_t k = 0; k < std::size(kSentenceRules); ++k) {
        if (drawn[k]) {
            kSentenceRules[k].change(tagged, wordChoice);
        }
    }
}

std::string RewriteEngine::Impl::rewritePiece(const std::string& piece, bool inTitle, ArticleChoices& choices,
                                              Tagged& tagged) const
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
                ids[k] = data->model->ids(tagged[k].first);
                looked[k] = true;
            }
        }
    };
    std::vector<Partner> partners;
    std::size_t position = 0;
    wordChoice.startSentence(tagged, choices);
    for (std::size_t i = 0; i < tagged.size(); ++i) {
        const auto& [word, tag] = tagged[i];
        const std::size_t length = CharacterCount(word);
        const std::size_t begin = position;
        position += length;
        wordChoice.partnersOf(word, tag, inTitle, choices, partners);
        if (partners.empty() || wordChoice.cutInDoubt(tagged, i)) {
            continue;
        }
        wordChoice.dropClashing(tagged, i, partners);
        if (partners.empty()) {
            continue;
        }
        if (data->model) {
            lookAround(i);
        }
        const Partner* picked = wordChoice.pick(tagged, i, ids, partners, choices);
        if (picked == nullptr) {
            continue;
        }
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
        if (data->model && !ids[site.index].empty()) {
            // A neighbour within the model's reach that changed since this change was weighed
            // changes its fit: weighed again among the new neighbours.
            const std::size_t from = site.index >= 2 ? site.index - 2 : 0;
            const std::size_t to = std::min(site.index + 3, tagged.size());
            const bool neighbourChanged =
                std::any_of(apply.begin() + static_cast<std::ptrdiff_t>(from),
                            apply.begin() + static_cast<std::ptrdiff_t>(to), [](bool changed) { return changed; });
            std::vector<unsigned> replacement = data->model->ids(replacements[site.index]);
            if (neighbourChanged && wordChoice.changeCost(ids, site.index, replacement) > choices.rules->worstFit) {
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

std::string RewriteEngine::Impl::rewriteText(std::string_view text, bool inTitle, ArticleChoices& choices,
                                             const StopCheck& stop, bool& stopped) const
{
    std::string out;
    out.reserve(text.size() + text.size() / 8);
    std::size_t lineStart = 0;
    Tagged tagged;
    while (lineStart <= text.size()) {
        if (stop && stop()) {
            stopped = true;
            return {};
        }
        const std::size_t lineEnd = std::min(text.find('\n', lineStart), text.size());
        const std::string_view line = text.substr(lineStart, lineEnd - lineStart);
        for (const Span& span : LockedSpans(line)) {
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
            for (const std::string& sentence : SentencesOf(piece)) {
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
        if (data->stopWords.find(key) != nullptr) {
            continue;
        }
        const auto [at, added] = countedAt.emplace(key, counted.size());
        if (added) {
            const double* known = data->idf.find(key);
            counted.push_back({word, known == nullptr ? data->idfAverage : *known, 0.0});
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
        if (!IsNounTag(jieba.LookupTag(word)) || AsciiOnly(word) || HasDigit(word)) {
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
    // Every file is checked and read before cppjieba sees it: cppjieba ends the process on a file it
    // cannot read.
    std::unique_ptr<EngineData> data = LoadEngineData(files, error);
    if (!data) {
        return nullptr;
    }
    return std::unique_ptr<RewriteEngine>(new RewriteEngine(std::make_unique<Impl>(files.dictDir, std::move(data))));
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
                                                  Strength strength, TitleChoice titleChoice) const
{
    ArticleChoices choices{std::mt19937_64(seed), {}, {}, &RulesOf(strength), {}, {}};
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
        Tagged titleWords;
        m_impl->jieba.Tag(std::string(title), titleWords);
        for (const auto& [word, tag] : titleWords) {
            if (!TitleMayChange(tag)) {
                choices.kept.insert(word);
            }
        }
        if (titleChoice == TitleChoice::Keep) {
            reply = title;
        } else {
            ArticleChoices titleChoices{
                std::mt19937_64(seed ^ 0x9e3779b97f4a7c15ull), {}, {}, &RulesOf(strength), {}, {}};
            reply = m_impl->rewriteText(title, true, titleChoices, stop, stopped);
        }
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
    Tagged tagged;
    for (const Span& span : LockedSpans(paragraph)) {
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
            if (!blank && (HasDigit(word) || (AsciiOnly(word) && std::any_of(word.begin(), word.end(), ::isalnum)) ||
                           (IsNameTag(tag) && tag != "x") || m_impl->terms.count(word) != 0 || privateUse)) {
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
    Tagged tagged;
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
    return m_impl->data->synonyms.size();
}

} // namespace zendra
