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

// ---------------------------------------------------------------- hash table

IntrusiveHashTable::IntrusiveHashTable(uint32_t bits)
{
    init(bits);
}

IntrusiveHashTable::~IntrusiveHashTable()
{
    delete[] buckets;
    delete[] occupied;
}

void IntrusiveHashTable::init(uint32_t bits)
{
    if (bits < 1 || bits > 31)
        throw std::bad_alloc();
    const uint32_t count = 1u << bits;
    std::unique_ptr<HashNode*[]> fresh(new HashNode*[count]());
    uint64_t* marks = new uint64_t[occupiedWords(count)]();
    delete[] buckets;
    delete[] occupied;
    buckets = fresh.release();
    occupied = marks;
    bucketCount = count;
    growLimit = 2 * count;
    shift = 32 - bits;
    nodeCount = 0;
}

void IntrusiveHashTable::pushFront(HashNode* node)
{
    const uint32_t index = node->hash >> shift;
    HashNode*& head = buckets[index];
    node->next = head;
    head = node;
    markOccupied(index);
    ++nodeCount;
}

void IntrusiveHashTable::insert(HashNode* node)
{
    // Grow first, so that a failed allocation leaves the table as it was and
    // the caller still owns the node.
    if (nodeCount + 1 > growLimit)
        grow();
    pushFront(node);
}

void IntrusiveHashTable::unlink(HashNode** link)
{
    HashNode* node = *link;
    *link = node->next;
    node->next = nullptr;
    --nodeCount;
}

void IntrusiveHashTable::remove(HashNode* node)
{
    HashNode** link = &buckets[node->hash >> shift];
    while (*link != nullptr && *link != node)
        link = &(*link)->next;
    if (*link == nullptr)
        throw Bug("Removing a node that is not in the table");
    *link = node->next;
    node->next = nullptr;
    --nodeCount;
}

HashNode* IntrusiveHashTable::findInChain(uint32_t hash, HashNode* first)
{
    while (first != nullptr && first->hash != hash)
        first = first->next;
    return first;
}

HashNode* IntrusiveHashTable::takeBucket(uint32_t index)
{
    HashNode* chain = buckets[index];
    buckets[index] = nullptr;
    occupied[index >> 6] &= ~(uint64_t{1} << (index & 63));
    for (HashNode* n = chain; n != nullptr; n = n->next)
        --nodeCount;
    return chain;
}

void IntrusiveHashTable::clear()
{
    for (uint32_t i = nextOccupied(0); i < bucketCount; i = nextOccupied(i + 1))
        buckets[i] = nullptr;
    std::fill_n(occupied, occupiedWords(bucketCount), 0);
    nodeCount = 0;
}

uint32_t IntrusiveHashTable::nextOccupied(uint32_t index) const
{
    if (index >= bucketCount)
        return bucketCount;
    size_t word = index >> 6;
    uint64_t bits = occupied[word] & (~uint64_t{0} << (index & 63));
    const size_t words = occupiedWords(bucketCount);
    while (bits == 0) {
        if (++word == words)
            return bucketCount;
        bits = occupied[word];
    }
    // A table of fewer than 64 buckets has no bits beyond its count.
    return static_cast<uint32_t>(word * 64 + static_cast<size_t>(std::countr_zero(bits)));
}

void IntrusiveHashTable::grow()
{
    // A table of 2^31 buckets cannot split further without losing the
    // bucket-by-top-bits rule: report it as memory exhaustion.
    if (shift <= 1)
        throw std::bad_alloc();
    const uint32_t newShift = shift - 1;
    const uint32_t newCount = bucketCount * 2;
    std::unique_ptr<HashNode*[]> fresh(new HashNode*[newCount]());
    uint64_t* marks = new uint64_t[occupiedWords(newCount)]();
    for (uint32_t i = nextOccupied(0); i < bucketCount; i = nextOccupied(i + 1)) {
        HashNode* n = buckets[i];
        while (n != nullptr) {
            HashNode* next = n->next;
            const uint32_t target = 2 * i + ((n->hash >> newShift) & 1);
            n->next = fresh[target];
            fresh[target] = n;
            marks[target >> 6] |= uint64_t{1} << (target & 63);
            n = next;
        }
    }
    delete[] buckets;
    delete[] occupied;
    buckets = fresh.release();
    occupied = marks;
    bucketCount = newCount;
    growLimit = 2 * newCount;
    shift = newShift;
}

// ------------------------------------------------------- abstract state set

