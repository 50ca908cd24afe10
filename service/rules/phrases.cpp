#include "service/rules/sentence_rules.h"

#include "service/synonyms.h"

#include <algorithm>
#include <iterator>
#include <utility>

namespace zendra {

// "一个安静空间" reads as "一个安静的空间": a two-character adjective that opens a phrase and
// describes the noun right after it takes 的, where the model reads the result as well. Not
// the other way: a 的 after an adjective often closes a longer phrase (操作简单的电饭煲), and
// dropping it would bind the adjective to the noun alone. Once a sentence.
bool VaryAttributiveDe(Tagged& tagged, const RuleContext& context)
{
    const auto opensPhrase = [&](std::size_t i) {
        if (i == 0) {
            return true;
        }
        const std::string& tag = tagged[i - 1].second;
        return tag == "x" || tag == "q" || tag == "m" || tag == "mq";
    };
    for (std::size_t i = 0; i + 1 < tagged.size(); ++i) {
        const auto& adjective = tagged[i];
        const auto& noun = tagged[i + 1];
        if (adjective.second != "a" || CharacterCount(adjective.first) != 2 || !opensPhrase(i) ||
            noun.second[0] != 'n' || CharacterCount(noun.first) < 2 || HasDigit(noun.first) || AsciiOnly(noun.first)) {
            continue;
        }
        // A 的 or a noun after the noun makes the pair part of a longer phrase; leave it.
        if (i + 2 < tagged.size() && (tagged[i + 2].first == "的" || tagged[i + 2].second[0] == 'n')) {
            continue;
        }
        Tagged changed = tagged;
        changed.insert(changed.begin() + static_cast<std::ptrdiff_t>(i + 1), {"的", "uj"});
        if (context.weighs() && context.sentenceCost(changed) > context.sentenceCost(tagged) + 1.0) {
            continue;
        }
        tagged = std::move(changed);
        return true;
    }
    return false;
}

// "约150台" and "150台左右" say the same: an approximate amount is given either way, the
// number itself untouched. Once a sentence.
bool VaryApproximation(Tagged& tagged, const RuleContext&)
{
    const auto amount = [](const std::pair<std::string, std::string>& token) {
        return token.second == "m" || token.second == "mq" || HasDigit(token.first) || token.first == "%" ||
               token.first == "％";
    };
    for (std::size_t i = 0; i + 1 < tagged.size(); ++i) {
        const std::string& word = tagged[i].first;
        if ((word == "约" || word == "大约" || word == "大概") && amount(tagged[i + 1])) {
            // The amount runs over the number and the measure words after it.
            std::size_t end = i + 1;
            while (end < tagged.size() && (amount(tagged[end]) || tagged[end].second == "q")) {
                ++end;
            }
            // A one-character word right after the number is mostly its measure word, whatever
            // its tag (3600|只 tagged "only"): 左右 cannot come between them.
            if (end < tagged.size() && (tagged[end].first == "左右" || tagged[end].first == "上下" ||
                                        tagged[end].second[0] == 'n' || tagged[end].first == "的" ||
                                        (CharacterCount(tagged[end].first) == 1 && !IsComma(tagged[end].first) &&
                                         !IsSentenceEnd(tagged[end].first)))) {
                continue; // 约150台车: the amount binds to what follows
            }
            tagged.insert(tagged.begin() + static_cast<std::ptrdiff_t>(end), {"左右", "m"});
            tagged.erase(tagged.begin() + static_cast<std::ptrdiff_t>(i));
            return true;
        }
        if (tagged[i + 1].first == "左右" && amount(tagged[i]) &&
            (i + 2 == tagged.size() || IsComma(tagged[i + 2].first) || IsSentenceEnd(tagged[i + 2].first))) {
            std::size_t start = i;
            while (start > 0 && (amount(tagged[start - 1]) || tagged[start - 1].second == "q")) {
                --start;
            }
            // Only a plain amount: one that starts with a number, after a verb or a comma.
            if (!HasDigit(tagged[start].first) ||
                (start > 0 && tagged[start - 1].second[0] != 'v' && !IsComma(tagged[start - 1].first))) {
                continue;
            }
            tagged.erase(tagged.begin() + static_cast<std::ptrdiff_t>(i + 1));
            tagged.insert(tagged.begin() + static_cast<std::ptrdiff_t>(start), {"约", "d"});
            return true;
        }
    }
    return false;
}

// "增长了65%" and "增长65%" say the same: between a verb and the amount it reached, 了 adds
// nothing a reader needs.
bool DropLeBeforeAmount(Tagged& tagged, const RuleContext&)
{
    for (std::size_t i = 1; i + 1 < tagged.size(); ++i) {
        if (tagged[i].first == "了" && !tagged[i - 1].second.empty() && tagged[i - 1].second[0] == 'v' &&
            CharacterCount(tagged[i - 1].first) >= 2 && HasDigit(tagged[i + 1].first)) {
            tagged.erase(tagged.begin() + static_cast<std::ptrdiff_t>(i));
            return true;
        }
    }
    return false;
}

// "完成之后" and "完成后", "开馆之前" and "开馆前" say the same after a verb, a noun or an
// amount. Once a sentence.
bool VaryAfterBefore(Tagged& tagged, const RuleContext&)
{
    static const std::pair<std::string_view, std::string_view> forms[] = {
        {"之后", "后"}, {"后", "之后"}, {"之前", "前"}, {"前", "之前"}};
    for (std::size_t i = 1; i < tagged.size(); ++i) {
        const std::string& tag = tagged[i - 1].second;
        const bool anchored = !tag.empty() && (tag[0] == 'v' || tag[0] == 'n' || tag == "m" || tag == "t") &&
                              CharacterCount(tagged[i - 1].first) >= 2 && !IsNameTag(tag);
        // The short form only where a pause or the sentence's end follows, so it never runs
        // into the next word (后来, 前面).
        const bool closes =
            i + 1 == tagged.size() || IsComma(tagged[i + 1].first) || IsSentenceEnd(tagged[i + 1].first);
        if (!anchored || !closes) {
            continue;
        }
        for (const auto& [from, to] : forms) {
            if (tagged[i].first == from) {
                tagged[i] = {std::string(to), "f"};
                return true;
            }
        }
    }
    return false;
}

} // namespace zendra

