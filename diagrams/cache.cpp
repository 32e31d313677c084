// The operation caches: the apply cache and the three caches of the clock
// transformations, with the purge that runs before every collection.
#include "diagrams/store.h"

namespace {

CddPackage& g = cdd_package;

bool unreferenced(CddNode* p)
{
    return cdd_count(dd_regular(p)) == 0;
}

void purge4(CddCacheEntry* cache, int size)
{
    for (int k = size - 1; k >= 0; --k) {
        CddCacheEntry& e = cache[k];
        if (!e.a)
            continue;
        if (unreferenced(e.a) || unreferenced(e.result) || (e.b && unreferenced(e.b))) {
            e.a = nullptr;
            e.b = nullptr;
        }
    }
}

void clear4(CddCacheEntry* cache, int size)
{
    for (int k = 0; k < size; ++k)
        cache[k] = CddCacheEntry{nullptr, nullptr, nullptr, 0};
}

void clear7(CddCache7Entry* cache, int size)
{
    for (int k = 0; k < size; ++k)
        cache[k] = CddCache7Entry{nullptr, {0, 0, 0, 0, 0}, 0};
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
    return g.applyCache && g.transformCache1 && g.transformCache2 && g.transformCache7;
}

void cdd_freeCaches()
{
    cdd_free(g.applyCache);
    cdd_free(g.transformCache1);
    cdd_free(g.transformCache2);
    cdd_free(g.transformCache7);
    g.applyCache = g.transformCache1 = g.transformCache2 = nullptr;
    g.transformCache7 = nullptr;
}

void cdd_purgeCaches()
{
    if (!g.applyCache)
        return;
    purge4(g.applyCache, g.cacheSize);
    purge4(g.transformCache1, g.cacheSize);
    purge4(g.transformCache2, g.cacheSize);
    clear7(g.transformCache7, g.cacheSize);
}

void cdd_flushCaches()
{
    if (!g.applyCache)
        return;
    clear4(g.applyCache, g.cacheSize);
    clear4(g.transformCache1, g.cacheSize);
    clear4(g.transformCache2, g.cacheSize);
    clear7(g.transformCache7, g.cacheSize);
}
