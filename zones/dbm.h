// Difference bound matrices: dim x dim RawBounds in row-major order, entry
// (i, j) at i * dim + j bounding x_i - x_j (zone_cell reads it, zone_row
// points at row i); index 0 is the reference clock (always 0), so row 0
// holds the lower bounds and column 0 the upper bounds.
//
// Every function works in place on the caller's matrix, allocates nothing,
// throws nothing and answers emptiness as a bool (true = not empty).  A
// matrix is empty when a diagonal entry is below ZONE_ZERO_BOUND; the
// operations that detect a contradiction leave -1 on a diagonal entry.
// Clock indices are not range-checked: they must be below dim.
#pragma once

#include <cstddef>
#include <cstdint>

#include "zones/bounds.h"

// Row i of a dim x dim matrix: entry j bounds x_i - x_j.  Indices are
// taken as size_t, so that the offset is formed as wide as the address.
inline RawBound* zone_row(RawBound* dbm, uint32_t dim, size_t i)
{
    return dbm + i * dim;
}
inline const RawBound* zone_row(const RawBound* dbm, uint32_t dim, size_t i)
{
    return dbm + i * dim;
}

// Entry (i, j) of a dim x dim matrix, the bound on x_i - x_j.
inline RawBound& zone_cell(RawBound* dbm, uint32_t dim, size_t i, size_t j)
{
    return dbm[i * dim + j];
}
inline RawBound zone_cell(const RawBound* dbm, uint32_t dim, size_t i, size_t j)
{
    return dbm[i * dim + j];
}

// x_i - x_j bounded by bound.
struct ZoneConstraint
{
    int32_t i;
    int32_t j;
    RawBound bound;
};

// Result of comparing two zones: bit 0 = the first includes the second,
// bit 1 = the second includes the first.
enum class ZoneRelation : uint32_t {
    Different = 0,
    Superset = 1,
    Subset = 2,
    Equal = 3,
};

inline constexpr ZoneRelation operator&(ZoneRelation a, ZoneRelation b)
{
    return static_cast<ZoneRelation>(static_cast<uint32_t>(a) & static_cast<uint32_t>(b));
}

inline constexpr ZoneRelation operator|(ZoneRelation a, ZoneRelation b)
{
    return static_cast<ZoneRelation>(static_cast<uint32_t>(a) | static_cast<uint32_t>(b));
}

// Every clock >= 0 and nothing else.
void zone_init(RawBound* dbm, uint32_t dim);
// Full closure; false when the matrix is empty.  A pass whose pivot row and
// column hold only bounds of the add range (bounds.h) runs without
// branches.  When
// some bound lies near the edge of the range (zone_mayHaveSaturated), the
// passes repeat until the matrix stays as it is: a sum that saturated to no
// bound can hide a path that a later step would have brought back into the
// range, and the closed matrix must close to itself.
bool zone_close(RawBound* dbm, uint32_t dim);
// True when some finite entry lies outside the add range (bounds.h), so
// that a sum of two may leave the range and saturate.
bool zone_mayHaveSaturated(const RawBound* dbm, uint32_t dim);
// The closure with every operand tested for infinity and every sum clamped:
// zone_close answers the same and leaves the same matrix, an emptied one
// included.
bool zone_closeChecked(RawBound* dbm, uint32_t dim);
// Closure over the pivots whose bit is set (clock k at bit k % 32 of word
// k / 32).
bool zone_closeTouched(RawBound* dbm, uint32_t dim, const uint32_t* touchedBits);
// Restores closure of a closed matrix after entry (i, j) alone was tightened.
void zone_closePair(RawBound* dbm, uint32_t dim, uint32_t i, uint32_t j);
// Sets (i, j) to bound when tighter and marks i and j; no closure.  False
// (and the matrix marked empty) when bound contradicts (j, i).
bool zone_tighten(RawBound* dbm, uint32_t dim, uint32_t i, uint32_t j, RawBound bound, uint32_t* touchedBits);
// Tightens one entry and restores closure.
bool zone_constrain(RawBound* dbm, uint32_t dim, uint32_t i, uint32_t j, RawBound bound);
// Applies n constraints in order, then one closure over the touched clocks;
// stops at the first contradiction (the matrix is then marked empty).
bool zone_constrainAll(RawBound* dbm, uint32_t dim, const ZoneConstraint* c, uint32_t n);
// Meets the upper bounds x_clocks[k] <= bounds[k] (clocks 1..dim-1) on a
// closed matrix: the matrix and answer of zone_constrain (clocks[k], 0,
// bounds[k]) for k = 0, 1, ... up to the first that empties it, in one
// pass over the matrix where no sum can clamp.
bool zone_constrainUpperBounds(RawBound* dbm, uint32_t dim, const uint32_t* clocks, const RawBound* bounds, uint32_t n);
// zone_delay, then zone_constrainUpperBounds: the same matrix and answer,
// the delay made on the way of the rows' one pass where that takes one.
bool zone_delayConstrainUpperBounds(RawBound* dbm, uint32_t dim, const uint32_t* clocks, const RawBound* bounds,
                                    uint32_t n);
