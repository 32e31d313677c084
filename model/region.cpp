#include "model/region.h"

#include <cstring>
#include <new>
#include <ostream>

#include "foundation/words.h"
#include "model/errors.h"
#include "model/tables.h"
#include "zones/bounds.h"

namespace region {

namespace {

void checkDimension(int dim)
{
    // The dimension is kept in 8 bits.
    if (dim < 0 || dim > ClockInfo::maxClocks)
        throw RuntimeError("Cannot handle systems with more than %d clocks", ClockInfo::maxClocks);
}

uint32_t udim(const Zone* zone)
{
    return static_cast<uint32_t>(zone->dim);
}

}  // namespace

int words(int dim)
{
    return dim * dim + 1;
}

Zone* construct(int dim, bool init, void* memory)
{
    if (memory == nullptr)
        return nullptr;
    checkDimension(dim);
    const int32_t stored = dim & 0xff;
    std::memcpy(memory, &stored, sizeof stored);
    Zone* zone = static_cast<Zone*>(memory);
    if (init)
        zone_init(zone->raw(), udim(zone));
    return zone;
}

Zone* allocate(int dim, bool init)
{
    checkDimension(dim);
    void* memory = ::operator new(sizeof(int32_t) * static_cast<size_t>(words(dim)));
    return construct(dim, init, memory);
}

void free(Zone* zone)
{
    ::operator delete(static_cast<void*>(zone));
}

void copyInto(const Zone* from, Zone* to)
{
    util_copyMatrixWords(to->raw(), from->raw(), static_cast<uint32_t>(from->dim * from->dim));
}

Zone* assign(Zone* to, const Zone* from)
{
    copyInto(from, to);
    return to;
}

Zone* clone(const Zone* zone)
{
    Zone* copy = allocate(zone->dim, false);
    copyInto(zone, copy);
    return copy;
}

Zone* cloneWeakened(const Zone* zone)
{
    Zone* copy = clone(zone);
    zone_weakenUpperBounds(copy->raw(), udim(copy));
    return copy;
}

void copyRaw(Zone* to, const RawBound* raw, int dim)
{
    util_copyMatrixWords(to->raw(), raw, static_cast<uint32_t>(dim * dim));
}

void resetToZero(Zone* zone, const uint32_t* clocks, uint32_t n)
{
    RawBound* dbm = zone->raw();
    const uint32_t dim = udim(zone);
    // A few resets cost less one by one: each is a pass of two rows a step.
    if (n <= 2) {
        for (uint32_t k = 0; k < n; ++k)
            zone_setClock(dbm, dim, clocks[k], 0);
        return;
    }
    // Each reset clock takes the bounds of the reference clock: its column
    // the column 0 of every row, its row the row 0, among the reset clocks
    // (and the reference clock) every difference 0.  Column 0 and the rows of
    // the clocks not reset keep their values, so the order of the resets
    // does not matter, and one pass over the rows does them all: a reset
    // clock's row is row 0 copied, the others get their column 0 entry in
    // each reset column.  The columns are copied: the row stores could
    // alias clocks, which would be read again after each.
    constexpr uint32_t maxDim = 256;
    uint64_t reset[maxDim / 64] = {};
    size_t column[64];
    if (dim > maxDim || n > 64) {
        for (uint32_t k = 0; k < n; ++k)
            zone_setClock(dbm, dim, clocks[k], 0);
        return;
    }
    for (uint32_t k = 0; k < n; ++k) {
        const uint32_t c = clocks[k];
        reset[c / 64] |= uint64_t{1} << (c % 64);
        column[k] = c;
        dbm[c] = ZONE_ZERO_BOUND;
    }
    for (uint32_t r = 1; r < dim; ++r) {
        RawBound* row = zone_row(dbm, dim, r);
        if ((reset[r / 64] >> (r % 64)) & 1) {
            std::memcpy(row, dbm, sizeof(RawBound) * dim);
            row[0] = ZONE_ZERO_BOUND;
            continue;
        }
        const RawBound upper = row[0];
        for (uint32_t k = 0; k < n; ++k)
            row[column[k]] = upper;
    }
}

RawBound modelBound(int32_t value, bool nonStrict)
{
    return modelBound(value, nonStrict, value);
}

RawBound modelBound(int32_t value, bool nonStrict, int32_t written)
{
    if (value >= ZONE_VALUE_LIMIT || value <= -ZONE_VALUE_LIMIT)
        throw BoundOutOfRange("Clock bound out of range: %d", written);
    return zone_bound(value, nonStrict);
}

bool constrain(Zone* zone, int i, int j, int bound, bool strict)
{
    return zone_constrain(zone->raw(), udim(zone), static_cast<uint32_t>(i), static_cast<uint32_t>(j),
                          zone_bound(bound, !strict));
}

bool constrainEqual(Zone* zone, int clock, int value)
{
    const ZoneConstraint c[2] = {
        {clock, 0, zone_bound(value, true)},
        {0, clock, zone_bound(-static_cast<int64_t>(value), true)},
    };
    return zone_constrainAll(zone->raw(), udim(zone), c, 2);
}

bool intersect(Zone* zone, const Zone* other)
{
    if (zone_intersect(zone->raw(), other->raw(), udim(zone)))
        return true;
    zone->raw()[0] = 0;
    return false;
}

namespace {

ZoneRelation checked(ZoneRelation r)
{
    if (static_cast<uint32_t>(r) > 3)
        throw Bug("This should be unreachable");
    return r;
}

}  // namespace

ZoneRelation relation(const Zone* a, const Zone* b)
{
    return checked(zone_relation(a->raw(), b->raw(), udim(a)));
}

bool equals(const Zone* a, const Zone* b)
{
    if (a->dim != b->dim)
        return false;
    const uint32_t n = udim(a) * udim(a);
    return util_equalWords(a->raw(), b->raw(), n);
}

void setInitial(Zone* zone)
{
    const int dim = zone->dim;
    if (dim == 0)
        return;
    util_fillWords(zone->raw(), static_cast<uint32_t>(dim * dim), ZONE_ZERO_BOUND);
    const int tau = ClockInfo::tauClock;
    if (tau > 0 && tau < dim)
        for (int j = 0; j < dim; ++j)
            if (j != tau)
                zone->at(tau, j) = ZONE_INFINITY;
}

void printConstraint(std::ostream& out, int i, int j, RawBound raw)
{
    out << ClockInfo::at(i).name << "-" << ClockInfo::at(j).name << ((raw & 1) ? "<=" : "<") << (raw >> 1);
}

void print(const Zone* zone, std::ostream& out)
{
    const int dim = zone->dim;
    bool first = true;
    auto separate = [&]() {
        if (!first)
            out << ", ";
        first = false;
    };
    for (int i = 0; i < dim; ++i)
        for (int j = 0; j < dim; ++j) {
            const RawBound raw = zone->at(i, j);
            if (i == j || (raw >> 1) == 0x3fffffff)
                continue;
            const char* op = (raw & 1) ? "<=" : "<";
            if (i == 0) {
                if (raw == ZONE_ZERO_BOUND)
                    continue;
                separate();
                out << ClockInfo::at(j).name << ((raw & 1) ? ">=" : ">") << -static_cast<int64_t>(raw >> 1);
            } else if (j == 0) {
                separate();
                out << ClockInfo::at(i).name << op << (raw >> 1);
            } else {
                separate();
                out << ClockInfo::at(i).name << "-" << ClockInfo::at(j).name << op << (raw >> 1);
            }
        }
}

}  // namespace region
