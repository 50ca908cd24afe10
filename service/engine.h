#pragma once

#include "net/rewrite_wire.h"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zendra {

// The markers of the exchange are the application's own.
inline constexpr std::string_view kWordMarkOpen = kMarkedWordStart;
inline constexpr std::string_view kWordMarkClose = kMarkedWordEnd;

// The data files the engine loads once at start-up.
struct EngineFiles {
    std::filesystem::path dictDir;       // cppjieba: jieba.dict.utf8, hmm_model.utf8, idf.utf8, stop_words.utf8
    std::filesystem::path panguSynonyms; // pairs "a,b", one per line
    std::filesystem::path ownSynonyms;   // our table: "a,b" per line, '#' starts a comment
};

// The files found beside the source tree at build time.
EngineFiles DefaultEngineFiles();

struct Token {
    std::string word;
    std::string tag; // part of speech, cppjieba's tag set
};

class Segmenter; // cppjieba behind a small door, so only one file includes it

// Returns true when the caller no longer wants the answer; checked between paragraphs.
using StopCheck = std::function<bool()>;

class RewriteEngine {
public:
    // Nothing, with error filled in, when a file is missing or unreadable.
    static std::unique_ptr<RewriteEngine> load(const EngineFiles& files, std::string& error);
    ~RewriteEngine();

    // The reply to one request text (UTF-8): the body, or title + reply marker + body when
    // the request holds the request marker, then the chosen link words, each wrapped in the
    // word markers. Nothing when stop() said so. The same seed and text give the same reply.
    std::optional<std::string> rewrite(std::string_view request, std::uint64_t seed, const StopCheck& stop = {}) const;

    // The segmenter's view of a text, for the benchmarks and the quality tool.
    std::vector<std::string> cut(std::string_view text) const;
    std::vector<Token> tag(std::string_view text) const;
    // Up to count nouns of two or more characters, best TF-IDF weight first.
    std::vector<std::string> keywords(std::string_view text, std::size_t count) const;

    std::size_t synonymCount() const;

private:
    struct Impl;
    explicit RewriteEngine(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> m_impl;
};

} // namespace zendra
