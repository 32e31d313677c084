/*
 * Implements the state sets behind the passed lists: a base set that keeps entries in an intrusive
 * hash table keyed by the discrete hash, an exact set with packed zones, and a convex-hull set.
 * Insert walks the candidates or the hash chain and calls compare on each one, stopping at the
 * first entry that covers or widens to the state; otherwise it creates, stores and possibly locks
 * a new entry. Compare in the exact set may call removeDominated, which frees an unlocked entry at
 * once and remembers the first locked one in pendingForward, so insert forwards that waiting key
 * to the new entry. Keys are entry addresses that follow, remove and release resolve through
 * forward links. The exact set wraps each insert in a scope that records the state and its graph
 * cache, so that compare and createEntry share one minimal graph.
 */
#include "engine/lists/stateset.h"

#include <algorithm>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <new>

#include "engine/stages/propertykeys.h"
#include "foundation/allocator.h"
#include "model/errors.h"
#include "model/location.h"
#include "model/region.h"
#include "model/system.h"
#include "model/tables.h"
#include "zones/dbm.h"
#include "zones/packed.h"

// ------------------------------------------------------- abstract state set

AbstractStateSet::~AbstractStateSet() = default;

// Resolves a key to its final entry by following forward links; a key never replaced is its own
// final entry.
StateSetEntry* AbstractStateSet::follow(void const* key)
{
    StateSetEntry* e = static_cast<StateSetEntry*>(const_cast<void*>(key));
    while ((e->flags & EntryForwarded) != 0)
        e = e->forward();
    return e;
}

// markCurrent can turn true during the walk when a marked entry is removed as dominated, so the
// mark passes on to whichever entry the insert settles on or creates.
InsertResult AbstractStateSet::insert(GlobalState* state, bool lock, void const** out, bool mark)
{
    markCurrent = mark;
    pendingForward = nullptr;
    walkLink = nullptr;
    // Only the discrete part is hashed, so entries with one hash may still differ in locations or
    // integers; compare checks them.
    const uint32_t h = state->hashDiscrete();

    // Settles the insert on an entry that covers or widens to the state.
    InsertResult settled = InsertResult::Covered;
    // Returns true when the insert ends on this entry. Widened gives Explore without a key when
    // the entry is already locked or no lock was asked for; otherwise it locks the entry and hands
    // out its key. Clearing pendingForward leaves a locked dominated entry unforwarded, so its
    // waiting key then reports not stored.
    auto settles = [&](StateSetEntry* entry) {
        switch (compare(entry, state)) {
        case EntryRelation::Widened:
            pendingForward = nullptr;
            if (markCurrent)
                entry->flags |= EntryMarked;
            if ((entry->flags & EntryLocked) != 0 || !lock) {
                settled = InsertResult::Explore;
                return true;
            }
            entry->flags |= EntryLocked;
            *out = entry;
            settled = InsertResult::ExploreLocked;
            return true;
        case EntryRelation::Covers:
            // A dominated entry removed on the way is covered by this one.
            pendingForward = nullptr;
            if (markCurrent)
                entry->flags |= EntryMarked;
            settled = InsertResult::Covered;
            return true;
        case EntryRelation::Unrelated:
            break;
        }
        return false;
    };

    // Candidates come from the set's index of this hash when there is one; otherwise the chain of
    // the hash bucket is walked.
    if (const std::vector<StateSetEntry*>* some = candidates(h, state)) {
        for (StateSetEntry* entry : *some)
            if (settles(entry))
                return settled;
    } else {
        // The walk holds the link to the entry it compares, so that a
        // dominated entry is unlinked there (the link then leads on).
        uint32_t seen = 0;
        HashNode** link = table.headLink(h);
        while (*link != nullptr) {
            HashNode* node = *link;
            if (node->hash != h) {
                link = &node->next;
                continue;
            }
            ++seen;
            walkLink = link;
            const bool done = settles(static_cast<StateSetEntry*>(node));
            walkLink = nullptr;
            if (done)
                return settled;
            // If compare unlinked the node, *link already leads to its successor. For example, in
            // a chain A→B→C where B is dominated, A's next now points at C, and the next round
            // compares C from the same link.
            if (*link == node)
                link = &node->next;
        }
        // Reached only when no entry settled the insert; the DBM set uses the count to decide
        // whether to index a long chain.
        chainWalked(h, seen);
    }

    StateSetEntry* entry = createEntry(state);
    entry->flags = EntryStored;
    entry->hash = h;
    // If storing fails, the new entry is freed and any pending forward is dropped; dominated
    // entries already removed stay out of the table.
    try {
        table.insert(entry);
    } catch (...) {
        destroyEntry(entry);
        pendingForward = nullptr;
        throw;
    }
    // The hook runs before the mark is applied, and only after the entry is in the table.
    entryStored(entry, state);
    if (markCurrent)
        entry->flags |= EntryMarked;

    // The new entry takes over the lock of the replaced entry's waiting key. Because the replaced
    // entry is out of the table, its next field is free to act as the forward link. No new key is
    // handed out even with lock, because the existing waiting key now reaches this entry.
    if (pendingForward != nullptr) {
        // The waiting order's key of the replaced entry leads to the new one.
        entry->flags |= EntryLocked;
        pendingForward->next = entry;
        pendingForward->flags = (pendingForward->flags & ~EntryLocked) | EntryForwarded;
        pendingForward = nullptr;
        return InsertResult::Explore;
    }
    if (lock) {
        entry->flags |= EntryLocked;
        *out = entry;
        return InsertResult::ExploreLocked;
    }
    return InsertResult::Explore;
}

