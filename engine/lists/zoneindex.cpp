#include "engine/lists/zoneindex.h"

#include <algorithm>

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
    uint32_t n;
    if (!freeNodes.empty()) {
        n = freeNodes.back();
        freeNodes.pop_back();
    } else {
        n = static_cast<uint32_t>(entryAt.size());
        values.resize(values.size() + used);
        sequences.push_back(0);
        entryAt.push_back(nullptr);
    }
    std::copy_n(point.begin(), used, values.begin() + static_cast<std::ptrdiff_t>(n * used));
    sequences[n] = sequence;
    entryAt[n] = entry;
    ++count;
    return n;
}

void ZoneDominanceIndex::erase(uint32_t node)
{
    if (node >= entryAt.size() || entryAt[node] == nullptr)
        throw Bug("Erasing an entry that is not in the zone index");
    entryAt[node] = nullptr;
    freeNodes.push_back(node);
    --count;
}

void ZoneDominanceIndex::query(const Point& q, std::vector<std::pair<uint32_t, StateSetEntry*>>& out) const
{
    const RawBound* p = values.data();
    for (size_t n = 0; n < entryAt.size(); ++n, p += used) {
        if (entryAt[n] == nullptr)
            continue;
        // The first coordinate that differs leaves one side.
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
        if (m == used)
            out.emplace_back(sequences[n], entryAt[n]);
    }
}

void ZoneDominanceIndex::entries(std::vector<std::pair<uint32_t, StateSetEntry*>>& out) const
{
    for (size_t n = 0; n < entryAt.size(); ++n)
        if (entryAt[n] != nullptr)
            out.emplace_back(sequences[n], entryAt[n]);
}
