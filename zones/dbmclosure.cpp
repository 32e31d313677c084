// The closure kernels of dbm.h: the closure passes (checked, 32-bit,
// prepared pivot rows), zone_closePair, the constraints that close after
// tightening and zone_constrainUpperBounds.  Written for the vectoriser: the
// branch-free rows must compile to vector code, and this file is built with
// the dynamic vectoriser cost model for them.
#include "zones/dbm.h"

#include <algorithm>
#include <bit>
#include <cstddef>
#include <cstring>

namespace {

constexpr uint32_t kFrameWords = (ZONE_FRAME_DIM + 31) / 32;

inline void markClock(uint32_t* bits, uint32_t k)
{
    bits[k >> 5] |= 1u << (k & 31);
}

// Row i of the pass with pivot k, every operand tested for infinity and
// every sum clamped; (i, k) is finite.
inline void closeRowChecked(RawBound* rowI, const RawBound* rowK, RawBound ik, uint32_t dim)
{
    for (uint32_t j = 0; j < dim; ++j) {
        const RawBound kj = rowK[j];
        if (kj == ZONE_INFINITY)
            continue;
        const RawBound s = zone_addBounds(ik, kj);
        if (s < rowI[j])
            rowI[j] = s;
    }
}

// The rows of a pass with pivot k: row(rowI, ik) rewrites each row whose
// (i, k) is finite; false as soon as a row is left with a negative diagonal
// (the matrix is then empty and partly updated).  With knownDiagonals
// (after two passes of one closure, see diagonalsHold) only the rewritten
// rows are tested.
template <bool knownDiagonals, typename Row>
inline bool passRows(RawBound* dbm, uint32_t dim, uint32_t k, Row row)
{
    for (uint32_t i = 0; i < dim; ++i) {
        if (i == k)
            continue;
        RawBound* rowI = zone_row(dbm, dim, i);
        const RawBound ik = rowI[k];
        if (ik != ZONE_INFINITY)
            row(rowI, ik);
        else if (knownDiagonals)
            continue;
        if (rowI[i] < ZONE_ZERO_BOUND)
            return false;
    }
    return true;
}

// One pass of the closure with pivot k by closeRowChecked alone.
inline bool closeThroughPivotChecked(RawBound* dbm, uint32_t dim, uint32_t k)
{
    const RawBound* rowK = zone_row(dbm, dim, k);
    return passRows<false>(dbm, dim, k, [&](RawBound* rowI, RawBound ik) { closeRowChecked(rowI, rowK, ik, dim); });
}

// The pivot row prepared for branch-free rows.  A finite sum ik + kj is
// (ik & ~1) + kj when ik is non-strict and (ik & ~1) + (kj & ~1) when it is
// strict, which is zone_addBounds when both are in the add range: the two
// forms of the row are `nonStrict` and `strict`.  Where kj is ZONE_INFINITY
// both hold ZONE_ADD_MAX, which makes the sum non-negative, and `infinite`
// holds 0x7fffffff, which the sum is or'ed with: a value above every bound,
// so the minimum leaves the entry.  Elsewhere `infinite` is 0.
struct FastPivotRow
{
    RawBound nonStrict[ZONE_FRAME_DIM];
    RawBound strict[ZONE_FRAME_DIM];
    RawBound infinite[ZONE_FRAME_DIM];
};

// Fills the prepared row; false when a finite bound of the pivot row is
// outside the add range (ZONE_INFINITY is outside it too, so the two
// counts differ exactly then).
inline bool prepareFastPivot(FastPivotRow& p, const RawBound* rowK, uint32_t dim)
{
    for (uint32_t j = 0; j < dim; ++j) {
        const RawBound kj = rowK[j];
        const bool isInfinite = kj == ZONE_INFINITY;
        p.nonStrict[j] = isInfinite ? ZONE_ADD_MAX : kj;
        p.strict[j] = isInfinite ? ZONE_ADD_MAX : (kj & ~1);
        p.infinite[j] = isInfinite ? 0x7fffffff : 0;
    }
    // Masked with the infinite mask, ZONE_INFINITY becomes 0, inside the
    // range; any other entry is tested as it is.
    uint32_t outside = 0;
    for (uint32_t j = 0; j < dim; ++j)
        outside += zone_inAddRange(rowK[j] & ~p.infinite[j]) ? 0u : 1u;
    return outside == 0;
}

// Row i of the pass with pivot k as an add, an or and a minimum per entry,
// which the compiler turns into vector code; (i, k) is finite and in the
// add range and the pivot row was prepared.  The row comes out as
// closeRowChecked leaves it.
inline void closeRowFast(RawBound* rowI, const FastPivotRow& p, RawBound ik, uint32_t dim)
{
    const RawBound base = ik & ~1;
    const RawBound* kRow = (ik & 1) != 0 ? p.nonStrict : p.strict;
    for (uint32_t j = 0; j < dim; ++j) {
        const RawBound s = (base + kRow[j]) | p.infinite[j];
        rowI[j] = s < rowI[j] ? s : rowI[j];
    }
}

// Row i of the pass with pivot k, with sums formed in 32 bits: (i, k) and
// the finite entries of the pivot row are in the add range.  As in
// FastPivotRow, the sum is base + kRow[j] with base = (i, k) & ~1 and kRow
// the pivot row itself (non-strict (i, k)) or with its strictness bits
// cleared (strict (i, k)); ZONE_INFINITY is even, so both keep it.
inline void closeRowShort(RawBound* rowI, const RawBound* kRow, RawBound base, uint32_t dim)
{
    for (uint32_t j = 0; j < dim; ++j) {
        const RawBound t = kRow[j];
        if (t == ZONE_INFINITY)
            continue;
        const RawBound s = base + t;
        if (s < rowI[j])
            rowI[j] = s;
    }
}

// Row := min(row, through + rowJ) as closeRowChecked makes it on entries
// between ZONE_MIN_BOUND and ZONE_INFINITY (the only ones the library
// writes), with the sum unclamped in 64 bits: a sum above the range is no
// tighter than any entry, and one below it is written as the tightest
// bound, ZONE_MIN_BOUND, which clamping would have given.
inline void closeRowWide(RawBound* row, const RawBound* rowJ, RawBound through, uint32_t dim)
{
    for (uint32_t j = 0; j < dim; ++j) {
        const RawBound t = rowJ[j];
        if (t == ZONE_INFINITY)
            continue;
        const int64_t s = zone_addBoundsUnclamped(through, t);
        if (s < row[j])
            row[j] = s < ZONE_MIN_BOUND ? ZONE_MIN_BOUND : static_cast<RawBound>(s);
    }
}

// True when every finite entry of the row is in the add range.
inline bool rowInAddRange(const RawBound* row, uint32_t dim)
{
    bool fast = true;
    for (uint32_t j = 0; j < dim; ++j)
        fast = fast && (row[j] == ZONE_INFINITY || zone_inAddRange(row[j]));
    return fast;
}

// True when a pivot row bounds nothing but its own non-negative diagonal
// (finite counts its finite entries): (i, k) + (k, k) is then no tighter
// than (i, k), so the pass changes no entry.
inline bool pivotRowIsIdle(const RawBound* rowK, uint32_t k, uint32_t finite)
{
    return finite == 1 && rowK[k] >= ZONE_ZERO_BOUND && rowK[k] != ZONE_INFINITY;
}

// What a pass that changes nothing answers: false at the first row (the
// pivot's aside) with a negative diagonal.  After two passes of one closure
// no diagonal is negative: each pass tests every row but its pivot's, and
// the pivot's row was tested by the pass before and is not rewritten.
inline bool diagonalsHold(const RawBound* dbm, uint32_t dim, uint32_t k, uint32_t passesDone)
{
    if (passesDone >= 2)
        return true;
    for (uint32_t i = 0; i < dim; ++i) {
        if (i != k && zone_cell(dbm, dim, i, i) < ZONE_ZERO_BOUND)
            return false;
    }
    return true;
}

// Below this dimension a row is too short for the vector code to pay.
constexpr uint32_t kFastDim = 12;

// The pass with pivot k below kFastDim: rows with (i, k) and the pivot row
// in the add range add in 32 bits, over the pivot row (non-strict (i, k))
// or over a copy with its strictness bits cleared (strict (i, k)), made for
// the first strict row; the others are checked.
inline bool closeThroughPivotShort(RawBound* dbm, uint32_t dim, uint32_t k, uint32_t passesDone)
{
    const RawBound* rowK = zone_row(dbm, dim, k);
    uint32_t first = 0;
    while (first < dim && (first == k || rowK[first] == ZONE_INFINITY))
        ++first;
    if (first == dim && pivotRowIsIdle(rowK, k, rowK[k] != ZONE_INFINITY ? 1 : 0))
        return diagonalsHold(dbm, dim, k, passesDone);
    const bool fast = rowInAddRange(rowK, dim);
    RawBound strict[kFastDim];
    bool strictMade = false;
    auto row = [&](RawBound* rowI, RawBound ik) {
        if (!fast || !zone_inAddRange(ik)) {
            closeRowChecked(rowI, rowK, ik, dim);
        } else if ((ik & 1) != 0) {
            closeRowShort(rowI, rowK, ik & ~1, dim);
        } else {
            if (!strictMade) {
                for (uint32_t j = 0; j < dim; ++j)
                    strict[j] = rowK[j] & ~1;
                strictMade = true;
            }
            closeRowShort(rowI, strict, ik, dim);
        }
    };
    return passesDone >= 2 ? passRows<true>(dbm, dim, k, row) : passRows<false>(dbm, dim, k, row);
}

// The pass with pivot k from kFastDim on: rows with (i, k) and the pivot row
// in the add range run branch-free over the prepared row, the others are
// checked.
inline bool closeThroughPivotVector(RawBound* dbm, uint32_t dim, uint32_t k, uint32_t passesDone)
{
    const RawBound* rowK = zone_row(dbm, dim, k);
    uint32_t finite = 0;
    for (uint32_t j = 0; j < dim; ++j)
        finite += rowK[j] != ZONE_INFINITY ? 1u : 0u;
    if (pivotRowIsIdle(rowK, k, finite))
        return diagonalsHold(dbm, dim, k, passesDone);
    // The pass never rewrites the pivot row, so one preparation serves all
    // rows.
    FastPivotRow prepared;
    const bool fast = prepareFastPivot(prepared, rowK, dim);
    auto row = [&](RawBound* rowI, RawBound ik) {
        if (fast && zone_inAddRange(ik))
            closeRowFast(rowI, prepared, ik, dim);
        else
            closeRowChecked(rowI, rowK, ik, dim);
    };
    return passesDone >= 2 ? passRows<true>(dbm, dim, k, row) : passRows<false>(dbm, dim, k, row);
}

// One pass of the closure with pivot k, after passesDone passes of the same
// closure, whose result and matrix are those of closeThroughPivotChecked:
// nothing but the diagonal test when the pivot row is idle, else rows in
// 32 bits where the bounds allow.
inline bool closeThroughPivot(RawBound* dbm, uint32_t dim, uint32_t k, uint32_t passesDone)
{
    if (dim < kFastDim)
        return closeThroughPivotShort(dbm, dim, k, passesDone);
    if (dim <= ZONE_FRAME_DIM)
        return closeThroughPivotVector(dbm, dim, k, passesDone);
    return closeThroughPivotChecked(dbm, dim, k);
}

// zone_tighten with an optional touched set (null for matrices too large for
// the frame buffer, whose callers then close fully).
inline bool tightenEntry(RawBound* dbm, uint32_t dim, uint32_t i, uint32_t j, RawBound bound, uint32_t* bits)
{
    RawBound& entry = zone_cell(dbm, dim, i, j);
    if (bound >= entry)
        return true;
    entry = bound;
    if (zone_contradicts(bound, zone_cell(dbm, dim, j, i))) {
        zone_cell(dbm, dim, i, i) = -1;
        return false;
    }
    if (bits) {
        markClock(bits, i);
        markClock(bits, j);
    }
    return true;
}

template <typename Index>
bool constrainAllWith(RawBound* dbm, uint32_t dim, const ZoneConstraint* c, uint32_t n, Index index)
{
    if (n == 0)
        return true;
    uint32_t frame[kFrameWords] = {};
    uint32_t* bits = dim <= ZONE_FRAME_DIM ? frame : nullptr;
    for (uint32_t m = 0; m < n; ++m) {
        if (!tightenEntry(dbm, dim, index(c[m].i), index(c[m].j), c[m].bound, bits))
            return false;
    }
    return bits ? zone_closeTouched(dbm, dim, bits) : zone_close(dbm, dim);
}

}  // namespace