namespace zendra {

// "噪音不会太大", "噪音不算大" and "噪音不太大" say much the same: a mild denial of a one-character
// quality that ends its clause is made either way (不会太 → 不算 → 不太 → 不算).
bool VaryMildNegation(Tagged& tagged, const RuleContext&)
{
    static const std::string_view qualities[] = {"大", "高", "低", "贵", "多", "少", "长", "短", "重", "难", "快",
                                                 "慢", "远", "亮", "暗", "热", "冷", "响", "吵", "小", "差", "硬"};
    const auto quality = [](std::string_view text) {
        return std::find(std::begin(qualities), std::end(qualities), text) != std::end(qualities);
    };
    const auto closes = [&](std::size_t i) {
        return i == tagged.size() || IsComma(tagged[i].first) || IsSentenceEnd(tagged[i].first);
    };
    for (std::size_t i = 0; i < tagged.size(); ++i) {
        const std::string& word = tagged[i].first;
        // The segmenter cuts these runs variously: 不会|太大, 不太高 as one guessed word, 不算|高.
        if (word == "不会" && i + 1 < tagged.size() && closes(i + 2) && tagged[i + 1].first.starts_with("太") &&
            quality(std::string_view(tagged[i + 1].first).substr(3))) {
            const std::string rest = tagged[i + 1].first.substr(3);
            tagged[i] = {"不算", "v"};
            tagged[i + 1] = {rest, "a"};
            return true;
        }
        if (word.size() == 9 && word.starts_with("不太") && closes(i + 1) &&
            quality(std::string_view(word).substr(6))) {
            const std::string rest = word.substr(6);
            tagged[i] = {"不算", "v"};
            tagged.insert(tagged.begin() + static_cast<std::ptrdiff_t>(i + 1), {rest, "a"});
            return true;
        }
        if (word == "不算" && i + 1 < tagged.size() && closes(i + 2) && quality(tagged[i + 1].first)) {
            tagged[i] = {"不太", "d"};
            return true;
        }
    }
    return false;
}

} // namespace zendra

