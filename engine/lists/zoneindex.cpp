#include "engine/lists/zoneindex.h"

#include <algorithm>
#include <bit>
#include <cstdint>
#include <limits>
#include <memory>

#include "model/errors.h"
#include "zones/dbm.h"

ZoneDominanceIndex::ZoneDominanceIndex(const std::vector<Difference>& chosen) : differences(chosen)
{
    if (differences.empty() || differences.size() > maxDifferences)
        throw Bug("A zone index takes one to sixteen clock differences");
    for (const Difference& d : differences) {
        if (d.first == d.second)
            throw Bug("A zone index difference needs two clocks");
        largest = std::max({largest, d.first, d.second});
    }
    used = 2 * differences.size();
}

void ZoneDominanceIndex::chooseLevels(const std::vector<Point>& points)
{
    if (count != 0 || !freeNodes.empty())
        throw Bug("A zone index chooses its levels before its first entry");
    if (points.size() < filterMinimum)
        return;
    filtered = std::min(used, filterCoordinates);
    // No bound reaches the levels not set below.
    levels.assign(filtered * levelCount, std::numeric_limits<RawBound>::max());
    std::vector<RawBound> column(points.size());
    for (size_t m = 0; m < filtered; ++m) {
        for (size_t e = 0; e < points.size(); ++e)
            column[e] = points[e][m];
        std::sort(column.begin(), column.end());
        RawBound* level = levels.data() + m * levelCount;
        const size_t distinct = static_cast<size_t>(std::unique(column.begin(), column.end()) - column.begin());
        if (distinct <= levelCount) {
            // Every value its own count.
            std::copy_n(column.begin(), distinct, level);
            continue;
        }
        // Evenly spread over the points' values.
        for (size_t k = 0; k < levelCount; ++k)
            level[k] = column[(k + 1) * distinct / (levelCount + 1)];
    }
}

uint32_t ZoneDominanceIndex::levelsReached(size_t m, RawBound value) const
{
    // A binary search over the levels, one bit of the count at a time.
    const RawBound* level = levels.data() + m * levelCount;
    uint32_t n = 0;
    for (uint32_t step = 1u << (levelBits - 1); step != 0; step >>= 1)
        n += level[n + step - 1] <= value ? step : 0;
    return n;
}

ZoneDominanceIndex::Point ZoneDominanceIndex::pointOf(const RawBound* dbm, uint32_t dim) const
{
    Point p{};
    // Fewer differences repeat the last one: a repeated coordinate never
    // changes an answer.
    for (size_t k = 0; k < maxDifferences; ++k) {
        const Difference& d = differences[std::min(k, differences.size() - 1)];
        p[2 * k] = zone_cell(dbm, dim, d.second, d.first);
        p[2 * k + 1] = zone_cell(dbm, dim, d.first, d.second);
    }
    return p;
}

uint32_t ZoneDominanceIndex::add(StateSetEntry* entry, const Point& point, uint32_t sequence)
{
    const size_t stride = blockWords();
    uint32_t n;
    if (!freeNodes.empty()) {
        n = freeNodes.back();
        freeNodes.pop_back();
    } else {
        n = static_cast<uint32_t>(entryAt.size());
        // Room for every node on the free list, made here so that erase
        // allocates nothing.
        if (freeNodes.capacity() <= n)
            freeNodes.reserve(2 * static_cast<size_t>(n) + 16);
        if (n % wordBits == 0)
            words.resize(words.size() + stride, 0);
        values.resize(values.size() + used);
        sequences.push_back(0);
        entryAt.push_back(nullptr);
    }
    std::copy_n(point.begin(), used, values.begin() + static_cast<std::ptrdiff_t>(n * used));
    sequences[n] = sequence;
    entryAt[n] = entry;
    uint64_t* w = words.data() + n / wordBits * stride;
    const uint64_t bit = uint64_t{1} << (n % wordBits);
    w[0] |= bit;
    for (size_t m = 0; m < filtered; ++m) {
        const uint32_t reached = levelsReached(m, point[m]);
        for (size_t b = 0; b < levelBits; ++b) {
            uint64_t& plane = w[1 + m * levelBits + b];
            plane = (plane & ~bit) | (((reached >> b) & 1u) != 0 ? bit : 0);
        }
    }
    ++count;
    return n;
}

void ZoneDominanceIndex::erase(uint32_t node)
{
    if (node >= entryAt.size() || entryAt[node] == nullptr)
        throw Bug("Erasing an entry that is not in the zone index");
    entryAt[node] = nullptr;
    words[node / wordBits * blockWords()] &= ~(uint64_t{1} << (node % wordBits));
    freeNodes.push_back(node);
    --count;
}

