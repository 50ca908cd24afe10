#pragma once

#include "service/engine.h"
#include "service/engine_text.h"

#include <cstdint>
#include <string>
#include <string_view>

namespace zendra {

// What a sentence rule may ask beyond the sentence's own words.
class RuleContext {
public:
    virtual ~RuleContext() = default;
    // Whether a language model weighs sentences; without one a rule makes its change unweighed.
    virtual bool weighs() const = 0;
    // The model's cost of the words, run of Chinese words by run; only where weighs().
    virtual double sentenceCost(const Tagged& tagged) const = 0;
    // Whether the segmenter's dictionary knows the word.
    virtual bool inDictionary(const std::string& word) const = 0;
};

// A sentence-level change that keeps the sense, made on the sentence's words in place where its
// build is found; true when it changed them.
using SentenceChange = bool (*)(Tagged& tagged, const RuleContext& context);

// How likely a rule is tried, at each strength, on a sentence whose build allows it.
struct RuleChances {
    double light;
    double normal;
    double strong;
    constexpr double at(Strength strength) const
    {
        return strength == Strength::Light ? light : strength == Strength::Strong ? strong : normal;
    }
};
inline constexpr RuleChances kUsualChances{0.3, 0.7, 1.0};

// Where a rule's draw comes from. The first rules share the article's random source with the
// word choices, one draw each per sentence, as they always have; rules added since draw from a
// hash of the article, the sentence and the rule's name, so that adding one leaves every other
// rule's draws and the word choices' draws as they were.
enum class RuleDraw { Shared, Own };

// A draw in [0, 1) that depends only on the article's key, the sentence's number and the rule.
inline double OwnDraw(std::uint64_t key, std::uint64_t sentence, std::string_view rule)
{
    std::uint64_t z = 0xcbf29ce484222325ull; // FNV-1a of the name, then splitmix64's finaliser
    for (const char c : rule) {
        z = (z ^ static_cast<unsigned char>(c)) * 0x100000001b3ull;
    }
    z ^= key ^ (sentence + 1) * 0x9e3779b97f4a7c15ull;
    z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ull;
    z = (z ^ (z >> 27)) * 0x94d049bb133111ebull;
    z ^= z >> 31;
    return static_cast<double>(z >> 11) * 0x1.0p-53;
}

struct SentenceRule {
    std::string_view name;
    SentenceChange change;
    RuleChances chances = kUsualChances;
    RuleDraw draw = RuleDraw::Shared;
};

// Word order (rules/reorder.cpp).
bool SwapCoordinated(Tagged& tagged, const RuleContext& context);
bool MoveReasonBehind(Tagged& tagged, const RuleContext& context);
bool MoveTimeWord(Tagged& tagged, const RuleContext& context);
// Clauses (rules/clauses.cpp).
bool SplitAtConnective(Tagged& tagged, const RuleContext& context);
bool VaryCondition(Tagged& tagged, const RuleContext& context);
bool VaryWhenClause(Tagged& tagged, const RuleContext& context);
bool VaryAttribution(Tagged& tagged, const RuleContext& context);
bool TurnDefinition(Tagged& tagged, const RuleContext& context);
bool VaryOpening(Tagged& tagged, const RuleContext& context);
bool MovePrepositionPhrase(Tagged& tagged, const RuleContext& context);
bool VerbForVerbalNoun(Tagged& tagged, const RuleContext& context);
// Phrases (rules/phrases.cpp).
bool VaryAttributiveDe(Tagged& tagged, const RuleContext& context);
bool VaryApproximation(Tagged& tagged, const RuleContext& context);
bool DropLeBeforeAmount(Tagged& tagged, const RuleContext& context);
bool VaryAfterBefore(Tagged& tagged, const RuleContext& context);
bool VaryMildNegation(Tagged& tagged, const RuleContext& context);
// Clauses around amounts (rules/phrases.cpp).
bool VaryAmountCopula(Tagged& tagged, const RuleContext& context);
bool MoveFoundingYear(Tagged& tagged, const RuleContext& context);
bool CountBeforeNoun(Tagged& tagged, const RuleContext& context);
bool VaryReachAmount(Tagged& tagged, const RuleContext& context);

// The rules in the order each sentence tries them. Every shared-draw rule takes one draw of the
// article's random source per sentence, so one of them added or taken out changes every rewrite
// after it; a new rule draws its own.
inline constexpr SentenceRule kSentenceRules[] = {
    {"move_reason_behind", MoveReasonBehind},
    {"swap_coordinated", SwapCoordinated},
    {"split_at_connective", SplitAtConnective},
    {"vary_attributive_de", VaryAttributiveDe},
    {"move_time_word", MoveTimeWord},
    {"vary_approximation", VaryApproximation},
    {"vary_opening", VaryOpening},
    {"vary_condition", VaryCondition},
    {"vary_when_clause", VaryWhenClause},
    {"drop_le_before_amount", DropLeBeforeAmount},
    {"vary_after_before", VaryAfterBefore},
    {"vary_attribution", VaryAttribution},
    {"turn_definition", TurnDefinition},
    {"vary_mild_negation", VaryMildNegation},
    {"vary_amount_copula", VaryAmountCopula},
    {"move_founding_year", MoveFoundingYear},
    {"count_before_noun", CountBeforeNoun},
    {"vary_reach_amount", VaryReachAmount},
    {"verb_for_verbal_noun", VerbForVerbalNoun, kUsualChances, RuleDraw::Own},
    {"move_preposition_phrase", MovePrepositionPhrase, kUsualChances, RuleDraw::Own},
};

} // namespace zendra
