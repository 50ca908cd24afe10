#pragma once

#include "text/fingerprint.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace zendra {

// The earlier article most like a new one, and how like.
struct NearestArticle {
    std::uint32_t id = 0; // as given to FingerprintIndex::add
    int similarity = 0;   // SimilarityPercent of the new article to it
};

// The fingerprints of a task's earlier articles, looked up by their bands (FingerprintBand): only
// articles that agree with the new one in a whole band are compared, so a look-up among 100,000
// compares a few hundred, not all of them. Measured among 100,000: about 1.2 µs a look-up once
// they are sorted in, 0.7 s to sort them in at once (bench_fingerprint).
class FingerprintIndex {
public:
    void add(std::uint32_t id, const Fingerprint& fingerprint);
    // The same for many at once (a task's stored articles), sorted into the bands in one go.
    void add(const std::vector<std::pair<std::uint32_t, Fingerprint>>& articles);
    std::size_t size() const { return m_prints.size(); }

    // The most similar of the candidates (the articles that share a band with it, and the most
    // recently added ones); nothing when none shares a single run with it.
    std::optional<NearestArticle> nearest(const Fingerprint& article) const;

private:
    // Sorts the fingerprints added since the last time into the bands.
    void indexRecent();

    std::vector<Fingerprint> m_prints;
    std::vector<std::uint32_t> m_ids;
    // One entry per band of each indexed fingerprint: band (6 bits), key (32), slot (26), sorted.
    std::vector<std::uint64_t> m_bands;
    // Fingerprints from here on are not in m_bands yet and are compared one by one. Up to 1,024 of
    // them cost some 25 µs a look-up; sorting them in each time would cost a merge over every
    // entry (6.4 million for 100,000 articles) per article added.
    std::size_t m_indexed = 0;
};

// An earlier article of the task like a new one, by its title.
struct SimilarArticle {
    std::string title;
    int similarity = 0; // SimilarityPercent of the new article to it

    bool operator==(const SimilarArticle&) const = default;
};

// The earlier articles of a task with their titles, for a caller that checks many new articles
// against them and adds each one it lets through (a batch).
class TitledFingerprints {
public:
    void add(std::string title, const Fingerprint& fingerprint);
    // Many at once, sorted into the bands in one go.
    void add(std::vector<std::pair<std::string, Fingerprint>>&& articles);
    std::size_t size() const { return m_titles.size(); }

    std::optional<SimilarArticle> nearest(const Fingerprint& article) const;

private:
    FingerprintIndex m_index;
    std::vector<std::string> m_titles;
};

} // namespace zendra