bool ZoneDominanceIndex::answers(size_t n, const Point& q) const
{
    // The first coordinate that differs leaves one side.
    const RawBound* p = values.data() + n * used;
    size_t m = 0;
    while (m < used && p[m] == q[m])
        ++m;
    if (m < used) {
        if (p[m] > q[m]) {
            while (++m < used && p[m] >= q[m]) {
            }
        } else {
            while (++m < used && p[m] <= q[m]) {
            }
        }
    }
    return m == used;
}

void ZoneDominanceIndex::query(const Point& q, std::vector<std::pair<uint32_t, StateSetEntry*>>& out) const
{
    uint32_t reached[filterCoordinates];
    for (size_t m = 0; m < filtered; ++m)
        reached[m] = levelsReached(m, q[m]);
    const size_t stride = blockWords();
    for (size_t at = 0; at < words.size(); at += stride) {
        const uint64_t* w = words.data() + at;
        // Per coordinate, the nodes that reach more levels than the point
        // and those that reach as many, bit by bit from the highest.
        uint64_t up = w[0];
        uint64_t down = w[0];
        for (size_t m = 0; m < filtered && (up | down) != 0; ++m) {
            const uint64_t* plane = w + 1 + m * levelBits;
            uint64_t more = 0;
            uint64_t same = ~uint64_t{0};
            for (size_t b = levelBits; b-- > 0;) {
                if (((reached[m] >> b) & 1u) != 0) {
                    same &= plane[b];
                } else {
                    more |= same & plane[b];
                    same &= ~plane[b];
                }
            }
            up &= more | same;
            down &= ~more;
        }
        for (uint64_t maybe = up | down; maybe != 0; maybe &= maybe - 1) {
            const size_t n = at / stride * wordBits + static_cast<size_t>(std::countr_zero(maybe));
            if (answers(n, q))
                out.emplace_back(sequences[n], entryAt[n]);
        }
    }
}

void ZoneDominanceIndex::entries(std::vector<std::pair<uint32_t, StateSetEntry*>>& out) const
{
    for (size_t n = 0; n < entryAt.size(); ++n)
        if (entryAt[n] != nullptr)
            out.emplace_back(sequences[n], entryAt[n]);
}

// ------------------------------------------------ choice of the differences

namespace {

// The clock differences considered, at most this many, spread over all of
// them.
constexpr uint32_t consideredLimit = 2048;
// A group's pairs scored: every this-many-th.
constexpr uint32_t groupPairStride = 3;

// The greedy choice of chooseIndexDifferences over one sample.
class DifferenceChoice
{
public:
    using Difference = ZoneDominanceIndex::Difference;

    DifferenceChoice(const RawBound* zones, uint32_t dim, size_t groupSize, size_t groups);
    std::vector<Difference> choose();

private:
    // A sampled pair and how it orders on all chosen differences together:
    // while that is not 0, the index would let either zone through for the
    // other.  Only such open pairs are kept.
    struct Pair
    {
        uint32_t p;
        uint32_t q;
        uint32_t order;
    };

    // How sampled zone p orders against zone q on considered difference d:
    // 1 when both its bounds are at least q's, 2 when both are at most q's,
    // 3 when they are equal, 0 when neither.
    uint32_t order(uint32_t p, uint32_t q, size_t d) const
    {
        const RawBound* v = values.get() + d * 2 * sampled;
        const RawBound dp = v[2 * p], up = v[2 * p + 1];
        const RawBound dq = v[2 * q], uq = v[2 * q + 1];
        return (dp >= dq && up >= uq ? 1u : 0u) | (dp <= dq && up <= uq ? 2u : 0u);
    }
    void keepOpen(uint32_t p, uint32_t q)
    {
        uint32_t o = 3;
        for (size_t k = 0; k < chosenAt.size() && o != 0; ++k)
            o &= order(p, q, chosenAt[k]);
        if (o != 0)
            pairs.push_back({p, q, o});
    }
    // Every groupPairStride-th pair of group g.
    void groupPairs(size_t g)
    {
        pairs.clear();
        const uint32_t base = static_cast<uint32_t>(g * groupSize);
        uint32_t n = 0;
        for (uint32_t p = base; p < base + groupSize; ++p)
            for (uint32_t q = p + 1; q < base + groupSize; ++q)
                if (n++ % groupPairStride == 0)
                    keepOpen(p, q);
    }
    // Every pair of the sample.
    void samplePairs()
    {
        pairs.clear();
        for (uint32_t p = 0; p < sampled; ++p)
            for (uint32_t q = p + 1; q < sampled; ++q)
                keepOpen(p, q);
    }
    // The sides a pair leaves open, two while its zones are equal on every
    // chosen difference: a difference that only orders a pair is a step
    // towards one that closes it.
    static uint32_t sides(uint32_t o) { return (o & 1u) + (o >> 1); }
    size_t sidesOpen() const
    {
        size_t n = 0;
        for (const Pair& pq : pairs)
            n += sides(pq.order);
        return n;
    }

