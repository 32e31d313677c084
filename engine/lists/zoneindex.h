// The dominance index of one long hash chain of a DBMStateSet.  The set
// builds it for a chain of 8 or more entries (setIndexThreshold) once a
// walk of the chain finds no cover, on up to sixteen clock differences
// chosen greedily on samples of 32 of the chain's zones where they differ
// (up to eight samples on a long chain, whose unrelated zones one sample
// no longer tells apart); an insert then compares only the entries ordered
// alike on all of them.
// The set chooses again when the entries an index lets through mostly turn
// out unrelated, drops the index on purge, on a zone the index cannot place
// and when memory runs out, and goes without one while the chosen
// differences leave over half the sampled pairs ordered alike.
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
// A treap keyed by (the first down, sequence number), each node keeping the
// least and greatest of the coordinates of the first few differences in its
// subtree, so that a query skips the subtrees that hold no answer; the
// other differences are tested on each entry the boxes let through, a few
// compares against an inclusion test.
class ZoneDominanceIndex
{
public:
    static constexpr size_t maxDifferences = 16;
    static constexpr size_t coordinates = 2 * maxDifferences;
    // The differences whose coordinates bound the subtrees.
    static constexpr size_t treeDifferences = 5;
    static constexpr size_t treeCoordinates = 2 * treeDifferences;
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

    // Adds an entry and answers its node, which erase takes.
    uint32_t add(StateSetEntry* entry, const Point& point, uint32_t sequence);
    void erase(uint32_t node);

    // Appends the entries whose coordinates are all at least, or all at
    // most, the point's, each once, with their sequence numbers.
    void query(const Point& point, std::vector<std::pair<uint32_t, StateSetEntry*>>& out) const;

    // Appends every entry with its sequence number, in no set order.
    void entries(std::vector<std::pair<uint32_t, StateSetEntry*>>& out) const;

private:
    using Box = std::array<RawBound, treeCoordinates>;
    struct Node
    {
        Point at;
        Box least;
        Box greatest;
        uint32_t sequence;
        uint32_t priority;
        int32_t left;
        int32_t right;
        StateSetEntry* entry;
    };
    using Out = std::vector<std::pair<uint32_t, StateSetEntry*>>;

    static bool before(const Node& a, const Node& b)
    {
        return a.at[0] != b.at[0] ? a.at[0] < b.at[0] : a.sequence < b.sequence;
    }
    void update(int32_t n);
    // Splits t into the nodes ordered before key and the others.
    void split(int32_t t, const Node& key, int32_t& left, int32_t& right);
    int32_t merge(int32_t left, int32_t right);
    int32_t eraseFrom(int32_t t, const Node& key);
    template <bool Up>
    static bool answers(const Node& x, const Point& q);
    // The answers in t, whose keys are not known to be beyond the point.
    template <bool Up>
    void collect(int32_t t, const Point& q, Out& out) const;
    // The answers in t, whose keys are all beyond the point.
    template <bool Up>
    void collectSubtree(int32_t t, const Point& q, Out& out) const;

    std::vector<Difference> differences;
    uint32_t largest = 0;
    std::vector<Node> nodes;
    std::vector<int32_t> freeNodes;
    int32_t root = -1;
    uint32_t count = 0;
    // A fixed generator: the tree's shape is the same on every run.
    uint32_t random = 0x9e3779b9u;
};

#endif