// Clears Stored first, so a waiting key to this entry reports not stored from now on. It unlinks
// through walkLink when the chain walk holds the link to this very entry; otherwise a plain table
// removal is used. Only the first locked entry removed during one insert becomes pendingForward.
void AbstractStateSet::removeDominated(StateSetEntry* entry)
{
    entry->flags &= ~EntryStored;
    if (walkLink != nullptr && *walkLink == entry)
        table.unlink(walkLink);
    else
        table.remove(entry);
    entryUnstored(entry);
    if ((entry->flags & EntryMarked) != 0)
        markCurrent = true;
    if ((entry->flags & EntryLocked) == 0)
        destroyEntry(entry);
    else if (pendingForward == nullptr)
        pendingForward = entry;
    // Otherwise its key is still in a waiting order, where isStored answers
    // false and the release frees it.
}

// If the final entry is locked, nothing is freed: the waiting key still needs the chain. Otherwise
// the entries from the key up to and including the final one are freed. A forwarded entry's lock
// was cleared when it was forwarded, so only the final entry's lock counts.
void AbstractStateSet::remove(void const* key)
{
    StateSetEntry* last = follow(key);
    if ((last->flags & EntryStored) != 0) {
        last->flags &= ~EntryStored;
        table.remove(last);
        entryUnstored(last);
    }
    if ((last->flags & EntryLocked) == 0) {
        StateSetEntry* e = static_cast<StateSetEntry*>(const_cast<void*>(key));
        while (e != last) {
            StateSetEntry* next = e->forward();
            destroyEntry(e);
            e = next;
        }
        destroyEntry(last);
    }
}

// Each forwarded entry on the way was held only by this key and is freed. The final entry is freed
// only if it has already left the table; a stored entry stays after losing its lock.
void AbstractStateSet::release(void const* key)
{
    StateSetEntry* e = static_cast<StateSetEntry*>(const_cast<void*>(key));
    while ((e->flags & EntryForwarded) != 0) {
        StateSetEntry* next = e->forward();
        destroyEntry(e);
        e = next;
    }
    e->flags &= ~EntryLocked;
    keyReleased(e);
    if ((e->flags & EntryStored) == 0)
        destroyEntry(e);
}