AbstractStateSet::~AbstractStateSet() = default;

StateSetEntry* AbstractStateSet::follow(void const* key)
{
    StateSetEntry* e = static_cast<StateSetEntry*>(const_cast<void*>(key));
    while ((e->flags & EntryForwarded) != 0)
        e = e->forward();
    return e;
}

InsertResult AbstractStateSet::insert(GlobalState* state, bool lock, void const** out, bool mark)
{
    markCurrent = mark;
    pendingForward = nullptr;
    walkLink = nullptr;
    const uint32_t h = state->hashDiscrete();

    // Settles the insert on an entry that covers or widens to the state.
    InsertResult settled = InsertResult::Covered;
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
            if (*link == node)
                link = &node->next;
        }
        chainWalked(h, seen);
    }

    StateSetEntry* entry = createEntry(state);
    entry->flags = EntryStored;
    entry->hash = h;
    try {
        table.insert(entry);
    } catch (...) {
        destroyEntry(entry);
        pendingForward = nullptr;
        throw;
    }
    entryStored(entry, state);
    if (markCurrent)
        entry->flags |= EntryMarked;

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

AbstractStateSet::SetEnumerator::SetEnumerator(const IntrusiveHashTable* table)
    : table(table), bucket(table->nextOccupied(0)), bucketCount(table->getBucketCount()), current(nullptr)
{
    while (bucket < bucketCount && (current = table->bucket(bucket)) == nullptr)
        bucket = table->nextOccupied(bucket + 1);
}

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

uint32_t defaultIndexThreshold = 8;
size_t defaultClosedZoneLimit = size_t{1} << 22;
// The entries' first pool: a small search needs no more, and a large one
// doubles it up to the full pool size in a few steps.
constexpr uint32_t firstPoolWords = 1024;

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

DBMStateSet::DBMStateSet() : indexThreshold(defaultIndexThreshold), closedLimit(defaultClosedZoneLimit)
{
    readTableSizes();
}

DBMStateSet::~DBMStateSet()
{
    destroyAll();
    delete[] scratch;
}

uint64_t DBMStateSet::pooledWords() const
{
    return pool ? pool->pooledWords() : 0;
}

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
}

void DBMStateSet::configure(System* system)
{
    const int processes = system->getProcessCount();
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
        Inserting(DBMStateSet& set, GlobalState* state, bool lock) : set(set)
        {
            set.inserting = state;
            set.insertingLocked = lock;
            set.queried = nullptr;
            set.graph.ready = false;
            // Row 0 first where it lately spared the graph of at least one
            // insert in three that tried it, and now and then to see
            // whether it does again.
            set.graph.rowZeroFirst = 3 * set.rowZeroSpared >= set.rowZeroInserts || (++set.rowZeroSample & 127) == 0;
            set.graph.rowZeroTried = 0;
            set.graph.rowZeroSettled = 0;
            set.packedInserting = false;
        }
        ~Inserting()
        {
            // Spared: the graph was needed neither by a comparison nor to
            // pack the state.
            if (set.graph.rowZeroTried != 0) {
                ++set.rowZeroInserts;
                set.rowZeroSpared += !set.graph.ready && !set.packedInserting ? 1 : 0;
                if (set.rowZeroInserts > 1024) {
                    set.rowZeroInserts /= 2;
                    set.rowZeroSpared /= 2;
                }
            }
            set.inserting = nullptr;
            set.insertingLocked = false;
            set.queried = nullptr;
            set.graph.ready = false;
        }
    } scope(*this, state, lock);
    return AbstractStateSet::insert(state, lock, out, mark);
}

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
    std::memset(words, 0, locationWords * sizeof(uint32_t));
    uint16_t* ids = reinterpret_cast<uint16_t*>(words);
    for (int p = 0; p < processCount; ++p)
        ids[p] = static_cast<uint16_t>(state->getLocation(p)->id);
    std::memcpy(words + locationWords, state->integers->getValues(),
                static_cast<size_t>(integerCount) * sizeof(int32_t));
    std::memcpy(words + metaOffset, state->metas->getValues(), static_cast<size_t>(metaCount) * sizeof(int32_t));
    return &e->base;
}

void DBMStateSet::destroyEntry(StateSetEntry* entry)
{
    if (entry == nullptr)
        return;
    dropClosed(reinterpret_cast<Entry*>(entry));
    const uint32_t words = headerWords + zoneOffset + zone_packedWords(payload(entry) + zoneOffset);
    pool->deallocate(reinterpret_cast<int32_t*>(entry), words);
    --liveEntries;
}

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
    if (queried != nullptr) {
        // What the index let through, recent comparisons weighing most.
        ++queried->compared;
        queried->unrelated += r == ZoneRelation::Different ? 1 : 0;
    }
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

