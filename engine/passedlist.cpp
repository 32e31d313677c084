/*
 * Computes a 32-bit hash of a global state and keeps the passed lists that say whether a pushed
 * state is new. The hash chains the process location ids, the integer values and the zone entries.
 * The bit-state list sets one bit per hash modulo its size in a word array made on demand, so
 * states that share that bit count as seen. The simple list inserts the state into a state set and
 * asks mustExplore about the result. The factory functions build each kind.
 */
#include "engine/passedlist.h"

#include "engine/propertykeys.h"
#include "foundation/words.h"
#include "model/errors.h"
#include "model/location.h"
#include "model/region.h"

uint32_t hashState(const GlobalState* state)
{
    // Location ids of up to 64 processes fit in the stack buffer; more processes use the heap
    // vector instead.
    constexpr int small = 64;
    uint32_t buffer[small];
    std::vector<uint32_t> large;
    uint32_t* ids = buffer;
    if (state->processCount > small) {
        large.resize(static_cast<size_t>(state->processCount));
        ids = large.data();
    }
    for (int p = 0; p < state->processCount; ++p)
        ids[p] = static_cast<uint32_t>(state->getLocation(p)->id);
    // Each call seeds from the previous one, so the locations, the integers and all dim*dim zone
    // entries feed one value.
    uint32_t h = util_hashWords(ids, static_cast<uint32_t>(state->processCount), 0);
    h = util_hashWords(state->integers->getValues(), static_cast<uint32_t>(state->integers->getCount()), h);
    const uint32_t dim = static_cast<uint32_t>(state->zone->dim);
    return util_hashWords(state->zone->raw(), dim * dim, h);
}

void BitStatePassedList::allocate()
{
    if (size == 0)
        throw Bug("The bit-state table needs a size of at least one bit");
    // One word per 32 bits, rounded up: a size of 33 gives 2 words. The 64-bit sum keeps a size
    // near UINT32_MAX from overflowing when 31 is added.
    bits.assign(static_cast<size_t>((static_cast<uint64_t>(size) + 31) / 32), 0);
    allocated = true;
}

void BitStatePassedList::start()
{
    if (!allocated)
        allocate();
}

void BitStatePassedList::setProperty(const char* key, void* value)
{
    if (key != PropertyKey::PASSEDSIZE || value == nullptr)
        return;
    const uint32_t n = static_cast<uint32_t>(*static_cast<int32_t*>(value));
    // A changed size drops the table and the next start or push allocates it again; the same size
    // keeps the bits already set.
    if (n != size) {
        bits.clear();
        bits.shrink_to_fit();
        allocated = false;
        size = n;
    }
}

void BitStatePassedList::clear()
{
    for (uint32_t& w : bits)
        w = 0;
}

bool BitStatePassedList::push(GlobalState* state)
{
    // A list used before start gets its (empty) array now.
    if (!allocated)
        allocate();
    // For example, hash 100 with size 64 gives bit 36, which is word 1 with mask 1<<4.
    const uint32_t b = hashState(state) % size;
    uint32_t& word = bits[b / 32];
    const uint32_t bit = 1u << (b % 32);
    // A set bit means this hash was seen before, whether from this state or a collision, so the
    // state is not explored.
    if ((word & bit) != 0)
        return false;
    word |= bit;
    return true;
}

bool SimplePassedList::push(GlobalState* state)
{
    void const* key = nullptr;
    return mustExplore(set->insert(state, false, &key, false));
}

PassedList* createDBMPassedList()
{
    return new SimplePassedList(createDBMStateSet());
}

PassedList* createConvexHullPassedList()
{
    return new SimplePassedList(createConvexHullStateSet());
}

PassedList* createBitStatePassedList()
{
    return new BitStatePassedList();
}
