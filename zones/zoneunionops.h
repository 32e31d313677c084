// Further operations on unions of zones: building and copying unions,
// applying the matrix operations to every member, tests over a union,
// inclusion by subtraction and reductions.  Members are closed, non-empty
// matrices of the union's dimension, nodes come from a pool sized for it.
//
// Nothing throws.  Operations that may need new nodes answer 0, or -1 when
// memory is exhausted; they then leave the union as described and every node
// they took but did not keep back in the pool.  Those that answer a new union
// or a relation set *ok to 0 on an exhausted memory.
#pragma once

#include <cstdint>

#include "zones/dbm.h"
#include "zones/zoneunion.h"

// The number of members.
uint32_t zone_unionCount(const ZoneUnion& u);
// True when some member equals dbm.
bool zone_unionHasZone(const ZoneUnion& u, const RawBound* dbm);

// Adds a copy of dbm in front.
int zone_unionAdd(ZoneUnion* u, const RawBound* dbm, ZoneNodePool* pool);
// Adds the zone where every clock is 0.
int zone_unionAddZero(ZoneUnion* u, ZoneNodePool* pool);
// Adds the zone_init zone (every clock >= 0).
int zone_unionAddInit(ZoneUnion* u, ZoneNodePool* pool);
// Adds dbm unless a member includes it; members that dbm includes are
// dropped first.
int zone_unionAddReduced(ZoneUnion* u, const RawBound* dbm, ZoneNodePool* pool);
// dst := a copy of src, reusing dst's nodes (surplus nodes go to the pool).
// Out of memory: dst holds the members copied so far, and -1.
int zone_unionCopy(ZoneUnion* dst, const ZoneUnion& src, ZoneNodePool* pool);

// out := the smallest zone including every member; false for an empty union.
bool zone_unionHull(const ZoneUnion& u, RawBound* out);
// Every member intersected with dbm; members that become empty are dropped.
void zone_unionIntersectZone(ZoneUnion* u, const RawBound* dbm, ZoneNodePool* pool);
// u := the union of the non-empty intersections of a member of u with a
// member of v; out of memory leaves u unchanged.
int zone_unionIntersectUnion(ZoneUnion* u, const ZoneUnion& v, ZoneNodePool* pool);
// Every member constrained; members that become empty are dropped.
void zone_unionConstrain(ZoneUnion* u, uint32_t i, uint32_t j, RawBound bound, ZoneNodePool* pool);
void zone_unionConstrainAll(ZoneUnion* u, const ZoneConstraint* c, uint32_t n, ZoneNodePool* pool);

// The clock operations on every member.
void zone_unionDelay(ZoneUnion* u);
void zone_unionPast(ZoneUnion* u);
void zone_unionSetClock(ZoneUnion* u, uint32_t k, int32_t value);
void zone_unionReleaseClock(ZoneUnion* u, uint32_t k);
void zone_unionCopyClock(ZoneUnion* u, uint32_t k, uint32_t j);
void zone_unionShiftClock(ZoneUnion* u, uint32_t k, int32_t value);
void zone_unionSetClockSum(ZoneUnion* u, uint32_t k, uint32_t j, int32_t value);

// Tests over a union.
bool zone_unionContainsPoint(const ZoneUnion& u, const int32_t* point);
// True when no member has an upper bound (also for an empty union).
bool zone_unionHasNoUpperBounds(const ZoneUnion& u);
// False when no member may intersect dbm (see zone_mayIntersect).
bool zone_unionMayIntersect(const ZoneUnion& u, const RawBound* dbm);
// Bit 0: the union includes dbm; bit 1: dbm includes the union.
ZoneRelation zone_unionRelationToZone(const ZoneUnion& u, const RawBound* dbm, int* ok, ZoneNodePool* pool);
// True when every point of u is in v.
bool zone_unionIsSubset(const ZoneUnion& u, const ZoneUnion& v, int* ok, ZoneNodePool* pool);
// True when u and v hold the same points.
bool zone_unionEquals(const ZoneUnion& u, const ZoneUnion& v, int* ok, ZoneNodePool* pool);

// New unions: u minus dbm, and u minus v; first is null and *ok = 0 when out
// of memory.
ZoneUnion zone_unionMinusZone(const ZoneUnion& u, const RawBound* dbm, int* ok, ZoneNodePool* pool);
ZoneUnion zone_unionMinusUnion(const ZoneUnion& u, const ZoneUnion& v, int* ok, ZoneNodePool* pool);

// Drops members included in another member (one of equal members stays).
void zone_unionReduce(ZoneUnion* u, ZoneNodePool* pool);
// Drops members included in the union of the other members; out of memory
// stops with -1, the union still holding the same points.
int zone_unionReduceByUnion(ZoneUnion* u, ZoneNodePool* pool);
