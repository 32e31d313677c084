#include "engine/lists/chainindexes.h"

#include <algorithm>
#include <cstddef>
#include <new>

#include "engine/lists/stateset.h"
#include "model/region.h"
#include "zones/packed.h"

// A discrete part reached with many zones makes a long chain, and comparing
// each new zone with all of it would make a search quadratic in that number.
// The index of such a chain leaves out the zones that neither include nor
// are included in the new one on a few clock differences, chosen where the
// chain's zones differ most.

namespace {

// The entries sampled to choose the differences, in groups of this many,
// and at most this many groups.
constexpr uint32_t sampleGroupSize = 32;
constexpr uint32_t sampleGroups = 8;
// The queries an index answers before the share of unrelated entries it
// lets through may have it chosen again.
constexpr uint32_t judgedQueries = 32;
// The queries after which the counts of what an index let through halve, so
// that recent ones weigh most.
constexpr uint32_t queryWindow = 1024;

}  // namespace

uint32_t ChainIndexes::indexedChains() const
{
    uint32_t n = 0;
    for (const auto& c : indexes)
        n += c.second.index != nullptr ? 1 : 0;
    return n;
}

const RawBound* ChainIndexes::decode(StateSetEntry* entry)
{
    const uint32_t* packed = packedZone(entry);
    const size_t dim = zone_packedDim(packed[0]);
    if (decoded.size() < dim * dim)
        decoded.resize(dim * dim);
    zone_unpack(decoded.data(), packed);
    return decoded.data();
}

std::unique_ptr<ZoneDominanceIndex> ChainIndexes::build(const std::vector<StateSetEntry*>& entries)
{
    if (entries.empty())
        return nullptr;
    const uint32_t dim = zone_packedDim(packedZone(entries.front())[0]);
    if (dim < 2)
        return nullptr;
    const size_t cells = static_cast<size_t>(dim) * dim;

    // Groups of sampleGroupSize zones spread over the chain, as many as the
    // chain has distinct entries for.
    const size_t groupSize = std::min<size_t>(entries.size(), sampleGroupSize);
    const size_t groups = std::max<size_t>(1, std::min<size_t>(sampleGroups, entries.size() / sampleGroupSize));
    const size_t sampled = groups * groupSize;
    std::vector<size_t> at(sampled);
    if (sample.size() < sampled * cells)
        sample.resize(sampled * cells);
    for (size_t k = 0; k < sampled; ++k) {
        // Group g takes every groups-th place from its own start.
        const size_t place = (k % groupSize) * groups + k / groupSize;
        at[k] = place * entries.size() / sampled;
        zone_unpack(sample.data() + k * cells, packedZone(entries[at[k]]));
    }
    const std::vector<ZoneDominanceIndex::Difference> chosen =
        chooseIndexDifferences(sample.data(), dim, groupSize, groups);
    if (chosen.empty())
        return nullptr;

    auto index = std::make_unique<ZoneDominanceIndex>(chosen);
    std::vector<const RawBound*> known(entries.size(), nullptr);
    for (size_t k = 0; k < sampled; ++k)
        known[at[k]] = sample.data() + k * cells;
    std::vector<ZoneDominanceIndex::Point> points(entries.size());
    for (size_t e = 0; e < entries.size(); ++e) {
        // A sampled zone is not decoded again.
        points[e] = index->pointOf(known[e] != nullptr ? known[e] : decode(entries[e]), dim);
    }
    index->chooseLevels(points);
    for (size_t e = 0; e < entries.size(); ++e)
        nodeOf(entries[e]) = index->add(entries[e], points[e], nextSequence++);
    return index;
}

void ChainIndexes::consider(uint32_t hash, uint32_t entries, const IntrusiveHashTable& table)
{
    auto it = indexes.find(hash);
    if (it != indexes.end() && (it->second.index != nullptr || entries < it->second.retryAt))
        return;
    // Oldest first, as the sequence numbers go; the chain holds the newest
    // first.
    std::vector<StateSetEntry*> chain;
    for (HashNode* n = IntrusiveHashTable::findInChain(hash, table.bucketOf(hash)); n != nullptr;
         n = IntrusiveHashTable::findInChain(hash, n->next))
        chain.push_back(static_cast<StateSetEntry*>(n));
    std::reverse(chain.begin(), chain.end());
    indexChain(indexes[hash], chain);
}

void ChainIndexes::indexChain(ChainIndex& c, const std::vector<StateSetEntry*>& chain)
{
    c.index.reset();
    c.index = build(chain);
    const uint32_t size = static_cast<uint32_t>(chain.size());
    // The chain is looked at again once it has doubled.
    c.retryAt = 2 * size;
    c.queries = 0;
    c.compared = 0;
    c.unrelated = 0;
}

void ChainIndexes::rebuild(uint32_t hash)
{
    ChainIndex& c = indexes[hash];
    found.clear();
    c.index->entries(found);
    std::sort(found.begin(), found.end());
    std::vector<StateSetEntry*> chain;
    chain.reserve(found.size());
    for (const auto& f : found)
        chain.push_back(f.second);
    indexChain(c, chain);
}

const std::vector<StateSetEntry*>* ChainIndexes::query(uint32_t hash, const Zone* z)
{
    auto it = indexes.find(hash);
    if (it == indexes.end() || it->second.index == nullptr)
        return nullptr;
    const ZoneDominanceIndex& index = *it->second.index;
    if (static_cast<int>(index.largestClock()) >= z->dim)
        return nullptr;
    queried = &it->second;
    if (++queried->queries > queryWindow) {
        queried->queries /= 2;
        queried->compared /= 2;
        queried->unrelated /= 2;
    }
    found.clear();
    index.query(index.pointOf(z->raw(), static_cast<uint32_t>(z->dim)), found);
    // Newest first, as a chain walk meets them.
    std::sort(found.begin(), found.end(), [](const auto& a, const auto& b) { return a.first > b.first; });
    foundEntries.clear();
    for (const auto& f : found)
        foundEntries.push_back(f.second);
    return &foundEntries;
}

void ChainIndexes::add(StateSetEntry* entry, const Zone* zone)
{
    auto it = indexes.find(entry->hash);
    if (it == indexes.end() || it->second.index == nullptr)
        return;
    ZoneDominanceIndex& index = *it->second.index;
    if (static_cast<int>(index.largestClock()) >= zone->dim) {
        // A zone the index cannot place: the chain is walked again.
        indexes.erase(it);
        return;
    }
    try {
        nodeOf(entry) = index.add(entry, index.pointOf(zone->raw(), static_cast<uint32_t>(zone->dim)), nextSequence++);
        // Chosen again, once the chain has doubled, when most of what it
        // lets through is unrelated, more than two a query.
        const ChainIndex& c = it->second;
        if (index.size() >= c.retryAt && c.queries >= judgedQueries && c.unrelated > 2 * c.queries &&
            2 * c.unrelated > c.compared)
            rebuild(entry->hash);
    } catch (const std::bad_alloc&) {
        // The index only saves time: without it the chain is walked.
        indexes.erase(entry->hash);
    }
}

void ChainIndexes::erase(StateSetEntry* entry)
{
    auto it = indexes.find(entry->hash);
    if (it != indexes.end() && it->second.index != nullptr)
        it->second.index->erase(nodeOf(entry));
}
