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
