#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace zendra {

// A near-duplicate fingerprint of an article: a MinHash over its runs of three counted characters
// (the characters OriginalityPercent counts, HTML taken out). Runs of characters, not words: the
// program has no word segmenter of its own, and three characters outlive a synonym swap no
// better than a word does, so a reworded copy keeps the runs between the swapped words.
//
// Why MinHash and not a 64-bit SimHash over the same runs: with 30 % of an article's words swapped
// the SimHash ended 13 to 26 bits from the original and unrelated articles 22 to 37 bits apart, so
// no distance told them apart (and none of the copies with 10 % swapped came within 3 bits); the
// MinHash figure of those copies was 41 % and up, that of every other pair 12 % and under.
inline constexpr std::size_t kFingerprintValues = 128;

struct Fingerprint {
    // The smallest hash of the article's runs under each of kFingerprintValues hash functions,
    // cut to 16 bits: two articles agree in a value about as often as they share runs (the
    // Jaccard resemblance of their sets of runs), and two different minimums agree by chance once
    // in 65,536.
    std::array<std::uint16_t, kFingerprintValues> values{};
    // How many different runs the article has; 0 when it has fewer than three counted characters.
    std::uint32_t runs = 0;

    bool operator==(const Fingerprint&) const = default;
};

Fingerprint ArticleFingerprint(std::string_view text);

// Two short texts share most of their few runs by chance ("改写后的一。" and "改写后的二。" share
// two thirds of theirs), so an article with fewer different runs than a short paragraph's (about
// 40 counted characters) is never judged a near copy; it is still recorded.
inline constexpr std::uint32_t kFewestRunsToJudge = 40;

// The estimated Jaccard resemblance of the two sets of runs, 0 to 1; 0 when either has none.
double FingerprintResemblance(const Fingerprint& a, const Fingerprint& b);

// The share of the article's runs that the earlier article holds too, as a whole percentage: the
// figure "相似度 N%" shows. It is estimated from the resemblance and the two numbers of runs, and
// counts the other way round from the originality figure (the runs found, not the runs new).
int SimilarityPercent(const Fingerprint& article, const Fingerprint& earlier);

// An article at or above this similarity to an earlier one is held back unless the user says
// otherwise. Measured: 10 % of the words swapped leaves 74 to 84 %, 30 % leaves 41 to 53 %, one
// paragraph shared out of ten shows 12 %, two 25 %; the same story told in other words 8 %,
// unrelated articles 4 % and under.
inline constexpr int kDefaultSimilarityThreshold = 30;

// The fingerprint cut into bands of two values, each band one 32-bit key. Two articles that agree
// in a whole band are candidates for the comparison: with 64 bands a pair of resemblance J is one
// with the chance 1 - (1 - J²)^64, 87 in 100 at the default threshold (J about 0.18), 998 in 1000
// for a copy with 30 % of its words swapped (J about 0.3), 6 in 1000 for unrelated ones (J 0.01).
inline constexpr std::size_t kFingerprintBands = kFingerprintValues / 2;
std::uint32_t FingerprintBand(const Fingerprint& fingerprint, std::size_t band);

// The fingerprint as bytes to store (the values, then the number of runs, little-endian) and back;
// nothing for bytes of any other length.
std::string FingerprintBytes(const Fingerprint& fingerprint);
std::optional<Fingerprint> FingerprintFromBytes(std::string_view bytes);

} // namespace zendra