    size_t groupSize;
    size_t groups;
    size_t sampled;
    // The differences on which the sample is not all alike, and per each in
    // turn the sampled zones' (down, up).
    std::vector<Difference> considered;
    std::unique_ptr<RawBound[]> values;
    std::vector<size_t> chosenAt;
    std::vector<Pair> pairs;
};

DifferenceChoice::DifferenceChoice(const RawBound* zones, uint32_t dim, size_t groupSize, size_t groups)
    : groupSize(groupSize), groups(groups), sampled(groupSize * groups)
{
    const size_t cells = static_cast<size_t>(dim) * dim;
    const uint64_t allPairs = static_cast<uint64_t>(dim) * (dim - 1) / 2;
    const uint64_t stride = (allPairs + consideredLimit - 1) / consideredLimit;
    values = std::make_unique_for_overwrite<RawBound[]>(
        static_cast<size_t>(std::min<uint64_t>(allPairs, consideredLimit)) * 2 * sampled);
    RawBound* next = values.get();
    uint64_t position = 0;
    for (uint32_t i = 0; i < dim; ++i)
        for (uint32_t j = i + 1; j < dim; ++j, ++position) {
            if (position % stride != 0)
                continue;
            const RawBound* z = zones;
            RawBound differs = 0;
            for (size_t k = 0; k < sampled; ++k, z += cells) {
                const RawBound down = zone_cell(z, dim, j, i), up = zone_cell(z, dim, i, j);
                next[2 * k] = down;
                next[2 * k + 1] = up;
                differs |= (down ^ next[0]) | (up ^ next[1]);
            }
            if (differs != 0) {
                considered.emplace_back(i, j);
                next += 2 * sampled;
            }
        }
}

std::vector<ZoneDominanceIndex::Difference> DifferenceChoice::choose()
{
    // Greedily, the differences that leave the fewest sides open; the first
    // of the best in a fixed order.  The groups' pairs choose the first
    // differences cheaply; the pairs across groups that the groups leave
    // open then choose more.
    groupPairs(0);
    const size_t pairCount = pairs.size();
    size_t leftInFirst = pairCount;
    size_t open = sidesOpen();
    size_t group = 0;
    bool across = false;
    while (chosenAt.size() < ZoneDominanceIndex::maxDifferences && !considered.empty()) {
        size_t best = 0;
        size_t bestScore = SIZE_MAX;
        for (size_t d = 0; d < considered.size() && !pairs.empty(); ++d) {
            // A difference no better than the best so far is left as soon
            // as that shows.
            size_t score = 0;
            for (size_t k = 0; k < pairs.size() && score < bestScore; ++k)
                score += sides(pairs[k].order & order(pairs[k].p, pairs[k].q, d));
            if (score < bestScore) {
                bestScore = score;
                best = d;
            }
        }
        if (pairs.empty() || bestScore == open) {
            // Nothing left that a difference narrows: the next group, then
            // the pairs across groups.
            if (across)
                break;
            if (++group < groups) {
                groupPairs(group);
            } else if (chosenAt.empty()) {
                break;
            } else {
                across = true;
                samplePairs();
            }
            open = sidesOpen();
            continue;
        }
        chosenAt.push_back(best);
        size_t kept = 0;
        for (const Pair& pq : pairs) {
            const uint32_t o = pq.order & order(pq.p, pq.q, best);
            if (o != 0)
                pairs[kept++] = {pq.p, pq.q, o};
        }
        pairs.resize(kept);
        open = bestScore;
        if (group == 0)
            leftInFirst = kept;
    }
    if (chosenAt.empty() || 2 * leftInFirst > pairCount)
        return {};
    std::vector<Difference> chosen;
    for (size_t d : chosenAt)
        chosen.push_back(considered[d]);
    return chosen;
}

}  // namespace

std::vector<ZoneDominanceIndex::Difference> chooseIndexDifferences(const RawBound* zones, uint32_t dim,
                                                                   size_t groupSize, size_t groups)
{
    if (dim < 2 || groupSize == 0 || groups == 0)
        return {};
    return DifferenceChoice(zones, dim, groupSize, groups).choose();
}
