/*
 * Turns an article's text into a fixed-size MinHash signature and estimates from two signatures
 * how much the articles share. Building packs each run of counted characters into one word, mixes
 * and deduplicates the words, then keeps the least result under each hash function. Comparing
 * needs no text: agreeing positions give the resemblance, and the two run counts turn it into a
 * share of one article. Band keys and the stored bytes come from the same values, so changing the
 * mixing, the constants or their order makes stored fingerprints incomparable with new ones.
 */
#include "text/fingerprint.h"

#include "text/originality.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zendra {

namespace {

constexpr std::size_t kRunLength = 3;

// Each step, a shift-xor or a multiplication by an odd number, can be undone, so different inputs
// never give the same output. Counting distinct mixed values therefore counts distinct runs.
std::uint64_t mix(std::uint64_t x)
{
    x ^= x >> 30;
    x *= 0xBF58476D1CE4E5B9ull;
    x ^= x >> 27;
    x *= 0x94D049BB133111EBull;
    x ^= x >> 31;
    return x;
}

// The hash functions: h * a + b over an already mixed run hash, a odd, so each is a permutation of
// the 64-bit values. Fixed once: a stored fingerprint must mean the same in the next version.
struct Permutations {
    std::array<std::uint64_t, kFingerprintValues> a{};
    std::array<std::uint64_t, kFingerprintValues> b{};

    Permutations()
    {
        std::uint64_t seed = 0x5A454E445241ull; // any fixed value
        for (std::size_t k = 0; k < kFingerprintValues; ++k) {
            // The seed advances once for a and once for b in every round; swapping these two lines
            // would change the whole table.
            a[k] = mix(seed += 0x9E3779B97F4A7C15ull) | 1u;
            b[k] = mix(seed += 0x9E3779B97F4A7C15ull);
        }
    }
};

const Permutations& permutations()
{
    static const Permutations table;
    return table;
}

} // namespace

Fingerprint ArticleFingerprint(std::string_view text)
{
    Fingerprint fingerprint;
    // A text too short for one run leaves with these values and runs at 0. Two such texts agree in
    // every position, which is why comparisons test runs first.
    fingerprint.values.fill(0xFFFF);
    const std::u32string counted = CountedCharacters(text);
    if (counted.size() < kRunLength) {
        return fingerprint;
    }
    // Three code points of 21 bits each fit one word without loss.
    std::vector<std::uint64_t> runs;
    runs.reserve(counted.size() - kRunLength + 1);
    // Runs overlap: five characters give three, starting at 0, 1 and 2.
    for (std::size_t i = 0; i + kRunLength <= counted.size(); ++i) {
        runs.push_back(mix(static_cast<std::uint64_t>(counted[i]) | static_cast<std::uint64_t>(counted[i + 1]) << 21 |
                           static_cast<std::uint64_t>(counted[i + 2]) << 42));
    }
    // Repeats would not change a minimum, but they would inflate runs, which SimilarityPercent
    // uses as the size of a set.
    std::sort(runs.begin(), runs.end());
    runs.erase(std::unique(runs.begin(), runs.end()), runs.end());
    fingerprint.runs = static_cast<std::uint32_t>(runs.size());

    const Permutations& p = permutations();
    for (std::size_t k = 0; k < kFingerprintValues; ++k) {
        const std::uint64_t a = p.a[k];
        const std::uint64_t b = p.b[k];
        std::uint64_t least = ~std::uint64_t{0};
        for (const std::uint64_t run : runs) {
            least = std::min(least, run * a + b);
        }
        // The low bits of a product are weak; the minimum's own top bits are near zero. Mixed.
        fingerprint.values[k] = static_cast<std::uint16_t>(mix(least) >> 48);
    }
    return fingerprint;
}

double FingerprintResemblance(const Fingerprint& a, const Fingerprint& b)
{
    if (a.runs == 0 || b.runs == 0) {
        return 0;
    }
    std::size_t same = 0;
    for (std::size_t k = 0; k < kFingerprintValues; ++k) {
        same += a.values[k] == b.values[k] ? 1 : 0;
    }
    return static_cast<double>(same) / kFingerprintValues;
}

// Not symmetric: the share is of the first argument's runs. With resemblance 0.2 and 100 against
// 140 runs, shared is 0.2 * 240 / 1.2 = 40, so 40 %.
int SimilarityPercent(const Fingerprint& article, const Fingerprint& earlier)
{
    const double resemblance = FingerprintResemblance(article, earlier);
    if (resemblance <= 0) {
        return 0;
    }
    // |A ∩ B| = J (|A| + |B|) / (1 + J); the share is that over |A|.
    const double shared = resemblance * (static_cast<double>(article.runs) + earlier.runs) / (1 + resemblance);
    // An estimate can exceed what is possible: resemblance 1 with 100 and 300 runs gives 200
    // shared, hence the cap. A resemblance above zero has already ruled out division by zero runs.
    const double share = std::min(1.0, shared / article.runs);
    return static_cast<int>(std::lround(share * 100));
}

// The band must be below kFingerprintBands, which is not checked here. Band 3 joins values 6 and
// 7, with value 6 in the upper half.
std::uint32_t FingerprintBand(const Fingerprint& fingerprint, std::size_t band)
{
    return static_cast<std::uint32_t>(fingerprint.values[2 * band]) << 16 | fingerprint.values[2 * band + 1];
}

std::string FingerprintBytes(const Fingerprint& fingerprint)
{
    std::string bytes;
    bytes.reserve(2 * kFingerprintValues + 4);
    for (const std::uint16_t value : fingerprint.values) {
        bytes.push_back(static_cast<char>(value & 0xFF));
        bytes.push_back(static_cast<char>(value >> 8));
    }
    for (int shift = 0; shift < 32; shift += 8) {
        bytes.push_back(static_cast<char>((fingerprint.runs >> shift) & 0xFF));
    }
    return bytes;
}

std::optional<Fingerprint> FingerprintFromBytes(std::string_view bytes)
{
    if (bytes.size() != 2 * kFingerprintValues + 4) {
        return std::nullopt;
    }
    // Going through unsigned char keeps a byte of 0x80 or more from being sign-extended over its
    // neighbours when they are combined.
    const auto byte = [&](std::size_t at) { return static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[at])); };
    Fingerprint fingerprint;
    for (std::size_t k = 0; k < kFingerprintValues; ++k) {
        fingerprint.values[k] = static_cast<std::uint16_t>(byte(2 * k) | byte(2 * k + 1) << 8);
    }
    const std::size_t at = 2 * kFingerprintValues;
    fingerprint.runs = byte(at) | byte(at + 1) << 8 | byte(at + 2) << 16 | byte(at + 3) << 24;
    return fingerprint;
}

} // namespace zendra
