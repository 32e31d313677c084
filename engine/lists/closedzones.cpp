#include "engine/lists/closedzones.h"

#include <new>

uint32_t KeptClosedZones::keepInNewSlot(const RawBound* dbm, uint32_t cells)
{
    if (limitCells == 0)
        return 0;
    if (cells != slotCells) {
        if (inUse != 0)
            return 0;
        chunks.clear();
        freeSlots.clear();
        slotCount = 0;
        slotCells = cells;
    }
    // No slot is free here: a fresh one, in a new chunk every
    // slotsPerChunk slots.
    if (slotCount % slotsPerChunk == 0) {
        if ((chunks.size() + 1) * slotsPerChunk * cells > limitCells)
            return 0;
        try {
            // Room for every slot to be freed, so that dropping one never
            // allocates.
            freeSlots.reserve((chunks.size() + 1) * slotsPerChunk);
            chunks.push_back(std::make_unique_for_overwrite<RawBound[]>(size_t{slotsPerChunk} * cells));
        } catch (const std::bad_alloc&) {
            return 0;
        }
    }
    const uint32_t slot = slotCount++;
    std::memcpy(slotAt(slot), dbm, cells * sizeof(RawBound));
    ++inUse;
    return slot + 1;
}
