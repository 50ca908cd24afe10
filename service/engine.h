#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zendra {

// The data files the engine loads once at start-up.
struct EngineFiles {
    // cppjieba: jieba.dict.utf8, hmm_model.utf8, user.dict.utf8, idf.utf8, stop_words.utf8
    std::filesystem::path dictDir;
    std::filesystem::path panguSynonyms; // pairs "a,b", one per line
    std::filesystem::path ownSynonyms;   // our table: "a,b,c", "a>b" or "-a,b" per line, '#' starts a comment
    // Trade terms and fixed expressions, one per line, '#' starts a note: each is one word for the
    // segmenter and is never changed. Empty: none.
    std::filesystem::path terms;
    // sunpinyin's trigram model and lexicon (lm_sc.t3g, pydict_sc.bin): each change is checked
    // against its neighbours. Empty: changes are chosen by word frequency alone.
    std::filesystem::path languageModel;
    std::filesystem::path lexicon;
};

// The files of the program's data folder (store/program_files.h): dict/ for the dictionaries,
// synonyms/pangu.synonym.txt and synonyms/synonyms.txt. cmake/install.cmake lays them out so.
// The language model is sunpinyin-data's, where the system keeps it.
EngineFiles DefaultEngineFiles();

struct Token {
    std::string word;
    std::string tag; // part of speech, cppjieba's tag set
};

// How much a rewrite changes: light keeps more of the text and its voice, strong changes every
// word it may where a change makes new text.
enum class Strength { Light, Normal, Strong };
std::optional<Strength> ParseStrength(std::string_view name); // "light", "normal", "strong"
std::string_view StrengthName(Strength strength);

// Whether a request's title comes back rewritten or as it came (kKeepTitleHeader).
enum class TitleChoice { Rewrite, Keep };

// Returns true when the caller no longer wants the answer; checked before each line and sentence.
using StopCheck = std::function<bool()>;

class RewriteEngine {
public:
    // Nothing, with error naming the file, when a file is missing, unreadable or not in the form
    // cppjieba reads (it would end the process on such a file).
    static std::unique_ptr<RewriteEngine> load(const EngineFiles& files, std::string& error);
    ~RewriteEngine();

    // The reply to one request text (UTF-8): the body, or title + reply marker + body when
    // the request holds the request marker, then the chosen link words, each wrapped in the
    // word markers. Nothing when stop() said so. The same seed and text give the same reply.
    // A rewritten title changes words as the body does (names, numbers and a client's placeholders
    // stay) but is never rebuilt; either way the body keeps the title's nouns and verbs.
    std::optional<std::string> rewrite(std::string_view request, std::uint64_t seed, const StopCheck& stop = {},
                                       Strength strength = Strength::Normal,
                                       TitleChoice titleChoice = TitleChoice::Rewrite) const;

    // The segmenter's view of a text, for the benchmarks and the quality tool.
    std::vector<std::string> cut(std::string_view text) const;
    std::vector<Token> tag(std::string_view text) const;
    // Up to count nouns of two or more characters, best TF-IDF weight first.
    std::vector<std::string> keywords(std::string_view text, std::size_t count) const;

    std::size_t synonymCount() const;

    // What a paragraph's rewrite must keep, each as often as the paragraph has it: quotations
    // and addresses whole, numbers, Latin words, names, trade terms and private-use characters
    // (a client's placeholders). Another rewriter's answer is checked against them.
    std::vector<std::string> protectedTerms(std::string_view paragraph) const;
    // The link words the engine would mark for this body.
    std::vector<std::string> linkWords(std::string_view body) const;

private:
    struct Impl;
    explicit RewriteEngine(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> m_impl;
};

} // namespace zendra
