// The node store: package start and stop, levels, node managers with their
// pages, unique tables with growth, reference counts, revival and garbage
// collection, the error report and the statistics hooks.
#include <cstdio>
#include <cstring>
#include <ctime>

#include "diagrams/store.h"
#include "foundation/words.h"

// The terminal carries the sticky count, which releaseNode never lowers, so the terminal is never
// marked dead or swept.
CddPackage cdd_package;
CddNode cdd_terminal = {nullptr, CDD_TERMINAL_LEVEL | (CDD_STICKY << CDD_COUNT_SHIFT), 0};
// False is the terminal itself and true is its complemented pointer, so both share one node.
CddNode* const dd_false = &cdd_terminal;
CddNode* const dd_true = dd_not(&cdd_terminal);

namespace {

CddPackage& g = cdd_package;

// The bucket index is h >> shift. A 32-bit hash shifted by 24 gives 0..255, which matches 256
// buckets. Each rehash doubles the buckets and lowers the shift by one, so the two stay in step.
constexpr int INITIAL_BUCKETS = 256;
constexpr int INITIAL_SHIFT = 24;
// At 1024 keys over 256 buckets the chains average four nodes before the first doubling.
constexpr int INITIAL_GROW_LIMIT = 1024;

void defaultCollectHook(const CddCollectStats* s)
{
    std::fprintf(stderr, "Garbage collection #%d: %d nodes / %d free", s->number, s->nodes, s->free);
    std::fprintf(stderr, " / %.1fs / %.1fs total\n", s->time / 1e6, s->totalTime / 1e6);
}

void defaultRehashHook(const CddRehashStats* s)
{
    std::fprintf(stderr, "Rehash #%d: level %d / %d buckets / %d keys / %d max / %.1fs / %.1fs total\n", s->number,
                 s->level, s->buckets, s->keys, s->max, s->time / 1e6, s->totalTime / 1e6);
}

// Hashes run over the children's serial keys, never over addresses.
uint32_t hashBoolKeys(uint32_t lowKey, uint32_t highKey)
{
    return (highKey + lowKey * 0xc00005u) * 4256249u;
}

uint32_t boolHash(CddNode* n)
{
    CddBoolNode* b = cdd_bool(n);
    return hashBoolKeys(b->lowKey, b->highKey);
}

// Pairs whose childKey fields hold the children's keys.
uint32_t pairsHash(const CddPair* pairs, int n)
{
    uint32_t* w = g.hashWords.data;
    for (int k = 0; k < n; ++k) {
        w[2 * k] = pairs[k].childKey;
        w[2 * k + 1] = static_cast<uint32_t>(pairs[k].bound);
    }
    return util_hashWords(w, static_cast<uint32_t>(2 * n), static_cast<uint32_t>(n));
}

// Reads the childKey fields stored in the node, so a stored node hashes the same as the keyed
// pairs that looked it up.
uint32_t diffHash(CddNode* n)
{
    return pairsHash(cdd_pairs(n), cdd_managerOf(n)->pairCount);
}

int compareWords(uint64_t a, uint64_t b)
{
    return a < b ? -1 : (a > b ? 1 : 0);
}

uint64_t address(CddNode* p)
{
    return reinterpret_cast<uintptr_t>(p);
}

// Chains are kept in decreasing order of these comparisons; the keys decide
// and the addresses only separate nodes whose serials wrapped to the same key.
int compareBool(CddNode* node, uint32_t lowKey, uint32_t highKey, CddNode* low, CddNode* high)
{
    CddBoolNode* b = cdd_bool(node);
    if (int c = compareWords(b->lowKey, lowKey))
        return c;
    if (int c = compareWords(b->highKey, highKey))
        return c;
    if (int c = compareWords(address(b->low), address(low)))
        return c;
    return compareWords(address(b->high), address(high));
}

// The keys and bounds of all pairs are compared before any child address. Bounds are compared as
// unsigned words, which fixes an order but not a numeric one.
int comparePairs(const CddPair* a, const CddPair* b, int n)
{
    for (int k = 0; k < n; ++k) {
        if (int c = compareWords(a[k].childKey, b[k].childKey))
            return c;
        if (int c = compareWords(static_cast<uint32_t>(a[k].bound), static_cast<uint32_t>(b[k].bound)))
            return c;
    }
    for (int k = 0; k < n; ++k)
        if (int c = compareWords(address(a[k].child), address(b[k].child)))
            return c;
    return 0;
}

// Creates a level's table the first time it is needed. It answers null for a level outside the
// manager's slots or when allocation fails. Every bucket starts at the manager's sentinel, which
// ends each chain.
CddUniqueTable* uniqueTable(CddManager* m, int level)
{
    if (level < 0 || level >= m->tableSlots)
        return nullptr;
    CddUniqueTable*& t = m->uniqueTables[level];
    if (t)
        return t;
    auto* table = static_cast<CddUniqueTable*>(cdd_allocateZeroed(sizeof(CddUniqueTable)));
    if (!table)
        return nullptr;
    table->buckets = static_cast<CddNode**>(cdd_allocate(INITIAL_BUCKETS * sizeof(CddNode*)));
    if (!table->buckets) {
        cdd_free(table);
        return nullptr;
    }
    for (int k = 0; k < INITIAL_BUCKETS; ++k)
        table->buckets[k] = m->sentinel;
    table->level = level;
    table->growLimit = INITIAL_GROW_LIMIT;
    table->shift = INITIAL_SHIFT;
    table->bucketCount = INITIAL_BUCKETS;
    t = table;
    return t;
}

// Doubles the bucket count. Lowering the shift appends one more hash bit to the index, so bucket k
// splits into 2k and 2k+1. For example, with shift 24 going to 23, bucket h>>24 = 5 sends nodes to
// 10 or 11 by bit 23. Appending each node at its tail keeps the decreasing chain order without
// re-sorting.
void rehash(CddUniqueTable* t, CddManager* m)
{
    std::clock_t start = std::clock();
    int count = t->bucketCount * 2;
    int shift = t->shift - 1;
    auto** buckets = static_cast<CddNode**>(cdd_allocate(static_cast<size_t>(count) * sizeof(CddNode*)));
    t->growLimit *= 2;  // also when the table cannot grow, so that a lookup does not retry at once
    // When allocation fails the old buckets stay in use unchanged.
    if (!buckets)
        return;
    for (int k = 0; k < t->bucketCount; ++k) {
        CddNode** tail[2] = {&buckets[2 * k], &buckets[2 * k + 1]};
        for (CddNode* n = t->buckets[k]; n != m->sentinel;) {
            CddNode* next = n->next;
            int bit = static_cast<int>((m->hash(n) >> shift) & 1);
            *tail[bit] = n;
            tail[bit] = &n->next;
            n = next;
        }
        *tail[0] = m->sentinel;
        *tail[1] = m->sentinel;
    }
    cdd_free(t->buckets);
    t->buckets = buckets;
    t->bucketCount = count;
    t->shift = shift;
    long elapsed = static_cast<long>(std::clock() - start);
    g.rehashes++;
    g.rehashTime += elapsed;
    if (g.rehashHook) {
        CddRehashStats s{t->level,
                         count,
                         t->keys,
                         t->growLimit,
                         g.rehashes,
                         static_cast<int>(elapsed),
                         static_cast<int>(g.rehashTime)};
        g.rehashHook(&s);
    }
}

// A pair count of 0 makes the boolean manager. Any other count gives fixed-size nodes of that many
// pairs. The slot array always has room for at least one entry, even with no levels.
CddManager* makeManager(int pairCount)
{
    auto* m = static_cast<CddManager*>(cdd_allocateZeroed(sizeof(CddManager)));
    if (!m)
        return nullptr;
    int slots = g.levelCount > 0 ? g.levelCount : 1;
    m->uniqueTables = static_cast<CddUniqueTable**>(cdd_allocateZeroed(slots * sizeof(CddUniqueTable*)));
    if (!m->uniqueTables) {
        cdd_free(m);
        return nullptr;
    }
    m->tableSlots = g.levelCount;
    m->pairCount = pairCount;
    m->nodeBytes = pairCount ? static_cast<int>(sizeof(CddNode) + pairCount * sizeof(CddPair))
                             : static_cast<int>(sizeof(CddBoolNode));
    m->sentinel = &m->sentinelNode;
    m->hash = pairCount ? diffHash : boolHash;
    return m;
}

void freeManager(CddManager* m)
{
    if (!m)
        return;
    for (int l = 0; l < m->tableSlots; ++l)
        if (CddUniqueTable* t = m->uniqueTables[l]) {
            cdd_free(t->buckets);
            cdd_free(t);
        }
    cdd_free(m->uniqueTables);
    for (CddPage* p = m->pageList; p;) {
        CddPage* next = p->next;
        cdd_freePage(p);
        p = next;
    }
    cdd_free(m);
}

// Managers are created lazily, one per pair count. largestPairs records the widest one made so
// far.
CddManager* managerFor(int pairCount)
{
    CddManager*& m = g.managers[pairCount];
    if (!m) {
        m = makeManager(pairCount);
        if (m && pairCount > g.largestPairs)
            g.largestPairs = pairCount;
    }
    return m;
}

// The boolean manager is visited first, then the pair managers for 2..maxPairs. dd_makeNode never
// builds a node with one pair.
template <class F>
void forEachManager(F f)
{
    if (g.boolManager)
        f(g.boolManager);
    if (g.managers)
        for (int n = 2; n <= g.maxPairs; ++n)
            if (g.managers[n])
                f(g.managers[n]);
}

// Adds extra null slots to every manager. Tables for the new levels are created lazily by
// uniqueTable. After a failure the remaining managers are skipped and false is returned.
bool growTables(int extra)
{
    bool ok = true;
    forEachManager([&](CddManager* m) {
        if (!ok)
            return;
        int slots = m->tableSlots + extra;
        auto** t = static_cast<CddUniqueTable**>(
            cdd_reallocate(m->uniqueTables, static_cast<size_t>(slots > 0 ? slots : 1) * sizeof(CddUniqueTable*)));
        if (!t) {
            ok = false;
            return;
        }
        for (int l = m->tableSlots; l < slots; ++l)
            t[l] = nullptr;
        m->uniqueTables = t;
        m->tableSlots = slots;
    });
    return ok;
}

// Carves the page after its header into nodeBytes slots. Linking them from the last slot down
// leaves the lowest address at the head of the free list.
bool addPage(CddManager* m)
{
    CddPage* page = cdd_allocatePage();
    if (!page)
        return false;
    page->owner = m;
    page->next = m->pageList;
    m->pageList = page;
    int perPage = static_cast<int>((CDD_PAGE_BYTES - sizeof(CddPage)) / m->nodeBytes);
    char* base = reinterpret_cast<char*>(page) + sizeof(CddPage);
    for (int k = perPage - 1; k >= 0; --k) {
        auto* n = reinterpret_cast<CddNode*>(base + static_cast<size_t>(k) * m->nodeBytes);
        n->info = CDD_FREE;
        n->serial = 0;
        n->next = m->freeList;
        m->freeList = n;
    }
    m->free += perPage;
    m->total += perPage;
    m->pages++;
    return true;
}

// Children of a node, each regular, handed to f.
template <class F>
void forEachChild(CddNode* n, F f)
{
    int pairs = cdd_managerOf(n)->pairCount;
    if (pairs == 0) {
        f(cdd_bool(n)->low);
        f(dd_regular(cdd_bool(n)->high));
    } else {
        CddPair* p = cdd_pairs(n);
        for (int k = 0; k < pairs; ++k)
            f(dd_regular(p[k].child));
    }
}

// Drops one reference; a node that falls to count 0 is marked dead and
// gives up its children's references in turn.
int releaseNode(CddNode* value)
{
    // g.work is used as a stack above its current size, so this walk can run while another walk
    // holds entries lower on the same stack.
    size_t base = g.work.size;
    if (!g.work.push(dd_regular(value))) {
        cdd_outOfMemory();
        return -1;
    }
    while (g.work.size > base) {
        CddNode* n = g.work.data[--g.work.size];
        uint32_t c = cdd_count(n);
        if (c == CDD_STICKY)
            continue;
        // Releasing a node whose count is already 0 reports error −4 and drops this walk's stack
        // entries.
        if (c == 0) {
            g.work.size = base;
            return dd_reportError(-4);
        }
        n->info -= 1u << CDD_COUNT_SHIFT;
        if (c != 1)
            continue;
        // A node that reaches zero only becomes dead. It stays in its chain so a later lookup can
        // revive it, until collect sweeps it.
        n->serial |= CDD_DEAD;
        CddManager* m = cdd_managerOf(n);
        m->live--;
        m->dead++;
        m->uniqueTables[cdd_level(n)]->dead++;
        bool ok = true;
        forEachChild(n, [&](CddNode* child) { ok = g.work.push(child) && ok; });
        if (!ok)
            cdd_outOfMemory();
    }
    return 0;
}

// Undoes the counter changes releaseNode made when it marked the node dead.
void reviveOne(CddNode* n)
{
    n->serial &= ~CDD_DEAD;
    CddManager* m = cdd_managerOf(n);
    m->live++;
    m->dead--;
    m->uniqueTables[cdd_level(n)]->dead--;
}

// Sweeps the tables of m that hold released nodes; answers whether a node
// that was never released was swept (its children lost a reference then).
bool collect(CddManager* m)
{
    std::clock_t start = std::clock();
    if (g.collectStartHook)
        g.collectStartHook();
    bool sweptFresh = false;
    for (int l = 0; l < m->tableSlots; ++l) {
        CddUniqueTable* t = m->uniqueTables[l];
        // Tables with no dead nodes are skipped whole, even if they hold fresh nodes with count 0.
        if (!t || t->dead == 0)
            continue;
        for (int b = 0; b < t->bucketCount; ++b) {
            CddNode** link = &t->buckets[b];
            while (*link != m->sentinel) {
                CddNode* n = *link;
                // Any node with a count stays in the chain.
                if (cdd_count(n) != 0) {
                    link = &n->next;
                    continue;
                }
                *link = n->next;
                // A dead node's children already lost their references when it died, so only the
                // counters change here.
                if (cdd_isDead(n)) {
                    t->dead--;
                    m->dead--;
                } else {
                    m->live--;
                    sweptFresh = true;
                    forEachChild(n, [](CddNode* child) { releaseNode(child); });
                }
                // Serial 0 and the free mark are what addPage gives an unused slot.
                n->info = CDD_FREE;
                n->serial = 0;
                n->next = m->freeList;
                m->freeList = n;
                m->free++;
                t->keys--;
            }
        }
    }
    long elapsed = static_cast<long>(std::clock() - start);
    m->collections++;
    m->collectTime += elapsed;
    g.collectTime += elapsed;
    g.collections++;
    if (g.collectHook) {
        CddCollectStats s{m->total, m->free, static_cast<int>(elapsed), static_cast<int>(g.collectTime), g.collections};
        g.collectHook(&s);
    }
    return sweptFresh;
}

void purgeAndCollect(CddManager* m)
{
    // Dead nodes swept below may still be named by cache entries, and a cache hit calls
    // cdd_useFound on its node, so the caches are cleared before the sweep.
    cdd_purgeCaches();
    // Sweeping a node nobody released frees children that cache entries may
    // still name; purge those too.
    if (collect(m))
        cdd_purgeCaches();
}

// Collection is tried only when the free list is empty and dead nodes exceed 20% of the total. For
// example, 250 dead of 1000 gives 25000 > 20000, so it collects. A new page is added only when
// that still leaves no free node.
CddNode* allocateNode(CddManager* m)
{
    if (!m->freeList) {
        if (static_cast<long long>(m->dead) * 100 > static_cast<long long>(m->total) * 20)
            purgeAndCollect(m);
        if (!m->freeList && !addPage(m))
            return nullptr;
    }
    CddNode* n = m->freeList;
    m->freeList = n->next;
    m->free--;
    m->live++;
    return n;
}

// A dead child is revived first so that its own children get back the references it gave up, then
// it gains one reference for its new parent.
void takeChild(CddNode* child)
{
    CddNode* n = dd_regular(child);
    if (cdd_isDead(n))
        cdd_revive(n);
    cdd_ref(n);
}

// Serial 0 is skipped: free slots and the terminal carry 0, so a fresh node never does. If the
// masked counter wraps to 0, the node gets 1 instead.
uint32_t newSerial()
{
    uint32_t s = g.nextSerial & CDD_SERIAL_MASK;
    if (s == 0)
        s = 1;
    g.nextSerial = s + 1;
    return s;
}

// Inserting before *link keeps the chain in order. Writing info as the bare level clears the
// reference count to 0 and any mark. The table grows once its keys pass growLimit.
void linkNew(CddUniqueTable* t, CddManager* m, CddNode** link, CddNode* n, int level)
{
    n->next = *link;
    *link = n;
    n->info = static_cast<uint32_t>(level);
    n->serial = newSerial();
    t->keys++;
    if (t->keys > t->growLimit)
        rehash(t, m);
}

// Walks past every node that sorts before the given children. The returned link either points at
// an equal node or is the place to insert a new one.
CddNode** findBool(CddUniqueTable* t, CddManager* m, uint32_t h, uint32_t lowKey, uint32_t highKey, CddNode* low,
                   CddNode* high)
{
    CddNode** link = &t->buckets[h >> t->shift];
    while (*link != m->sentinel && compareBool(*link, lowKey, highKey, low, high) > 0)
        link = &(*link)->next;
    return link;
}

CddNode** findPairs(CddUniqueTable* t, CddManager* m, uint32_t h, const CddPair* pairs, int n)
{
    CddNode** link = &t->buckets[h >> t->shift];
    while (*link != m->sentinel && comparePairs(cdd_pairs(*link), pairs, n) > 0)
        link = &(*link)->next;
    return link;
}

// Frees every package allocation and resets the state to its defaults. The static terminal is left
// for dd_startPackage to reset.
void stopInternal()
{
    cdd_freeCaches();
    forEachManager(freeManager);
    cdd_free(g.managers);
    g.stack.release();
    g.work.release();
    g.hashWords.release();
    g.keyed.release();
    cdd_free(g.levels);
    cdd_free(g.pairTable);
    g = CddPackage{};
}

}  // namespace

