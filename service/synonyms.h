#pragma once

#include "service/key_table.h"

#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

namespace zendra {

// A word the segmenter knows: how often it was seen and its part of speech.
struct WordInfo {
    long long frequency = 0;
    std::string tag;
};

struct Synonym {
    std::string word;
    double weight = 1.0; // choice weight among the candidates of one word
    // The part of speech the word must have in the sentence for this partner to fit, as the start
    // of the segmenter's tag ("v" fits v and vn); empty fits any.
    std::string tag;
};

// Whether a partner fits a word the segmenter tagged so.
inline bool FitsTag(const Synonym& synonym, std::string_view tag)
{
    return synonym.tag.empty() || tag.substr(0, synonym.tag.size()) == synonym.tag;
}

// Which word may stand for which. Our own table is trusted as written; the pangu pairs are
// taken only where the segmenter's dictionary says both words are common and of the same
// part-of-speech family, because many of them change the meaning (引导 and 引诱).
class SynonymTable {
public:
    SynonymTable() = default;
    // The index points into the table's own entries.
    SynonymTable(const SynonymTable&) = delete;
    SynonymTable& operator=(const SynonymTable&) = delete;

    // Our table: "a,b,c" lets a become b or c and each of them become a, "a>b" lets a
    // become b only, "-a,b" bars the pangu pair in both directions; '#' starts a comment.
    // A line may start with a part of speech and a colon ("v:a,b"): its pairs hold only where
    // the word is tagged so in the sentence.
    bool loadOwn(const std::filesystem::path& path, std::string& error);
    // Lines "a,b"; each pair goes both ways. lookup answers for the words both sides.
    bool loadPangu(const std::filesystem::path& path, const std::function<const WordInfo*(const std::string&)>& lookup,
                   std::string& error);

    // Every word that appears in either file, for loading just those from the dictionary.
    std::unordered_set<std::string> words(const std::filesystem::path& own, const std::filesystem::path& pangu) const;

    const std::vector<Synonym>* candidates(const std::string& word) const;
    // Whether the word's candidates come from our own table.
    bool trusted(const std::string& word) const { return m_trusted.count(word) != 0; }
    std::size_t size() const { return m_table.size(); }

private:
    void add(const std::string& from, const std::string& to, double weight, const std::string& tag);

    std::unordered_map<std::string, std::vector<Synonym>> m_table;
    // Every word of the segmented article is looked up, most in vain: by WordKey, pointing into
    // m_table, whose entries never move.
    KeyTable<const std::vector<Synonym>*> m_index;
    std::unordered_set<std::string> m_trusted;
    std::unordered_set<std::string> m_barred; // "a\tb" for pairs that must not be used
};

// Number of Unicode characters of UTF-8 text.
std::size_t CharacterCount(std::string_view utf8);

} // namespace zendra
