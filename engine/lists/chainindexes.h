// ChainIndexes: the dominance indexes a DBMStateSet keeps of its long hash
// chains, and the rules of when it makes, consults, chooses again and drops
// each one.  The index itself, and the choice of the clock differences it is
// built on, are in zoneindex.h.
#ifndef ENGINE_LISTS_CHAININDEXES_H
#define ENGINE_LISTS_CHAININDEXES_H

#include <cstdint>
#include <memory>
#include <unordered_map>
#include <utility>
#include <vector>

#include "engine/lists/hashtable.h"
#include "engine/lists/zoneindex.h"

class Zone;
struct StateSetEntry;

// The indexes of the long chains of one state set, by hash.  The set tells
// them what happens to its chains; they answer which entries of a chain an
// insert needs to compare.
//
// - A chain of at least threshold entries of one hash (0: none) is indexed
//   once a walk of it finds no cover (walked), unless no choice of
//   differences tells enough of its zones apart (chooseIndexDifferences
//   answers none); then it is looked at again once it has doubled.
// - candidates answers, for a chain with an index, every entry of the chain
//   that may include or be included in the zone, each once, newest first as
//   a walk meets them; null where the chain is to be walked instead (no
//   index, or a zone with fewer clocks than the index uses).
// - stored and unstored keep each index holding exactly its chain's stored
//   entries; a zone an index cannot place, or memory running out, drops the
//   index, and the chain is walked again.
// - compared counts, of the entries candidates let through lately, those
//   compared and those unrelated; once a chain has doubled since its index
//   was chosen and most of what the index lets through is unrelated, the
//   differences are chosen again on the chain as it is.
// - clear drops every index (the set is being emptied or rebuilt).
//
// The entries are the set's: each keeps its packed zone and the 32-bit node
// of the index of its hash at word offsets that setLayout gives.  Nothing
// here fails but with std::bad_alloc from walked.
class ChainIndexes
{
public:
    // Word offsets from an entry's start: its packed zone, its index node.
    struct Layout
    {
        uint32_t zoneWord = 0;
        uint32_t nodeWord = 0;
    };

    explicit ChainIndexes(uint32_t threshold) : threshold(threshold) {}

    void setThreshold(uint32_t entries) { threshold = entries; }
    uint32_t getThreshold() const { return threshold; }
    // Before the first entry, and whenever the layout changes (with no
    // entry then).
    void setLayout(const Layout& where) { layout = where; }

    const std::vector<StateSetEntry*>* candidates(uint32_t hash, const Zone* zone)
    {
        return indexes.empty() ? nullptr : query(hash, zone);
    }
    // An entry candidates answered was compared with the zone of the query.
    void compared(bool unrelated)
    {
        if (queried != nullptr) {
            ++queried->compared;
            queried->unrelated += unrelated ? 1 : 0;
        }
    }
    // The insert that asked for candidates is over: compared counts nothing
    // until candidates answers again.
    void endQuery() { queried = nullptr; }
    // A walk of the hash's chain in table met this many entries of the hash
    // and none covered the zone being inserted.
    void walked(uint32_t hash, uint32_t entries, const IntrusiveHashTable& table)
    {
        if (threshold != 0 && entries >= threshold)
            consider(hash, entries, table);
    }
    // The entry, of the given zone, is now stored.
    void stored(StateSetEntry* entry, const Zone* zone)
    {
        if (!indexes.empty())
            add(entry, zone);
    }
    // The entry is no longer stored.
    void unstored(StateSetEntry* entry)
    {
        if (!indexes.empty())
            erase(entry);
    }
    void clear()
    {
        indexes.clear();
        queried = nullptr;
    }

    // The chains with an index now.
    uint32_t indexedChains() const;

private:
    // Per indexed hash: the index (null while the chain's zones are too
    // alike), the chain length at which to look again, and of the entries
    // the index let through lately, how many were compared and how many of
    // those were unrelated.
    struct ChainIndex
    {
        std::unique_ptr<ZoneDominanceIndex> index;
        uint32_t retryAt = 0;
        uint32_t queries = 0;
        uint32_t compared = 0;
        uint32_t unrelated = 0;
    };

    const std::vector<StateSetEntry*>* query(uint32_t hash, const Zone* zone);
    // walked, for a chain long enough to index.
    void consider(uint32_t hash, uint32_t entries, const IntrusiveHashTable& table);
    void add(StateSetEntry* entry, const Zone* zone);
    void erase(StateSetEntry* entry);
    // Indexes the chain (oldest first) afresh.
    void indexChain(ChainIndex& c, const std::vector<StateSetEntry*>& chain);
    void rebuild(uint32_t hash);
    // The index of the given entries (oldest first), on differences chosen
    // on a sample of them; null when those leave the sample too much apart.
    std::unique_ptr<ZoneDominanceIndex> build(const std::vector<StateSetEntry*>& entries);
    const uint32_t* packedZone(StateSetEntry* entry) const
    {
        return reinterpret_cast<const uint32_t*>(entry) + layout.zoneWord;
    }
    uint32_t& nodeOf(StateSetEntry* entry) const { return reinterpret_cast<uint32_t*>(entry)[layout.nodeWord]; }
    const RawBound* decode(StateSetEntry* entry);

    std::unordered_map<uint32_t, ChainIndex> indexes;
    // The index that gave the current insert its candidates.
    ChainIndex* queried = nullptr;
    uint32_t threshold;
    Layout layout;
    uint32_t nextSequence = 0;
    std::vector<std::pair<uint32_t, StateSetEntry*>> found;
    std::vector<StateSetEntry*> foundEntries;
    std::vector<RawBound> decoded;
    // The zones a build samples.
    std::vector<RawBound> sample;
};

#endif