CddManager* cdd_managerOf(CddNode* regular)
{
    return cdd_pageOf(regular)->owner;
}

int cdd_pairCount(CddNode* regular)
{
    return cdd_managerOf(regular)->pairCount;
}

// Orders two nodes of the same manager the way the chains do. The comparison is positive when a
// sorts before b.
int cdd_chainOrder(CddNode* a, CddNode* b)
{
    int pairs = cdd_managerOf(a)->pairCount;
    if (pairs == 0)
        return compareBool(a, cdd_bool(b)->lowKey, cdd_bool(b)->highKey, cdd_bool(b)->low, cdd_bool(b)->high);
    return comparePairs(cdd_pairs(a), cdd_pairs(b), pairs);
}

// Revives n and, iteratively, every dead node below it. Each child of a revived node gets a
// reference back, restoring what releaseNode took when the parent died.
void cdd_revive(CddNode* n)
{
    if (!cdd_isDead(n))
        return;
    size_t base = g.work.size;
    reviveOne(n);
    if (!g.work.push(n)) {
        cdd_outOfMemory();
        return;
    }
    while (g.work.size > base) {
        CddNode* x = g.work.data[--g.work.size];
        forEachChild(x, [&](CddNode* child) {
            if (cdd_isDead(child)) {
                reviveOne(child);
                if (!g.work.push(child))
                    cdd_outOfMemory();
            }
            cdd_ref(child);
        });
    }
}