bool AbstractStateSet::isStored(void const* key)
{
    return (follow(key)->flags & EntryStored) != 0;
}

bool AbstractStateSet::isMarked(void const* key)
{
    return (follow(key)->flags & EntryMarked) != 0;
}

// The accelerators are reset before any entry is freed, so no index is left pointing at a freed
// entry. Each bucket's chain is detached, and marked or locked entries are put back into the
// table.
void AbstractStateSet::purge()
{
    entriesReset();
    for (uint32_t i = table.nextOccupied(0); i < table.getBucketCount(); i = table.nextOccupied(i + 1)) {
        HashNode* n = table.takeBucket(i);
        while (n != nullptr) {
            HashNode* next = n->next;
            StateSetEntry* e = static_cast<StateSetEntry*>(n);
            if ((e->flags & (EntryMarked | EntryLocked)) != 0)
                table.pushFront(e);
            else
                destroyEntry(e);
            n = next;
        }
    }
}

Enumerator<void const*>* AbstractStateSet::enumerator()
{
    return new SetEnumerator(&table);
}

// The successor is read before the node is freed; buckets keep their stale heads, so this suits
// only destruction.
void AbstractStateSet::destroyAll()
{
    entriesReset();
    for (uint32_t i = table.nextOccupied(0); i < table.getBucketCount(); i = table.nextOccupied(i + 1)) {
        HashNode* n = table.bucket(i);
        while (n != nullptr) {
            HashNode* next = n->next;
            destroyEntry(static_cast<StateSetEntry*>(n));
            n = next;
        }
    }
}

// Starts at the first occupied bucket and skips any bucket whose head is null, leaving current
// null when the table is empty.
AbstractStateSet::SetEnumerator::SetEnumerator(const IntrusiveHashTable* table)
    : table(table), bucket(table->nextOccupied(0)), bucketCount(table->getBucketCount()), current(nullptr)
{
    while (bucket < bucketCount && (current = table->bucket(bucket)) == nullptr)
        bucket = table->nextOccupied(bucket + 1);
}

// Hands out the current node, then advances within its chain, or to the head of the next occupied
// bucket.
bool AbstractStateSet::SetEnumerator::next(void const** out)
{
    if (current == nullptr)
        return false;
    *out = current;
    current = current->next;
    while (current == nullptr && (bucket = table->nextOccupied(bucket + 1)) < bucketCount)
        current = table->bucket(bucket);
    return true;
}

// ------------------------------------------------------------ DBM state set

namespace {

// Read by the DBM constructor, so a change only affects sets made afterwards.
uint32_t defaultIndexThreshold = 8;
// 2^22 = 4194304 cells.
size_t defaultClosedZoneLimit = size_t{1} << 22;
// The entries' first pool: a small search needs no more, and a large one
// doubles it up to the full pool size in a few steps.
constexpr uint32_t firstPoolWords = 1024;

// Starts at firstPoolWords and grows up to DataAllocator::poolWords.
std::shared_ptr<DataAllocator> makeEntryPool()
{
    return std::make_shared<DataAllocator>(DataAllocator::poolWords, firstPoolWords);
}

}  // namespace

void DBMStateSet::setDefaultIndexThreshold(uint32_t entries)
{
    defaultIndexThreshold = entries;
}

void DBMStateSet::setDefaultClosedZoneLimit(size_t cells)
{
    defaultClosedZoneLimit = cells;
}

// The layout is read from the tables as they are now; configure reads it again once the system
// arrives.
DBMStateSet::DBMStateSet() : chains(defaultIndexThreshold), closed(defaultClosedZoneLimit)
{
    readTableSizes();
}

// Entries go back to the pool before the set lets go of its share of the pool.
DBMStateSet::~DBMStateSet()
{
    destroyAll();
    delete[] scratch;
}

uint64_t DBMStateSet::pooledWords() const
{
    return pool ? pool->pooledWords() : 0;
}

