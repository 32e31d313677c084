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

RawBound modelBound(int32_t value, bool nonStrict)
{
    if (value >= ZONE_VALUE_LIMIT || value <= -ZONE_VALUE_LIMIT)
        throw BoundOutOfRange("Clock bound out of range: %d", value);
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
