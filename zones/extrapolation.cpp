#include "zones/extrapolation.h"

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
    if (dropRowsAbove(dbm, dim, max, marks))
        changed = true;
    if (changed)
        zone_close(dbm, dim);
}

void zone_normaliseLUDiagonal(RawBound* dbm, uint32_t dim, const int32_t* lower, const int32_t* upper)
{
    if (dim < 2)
        return;
    assert(lower[0] == 0 && upper[0] == 0);
    Marks marks(dim);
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
            dbm[i] = strictLowerAbove(upper[i]);
            for (uint32_t m = 1; m < dim; ++m)
                zone_cell(dbm, dim, m, i) = ZONE_INFINITY;
            rowI[i] = ZONE_ZERO_BOUND;
            changed = true;
        }
    }
    if (dropRowsAbove(dbm, dim, lower, marks))
        changed = true;
    if (changed)
        zone_close(dbm, dim);
}
