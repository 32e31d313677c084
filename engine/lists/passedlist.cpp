#include "engine/lists/passedlist.h"

#include "engine/stages/propertykeys.h"
#include "foundation/words.h"
#include "model/errors.h"
#include "model/location.h"
#include "model/region.h"

uint32_t hashState(const GlobalState* state)
{
    const uint32_t dim = static_cast<uint32_t>(state->zone->dim);
    return util_hashWords(state->zone->raw(), dim * dim, state->hashDiscrete());
}

void BitTable::allocate()
{
    if (size_ == 0)
        throw Bug("The bit-state table needs a size of at least one bit");
    bits.assign(static_cast<size_t>((static_cast<uint64_t>(size_) + 31) / 32), 0);
    allocated = true;
}

void BitTable::resize(uint32_t size)
{
    if (size == size_)
        return;
    bits.clear();
    bits.shrink_to_fit();
    allocated = false;
    size_ = size;
}

void BitTable::clear()
{
    for (uint32_t& w : bits)
        w = 0;
}

void BitStatePassedList::start()
{
    if (!table.isAllocated())
        table.allocate();
}

void BitStatePassedList::setProperty(const char* key, void* value)
{
    if (key != PropertyKey::PASSEDSIZE || value == nullptr)
        return;
    table.resize(static_cast<uint32_t>(*static_cast<int32_t*>(value)));
}

void BitStatePassedList::clear()
{
    table.clear();
}

bool BitStatePassedList::push(GlobalState* state)
{
    // A list used before start gets its (empty) array now.
    if (!table.isAllocated())
        table.allocate();
    const uint32_t b = table.bitOf(state);
    if (table.test(b))
        return false;
    table.set(b);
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
