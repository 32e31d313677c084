// The operations of dbm.h that are no closure: the initial zone, delay and
// past, clock resets and copies, hull, relation and the tests over a matrix.
#include "zones/dbm.h"

#include <algorithm>
#include <cstddef>
#include <cstring>

namespace {

// A raw word plus 2 * value, infinity kept.
inline RawBound shifted(RawBound b, int64_t twice)
{
    // Adding twice the value keeps the strictness bit; for example, <= 3 (raw 7) shifted by 2
    // (twice is 4) gives raw 11, that is, <= 5.
    return b == ZONE_INFINITY ? ZONE_INFINITY : zone_clampBound(b + twice);
}

}  // namespace

// Row 0 at <= 0 makes every clock at least the reference clock, and every other cell is left
// unbounded; zone_isInit checks for exactly this pattern.
void zone_init(RawBound* dbm, uint32_t dim)
{
    const size_t n = static_cast<size_t>(dim) * dim;
    for (size_t k = 0; k < n; ++k)
        dbm[k] = ZONE_INFINITY;
    for (uint32_t j = 0; j < dim; ++j)
        dbm[j] = ZONE_ZERO_BOUND;
    for (uint32_t i = 0; i < dim; ++i)
        zone_cell(dbm, dim, i, i) = ZONE_ZERO_BOUND;
}

void zone_past(RawBound* dbm, uint32_t dim)
{
    // Only lower bounds tighter than <= 0 relax. Each becomes the tightest bound (m, i) with x_m
    // >= 0 implies, but never looser than <= 0. For example, dbm[i] raw -5 (x_i >= 3) with (m, i)
    // raw -1 becomes raw -1 (x_i >= 1).
    for (uint32_t i = 1; i < dim; ++i) {
        if (dbm[i] >= ZONE_ZERO_BOUND)
            continue;
        RawBound lowest = ZONE_ZERO_BOUND;
        for (uint32_t m = 1; m < dim; ++m) {
            const RawBound b = zone_cell(dbm, dim, m, i);
            if (b < lowest)
                lowest = b;
        }
        dbm[i] = lowest;
    }
}

namespace {

// Whether no bound of inner[0, n) is looser than outer's: blocks without
// branches, which the compiler can widen (a block of constant length it
// does not).
bool noneLooser(const RawBound* outer, const RawBound* inner, size_t n)
{
    constexpr size_t block = 64;
    for (size_t k = 0; k < n; k += block) {
        const size_t end = std::min(n, k + block);
        int looser = 0;
        for (size_t m = k; m < end; ++m)
            looser |= inner[m] > outer[m];
        if (looser != 0)
            return false;
    }
    return true;
}

}  // namespace

bool zone_includes(const RawBound* outer, const RawBound* inner, uint32_t dim)
{
    // inner lies within outer when, cell by cell over all dim * dim words, no bound of inner is
    // looser.
    return noneLooser(outer, inner, static_cast<size_t>(dim) * dim);
}

bool zone_pastIncludes(const RawBound* dbm, const RawBound* inner, uint32_t dim)
{
    // Rows 1 on are the past's own.
    if (!noneLooser(dbm + dim, inner + dim, static_cast<size_t>(dim) * (dim - 1)) || inner[0] > dbm[0])
        return false;
    // Row 0 as zone_past relaxes it.
    for (uint32_t i = 1; i < dim; ++i) {
        if (inner[i] <= dbm[i])
            continue;
        // A lower bound that zone_past leaves alone gives no extra room, so a looser inner bound
        // fails.
        if (dbm[i] >= ZONE_ZERO_BOUND)
            return false;
        // The same tightest bound that zone_past would write, computed without changing dbm.
        RawBound lowest = ZONE_ZERO_BOUND;
        for (uint32_t m = 1; m < dim; ++m) {
            const RawBound b = zone_cell(dbm, dim, m, i);
            if (b < lowest)
                lowest = b;
        }
        if (inner[i] > lowest)
            return false;
    }
    return true;
}

