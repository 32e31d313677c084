// The minimal constraint graph of a closed matrix (zone_minimalGraph): the
// constraints that no two others imply, with one cycle per class of clocks
// whose differences are fixed.  Up to 64 clocks the clocks to try come from
// bit sets of the finite entries; a zone whose sums may have saturated keeps
// every finite bound.
#include "zones/minimalgraph.h"

#include <bit>
#include <cstring>

#include "zones/bitset.h"
#include "zones/dbm.h"

namespace {

// Zones up to this dimension find their graph over bit sets of the finite
// entries of each row and each column.
constexpr uint32_t kMaskDim = 64;

// Marks each class of clocks with fixed differences (after its
// representative) as the cycle r -> m1 -> m2 -> ... -> r; answers the
// number of marks.
uint32_t markClassCycles(uint32_t dim, const uint32_t* reps, uint32_t repCount, const uint32_t* next, uint32_t* bitsOut)
{
    uint32_t count = 0;
    for (uint32_t a = 0; a < repCount; ++a) {
        const uint32_t r = reps[a];
        if (next[r] == dim)
            continue;
        uint32_t from = r;
        for (uint32_t m = next[r]; m != dim; m = next[m]) {
            setBit(bitsOut, zone_graphBit(dim, from, m));
            ++count;
            from = m;
        }
        setBit(bitsOut, zone_graphBit(dim, from, r));
        ++count;
    }
    return count;
}

// True when a bound a on (p, q) and b on (q, p) fix x_q - x_p.
inline bool fixesDifference(RawBound pq, RawBound qp)
{
    return static_cast<int64_t>(zone_boundValue(qp)) == -static_cast<int64_t>(zone_boundValue(pq));
}

// (c, k) is redundant when c -> e -> k is no looser: compared unclamped in
// 64 bits, which decides as the clamped sum would (a sum above the range
// exceeds every finite bound, one below it is below every bound).
inline bool throughIsTight(RawBound ck, RawBound ce, RawBound ek)
{
    return ck >= zone_addBoundsUnclamped(ce, ek);
}

// The bit set of the bytes of word that are 1 (every byte 0 or 1), the
// byte first in memory as bit 0: each byte's bit lands in the top byte of
// the product, and no two partial products meet.
inline uint64_t byteBits(uint64_t word)
{
    return (word * 0x0102040810204080u) >> 56;
}

// The bit set of the first dim flags (each byte 0 or 1), read eight at a
// time: the flags are padded to a multiple of eight, and bits at dim and past
// are the padding's, for the caller to mask.
inline uint64_t flagBits(const unsigned char* flags, uint32_t dim)
{
    uint64_t bits = 0;
    if constexpr (std::endian::native == std::endian::little) {
        for (uint32_t g = 0; g < dim; g += 8) {
            uint64_t word;
            std::memcpy(&word, flags + g, sizeof word);
            bits |= byteBits(word) << g;
        }
    } else {
        for (uint32_t j = 0; j < dim; ++j)
            bits |= static_cast<uint64_t>(flags[j]) << j;
    }
    return bits;
}

// Every finite bound off the diagonal.  Past a saturated sum the matrix no
// longer tells which bounds follow from the others: the path from a clock
// through its class's representative may have become no bound while the
// clock's own bound is finite, and a lowest bound may stand for a tighter
// one.  Keeping them all is the graph that surely closes back to the zone.
uint32_t markEveryFinite(const RawBound* dbm, uint32_t dim, uint32_t* bitsOut)
{
    uint32_t count = 0;
    for (uint32_t i = 0; i < dim; ++i) {
        const RawBound* row = zone_row(dbm, dim, i);
        for (uint32_t j = 0; j < dim; ++j) {
            if (i != j && row[j] != ZONE_INFINITY) {
                setBit(bitsOut, zone_graphBit(dim, i, j));
                ++count;
            }
        }
    }
    return count;
}

// zone_minimalGraph for dimensions from 3 to kMaskDim: the same classes and
// the same test, with the clocks to try taken from bit sets of the finite
// entries, so that infinite entries cost nothing.  The pass that finds
// them also looks for bounds whose sums may have saturated (as
// zone_mayHaveSaturated does), for which every finite bound is kept.
uint32_t minimalGraphByMasks(const RawBound* dbm, uint32_t dim, uint32_t* bitsOut)
{
    uint64_t rowFinite[kMaskDim];
    uint64_t columnFinite[kMaskDim];
    // A byte per entry, 1 when finite, over the whole matrix in one loop
    // (vector code), read back eight at a time; the bytes past the last
    // row are read, and cleared, too.
    const size_t n = static_cast<size_t>(dim) * dim;
    unsigned char finite[kMaskDim * kMaskDim + 8];
    uint32_t outside = 0;
    for (size_t k = 0; k < n; ++k) {
        const RawBound e = dbm[k];
        finite[k] = e != ZONE_INFINITY;
        outside |= (e != ZONE_INFINITY) & !zone_inAddRange(e);
    }
    for (size_t k = n; k < n + 8; ++k)
        finite[k] = 0;
    const uint64_t rowMask = dim == 64 ? ~uint64_t{0} : bitOf(dim) - 1;
    for (uint32_t i = 0; i < dim; ++i) {
        const unsigned char* flags = finite + static_cast<size_t>(i) * dim;
        rowFinite[i] = flagBits(flags, dim) & rowMask;
    }
    if (outside != 0)
        return markEveryFinite(dbm, dim, bitsOut);
    // A row finite throughout (a clock bounded above, in a closed zone)
    // sets its bit in every column at once; the other rows bit by bit.
    uint64_t fullRows = 0;
    for (uint32_t i = 0; i < dim; ++i)
        fullRows |= static_cast<uint64_t>(rowFinite[i] == rowMask) << i;
    for (uint32_t j = 0; j < dim; ++j)
        columnFinite[j] = fullRows;
    for (uint32_t i = 0; i < dim; ++i) {
        if (rowFinite[i] == rowMask)
            continue;
        for (uint64_t m = rowFinite[i]; m != 0; m &= m - 1)
            columnFinite[std::countr_zero(m)] |= bitOf(i);
    }

    // Zero-cycle classes, as zone_minimalGraph finds them.
    uint32_t next[kMaskDim], reps[kMaskDim];
    uint32_t repCount = 0;
    uint64_t unassigned = dim == 64 ? ~uint64_t{0} : bitOf(dim) - 1;
    uint64_t repMask = 0;
    while (unassigned != 0) {
        const uint32_t p = static_cast<uint32_t>(std::countr_zero(unassigned));
        unassigned &= unassigned - 1;
        next[p] = dim;
        reps[repCount++] = p;
        repMask |= bitOf(p);
        uint32_t last = p;
        const RawBound* rowP = zone_row(dbm, dim, p);
        for (uint64_t m = rowFinite[p] & columnFinite[p] & unassigned; m != 0; m &= m - 1) {
            const uint32_t q = static_cast<uint32_t>(std::countr_zero(m));
            if (!fixesDifference(rowP[q], zone_cell(dbm, dim, q, p)))
                continue;
            next[q] = dim;
            next[last] = q;
            last = q;
            unassigned &= ~bitOf(q);
        }
    }

    uint32_t count = 0;
    for (uint32_t a = 0; a < repCount; ++a) {
        const uint32_t c = reps[a];
        const RawBound* rowC = zone_row(dbm, dim, c);
        const uint64_t targets = rowFinite[c] & repMask & ~bitOf(c);
        // The reference clock, the third clock that most often makes a
        // constraint of a clock bounded above redundant, tried for the
        // whole row at once in vector code (its sums with no bound wrap
        // unsigned and are masked off), in the byte flags finite no
        // longer needs: viaZero holds the k it settles.
        uint64_t viaZero = 0, rest = ~uint64_t{0};
        if (c != 0 && (targets & 1) != 0) {
            const RawBound c0 = rowC[0];
            for (uint32_t k = 0; k < dim; ++k) {
                const RawBound z = dbm[k];
                const RawBound through = zone_addInRangeLane(c0, z);
                finite[k] = rowC[k] >= through;
            }
            viaZero |= flagBits(finite, dim);
            viaZero &= rowFinite[0] & rowMask & ~uint64_t{1};
            rest = ~uint64_t{1};
        }
        for (uint64_t t = targets & ~viaZero; t != 0; t &= t - 1) {
            const uint32_t k = static_cast<uint32_t>(std::countr_zero(t));
            const RawBound ck = rowC[k];
            const RawBound* columnK = dbm + k;
            uint64_t v = targets & columnFinite[k] & ~bitOf(k) & rest;
            for (; v != 0; v &= v - 1) {
                const uint32_t e = static_cast<uint32_t>(std::countr_zero(v));
                // Every finite bound is in the add range: the sum fits.
                const RawBound ce = rowC[e], ek = columnK[static_cast<size_t>(e) * dim];
                if (ck >= zone_addInRange(ce, ek))
                    break;
            }
            // Some e left: (c, k) is redundant.
            if (v == 0) {
                setBit(bitsOut, zone_graphBit(dim, c, k));
                ++count;
            }
        }
    }
    return count + markClassCycles(dim, reps, repCount, next, bitsOut);
}

}  // namespace

