/*
 * Finds the earlier article most similar to a new one without comparing against all of them. Each
 * fingerprint gets a slot, its position in m_prints and m_ids, and indexing writes one packed
 * entry per band into a single sorted vector. A look-up searches that vector for each band key,
 * adds the slots not indexed yet, and scores the collected candidates with SimilarityPercent. The
 * titled variant uses positions in its title list as ids, so a result leads straight back to a
 * title.
 */
#include "text/fingerprint_index.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

namespace zendra {

namespace {

constexpr int kSlotBits = 26;
// 26 slot bits plus 32 key bits put the band at bit 58. With the band on top, sorting groups
// entries by band, then key, then slot, so equal keys of one band lie side by side.
constexpr int kBandShift = 58;
constexpr std::size_t kMostRecent = 1024;
static_assert(kFingerprintBands <= 64, "the band number has six bits");

std::uint64_t entryPrefix(std::size_t band, std::uint32_t key)
{
    return static_cast<std::uint64_t>(band) << kBandShift | static_cast<std::uint64_t>(key) << kSlotBits;
}

} // namespace

// The id is only handed back by nearest; look-ups work with the slot. m_prints and m_ids must grow
// together, or ids would go to the wrong articles.
void FingerprintIndex::add(std::uint32_t id, const Fingerprint& fingerprint)
{
    if (m_prints.size() >= (std::size_t{1} << kSlotBits)) {
        return; // 67 million articles of one task: more than any site holds
    }
    m_prints.push_back(fingerprint);
    m_ids.push_back(id);
    if (m_prints.size() - m_indexed >= kMostRecent) {
        indexRecent();
    }
}

void FingerprintIndex::add(const std::vector<std::pair<std::uint32_t, Fingerprint>>& articles)
{
    for (const auto& [id, fingerprint] : articles) {
        if (m_prints.size() >= (std::size_t{1} << kSlotBits)) {
            break;
        }
        m_prints.push_back(fingerprint);
        m_ids.push_back(id);
    }
    indexRecent();
}

void FingerprintIndex::indexRecent()
{
    // Kept as a count, not an iterator, because push_back may reallocate the vector.
    const std::size_t before = m_bands.size();
    for (std::size_t slot = m_indexed; slot < m_prints.size(); ++slot) {
        if (m_prints[slot].runs == 0) {
            continue; // too short to resemble anything: its bands would all match each other
        }
        for (std::size_t band = 0; band < kFingerprintBands; ++band) {
            m_bands.push_back(entryPrefix(band, FingerprintBand(m_prints[slot], band)) | slot);
        }
    }
    // Everything before this point is already sorted, so sorting the new tail and merging the two
    // parts is enough to restore the order lower_bound relies on.
    std::sort(m_bands.begin() + static_cast<std::ptrdiff_t>(before), m_bands.end());
    std::inplace_merge(m_bands.begin(), m_bands.begin() + static_cast<std::ptrdiff_t>(before), m_bands.end());
    m_indexed = m_prints.size();
}

std::optional<NearestArticle> FingerprintIndex::nearest(const Fingerprint& article) const
{
    if (article.runs == 0) {
        return std::nullopt;
    }
    std::vector<std::size_t> candidates;
    constexpr std::uint64_t kSlotMask = (std::uint64_t{1} << kSlotBits) - 1;
    for (std::size_t band = 0; band < kFingerprintBands; ++band) {
        const std::uint64_t prefix = entryPrefix(band, FingerprintBand(article, band));
        // The prefix has slot bits of zero, so the search lands on the first entry of this band
        // and key; the walk stops once either changes.
        for (auto at = std::lower_bound(m_bands.begin(), m_bands.end(), prefix);
             at != m_bands.end() && (*at & ~kSlotMask) == prefix; ++at) {
            candidates.push_back(static_cast<std::size_t>(*at & kSlotMask));
        }
    }
    // An article agreeing in several bands was collected once for each; this leaves one comparison
    // per slot. The recent slots appended next start at m_indexed, so they cannot repeat an
    // indexed one.
    std::sort(candidates.begin(), candidates.end());
    candidates.erase(std::unique(candidates.begin(), candidates.end()), candidates.end());
    for (std::size_t slot = m_indexed; slot < m_prints.size(); ++slot) {
        candidates.push_back(slot);
    }

    std::optional<NearestArticle> best;
    for (const std::size_t slot : candidates) {
        const int similarity = SimilarityPercent(article, m_prints[slot]);
        // Candidates are in ascending slot order, so on a tie the article added first stays.
        if (similarity > 0 && (!best || similarity > best->similarity)) {
            best = NearestArticle{m_ids[slot], similarity};
        }
    }
    return best;
}

void TitledFingerprints::add(std::string title, const Fingerprint& fingerprint)
{
    // The id is the position the title is about to take, so it must be read before the push_back.
    m_index.add(static_cast<std::uint32_t>(m_titles.size()), fingerprint);
    m_titles.push_back(std::move(title));
}

void TitledFingerprints::add(std::vector<std::pair<std::string, Fingerprint>>&& articles)
{
    std::vector<std::pair<std::uint32_t, Fingerprint>> numbered;
    numbered.reserve(articles.size());
    for (auto& [title, fingerprint] : articles) {
        // m_titles grows in every round, so the ids continue from the titles already held.
        numbered.emplace_back(static_cast<std::uint32_t>(m_titles.size()), fingerprint);
        m_titles.push_back(std::move(title));
    }
    m_index.add(numbered);
}

std::optional<SimilarArticle> TitledFingerprints::nearest(const Fingerprint& article) const
{
    const std::optional<NearestArticle> found = m_index.nearest(article);
    if (!found) {
        return std::nullopt;
    }
    return SimilarArticle{m_titles[found->id], found->similarity};
}

} // namespace zendra