namespace zendra {

namespace {

bool closesClause(const Tagged& tagged, std::size_t i)
{
    return i == tagged.size() || IsComma(tagged[i].first) || IsSentenceEnd(tagged[i].first);
}

bool isNumber(const std::pair<std::string, std::string>& token)
{
    return HasDigit(token.first) || ((token.second == "m" || token.second == "mq") && HasChineseNumeral(token.first));
}

// Where an amount that starts at i ends when it closes its clause: an optional rate (每台,
// 每|小时), a number, its measure words and 左右; 0 when no such amount starts there.
std::size_t amountToClauseEnd(const Tagged& tagged, std::size_t i)
{
    if (i < tagged.size() && tagged[i].first.starts_with("每")) {
        i += tagged[i].first == "每" ? 2 : 1;
    }
    if (i >= tagged.size() || !isNumber(tagged[i])) {
        return 0;
    }
    std::size_t end = i + 1;
    while (end < tagged.size() && !closesClause(tagged, end) &&
           (isNumber(tagged[end]) || tagged[end].second == "q" || tagged[end].second == "m" ||
            tagged[end].first == "左右" || (CharacterCount(tagged[end].first) == 1 && tagged[end].first != "的"))) {
        ++end;
    }
    return closesClause(tagged, end) ? end : 0;
}

} // namespace

// "价格为每公斤36元" and "价格是每公斤36元" say the same: a noun's amount that closes the clause
// is given with 为 or 是. Not where the amount goes on (学校为2000名学生提供午餐: 为 is "for").
bool VaryAmountCopula(Tagged& tagged, const RuleContext&)
{
    for (std::size_t i = 1; i + 1 < tagged.size(); ++i) {
        const std::string& word = tagged[i].first;
        const std::string& before = tagged[i - 1].second;
        if ((word != "为" && word != "是") || amountToClauseEnd(tagged, i + 1) == 0) {
            continue;
        }
        // 为 after a doing (柜机清洗为每台120元) names its price; 是 only after a plain noun.
        const bool noun = before == "n" || before == "vn" || (word == "为" && before == "v");
        if (!noun) {
            continue;
        }
        tagged[i] = word == "为" ? std::pair<std::string, std::string>{"是", "v"}
                                 : std::pair<std::string, std::string>{"为", "p"};
        return true;
    }
    return false;
}

// "公司成立于2010年" and "公司于2010年成立" say the same, where the year closes the clause.
bool MoveFoundingYear(Tagged& tagged, const RuleContext&)
{
    const auto founding = [](const std::string& word) {
        return word == "成立" || word == "创立" || word == "创办" || word == "始建" || word == "建成" ||
               word == "落成" || word == "开业";
    };
    const auto yearAt = [&](std::size_t i) {
        return i + 1 < tagged.size() && HasDigit(tagged[i].first) && tagged[i + 1].first == "年";
    };
    for (std::size_t i = 0; i + 3 < tagged.size(); ++i) {
        if (founding(tagged[i].first) && tagged[i + 1].first == "于" && yearAt(i + 2) && closesClause(tagged, i + 4)) {
            const auto verb = tagged[i];
            tagged.erase(tagged.begin() + static_cast<std::ptrdiff_t>(i));
            tagged.insert(tagged.begin() + static_cast<std::ptrdiff_t>(i + 3), verb);
            return true;
        }
        if (tagged[i].first == "于" && yearAt(i + 1) && founding(tagged[i + 3].first) && closesClause(tagged, i + 4) &&
            i > 0 && !IsComma(tagged[i - 1].first)) {
            const auto verb = tagged[i + 3];
            tagged.erase(tagged.begin() + static_cast<std::ptrdiff_t>(i + 3));
            tagged.insert(tagged.begin() + static_cast<std::ptrdiff_t>(i), verb);
            return true;
        }
    }
    return false;
}

// "诊所现有执业医师8名" and "诊所现有8名执业医师", "新增停车位1500个" and "新增1500个停车位" say
// the same: a head count after what is counted goes before it, where a having or receiving verb
// takes both and the count closes the clause. Amounts that are no head count (元, 克) stay.
bool CountBeforeNoun(Tagged& tagged, const RuleContext&)
{
    static const std::string_view verbs[] = {"现有", "拥有", "新增", "共有", "配有", "设有", "接待", "招收", "聘请"};
    static const std::string_view counters[] = {"名", "个", "位", "台", "家", "辆", "人", "人次", "款",
                                                "种", "间", "所", "座", "支", "件", "套", "张",   "部"};
    const auto counter = [](std::string measure) {
        for (const std::string_view more : {"多", "余"}) {
            if (measure.starts_with(more)) {
                measure.erase(0, more.size());
            }
        }
        if (measure.starts_with("万")) {
            measure.erase(0, std::string_view("万").size());
        }
        return std::find(std::begin(counters), std::end(counters), measure) != std::end(counters);
    };
    for (std::size_t v = 0; v + 3 < tagged.size(); ++v) {
        if (std::find(std::begin(verbs), std::end(verbs), tagged[v].first) == std::end(verbs)) {
            continue;
        }
        std::size_t from = v + 1;
        if (tagged[from].first == "了") {
            ++from;
        }
        // What is counted: nouns, with describing words and a 的 phrase before the last noun.
        std::size_t number = from;
        while (number < tagged.size() && !closesClause(tagged, number) && !isNumber(tagged[number])) {
            const std::string& tag = tagged[number].second;
            if (!(tag[0] == 'n' || tag[0] == 'v' || tag == "b" || tag == "a" || tagged[number].first == "的")) {
                break;
            }
            ++number;
        }
        if (number == from || number - from > 6 || number + 2 != amountToClauseEnd(tagged, number) ||
            tagged[number - 1].second[0] != 'n' || !HasDigit(tagged[number].first) ||
            !counter(tagged[number + 1].first)) {
            continue;
        }
        Tagged moved(tagged.begin(), tagged.begin() + static_cast<std::ptrdiff_t>(from));
        moved.push_back(tagged[number]);
        moved.push_back(tagged[number + 1]);
        moved.insert(moved.end(), tagged.begin() + static_cast<std::ptrdiff_t>(from),
                     tagged.begin() + static_cast<std::ptrdiff_t>(number));
        moved.insert(moved.end(), tagged.begin() + static_cast<std::ptrdiff_t>(number + 2), tagged.end());
        tagged = std::move(moved);
        return true;
    }
    return false;
}

// "温差达到10摄氏度" and "温差达10摄氏度" say the same before an amount.
bool VaryReachAmount(Tagged& tagged, const RuleContext&)
{
    for (std::size_t i = 1; i + 1 < tagged.size(); ++i) {
        if ((tagged[i].first == "达到" || tagged[i].first == "达") && HasDigit(tagged[i + 1].first)) {
            tagged[i] = {tagged[i].first == "达到" ? "达" : "达到", "v"};
            return true;
        }
    }
    return false;
}

} // namespace zendra