uint32_t zone_minimalGraph(const RawBound* dbm, uint32_t dim, uint32_t* bitsOut)
{
    const uint32_t words = dim < 2 ? 1 : zone_graphWords(dim);
    for (uint32_t w = 0; w < words; ++w)
        bitsOut[w] = 0;
    if (dim < 2)
        return 0;
    if (dim == 2) {
        setBit(bitsOut, 1);
        if (dbm[2] == ZONE_INFINITY)
            return 1;
        setBit(bitsOut, 2);
        return 2;
    }
    if (dim <= kMaskDim)
        return minimalGraphByMasks(dbm, dim, bitsOut);
    if (zone_mayHaveSaturated(dbm, dim))
        return markEveryFinite(dbm, dim, bitsOut);

    // Zero-cycle classes: clocks whose difference is fixed share the
    // smallest of them as representative; next links the members of a class
    // in increasing order (dim for the last).
    WordBuffer<ZONE_FRAME_DIM> repBuffer(dim), nextBuffer(dim), repsBuffer(dim);
    uint32_t* rep = repBuffer.data();
    uint32_t* next = nextBuffer.data();
    uint32_t* reps = repsBuffer.data();
    uint32_t repCount = 0;
    for (uint32_t p = 0; p < dim; ++p)
        rep[p] = dim;
    for (uint32_t p = 0; p < dim; ++p) {
        if (rep[p] != dim)
            continue;
        rep[p] = p;
        next[p] = dim;
        reps[repCount++] = p;
        uint32_t last = p;
        const RawBound* rowP = zone_row(dbm, dim, p);
        for (uint32_t q = p + 1; q < dim; ++q) {
            if (rep[q] != dim)
                continue;
            const RawBound pq = rowP[q];
            const RawBound qp = zone_cell(dbm, dim, q, p);
            if (pq == ZONE_INFINITY || qp == ZONE_INFINITY || !fixesDifference(pq, qp))
                continue;
            rep[q] = p;
            next[q] = dim;
            next[last] = q;
            last = q;
        }
    }

    // (c, k) is redundant when some third representative e has
    // (c, k) >= (c, e) + (e, k); only the e with (c, e) finite can be one.
    WordBuffer<ZONE_FRAME_DIM> viaBuffer(dim);
    uint32_t* via = viaBuffer.data();
    uint32_t count = 0;
    for (uint32_t a = 0; a < repCount; ++a) {
        const uint32_t c = reps[a];
        const RawBound* rowC = zone_row(dbm, dim, c);
        uint32_t viaCount = 0;
        for (uint32_t e3 = 0; e3 < repCount; ++e3) {
            const uint32_t e = reps[e3];
            if (e != c && rowC[e] != ZONE_INFINITY)
                via[viaCount++] = e;
        }
        for (uint32_t b = 0; b < repCount; ++b) {
            const uint32_t k = reps[b];
            const RawBound ck = rowC[k];
            if (k == c || ck == ZONE_INFINITY)
                continue;
            const RawBound* columnK = dbm + k;
            bool redundant = false;
            for (uint32_t n = 0; n < viaCount; ++n) {
                const uint32_t e = via[n];
                const RawBound ek = zone_cell(columnK, dim, e, 0);
                if (ek != ZONE_INFINITY && e != k && throughIsTight(ck, rowC[e], ek)) {
                    redundant = true;
                    break;
                }
            }
            if (!redundant) {
                setBit(bitsOut, zone_graphBit(dim, c, k));
                ++count;
            }
        }
    }
    return count + markClassCycles(dim, reps, repCount, next, bitsOut);
}