// Only the first failure is kept, as status −1, until dd_apply reads and clears it.
void cdd_outOfMemory()
{
    if (g.errorStatus == 0)
        g.errorStatus = -1;
}

int dd_reportError(int code)
{
    std::fprintf(stderr, "CDD Error: %d\n", code);
    return code;
}

// This is the most pairs one node can hold and still fit in a page after the page header.
int dd_pageNodeLimit()
{
    return static_cast<int>((CDD_PAGE_BYTES - sizeof(CddPage) - sizeof(CddNode)) / sizeof(CddPair));
}

// Returns −5 when the package is already running and −1 when any allocation fails, with everything
// already allocated freed again. Manager slots run up to maxPairs so that managers[n] can be
// indexed by pair count.
int dd_startPackage(int maxPairsPerNode, int cacheSize, int stackPairs)
{
    if (g.running)
        return dd_reportError(-5);
    stopInternal();
    g.maxPairs = maxPairsPerNode;
    cdd_terminal.next = nullptr;
    cdd_terminal.info = CDD_TERMINAL_LEVEL | (CDD_STICKY << CDD_COUNT_SHIFT);
    cdd_terminal.serial = 0;
    g.collectHook = defaultCollectHook;
    g.rehashHook = defaultRehashHook;
    if (!cdd_allocateCaches(cacheSize)) {
        stopInternal();
        return dd_reportError(-1);
    }
    int slots = maxPairsPerNode > 0 ? maxPairsPerNode + 1 : 1;
    g.managers = static_cast<CddManager**>(cdd_allocateZeroed(static_cast<size_t>(slots) * sizeof(CddManager*)));
    bool ok = g.managers && g.stack.reserve(stackPairs > 0 ? static_cast<size_t>(stackPairs) : 1) &&
              g.work.reserve(64) && g.hashWords.reserve(static_cast<size_t>(2 * slots)) &&
              g.keyed.reserve(static_cast<size_t>(slots));
    if (ok)
        g.boolManager = makeManager(0);
    if (!ok || !g.boolManager) {
        stopInternal();
        return dd_reportError(-1);
    }
    g.running = true;
    return 0;
}