bool zone_mayHaveSaturated(const RawBound* dbm, uint32_t dim)
{
    // Counted without branches, which the compiler turns into vector code:
    // nearly every matrix answers false, after reading all of it.
    const size_t n = static_cast<size_t>(dim) * dim;
    uint32_t outside = 0;
    for (size_t k = 0; k < n; ++k) {
        const RawBound e = dbm[k];
        outside += (e != ZONE_INFINITY) & !zone_inAddRange(e);
    }
    return outside != 0;
}

namespace {

// Entries only ever decrease in a closure, so a pass changed the matrix
// exactly when this sum dropped.
int64_t entrySum(const RawBound* dbm, uint32_t dim)
{
    int64_t sum = 0;
    const size_t n = static_cast<size_t>(dim) * dim;
    for (size_t k = 0; k < n; ++k)
        sum += dbm[k];
    return sum;
}

// One closure pass, then, near the limit, more until nothing changes (at
// most one per clock: each pass settles the saturated paths of one more
// step; past that the matrix is left as the last pass made it).
template <typename Pass>
bool closeToFixpoint(RawBound* dbm, uint32_t dim, Pass pass)
{
    if (!pass())
        return false;
    if (!zone_mayHaveSaturated(dbm, dim))
        return true;
    int64_t sum = entrySum(dbm, dim);
    for (uint32_t round = 0; round < dim; ++round) {
        if (!pass())
            return false;
        const int64_t after = entrySum(dbm, dim);
        if (after == sum)
            return true;
        sum = after;
    }
    return true;
}

}  // namespace