void DBMStateSet::keepClosed(Entry* e, const RawBound* dbm, uint32_t dim)
{
    if (closedLimit == 0 || dim < 2 || dbm[0] != ZONE_ZERO_BOUND)
        return;
    const uint32_t cells = dim * dim;
    if (cells != closedCells) {
        if (slotsInUse != 0)
            return;
        closedChunks.clear();
        freeSlots.clear();
        slotCount = 0;
        closedCells = cells;
    }
    // A sparse form implies x_i >= 0: a looser lower bound would decode
    // tighter.  Every other closed zone decodes to itself.
    if (reduce) {
        for (uint32_t i = 1; i < dim; ++i)
            if (dbm[i] > ZONE_ZERO_BOUND)
                return;
    }
    uint32_t slot;
    if (!freeSlots.empty()) {
        slot = freeSlots.back();
        freeSlots.pop_back();
    } else {
        if (slotCount % slotsPerChunk == 0) {
            if ((closedChunks.size() + 1) * slotsPerChunk * cells > closedLimit)
                return;
            try {
                // Room for every slot to be freed, so that dropping one
                // never allocates.
                freeSlots.reserve((closedChunks.size() + 1) * slotsPerChunk);
                closedChunks.push_back(std::make_unique_for_overwrite<RawBound[]>(size_t{slotsPerChunk} * cells));
            } catch (const std::bad_alloc&) {
                // The kept zones only save time.
                return;
            }
        }
        slot = slotCount++;
    }
    std::memcpy(closedZone(slot), dbm, cells * sizeof(RawBound));
    e->closedSlot = slot + 1;
    ++slotsInUse;
}

void DBMStateSet::dropClosed(Entry* e)
{
    if (e->closedSlot == 0)
        return;
    freeSlots.push_back(e->closedSlot - 1);
    e->closedSlot = 0;
    --slotsInUse;
}

// ------------------------------------------------ indexes of long chains
//
// A discrete part reached with many zones makes a long chain, and comparing
// each new zone with all of it would make a search quadratic in that number.
// The index of such a chain leaves out the zones that neither include nor
// are included in the new one on a few clock differences, chosen where the
// chain's zones differ most.

namespace {

// The clock differences considered for an index, at most this many, spread
// over all of them.
constexpr uint32_t indexPairLimit = 2048;
// The entries sampled to choose them, in groups of this many, and at most
// this many groups.
constexpr uint32_t indexSample = 32;
constexpr uint32_t indexGroups = 8;
// A group's pairs scored: every this-many-th.
constexpr uint32_t indexPairStride = 3;

}  // namespace

const RawBound* DBMStateSet::decode(StateSetEntry* entry)
{
    const uint32_t* packed = payload(entry) + zoneOffset;
    const size_t dim = zone_packedDim(packed[0]);
    if (decoded.size() < dim * dim)
        decoded.resize(dim * dim);
    zone_unpack(decoded.data(), packed);
    return decoded.data();
}