void dd_stopPackage()
{
    if (g.running)
        stopInternal();
}

bool dd_packageRunning()
{
    return g.running;
}

// Adds n clocks and one clock-pair level for each new pair (i,j) with j < i, so the existing level
// numbers stay the same. For example, going from 2 to 3 clocks adds levels for (2,0) and (2,1).
// Returns the new clock count or a negative error.
int dd_addClocks(int n)
{
    if (n <= 0)
        return g.clockCount;
    int c = g.clockCount;
    int total = (c + n) * (c + n - 1) / 2;
    int extra = total - c * (c - 1) / 2;
    auto* pairTable = static_cast<int*>(cdd_reallocate(g.pairTable, static_cast<size_t>(total) * sizeof(int)));
    if (!pairTable)
        return dd_reportError(-1);
    g.pairTable = pairTable;
    auto* levels =
        static_cast<CddLevel*>(cdd_reallocate(g.levels, static_cast<size_t>(g.levelCount + extra) * sizeof(CddLevel)));
    if (!levels)
        return dd_reportError(-1);
    g.levels = levels;
    if (!growTables(extra))
        return dd_reportError(-1);
    for (int i = c; i < c + n; ++i)
        for (int j = 0; j < i; ++j) {
            int index = i * (i - 1) / 2 + j;
            g.levels[g.levelCount] = CddLevel{0, i, j, index};
            g.pairTable[index] = g.levelCount++;
        }
    g.clockCount = c + n;
    return g.clockCount;
}

