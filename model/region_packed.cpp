/*
 * Passes zones to the zones/packed.h routines: comparing a zone against a packed one with
 * caller-given scratch space, packing through caller-supplied allocation callbacks, and unpacking
 * into an existing zone.
 */
#include "model/region.h"

#include "model/errors.h"
#include "zones/packed.h"

namespace region {

ZoneRelation relationToPacked(const Zone* zone, const uint32_t* packed, RawBound* scratch)
{
    ZoneRelation r = zone_relationToPacked(zone->raw(), static_cast<uint32_t>(zone->dim), packed, scratch);
    // A relation code above 3 matches none of the four ZoneRelation values, so it is raised as a
    // Bug.
    if (static_cast<uint32_t>(r) > 3)
        throw Bug("This should be unreachable");
    return r;
}

uint32_t* pack(const Zone* zone, bool minimal, bool allowShort, void* context,
               int32_t* (*allocateWords)(uint32_t, void*), void (*deallocateWords)(int32_t*, uint32_t, void*),
               uint32_t offset)
{
    return zone_pack(zone->raw(), static_cast<uint32_t>(zone->dim), minimal, allowShort, context, allocateWords,
                     deallocateWords, offset);
}

void unpack(Zone* zone, const uint32_t* packed)
{
    zone_unpack(zone->raw(), packed);
}

}  // namespace region