bool zone_close(RawBound* dbm, uint32_t dim)
{
    if (dim <= 1)
        return true;
    return closeToFixpoint(dbm, dim, [&] {
        for (uint32_t k = 0; k < dim; ++k) {
            if (!closeThroughPivot(dbm, dim, k, k))
                return false;
        }
        return true;
    });
}

bool zone_closeChecked(RawBound* dbm, uint32_t dim)
{
    if (dim <= 1)
        return true;
    return closeToFixpoint(dbm, dim, [&] {
        for (uint32_t k = 0; k < dim; ++k) {
            if (!closeThroughPivotChecked(dbm, dim, k))
                return false;
        }
        return true;
    });
}

bool zone_closeTouched(RawBound* dbm, uint32_t dim, const uint32_t* touchedBits)
{
    if (dim <= 1)
        return true;
    const uint32_t words = (dim + 31) / 32;
    uint32_t passes = 0;
    for (uint32_t w = 0; w < words; ++w) {
        uint32_t bits = touchedBits[w];
        while (bits != 0) {
            const uint32_t k = w * 32 + static_cast<uint32_t>(std::countr_zero(bits));
            bits &= bits - 1;
            if (k >= dim)
                return true;
            if (!closeThroughPivot(dbm, dim, k, passes++))
                return false;
        }
    }
    return true;
}