// Returns the number of the first new boolean level.
int dd_addBoolLevels(int n)
{
    int first = g.levelCount;
    if (n <= 0)
        return first;
    auto* levels =
        static_cast<CddLevel*>(cdd_reallocate(g.levels, static_cast<size_t>(g.levelCount + n) * sizeof(CddLevel)));
    if (!levels)
        return dd_reportError(-1);
    g.levels = levels;
    if (!growTables(n))
        return dd_reportError(-1);
    for (int k = 0; k < n; ++k)
        g.levels[g.levelCount++] = CddLevel{1, -1, -1, -1};
    return first;
}

int dd_levelCount()
{
    return g.levelCount;
}

CddLevel* dd_getLevel(int level)
{
    if (level < 0 || level >= g.levelCount)
        return nullptr;
    return &g.levels[level];
}

// Equal children need no node. The stored low child is always regular: when low is complemented,
// both children are complemented and so is the answer. For example, low ¬A and high B are stored
// as (A, ¬B) and the complement of that node is returned.
CddNode* dd_makeBoolNode(int level, CddNode* low, CddNode* high)
{
    if (low == high)
        return high;
    bool c = dd_isComplement(low);
    CddNode* lo = dd_regular(low);
    CddNode* hi = cdd_xor(high, c);
    CddManager* m = g.boolManager;
    CddUniqueTable* t = uniqueTable(m, level);
    if (!t) {
        cdd_outOfMemory();
        return nullptr;
    }
    uint32_t lowKey = cdd_key(lo), highKey = cdd_key(hi);
    uint32_t h = hashBoolKeys(lowKey, highKey);
    CddNode** link = findBool(t, m, h, lowKey, highKey, lo, hi);
    if (*link != m->sentinel && compareBool(*link, lowKey, highKey, lo, hi) == 0) {
        // A found node may be dead, and cdd_useFound is called on it before it is handed back.
        cdd_useFound(*link);
        return cdd_xor(*link, c);
    }
    // The references are taken before allocation, so a collection triggered by allocateNode cannot
    // sweep these children.
    takeChild(lo);
    takeChild(hi);
    int collections = g.collections;
    CddNode* n = allocateNode(m);
    if (!n) {
        cdd_unref(lo);
        cdd_unref(hi);
        cdd_outOfMemory();
        return nullptr;
    }
    // A collection may have unlinked nodes from this chain, so the insert position is searched for
    // again.
    if (collections != g.collections)
        link = findBool(t, m, h, lowKey, highKey, lo, hi);
    cdd_bool(n)->low = lo;
    cdd_bool(n)->high = hi;
    cdd_bool(n)->lowKey = lowKey;
    cdd_bool(n)->highKey = highKey;
    linkNew(t, m, link, n, level);
    return cdd_xor(n, c);
}

