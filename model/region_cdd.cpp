/*
 * Converts a zone's matrix, with its dimension, into a diagram handle.
 */
#include "diagrams/cdd.h"
#include "diagrams/handle.h"
#include "model/region.h"

namespace region {

CddHandle toCdd(const Zone* zone)
{
    return CddHandle(dd_fromZone(zone->raw(), static_cast<uint32_t>(zone->dim)));
}

}  // namespace region
