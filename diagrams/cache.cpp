// The operation caches: the apply cache and the three caches of the clock
// transformations, with the purge that runs before every collection.  Each
// cache lists its slots in use, so a purge or a flush costs what the cache
// holds, not its size.
#include <initializer_list>

#include "diagrams/store.h"

namespace {

CddPackage& g = cdd_package;

bool unreferenced(CddNode* p)
{
    return cdd_count(dd_regular(p)) == 0;
}

// Drops the entries that name an unreferenced node; the others stay, so
// that results survive collections.  Only the listed slots are walked.
void purge4(CddCacheEntry* cache, CddCacheUse& use)
{
    for (uint32_t k = use.count; k-- > 0;) {
        CddCacheEntry& e = cache[use.slots[k]];
        if (unreferenced(e.a) || unreferenced(e.result) || (e.b && unreferenced(e.b))) {
            e = CddCacheEntry{nullptr, nullptr, nullptr, 0};
            // The last slot of the list was walked already.
            use.slots[k] = use.slots[--use.count];
        }
    }
}

// Empties the listed slots: the table is then as freshly allocated.
template <class Entry>
void clear(Entry* cache, CddCacheUse& use)
{
    for (uint32_t k = 0; k < use.count; ++k)
        cache[use.slots[k]] = Entry{};
    use.count = 0;
}

}  // namespace

bool cdd_allocateCaches(int size)
{
    // A cache needs one slot at least: slots are taken modulo its size.
    g.cacheSize = size > 0 ? size : 1;
    size_t n = static_cast<size_t>(g.cacheSize);
    g.applyCache = static_cast<CddCacheEntry*>(cdd_allocateZeroed(n * sizeof(CddCacheEntry)));
    g.transformCache1 = static_cast<CddCacheEntry*>(cdd_allocateZeroed(n * sizeof(CddCacheEntry)));
    g.transformCache2 = static_cast<CddCacheEntry*>(cdd_allocateZeroed(n * sizeof(CddCacheEntry)));
    g.transformCache7 = static_cast<CddCache7Entry*>(cdd_allocateZeroed(n * sizeof(CddCache7Entry)));
    for (CddCacheUse* use : {&g.applyUse, &g.transformUse1, &g.transformUse2, &g.transformUse7})
        *use = CddCacheUse{static_cast<uint32_t*>(cdd_allocateZeroed(n * sizeof(uint32_t))), 0};
    return g.applyCache && g.transformCache1 && g.transformCache2 && g.transformCache7 && g.applyUse.slots &&
           g.transformUse1.slots && g.transformUse2.slots && g.transformUse7.slots;
}

void cdd_freeCaches()
{
    cdd_free(g.applyCache);
    cdd_free(g.transformCache1);
    cdd_free(g.transformCache2);
    cdd_free(g.transformCache7);
    g.applyCache = g.transformCache1 = g.transformCache2 = nullptr;
    g.transformCache7 = nullptr;
    for (CddCacheUse* use : {&g.applyUse, &g.transformUse1, &g.transformUse2, &g.transformUse7}) {
        cdd_free(use->slots);
        *use = CddCacheUse{nullptr, 0};
    }
}

void cdd_purgeCaches()
{
    if (!g.applyCache)
        return;
    purge4(g.applyCache, g.applyUse);
    purge4(g.transformCache1, g.transformUse1);
    purge4(g.transformCache2, g.transformUse2);
    clear(g.transformCache7, g.transformUse7);
}

void cdd_flushCaches()
{
    if (!g.applyCache)
        return;
    clear(g.applyCache, g.applyUse);
    clear(g.transformCache1, g.transformUse1);
    clear(g.transformCache2, g.transformUse2);
    clear(g.transformCache7, g.transformUse7);
}
