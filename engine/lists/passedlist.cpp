#include "engine/lists/passedlist.h"

#include <new>

#include "engine/stages/propertykeys.h"
#include "foundation/words.h"
#include "model/errors.h"
#include "model/location.h"
#include "model/region.h"
#include "model/tables.h"
#include "zones/dbm.h"

uint32_t hashState(const GlobalState* state)
{
    const uint32_t dim = static_cast<uint32_t>(state->zone->dim);
    const RawBound* raw = state->zone->raw();
    const int tau = ClockInfo::tauClock;
    if (tau < 0 || static_cast<uint32_t>(tau) >= dim)
        return util_hashWords(raw, dim * dim, state->hashDiscrete());
    // The time clock of fastest traces measures a trace's cost and is no
    // part of the state, as the depth of shortest traces is not: its row
    // and column stay out, or every visit would look new and a bit-state
    // search would not end.  The rest of a closed zone is its projection.
    std::vector<RawBound> rest;
    rest.reserve(static_cast<size_t>(dim - 1) * (dim - 1));
    for (uint32_t i = 0; i < dim; ++i)
        for (uint32_t j = 0; j < dim; ++j)
            if (i != static_cast<uint32_t>(tau) && j != static_cast<uint32_t>(tau))
                rest.push_back(zone_cell(raw, dim, i, j));
    return util_hashWords(rest.data(), static_cast<uint32_t>(rest.size()), state->hashDiscrete());
}

void BitTable::allocate()
{
    if (size_ == 0)
        throw Bug("The bit-state table needs a size of at least one bit");
    pages.clear();
    pages.resize(static_cast<size_t>(((static_cast<uint64_t>(size_) - 1) >> pageShift) + 1));
    allocated = true;
}

void BitTable::resize(uint32_t size)
{
    if (size == size_)
        return;
    pages.clear();
    pages.shrink_to_fit();
    allocated = false;
    size_ = size;
}

void BitTable::clear()
{
    // A page goes with its bits; the next set makes it again.
    for (std::unique_ptr<uint32_t[]>& page : pages)
        page.reset();
}

namespace {

long pageFailCountdown = -1;

}  // namespace

void BitTable::failPageAfter(long n)
{
    pageFailCountdown = n;
}

std::unique_ptr<uint32_t[]> BitTable::makePage()
{
    if (pageFailCountdown == 0) {
        pageFailCountdown = -1;
        throw std::bad_alloc();
    }
    if (pageFailCountdown > 0)
        --pageFailCountdown;
    return std::make_unique<uint32_t[]>(pageWords);
}

size_t BitTable::heldBytes() const
{
    size_t bytes = pages.capacity() * sizeof(pages[0]);
    for (const std::unique_ptr<uint32_t[]>& page : pages)
        if (page != nullptr)
            bytes += pageWords * sizeof(uint32_t);
    return bytes;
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