// More than maxPairs pairs reports −21. A single pair is just its child. The pairs are copied into
// the shared keyed buffer with their children's keys, and the caller's array is left unchanged.
CddNode* dd_makeNode(int level, const CddPair* pairs, int n)
{
    if (n > g.maxPairs) {
        dd_reportError(-21);
        return nullptr;
    }
    if (n == 1)
        return pairs[0].child;
    if (!g.keyed.reserve(static_cast<size_t>(n))) {
        cdd_outOfMemory();
        return nullptr;
    }
    CddPair* keyed = g.keyed.data;
    for (int k = 0; k < n; ++k)
        keyed[k] = CddPair{pairs[k].child, pairs[k].bound, cdd_key(pairs[k].child)};
    pairs = keyed;
    CddManager* m = managerFor(n);
    CddUniqueTable* t = m ? uniqueTable(m, level) : nullptr;
    if (!t) {
        cdd_outOfMemory();
        return nullptr;
    }
    uint32_t h = pairsHash(pairs, n);
    CddNode** link = findPairs(t, m, h, pairs, n);
    if (*link != m->sentinel && comparePairs(cdd_pairs(*link), pairs, n) == 0) {
        cdd_useFound(*link);
        return *link;
    }
    for (int k = 0; k < n; ++k)
        takeChild(pairs[k].child);
    int collections = g.collections;
    CddNode* node = allocateNode(m);
    if (!node) {
        for (int k = 0; k < n; ++k)
            cdd_unref(pairs[k].child);
        cdd_outOfMemory();
        return nullptr;
    }
    if (collections != g.collections)
        link = findPairs(t, m, h, pairs, n);
    CddPair* dst = cdd_pairs(node);
    for (int k = 0; k < n; ++k)
        dst[k] = pairs[k];
    linkNew(t, m, link, node, level);
    return node;
}

