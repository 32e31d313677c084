// Internal layout of the diagram package: nodes, pages, managers, unique
// tables, caches and the process-wide package state.  Only the package's own
// files and its tests include this.
#pragma once

#include <cstddef>
#include <cstdint>
#include <ctime>

#include "diagrams/cdd.h"
#include "diagrams/pages.h"

// Word 1 of a node: level, reference count and two flags.
inline constexpr uint32_t CDD_LEVEL_MASK = 0xfffff;
inline constexpr uint32_t CDD_TERMINAL_LEVEL = 0xfffff;
inline constexpr int CDD_COUNT_SHIFT = 20;
inline constexpr uint32_t CDD_COUNT_MASK = 0x3ffu << CDD_COUNT_SHIFT;
inline constexpr uint32_t CDD_STICKY = 1023;
inline constexpr uint32_t CDD_MARK = 1u << 30;
inline constexpr uint32_t CDD_FREE = 1u << 31;
// In the serial word: set while a node released to count 0 waits for a
// collection or a revival.
inline constexpr uint32_t CDD_DEAD = 1u << 31;
inline constexpr uint32_t CDD_SERIAL_MASK = 0x7fffffff;

struct CddNode
{
    CddNode* next;    // unique-table chain or free list
    uint32_t info;    // level | count << 20 | mark | free
    uint32_t serial;  // creation number (hashes never see addresses) | dead
};

struct CddBoolNode : CddNode
{
    CddNode* low;     // always regular
    CddNode* high;    // XOR the low child's complement bit
    uint32_t lowKey;  // the children's keys at creation
    uint32_t highKey;
};

static_assert(sizeof(CddNode) == 16 && sizeof(CddPair) == 16 && sizeof(CddBoolNode) == 40);

inline CddPair* cdd_pairs(CddNode* n)
{
    return reinterpret_cast<CddPair*>(n + 1);
}
inline CddBoolNode* cdd_bool(CddNode* n)
{
    return static_cast<CddBoolNode*>(n);
}

inline uint32_t cdd_level(const CddNode* n)
{
    return n->info & CDD_LEVEL_MASK;
}
inline uint32_t cdd_count(const CddNode* n)
{
    return (n->info & CDD_COUNT_MASK) >> CDD_COUNT_SHIFT;
}
inline bool cdd_isDead(const CddNode* n)
{
    return (n->serial & CDD_DEAD) != 0;
}

// A stable key of a diagram value: its node's serial and the complement bit.
// Nodes keep their children's keys: a released node may outlive a child that
// a collection frees, and its hash and place in its chain must not change.
inline uint32_t cdd_key(CddNode* p)
{
    return ((dd_regular(p)->serial & CDD_SERIAL_MASK) << 1) | (dd_isComplement(p) ? 1u : 0u);
}
inline CddNode* cdd_xor(CddNode* p, bool bit)
{
    return reinterpret_cast<CddNode*>(reinterpret_cast<uintptr_t>(p) ^ (bit ? 1 : 0));
}

// Plain count increments protect intermediate results; a count of 1023
// never changes again.
inline void cdd_ref(CddNode* p)
{
    CddNode* n = dd_regular(p);
    if (cdd_count(n) != CDD_STICKY)
        n->info += 1u << CDD_COUNT_SHIFT;
}
inline void cdd_unref(CddNode* p)
{
    CddNode* n = dd_regular(p);
    uint32_t c = cdd_count(n);
    if (c != CDD_STICKY && c != 0)
        n->info -= 1u << CDD_COUNT_SHIFT;
}

struct CddUniqueTable
{
    int level;
    int dead;
    int keys;
    int growLimit;
    int shift;
    int bucketCount;
    CddNode** buckets;
};

struct CddManager
{
    int nodeBytes;
    int free;
    int pages;
    int total;
    int dead;
    int live;
    int collections;
    long collectTime;
    CddNode* freeList;
    CddPage* pageList;
    CddNode* sentinel;
    uint32_t (*hash)(CddNode* node);
    CddUniqueTable** uniqueTables;  // one slot per level
    int tableSlots;
    int pairCount;  // 0 for the boolean manager
    CddNode sentinelNode;
};

