#include "zones/extrapolation.h"

#include <algorithm>
#include <cassert>
#include <cstddef>

#include "zones/dbm.h"

namespace {

constexpr uint32_t kFrameWords = (ZONE_FRAME_DIM + 31) / 32;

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

// A row whose marked clock was widened in the first step; every entry of it
// is already infinite, so the second step may skip it.  Matrices beyond the
// frame buffer keep no marks and scan those rows for nothing.
struct Marks
{
    uint32_t words[kFrameWords];
    bool kept;
    // Only the words of clocks below dim are cleared and read.
    explicit Marks(uint32_t dim) : kept(dim <= ZONE_FRAME_DIM)
    {
        if (kept)
            for (uint32_t w = 0; w < (dim + 31) / 32; ++w)
                words[w] = 0;
    }
    void mark(uint32_t k)
    {
        if (kept)
            words[k >> 5] |= 1u << (k & 31);
    }
    bool marked(uint32_t k) const { return kept && (words[k >> 5] >> (k & 31) & 1u) != 0; }
};

// The relaxed columns, marked and listed in increasing order (when marks
// are kept).
struct Relaxed
{
    Marks marks;
    uint32_t count = 0;
    uint32_t columns[ZONE_FRAME_DIM];
    explicit Relaxed(uint32_t dim) : marks(dim) {}
    void add(uint32_t k)
    {
        marks.mark(k);
        if (marks.kept)
            columns[count++] = k;
    }
};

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
// when no sum is clamped: every finite entry on entry lies inside the range
// of zone_inAddRange, where the sums of two entries need no clamping and a
// closed matrix holds shortest paths (a closure whose sums saturated need
// not).  The extrapolations test that before their first change and else
// run the full closure.

// The relaxed columns of a matrix whose other changes were cleared rows,
// both as above: a cleared row leaves its clock no way out, and a relaxed
// column lets into its clock only the way from the reference clock, so its
// entries close to (a, 0) + (0, i), and only they change.  False, with
// nothing written, when one of the new sums would lie outside the range, for
// the full closure to run.
bool closeRelaxedColumns(RawBound* dbm, uint32_t dim, const Relaxed& relaxed)
{
    if (!relaxed.marks.kept)
        return false;
    // The new sums lie between those of the least and the greatest finite
    // upper bound.
    const uint32_t* columns = relaxed.columns;
    const uint32_t count = relaxed.count;
    RawBound lowers[ZONE_FRAME_DIM];
    for (uint32_t c = 0; c < count; ++c)
        lowers[c] = dbm[columns[c]];
    RawBound least = ZONE_INFINITY;
    RawBound greatest = ZONE_MIN_BOUND;
    for (uint32_t a = 1; a < dim; ++a) {
        const RawBound upper = zone_cell(dbm, dim, a, 0);
        if (upper != ZONE_INFINITY) {
            least = std::min(least, upper);
            greatest = std::max(greatest, upper);
        }
    }
    if (least == ZONE_INFINITY)
        return true;  // no finite upper bound: the columns stay as they are
    for (uint32_t c = 0; c < count; ++c)
        if (!zone_inAddRange(zone_addBounds(least, lowers[c])) || !zone_inAddRange(zone_addBounds(greatest, lowers[c])))
            return false;
    // In range, the sums need no clamping.
    for (uint32_t a = 1; a < dim; ++a) {
        RawBound* rowA = zone_row(dbm, dim, a);
        const RawBound upper = rowA[0];
        if (upper == ZONE_INFINITY)
            continue;
        for (uint32_t c = 0; c < count; ++c)
            if (columns[c] != a)
                rowA[columns[c]] = upper + lowers[c] - ((upper | lowers[c]) & 1);
    }
    return true;
}

// The rows that lost an entry to dropRowsAbove, in increasing order, and
// whether one of the lost entries lay outside the range of zone_inAddRange.
struct Dropped
{
    uint32_t count = 0;
    uint32_t rows[ZONE_FRAME_DIM];
    bool outside = false;
};

// Rows not marked: finite entries above the row's constant are dropped.
// Listed only up to the frame dimension, beyond which nothing reads them.
bool dropRowsAbove(RawBound* dbm, uint32_t dim, const int32_t* rowConst, const Marks& marks, Dropped& dropped)
{
    bool changed = false;
    for (uint32_t j = 1; j < dim; ++j) {
        if (marks.marked(j))
            continue;
        RawBound* rowJ = zone_row(dbm, dim, j);
        for (uint32_t k = 0; k < dim; ++k) {
            if (k != j && rowJ[k] != ZONE_INFINITY && valueOf(rowJ[k]) > rowConst[j]) {
                dropped.outside |= !zone_inAddRange(rowJ[k]);
                rowJ[k] = ZONE_INFINITY;
                if (j < ZONE_FRAME_DIM && (dropped.count == 0 || dropped.rows[dropped.count - 1] != j))
                    dropped.rows[dropped.count++] = j;
                changed = true;
            }
        }
    }
    return changed;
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
// included (a dropped row may lead through another).  Their entries stay in
// the range: the full closure, should the columns need it, gives what it
// gives on the matrix before these rows.
bool closeDroppedRows(RawBound* dbm, uint32_t dim, const Marks& cleared, const Relaxed& relaxed, const Dropped& dropped)
{
    if (!relaxed.marks.kept)
        return false;
    const uint32_t* rows = dropped.rows;
    const uint32_t count = dropped.count;
    for (uint32_t k = 0; k < dim; ++k) {
        if (relaxed.marks.marked(k) || cleared.marked(k))
            continue;
        const RawBound* rowK = zone_row(dbm, dim, k);
        for (uint32_t r = 0; r < count; ++r) {
            RawBound* rowR = zone_row(dbm, dim, rows[r]);
            const RawBound rk = rowR[k];
            if (rows[r] != k && rk != ZONE_INFINITY)
                relaxRow(rowR, rowK, rk, dim);
        }
    }
    return closeRelaxedColumns(dbm, dim, relaxed);
}

// Drops the rows above their constants and closes what changed.  When the
// first step changed the matrix, inRange tells whether it was inside the
// range before that change.
inline void closeAfterDiagonal(RawBound* dbm, uint32_t dim, const int32_t* rowConst, const Marks& cleared,
                               const Relaxed& relaxed, bool changed, bool inRange)
{
    Dropped dropped;
    const bool anyDropped = dropRowsAbove(dbm, dim, rowConst, cleared, dropped);
    if (!anyDropped && !changed)
        return;
    // Else the matrix on entry is this one with the dropped entries.
    if (!changed)
        inRange = !dropped.outside && zone_finiteInAddRange(dbm, dim);
    const bool closed = inRange && (anyDropped ? closeDroppedRows(dbm, dim, cleared, relaxed, dropped)
                                               : closeRelaxedColumns(dbm, dim, relaxed));
    if (!closed)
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
    if (dim < 2)
        return;
    assert(max[0] == 0);
    Relaxed marks(dim);
    bool changed = false;
    bool inRange = false;
    for (uint32_t i = 1; i < dim; ++i) {
        if (valueOf(dbm[i]) >= -static_cast<int64_t>(max[i]))
            continue;
        if (!changed)
            inRange = zone_finiteInAddRange(dbm, dim);
        marks.add(i);
        dbm[i] = strictLowerAbove(max[i]);
        RawBound* rowI = zone_row(dbm, dim, i);
        for (uint32_t m = 0; m < dim; ++m)
            rowI[m] = ZONE_INFINITY;
        for (uint32_t m = 1; m < dim; ++m)
            zone_cell(dbm, dim, m, i) = ZONE_INFINITY;
        rowI[i] = ZONE_ZERO_BOUND;
        changed = true;
    }
    // A marked clock's row is cleared and its column relaxed.
    closeAfterDiagonal(dbm, dim, max, marks.marks, marks, changed, inRange);
}

void zone_normaliseLUDiagonal(RawBound* dbm, uint32_t dim, const int32_t* lower, const int32_t* upper)
{
    if (dim < 2)
        return;
    assert(lower[0] == 0 && upper[0] == 0);
    Marks marks(dim);
    Relaxed relaxed(dim);
    bool changed = false;
    bool inRange = false;
    for (uint32_t i = 1; i < dim; ++i) {
        const int64_t d = valueOf(dbm[i]);
        RawBound* rowI = zone_row(dbm, dim, i);
        if (d < -static_cast<int64_t>(lower[i])) {
            if (!changed)
                inRange = zone_finiteInAddRange(dbm, dim);
            changed = true;
            marks.mark(i);
            for (uint32_t m = 0; m < dim; ++m)
                rowI[m] = ZONE_INFINITY;
            rowI[i] = ZONE_ZERO_BOUND;
        }
        if (d < -static_cast<int64_t>(upper[i])) {
            if (!changed)
                inRange = zone_finiteInAddRange(dbm, dim);
            changed = true;
            relaxed.add(i);
            dbm[i] = strictLowerAbove(upper[i]);
            for (uint32_t m = 1; m < dim; ++m)
                zone_cell(dbm, dim, m, i) = ZONE_INFINITY;
            rowI[i] = ZONE_ZERO_BOUND;
        }
    }
    closeAfterDiagonal(dbm, dim, lower, marks, relaxed, changed, inRange);
}
