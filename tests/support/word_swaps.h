#pragma once

// Articles kept as words (tests/data/text/fingerprint_articles.txt: articles between "=====" lines,
// a paragraph a line, words separated by blanks), and the near copies made from them by swapping
// words, for the near-duplicate tests and the fingerprint benchmark.

#include <cstddef>
#include <fstream>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace zendra::test {

using Paragraph = std::vector<std::string>;
using WordArticle = std::vector<Paragraph>; // the title first

inline std::vector<WordArticle> ReadWordArticles(const std::string& file)
{
    std::ifstream in(file);
    std::vector<WordArticle> articles(1);
    std::string line;
    while (std::getline(in, line)) {
        if (line == "=====") {
            articles.emplace_back();
            continue;
        }
        std::istringstream words(line);
        Paragraph paragraph;
        for (std::string word; words >> word;) {
            paragraph.push_back(word);
        }
        articles.back().push_back(paragraph);
    }
    return articles;
}

inline std::string ArticleText(const WordArticle& article)
{
    std::string text;
    for (const Paragraph& paragraph : article) {
        for (const std::string& word : paragraph) {
            text += word;
        }
        text += "\r\n";
    }
    return text;
}

// A word that is no punctuation: its first byte is a letter, a digit or starts a Chinese character.
inline bool IsWord(const std::string& word)
{
    const auto first = static_cast<unsigned char>(word[0]);
    return first >= 0xE4 || (first < 0x80 && std::isalnum(first));
}

// The article with that share of its words replaced by words of the pool, chosen by seed (the
// standard's mt19937 gives the same numbers everywhere).
inline WordArticle SwapWords(WordArticle article, double share, const WordArticle& pool, unsigned seed)
{
    std::vector<std::string*> words;
    for (Paragraph& paragraph : article) {
        for (std::string& word : paragraph) {
            if (IsWord(word)) {
                words.push_back(&word);
            }
        }
    }
    std::vector<const std::string*> replacements;
    for (const Paragraph& paragraph : pool) {
        for (const std::string& word : paragraph) {
            if (IsWord(word)) {
                replacements.push_back(&word);
            }
        }
    }
    std::mt19937 random(seed);
    std::set<std::size_t> chosen;
    const auto wanted = static_cast<std::size_t>(share * static_cast<double>(words.size()));
    while (chosen.size() < wanted) {
        chosen.insert(random() % words.size());
    }
    for (const std::size_t at : chosen) {
        *words[at] = *replacements[random() % replacements.size()];
    }
    return article;
}

} // namespace zendra::test