void zone_setClock(RawBound* dbm, uint32_t dim, uint32_t k, int32_t value)
{
    RawBound* rowK = zone_row(dbm, dim, k);
    if (value == 0) {
        // Row and column 0 onto themselves: only the diagonal is written.
        if (k == 0) {
            dbm[0] = ZONE_ZERO_BOUND;
            return;
        }
        // The common reset: x_k takes the bounds of the reference clock.
        // Column 0 goes into column k first, two rows a step, then row 0
        // into row k as one block (k > 0, so they do not overlap); the three
        // cells the two copies get wrong are set last.
        const size_t below = static_cast<size_t>(dim) + k;
        // Example: for dim 4 and k 2, the first step copies rows 1 and 2, and the pointer then
        // stops at row 3 == last, which the tail handles. For dim 5 the steps cover rows 1-2 and
        // 3-4, and no tail remains.
        RawBound* row = zone_row(dbm, dim, 1);
        RawBound* const last = zone_row(dbm, dim, dim - 1);
        for (; row < last; row += 2 * static_cast<size_t>(dim)) {
            row[k] = row[0];
            row[below] = row[dim];
        }
        if (row == last)
            row[k] = row[0];
        std::memcpy(rowK, dbm, sizeof(RawBound) * dim);
        // The column copy starts at row 1 and so never writes (0, k), and the row copy puts row
        // 0's corner and its entry (0, k) into (k, 0) and (k, k). All three are set to <= 0 here,
        // making x_k equal to the reference clock.
        rowK[0] = ZONE_ZERO_BOUND;
        dbm[k] = ZONE_ZERO_BOUND;
        rowK[k] = ZONE_ZERO_BOUND;
        return;
    }
    const int64_t twice = 2 * static_cast<int64_t>(value);
    // x_k is fixed at value from both sides; for value 3, rowK[0] is raw 7 (<= 3) and dbm[k] is
    // raw -5 (<= -3).
    rowK[0] = zone_clampBound(twice + 1);
    dbm[k] = zone_clampBound(1 - twice);
    for (uint32_t m = 1; m < dim; ++m) {
        // x_k - x_m is bounded by value plus the bound of x0 - x_m, and x_m - x_k by the upper
        // bound of x_m minus value. For m == k this writes the diagonal, which the last line
        // resets.
        rowK[m] = shifted(dbm[m], twice);
        RawBound* rowM = zone_row(dbm, dim, m);
        rowM[k] = shifted(rowM[0], -twice);
    }
    rowK[k] = ZONE_ZERO_BOUND;
}

void zone_releaseClock(RawBound* dbm, uint32_t dim, uint32_t k)
{
    RawBound* rowK = zone_row(dbm, dim, k);
    for (uint32_t m = 0; m < dim; ++m) {
        // Row k becomes unbounded, and column k copies column 0, so x_k keeps only the lower bound
        // x_k >= 0 from (0, 0).
        rowK[m] = ZONE_INFINITY;
        RawBound* rowM = zone_row(dbm, dim, m);
        rowM[k] = rowM[0];
    }
    rowK[k] = ZONE_ZERO_BOUND;
}

void zone_hull(RawBound* dst, const RawBound* src, uint32_t dim)
{
    if (dim < 2)
        return;
    // The two corner cells, (0, 0) and (dim-1, dim-1), are diagonal and are skipped. Every other
    // cell takes the looser raw word; for example, dst <= 2 (raw 5) against src < 3 (raw 6) gives
    // 6.
    const size_t last = static_cast<size_t>(dim) * dim - 1;
    for (size_t n = 1; n < last; ++n) {
        if (src[n] > dst[n])
            dst[n] = src[n];
    }
}

ZoneRelation zone_relation(const RawBound* a, const RawBound* b, uint32_t dim)
{
    if (dim < 2)
        return ZoneRelation::Equal;
    const size_t last = static_cast<size_t>(dim) * dim - 1;
    size_t n = 1;
    // The first differing cell decides which direction is possible: where a is looser, a can only
    // be a Superset of b, unless some later cell of a is tighter, which makes them Different.
    while (n < last && a[n] == b[n])
        ++n;
    if (n == last)
        return ZoneRelation::Equal;
    if (a[n] > b[n]) {
        for (++n; n < last; ++n) {
            if (a[n] < b[n])
                return ZoneRelation::Different;
        }
        return ZoneRelation::Superset;
    }
    for (++n; n < last; ++n) {
        if (a[n] > b[n])
            return ZoneRelation::Different;
    }
    return ZoneRelation::Subset;
}

