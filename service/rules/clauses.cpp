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

namespace zendra {

namespace {

bool isPunctuation(const std::pair<std::string, std::string>& token)
{
    return IsComma(token.first) || IsSentenceEnd(token.first) || token.first == "：" || token.first == "、";
}

// Where the clause that holds word i starts: after the comma before it, or the sentence's start.
std::size_t clauseStart(const Tagged& tagged, std::size_t i)
{
    while (i > 0 && !IsComma(tagged[i - 1].first)) {
        --i;
    }
    return i;
}

bool isOneOf(const std::string& word, std::initializer_list<std::string_view> words)
{
    return std::find(words.begin(), words.end(), word) != words.end();
}

// Whether words [from, to) name who speaks, so that "据…介绍" and "在…看来" can be built round
// them: a noun phrase ending in a noun, a name or a pronoun for a person, of nouns, names,
// numbers and describing words; a verb only inside a 的 phrase (住在河西的李先生). The speaker
// himself (我, 你) reads oddly after 据, so firstPerson says whether he may be one.
bool namesSpeaker(const Tagged& tagged, std::size_t from, std::size_t to, bool firstPerson)
{
    if (from >= to || to - from > 8 || charactersOf(tagged, from, to) > 12) {
        return false;
    }
    std::size_t lastDe = from;
    for (std::size_t i = from; i < to; ++i) {
        lastDe = tagged[i].first == "的" ? i + 1 : lastDe;
    }
    for (std::size_t i = from; i < to; ++i) {
        const auto& [word, tag] = tagged[i];
        if (word == "的" && i > from && i + 1 < to) {
            continue;
        }
        const bool verbInPhrase = i < lastDe && (tag[0] == 'v' || tag == "p");
        if (!(tag[0] == 'n' || tag == "a" || tag == "m" || tag == "q" || tag == "mq" || tag == "f" || tag == "s" ||
              tag == "r" || verbInPhrase)) {
            return false;
        }
        if (tag == "r" &&
            !isOneOf(word, {"他", "她", "他们", "她们", "对方", "大家", "我", "我们", "你", "您", "你们"})) {
            return false;
        }
    }
    const auto& [last, lastTag] = tagged[to - 1];
    if (!firstPerson && isOneOf(last, {"我", "我们", "你", "您", "你们"})) {
        return false;
    }
    return lastTag[0] == 'n' || lastTag == "r";
}

} // namespace

// "馆长介绍，…" and "据馆长介绍，…", "专家认为，…" and "在专家看来，…" say the same: who said it
// is framed either way, where the saying verb ends its clause.
bool VaryAttribution(Tagged& tagged, const RuleContext&)
{
    const auto reported = [](const std::string& word) {
        return isOneOf(word, {"介绍", "表示", "说", "称", "透露", "指出"});
    };
    for (std::size_t v = 1; v + 2 < tagged.size(); ++v) {
        const std::string& verb = tagged[v].first;
        const bool commaAfter = IsComma(tagged[v + 1].first);
        const std::size_t start = clauseStart(tagged, v);
        const std::string& opener = tagged[start].first;
        if (reported(verb) && commaAfter && opener == "据" && namesSpeaker(tagged, start + 1, v, false)) {
            tagged.erase(tagged.begin() + static_cast<std::ptrdiff_t>(start));
            return true;
        }
        if (verb == "看来" && commaAfter && opener == "在" && namesSpeaker(tagged, start + 1, v, true)) {
            tagged[v] = {"认为", "v"};
            tagged.erase(tagged.begin() + static_cast<std::ptrdiff_t>(start));
            return true;
        }
        if (opener == "据" || opener == "在") {
            continue;
        }
        if (reported(verb) && commaAfter && namesSpeaker(tagged, start, v, false)) {
            tagged.insert(tagged.begin() + static_cast<std::ptrdiff_t>(start), {"据", "p"});
            return true;
        }
        // 认为 takes a clause after it with or without a comma; the clause must be one.
        if (verb == "认为" && namesSpeaker(tagged, start, v, true) &&
            (commaAfter || (!isPunctuation(tagged[v + 1]) && charactersOf(tagged, v + 1, tagged.size()) >= 5))) {
            tagged[v] = {"看来", "v"};
            if (!commaAfter) {
                tagged.insert(tagged.begin() + static_cast<std::ptrdiff_t>(v + 1), {"，", "x"});
            }
            tagged.insert(tagged.begin() + static_cast<std::ptrdiff_t>(start), {"在", "p"});
            return true;
        }
    }
    return false;
}

// "减少浪费最简单的办法是按需购买" and "按需购买是减少浪费最简单的办法" say the same: a clause
// that says what the way, the reason or the key to something is turns round, where one side is a
// "…的办法" phrase and the other a short doing. "他是老师" and "这是最好的办法" never turn.
bool TurnDefinition(Tagged& tagged, const RuleContext&)
{
    if (tagged.size() < 5 || (tagged.back().first != "。" && tagged.back().first != "！")) {
        return false;
    }
    const std::size_t end = tagged.size() - 1;
    const auto definedThing = [&](std::size_t from, std::size_t to) {
        // "…的办法": at least one word before 的, the head noun one of these.
        return to >= from + 3 && tagged[to - 2].first == "的" &&
               isOneOf(tagged[to - 1].first,
                       {"办法", "方法", "做法", "关键", "原因", "目的", "诀窍", "秘诀", "窍门", "重点", "前提", "优点",
                        "优势", "好处", "亮点", "特点", "难点", "要点", "途径"});
    };
    const auto doing = [&](std::size_t from, std::size_t to) {
        // A short doing or state: a verb in it, no pronoun to open it, no 的 or 是 of its own.
        if (from >= to || to - from > 6 || charactersOf(tagged, from, to) < 2 || charactersOf(tagged, from, to) > 10) {
            return false;
        }
        bool verb = false;
        for (std::size_t i = from; i < to; ++i) {
            const auto& [word, tag] = tagged[i];
            if (word == "的" || word == "是" || word == "了" || word == "吗" || word == "呢" ||
                isPunctuation(tagged[i]) || tag == "x" || tag == "c" || (i == from && (tag == "r" || tag == "d"))) {
                return false;
            }
            verb = verb || tag[0] == 'v' || tag[0] == 'a';
        }
        return verb;
    };
    std::size_t copula = end;
    for (std::size_t i = 0; i < end; ++i) {
        if (tagged[i].first == "是") {
            if (copula != end) {
                return false; // two of them: which one joins the sides is in doubt
            }
            copula = i;
        }
    }
    if (copula == end) {
        return false;
    }
    const std::size_t start = clauseStart(tagged, copula);
    if (copula == start || tagged[copula - 1].second[0] == 'd') {
        return false; // 就是, 也是, 才是: the adverb belongs with the copula
    }
    for (std::size_t i = start; i < copula; ++i) {
        if (isPunctuation(tagged[i]) || tagged[i].second == "x") {
            return false;
        }
    }
    const bool forward = definedThing(start, copula) && doing(copula + 1, end);
    const bool backward = doing(start, copula) && definedThing(copula + 1, end);
    if (!forward && !backward) {
        return false;
    }
    Tagged turned(tagged.begin(), tagged.begin() + static_cast<std::ptrdiff_t>(start));
    turned.insert(turned.end(), tagged.begin() + static_cast<std::ptrdiff_t>(copula + 1),
                  tagged.begin() + static_cast<std::ptrdiff_t>(end));
    turned.push_back(tagged[copula]);
    turned.insert(turned.end(), tagged.begin() + static_cast<std::ptrdiff_t>(start),
                  tagged.begin() + static_cast<std::ptrdiff_t>(copula));
    turned.push_back(tagged[end]);
    tagged = std::move(turned);
    return true;
}

// "当天气变冷的时候，" and "天气变冷时，", "在电量不足的情况下，" and "当电量不足时，", "如果出现
// 故障，" and "一旦出现故障，" say the same at a sentence's opening.
bool VaryOpening(Tagged& tagged, const RuleContext&)
{
    std::size_t comma = 0;
    while (comma < tagged.size() && !IsComma(tagged[comma].first)) {
        if (isPunctuation(tagged[comma]) || tagged[comma].first == "“" || tagged[comma].first == "”") {
            return false;
        }
        ++comma;
    }
    if (comma == tagged.size() || comma < 3 || comma + 1 == tagged.size()) {
        return false;
    }
    const std::string& first = tagged[0].first;
    // 当…的时候 → …时
    if (first == "当" && tagged[comma - 1].first == "时候" && tagged[comma - 2].first == "的" && comma >= 4) {
        tagged[comma - 1] = {"时", "n"};
        tagged.erase(tagged.begin() + static_cast<std::ptrdiff_t>(comma - 2));
        tagged.erase(tagged.begin());
        return true;
    }
    // 当…时 → …的时候
    if (first == "当" && tagged[comma - 1].first == "时" && comma >= 3) {
        tagged[comma - 1] = {"时候", "n"};
        tagged.insert(tagged.begin() + static_cast<std::ptrdiff_t>(comma - 1), {"的", "uj"});
        tagged.erase(tagged.begin());
        return true;
    }
    // 在…的情况下 → 当…时
    if (first == "在" && comma >= 5 && tagged[comma - 1].first == "下" && tagged[comma - 2].first == "情况" &&
        tagged[comma - 3].first == "的") {
        tagged[comma - 3] = {"时", "n"};
        tagged.erase(tagged.begin() + static_cast<std::ptrdiff_t>(comma - 2),
                     tagged.begin() + static_cast<std::ptrdiff_t>(comma));
        tagged[0] = {"当", "p"};
        return true;
    }
    // 如果 before something that goes wrong or happens → 一旦, and back.
    if (first == "如果" && isOneOf(tagged[1].first, {"出现", "发生", "遇到", "发现", "超过", "错过", "忘记"})) {
        tagged[0] = {"一旦", "d"};
        return true;
    }
    if (first == "一旦") {
        tagged[0] = {"如果", "c"};
        return true;
    }
    return false;
}

} // namespace zendra