// destroyEntry derives a block's size from the current layout, so that layout may not change under
// live entries. The block holds location words, then integers, metas and the zone. For example, 2
// location words, 4 integers and 1 meta give metaOffset 6 and zoneOffset 7. scratch holds clocks²
// bounds, with at least one.
void DBMStateSet::readTableSizes()
{
    const int integers = VariableInfo::integers().size();
    const int metas = VariableInfo::metas().size();
    // An entry's size is read back from its layout when it is freed.
    if (liveEntries != 0 && (integers != integerCount || metas != metaCount))
        throw Bug("The layout of a state set with entries cannot change");
    integerCount = integers;
    metaCount = metas;
    const int clocks = ClockInfo::size();
    if (scratch == nullptr || clocks != clockCount) {
        RawBound* fresh = new RawBound[static_cast<size_t>(clocks > 0 ? clocks * clocks : 1)];
        delete[] scratch;
        scratch = fresh;
        clockCount = clocks;
    }
    metaOffset = static_cast<uint32_t>(integerCount) + locationWords;
    zoneOffset = metaOffset + static_cast<uint32_t>(metaCount);
    chains.setLayout({headerWords + zoneOffset, static_cast<uint32_t>(offsetof(Entry, indexNode) / sizeof(uint32_t))});
}

void DBMStateSet::configure(System* system)
{
    const int processes = system->getProcessCount();
    // Two bytes per process, rounded up to whole 32-bit words. For example, 5 processes need 10
    // bytes, and (10+3)/4 gives 3 words.
    const uint32_t words = static_cast<uint32_t>((2 * processes + 3) / 4);
    if (liveEntries != 0 && words != locationWords)
        throw Bug("The layout of a state set with entries cannot change");
    processCount = processes;
    locationWords = words;
    locations = &system->locations;
    // The tables may have been filled after this set was made.
    readTableSizes();
}

void DBMStateSet::setProperty(const char* key, void* value)
{
    // Keys are matched by pointer identity with the PropertyKey constants, not by string contents.
    if (key == PropertyKey::SYSTEM && value != nullptr)
        configure(static_cast<System*>(value));
    else if (key == PropertyKey::REDUCE && value != nullptr)
        reduce = *static_cast<bool*>(value);
}

uint32_t* DBMStateSet::payload(StateSetEntry* entry) const
{
    return reinterpret_cast<uint32_t*>(entry) + headerWords;
}

InsertResult DBMStateSet::insert(GlobalState* state, bool lock, void const** out, bool mark)
{
    // The graph belongs to this insert only.
    struct Inserting
    {
        DBMStateSet& set;
        // Sets up the per-insert state; the destructor undoes it even when the insert throws.
        Inserting(DBMStateSet& set, GlobalState* state, bool lock) : set(set)
        {
            set.inserting = state;
            set.insertingLocked = lock;
            set.chains.endQuery();
            set.graph.ready = false;
            set.graph.rowZeroFirst = set.rowZero.tryFirst();
            set.graph.rowZeroTried = 0;
            set.graph.rowZeroSettled = 0;
            set.packedInserting = false;
        }
        ~Inserting()
        {
            // Spared: the graph was needed neither by a comparison nor to
            // pack the state.
            if (set.graph.rowZeroTried != 0)
                set.rowZero.tried(!set.graph.ready && !set.packedInserting);
            set.inserting = nullptr;
            set.insertingLocked = false;
            set.chains.endQuery();
            set.graph.ready = false;
        }
    } scope(*this, state, lock);
    return AbstractStateSet::insert(state, lock, out, mark);
}

