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

namespace zendra {

namespace {

bool verbTag(const std::string& tag)
{
    return !tag.empty() && tag[0] == 'v';
}

// A word that can be what a phrase is about: nouns of any kind, verbal nouns, places, and the
// position words of 在…里/中/上.
bool nominal(const std::pair<std::string, std::string>& token)
{
    const std::string& tag = token.second;
    return !tag.empty() && ((tag[0] == 'n' && tag != "ng") || tag == "vn" || tag == "f" || tag == "s");
}

bool demonstrative(const std::string& word)
{
    return isOneOf(word,
                   {"这", "这些", "这种", "这个", "这项", "这款", "该", "此", "各", "每", "那些", "那个", "那种"});
}

// Where the clause that holds word i ends: its comma or end mark, or the sentence's end.
std::size_t clauseEnd(const Tagged& tagged, std::size_t i)
{
    while (i < tagged.size() && !isPunctuation(tagged[i])) {
        ++i;
    }
    return i;
}

// Whether words [from, to) are a noun phrase that can follow a preposition: words that
// describe, then 的 and its head, or nouns alone (with a demonstrative, a number and a measure
// word before them). A verb only inside a 的 phrase (物流园公布的数据); a head right after 的 is a
// noun whatever its tag (用户的反馈, 反馈 tagged a verb). joins: items joined by 、 和 与 及 too.
// place: after 在, ending in a position word (里, 中, 下) or a time word, numbers allowed.
bool nounPhrase(const Tagged& tagged, std::size_t from, std::size_t to, bool joins, bool place)
{
    if (from >= to || to - from > 9 || charactersOf(tagged, from, to) > 18) {
        return false;
    }
    std::size_t head = from; // after the last 的
    for (std::size_t i = from; i < to; ++i) {
        const auto& [word, tag] = tagged[i];
        const bool join = joins && (word == "、" || word == "和" || word == "与" || word == "及");
        const bool number = place && HasDigit(word);
        if ((isPunctuation(tagged[i]) && !join) || (tag == "x" && !join && !number) || (tag == "c" && !join) ||
            tag == "p" || isOneOf(word, {"了", "着", "过", "是", "把", "被", "进行", "加以"})) {
            return false;
        }
        head = word == "的" ? i + 1 : head;
    }
    if (head == to || (head > from && head == from + 1)) {
        return false; // ends in 的, or opens with it
    }
    const std::size_t last = to - 1;
    if (place) {
        const auto& [word, tag] = tagged[last];
        if (!(tag == "t" || tag == "f" || word == "方面")) {
            return false;
        }
    } else if ((!nominal(tagged[last]) && !(head > from && head == last && CharacterCount(tagged[last].first) >= 2)) ||
               tagged[last].second == "f") {
        return false;
    }
    // The head: after 的 one or two words, the first a noun whatever its tag; else nouns.
    if (head > from && to - head > 2) {
        return false;
    }
    for (std::size_t i = head; i < to; ++i) {
        const auto& token = tagged[i];
        const bool joined =
            joins && (token.first == "、" || token.first == "和" || token.first == "与" || token.first == "及");
        const bool counted = place && (token.second == "m" || token.second == "mq" || token.second == "q" ||
                                       token.second == "t" || HasDigit(token.first));
        const bool headWord = head > from && i == head && CharacterCount(token.first) >= 2;
        const bool opener = head == from && i == from && token.second[0] == 'r' && demonstrative(token.first);
        if (!(nominal(token) || joined || counted || headWord || opener)) {
            return false;
        }
    }
    return true;
}

// Whether words [from, to) are what is done, to the clause's end: they open with a verb or an
// adverb; a verb is not followed by another verb (约定|进行: the phrase before is in doubt) and
// none by 的 (拍出的照片…: the clause's subject is longer than it looked), and no 是 comes in.
bool doingPhrase(const Tagged& tagged, std::size_t from, std::size_t to)
{
    if (from >= to || charactersOf(tagged, from, to) < 2) {
        return false;
    }
    const auto& [first, firstTag] = tagged[from];
    // Saying verbs the dictionary tags nouns (坦言).
    const bool saying = isOneOf(first, {"坦言", "表示", "介绍", "指出", "透露", "强调", "提醒", "建议"});
    if (!(verbTag(firstTag) || firstTag == "d" || firstTag == "ad" || saying) ||
        isOneOf(first, {"是", "为", "有", "在", "到", "像", "成为", "属于"})) {
        return false;
    }
    for (std::size_t i = from; i < to; ++i) {
        const auto& [word, tag] = tagged[i];
        if (word == "是") {
            return false;
        }
        // A modal before its verb (需要|处理) is no second verb.
        const bool modal = isOneOf(word, {"需要", "能", "能够", "会", "要", "可以", "应该", "可能", "开始", "继续"});
        if (tag == "v" && i + 1 < to && (tagged[i + 1].first == "的" || (tagged[i + 1].second == "v" && !modal))) {
            return false;
        }
    }
    return true;
}

// Adverbs and modals that stay with the subject when the phrase after them moves: they say when
// or whether, never which part of the doing (只, 也 and 不 would take another part in their
// scope once the phrase stands before the subject).
bool stayingAdverb(const std::string& word)
{
    return isOneOf(word, {"还", "将", "会", "已", "已经", "正在", "都", "还将", "将会", "需要", "要", "可以", "能"});
}

// The subject of a clause that opens at from and runs to to: one to three nouns (a demonstrative
// before them, a name the segmenter guessed among them) or a pronoun, then adverbs that stay with
// it; where the nouns end, or 0 when [from, to) is no such subject. Not a verbal noun: 预计 is cut
// as one (预计蔬菜价格在下旬会回升).
std::size_t subjectEnd(const Tagged& tagged, std::size_t from, std::size_t to)
{
    const auto noun = [&](std::size_t i) {
        const auto& [word, tag] = tagged[i];
        const bool guessedName =
            tag == "x" && !AsciiOnly(word) && !HasDigit(word) && CharacterCount(word) >= 2 && CharacterCount(word) <= 4;
        // 计划, 打算 and their like cut as nouns take the phrase into what is planned.
        return ((tag[0] == 'n' && tag != "ng") || guessedName) &&
               !isOneOf(word, {"计划", "打算", "准备", "希望", "决定", "预计", "要求"});
    };
    std::size_t end = from;
    if (end + 1 < to && tagged[end].second == "r" && demonstrative(tagged[end].first) && noun(end + 1)) {
        ++end;
    }
    while (end < to && end - from < 3 && noun(end)) {
        ++end;
    }
    if (end == from && from < to && tagged[from].second == "r" &&
        isOneOf(tagged[from].first, {"我们", "他们", "她们", "我", "他", "她", "你", "您", "你们", "大家"})) {
        ++end;
    }
    if (end == from) {
        return 0;
    }
    for (std::size_t i = end; i < to; ++i) {
        if (!stayingAdverb(tagged[i].first)) {
            return 0;
        }
    }
    return end;
}

// Whether a subject names who acts, so a phrase at the sentence's opening (根据数据，价格上涨:
// according to the figures) can move behind it and read as how he acts.
bool actsItself(const Tagged& tagged, std::size_t from, std::size_t to)
{
    const std::string& last = tagged[to - 1].first;
    if (to == from + 1 && tagged[from].second == "r") {
        return true;
    }
    static const std::string_view actors[] = {"人员", "员",   "师傅", "师",   "医生", "公司", "部门", "学校",
                                              "单位", "团队", "厂家", "商家", "记者", "专家", "政府", "局"};
    return std::any_of(std::begin(actors), std::end(actors),
                       [&](std::string_view actor) { return last.ends_with(actor); });
}

} // namespace

// "我们根据用户的反馈调整了设计" and "根据用户的反馈，我们调整了设计", "我们在日常使用的情况下
// 进行了测试" and "在日常使用的情况下，我们进行了测试" say the same: a phrase of 根据, 按照,
// 依照, 依据, 通过, 针对 or 在 between a clause's subject and its doing moves before the subject,
// and at a sentence's opening moves back behind a subject that acts. 在 only with a time or a
// position word (在北京 can be where he is). 从 stays: "从X，记者了解到" does not read.
bool MovePrepositionPhrase(Tagged& tagged, const RuleContext&)
{
    // 在 and 通过 are verbs too (他在家, 通过了考试): only where the segmenter tags them prepositions.
    const auto preposition = [](const std::pair<std::string, std::string>& token) {
        return isOneOf(token.first, {"根据", "按照", "依照", "依据", "针对"}) ||
               ((token.first == "在" || token.first == "通过") && token.second == "p");
    };
    // At the opening: P NP，S … → S … P NP …
    if (tagged.size() > 6 && preposition(tagged[0])) {
        std::size_t comma = 1;
        while (comma < tagged.size() && !isPunctuation(tagged[comma])) {
            ++comma;
        }
        if (comma < tagged.size() && IsComma(tagged[comma].first) &&
            nounPhrase(tagged, 1, comma, false, tagged[0].first == "在")) {
            const std::size_t end = clauseEnd(tagged, comma + 1);
            // The doing starts after the subject's nouns and the adverbs that stay with it.
            for (std::size_t doing = comma + 2; doing < end; ++doing) {
                const std::size_t nouns = subjectEnd(tagged, comma + 1, doing);
                if (nouns == 0 || !doingPhrase(tagged, doing, end)) {
                    continue;
                }
                // 根据 X at the opening may say where the news comes from, so only a subject that
                // acts takes it; a setting (在…中) holds wherever it stands, but the noun before a
                // verb may be the first of a compound (通话|降噪|功能): an adverb must follow it.
                const bool adverbAfter = nouns < doing || tagged[doing].second == "d";
                if (!actsItself(tagged, comma + 1, nouns) && (tagged[0].first != "在" || !adverbAfter)) {
                    return false;
                }
                Tagged moved(tagged.begin() + static_cast<std::ptrdiff_t>(comma + 1),
                             tagged.begin() + static_cast<std::ptrdiff_t>(doing));
                moved.insert(moved.end(), tagged.begin(), tagged.begin() + static_cast<std::ptrdiff_t>(comma));
                moved.insert(moved.end(), tagged.begin() + static_cast<std::ptrdiff_t>(doing), tagged.end());
                tagged = std::move(moved);
                return true;
            }
        }
        return false;
    }
    // Inside a clause: S … P NP doing → P NP，S … doing
    for (std::size_t p = 1; p + 2 < tagged.size(); ++p) {
        if (!preposition(tagged[p])) {
            continue;
        }
        const std::size_t start = clauseStart(tagged, p);
        // Behind a clause that is itself a phrase of purpose, reason, condition or time (为了…，
        // 如果…，…的话，…之后，) a second phrase before the subject piles up.
        const bool ledIn =
            start > 0 &&
            (isOneOf(tagged[0].first, {"为了", "由于", "因为", "如果", "假如", "要是", "只要", "一旦", "随着", "虽然",
                                       "尽管", "为", "在", "根据", "按照", "通过", "针对", "对于"}) ||
             (start >= 2 && isOneOf(tagged[start - 2].first, {"的话", "时", "时候", "后", "之后", "以后", "前", "之前",
                                                              "以前", "中", "里", "下"})));
        if (ledIn || subjectEnd(tagged, start, p) == 0) {
            continue;
        }
        const std::size_t end = clauseEnd(tagged, p);
        for (std::size_t doing = p + 2; doing < end; ++doing) {
            if (!nounPhrase(tagged, p + 1, doing, false, tagged[p].first == "在") || !doingPhrase(tagged, doing, end)) {
                continue;
            }
            Tagged moved(tagged.begin(), tagged.begin() + static_cast<std::ptrdiff_t>(start));
            moved.insert(moved.end(), tagged.begin() + static_cast<std::ptrdiff_t>(p),
                         tagged.begin() + static_cast<std::ptrdiff_t>(doing));
            moved.push_back({"，", "x"});
            moved.insert(moved.end(), tagged.begin() + static_cast<std::ptrdiff_t>(start),
                         tagged.begin() + static_cast<std::ptrdiff_t>(p));
            moved.insert(moved.end(), tagged.begin() + static_cast<std::ptrdiff_t>(doing), tagged.end());
            tagged = std::move(moved);
            return true;
        }
    }
    return false;
}

// "对数据进行分析" and "分析数据", "对蒸发器进行深度清洁" and "深度清洁蒸发器" say the same: 对 X
// 进行 (or 加以) and a verb that takes X as its object, the verb closing the clause, becomes the
// verb and X. Only verbs that take a thing done to (投票, 降温 do not), and an X that ends in a
// noun (对此进行回应 stays). "进行判断" with nothing to rebuild as an object stays as it is.
bool VerbForVerbalNoun(Tagged& tagged, const RuleContext&)
{
    static const std::string_view verbs[] = {
        "分析", "检查", "清洁", "清洗", "消毒", "处理", "调整", "测试", "评估", "维修", "保养", "更新", "整改",
        "修复", "审核", "核实", "比较", "统计", "管理", "监测", "检测", "改造", "升级", "宣传", "培训", "保护",
        "验收", "备份", "修改", "筛选", "排查", "登记", "整理", "调查", "研究", "讨论", "检验", "审查", "清理",
        "加工", "包装", "标注", "记录", "测量", "优化", "完善", "整治", "治理", "修剪", "冲洗", "打磨", "加固",
        "翻新", "维护", "指导", "教育", "表彰", "奖励", "处罚", "补偿", "赔偿", "回访", "考核", "监督", "鉴定",
        "识别", "排序", "汇总", "分类", "编辑", "删除", "替换", "复制", "压缩", "加密", "校准", "调试", "安装",
        "拆卸", "评价", "评测", "解读", "介绍", "判断", "核查", "审批", "复查", "检修"};
    static const std::string_view manners[] = {"深度", "全面", "定期", "详细", "认真", "严格", "统一", "集中",
                                               "彻底", "初步", "仔细", "专业", "系统", "及时", "重点", "逐一"};
    const auto verbAt = [](const std::string& word) {
        return std::find(std::begin(verbs), std::end(verbs), word) != std::end(verbs);
    };
    const auto mannerAt = [](const std::string& word) {
        return std::find(std::begin(manners), std::end(manners), word) != std::end(manners);
    };
    for (std::size_t at = 0; at + 3 < tagged.size(); ++at) {
        if (tagged[at].first != "对" || tagged[at].second != "p") {
            continue;
        }
        std::size_t doing = at + 1;
        while (doing < tagged.size() && tagged[doing].first != "进行" && tagged[doing].first != "加以" &&
               !IsComma(tagged[doing].first) && !IsSentenceEnd(tagged[doing].first)) {
            ++doing;
        }
        if (doing == tagged.size() || (tagged[doing].first != "进行" && tagged[doing].first != "加以") ||
            !nounPhrase(tagged, at + 1, doing, true, false)) {
            continue;
        }
        std::size_t next = doing + 1;
        const bool le = next < tagged.size() && tagged[next].first == "了";
        next += le ? 1 : 0;
        // The verb, with a word of manner before it as its own word or in one with it (深度清洁).
        Tagged verb;
        if (next < tagged.size() && mannerAt(tagged[next].first) && next + 1 < tagged.size() &&
            verbAt(tagged[next + 1].first)) {
            verb = {tagged[next], {tagged[next + 1].first, "v"}};
            next += 2;
        } else if (next < tagged.size() && verbAt(tagged[next].first)) {
            verb = {{tagged[next].first, "v"}};
            next += 1;
        } else if (next < tagged.size() && CharacterCount(tagged[next].first) == 4) {
            const std::string& word = tagged[next].first;
            const std::string manner = word.substr(0, word.size() / 2);
            const std::string done = word.substr(word.size() / 2);
            if (!mannerAt(manner) || !verbAt(done)) {
                continue;
            }
            verb = {{manner, "d"}, {done, "v"}};
            next += 1;
        } else {
            continue;
        }
        if (next < tagged.size() && !isPunctuation(tagged[next])) {
            continue;
        }
        Tagged rebuilt(tagged.begin(), tagged.begin() + static_cast<std::ptrdiff_t>(at));
        rebuilt.insert(rebuilt.end(), verb.begin(), verb.end());
        if (le) {
            rebuilt.push_back({"了", "ul"});
        }
        rebuilt.insert(rebuilt.end(), tagged.begin() + static_cast<std::ptrdiff_t>(at + 1),
                       tagged.begin() + static_cast<std::ptrdiff_t>(doing));
        rebuilt.insert(rebuilt.end(), tagged.begin() + static_cast<std::ptrdiff_t>(next), tagged.end());
        tagged = std::move(rebuilt);
        return true;
    }
    return false;
}

} // namespace zendra