namespace {

// Every entry of the row finite and in the add range (ZONE_INFINITY is
// outside it).
inline bool denseInAddRange(const RawBound* row, uint32_t dim)
{
    uint32_t outside = 0;
    for (uint32_t j = 0; j < dim; ++j)
        outside += zone_inAddRange(row[j]) ? 0u : 1u;
    return outside == 0;
}

// Row := min(row, through + rowJ) for a row j as denseInAddRange finds it
// and through in the add range: the 32-bit sums are zone_addBounds.
inline void closeRowDense(RawBound* row, const RawBound* rowJ, RawBound through, uint32_t dim)
{
    for (uint32_t j = 0; j < dim; ++j) {
        const RawBound t = rowJ[j];
        const RawBound s = zone_addInRange(through, t);
        row[j] = s < row[j] ? s : row[j];
    }
}

// From this dimension on a prepared row pays for itself in zone_closePair.
constexpr uint32_t kFastPairDim = 16;

}  // namespace

void zone_closePair(RawBound* dbm, uint32_t dim, uint32_t i, uint32_t j)
{
    if (dim < 3)
        return;
    RawBound* rowI = zone_row(dbm, dim, i);
    const RawBound* rowJ = zone_row(dbm, dim, j);
    const RawBound d = rowI[j];
    if (d == ZONE_INFINITY)
        return;
    // Row j prepared once for the branch-free rows: each row that improves
    // adds it in vector code where its sums need no clamping.  Only where
    // row j stays as it is: (j, i) + d does not drop below (j, j), as it
    // would in a negative cycle, which rewrites row j on the way.
    auto rowJStays = [&] {
        const RawBound ji = zone_cell(dbm, dim, j, i);
        return ji == ZONE_INFINITY || zone_addBoundsUnclamped(ji, d) >= zone_cell(dbm, dim, j, j);
    };
    FastPivotRow pivot;
    const bool fast = dim >= kFastPairDim && dim <= ZONE_FRAME_DIM && rowJStays() && prepareFastPivot(pivot, rowJ, dim);
    // A smaller matrix needs no prepared row where row j is finite and in
    // range throughout (row 0, whose lower bounds are never missing, for an
    // upper bound): the plain sums then vectorise as they are.
    const bool dense = !fast && denseInAddRange(rowJ, dim) && rowJStays();
    auto closeRow = [&](RawBound* row, RawBound through) {
        if (fast && zone_inAddRange(through))
            closeRowFast(row, pivot, through, dim);
        else if (dense && zone_inAddRange(through))
            closeRowDense(row, rowJ, through, dim);
        else
            closeRowWide(row, rowJ, through, dim);
    };
    closeRow(rowI, d);
    for (uint32_t r = 0; r < dim; ++r) {
        RawBound* rowR = zone_row(dbm, dim, r);
        const RawBound ri = rowR[i];
        if (ri == ZONE_INFINITY)
            continue;
        // Unclamped first: a sum above the range improves nothing.
        if (zone_addBoundsUnclamped(ri, d) >= rowR[j])
            continue;
        const RawBound rj = zone_addBounds(ri, d);
        if (rj >= rowR[j])
            continue;
        rowR[j] = rj;
        closeRow(rowR, rj);
    }
}