bool zone_hasNoUpperBounds(const RawBound* dbm, uint32_t dim)
{
    for (uint32_t i = 1; i < dim; ++i) {
        // Column 0 holds x_i - x0, the upper bounds; any finite one fails the test.
        if (zone_cell(dbm, dim, i, 0) < ZONE_INFINITY)
            return false;
    }
    return true;
}

void zone_weakenUpperBounds(RawBound* dbm, uint32_t dim)
{
    if (dim <= 1)
        return;
    bool changed = false;
    for (uint32_t i = 1; i < dim; ++i) {
        RawBound& b = zone_cell(dbm, dim, i, 0);
        if (b < ZONE_INFINITY && zone_isStrict(b)) {
            // Setting the low bit turns < c into <= c. Closing again is needed because other cells
            // derived from the strict bound may now be tighter than the bounds allow.
            b |= 1;
            changed = true;
        }
    }
    if (changed)
        zone_close(dbm, dim);
}

void zone_setZeroExcept(RawBound* dbm, uint32_t dim, uint32_t k)
{
    const size_t n = static_cast<size_t>(dim) * dim;
    // Every difference at <= 0 pins all clocks together; clearing row k except its diagonal then
    // leaves x_k bounded only from below, by the others.
    for (size_t m = 0; m < n; ++m)
        dbm[m] = ZONE_ZERO_BOUND;
    RawBound* rowK = zone_row(dbm, dim, k);
    for (uint32_t m = 0; m < dim; ++m) {
        if (m != k)
            rowK[m] = ZONE_INFINITY;
    }
}

bool zone_isInit(const RawBound* dbm, uint32_t dim)
{
    for (uint32_t i = 0; i < dim; ++i) {
        for (uint32_t j = 0; j < dim; ++j) {
            const RawBound want = (i == 0 || i == j) ? ZONE_ZERO_BOUND : ZONE_INFINITY;
            if (zone_cell(dbm, dim, i, j) != want)
                return false;
        }
    }
    return true;
}

bool zone_mayIntersect(const RawBound* a, const RawBound* b, uint32_t dim)
{
    for (uint32_t i = 1; i < dim; ++i) {
        for (uint32_t j = 0; j < i; ++j) {
            const RawBound aij = zone_cell(a, dim, i, j), bij = zone_cell(b, dim, i, j);
            // Only cycles of two cells that mix the matrices are tested: a's bound on (i, j)
            // against b's on (j, i), and the same the other way round.
            if (aij != ZONE_INFINITY && zone_contradicts(aij, zone_cell(b, dim, j, i)))
                return false;
            if (bij != ZONE_INFINITY && zone_contradicts(bij, zone_cell(a, dim, j, i)))
                return false;
        }
    }
    return true;
}

void zone_copyClock(RawBound* dbm, uint32_t dim, uint32_t k, uint32_t j)
{
    if (k == j)
        return;
    RawBound* rowK = zone_row(dbm, dim, k);
    const RawBound* rowJ = zone_row(dbm, dim, j);
    for (uint32_t m = 0; m < dim; ++m)
        rowK[m] = rowJ[m];
    // Row k is copied first, so the column copy at m == j reads (j, j) and writes <= 0 into (j,
    // k), while (k, j) already got <= 0 from the row copy: x_k equals x_j.
    for (uint32_t m = 0; m < dim; ++m) {
        RawBound* rowM = zone_row(dbm, dim, m);
        rowM[k] = rowM[j];
    }
    rowK[k] = ZONE_ZERO_BOUND;
}

