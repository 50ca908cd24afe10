#include "service/rules/sentence_rules.h"

#include "service/synonyms.h"

#include <algorithm>
#include <iterator>
#include <utility>

namespace zendra {

namespace {

// Words of a sentence whose parts must stay in their order: they refer to it (respectively,
// in turn, the former), lead from one part to another or compare them (any word with 比).
constexpr std::string_view kOrderWords[] = {"分别", "依次", "先后", "各自", "前者", "后者", "顺序", "排名", "从",
                                            "到",   "至",   "至于", "然后", "之后", "以后", "之前", "以前", "首先",
                                            "其次", "最后", "第一", "第二", "由",   "向",   "给",   "把",   "被",
                                            "相较", "不如", "胜过", "超过", "高于", "低于", "多于", "少于", "变成"};

bool holdsOrderWord(const Tagged& tagged)
{
    for (const auto& token : tagged) {
        if (token.first.find("比") != std::string::npos ||
            std::find(std::begin(kOrderWords), std::end(kOrderWords), token.first) != std::end(kOrderWords)) {
            return true;
        }
    }
    return false;
}

bool isPlainNoun(const Tagged::value_type& token)
{
    return (token.second == "n" || token.second == "vn" || token.second == "nz") && CharacterCount(token.first) >= 2 &&
           !HasDigit(token.first) && !AsciiOnly(token.first);
}

} // namespace

// "价格和质量" reads as "质量和价格", and a list "空调、冰箱和洗衣机" as "冰箱、空调和洗衣机":
// the first two of plain nouns joined by 和, 与, 及, 以及 or 、 trade places. Not where a word
// before binds the first (红色的苹果和香蕉), a word after may bind the last to it, or the
// sentence refers to the order; and only where the model reads the new order as well.
bool SwapCoordinated(Tagged& tagged, const RuleContext& context)
{
    static const std::string_view joins[] = {"和", "与", "及", "以及", "、"};
    const bool anyJoin = std::any_of(tagged.begin(), tagged.end(), [](const auto& token) {
        return std::find(std::begin(joins), std::end(joins), token.first) != std::end(joins);
    });
    if (!anyJoin || holdsOrderWord(tagged)) {
        return false;
    }
    for (std::size_t i = 0; i + 2 < tagged.size(); ++i) {
        const bool joined = std::any_of(std::begin(joins), std::end(joins),
                                        [&](std::string_view join) { return tagged[i + 1].first == join; });
        if (!joined || !isPlainNoun(tagged[i]) || !isPlainNoun(tagged[i + 2]) ||
            tagged[i].first == tagged[i + 2].first) {
            continue;
        }
        if (i > 0) {
            const auto& before = tagged[i - 1];
            if (before.first == "的" || before.second[0] == 'a' || before.second[0] == 'n' || before.second == "m" ||
                before.second == "q" || before.second == "mq" || before.second[0] == 'r') {
                continue;
            }
        }
        // In a list the last item comes after the last joint; a list of two has one.
        std::size_t last = i + 2;
        while (last + 2 < tagged.size() &&
               std::any_of(std::begin(joins), std::end(joins),
                           [&](std::string_view join) { return tagged[last + 1].first == join; }) &&
               isPlainNoun(tagged[last + 2])) {
            last += 2;
        }
        // What follows the last item must close the phrase: a pause, 的 or 等, an adverb, a
        // preposition or a joining word. A noun, an adjective or a verb may bind the last item
        // to itself, and the segmenter's tags do not tell which (老字号招牌 is cut 老字号|招牌
        // with 招牌 tagged a verb, 薄荷绿 is cut 薄荷|绿).
        if (last + 1 < tagged.size()) {
            const std::string& tag = tagged[last + 1].second;
            if (tag != "x" && tag[0] != 'u' && tag != "d" && tag != "p" && tag != "c") {
                continue;
            }
        }
        // Items joined by 、 may be clauses of their own (摆放杂乱、油烟较大): only a list that
        // visibly ends (等, 的, a pause or the sentence's end) is taken for one.
        bool enumerated = false;
        for (std::size_t k = i + 1; k < last; k += 2) {
            enumerated = enumerated || tagged[k].first == "、";
        }
        if (enumerated && last + 1 < tagged.size()) {
            static const std::string_view ends[] = {"等", "等等", "的", "，", "。", "；", "！", "？"};
            if (std::find(std::begin(ends), std::end(ends), tagged[last + 1].first) == std::end(ends)) {
                continue;
            }
        }
        const double before = context.weighs() ? context.sentenceCost(tagged) : 0.0;
        std::swap(tagged[i], tagged[i + 2]);
        if (context.weighs() && context.sentenceCost(tagged) > before + 1.0) {
            std::swap(tagged[i], tagged[i + 2]);
            continue;
        }
        return true;
    }
    return false;
}

// "由于天气寒冷，比赛推迟。" reads as "比赛推迟，这是因为天气寒冷。": a sentence that opens
// with its one reason clause gives the result first. The result's own 所以 or 因此 goes.
bool MoveReasonBehind(Tagged& tagged, const RuleContext&)
{
    if (tagged.size() < 6 || (tagged[0].first != "因为" && tagged[0].first != "由于") ||
        !IsSentenceEnd(tagged.back().first) || tagged.back().first == "？") {
        return false;
    }
    std::size_t comma = 1;
    while (comma < tagged.size() && !IsComma(tagged[comma].first)) {
        ++comma;
    }
    const std::size_t end = tagged.size() - 1;
    if (comma < 3 || comma + 3 > end) {
        return false;
    }
    std::size_t result = comma + 1;
    const std::string& lead = tagged[result].first;
    if (lead == "所以" || lead == "因此" || lead == "因而" || lead == "故而") {
        ++result;
    }
    for (std::size_t i = result; i < end; ++i) {
        const std::string& word = tagged[i].first;
        // A second reason, a condition, or a result that leans on what came before stays as
        // it is: the reason holds for the whole of such a result, not for its last clause.
        if (word == "因为" || word == "由于" || word == "如果" || word == "假如" || word == "若" || word == "只要" ||
            word == "一旦" || word == "这" || word == "此" || word == "这样" || word == "它" || word == "他" ||
            word == "她" || word == "他们" || word == "其" || word == "也" || word == "却" || word == "就" ||
            word == "才" || word == "还") {
            return false;
        }
    }
    if (result + 2 > end) {
        return false;
    }
    Tagged rebuilt(tagged.begin() + static_cast<std::ptrdiff_t>(result),
                   tagged.begin() + static_cast<std::ptrdiff_t>(end));
    rebuilt.push_back({"，", "x"});
    rebuilt.push_back({"这", "r"});
    rebuilt.push_back({"是", "v"});
    rebuilt.push_back({"因为", "c"});
    rebuilt.insert(rebuilt.end(), tagged.begin() + 1, tagged.begin() + static_cast<std::ptrdiff_t>(comma));
    rebuilt.push_back(tagged.back());
    tagged = std::move(rebuilt);
    return true;
}

// "公园近日迎来了候鸟" and "近日，公园迎来了候鸟" say the same: a time word between a subject of
// nouns and its verb moves to the front of the sentence, and one at the front moves behind such
// a subject. Only where the subject is nouns alone, so that the time word never lands inside a
// phrase (位于…的公园近日 stays), and never a date: those are numbers.
bool MoveTimeWord(Tagged& tagged, const RuleContext&)
{
    const auto timeWord = [](const std::pair<std::string, std::string>& token) {
        return token.second == "t" && CharacterCount(token.first) >= 2 && !HasDigit(token.first) &&
               !HasChineseNumeral(token.first);
    };
    const auto subjectWord = [](const std::pair<std::string, std::string>& token) {
        return !token.second.empty() && token.second[0] == 'n' && !HasDigit(token.first) && !AsciiOnly(token.first);
    };
    const auto verbNext = [](const std::pair<std::string, std::string>& token) {
        return !token.second.empty() && (token.second[0] == 'v' || token.second == "d" || token.second == "p");
    };
    // "禾田电器今年推出的这款电饭煲定价…": the verb opens a phrase that describes the real
    // subject; the time word belongs to that phrase and stays in it.
    const auto describes = [&](std::size_t verb) { return verb + 1 < tagged.size() && tagged[verb + 1].first == "的"; };
    // The subject: one to four nouns from first, then a verb, an adverb or a preposition.
    const auto subjectEnd = [&](std::size_t first) -> std::size_t {
        std::size_t end = first;
        while (end < tagged.size() && end - first < 4 && subjectWord(tagged[end])) {
            ++end;
        }
        return end > first ? end : 0;
    };
    if (tagged.size() < 5) {
        return false;
    }
    if (timeWord(tagged[0]) && IsComma(tagged[1].first)) {
        const std::size_t end = subjectEnd(2);
        if (end == 0 || end >= tagged.size() || !verbNext(tagged[end]) || describes(end)) {
            return false;
        }
        const auto time = tagged[0];
        Tagged moved(tagged.begin() + 2, tagged.begin() + static_cast<std::ptrdiff_t>(end));
        moved.push_back(time);
        moved.insert(moved.end(), tagged.begin() + static_cast<std::ptrdiff_t>(end), tagged.end());
        tagged = std::move(moved);
        return true;
    }
    const std::size_t end = subjectEnd(0);
    if (end == 0 || end + 1 >= tagged.size() || !timeWord(tagged[end]) || !verbNext(tagged[end + 1]) ||
        describes(end + 1)) {
        return false;
    }
    Tagged moved{tagged[end], {"，", "x"}};
    moved.insert(moved.end(), tagged.begin(), tagged.begin() + static_cast<std::ptrdiff_t>(end));
    moved.insert(moved.end(), tagged.begin() + static_cast<std::ptrdiff_t>(end + 1), tagged.end());
    tagged = std::move(moved);
    return true;
}

} // namespace zendra
