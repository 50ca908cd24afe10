#include "service/rules/sentence_rules.h"

#include "service/synonyms.h"

#include <algorithm>
#include <iterator>
#include <utility>

namespace zendra {

namespace {

std::size_t charactersOf(const Tagged& tagged, std::size_t from, std::size_t to)
{
    std::size_t count = 0;
    for (std::size_t i = from; i < to; ++i) {
        count += CharacterCount(tagged[i].first);
    }
    return count;
}

} // namespace

// A long sentence of two long halves joined by "，同时" or "，并且" becomes two sentences,
// the second opening with a connective that can start one.
bool SplitAtConnective(Tagged& tagged, const RuleContext&)
{
    static const std::pair<std::string_view, std::string_view> openers[] = {
        {"同时", "同时"}, {"此外", "此外"}, {"另外", "另外"}, {"并且", "此外"}, {"而且", "不仅如此"}};
    constexpr std::size_t kHalf = 15; // characters each half must have
    if (tagged.empty() || !IsSentenceEnd(tagged.back().first)) {
        return false;
    }
    for (std::size_t i = 1; i + 1 < tagged.size(); ++i) {
        if (!IsComma(tagged[i].first)) {
            continue;
        }
        for (const auto& [joint, opener] : openers) {
            if (tagged[i + 1].first != joint || (i + 2 < tagged.size() && IsComma(tagged[i + 2].first))) {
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

// "如果打不开，…" and "打不开的话，…" say the same: a condition that opens the sentence and
// ends at its first comma is marked either way.
bool VaryCondition(Tagged& tagged, const RuleContext&)
{
    std::size_t comma = 0;
    while (comma < tagged.size() && !IsComma(tagged[comma].first)) {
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
bool VaryWhenClause(Tagged& tagged, const RuleContext&)
{
    for (std::size_t i = 1; i + 1 < tagged.size(); ++i) {
        if (!IsComma(tagged[i + 1].first)) {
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

} // namespace zendra