namespace {

// Upper bounds are met in one pass this many at a time at most.
constexpr uint32_t kUpperBoundGroup = 64;

bool constrainUpperBoundsEach(RawBound* dbm, uint32_t dim, const uint32_t* clocks, const RawBound* bounds, uint32_t n)
{
    for (uint32_t k = 0; k < n; ++k) {
        if (!zone_constrain(dbm, dim, clocks[k], 0, bounds[k]))
            return false;
    }
    return true;
}

// Upper bounds that tighten a matrix, each as a mask and an even addend:
// x + u is (x & ~1) + u for a strict u and x + (u & ~1) for a non-strict
// one, that is (x & mask) + addend.
struct TightBounds
{
    uint32_t clocks[kUpperBoundGroup];
    int64_t masks[kUpperBoundGroup];
    int64_t addends[kUpperBoundGroup];
    uint32_t count = 0;

    void add(uint32_t c, RawBound u)
    {
        clocks[count] = c;
        masks[count] = -2 | (u & 1);
        addends[count] = u & ~1;
        ++count;
    }
};

// R[a] = min(D[a][0], D[a][i] + u_i over the bounds) for rows first ..
// first + rows - 1, from sums in 64 bits, with D[a][0] as no bound when the
// matrix is to be delayed; several rows at a time share the reads of the
// bounds.  The least R[a] is the result.
template <uint32_t rows, bool delayed>
inline int64_t throughRows(const RawBound* dbm, uint32_t dim, uint32_t first, const TightBounds& t, RawBound* through)
{
    const RawBound* r[rows];
    int64_t best[rows];
    for (uint32_t k = 0; k < rows; ++k) {
        r[k] = zone_row(dbm, dim, first + k);
        best[k] = delayed ? ZONE_INFINITY : r[k][0];
    }
    for (uint32_t q = 0; q < t.count; ++q) {
        const uint32_t c = t.clocks[q];
        const int64_t m = t.masks[q];
        const int64_t e = t.addends[q];
        for (uint32_t k = 0; k < rows; ++k)
            best[k] = std::min(best[k], (r[k][c] & m) + e);
    }
    int64_t lowest = best[0];
    for (uint32_t k = 0; k < rows; ++k) {
        through[first + k] = static_cast<RawBound>(best[k]);
        lowest = std::min(lowest, best[k]);
    }
    return lowest;
}

// Four entries := min(entry, base + t): every read before the first write,
// so that the compiler makes one vector of it whatever the pointers.
inline void minAddFour(RawBound* row, const RawBound* t, RawBound base)
{
    RawBound s[4];
    for (uint32_t k = 0; k < 4; ++k)
        s[k] = base + t[k];
    for (uint32_t k = 0; k < 4; ++k)
        row[k] = s[k] < row[k] ? s[k] : row[k];
}

// Row := min(row, base + t) in 32 bits (the sums do not overflow): the
// whole fours as a loop the compiler vectorises, then a last four that
// overlap the ones before, which the minimum leaves as they are.
inline void minAddRow(RawBound* row, const RawBound* t, RawBound base, uint32_t dim)
{
    const uint32_t body = dim < 4 ? dim : dim & ~3u;
    for (uint32_t k = 0; k < body; ++k) {
        const RawBound s = base + t[k];
        row[k] = s < row[k] ? s : row[k];
    }
    if (body < dim)
        minAddFour(row + dim - 4, t + dim - 4, base);
}

// The bounds of a group met in one pass.  On a closed matrix D a shortest
// path uses at most one new edge i -> 0: a second closes a cycle through
// the reference clock, negative only when the zone is empty, which a bound
// contradicting (0, i) tells beforehand.  So with R[a] the least of D[a][0]
// and D[a][i] + u_i over the bounds, entry (a, b) becomes
// min(D[a][b], R[a] + D[0][b]): only rows whose R[a] dropped change, each by
// one add and minimum over row 0, which stays.
//
// One bound at a time ends on the same matrix where every entry of row 0
// lies between the lowest bound (excluded) and <= 0.  Every path from a to
// b then weighs at least D[0][b] - D[0][a] >= D[0][b] - 1, so no sum falls
// below the range, and a sum above it writes nothing: every entry written
// is the weight of a path.  And the sums that reach the new entries,
// D[a][i] + u_i = R[a] and R[a] + D[0][b], stay at most R[a], below
// ZONE_INFINITY, since adding row 0 never loosens.  Elsewhere, and on a
// contradicting bound, whose empty mark depends on what came before, the
// bounds are met one at a time.
template <bool delayed>
bool constrainUpperBoundsGroup(RawBound* dbm, uint32_t dim, const uint32_t* clocks, const RawBound* bounds, uint32_t n)
{
    // The bounds one at a time, after the delay.
    auto each = [&] {
        if (delayed)
            zone_delay(dbm, dim);
        return constrainUpperBoundsEach(dbm, dim, clocks, bounds, n);
    };
    if (dim < 3 || dim > ZONE_FRAME_DIM)
        return each();
    const RawBound* row0 = dbm;
    // A looser bound changes nothing either way.
    TightBounds tight;
    bool contradiction = false;
    for (uint32_t k = 0; k < n; ++k) {
        const uint32_t c = clocks[k];
        const RawBound u = bounds[k];
        if (u >= (delayed ? ZONE_INFINITY : zone_cell(dbm, dim, c, 0)))
            continue;
        contradiction = contradiction || zone_contradicts(u, row0[c]);
        tight.add(c, u);
    }
    if (tight.count == 0) {
        if (delayed)
            zone_delay(dbm, dim);
        return true;
    }
    // One bound is one closePair, which is one pass already.
    if (tight.count == 1 || contradiction)
        return each();
    // R[a] + D[0][b] is (R[a] & ~1) + D[0][b] for a non-strict R[a] and
    // R[a] + (D[0][b] & ~1) for a strict one: row 0 as it is or with its
    // strictness bits cleared, copied so that the rows' vector code below
    // need not mind the matrix.  On the way, row 0 is tested: no clock
    // below 0, no lower bound saturated.
    RawBound nonStrict[ZONE_FRAME_DIM];
    RawBound strict[ZONE_FRAME_DIM];
    uint32_t outside = 0;
    for (uint32_t j = 0; j < dim; ++j) {
        const RawBound b = row0[j];
        outside += (b <= ZONE_MIN_BOUND) | (b > ZONE_ZERO_BOUND);
        nonStrict[j] = b;
        strict[j] = b & ~1;
    }
    if (outside != 0)
        return each();
    // The bounds are at least <= 0 (none contradicts a lower bound of at
    // most <= 0), so a sum over ZONE_INFINITY is never below it.  R[a] is
    // at least 0 on a closed zone; tested, so that the rows below add in 32
    // bits without overflow whatever the matrix.
    RawBound through[ZONE_FRAME_DIM];
    int64_t lowest = 0;
    uint32_t a = 1;
    for (; a + 4 <= dim; a += 4)
        lowest = std::min(lowest, throughRows<4, delayed>(dbm, dim, a, tight, through));
    if (a + 2 <= dim) {
        lowest = std::min(lowest, throughRows<2, delayed>(dbm, dim, a, tight, through));
        a += 2;
    }
    if (a < dim)
        lowest = std::min(lowest, throughRows<1, delayed>(dbm, dim, a, tight, through));
    if (lowest < 0)
        return each();
    // From R[a] in [0, ZONE_MAX_FINITE] and row 0 as it is, the sums lie
    // between ZONE_MIN_BOUND and R[a]: the bound sums themselves.  The delay
    // clears (a, 0) just before, which the row then sets to R[a].
    for (a = 1; a < dim; ++a) {
        const RawBound r = through[a];
        RawBound* rowA = zone_row(dbm, dim, a);
        if (delayed)
            rowA[0] = ZONE_INFINITY;
        if (r >= rowA[0])
            continue;
        minAddRow(rowA, (r & 1) != 0 ? nonStrict : strict, r & ~1, dim);
    }
    return true;
}

}  // namespace