// The block is allocated with headerWords+zoneOffset words ahead of the packed zone, and those
// words are filled below. The graph cached by compare is reused only for the state being inserted
// and only when a comparison actually computed it.
StateSetEntry* DBMStateSet::createEntry(GlobalState* state)
{
    if (!pool)
        pool = makeEntryPool();
    const uint32_t offset = headerWords + zoneOffset;
    uint32_t* block =
        reduce && state == inserting && graph.ready
            ? zone_packWithGraph(state->zone->raw(), static_cast<uint32_t>(state->zone->dim), graph.bits, true,
                                 pool.get(), util_poolAllocate, util_poolDeallocate, offset)
            : region::pack(state->zone, reduce, true, pool.get(), util_poolAllocate, util_poolDeallocate, offset);
    // Counted after packing, so a failed allocation leaves liveEntries unchanged.
    ++liveEntries;
    packedInserting = state == inserting;
    Entry* e = reinterpret_cast<Entry*>(block);
    e->base.next = nullptr;
    e->base.hash = 0;
    e->base.flags = 0;
    e->traceHandle = state->traceHandle;
    e->cost = GlobalState::getCost(state);
    e->storeFlag = state->storeFlag;
    e->indexNode = 0;
    e->closedSlot = 0;
    // A new entry that is to wait: locked for the caller, or for the waiting
    // key of an entry it replaced.
    if (state == inserting && (insertingLocked || pendingForward != nullptr))
        keepClosed(e, state->zone->raw(), static_cast<uint32_t>(state->zone->dim));
    uint32_t* words = block + headerWords;
    // Location ids are 16-bit and packed two per word. With an odd process count, the zeroing
    // keeps the unused half-word fixed, so the words stay comparable.
    std::memset(words, 0, locationWords * sizeof(uint32_t));
    uint16_t* ids = reinterpret_cast<uint16_t*>(words);
    for (int p = 0; p < processCount; ++p)
        ids[p] = static_cast<uint16_t>(state->getLocation(p)->id);
    std::memcpy(words + locationWords, state->integers->getValues(),
                static_cast<size_t>(integerCount) * sizeof(int32_t));
    std::memcpy(words + metaOffset, state->metas->getValues(), static_cast<size_t>(metaCount) * sizeof(int32_t));
    return &e->base;
}

// Any kept closed zone is released first. The size is recomputed from the packed zone's own word
// count plus the current layout.
void DBMStateSet::destroyEntry(StateSetEntry* entry)
{
    if (entry == nullptr)
        return;
    dropClosed(reinterpret_cast<Entry*>(entry));
    const uint32_t words = headerWords + zoneOffset + zone_packedWords(payload(entry) + zoneOffset);
    pool->deallocate(reinterpret_cast<int32_t*>(entry), words);
    --liveEntries;
}

