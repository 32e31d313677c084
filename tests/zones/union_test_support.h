// Helpers of the zone-union tests: chains to and from lists of matrices, and
// a pool that frees what it holds at the end of a test.
#pragma once

#include <cstdint>
#include <vector>

#include "zones/zoneunion.h"
#include "zones/zone_test_support.h"

namespace zonetest {

inline std::vector<Matrix> members(const ZoneUnionNode* chain, uint32_t dim)
{
    std::vector<Matrix> out;
    for (; chain; chain = chain->next)
        out.emplace_back(chain->matrix(), chain->matrix() + dim * dim);
    return out;
}

inline size_t chainLength(const ZoneUnionNode* chain)
{
    size_t n = 0;
    for (; chain; chain = chain->next)
        ++n;
    return n;
}

struct Pool
{
    ZoneNodePool pool;
    explicit Pool(uint32_t dim) : pool(zone_poolFor(dim)) {}
    ~Pool() { zone_poolFreeAll(&pool); }
    Pool(const Pool&) = delete;
    Pool& operator=(const Pool&) = delete;
    ZoneNodePool* operator->() { return &pool; }
    ZoneNodePool* get() { return &pool; }
    void giveBack(ZoneUnionNode* chain)
    {
        if (chain)
            zone_poolGiveBack(&pool, chain);
    }
    size_t free() const { return chainLength(pool.freeList); }
};

// A chain holding copies of the zones, in the same order.
inline ZoneUnionNode* buildChain(const std::vector<Matrix>& zones, uint32_t dim, ZoneNodePool* pool)
{
    ZoneUnionNode* first = nullptr;
    for (size_t k = zones.size(); k-- > 0;) {
        ZoneUnionNode* node = zone_nodeFromZone(zones[k].data(), dim, pool);
        node->next = first;
        first = node;
    }
    return first;
}

inline bool inAny(const std::vector<Matrix>& zones, uint32_t dim, const std::vector<int32_t>& q)
{
    for (const Matrix& z : zones) {
        if (containsQuarters(z, dim, q))
            return true;
    }
    return false;
}

}  // namespace zonetest
