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
    uint32_t words[kFrameWords] = {};
    bool kept;
    explicit Marks(uint32_t dim) : kept(dim <= ZONE_FRAME_DIM) {}
    void mark(uint32_t k)
    {
        if (kept)
            words[k >> 5] |= 1u << (k & 31);
    }
    bool marked(uint32_t k) const { return kept && (words[k >> 5] >> (k & 31) & 1u) != 0; }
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

// Closes a matrix that was closed before a diagonal extrapolation which
// cleared some rows (all infinite but the diagonal) and relaxed some columns
// (all infinite from row 1 on, with a looser lower bound in row 0) and
// changed nothing else; nothing else was tightened, so every other entry is
// still the shortest path.  A cleared row leaves its clock no way out, and
// a relaxed column lets into its clock only the way from the reference
// clock: its entries close to (a, 0) + (0, i), and only they change, which
// saves the full closure over every pivot.  The argument holds for sums
// that are not clamped: with a finite entry or one of the new sums outside
// the range of zone_inAddRange nothing is written and the answer is false,
// for the full closure to run.
bool closeRelaxedColumns(RawBound* dbm, uint32_t dim, const Marks& relaxed)
{
    if (!relaxed.kept || !zone_finiteInAddRange(dbm, dim))
        return false;
    // The relaxed columns and their lower bounds; the new sums lie between
    // those of the least and the greatest finite upper bound.
    uint32_t columns[ZONE_FRAME_DIM];
    RawBound lowers[ZONE_FRAME_DIM];
    uint32_t count = 0;
    RawBound least = ZONE_INFINITY;
    RawBound greatest = ZONE_MIN_BOUND;
    for (uint32_t a = 1; a < dim; ++a) {
        const RawBound upper = zone_cell(dbm, dim, a, 0);
        if (upper != ZONE_INFINITY) {
            least = std::min(least, upper);
            greatest = std::max(greatest, upper);
        }
        if (relaxed.marked(a)) {
            columns[count] = a;
            lowers[count++] = dbm[a];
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

// Rows not marked: finite entries above the row's constant are dropped.
bool dropRowsAbove(RawBound* dbm, uint32_t dim, const int32_t* rowConst, const Marks& marks)
{
    bool changed = false;
    for (uint32_t j = 1; j < dim; ++j) {
        if (marks.marked(j))
            continue;
        RawBound* rowJ = zone_row(dbm, dim, j);
        for (uint32_t k = 0; k < dim; ++k) {
            if (k != j && rowJ[k] != ZONE_INFINITY && valueOf(rowJ[k]) > rowConst[j]) {
                rowJ[k] = ZONE_INFINITY;
                changed = true;
            }
        }
    }
    return changed;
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
    Marks marks(dim);
    bool changed = false;
    for (uint32_t i = 1; i < dim; ++i) {
        if (valueOf(dbm[i]) >= -static_cast<int64_t>(max[i]))
            continue;
        marks.mark(i);
        dbm[i] = strictLowerAbove(max[i]);
        RawBound* rowI = zone_row(dbm, dim, i);
        for (uint32_t m = 0; m < dim; ++m)
            rowI[m] = ZONE_INFINITY;
        for (uint32_t m = 1; m < dim; ++m)
            zone_cell(dbm, dim, m, i) = ZONE_INFINITY;
        rowI[i] = ZONE_ZERO_BOUND;
        changed = true;
    }
    // A row the second step dropped entries of needs every pivot.
    if (dropRowsAbove(dbm, dim, max, marks) || (changed && !closeRelaxedColumns(dbm, dim, marks)))
        zone_close(dbm, dim);
}

void zone_normaliseLUDiagonal(RawBound* dbm, uint32_t dim, const int32_t* lower, const int32_t* upper)
{
    if (dim < 2)
        return;
    assert(lower[0] == 0 && upper[0] == 0);
    Marks marks(dim);
    Marks relaxed(dim);
    bool changed = false;
    for (uint32_t i = 1; i < dim; ++i) {
        const int64_t d = valueOf(dbm[i]);
        RawBound* rowI = zone_row(dbm, dim, i);
        if (d < -static_cast<int64_t>(lower[i])) {
            marks.mark(i);
            for (uint32_t m = 0; m < dim; ++m)
                rowI[m] = ZONE_INFINITY;
            rowI[i] = ZONE_ZERO_BOUND;
            changed = true;
        }
        if (d < -static_cast<int64_t>(upper[i])) {
            relaxed.mark(i);
            dbm[i] = strictLowerAbove(upper[i]);
            for (uint32_t m = 1; m < dim; ++m)
                zone_cell(dbm, dim, m, i) = ZONE_INFINITY;
            rowI[i] = ZONE_ZERO_BOUND;
            changed = true;
        }
    }
    // As in zone_normaliseMaxDiagonal: cleared rows and relaxed columns
    // alone close on those columns.
    if (dropRowsAbove(dbm, dim, lower, marks) || (changed && !closeRelaxedColumns(dbm, dim, relaxed)))
        zone_close(dbm, dim);
}
