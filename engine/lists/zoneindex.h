// The dominance index of one long hash chain of a DBMStateSet
// (ZoneDominanceIndex), and the choice of the clock differences it is built
// on (chooseIndexDifferences).  The set builds an index for a chain of 8 or
// more entries (setIndexThreshold) once a walk of the chain finds no cover,
// on up to sixteen clock differences chosen greedily on groups of 32 of the
// chain's zones (up to eight groups on a long chain, whose unrelated zones
// one group no longer tells apart): each leaves the fewest sampled pairs
// that the index would still let through for each other (a pair equal on
// all chosen so far counting twice), first within the groups and then
// across them.  An insert then compares only the entries ordered alike on
// all of them.  The set chooses again when the entries an index lets
// through mostly turn out unrelated, drops the index on purge, on a zone the
// index cannot place and when memory runs out, and goes without one while
// the chosen differences leave over half the first group's pairs open
// (chainindexes.h holds those rules).
#ifndef ENGINE_LISTS_ZONEINDEX_H
#define ENGINE_LISTS_ZONEINDEX_H

#include <array>
#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

#include "zones/bounds.h"

struct StateSetEntry;

// The entries of one long hash chain, placed by the bounds of a few clock
// differences x_i - x_j: up = Z[i][j] and down = Z[j][i] of each.  Closed
// zones order entry by entry, so an entry whose zone includes a zone Z has
// every such bound at least Z's, and one whose zone Z includes has every one
// at most Z's.  A query leaves out every entry that is neither; on
// differences where the zones of the chain differ that is nearly all.
//
// A query first narrows the entries on the first sixteen coordinates: each
// is cut at a few levels, and an entry keeps, bit by bit, in a word for 64
// entries, how many levels its value reaches.  An entry at least the
// point's value reaches at least as many, one at most it at most as many,
// so comparing those counts with the point's, 64 entries at a time, keeps
// every answer; only the few entries kept are tested on every coordinate.
// A chain's entries differ on too many differences for a tree over a few
// of them to leave out much; this costs a query a few instructions for 64
// entries and an insert a few for each coordinate.
class ZoneDominanceIndex
{
public:
    static constexpr size_t maxDifferences = 16;
    static constexpr size_t coordinates = 2 * maxDifferences;
    using Difference = std::pair<uint32_t, uint32_t>;
    // down, up of each difference in turn.
    using Point = std::array<RawBound, coordinates>;

    // One to maxDifferences differences (i, j), i != j.
    explicit ZoneDominanceIndex(const std::vector<Difference>& differences);

    uint32_t size() const { return count; }
    // The point of a closed dim * dim matrix.
    Point pointOf(const RawBound* dbm, uint32_t dim) const;
    // The largest clock index the differences use.
    uint32_t largestClock() const { return largest; }

    // Cuts the filtered coordinates at levels spread over the values of the
    // given points (those of the entries about to be added), at each value
    // where they take few; before the first add.  Without levels, and with
    // levels on fewer than filterMinimum points, every entry is tested on
    // every coordinate.
    void chooseLevels(const std::vector<Point>& points);

    // Adds an entry and answers its node, which erase takes.
    uint32_t add(StateSetEntry* entry, const Point& point, uint32_t sequence);
    void erase(uint32_t node);

    // Appends the entries whose coordinates are all at least, or all at
    // most, the point's, each once, with their sequence numbers.
    void query(const Point& point, std::vector<std::pair<uint32_t, StateSetEntry*>>& out) const;

    // Appends every entry with its sequence number, in no set order.
    void entries(std::vector<std::pair<uint32_t, StateSetEntry*>>& out) const;

private:
    // Coordinates filtered through their levels, and the bits of a count of
    // levels (as many levels as those bits count to): more of either leave
    // fewer entries to test at a higher cost per word.
    static constexpr size_t filterCoordinates = 16;
    static constexpr size_t levelBits = 4;
    static constexpr size_t levelCount = (size_t{1} << levelBits) - 1;
    // Nodes a word holds.
    static constexpr size_t wordBits = 64;
    // Points the levels are chosen on, at least: a shorter chain is tested
    // whole, as its levels would cost its inserts more than they save its
    // queries.
    static constexpr size_t filterMinimum = 32;

    // The levels of filtered coordinate m that a value reaches.
    uint32_t levelsReached(size_t m, RawBound value) const;
    // Whether node n's point is at least, or at most, q on every coordinate.
    bool answers(size_t n, const Point& q) const;
    // The words of each 64 nodes in words.
    size_t blockWords() const { return 1 + filtered * levelBits; }

    std::vector<Difference> differences;
    uint32_t largest = 0;
    // The coordinates in use, two a difference, and those filtered (none
    // until levels are chosen).
    size_t used = 0;
    size_t filtered = 0;
    // Filtered coordinate m's levels, ascending, at m * levelCount.
    std::vector<RawBound> levels;
    // Per 64 nodes: a word of the nodes that hold an entry, then per
    // filtered coordinate a word per bit of the levels each node's value
    // reaches, lowest first.
    std::vector<uint64_t> words;
    // Node n holds its coordinate m at n * used + m.
    std::vector<RawBound> values;
    std::vector<uint32_t> sequences;
    // Null at a free node.
    std::vector<StateSetEntry*> entryAt;
    std::vector<uint32_t> freeNodes;
    uint32_t count = 0;
};

// The differences to index a chain on, chosen on closed dim * dim matrices
// sampled from it: groups groups of groupSize matrices each, one after the
// other from zones (matrix k at zones + k * dim * dim).  The first group's
// pairs, every third one, choose differences until none narrows them; each
// further group's go on from there; then every pair of the sample.  Only
// differences on which the sample is not all alike are considered (at most
// 2048, spread over all).  Empty when no difference is chosen, or when the
// chosen ones leave over half the pairs scored in the first group open: the
// index would let too much through to be worth its upkeep.
std::vector<ZoneDominanceIndex::Difference> chooseIndexDifferences(const RawBound* zones, uint32_t dim,
                                                                   size_t groupSize, size_t groups);

#endif
