/*
 * Writes a state as line-oriented text: the location number of each process, a "." line, the zone
 * as constraint blocks, another ".", then the integer values and a closing ".". With minimal
 * false, every finite zone entry is written. With minimal true, only the edges of a minimal
 * constraint graph, computed on a copy of the zone, are written. The time clock is left out in
 * both forms, and meta values are never written.
 */
#include <ostream>
#include <vector>

#include "model/location.h"
#include "model/state.h"
#include "model/tables.h"
#include "zones/dbm.h"
#include "zones/minimalgraph.h"

void GlobalState::write(std::ostream& out, bool minimal) const
{
    for (int p = 0; p < processCount; ++p)
        out << getLocation(p)->number << "\n";
    out << ".\n";

    const int dim = zone->dim;
    const int tau = ClockInfo::tauClock;
    // Each constraint takes four lines: the row, the column, the raw bound with its lowest bit
    // inverted, and ".".
    auto constraint = [&](int i, int j) { out << i << "\n" << j << "\n" << (zone->at(i, j) ^ 1) << "\n.\n"; };
    if (!minimal) {
        // Entries at ZONE_INFINITY are skipped; finite diagonal entries are written too.
        for (int i = 0; i < dim; ++i)
            for (int j = 0; j < dim; ++j)
                if (i != tau && j != tau && zone->at(i, j) < ZONE_INFINITY)
                    constraint(i, j);
    } else if (dim > 0) {
        // Made before the copy, which nothing below may then leave behind.
        std::vector<uint32_t> bits(zone_graphWords(static_cast<uint32_t>(dim)) + size_t{1}, 0u);
        Zone* copy = region::clone(zone);
        // The time clock is released only in the copy, and only when tau is a row of this zone;
        // tau is -1 after the tables are cleared.
        if (tau > 0 && tau < dim)
            zone_releaseClock(copy->raw(), static_cast<uint32_t>(dim), static_cast<uint32_t>(tau));
        zone_minimalGraph(copy->raw(), static_cast<uint32_t>(dim), bits.data());
        // The copy is freed before the loop; from here on only the bits are read.
        region::free(copy);
        for (int i = 0; i < dim; ++i)
            for (int j = 0; j < dim; ++j) {
                // Bit k of the graph lives in word k / 32, at position k % 32.
                const size_t k = zone_graphBit(static_cast<uint32_t>(dim), i, j);
                // The time clock is internal: never part of the text.
                if (i != tau && j != tau && (bits[k / 32] >> (k % 32)) & 1u)
                    constraint(i, j);
            }
    }
    out << ".\n";

    const int32_t* values = integers->getValues();
    for (int v = 0; v < integers->getCount(); ++v)
        out << values[v] << "\n";
    out << ".\n";
}
