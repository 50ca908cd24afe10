#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace zendra {

// A word's key in a table of words: 64 bits of FNV-1a make a clash among a few hundred
// thousand words unlikely, and the table keeps no copy of the words.
std::uint64_t WordKey(std::string_view word);

// A word trigram model of written Chinese (sunpinyin's lm_sc.t3g with the word list of its
// lexicon pydict_sc.bin), used to tell whether a word fits between its neighbours. Loaded
// once and only read afterwards, so one model serves every worker.
class LanguageModel {
public:
    // Nothing, with error naming the file, when either file is missing or not in its form.
    static std::unique_ptr<LanguageModel> load(const std::filesystem::path& model, const std::filesystem::path& lexicon,
                                               std::string& error);
    ~LanguageModel();

    // The model's ids for a word of Chinese characters: its own when the model knows the word,
    // else one per character. Empty for anything that is not all Chinese characters: such a
    // token ends the context, as punctuation, digits and Latin words do.
    std::vector<unsigned> ids(std::string_view word) const;

    // -log p of the ids of words, each word given its two predecessors; the first two ids of
    // history only set the context and are not scored.
    double cost(const std::vector<unsigned>& history, const std::vector<unsigned>& words) const;
    // cost for each of several continuations of the same history, the history read once.
    void costs(const std::vector<unsigned>& history, const std::vector<std::vector<unsigned>>& continuations,
               std::vector<double>& out) const;

private:
    struct Impl;
    explicit LanguageModel(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> m_impl;
};

} // namespace zendra
