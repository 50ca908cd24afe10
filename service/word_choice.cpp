#include "service/word_choice.h"

#include "service/language_model.h"

#include <cppjieba/Jieba.hpp>

#include <algorithm>
#include <cmath>

namespace zendra {

namespace {

// The dictionary's entry for a word, none when the dictionary does not know it.
const cppjieba::DictUnit* dictionaryEntry(const cppjieba::DictTrie& dictionary, const std::string& text)
{
    cppjieba::RuneStrArray runes;
    return cppjieba::DecodeUTF8RunesInString(text, runes) ? dictionary.Find(runes.begin(), runes.end()) : nullptr;
}

// The model's ids of the words before word i, back to the start of its run of Chinese words.
void idsBefore(const std::vector<std::vector<unsigned>>& ids, std::size_t i, std::vector<unsigned>& out)
{
    out.clear();
    std::size_t start = i;
    std::size_t count = 0;
    while (start > 0 && !ids[start - 1].empty() && count < 2) {
        --start;
        count += ids[start].size();
    }
    for (std::size_t k = start; k < i; ++k) {
        out.insert(out.end(), ids[k].begin(), ids[k].end());
    }
}

// The ids of a word followed by up to two ids of the words after it, within its run.
void idsWithFollowing(const std::vector<unsigned>& word, const std::vector<std::vector<unsigned>>& ids, std::size_t i,
                      std::vector<unsigned>& out)
{
    out = word;
    std::size_t added = 0;
    for (std::size_t k = i + 1; k < ids.size() && !ids[k].empty() && added < 2; ++k) {
        for (const unsigned id : ids[k]) {
            if (added < 2) {
                out.push_back(id);
                ++added;
            }
        }
    }
}

} // namespace

const StrengthRules& RulesOf(Strength strength)
{
    // Light changes fewer words and spaces them out; strong takes every change that makes
    // anything new and accepts rarer partners.
    static const StrengthRules kLight{0.6, 0.8, kSpan, true, 0.3, 2.0, Strength::Light};
    static const StrengthRules kNormal{0.9, 1.0, 1, false, 0.1, 5.0, Strength::Normal};
    static const StrengthRules kStrong{1.0, 1.0, 1, false, 0.05, 7.0, Strength::Strong};
    switch (strength) {
    case Strength::Light:
        return kLight;
    case Strength::Strong:
        return kStrong;
    case Strength::Normal:
        break;
    }
    return kNormal;
}

WordChoice::WordChoice(const cppjieba::DictTrie& dictionary, const SynonymTable& synonyms,
                       const std::unordered_map<std::string, WordInfo>& words,
                       const std::unordered_set<std::string>& terms, const LanguageModel* model)
    : m_dictionary(dictionary), m_synonyms(synonyms), m_words(words), m_terms(terms), m_model(model)
{
}

const WordInfo* WordChoice::info(const std::string& word) const
{
    const auto found = m_words.find(word);
    return found == m_words.end() ? nullptr : &found->second;
}

bool WordChoice::inDictionary(const std::string& word) const
{
    return dictionaryEntry(m_dictionary, word) != nullptr;
}

void WordChoice::partnersOf(const std::string& word, const std::string& tag, bool inTitle, ArticleChoices& choices,
                            std::vector<Partner>& partners) const
{
    partners.clear();
    const std::vector<Synonym>* list = m_synonyms.candidates(word);
    if (list == nullptr) {
        return; // most words: nothing more to look up
    }
    const bool trusted = m_synonyms.trusted(word);
    if (choices.kept.count(word) != 0 || m_terms.count(word) != 0 || IsNameTag(tag) || HasDigit(word) ||
        AsciiOnly(word) || (!trusted && (tag == "m" || tag == "mq" || tag == "q" || HasChineseNumeral(word)))) {
        return;
    }
    // Some words stay as they were throughout, so the text keeps a little of its own voice. A title
    // has too few words for that: each one that may change is its only chance to read new.
    if (choices.staying.count(word) != 0) {
        return;
    }
    std::uniform_real_distribution<double> unit(0.0, 1.0);
    if (!inTitle && choices.decided.insert(word).second &&
        unit(choices.random) > (trusted ? choices.rules->trustedChance : choices.rules->untrustedChance)) {
        choices.staying.insert(word);
        return;
    }
    // A partner much rarer than the word reads oddly even where it fits; the more common a
    // partner, the likelier it is picked (by the square of its frequency).
    const WordInfo* own = info(word);
    const double ownFrequency = own != nullptr ? static_cast<double>(own->frequency) : 0.0;
    for (const Synonym& candidate : *list) {
        if (!FitsTag(candidate, tag)) {
            continue;
        }
        const WordInfo* known = info(candidate.word);
        const double frequency = known != nullptr ? static_cast<double>(known->frequency) : 0.0;
        // Our own table's partners were chosen to fit; where the model weighs each in its
        // place, a rarer one of them (亦 for 也) is left to it.
        const double rarest = trusted && m_model ? 0.1 * choices.rules->rarestPartner : choices.rules->rarestPartner;
        if (frequency >= rarest * ownFrequency) {
            partners.push_back({&candidate.word, candidate.weight * (frequency + 1.0) * (frequency + 1.0), 0.0});
        }
    }
}

bool WordChoice::readsAsWord(const std::string& first, const std::string& second, const std::string& than) const
{
    if (first.empty() || second.empty()) {
        return false;
    }
    const cppjieba::DictUnit* across = dictionaryEntry(m_dictionary, first + second);
    if (across == nullptr) {
        return false; // mostly
    }
    const cppjieba::DictUnit* word = dictionaryEntry(m_dictionary, than);
    return word == nullptr || across->weight >= word->weight;
}

bool WordChoice::cutInDoubt(const Tagged& tagged, std::size_t i) const
{
    const auto& [word, tag] = tagged[i];
    // A word the segmenter cut off a one-character ending or head (讨论|室, 网|店) is part
    // of a compound; its partner need not make one.
    const auto boundCharacter = [&](std::size_t k) {
        return k < tagged.size() && CharacterCount(tagged[k].first) == 1 &&
               (tagged[k].second[0] == 'n' || tagged[k].second[0] == 'k' || tagged[k].second == "ng");
    };
    // Where the word's edge and a neighbour's make a word at least as common (这一项|目的 for
    // 这一|项目|的), the cut is in doubt: the word may not be the one the sentence means.
    // A word right after a number is part of the amount (600|多种 is 600多|种).
    const std::string before = i > 0 ? LastCharacter(tagged[i - 1].first) : std::string();
    const std::string after = i + 1 < tagged.size() ? FirstCharacter(tagged[i + 1].first) : std::string();
    const bool afterNumber = i > 0 && HasDigit(tagged[i - 1].first);
    // A word the dictionary does not know, which the segmenter guessed, is mostly a name,
    // and the ordinary noun after it is often the rest of the name (行途|户外, 声岚|科技).
    const bool afterGuessedWord = i > 0 && (tag[0] == 'n' || tag == "s") && CharacterCount(tagged[i - 1].first) >= 2 &&
                                  !AsciiOnly(tagged[i - 1].first) && !HasDigit(tagged[i - 1].first) &&
                                  !inDictionary(tagged[i - 1].first);
    return afterNumber || afterGuessedWord || boundCharacter(i + 1) || (i > 0 && boundCharacter(i - 1)) ||
           readsAsWord(before, FirstCharacter(word), word) || readsAsWord(LastCharacter(word), after, word);
}

void WordChoice::dropClashing(const Tagged& tagged, std::size_t i, std::vector<Partner>& partners) const
{
    const std::string before = i > 0 ? LastCharacter(tagged[i - 1].first) : std::string();
    const std::string after = i + 1 < tagged.size() ? FirstCharacter(tagged[i + 1].first) : std::string();
    // Two connectives or prepositions side by side (以及与) hold each other up; changing
    // either stacks two that cannot stand together (及和). The dictionary tags the modal 可以 a
    // connective: before a preposition (可以从官网下载) it is still a modal and may change.
    const auto joins = [&](std::size_t k) {
        return k < tagged.size() && (tagged[k].second == "c" || tagged[k].second == "p") && tagged[k].first != "可以";
    };
    if (joins(i) && ((i > 0 && joins(i - 1)) || joins(i + 1))) {
        partners.clear();
        return;
    }
    // "将把" must not become "将将", and a partner must not read as one word with a
    // neighbour's edge either, one more common than the partner itself.
    partners.erase(std::remove_if(partners.begin(), partners.end(),
                                  [&](const Partner& partner) {
                                      return (i > 0 && *partner.word == tagged[i - 1].first) ||
                                             (i + 1 < tagged.size() && *partner.word == tagged[i + 1].first) ||
                                             readsAsWord(before, FirstCharacter(*partner.word), *partner.word) ||
                                             readsAsWord(LastCharacter(*partner.word), after, *partner.word);
                                  }),
                   partners.end());
}

void WordChoice::startSentence(const Tagged& tagged, ArticleChoices& choices) const
{
    choices.tally.clear();
    for (const auto& token : tagged) {
        ++choices.tally[token.first];
    }
}

const Partner* WordChoice::pick(const Tagged& tagged, std::size_t i, const std::vector<std::vector<unsigned>>& ids,
                                std::vector<Partner>& partners, ArticleChoices& choices) const
{
    const auto& [word, tag] = tagged[i];
    // A partner that would stand a third time in the sentence (能够…能够…能够) is not taken: the
    // sentence's words were counted once (startSentence), and each pick moves one count from the
    // word to its partner.
    std::erase_if(partners, [&](const Partner& partner) {
        const auto found = choices.tally.find(*partner.word);
        return found != choices.tally.end() && found->second >= 2;
    });
    if (partners.empty()) {
        return nullptr;
    }
    const std::string key = word + '\t' + tag;
    auto earlier = choices.chosen.find(key);
    // A word takes the partner chosen for it before in the article only half the time, so that
    // the same word does not always become the same one (可以 now 可, now 能); the other half
    // another partner that fits is taken, where there is one.
    std::string avoided;
    if (earlier != choices.chosen.end() && std::uniform_real_distribution<double>(0.0, 1.0)(choices.random) < 0.5) {
        avoided = earlier->second;
        earlier = choices.chosen.end();
    }
    Partner* picked = nullptr;
    if (m_model && !ids[i].empty()) {
        // Only partners that fit between these neighbours; the one chosen for this word
        // before in the article where it fits here too, so that a word reads the same
        // throughout, else the better fitting the likelier.
        std::vector<double> weights;
        changeCosts(ids, i, partners, choices.rules->worstFit + 1);
        for (Partner& partner : partners) {
            const bool fits = partner.cost <= choices.rules->worstFit;
            if (fits && earlier != choices.chosen.end() && earlier->second == *partner.word) {
                picked = &partner;
            }
            weights.push_back(fits ? std::exp(-2.0 * partner.cost) : 0.0);
        }
        if (!avoided.empty()) {
            std::vector<double> others = weights;
            for (std::size_t p = 0; p < partners.size(); ++p) {
                others[p] = *partners[p].word == avoided ? 0.0 : others[p];
            }
            if (std::any_of(others.begin(), others.end(), [](double w) { return w > 0; })) {
                weights = std::move(others);
            }
        }
        if (picked == nullptr && std::any_of(weights.begin(), weights.end(), [](double w) { return w > 0; })) {
            std::discrete_distribution<std::size_t> pick(weights.begin(), weights.end());
            picked = &partners[pick(choices.random)];
        }
        if (picked == nullptr) {
            return nullptr;
        }
    } else {
        if (earlier != choices.chosen.end()) {
            for (Partner& partner : partners) {
                picked = *partner.word == earlier->second ? &partner : picked;
            }
        }
        if (picked == nullptr) {
            std::vector<double> weights;
            for (const Partner& partner : partners) {
                weights.push_back(partner.weight);
            }
            std::discrete_distribution<std::size_t> pick(weights.begin(), weights.end());
            picked = &partners[pick(choices.random)];
        }
        const WordInfo* from = info(word);
        const WordInfo* to = info(*picked->word);
        picked->cost = std::log((from ? static_cast<double>(from->frequency) : 1.0) + 1.0) -
                       std::log((to ? static_cast<double>(to->frequency) : 1.0) + 1.0);
    }
    choices.chosen.insert_or_assign(key, *picked->word);
    --choices.tally[word];
    ++choices.tally[*picked->word];
    return picked;
}

double WordChoice::changeCost(const std::vector<std::vector<unsigned>>& ids, std::size_t i,
                              const std::vector<unsigned>& replacement) const
{
    thread_local std::vector<unsigned> history;
    thread_local std::vector<unsigned> before;
    thread_local std::vector<unsigned> after;
    idsBefore(ids, i, history);
    idsWithFollowing(ids[i], ids, i, before);
    idsWithFollowing(replacement, ids, i, after);
    return m_model->cost(history, after) - m_model->cost(history, before);
}

double WordChoice::changeCosts(const std::vector<std::vector<unsigned>>& ids, std::size_t i,
                               std::vector<Partner>& partners, double unusable) const
{
    // The word as it stands first, then each partner that the model can read.
    thread_local std::vector<unsigned> history;
    thread_local std::vector<std::vector<unsigned>> windows;
    thread_local std::vector<std::size_t> windowOf; // per partner, 0 when the model cannot read it
    thread_local std::vector<double> costs;
    idsBefore(ids, i, history);
    windows.resize(partners.size() + 1);
    windowOf.assign(partners.size(), 0);
    idsWithFollowing(ids[i], ids, i, windows[0]);
    std::size_t readable = 1;
    for (std::size_t p = 0; p < partners.size(); ++p) {
        const std::vector<unsigned> replacement = m_model->ids(*partners[p].word);
        if (!replacement.empty()) {
            windowOf[p] = readable;
            idsWithFollowing(replacement, ids, i, windows[readable++]);
        }
    }
    windows.resize(readable);
    m_model->costs(history, windows, costs);
    const double now = costs[0];
    for (std::size_t p = 0; p < partners.size(); ++p) {
        partners[p].cost = windowOf[p] == 0 ? unusable : costs[windowOf[p]] - now;
    }
    return now;
}

double WordChoice::sentenceCost(const Tagged& tagged) const
{
    std::vector<unsigned> run;
    const std::vector<unsigned> none;
    double total = 0;
    for (const auto& token : tagged) {
        const std::vector<unsigned> ids = m_model->ids(token.first);
        if (ids.empty()) {
            total += run.empty() ? 0.0 : m_model->cost(none, run);
            run.clear();
        } else {
            run.insert(run.end(), ids.begin(), ids.end());
        }
    }
    return total + (run.empty() ? 0.0 : m_model->cost(none, run));
}

} // namespace zendra