// dst := dst AND src (both closed), closed again.
bool zone_intersect(RawBound* dst, const RawBound* src, uint32_t dim);
// Time elapse: upper bounds removed.
void zone_delay(RawBound* dbm, uint32_t dim);
// Inverse time elapse: lower bounds relaxed.
void zone_past(RawBound* dbm, uint32_t dim);
// Whether zone_past of dbm would include inner (both closed), without
// computing it: only the lower bounds that inner needs looser are relaxed.
bool zone_pastIncludes(const RawBound* dbm, const RawBound* inner, uint32_t dim);
// x_k := value.
void zone_setClock(RawBound* dbm, uint32_t dim, uint32_t k, int32_t value);
// x_k unconstrained but for x_k >= 0.
void zone_releaseClock(RawBound* dbm, uint32_t dim, uint32_t k);
// dst := the entrywise maximum, the smallest zone including both.
void zone_hull(RawBound* dst, const RawBound* src, uint32_t dim);
// Relation of two closed, non-empty matrices.
ZoneRelation zone_relation(const RawBound* a, const RawBound* b, uint32_t dim);
// Whether outer includes inner, both closed: inner's bounds nowhere looser,
// compared a block of cells at a time.
bool zone_includes(const RawBound* outer, const RawBound* inner, uint32_t dim);
// True when no clock has an upper bound.
bool zone_hasNoUpperBounds(const RawBound* dbm, uint32_t dim);
// Every finite strict upper bound made non-strict; closes when one changed.
void zone_weakenUpperBounds(RawBound* dbm, uint32_t dim);

// All clocks 0 except x_k >= 0.
void zone_setZeroExcept(RawBound* dbm, uint32_t dim, uint32_t k);
// True when the matrix is the zone_init matrix.
bool zone_isInit(const RawBound* dbm, uint32_t dim);
// False when some finite bound of one matrix contradicts the opposite bound
// of the other; no closure, so true does not prove a common point.
bool zone_mayIntersect(const RawBound* a, const RawBound* b, uint32_t dim);
// As zone_constrainAll with each constraint's i and j read through clockIndex.
bool zone_constrainAllMapped(RawBound* dbm, uint32_t dim, const int32_t* clockIndex, const ZoneConstraint* c,
                             uint32_t n);
// x_k := x_j.
void zone_copyClock(RawBound* dbm, uint32_t dim, uint32_t k, uint32_t j);
// x_k := x_k + value.
void zone_shiftClock(RawBound* dbm, uint32_t dim, uint32_t k, int32_t value);
// x_k := x_j + value.
void zone_setClockSum(RawBound* dbm, uint32_t dim, uint32_t k, uint32_t j, int32_t value);
// One closure pass with pivot k; false when a diagonal entry drops below
// ZONE_ZERO_BOUND.
bool zone_closeThrough(RawBound* dbm, uint32_t dim, uint32_t k);
// True when some diagonal entry is below ZONE_ZERO_BOUND.
bool zone_isEmpty(const RawBound* dbm, uint32_t dim);
// Every bound of rows 1..dim-1 removed; row 0 kept.
void zone_dropUpperBounds(RawBound* dbm, uint32_t dim);
// Column k := column 0: x_k loses its lower bounds.
void zone_dropLowerBound(RawBound* dbm, uint32_t dim, uint32_t k);
// True when the integer valuation (point[0] for the reference clock)
// satisfies every entry.
bool zone_containsPoint(const int32_t* point, const RawBound* dbm, uint32_t dim);
// The same for a real valuation, each comparison with a tolerance of 1e-10.
bool zone_containsRealPoint(const double* point, const RawBound* dbm, uint32_t dim);