// A null value is accepted and does nothing.
int dd_release(CddNode* value)
{
    if (!value)
        return 0;
    return releaseNode(value);
}

void dd_setCollectHook(void (*hook)(const CddCollectStats*))
{
    g.collectHook = hook;
}
void dd_setRehashHook(void (*hook)(const CddRehashStats*))
{
    g.rehashHook = hook;
}
void dd_setCollectStartHook(void (*hook)())
{
    g.collectStartHook = hook;
}

const char* dd_versionString()
{
    static char buffer[64];
    std::snprintf(buffer, sizeof buffer, "ZK CDD package release %d.%d", 0, 2);
    return buffer;
}

int dd_versionMinor()
{
    return 2;
}

// The cache purge counts toward collection time. A manager is swept only when at most 5% of its
// nodes are free and over 20% are dead. For example, total 1000, free 40 and dead 300 qualifies.
void dd_collectAll()
{
    if (!g.running)
        return;
    std::clock_t start = std::clock();
    cdd_purgeCaches();
    g.collectTime += static_cast<long>(std::clock() - start);
    forEachManager([](CddManager* m) {
        long long total = m->total;
        if (total * 5 >= static_cast<long long>(m->free) * 100 && static_cast<long long>(m->dead) * 100 > total * 20)
            if (collect(m))
                cdd_purgeCaches();
    });
}

bool dd_isTerminal(CddNode* p)
{
    return dd_regular(p) == &cdd_terminal;
}

int dd_nodeLevel(CddNode* p)
{
    return static_cast<int>(cdd_level(dd_regular(p)));
}

int dd_refCount(CddNode* p)
{
    return static_cast<int>(cdd_count(dd_regular(p)));
}

// Answers null with a count of 0 for the terminal and for boolean nodes.
const CddPair* dd_nodePairs(CddNode* p, int* n)
{
    CddNode* r = dd_regular(p);
    if (r == &cdd_terminal || cdd_pairCount(r) == 0) {
        *n = 0;
        return nullptr;
    }
    *n = cdd_pairCount(r);
    return cdd_pairs(r);
}

// Returns the child as stored, without applying the complement mark p may carry.
CddNode* dd_lowChild(CddNode* p)
{
    return cdd_bool(dd_regular(p))->low;
}

CddNode* dd_highChild(CddNode* p)
{
    return cdd_bool(dd_regular(p))->high;
}
