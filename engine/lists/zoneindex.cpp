#include "engine/lists/zoneindex.h"

#include <algorithm>
#include <bit>
#include <limits>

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