void zone_shiftClock(RawBound* dbm, uint32_t dim, uint32_t k, int32_t value)
{
    const int64_t twice = 2 * static_cast<int64_t>(value);
    RawBound* rowK = zone_row(dbm, dim, k);
    for (uint32_t m = 0; m < dim; ++m) {
        // x_k grows by value: its upper differences loosen by value and its lower ones tighten by
        // value. The diagonal, shifted both ways, is reset after the loop.
        rowK[m] = shifted(rowK[m], twice);
        RawBound* rowM = zone_row(dbm, dim, m);
        rowM[k] = shifted(rowM[k], -twice);
    }
    rowK[k] = ZONE_ZERO_BOUND;
}

void zone_setClockSum(RawBound* dbm, uint32_t dim, uint32_t k, uint32_t j, int32_t value)
{
    const int64_t twice = 2 * static_cast<int64_t>(value);
    RawBound* rowK = zone_row(dbm, dim, k);
    const RawBound* rowJ = zone_row(dbm, dim, j);
    for (uint32_t m = 0; m < dim; ++m) {
        // x_k becomes x_j + value: row k is row j shifted up by value and column k is column j
        // shifted down. Cells that row j's writes touch along the way only affect (k, k), which
        // the last line resets.
        rowK[m] = shifted(rowJ[m], twice);
        RawBound* rowM = zone_row(dbm, dim, m);
        rowM[k] = shifted(rowM[j], -twice);
    }
    rowK[k] = ZONE_ZERO_BOUND;
}

bool zone_isEmpty(const RawBound* dbm, uint32_t dim)
{
    for (uint32_t i = 0; i < dim; ++i) {
        // A diagonal cell below <= 0 states x_i - x_i < 0 or less, which no point meets.
        if (zone_cell(dbm, dim, i, i) < ZONE_ZERO_BOUND)
            return true;
    }
    return false;
}

void zone_dropUpperBounds(RawBound* dbm, uint32_t dim)
{
    // Each row from 1 on, apart from its diagonal, becomes unbounded; only row 0 survives, which
    // holds the lower bounds.
    for (uint32_t i = 1; i < dim; ++i) {
        RawBound* rowI = zone_row(dbm, dim, i);
        for (uint32_t j = 0; j < dim; ++j) {
            if (j != i)
                rowI[j] = ZONE_INFINITY;
        }
    }
}

void zone_dropLowerBound(RawBound* dbm, uint32_t dim, uint32_t k)
{
    for (uint32_t m = 0; m < dim; ++m) {
        RawBound* rowM = zone_row(dbm, dim, m);
        // Column k takes column 0, so x_k is bounded below only as the reference clock is; at m ==
        // k this writes (k, 0) onto the diagonal, which is then reset.
        rowM[k] = rowM[0];
    }
    zone_cell(dbm, dim, k, k) = ZONE_ZERO_BOUND;
}

bool zone_containsPoint(const int32_t* point, const RawBound* dbm, uint32_t dim)
{
    for (uint32_t i = 0; i < dim; ++i) {
        for (uint32_t j = 0; j < dim; ++j) {
            const RawBound b = zone_cell(dbm, dim, i, j);
            if (b == ZONE_INFINITY)
                continue;
            const int64_t diff = static_cast<int64_t>(point[i]) - point[j];
            // One comparison serves both kinds of bound for integer points. For diff 3, <= 3 (raw
            // 7) passes 7 < 7, while < 3 (raw 6) fails since 6 < 7.
            if (b < 2 * diff + 1)
                return false;
        }
    }
    return true;
}

bool zone_containsRealPoint(const double* point, const RawBound* dbm, uint32_t dim)
{
    constexpr double tolerance = 1e-10;
    for (uint32_t i = 0; i < dim; ++i) {
        for (uint32_t j = 0; j < dim; ++j) {
            const RawBound b = zone_cell(dbm, dim, i, j);
            if (b == ZONE_INFINITY)
                continue;
            const double diff = point[i] - point[j];
            const double value = zone_boundValue(b);
            // The tolerance is added for both kinds of bound, so a point up to 1e-10 past a bound
            // still counts as inside.
            const bool ok = zone_isStrict(b) ? diff < value + tolerance : diff <= value + tolerance;
            if (!ok)
                return false;
        }
    }
    return true;
}