// The discrete part is checked first, integers before locations, and a mismatch returns at once.
// Equal hashes do not imply equal discrete parts.
EntryRelation DBMStateSet::compare(StateSetEntry* entry, GlobalState* state)
{
    const uint32_t* words = payload(entry);
    const int32_t* values = reinterpret_cast<const int32_t*>(words + locationWords);
    const int32_t* ints = state->integers->getValues();
    for (int i = 0; i < integerCount; ++i)
        if (values[i] != ints[i])
            return EntryRelation::Unrelated;
    const uint16_t* ids = reinterpret_cast<const uint16_t*>(words);
    for (int p = 0; p < processCount; ++p)
        if (ids[p] != static_cast<uint16_t>(state->getLocation(p)->id))
            return EntryRelation::Unrelated;

    if (state->zone->dim > clockCount) {
        // A zone wider than the clock table this set was sized for.
        RawBound* fresh = new RawBound[static_cast<size_t>(state->zone->dim) * static_cast<size_t>(state->zone->dim)];
        delete[] scratch;
        scratch = fresh;
        clockCount = state->zone->dim;
    }
    const int c = GlobalState::getCost(state);
    const int e = reinterpret_cast<Entry*>(entry)->cost;
    // An entry no dearer than the state covers it whenever its zone includes
    // the state's, equal or not: the relation may stop at Subset then.
    const bool lazily = e <= c;
    // For the state being inserted, the relation is computed over its minimal graph, and that
    // graph is kept in graph.bits for createEntry. Other states use the plain packed comparison.
    ZoneRelation r;
    if (state == inserting) {
        const size_t dim = static_cast<size_t>(state->zone->dim);
        const size_t graphWords = zone_graphWords(static_cast<uint32_t>(dim)) + size_t{1};
        if (graphBits.size() < graphWords)
            graphBits.resize(graphWords);
        graph.bits = graphBits.data();
        r = zone_relationToPackedOverGraph(state->zone->raw(), static_cast<uint32_t>(dim), words + zoneOffset, scratch,
                                           &graph, lazily);
    } else {
        r = region::relationToPacked(state->zone, words + zoneOffset, scratch);
    }
    // What the index let through, if it chose the entry.
    chains.compared(r == ZoneRelation::Different);
    // r relates the state's zone to the stored one. With entry cost 5 and state cost 3, Equal or
    // Superset removes the entry; with costs 3 and 3, Equal or Subset covers the state. For
    // Superset with a cheaper entry, both the entry and the new state are kept.
    switch (r) {
    case ZoneRelation::Equal:
        if (e <= c)
            return EntryRelation::Covers;
        removeDominated(entry);
        return EntryRelation::Unrelated;
    case ZoneRelation::Subset:
        return e <= c ? EntryRelation::Covers : EntryRelation::Unrelated;
    case ZoneRelation::Superset:
        if (e >= c)
            removeDominated(entry);
        return EntryRelation::Unrelated;
    case ZoneRelation::Different:
        break;
    }
    return EntryRelation::Unrelated;
}

// Nothing is kept when the limit is 0, for zones of one dimension, or when the first bound is not
// the zero bound. A returned slot of 0 means no copy.
void DBMStateSet::keepClosed(Entry* e, const RawBound* dbm, uint32_t dim)
{
    if (closed.limit() == 0 || dim < 2 || dbm[0] != ZONE_ZERO_BOUND)
        return;
    // A sparse form implies x_i >= 0: a looser lower bound would decode
    // tighter.  Every other closed zone decodes to itself.
    if (reduce) {
        for (uint32_t i = 1; i < dim; ++i)
            if (dbm[i] > ZONE_ZERO_BOUND)
                return;
    }
    // The slot is released again by dropClosed when the entry is retrieved, leaves the table, is
    // released or is freed.
    e->closedSlot = closed.keep(dbm, dim);
}

void DBMStateSet::entryUnstored(StateSetEntry* entry)
{
    // A key of an entry out of the table is not explored from any more.
    dropClosed(reinterpret_cast<Entry*>(entry));
    chains.unstored(entry);
}

// Location ids are mapped back through the system's location table. A kept closed zone is copied
// instead of unpacked, then dropped, so only the first retrieval skips decoding.
void DBMStateSet::retrieve(void const* key, GlobalState* into)
{
    StateSetEntry* entry = follow(key);
    Entry* e = reinterpret_cast<Entry*>(entry);
    const uint32_t* words = payload(entry);
    const uint16_t* ids = reinterpret_cast<const uint16_t*>(words);
    for (int p = 0; p < processCount; ++p)
        into->setLocation(p, locations->at(ids[p]));
    std::memcpy(into->integers->getValues(), words + locationWords,
                static_cast<size_t>(integerCount) * sizeof(int32_t));
    std::memcpy(into->metas->getValues(), words + metaOffset, static_cast<size_t>(metaCount) * sizeof(int32_t));
    if (e->closedSlot != 0) {
        // Retrieved once from the waiting order: a later retrieval decodes.
        std::memcpy(into->zone->raw(), closed.zone(e->closedSlot), closed.cells() * sizeof(RawBound));
        dropClosed(e);
    } else {
        region::unpack(into->zone, words + zoneOffset);
    }
    into->traceHandle = e->traceHandle;
    into->storeFlag = e->storeFlag;
}

