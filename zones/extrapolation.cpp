#include "zones/extrapolation.h"

#include <algorithm>
#include <cassert>
#include <cstddef>

#include "zones/dbm.h"

namespace {

// Bound values and negated constants are compared in 64 bits: constants may
// lie anywhere in the int32 range.
inline int64_t valueOf(RawBound b)
{
    return zone_boundValue(b);
}

// The strict lower bound above m: x > m, or x >= 0 for a negative m.
inline RawBound strictLowerAbove(int32_t m)
{
    return m >= 0 ? zone_clampBound(-2 * static_cast<int64_t>(m)) : ZONE_ZERO_BOUND;
}

// The classic extrapolation: rowConst bounds the rows (the values a clock is
// compared with from above), colConst the lower bounds and the columns.
void classic(RawBound* dbm, uint32_t dim, const int32_t* rowConst, const int32_t* colConst)
{
    if (dim <= 1)
        return;
    assert(rowConst[0] == 0 && colConst[0] == 0);
    bool changed = false;
    for (uint32_t i = 1; i < dim; ++i) {
        if (valueOf(dbm[i]) < -static_cast<int64_t>(colConst[i])) {
            dbm[i] = strictLowerAbove(colConst[i]);
            if (colConst[i] != ZONE_INACTIVE_CLOCK)
                changed = true;
        }
    }
    for (uint32_t i = 1; i < dim; ++i) {
        RawBound* rowI = zone_row(dbm, dim, i);
        for (uint32_t j = 0; j < dim; ++j) {
            if (j == i)
                continue;
            if (colConst[j] == ZONE_INACTIVE_CLOCK) {
                // x_j is treated as 0.
                rowI[j] = rowI[0];
                continue;
            }
            const int64_t b = valueOf(rowI[j]);
            if (rowI[j] != ZONE_INFINITY && b > rowConst[i]) {
                rowI[j] = ZONE_INFINITY;
                if (rowConst[i] != ZONE_INACTIVE_CLOCK)
                    changed = true;
            } else if (b < -static_cast<int64_t>(colConst[j])) {
                rowI[j] = zone_clampBound(-2 * static_cast<int64_t>(colConst[j]));
                changed = true;
            }
        }
    }
    if (changed)
        zone_close(dbm, dim);
}

// The closures after a diagonal extrapolation.  The extrapolation clears
// some rows (all infinite but the diagonal), relaxes some columns (all
// infinite from row 1 on, with a looser lower bound in row 0) and drops
// finite entries of some other rows; every change loosens an entry.  On a
// matrix that held shortest paths, an entry left as it was is then still
// the shortest path, and only the changed entries need closing.  That holds
// when no sum is clamped: every finite entry on entry of the rows kept
// (row 0 included) lies inside the range of zone_inAddRange, where the sums
// of two entries need no clamping, so that the closed matrix meets the
// triangle inequality exactly over the kept clocks (a closure whose sums
// saturated need not).  A cleared row's entries need not: the cleared clock
// leads nowhere afterwards, so no path of the result takes them.  The
// extrapolations gather that as they rewrite the rows and else run the full
// closure.

// What a diagonal extrapolation does to each clock, decided from row 0 as
// it was on entry, and the rows it dropped entries of.  Clock lists are in
// increasing order.
struct DiagonalPlan
{
    // All ones for a cleared row, else 0; entries 0 and dim are 0.
    uint32_t clearedMask[ZONE_FRAME_DIM + 1];
    // All ones for a relaxed column, else 0; entry 0 is 0.
    uint32_t relaxedMask[ZONE_FRAME_DIM];
    uint32_t relaxed[ZONE_FRAME_DIM];
    uint32_t relaxedCount = 0;
    // The clocks neither cleared nor relaxed, the reference clock first.
    uint32_t pivots[ZONE_FRAME_DIM];
    uint32_t pivotCount = 0;
    uint32_t dropped[ZONE_FRAME_DIM];
    uint32_t droppedCount = 0;
    // The kept rows that lost no entry and have a finite upper bound.
    uint32_t bounded[ZONE_FRAME_DIM];
    uint32_t boundedCount = 0;
    // The least and the greatest of the new lower bounds of the relaxed
    // columns.
    RawBound leastLower = ZONE_INFINITY;
    RawBound greatestLower = ZONE_MIN_BOUND;
};

// Row a's entries in the relaxed columns become (a, 0) + (0, b), every sum
// in the range of zone_inAddRange, as relaxRow adds; the diagonal is written
// too when a is relaxed and must be set back.  A loop over the listed
// columns: there are few, where a loop over the row would spend most of its
// work on the columns it leaves.
inline void relaxColumnsOfRow(RawBound* rowA, const RawBound* row0, const uint32_t* relaxed, uint32_t count)
{
    const RawBound upper = rowA[0];
    const uint32_t base = static_cast<uint32_t>(upper & ~1);
    const RawBound keep = (upper & 1) != 0 ? ~0 : ~1;
    for (uint32_t c = 0; c < count; ++c) {
        const uint32_t b = relaxed[c];
        rowA[b] = static_cast<RawBound>(base + static_cast<uint32_t>(row0[b] & keep));
    }
}

// The relaxed columns of a matrix whose other changes were cleared rows,
// both as above: a cleared row leaves its clock no way out, and a relaxed
// column lets into its clock only the way from the reference clock, so its
// entries close to (a, 0) + (0, i), and only they change.  False, with
// nothing written, when one of the new sums would lie outside the range, for
// the full closure to run.
bool closeRelaxedColumns(RawBound* dbm, uint32_t dim, const DiagonalPlan& plan)
{
    if (plan.relaxedCount == 0)
        return true;
    // The rows with a finite upper bound: those the pass listed and the
    // dropped ones that have one after their closure.
    uint32_t rows[ZONE_FRAME_DIM];
    uint32_t count = 0;
    RawBound least = ZONE_INFINITY;
    RawBound greatest = ZONE_MIN_BOUND;
    auto take = [&](uint32_t a) {
        const RawBound upper = zone_cell(dbm, dim, a, 0);
        if (upper != ZONE_INFINITY) {
            rows[count++] = a;
            least = std::min(least, upper);
            greatest = std::max(greatest, upper);
        }
    };
    for (uint32_t r = 0; r < plan.boundedCount; ++r)
        take(plan.bounded[r]);
    for (uint32_t r = 0; r < plan.droppedCount; ++r)
        take(plan.dropped[r]);
    if (count == 0)
        return true;  // no finite upper bound: the columns stay as they are
    // The new sums lie between the least upper bound plus the least new
    // lower bound and the greatest plus the greatest (the sum of bounds
    // grows with either operand).
    if (!zone_inAddRange(zone_addBounds(least, plan.leastLower)) ||
        !zone_inAddRange(zone_addBounds(greatest, plan.greatestLower)))
        return false;
    for (uint32_t r = 0; r < count; ++r) {
        const uint32_t a = rows[r];
        RawBound* rowA = zone_row(dbm, dim, a);
        relaxColumnsOfRow(rowA, dbm, plan.relaxed, plan.relaxedCount);
        if (plan.relaxedMask[a] != 0)
            rowA[a] = ZONE_ZERO_BOUND;
    }
    return true;
}

// All ones for a finite entry outside the range of zone_inAddRange.  The
// loops below keep masks rather than bools, which the vectoriser would
// widen and negate.
inline uint32_t outsideAddRange(RawBound b)
{
    const uint32_t outside = zone_inAddRange(b) ? 0u : ~0u;
    const uint32_t infinite = b == ZONE_INFINITY ? ~0u : 0u;
    return outside & ~infinite;
}

// The raw word above which a bound's value exceeds c: valueOf(b) > c is
// b >= 2c + 2, that is b > 2c + 1, clamped into 32 bits (above the range
// nothing exceeds c; below it every bound word does).
inline RawBound rawAbove(int32_t c)
{
    return static_cast<RawBound>(std::clamp<int64_t>(2 * static_cast<int64_t>(c) + 1, INT32_MIN, INT32_MAX));
}

// A row the extrapolation keeps, its diagonal set aside as ZONE_INFINITY:
// finite entries above the raw word above become ZONE_INFINITY, and so do
// the entries of the relaxed columns.  Answers all ones when an entry outside
// a relaxed column was dropped; outside gathers the range of every entry as
// it was.  Without branches, for the vectoriser.
inline uint32_t dropRow(RawBound* row, const uint32_t* relaxedMask, RawBound above, uint32_t dim, uint32_t& outside)
{
    uint32_t dropped = 0;
    uint32_t wide = 0;
    for (uint32_t k = 0; k < dim; ++k) {
        const RawBound e = row[k];
        const uint32_t finite = e != ZONE_INFINITY ? ~0u : 0u;
        const uint32_t drop = (e > above ? ~0u : 0u) & finite;
        const uint32_t lost = drop & ~relaxedMask[k];
        dropped |= lost;
        wide |= outsideAddRange(e);
        row[k] = (drop | relaxedMask[k]) != 0 ? ZONE_INFINITY : e;
    }
    outside |= wide;
    return dropped;
}

// n entries from first made ZONE_INFINITY, the cleared rows: eight at a
// time, the last eight overlapping the ones before, instead of a loop of
// single vectors and a tail.
inline void clearRows(RawBound* first, size_t n)
{
    if (n < 8) {
        std::fill_n(first, n, ZONE_INFINITY);
        return;
    }
    for (size_t k = 0; k + 8 <= n; k += 8)
        for (size_t l = 0; l < 8; ++l)
            first[k + l] = ZONE_INFINITY;
    for (size_t l = 0; l < 8; ++l)
        first[n - 8 + l] = ZONE_INFINITY;
}

// row := min(row, ik + through) for a finite ik, every finite operand in
// the range of zone_inAddRange.  The sum is zone_addBounds's: the strictness
// bit of through is kept only when ik is non-strict.  Unsigned words keep
// the unused sums with ZONE_INFINITY from overflowing; a select drops them.
inline void relaxRow(RawBound* row, const RawBound* through, RawBound ik, uint32_t dim)
{
    const uint32_t base = static_cast<uint32_t>(ik & ~1);
    const RawBound keep = (ik & 1) != 0 ? ~0 : ~1;
    for (uint32_t j = 0; j < dim; ++j) {
        const RawBound t = through[j];
        const RawBound s = static_cast<RawBound>(base + static_cast<uint32_t>(t & keep));
        row[j] = t != ZONE_INFINITY && s < row[j] ? s : row[j];
    }
}

// The dropped rows, then the relaxed columns as closeRelaxedColumns closes
// them.  A path through a relaxed clock enters it from the reference clock
// and is no shorter than the one through the reference clock alone; a row
// neither dropped nor cleared is already closed.  So the dropped rows close
// over the pivots that are neither relaxed nor cleared, one another's
// included (a dropped row may lead through another), in increasing order.
// Their entries stay in the range: the full closure, should the columns need
// it, gives what it gives on the matrix before these rows.
bool closeDroppedRows(RawBound* dbm, uint32_t dim, const DiagonalPlan& plan)
{
    const uint32_t* rows = plan.dropped;
    const uint32_t count = plan.droppedCount;
    for (uint32_t p = 0; p < plan.pivotCount; ++p) {
        const uint32_t k = plan.pivots[p];
        const RawBound* rowK = zone_row(dbm, dim, k);
        for (uint32_t r = 0; r < count; ++r) {
            RawBound* rowR = zone_row(dbm, dim, rows[r]);
            const RawBound rk = rowR[k];
            if (rows[r] != k && rk != ZONE_INFINITY)
                relaxRow(rowR, rowK, rk, dim);
        }
    }
    return closeRelaxedColumns(dbm, dim, plan);
}

// The diagonal extrapolation by lower (the rows) and upper (row 0 and the
// columns) constants, the matrix no wider than the frame buffers.  Clock i
// whose lower bound on entry exceeds lower[i] has its row cleared; one whose
// lower bound exceeds upper[i] gets the strict lower bound above upper[i]
// and its column relaxed; every other row drops its finite entries above
// its constant.  The plan is made from row 0 before anything is written,
// and each row is then rewritten once; the range of the kept rows on entry
// is gathered on the way, from every entry before it is written.
void diagonalInFrame(RawBound* dbm, uint32_t dim, const int32_t* lower, const int32_t* upper)
{
    DiagonalPlan plan;
    plan.relaxedMask[0] = 0;
    plan.clearedMask[0] = 0;
    uint32_t outside = outsideAddRange(dbm[0]);
    uint32_t anyCleared = 0;
    // valueOf(b) < -c is c < -valueOf(b), whose right side (a halved word
    // negated) cannot overflow: one 32-bit comparison per constant, for the
    // vectoriser.
    for (uint32_t i = 1; i < dim; ++i) {
        const RawBound b = dbm[i];
        outside |= outsideAddRange(b);
        const int32_t negated = -zone_boundValue(b);
        const uint32_t clear = lower[i] < negated ? ~0u : 0u;
        const uint32_t relax = upper[i] < negated ? ~0u : 0u;
        plan.clearedMask[i] = clear;
        plan.relaxedMask[i] = relax;
        anyCleared |= clear;
    }
    plan.clearedMask[dim] = 0;
    plan.pivots[plan.pivotCount++] = 0;
    // The new lower bound of a relaxed clock, written as its row is.
    auto relaxLower = [&](uint32_t a) {
        const RawBound low = strictLowerAbove(upper[a]);
        dbm[a] = low;
        plan.relaxed[plan.relaxedCount++] = a;
        plan.leastLower = std::min(plan.leastLower, low);
        plan.greatestLower = std::max(plan.greatestLower, low);
    };
    for (uint32_t a = 1; a < dim; ++a) {
        RawBound* rowA = zone_row(dbm, dim, a);
        if (plan.clearedMask[a] != 0) {
            // A run of cleared rows is one stretch of the matrix.
            uint32_t last = a;
            while (plan.clearedMask[last + 1] != 0)
                ++last;
            clearRows(rowA, static_cast<size_t>(last + 1 - a) * dim);
            for (; a <= last; ++a) {
                zone_cell(dbm, dim, a, a) = ZONE_ZERO_BOUND;
                if (plan.relaxedMask[a] != 0)
                    relaxLower(a);
            }
            a = last;
            continue;
        }
        const RawBound diagonal = rowA[a];
        outside |= outsideAddRange(diagonal);
        rowA[a] = ZONE_INFINITY;
        if (dropRow(rowA, plan.relaxedMask, rawAbove(lower[a]), dim, outside) != 0)
            plan.dropped[plan.droppedCount++] = a;
        else if (rowA[0] != ZONE_INFINITY)
            plan.bounded[plan.boundedCount++] = a;
        if (plan.relaxedMask[a] != 0) {
            rowA[a] = ZONE_ZERO_BOUND;
            relaxLower(a);
        } else {
            rowA[a] = diagonal;
            plan.pivots[plan.pivotCount++] = a;
        }
    }
    const bool anyDropped = plan.droppedCount != 0;
    if (!anyDropped && anyCleared == 0 && plan.relaxedCount == 0)
        return;
    const bool closed =
        outside == 0 && (anyDropped ? closeDroppedRows(dbm, dim, plan) : closeRelaxedColumns(dbm, dim, plan));
    if (!closed)
        zone_close(dbm, dim);
}

// The same for matrices beyond the frame buffers, as the rule reads, with
// the full closure after any change.  A cleared row is infinite but for its
// diagonal, so the second step may scan it for nothing.
void diagonalBeyondFrame(RawBound* dbm, uint32_t dim, const int32_t* lower, const int32_t* upper)
{
    bool changed = false;
    for (uint32_t i = 1; i < dim; ++i) {
        const int64_t d = valueOf(dbm[i]);
        RawBound* rowI = zone_row(dbm, dim, i);
        if (d < -static_cast<int64_t>(lower[i])) {
            std::fill_n(rowI, dim, ZONE_INFINITY);
            rowI[i] = ZONE_ZERO_BOUND;
            changed = true;
        }
        if (d < -static_cast<int64_t>(upper[i])) {
            dbm[i] = strictLowerAbove(upper[i]);
            for (uint32_t m = 1; m < dim; ++m)
                zone_cell(dbm, dim, m, i) = ZONE_INFINITY;
            rowI[i] = ZONE_ZERO_BOUND;
            changed = true;
        }
    }
    for (uint32_t j = 1; j < dim; ++j) {
        RawBound* rowJ = zone_row(dbm, dim, j);
        for (uint32_t k = 0; k < dim; ++k) {
            if (k != j && rowJ[k] != ZONE_INFINITY && valueOf(rowJ[k]) > lower[j]) {
                rowJ[k] = ZONE_INFINITY;
                changed = true;
            }
        }
    }
    if (changed)
        zone_close(dbm, dim);
}

}  // namespace

void zone_normaliseMax(RawBound* dbm, uint32_t dim, const int32_t* max)
{
    classic(dbm, dim, max, max);
}

void zone_normaliseLU(RawBound* dbm, uint32_t dim, const int32_t* lower, const int32_t* upper)
{
    classic(dbm, dim, lower, upper);
}

void zone_normaliseMaxDiagonal(RawBound* dbm, uint32_t dim, const int32_t* max)
{
    // Clearing the row and relaxing the column of each clock beyond its
    // constant is the lower/upper rule with one constant for both.
    zone_normaliseLUDiagonal(dbm, dim, max, max);
}

void zone_normaliseLUDiagonal(RawBound* dbm, uint32_t dim, const int32_t* lower, const int32_t* upper)
{
    if (dim < 2)
        return;
    assert(lower[0] == 0 && upper[0] == 0);
    if (dim <= ZONE_FRAME_DIM)
        diagonalInFrame(dbm, dim, lower, upper);
    else
        diagonalBeyondFrame(dbm, dim, lower, upper);
}
