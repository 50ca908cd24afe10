#pragma once

#include "service/engine.h"
#include "service/engine_text.h"
#include "service/rules/sentence_rules.h"
#include "service/synonyms.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <random>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

namespace cppjieba {
class DictTrie;
} // namespace cppjieba

namespace zendra {

class LanguageModel;

// Runs of this many characters are what a copy check compares.
inline constexpr std::size_t kSpan = 5;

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
    // Which of each sentence rule's chances applies (RuleChances).
    Strength strength;
};

const StrengthRules& RulesOf(Strength strength);

// One article's choices: the same word gets the same replacement where it fits.
struct ArticleChoices {
    std::mt19937_64 random;
    std::unordered_map<std::string, std::string> chosen; // "word\ttag" to its partner
    std::unordered_set<std::string> kept;                // words that are the title's own
    const StrengthRules* rules = &RulesOf(Strength::Normal);
    std::unordered_set<std::string> decided;   // words whose staying was drawn
    std::unordered_set<std::string> staying;   // words that never change in this article
    std::vector<std::string>* words = nullptr; // when given, every word written, in order
    // For the sentence rules that draw their own: the article's key, taken from the random
    // source's state at its first sentence, and the number of sentences walked before this one.
    std::optional<std::uint64_t> ruleKey = std::nullopt;
    std::uint64_t sentence = 0;
    // How often each word stands in the sentence under way as chosen so far (startSentence).
    std::unordered_map<std::string, int> tally = {};
};

struct Partner {
    const std::string* word;
    double weight;
    double cost;
};

// Which partner a word takes in its place, and what the change costs: how much less likely the
// words around it read under the language model, or without one how much rarer the new word is.
// The sentence rules weigh their changes with the same model.
class WordChoice final : public RuleContext {
public:
    // model may be null: changes are then weighed by frequency alone.
    WordChoice(const cppjieba::DictTrie& dictionary, const SynonymTable& synonyms,
               const std::unordered_map<std::string, WordInfo>& words, const std::unordered_set<std::string>& terms,
               const LanguageModel* model);

    // The partners a word may take in this place of the article; none when it stays.
    void partnersOf(const std::string& word, const std::string& tag, bool inTitle, ArticleChoices& choices,
                    std::vector<Partner>& partners) const;
    // Whether the segmenter's cut around word i is in doubt, so that the word may not be the one
    // the sentence means.
    bool cutInDoubt(const Tagged& tagged, std::size_t i) const;
    // Drops the partners that would repeat a neighbour or read as one word with a neighbour's
    // edge, and all of a connective's or preposition's next to another.
    void dropClashing(const Tagged& tagged, std::size_t i, std::vector<Partner>& partners) const;
    // Counts the words of a sentence for the repeat check of pick, once before its first pick. Once
    // per sentence, not per pick: a request may be one sentence of half a million characters.
    void startSentence(const Tagged& tagged, ArticleChoices& choices) const;
    // The partner word i takes, with its cost, recorded in choices for the rest of the article;
    // none when no partner fits or each would stand a third time in the sentence. ids: the model's ids of
    // the sentence's words, at least around i.
    const Partner* pick(const Tagged& tagged, std::size_t i, const std::vector<std::vector<unsigned>>& ids,
                        std::vector<Partner>& partners, ArticleChoices& choices) const;
    // How much less likely under the model the words around word i read with the replacement.
    double changeCost(const std::vector<std::vector<unsigned>>& ids, std::size_t i,
                      const std::vector<unsigned>& replacement) const;

    bool weighs() const override { return m_model != nullptr; }
    double sentenceCost(const Tagged& tagged) const override;
    bool inDictionary(const std::string& word) const override;

private:
    const WordInfo* info(const std::string& word) const;
    // Whether two characters (either may be empty) are a word of the dictionary at least as
    // common as the word than.
    bool readsAsWord(const std::string& first, const std::string& second, const std::string& than) const;
    // changeCost for each partner, into its cost (unusable for one the model cannot read).
    double changeCosts(const std::vector<std::vector<unsigned>>& ids, std::size_t i, std::vector<Partner>& partners,
                       double unusable) const;

    const cppjieba::DictTrie& m_dictionary;
    const SynonymTable& m_synonyms;
    const std::unordered_map<std::string, WordInfo>& m_words;
    const std::unordered_set<std::string>& m_terms; // never changed
    const LanguageModel* m_model;
};

} // namespace zendra