bool zone_constrainUpperBounds(RawBound* dbm, uint32_t dim, const uint32_t* clocks, const RawBound* bounds, uint32_t n)
{
    for (uint32_t done = 0; done < n; done += kUpperBoundGroup) {
        const uint32_t m = n - done < kUpperBoundGroup ? n - done : kUpperBoundGroup;
        if (!constrainUpperBoundsGroup<false>(dbm, dim, clocks + done, bounds + done, m))
            return false;
    }
    return true;
}

// Here, where zone_delayConstrainUpperBounds makes the delay on the way.
void zone_delay(RawBound* dbm, uint32_t dim)
{
    for (uint32_t i = 1; i < dim; ++i)
        zone_cell(dbm, dim, i, 0) = ZONE_INFINITY;
}

bool zone_delayConstrainUpperBounds(RawBound* dbm, uint32_t dim, const uint32_t* clocks, const RawBound* bounds,
                                    uint32_t n)
{
    const uint32_t first = n < kUpperBoundGroup ? n : kUpperBoundGroup;
    if (!constrainUpperBoundsGroup<true>(dbm, dim, clocks, bounds, first))
        return false;
    return zone_constrainUpperBounds(dbm, dim, clocks + first, bounds + first, n - first);
}

bool zone_tighten(RawBound* dbm, uint32_t dim, uint32_t i, uint32_t j, RawBound bound, uint32_t* touchedBits)
{
    return tightenEntry(dbm, dim, i, j, bound, touchedBits);
}

