// KeptClosedZones: copies of closed zones that a DBMStateSet keeps for its
// entries that wait, so that taking an entry from the waiting order copies
// its zone instead of decoding the packed form.
#ifndef ENGINE_LISTS_CLOSEDZONES_H
#define ENGINE_LISTS_CLOSEDZONES_H

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "zones/bounds.h"

// Copies of closed matrices of one size, each in a numbered slot, within a
// limit of cells for all slots together.  A number is 1 + the slot's index,
// so that 0 can mean "none" where it is stored.
//
// keep copies a matrix and answers its number, or 0 when it keeps none: a
// limit of 0, no room under the limit, memory running out (the copies only
// save time), or a matrix of another size while others are kept (once none
// is, a new size replaces the old one and the old slots go).  A kept copy
// stays as it was until its number is dropped; drop never allocates, so that
// it may run where an entry is freed.  The caller decides which matrices are
// worth keeping: a copy must be the matrix a retrieval would decode.
class KeptClosedZones
{
public:
    explicit KeptClosedZones(size_t limitCells) : limitCells(limitCells) {}

    // The cells all slots may take together; 0 keeps none.
    void setLimit(size_t cells) { limitCells = cells; }
    size_t limit() const { return limitCells; }

    // dim * dim cells from dbm; dim at least 1.
    uint32_t keep(const RawBound* dbm, uint32_t dim)
    {
        const uint32_t cells = dim * dim;
        if (limitCells == 0 || cells != slotCells || freeSlots.empty())
            return keepInNewSlot(dbm, cells);
        const uint32_t slot = freeSlots.back();
        freeSlots.pop_back();
        std::memcpy(slotAt(slot), dbm, cells * sizeof(RawBound));
        ++inUse;
        return slot + 1;
    }
    // A number keep answered and not dropped since.
    void drop(uint32_t number)
    {
        freeSlots.push_back(number - 1);
        --inUse;
    }
    const RawBound* zone(uint32_t number) const { return slotAt(number - 1); }
    // The cells of every kept matrix.
    uint32_t cells() const { return slotCells; }
    // The numbers kept and not dropped.
    uint32_t count() const { return inUse; }

private:
    // Slots are made this many at a time.
    static constexpr uint32_t slotsPerChunk = 64;

    RawBound* slotAt(uint32_t slot) const
    {
        return chunks[slot / slotsPerChunk].get() + slot % slotsPerChunk * slotCells;
    }
    // keep where no slot is free, the size changes or the limit is 0.
    uint32_t keepInNewSlot(const RawBound* dbm, uint32_t cells);

    std::vector<std::unique_ptr<RawBound[]>> chunks;
    // Room for every slot made, reserved with each chunk.
    std::vector<uint32_t> freeSlots;
    uint32_t slotCount = 0;
    uint32_t inUse = 0;
    uint32_t slotCells = 0;
    size_t limitCells;
};

#endif