// The clone copies the original's index threshold and closed-zone limit instead of the defaults.
// readTableSizes derives its offsets from the copied location layout.
StateSet<void const*>* DBMStateSet::clone()
{
    DBMStateSet* copy = new DBMStateSet();
    // Clones (the layers of a sweep line) share one pool, so that many small
    // sets do not each hold a pool of their own.
    if (!pool)
        pool = makeEntryPool();
    copy->pool = pool;
    copy->reduce = reduce;
    copy->chains.setThreshold(chains.getThreshold());
    copy->closed.setLimit(closed.limit());
    copy->processCount = processCount;
    copy->locationWords = locationWords;
    copy->locations = locations;
    copy->readTableSizes();
    return copy;
}

// ----------------------------------------------------- convex-hull state set

ConvexHullStateSet::~ConvexHullStateSet()
{
    destroyAll();
}

void ConvexHullStateSet::setProperty(const char* key, void* value)
{
    if (key == PropertyKey::SYSTEM && value != nullptr)
        entryBytes = sizeof(Entry) + static_cast<size_t>(static_cast<System*>(value)->getStateSize());
}

GlobalState* ConvexHullStateSet::stateOf(StateSetEntry* entry)
{
    return reinterpret_cast<GlobalState*>(reinterpret_cast<char*>(entry) + sizeof(Entry));
}

// entryBytes only grows, so every block has room for the largest state seen so far. The state is
// cloned in place right after the header.
StateSetEntry* ConvexHullStateSet::createEntry(GlobalState* state)
{
    // The size of the states of the system in use, whatever the set was told.
    const size_t bytes = sizeof(Entry) + static_cast<size_t>(state->system->getStateSize());
    if (bytes > entryBytes)
        entryBytes = bytes;
    char* block = static_cast<char*>(::operator new(entryBytes));
    Entry* e = reinterpret_cast<Entry*>(block);
    e->base.next = nullptr;
    e->base.hash = 0;
    e->base.flags = 0;
    state->cloneInto(block + sizeof(Entry));
    return &e->base;
}

void ConvexHullStateSet::destroyEntry(StateSetEntry* entry)
{
    ::operator delete(static_cast<void*>(entry));
}

// Superset means the state's zone includes the stored one, so the stored zone takes the state's.
// For Different, the stored zone becomes the hull, which is then written back into the state. This
// set never removes entries, so pendingForward stays null.
EntryRelation ConvexHullStateSet::compare(StateSetEntry* entry, GlobalState* state)
{
    GlobalState* stored = stateOf(entry);
    if (!stored->equalsDiscrete(state))
        return EntryRelation::Unrelated;
    switch (region::relation(state->zone, stored->zone)) {
    case ZoneRelation::Superset:
        region::copyInto(state->zone, stored->zone);
        return EntryRelation::Widened;
    case ZoneRelation::Subset:
    case ZoneRelation::Equal:
        return EntryRelation::Covers;
    case ZoneRelation::Different:
        break;
    }
    zone_hull(stored->zone->raw(), state->zone->raw(), static_cast<uint32_t>(stored->zone->dim));
    region::copyInto(stored->zone, state->zone);
    return EntryRelation::Widened;
}

void ConvexHullStateSet::retrieve(void const* key, GlobalState* into)
{
    into->copy(stateOf(follow(key)));
}

StateSet<void const*>* ConvexHullStateSet::clone()
{
    ConvexHullStateSet* copy = new ConvexHullStateSet();
    copy->entryBytes = entryBytes;
    return copy;
}

StateSet<void const*>* createDBMStateSet()
{
    return new DBMStateSet();
}

StateSet<void const*>* createConvexHullStateSet()
{
    return new ConvexHullStateSet();
}

// A value outside the two kinds returns null.
StateSet<void const*>* createStateSet(SetKind kind)
{
    switch (kind) {
    case SetKind::Dbm:
        return createDBMStateSet();
    case SetKind::ConvexHull:
        return createConvexHullStateSet();
    }
    return nullptr;
}