bool zone_constrain(RawBound* dbm, uint32_t dim, uint32_t i, uint32_t j, RawBound bound)
{
    RawBound& entry = zone_cell(dbm, dim, i, j);
    if (bound >= entry)
        return true;
    entry = bound;
    if (zone_contradicts(bound, zone_cell(dbm, dim, j, i))) {
        zone_cell(dbm, dim, i, i) = -1;
        return false;
    }
    zone_closePair(dbm, dim, i, j);
    return true;
}

bool zone_constrainAll(RawBound* dbm, uint32_t dim, const ZoneConstraint* c, uint32_t n)
{
    return constrainAllWith(dbm, dim, c, n, [](int32_t k) { return static_cast<uint32_t>(k); });
}

bool zone_constrainAllMapped(RawBound* dbm, uint32_t dim, const int32_t* clockIndex, const ZoneConstraint* c,
                             uint32_t n)
{
    return constrainAllWith(dbm, dim, c, n, [clockIndex](int32_t k) { return static_cast<uint32_t>(clockIndex[k]); });
}

bool zone_intersect(RawBound* dst, const RawBound* src, uint32_t dim)
{
    if (dim <= 1)
        return true;
    uint32_t frame[kFrameWords] = {};
    uint32_t* bits = dim <= ZONE_FRAME_DIM ? frame : nullptr;
    bool changed = false;
    for (uint32_t i = 0; i < dim; ++i) {
        RawBound* rowD = zone_row(dst, dim, i);
        const RawBound* rowS = zone_row(src, dim, i);
        for (uint32_t j = 0; j < dim; ++j) {
            if (rowS[j] >= rowD[j])
                continue;
            rowD[j] = rowS[j];
            if (zone_contradicts(rowS[j], zone_cell(dst, dim, j, i))) {
                rowD[i] = -1;
                return false;
            }
            if (bits) {
                markClock(bits, i);
                markClock(bits, j);
            }
            changed = true;
        }
    }
    if (!changed)
        return true;
    return bits ? zone_closeTouched(dst, dim, bits) : zone_close(dst, dim);
}

bool zone_closeThrough(RawBound* dbm, uint32_t dim, uint32_t k)
{
    return closeThroughPivot(dbm, dim, k, 0);
}
