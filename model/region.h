// Zones of the compiled model.  Zone is one block: the dimension, then the
// dim * dim bounds of a zones/dbm.h matrix (index 0 the reference clock,
// index k the clock of ClockInfo entry k).  The region:: functions allocate,
// copy, constrain, compare, print, pack (region_packed.cpp, over
// zones/packed.h) and convert to a diagram (region_cdd.cpp).  A zone is
// empty when a diagonal entry is below ZONE_ZERO_BOUND (intersect marks an
// emptied zone at entry (0, 0)); a dimension above 255 is refused with
// RuntimeError.  States, the engine's stages and sets and the server's state
// text work on zones through these functions.
#ifndef MODEL_REGION_H
#define MODEL_REGION_H

#include <cstdint>
#include <iosfwd>
#include <memory>

#include "zones/dbm.h"

class CddHandle;

// A clock zone in one block: the dimension, then the dim * dim bounds of its
// matrix in row-major order.  Index 0 is the reference clock, index k the
// clock of entry k of ClockInfo.  A zone whose entry (0, 0) is below 1 is
// empty.
class Zone
{
public:
    int32_t dim;

    RawBound* raw() { return reinterpret_cast<RawBound*>(reinterpret_cast<char*>(this) + sizeof(int32_t)); }
    const RawBound* raw() const
    {
        return reinterpret_cast<const RawBound*>(reinterpret_cast<const char*>(this) + sizeof(int32_t));
    }
    RawBound& at(int i, int j) { return zone_cell(raw(), static_cast<uint32_t>(dim), i, j); }
    RawBound at(int i, int j) const { return zone_cell(raw(), static_cast<uint32_t>(dim), i, j); }

    Zone(const Zone&) = delete;
    Zone& operator=(const Zone&) = delete;

private:
    Zone() = default;
};

namespace region {

// The encoded bound of a value the model computed; a value the zones cannot
// hold raises BoundOutOfRange naming it, never becomes "no bound".
RawBound modelBound(int32_t value, bool nonStrict);
// The same for a bound the zones take in another form than the model wrote
// it (a lower bound is kept negated, as an upper bound of the reference
// clock): value is that form, written the bound as the model computed it,
// which the error names.  Both are out of range together.
RawBound modelBound(int32_t value, bool nonStrict, int32_t written);

int words(int dim);
Zone* allocate(int dim, bool init);
Zone* construct(int dim, bool init, void* memory);
void free(Zone* zone);
void copyInto(const Zone* from, Zone* to);
Zone* assign(Zone* to, const Zone* from);
Zone* clone(const Zone* zone);
Zone* cloneWeakened(const Zone* zone);
void copyRaw(Zone* to, const RawBound* raw, int dim);

// Sets the n clocks (none the reference clock; one may come twice) to 0 in
// one pass: the matrix zone_setClock would leave, one clock after the other.
void resetToZero(Zone* zone, const uint32_t* clocks, uint32_t n);

// x_i - x_j < bound (strict) or <= bound; false when the zone became empty.
bool constrain(Zone* zone, int i, int j, int bound, bool strict);
// x_clock = value; false when the zone became empty.
bool constrainEqual(Zone* zone, int clock, int value);
// z := z and other; when empty, raw[0] := 0 and false.
bool intersect(Zone* zone, const Zone* other);
ZoneRelation relation(const Zone* a, const Zone* b);
ZoneRelation relationToPacked(const Zone* zone, const uint32_t* packed, RawBound* scratch);
bool equals(const Zone* a, const Zone* b);
void setInitial(Zone* zone);
CddHandle toCdd(const Zone* zone);
uint32_t* pack(const Zone* zone, bool minimal, bool allowShort, void* context, int32_t* (*allocate)(uint32_t, void*),
               void (*deallocate)(int32_t*, uint32_t, void*), uint32_t offset);
void unpack(Zone* zone, const uint32_t* packed);

void print(const Zone* zone, std::ostream& out);
void printConstraint(std::ostream& out, int i, int j, RawBound raw);

struct Freer
{
    void operator()(Zone* zone) const { free(zone); }
};

}  // namespace region

// A zone of region::allocate or clone held across calls that may fail: it
// is freed however the scope ends.
using OwnedZone = std::unique_ptr<Zone, region::Freer>;

#endif
