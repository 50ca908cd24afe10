#pragma once

#include "service/engine_text.h"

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

struct SentenceRule {
    std::string_view name;
    SentenceChange change;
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

// The rules in the order each sentence tries them. Every rule takes one draw of the article's
// random source per sentence, so a rule added or taken out changes every rewrite after it.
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
};

} // namespace zendra