std::unique_ptr<ZoneDominanceIndex> DBMStateSet::buildIndex(const std::vector<StateSetEntry*>& entries)
{
    if (entries.empty())
        return nullptr;
    const uint32_t dim = zone_packedDim(payload(entries.front())[zoneOffset]);
    if (dim < 2)
        return nullptr;
    const size_t cells = static_cast<size_t>(dim) * dim;

    // Groups of indexSample zones spread over the chain, as many as the
    // chain has distinct entries for: the first chooses differences until
    // none closes a pair it has left open, the next ones go on with their
    // pairs that are still open, and then the pairs across groups.
    const size_t groupSize = std::min<size_t>(entries.size(), indexSample);
    const size_t groups = std::max<size_t>(1, std::min<size_t>(indexGroups, entries.size() / indexSample));
    const size_t sampled = groups * groupSize;
    std::vector<size_t> at(sampled);
    if (sample.size() < sampled * cells)
        sample.resize(sampled * cells);
    for (size_t k = 0; k < sampled; ++k) {
        // Group g takes every groups-th place from its own start.
        const size_t place = (k % groupSize) * groups + k / groupSize;
        at[k] = place * entries.size() / sampled;
        zone_unpack(sample.data() + k * cells, payload(entries[at[k]]) + zoneOffset);
    }

    // Per difference considered, the sampled zones' (down, up) in turn, for
    // those on which the sample is not all alike.
    const uint64_t allPairs = static_cast<uint64_t>(dim) * (dim - 1) / 2;
    const uint64_t stride = (allPairs + indexPairLimit - 1) / indexPairLimit;
    std::vector<ZoneDominanceIndex::Difference> considered;
    values.resize(static_cast<size_t>(std::min<uint64_t>(allPairs, indexPairLimit)) * 2 * sampled);
    RawBound* next = values.data();
    uint64_t position = 0;
    for (uint32_t i = 0; i < dim; ++i)
        for (uint32_t j = i + 1; j < dim; ++j, ++position) {
            if (position % stride != 0)
                continue;
            const RawBound* z = sample.data();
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

    // How sampled zone p orders against zone q on difference d: 1 when both
    // its bounds are at least q's, 2 when both are at most q's, 3 when they
    // are equal, 0 when neither.
    auto order = [&](uint32_t p, uint32_t q, size_t d) {
        const RawBound* v = values.data() + d * 2 * sampled;
        const RawBound dp = v[2 * p], up = v[2 * p + 1];
        const RawBound dq = v[2 * q], uq = v[2 * q + 1];
        return (dp >= dq && up >= uq ? 1u : 0u) | (dp <= dq && up <= uq ? 2u : 0u);
    };
    std::vector<size_t> chosenAt;
    // A sampled pair and how it orders on all chosen differences together:
    // while that is not 0, the index would let either zone through for the
    // other.  Only such open pairs are kept.
    struct Pair
    {
        uint32_t p;
        uint32_t q;
        uint32_t order;
    };
    std::vector<Pair> pairs;
    auto keepOpen = [&](uint32_t p, uint32_t q) {
        uint32_t o = 3;
        for (size_t k = 0; k < chosenAt.size() && o != 0; ++k)
            o &= order(p, q, chosenAt[k]);
        if (o != 0)
            pairs.push_back({p, q, o});
    };
    // Every indexPairStride-th pair of group g; every pair of the sample.
    auto groupPairs = [&](size_t g) {
        pairs.clear();
        const uint32_t base = static_cast<uint32_t>(g * groupSize);
        uint32_t n = 0;
        for (uint32_t p = base; p < base + groupSize; ++p)
            for (uint32_t q = p + 1; q < base + groupSize; ++q)
                if (n++ % indexPairStride == 0)
                    keepOpen(p, q);
    };
    auto samplePairs = [&] {
        pairs.clear();
        for (uint32_t p = 0; p < sampled; ++p)
            for (uint32_t q = p + 1; q < sampled; ++q)
                keepOpen(p, q);
    };
    // The sides a pair leaves open, two while its zones are equal on every
    // chosen difference: a difference that only orders a pair is a step
    // towards one that closes it.
    auto sides = [](uint32_t o) { return (o & 1u) + (o >> 1); };
    auto sidesOpen = [&] {
        size_t n = 0;
        for (const Pair& pq : pairs)
            n += sides(pq.order);
        return n;
    };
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
        return nullptr;

    std::vector<ZoneDominanceIndex::Difference> chosen;
    for (size_t d : chosenAt)
        chosen.push_back(considered[d]);
    auto index = std::make_unique<ZoneDominanceIndex>(chosen);
    std::vector<const RawBound*> known(entries.size(), nullptr);
    for (size_t k = 0; k < sampled; ++k)
        known[at[k]] = sample.data() + k * cells;
    std::vector<ZoneDominanceIndex::Point> points(entries.size());
    for (size_t e = 0; e < entries.size(); ++e) {
        // A sampled zone is not decoded again.
        points[e] = index->pointOf(known[e] != nullptr ? known[e] : decode(entries[e]), dim);
    }
    index->chooseLevels(points);
    for (size_t e = 0; e < entries.size(); ++e)
        reinterpret_cast<Entry*>(entries[e])->indexNode = index->add(entries[e], points[e], nextSequence++);
    return index;
}

void DBMStateSet::chainWalked(uint32_t hash, uint32_t entries)
{
    if (indexThreshold == 0 || entries < indexThreshold)
        return;
    auto it = indexes.find(hash);
    if (it != indexes.end() && (it->second.index != nullptr || entries < it->second.retryAt))
        return;
    // Oldest first, as the sequence numbers go; the chain holds the newest
    // first.
    std::vector<StateSetEntry*> chain;
    for (HashNode* n = IntrusiveHashTable::findInChain(hash, table.bucketOf(hash)); n != nullptr;
         n = IntrusiveHashTable::findInChain(hash, n->next))
        chain.push_back(static_cast<StateSetEntry*>(n));
    std::reverse(chain.begin(), chain.end());
    indexChain(indexes[hash], chain);
}

void DBMStateSet::indexChain(ChainIndex& c, const std::vector<StateSetEntry*>& chain)
{
    c.index.reset();
    c.index = buildIndex(chain);
    const uint32_t size = static_cast<uint32_t>(chain.size());
    // The chain is looked at again once it has doubled.
    c.retryAt = 2 * size;
    c.queries = 0;
    c.compared = 0;
    c.unrelated = 0;
}

void DBMStateSet::rebuildIndex(uint32_t hash)
{
    ChainIndex& c = indexes[hash];
    found.clear();
    c.index->entries(found);
    std::sort(found.begin(), found.end());
    std::vector<StateSetEntry*> chain;
    chain.reserve(found.size());
    for (const auto& f : found)
        chain.push_back(f.second);
    indexChain(c, chain);
}

const std::vector<StateSetEntry*>* DBMStateSet::candidates(uint32_t hash, GlobalState* state)
{
    if (indexes.empty())
        return nullptr;
    auto it = indexes.find(hash);
    if (it == indexes.end() || it->second.index == nullptr)
        return nullptr;
    const ZoneDominanceIndex& index = *it->second.index;
    const Zone* z = state->zone;
    if (static_cast<int>(index.largestClock()) >= z->dim)
        return nullptr;
    queried = &it->second;
    if (++queried->queries > 1024) {
        queried->queries /= 2;
        queried->compared /= 2;
        queried->unrelated /= 2;
    }
    found.clear();
    index.query(index.pointOf(z->raw(), static_cast<uint32_t>(z->dim)), found);
    // Newest first, as a chain walk meets them.
    std::sort(found.begin(), found.end(), [](const auto& a, const auto& b) { return a.first > b.first; });
    foundEntries.clear();
    for (const auto& f : found)
        foundEntries.push_back(f.second);
    return &foundEntries;
}

void DBMStateSet::entryStored(StateSetEntry* entry, GlobalState* state)
{
    if (indexes.empty())
        return;
    auto it = indexes.find(entry->hash);
    if (it == indexes.end() || it->second.index == nullptr)
        return;
    ZoneDominanceIndex& index = *it->second.index;
    if (static_cast<int>(index.largestClock()) >= state->zone->dim) {
        // A zone the index cannot place: the chain is walked again.
        indexes.erase(it);
        return;
    }
    try {
        reinterpret_cast<Entry*>(entry)->indexNode = index.add(
            entry, index.pointOf(state->zone->raw(), static_cast<uint32_t>(state->zone->dim)), nextSequence++);
        // Chosen again, once the chain has doubled, when most of what it
        // lets through is unrelated, more than two a query.
        const ChainIndex& c = it->second;
        if (index.size() >= c.retryAt && c.queries >= indexSample && c.unrelated > 2 * c.queries &&
            2 * c.unrelated > c.compared)
            rebuildIndex(entry->hash);
    } catch (const std::bad_alloc&) {
        // The index only saves time: without it the chain is walked.
        indexes.erase(entry->hash);
    }
}

void DBMStateSet::entryUnstored(StateSetEntry* entry)
{
    // A key of an entry out of the table is not explored from any more.
    dropClosed(reinterpret_cast<Entry*>(entry));
    if (indexes.empty())
        return;
    auto it = indexes.find(entry->hash);
    if (it != indexes.end() && it->second.index != nullptr)
        it->second.index->erase(reinterpret_cast<Entry*>(entry)->indexNode);
}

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
        std::memcpy(into->zone->raw(), closedZone(e->closedSlot - 1), closedCells * sizeof(RawBound));
        dropClosed(e);
    } else {
        region::unpack(into->zone, words + zoneOffset);
    }
    into->traceHandle = e->traceHandle;
    into->storeFlag = e->storeFlag;
}

StateSet<void const*>* DBMStateSet::clone()
{
    DBMStateSet* copy = new DBMStateSet();
    // Clones (the layers of a sweep line) share one pool, so that many small
    // sets do not each hold a pool of their own.
    if (!pool)
        pool = makeEntryPool();
    copy->pool = pool;
    copy->reduce = reduce;
    copy->indexThreshold = indexThreshold;
    copy->closedLimit = closedLimit;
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