struct CddCacheEntry
{
    CddNode* result;
    CddNode* a;
    CddNode* b;
    uintptr_t op;
};

struct CddCache7Entry
{
    CddNode* result;
    uintptr_t keys[5];
    uintptr_t generation;
};

// The slots of a cache that hold an entry, each listed once, so that a purge
// or a flush walks those alone rather than the whole table.  Room for every
// slot is allocated with the cache.
struct CddCacheUse
{
    uint32_t* slots;
    uint32_t count;
};

inline bool cdd_inUse(const CddCacheEntry& e)
{
    return e.a != nullptr;
}

inline bool cdd_inUse(const CddCache7Entry& e)
{
    return e.result != nullptr;
}

// Every write of an entry into a cache goes through here: an empty slot that
// takes one is listed.
template <class Entry>
inline void cdd_cacheStore(Entry* cache, CddCacheUse& use, Entry& slot, const Entry& entry)
{
    if (!cdd_inUse(slot))
        use.slots[use.count++] = static_cast<uint32_t>(&slot - cache);
    slot = entry;
}

// A growable array of plain records on the heap; growth failure answers
// false and keeps the contents.
template <class T>
struct CddVector
{
    T* data = nullptr;
    size_t size = 0;
    size_t capacity = 0;

    bool reserve(size_t n)
    {
        if (n <= capacity)
            return true;
        size_t c = capacity ? capacity : 16;
        while (c < n)
            c *= 2;
        T* d = static_cast<T*>(cdd_reallocate(data, c * sizeof(T)));
        if (!d)
            return false;
        data = d;
        capacity = c;
        return true;
    }
    bool push(const T& v)
    {
        if (size == capacity && !reserve(size + 1))
            return false;
        data[size++] = v;
        return true;
    }
    void release()
    {
        cdd_free(data);
        data = nullptr;
        size = capacity = 0;
    }
};

struct CddPackage
{
    bool running = false;
    int maxPairs = 0;
    CddLevel* levels = nullptr;
    int levelCount = 0;
    int clockCount = 0;
    int* pairTable = nullptr;
    CddManager** managers = nullptr;  // maxPairs + 1 slots, by pair count
    CddManager* boolManager = nullptr;
    int largestPairs = 0;
    CddVector<CddPair> stack;       // node-building stack
    CddVector<CddNode*> work;       // release and revival work stack
    CddVector<uint32_t> hashWords;  // words of a clock-difference hash
    CddVector<CddPair> keyed;       // pairs of a lookup with their keys
    CddCacheEntry* applyCache = nullptr;
    CddCacheEntry* transformCache1 = nullptr;
    CddCacheEntry* transformCache2 = nullptr;
    CddCache7Entry* transformCache7 = nullptr;
    CddCacheUse applyUse{nullptr, 0};
    CddCacheUse transformUse1{nullptr, 0};
    CddCacheUse transformUse2{nullptr, 0};
    CddCacheUse transformUse7{nullptr, 0};
    int cacheSize = 0;
    uint32_t generation = 0;
    int collections = 0;
    long collectTime = 0;
    int rehashes = 0;
    long rehashTime = 0;
    int errorStatus = 0;
    uint32_t nextSerial = 1;
    int applyOp = 0;
    void (*collectHook)(const CddCollectStats*) = nullptr;
    void (*rehashHook)(const CddRehashStats*) = nullptr;
    void (*collectStartHook)() = nullptr;
};

extern CddPackage cdd_package;
extern CddNode cdd_terminal;

// Store internals shared with the operations.
CddManager* cdd_managerOf(CddNode* regular);
int cdd_pairCount(CddNode* regular);  // 0 for boolean nodes
void cdd_revive(CddNode* regular);
// A hit found with count 0: revive it when it was released.
inline void cdd_useFound(CddNode* p)
{
    CddNode* n = dd_regular(p);
    if (cdd_isDead(n))
        cdd_revive(n);
}
// The order of unique-table chains (decreasing): sign of a against b, two
// nodes of the same manager.
int cdd_chainOrder(CddNode* a, CddNode* b);
void cdd_purgeCaches();
void cdd_flushCaches();
bool cdd_allocateCaches(int size);
void cdd_freeCaches();
// Sets the pending error status after a failed allocation.
void cdd_outOfMemory();
