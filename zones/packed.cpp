#include "zones/packed.h"

#include <algorithm>
#include <bit>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <vector>

const char* const ZONE_FATAL_READ = "\033[1;31mVORLAK 3.5.2 fatal error: invalid encoded DBM to read\033[0;0m\n";
const char* const ZONE_FATAL_RELATION =
    "\033[1;31mVORLAK 3.5.2 fatal error: invalid encoded DBM to compute relation with\033[0;0m\n";

void zone_fatal(const char* message)
{
    std::fputs(message, stderr);
    std::fflush(stderr);
    std::exit(2);
}

namespace {

constexpr uint32_t kMaxPackedDim = 255;
constexpr uint32_t kFrameGraphWords = zone_graphWords(ZONE_FRAME_DIM);
constexpr uint32_t kShortInfinity = 32766;

constexpr uint32_t kFullInt32 = 0;
constexpr uint32_t kFullInt16 = 1;
constexpr uint32_t kBitsInt32 = 4;
constexpr uint32_t kPairsInt32 = 6;
constexpr uint32_t kShortFlag = 1;  // added to a format: int16 values
constexpr uint32_t kLargeCount = 1024;

// A header word as the zone_packed* accessors read it; a count of
// kLargeCount or more is flagged, to be written in the next word.
constexpr uint32_t headerWord(uint32_t dim, uint32_t format, uint32_t width = 0, uint32_t count = 0)
{
    return dim | format << 16 | width << 19 | (count >= kLargeCount ? 1u << 21 : count << 22);
}

// The number of set bits, in a few steps of plain arithmetic (without
// -mpopcnt std::popcount is a library call).
inline uint32_t bitCount(uint32_t word)
{
    word = word - ((word >> 1) & 0x55555555u);
    word = (word & 0x33333333u) + ((word >> 2) & 0x33333333u);
    word = (word + (word >> 4)) & 0x0f0f0f0fu;
    return (word * 0x01010101u) >> 24;
}

inline bool testBit(const uint32_t* bits, size_t k)
{
    return (bits[k >> 5] >> (k & 31) & 1u) != 0;
}
inline void setBit(uint32_t* bits, size_t k)
{
    bits[k >> 5] |= 1u << (k & 31);
}
inline void clearBit(uint32_t* bits, size_t k)
{
    bits[k >> 5] &= ~(1u << (k & 31));
}

// A word buffer in the frame up to a size, on the heap beyond it (only
// dimensions the zone record does not allow need the heap).
template <uint32_t N>
class WordBuffer
{
public:
    explicit WordBuffer(size_t n)
    {
        if (n > N) {
            heap_.resize(n);
            data_ = heap_.data();
        }
    }
    uint32_t* data() { return data_; }

private:
    uint32_t frame_[N];
    std::vector<uint32_t> heap_;
    uint32_t* data_ = frame_;
};

// Every finite entry fits the int16 form: the OR of the entries (and of the
// complements of the negative ones) stays below the int16 infinity.
bool fitsShort(const RawBound* dbm, uint32_t dim)
{
    uint32_t bits = 0;
    const size_t n = static_cast<size_t>(dim) * dim;
    for (size_t k = 0; k < n; ++k) {
        const RawBound e = dbm[k];
        if (e == ZONE_INFINITY)
            continue;
        bits |= static_cast<uint32_t>(e >= 0 ? e : ~e);
    }
    return bits < kShortInfinity;
}

inline uint32_t toShort(RawBound e)
{
    return e == ZONE_INFINITY ? kShortInfinity : (static_cast<uint32_t>(e) & 0xffffu);
}

inline RawBound fromShort(uint32_t half)
{
    return half == kShortInfinity ? ZONE_INFINITY : static_cast<int16_t>(half);
}

inline uint32_t valueWords(uint32_t n, bool isShort)
{
    return isShort ? (n + 1) / 2 : n;
}

// Writes values one by one, int32 or two int16 per word (low half first).
class ValueWriter
{
public:
    ValueWriter(uint32_t* out, bool isShort) : out_(out), short_(isShort) {}
    void put(RawBound e)
    {
        if (!short_) {
            *out_++ = static_cast<uint32_t>(e);
        } else if (!high_) {
            *out_ = toShort(e);
            high_ = true;
        } else {
            *out_++ |= toShort(e) << 16;
            high_ = false;
        }
    }
    // One past the last word written.
    uint32_t* end() const { return high_ ? out_ + 1 : out_; }

private:
    uint32_t* out_;
    bool short_;
    bool high_ = false;
};

inline RawBound readValue(const uint32_t* values, uint32_t n, bool isShort)
{
    if (!isShort)
        return static_cast<RawBound>(values[n]);
    const uint32_t word = values[n >> 1];
    return fromShort((n & 1) ? word >> 16 : word & 0xffffu);
}

uint32_t* allocateBlock(void* context, int32_t* (*allocate)(uint32_t, void*), uint32_t offset, uint32_t size)
{
    int32_t* block = allocate(offset + size, context);
    if (!block)
        throw std::bad_alloc();
    return reinterpret_cast<uint32_t*>(block);
}

struct Header
{
    uint32_t dim;
    uint32_t format;
    uint32_t width;
    uint32_t count;
    const uint32_t* payload;
};

// Decodes the header; ends the process on one that cannot be read.
Header readHeader(const uint32_t* packed, const char* fatalMessage)
{
    const uint32_t h = packed[0];
    Header r;
    r.dim = zone_packedDim(h);
    r.format = zone_packedFormat(h);
    r.width = zone_packedWidth(h);
    if (r.format == 2 || r.format == 3 || r.dim > kMaxPackedDim || r.width == 3)
        zone_fatal(fatalMessage);
    r.payload = packed + 1;
    r.count = 0;
    if (r.format >= kBitsInt32) {
        if (zone_packedHasCountWord(h))
            r.count = *r.payload++;
        else
            r.count = zone_packedCount(h);
    }
    return r;
}

// Calls f(row, column, value) for every stored constraint of a pair form
// with the given value size and index width, in stored order, until f
// answers false.
template <bool Short, uint32_t Width, typename F>
void forEachStoredPair(const Header& h, F f)
{
    constexpr uint32_t w = 4u << Width;
    constexpr uint32_t perWord = 32 / (2 * w);
    constexpr uint32_t mask = (1u << w) - 1;
    const uint32_t* values = h.payload;
    const uint32_t* index = values + valueWords(h.count, Short);
    // Whole chunks of four first, whose pairs and value halves sit at
    // places fixed when compiled.
    constexpr uint32_t chunk = 4;
    uint32_t n = 0;
    for (; n + chunk <= h.count; n += chunk) {
        for (uint32_t c = 0; c < chunk; ++c) {
            const uint32_t pair = index[(n + c) / perWord] >> ((c % perWord) * 2 * w);
            const RawBound v = Short ? fromShort((c & 1) ? values[(n + c) / 2] >> 16 : values[(n + c) / 2] & 0xffffu)
                                     : static_cast<RawBound>(values[n + c]);
            if (!f(pair & mask, (pair >> w) & mask, v))
                return;
        }
    }
    for (; n < h.count; ++n) {
        const uint32_t pair = index[n / perWord] >> ((n % perWord) * 2 * w);
        if (!f(pair & mask, (pair >> w) & mask, readValue(values, n, Short)))
            return;
    }
}

// forEachStoredPair for the value size and index width of the header.
template <typename F>
void forEachStoredPairOf(const Header& h, F f)
{
    switch ((h.format & kShortFlag) << 2 | h.width) {
    case 0:
        return forEachStoredPair<false, 0>(h, f);
    case 1:
        return forEachStoredPair<false, 1>(h, f);
    case 2:
        return forEachStoredPair<false, 2>(h, f);
    case 4:
        return forEachStoredPair<true, 0>(h, f);
    case 5:
        return forEachStoredPair<true, 1>(h, f);
    default:
        return forEachStoredPair<true, 2>(h, f);
    }
}

// Calls f(entry index, value) for every stored constraint of a sparse form,
// in stored order, until f answers false.
template <typename F>
void forEachStored(const Header& h, F f)
{
    const bool isShort = (h.format & kShortFlag) != 0;
    const uint32_t* values = h.payload;
    const uint32_t* index = values + valueWords(h.count, isShort);
    if (h.format < kPairsInt32) {
        const uint32_t words = zone_graphWords(h.dim);
        uint32_t n = 0;
        for (uint32_t w = 0; w < words && n < h.count; ++w) {
            uint32_t bits = index[w];
            while (bits != 0 && n < h.count) {
                const size_t k = static_cast<size_t>(w) * 32 + std::countr_zero(bits);
                bits &= bits - 1;
                if (!f(k, readValue(values, n++, isShort)))
                    return;
            }
        }
        return;
    }
    const size_t dim = h.dim;
    forEachStoredPairOf(h, [&](uint32_t i, uint32_t j, RawBound v) { return f(i * dim + j, v); });
}

// Calls f(row, column, value) for every stored constraint of a sparse form,
// in stored order: the row and column of the entry index a pair makes.  A
// corrupt index may name a row at or past the dimension; callers skip
// those.
template <typename F>
void forEachStoredEntry(const Header& h, F f)
{
    const uint32_t dim = h.dim;
    if (dim == 0)
        return;
    if (h.format < kPairsInt32) {
        forEachStored(h, [&](size_t k, RawBound v) {
            f(static_cast<uint32_t>(k / dim), static_cast<uint32_t>(k % dim), v);
            return true;
        });
        return;
    }
    forEachStoredPairOf(h, [&](uint32_t i, uint32_t j, RawBound v) {
        if (j >= dim) {
            i += j / dim;
            j %= dim;
        }
        f(i, j, v);
        return true;
    });
}

}  // namespace

namespace {

// Zones up to this dimension find their graph over bit sets of the finite
// entries of each row and each column.
constexpr uint32_t kMaskDim = 64;

inline uint64_t bitOf(uint32_t k)
{
    return uint64_t{1} << k;
}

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
    return static_cast<int64_t>(ck) >= static_cast<int64_t>(ce) + ek - ((ce | ek) & 1);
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
    constexpr RawBound sumSafe = 0x3fffffff;
    uint32_t outside = 0;
    for (size_t k = 0; k < n; ++k) {
        const RawBound e = dbm[k];
        finite[k] = e != ZONE_INFINITY;
        outside |= (e != ZONE_INFINITY) & ((e >= sumSafe) | (e <= -sumSafe));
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
                const RawBound through = static_cast<RawBound>(static_cast<uint32_t>(c0) + static_cast<uint32_t>(z) -
                                                               static_cast<uint32_t>((c0 | z) & 1));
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
                // No finite bound is 2^29 or more either way: the sum fits.
                const RawBound ce = rowC[e], ek = columnK[static_cast<size_t>(e) * dim];
                if (ck >= ce + ek - ((ce | ek) & 1))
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

namespace {

// Where the writer's block comes from.
struct PackTarget
{
    void* context;
    int32_t* (*allocate)(uint32_t nwords, void* context);
    uint32_t offset;

    uint32_t* block(uint32_t size) const { return allocateBlock(context, allocate, offset, size); }
};

// The words of a pair index of count pairs at a width code.
inline uint32_t pairIndexWords(uint32_t count, uint32_t width)
{
    return width == 0 ? (count + 3) / 4 : width == 1 ? (count + 1) / 2 : count;
}

// A header alone: dimension 0 or 1, or the zone_init zone as the pair form
// with no constraint.
uint32_t* packHeaderOnly(uint32_t header, const PackTarget& target)
{
    uint32_t* block = target.block(1);
    block[target.offset] = header;
    return block;
}

// The full form: every entry off the diagonal, row by row.
uint32_t* packFull(const RawBound* dbm, uint32_t dim, bool isShort, const PackTarget& target)
{
    uint32_t* block = target.block(1 + valueWords(dim * (dim - 1), isShort));
    block[target.offset] = headerWord(dim, isShort ? kFullInt16 : kFullInt32);
    ValueWriter out(block + target.offset + 1, isShort);
    for (uint32_t i = 0; i < dim; ++i) {
        for (uint32_t j = 0; j < dim; ++j) {
            if (i != j)
                out.put(zone_cell(dbm, dim, i, j));
        }
    }
    return block;
}

// The constraints a sparse form stores, into graph (zone_graphWords(dim)
// words): the minimal graph (graphIn's copy when given) without the lower
// bounds that say no more than x_i >= 0, which the form implies; answers
// their number.
uint32_t storedGraph(const RawBound* dbm, uint32_t dim, const uint32_t* graphIn, uint32_t* graph)
{
    uint32_t count = 0;
    if (graphIn) {
        for (uint32_t w = 0; w < zone_graphWords(dim); ++w) {
            graph[w] = graphIn[w];
            count += bitCount(graph[w]);
        }
    } else {
        count = zone_minimalGraph(dbm, dim, graph);
    }
    for (uint32_t i = 1; i < dim; ++i) {
        if (testBit(graph, i) && dbm[i] > 0) {
            clearBit(graph, i);
            --count;
        }
    }
    return count;
}

// The smallest form for count stored constraints (on a tie the bit matrix
// before the full form before the pairs): its format (kFullInt32 for the
// full form), the pairs' width code and the words of the block.
struct PackChoice
{
    uint32_t format;
    uint32_t width;
    uint32_t size;
};

PackChoice choosePackForm(uint32_t dim, uint32_t count, bool isShort)
{
    const uint32_t large = count >= kLargeCount ? 1 : 0;
    const uint32_t width = dim <= 16 ? 0 : dim <= 256 ? 1 : 2;
    const uint64_t fullSize = 1 + valueWords(dim * (dim - 1), isShort);
    const uint64_t bitsSize = 1 + large + valueWords(count, isShort) + static_cast<uint64_t>(zone_graphWords(dim));
    const uint64_t pairsSize =
        1 + large + valueWords(count, isShort) + static_cast<uint64_t>(pairIndexWords(count, width));
    if (bitsSize < fullSize && pairsSize >= bitsSize)
        return {kBitsInt32, 0, static_cast<uint32_t>(bitsSize)};
    if (fullSize <= bitsSize && pairsSize >= fullSize)
        return {kFullInt32, 0, static_cast<uint32_t>(fullSize)};
    return {kPairsInt32, width, static_cast<uint32_t>(pairsSize)};
}

// A sparse form of the marked constraints of graph (count of them): the
// header (and the count word), the values in row-major order, then the bit
// matrix or the pairs.
uint32_t* packSparse(const RawBound* dbm, uint32_t dim, const uint32_t* graph, uint32_t count, const PackChoice& choice,
                     bool isShort, const PackTarget& target)
{
    uint32_t* block = target.block(choice.size);
    uint32_t* word = block + target.offset;
    *word++ = headerWord(dim, choice.format + (isShort ? kShortFlag : 0), choice.width, count);
    if (count >= kLargeCount)
        *word++ = count;
    const uint32_t gWords = zone_graphWords(dim);
    // The marked entries in row-major order, word by word of the graph.
    auto forEachMarked = [&](auto f) {
        for (uint32_t g = 0; g < gWords; ++g)
            for (uint32_t bits = graph[g]; bits != 0; bits &= bits - 1)
                f(static_cast<size_t>(g) * 32 + static_cast<uint32_t>(std::countr_zero(bits)));
    };
    ValueWriter values(word, isShort);
    forEachMarked([&](size_t k) { values.put(dbm[k]); });
    word = values.end();
    if (choice.format == kBitsInt32) {
        for (uint32_t w = 0; w < gWords; ++w)
            word[w] = graph[w];
        return block;
    }
    const uint32_t w = 4u << choice.width;
    const uint32_t perWordShift = 2 - choice.width;
    const uint32_t slotMask = (1u << perWordShift) - 1;
    for (uint32_t n = 0; n < pairIndexWords(count, choice.width); ++n)
        word[n] = 0;
    uint32_t n = 0;
    forEachMarked([&](size_t k) {
        const uint32_t i = static_cast<uint32_t>(k / dim);
        const uint32_t j = static_cast<uint32_t>(k % dim);
        word[n >> perWordShift] |= (i | (j << w)) << ((n & slotMask) * 2 * w);
        ++n;
    });
    return block;
}

// The writer; graphIn, when given, is the caller's minimal graph of dbm.
uint32_t* pack(const RawBound* dbm, uint32_t dim, bool minimal, bool allowShort, const PackTarget& target,
               const uint32_t* graphIn)
{
    if (dim < 2)
        return packHeaderOnly(dim, target);
    if (dim == 2) {
        if (dbm[1] == ZONE_ZERO_BOUND && dbm[2] == ZONE_INFINITY)
            return packHeaderOnly(headerWord(2, kPairsInt32), target);
        return packFull(dbm, dim, fitsShort(dbm, dim), target);
    }
    const bool isShort = allowShort && fitsShort(dbm, dim);
    if (!minimal)
        return packFull(dbm, dim, isShort, target);
    WordBuffer<kFrameGraphWords> graphBuffer(zone_graphWords(dim));
    uint32_t* graph = graphBuffer.data();
    const uint32_t count = storedGraph(dbm, dim, graphIn, graph);
    if (count == 0)
        return packHeaderOnly(headerWord(dim, kPairsInt32), target);
    const PackChoice choice = choosePackForm(dim, count, isShort);
    if (choice.format == kFullInt32)
        return packFull(dbm, dim, isShort, target);
    return packSparse(dbm, dim, graph, count, choice, isShort, target);
}

}  // namespace

uint32_t* zone_pack(const RawBound* dbm, uint32_t dim, bool minimal, bool allowShort, void* context,
                    int32_t* (*allocate)(uint32_t nwords, void* context),
                    void (*)(int32_t* block, uint32_t nwords, void* context), uint32_t offset)
{
    return pack(dbm, dim, minimal, allowShort, {context, allocate, offset}, nullptr);
}

uint32_t* zone_packWithGraph(const RawBound* dbm, uint32_t dim, const uint32_t* graphBits, bool allowShort,
                             void* context, int32_t* (*allocate)(uint32_t nwords, void* context),
                             void (*)(int32_t* block, uint32_t nwords, void* context), uint32_t offset)
{
    return pack(dbm, dim, true, allowShort, {context, allocate, offset}, graphBits);
}

namespace {

constexpr uint32_t kFrameEdges = 1024;
// From this dimension on zone_unpack builds the closed rows one by one.
constexpr uint32_t kUnpackByRowsDim = 12;

// The finite stored constraints of a sparse form within its dimension as
// out-edges per row: those of row i are (target[e], weight[e]) for
// start[i] <= e < start[i + 1], and rowOf[e] is i.  Needs h.count <=
// kFrameEdges to allocate nothing.
struct StoredEdges
{
    explicit StoredEdges(const Header& h)
        : startBuffer(h.dim + 1), rowBuffer(h.count), targetBuffer(h.count), weightBuffer(h.count)
    {}
    WordBuffer<ZONE_FRAME_DIM + 1> startBuffer;
    WordBuffer<kFrameEdges> rowBuffer, targetBuffer, weightBuffer;
    uint32_t* start = startBuffer.data();
    uint32_t* rowOf = rowBuffer.data();
    uint32_t* target = targetBuffer.data();
    RawBound* weight = reinterpret_cast<RawBound*>(weightBuffer.data());
    uint32_t count = 0;
    // No sum along dim * dim constraints leaves the range: paths add
    // without clamping.
    bool exact = false;
};

// Groups the edges by row (a counting sort over start, fill as scratch of
// dim words).
void sortEdgesByRow(StoredEdges& edges, uint32_t dim, uint32_t* fill)
{
    WordBuffer<kFrameEdges> sortedTarget(edges.count), sortedWeight(edges.count);
    for (uint32_t i = 0; i < dim; ++i)
        fill[i] = edges.start[i];
    for (uint32_t e = 0; e < edges.count; ++e) {
        const uint32_t slot = fill[edges.rowOf[e]]++;
        sortedTarget.data()[slot] = edges.target[e];
        sortedWeight.data()[slot] = static_cast<uint32_t>(edges.weight[e]);
    }
    for (uint32_t e = 0; e < edges.count; ++e) {
        edges.target[e] = sortedTarget.data()[e];
        edges.weight[e] = static_cast<RawBound>(sortedWeight.data()[e]);
    }
    for (uint32_t i = 0; i < dim; ++i)
        for (uint32_t e = edges.start[i]; e < edges.start[i + 1]; ++e)
            edges.rowOf[e] = i;
}

// Reads the stored constraints into edges; the writer's row-major order
// needs no moves, but the reader does not rely on it (fill as for
// sortEdgesByRow).
void collectStoredEdges(const Header& h, StoredEdges& edges, uint32_t* fill)
{
    const uint32_t dim = h.dim;
    for (uint32_t i = 0; i <= dim; ++i)
        edges.start[i] = 0;
    bool ordered = true;
    forEachStoredEntry(h, [&](uint32_t i, uint32_t j, RawBound v) {
        if (v < ZONE_INFINITY && i < dim && j < dim) {
            const uint32_t e = edges.count++;
            ordered = ordered && (e == 0 || edges.rowOf[e - 1] <= i);
            edges.rowOf[e] = i;
            edges.target[e] = j;
            edges.weight[e] = v;
            ++edges.start[i + 1];
        }
    });
    for (uint32_t i = 0; i < dim; ++i)
        edges.start[i + 1] += edges.start[i];
    if (!ordered)
        sortEdgesByRow(edges, dim, fill);
    int64_t largest = 0;
    for (uint32_t e = 0; e < edges.count; ++e)
        largest = std::max<int64_t>(largest, std::abs(static_cast<int64_t>(edges.weight[e])));
    edges.exact = largest * dim * dim < int64_t{1} << 29;
}

// Row s before its paths: x_s - x_s <= 0 and nothing else.
inline void resetRow(RawBound* dist, uint32_t dim, uint32_t s)
{
    for (uint32_t j = 0; j < dim; ++j)
        dist[j] = ZONE_INFINITY;
    dist[s] = ZONE_ZERO_BOUND;
}

// Label-correcting shortest paths from clock s over the edges (and, from
// the reference clock, the zone_init lower bounds) into dist, first in first
// out; paths through the reference clock from another source are left to
// joinThroughReference.  Without a negative cycle that ends within dim
// rounds of at most dim clocks each, so more steps mean a contradiction:
// answers false then.  queue holds dim words; the queued flags (dim words)
// are 0, or 2 for a clock never to be queued (its edges are not relaxed),
// before and, when it answers true, after.
template <bool Exact>
bool shortestPathsFromWith(uint32_t s, uint32_t dim, const StoredEdges& edges, RawBound* dist, uint32_t* queue,
                           uint32_t* queued)
{
    resetRow(dist, dim, s);
    const uint64_t maxSteps = static_cast<uint64_t>(dim) * dim;
    // A ring of dim slots: a clock is in it at most once.
    uint32_t head = 0, tail = 1 % dim, size = 1;
    queue[0] = s;
    queued[s] = 1;
    uint64_t steps = 0;
    auto relax = [&](uint32_t v, RawBound d) {
        if (d < dist[v]) {
            dist[v] = d;
            if (!queued[v]) {
                queued[v] = 1;
                queue[tail] = v;
                if (++tail == dim)
                    tail = 0;
                ++size;
            }
        }
    };
    while (size != 0) {
        if (++steps > maxSteps)
            return false;
        const uint32_t u = queue[head];
        if (++head == dim)
            head = 0;
        --size;
        queued[u] = 0;
        const RawBound du = dist[u];
        if (u == 0) {
            // Paths through the reference clock go on as row 0 below.
            if (s != 0)
                continue;
            // x_j >= 0 for every clock: 0 - x_j <= 0 adds nothing to du.
            // Queued from the last clock down: where processes take turns
            // in their order (a token passed on), the later clocks were
            // reset later and bound the earlier ones from below, so that
            // their bounds pass on within a round.
            for (uint32_t j = dim - 1; j >= 1; --j)
                relax(j, du);
        }
        // Held apart: the labels' writes could alias the edges' words.
        const uint32_t* target = edges.target;
        const RawBound* weight = edges.weight;
        const uint32_t end = edges.start[u + 1];
        for (uint32_t e = edges.start[u]; e < end; ++e) {
            const RawBound w = weight[e];
            relax(target[e], Exact ? du + w - ((du | w) & 1) : zone_addBounds(du, w));
        }
    }
    return true;
}

bool shortestPathsFrom(uint32_t s, uint32_t dim, const StoredEdges& edges, RawBound* dist, uint32_t* queue,
                       uint32_t* queued)
{
    return edges.exact ? shortestPathsFromWith<true>(s, dim, edges, dist, queue, queued)
                       : shortestPathsFromWith<false>(s, dim, edges, dist, queue, queued);
}

// A shortest path that meets the reference clock is one to it that does
// not pass it and then one of row 0 (rowZero, done): the queue never floods
// every clock from the reference clock again.
inline void joinThroughReference(RawBound* dist, uint32_t dim, const RawBound* rowZero, bool exact)
{
    if (dist[0] >= ZONE_INFINITY)
        return;
    const RawBound d0 = dist[0];
    if (exact) {
        // Row 0 is finite throughout (no clock is negative) and the sums
        // stay in range: a minimum without branches, as vector code.
        for (uint32_t j = 1; j < dim; ++j) {
            const RawBound d = d0 + rowZero[j] - ((d0 | rowZero[j]) & 1);
            dist[j] = d < dist[j] ? d : dist[j];
        }
        return;
    }
    for (uint32_t j = 1; j < dim; ++j) {
        if (rowZero[j] < ZONE_INFINITY) {
            const RawBound d = zone_addBounds(d0, rowZero[j]);
            if (d < dist[j])
                dist[j] = d;
        }
    }
}

// The closed matrix of a sparse form, row by row, into out (dim * dim
// entries): row s is the shortest paths from clock s over the stored
// constraints and the zone_init lower bounds; row 0 comes first.  The stored
// graph is sparse, so a row costs about as many steps as there are stored
// constraints, where a closure costs dim^3.  After each row, rowDone(s) may
// stop the work by answering false.  Rows s > 0 for which wanted(s) is false
// are skipped (left as they were).  Answers 1 when every row was done, 0
// when rowDone stopped it, -1 when the stored constraints contradict each
// other or are more than kFrameEdges (out is then not a closed matrix).
template <typename RowWanted, typename RowDone>
int closeSparseRows(const Header& h, RawBound* out, RowWanted wanted, RowDone rowDone)
{
    const uint32_t dim = h.dim;
    // More constraints than the frame holds (only very wide zones): the
    // caller decodes with a closure instead, so that nothing allocates.
    if (h.count > kFrameEdges)
        return -1;
    WordBuffer<ZONE_FRAME_DIM> queueBuffer(dim), queuedBuffer(dim);
    uint32_t* queue = queueBuffer.data();
    uint32_t* queued = queuedBuffer.data();
    StoredEdges edges(h);
    collectStoredEdges(h, edges, queue);
    // A clock that bounds nothing is never queued: relaxing its own edges
    // would change nothing.
    for (uint32_t j = 0; j < dim; ++j)
        queued[j] = edges.start[j] == edges.start[j + 1] ? 2 : 0;

    for (uint32_t s = 0; s < dim; ++s) {
        if (s != 0 && !wanted(s))
            continue;
        RawBound* dist = zone_row(out, dim, s);
        if (s != 0 && edges.start[s] == edges.start[s + 1]) {
            // Nothing bounds x_s from above: the row says x_s - x_s <= 0.
            resetRow(dist, dim, s);
            if (!rowDone(s))
                return 0;
            continue;
        }
        // From another clock, paths through the reference clock join row 0
        // afterwards, so that it is not queued either.
        queued[0] = s == 0 ? 0 : 2;
        if (!shortestPathsFrom(s, dim, edges, dist, queue, queued))
            return -1;
        if (s != 0)
            joinThroughReference(dist, dim, out, edges.exact);
        if (dist[s] < ZONE_ZERO_BOUND)
            return -1;
        if (!rowDone(s))
            return 0;
    }
    return 1;
}

// closeThroughCore's answer when it leaves the form to closeSparseRows.
constexpr int kNotThroughCore = -2;
// The largest core closeThroughCore closes as a matrix in the frame.
constexpr uint32_t kMaxCoreDim = 64;
// In the core's matrix no path is kNoPath, far above every path where no
// sum leaves the range (below 2^28 either way), and so is every sum with
// it: the entries from kSomePath on are no path.
constexpr RawBound kNoPath = 1 << 30;
constexpr RawBound kSomePath = 1 << 29;

// The closed matrix of a sparse form through its core: the reference clock
// and the clocks with a stored constraint of their own (an upper bound or a
// difference from them).  No path goes on from a clock outside the core
// (a leaf), so an entry (s, j) of a leaf j is the best of the constraints
// into j, each after s's path to its clock, and a leaf's row says
// x_s - x_s <= 0 alone.  A core clock u whose constraints lead to one core
// clock t only (besides leaves) is taken out of the core first: every
// constraint into u goes on to t as one more constraint, so that the
// paths among the other clocks stay, u's column follows from the
// constraints into it as a leaf's does, and u's row is t's after the
// constraint (u, t), with u's own constraints into leaves and into the
// clocks taken out before it.  The rest of the core closes as a matrix;
// then the rows of the clocks taken out, the last first.  Token rings keep
// most clocks outside the core and many in chains, whose closure then
// costs far less than a label-correcting walk per row.  Answers 1, or -1
// when the constraints contradict each other (out is then not a closed
// matrix); kNotThroughCore, with nothing written, when a sum might leave
// the range (closeSparseRows clamps), the core is too large for the frame
// or would close slower than the rows are walked, or the constraints are
// too many.
int closeThroughCore(const Header& h, RawBound* out)
{
    const uint32_t dim = h.dim;
    if (dim < 2 || h.count > kFrameEdges)
        return kNotThroughCore;
    uint32_t from[kFrameEdges], to[kFrameEdges];
    RawBound weight[kFrameEdges];
    // coreOf[c]: c's place in the core, or kOutOfCore.
    constexpr uint32_t kOutOfCore = ~0u;
    uint32_t coreOf[ZONE_FRAME_DIM];
    for (uint32_t c = 0; c < dim; ++c)
        coreOf[c] = kOutOfCore;
    coreOf[0] = 0;
    uint32_t n = 0;
    int64_t largest = 0;
    forEachStoredEntry(h, [&](uint32_t i, uint32_t j, RawBound v) {
        if (v < ZONE_INFINITY && i < dim && j < dim) {
            from[n] = i;
            to[n] = j;
            weight[n] = v;
            ++n;
            coreOf[i] = 0;
            largest = std::max<int64_t>(largest, std::abs(static_cast<int64_t>(v)));
        }
    });
    // As closeSparseRows decides for its plain sums.
    if (largest * dim * dim >= int64_t{1} << 29)
        return kNotThroughCore;
    uint32_t clockOf[kMaxCoreDim];
    uint32_t k = 0;
    for (uint32_t c = 0; c < dim; ++c) {
        if (coreOf[c] == kOutOfCore)
            continue;
        if (k == kMaxCoreDim)
            return kNotThroughCore;
        coreOf[c] = k;
        clockOf[k++] = c;
    }
    // The constraints among core clocks as a k x k matrix (no path where
    // there is none, x_c >= 0 from the reference clock); those into leaves
    // stay apart: from the reference clock in the row toOther, the rest as
    // leaf edges, grouped by their clock's core place (leafStart).
    RawBound edge[kMaxCoreDim * kMaxCoreDim];
    for (uint32_t a = 0; a < k * k; ++a)
        edge[a] = kNoPath;
    for (uint32_t a = 0; a < k; ++a) {
        edge[a] = ZONE_ZERO_BOUND;
        edge[a * k + a] = ZONE_ZERO_BOUND;
    }
    RawBound toOther[ZONE_FRAME_DIM];
    for (uint32_t j = 0; j < dim; ++j)
        toOther[j] = ZONE_ZERO_BOUND;
    uint32_t leafStart[kMaxCoreDim + 1];
    for (uint32_t a = 0; a <= k; ++a)
        leafStart[a] = 0;
    for (uint32_t e = 0; e < n; ++e) {
        const uint32_t i = coreOf[from[e]], j = to[e];
        const RawBound v = weight[e];
        if (coreOf[j] != kOutOfCore) {
            RawBound& cell = edge[i * k + coreOf[j]];
            cell = std::min(cell, v);
        } else if (i == 0) {
            toOther[j] = std::min(toOther[j], v);
        } else {
            ++leafStart[i + 1];
        }
    }
    for (uint32_t a = 0; a < k; ++a) {
        if (edge[a * k + a] < ZONE_ZERO_BOUND)
            return -1;
        leafStart[a + 1] += leafStart[a];
    }
    // The leaf edges in the order of their clocks' core places, as
    // (leafTo, leafWeight).
    uint32_t leafTo[kFrameEdges];
    RawBound leafWeight[kFrameEdges];
    {
        uint32_t fill[kMaxCoreDim];
        for (uint32_t a = 0; a < k; ++a)
            fill[a] = leafStart[a];
        for (uint32_t e = 0; e < n; ++e) {
            const uint32_t i = coreOf[from[e]], j = to[e];
            if (coreOf[j] == kOutOfCore && i != 0) {
                leafTo[fill[i]] = j;
                leafWeight[fill[i]++] = weight[e];
            }
        }
    }

    // Taking out the clocks that lead to one core clock only, as long as
    // there are: taken[q] the q-th such clock, next[q] its core clock and
    // nextWeight[q] the constraint to it.  The constraints into it from the
    // clocks then in the core, but the reference clock's (which stays in
    // toOther), are kept as (recordFrom, recordTo, recordWeight), at most
    // kFrameEdges of them.  Bit sets of the core clocks each clock leads to
    // (leadsTo) and that lead to it (ledFrom) find them.
    uint64_t leadsTo[kMaxCoreDim], ledFrom[kMaxCoreDim];
    // The reference clock leads to every clock (x >= 0).
    const uint64_t everyClock = k == 64 ? ~uint64_t{0} : bitOf(k) - 1;
    leadsTo[0] = everyClock & ~uint64_t{1};
    ledFrom[0] = 0;
    for (uint32_t a = 1; a < k; ++a) {
        leadsTo[a] = 0;
        ledFrom[a] = 1;
    }
    for (uint32_t e = 0; e < n; ++e) {
        const uint32_t a = coreOf[from[e]], b = coreOf[to[e]];
        if (b != kOutOfCore && b != a) {
            leadsTo[a] |= bitOf(b);
            ledFrom[b] |= bitOf(a);
        }
    }
    auto single = [](uint64_t m) { return m != 0 && (m & (m - 1)) == 0; };
    uint32_t work[kMaxCoreDim];
    uint64_t inWork = 0;
    uint32_t pending = 0;
    for (uint32_t a = 1; a < k; ++a)
        if (single(leadsTo[a])) {
            inWork |= bitOf(a);
            work[pending++] = a;
        }
    uint32_t taken[kMaxCoreDim], next[kMaxCoreDim], takenAt[kMaxCoreDim];
    RawBound nextWeight[kMaxCoreDim];
    uint32_t recordFrom[kFrameEdges], recordTo[kFrameEdges];
    RawBound recordWeight[kFrameEdges];
    uint32_t takenCount = 0, records = 0;
    uint64_t inCore = everyClock;
    while (pending != 0) {
        const uint32_t u = work[--pending];
        inWork &= ~bitOf(u);
        if (!single(leadsTo[u]))
            continue;
        const uint32_t t = static_cast<uint32_t>(std::countr_zero(leadsTo[u]));
        const RawBound ut = edge[u * k + t];
        inCore &= ~bitOf(u);
        ledFrom[t] &= ~bitOf(u);
        takenAt[u] = takenCount;
        taken[takenCount] = u;
        next[takenCount] = t;
        nextWeight[takenCount++] = ut;
        for (uint64_t from = ledFrom[u]; from != 0; from &= from - 1) {
            const uint32_t x = static_cast<uint32_t>(std::countr_zero(from));
            const RawBound a = edge[x * k + u];
            leadsTo[x] &= ~bitOf(u);
            if (x == 0) {
                toOther[clockOf[u]] = a;
            } else {
                if (records == kFrameEdges)
                    return kNotThroughCore;
                recordFrom[records] = x;
                recordTo[records] = u;
                recordWeight[records++] = a;
            }
            const RawBound through = a + ut - ((a | ut) & 1);
            if (x == t) {
                // A cycle through u: it contradicts, or bounds nothing.
                if (through < ZONE_ZERO_BOUND)
                    return -1;
            } else {
                RawBound& xt = edge[x * k + t];
                xt = std::min(xt, through);
                leadsTo[x] |= bitOf(t);
                ledFrom[t] |= bitOf(x);
            }
            if (x != 0 && single(leadsTo[x]) && (inWork & bitOf(x)) == 0) {
                inWork |= bitOf(x);
                work[pending++] = x;
            }
        }
        ledFrom[u] = 0;
    }
    // The records by their clocks' core places (recordStart), each clock's
    // latest first.
    uint32_t recordStart[kMaxCoreDim + 1], byFrom[kFrameEdges];
    {
        for (uint32_t a = 0; a <= k; ++a)
            recordStart[a] = 0;
        for (uint32_t r = 0; r < records; ++r)
            ++recordStart[recordFrom[r] + 1];
        for (uint32_t a = 0; a < k; ++a)
            recordStart[a + 1] += recordStart[a];
        uint32_t fill[kMaxCoreDim];
        for (uint32_t a = 0; a < k; ++a)
            fill[a] = recordStart[a + 1];
        for (uint32_t r = 0; r < records; ++r)
            byFrom[--fill[recordFrom[r]]] = r;
    }

    // The plain closure of the clocks left in the core (stay[c] the core
    // place of the c-th), stopped at the first diagonal below <= 0: before
    // it every entry is a path without a cycle, so that no sum leaves the
    // range, and the sums through kNoPath stay above every path.  The
    // pivot row is copied out and the rows run in whole groups of four, so
    // that the rows it improves are vector code.
    uint32_t stay[kMaxCoreDim];
    uint32_t m = 0;
    for (uint64_t left = inCore; left != 0; left &= left - 1)
        stay[m++] = static_cast<uint32_t>(std::countr_zero(left));
    // The closure costs about m^3 steps, a walk per core row about one per
    // constraint and round.
    if (m * m > 32 * (n + 1))
        return kNotThroughCore;
    // Rows of mp entries, a multiple of four, the last ones no bound.
    const uint32_t mp = (m + 3) & ~3u;
    RawBound core[kMaxCoreDim * kMaxCoreDim];
    for (uint32_t r = 0; r < m; ++r) {
        for (uint32_t c = 0; c < m; ++c)
            core[r * mp + c] = edge[stay[r] * k + stay[c]];
        for (uint32_t c = m; c < mp; ++c)
            core[r * mp + c] = kNoPath;
    }
    RawBound pivot[kMaxCoreDim];
    for (uint32_t p = 0; p < m; ++p) {
        for (uint32_t j = 0; j < mp; ++j)
            pivot[j] = core[p * mp + j];
        for (uint32_t i = 0; i < m; ++i) {
            RawBound* rowI = core + i * mp;
            const RawBound ip = rowI[p];
            if (i == p || ip >= kSomePath)
                continue;
            for (uint32_t j = 0; j < mp; j += 4) {
                for (uint32_t q = j; q < j + 4; ++q) {
                    const RawBound pj = pivot[q];
                    const RawBound d = ip + pj - ((ip | pj) & 1);
                    rowI[q] = d < rowI[q] ? d : rowI[q];
                }
            }
            if (rowI[i] < ZONE_ZERO_BOUND)
                return -1;
        }
    }

    auto leavesOf = [&](RawBound* row, uint32_t c) {
        const RawBound a = row[clockOf[c]];
        if (a == ZONE_INFINITY)
            return;
        for (uint32_t e = leafStart[c]; e < leafStart[c + 1]; ++e) {
            const RawBound w = leafWeight[e];
            RawBound& cell = row[leafTo[e]];
            cell = std::min(cell, a + w - ((a | w) & 1));
        }
    };
    for (uint32_t s = 0; s < dim; ++s) {
        if (coreOf[s] == kOutOfCore)
            resetRow(zone_row(out, dim, s), dim, s);
    }
    // The rows of the clocks left in the core: through the reference clock
    // (toOther is finite throughout), the core's closure, the columns of the
    // clocks taken out (the last first: the clocks of the constraints into
    // one were in the core when it was taken, so are still there or were
    // taken later), then the leaves.
    for (uint32_t r = 0; r < m; ++r) {
        RawBound* row = zone_row(out, dim, clockOf[stay[r]]);
        const RawBound* rowC = core + r * mp;
        const RawBound s0 = rowC[0];
        if (s0 >= kSomePath) {
            for (uint32_t j = 0; j < dim; ++j)
                row[j] = ZONE_INFINITY;
        } else {
            for (uint32_t j = 0; j < dim; ++j)
                row[j] = s0 + toOther[j] - ((s0 | toOther[j]) & 1);
        }
        for (uint32_t c = 0; c < m; ++c)
            row[clockOf[stay[c]]] = rowC[c] < kSomePath ? rowC[c] : ZONE_INFINITY;
        for (uint32_t e = records; e-- > 0;) {
            const RawBound a = row[clockOf[recordFrom[e]]], w = recordWeight[e];
            RawBound& cell = row[clockOf[recordTo[e]]];
            if (a != ZONE_INFINITY)
                cell = std::min(cell, a + w - ((a | w) & 1));
        }
        for (uint32_t c = 1; c < k; ++c)
            leavesOf(row, c);
    }
    // The rows of the clocks taken out, the last first: t's after (u, t),
    // which holds every path through t; the others leave u by the
    // constraints recorded from it, to clocks taken before it, and go on
    // only from the entries they lower.
    for (uint32_t q = takenCount; q-- > 0;) {
        const uint32_t u = taken[q];
        RawBound* row = zone_row(out, dim, clockOf[u]);
        const RawBound* rowT = zone_row(out, dim, clockOf[next[q]]);
        const RawBound ut = nextWeight[q];
        for (uint32_t j = 0; j < dim; ++j) {
            // A sum with no bound wraps unsigned and is dropped.
            const RawBound tj = rowT[j];
            const RawBound d = static_cast<RawBound>(static_cast<uint32_t>(ut) + static_cast<uint32_t>(tj) -
                                                     static_cast<uint32_t>((ut | tj) & 1));
            row[j] = tj == ZONE_INFINITY ? ZONE_INFINITY : d;
        }
        // Back to u through t: a cycle that contradicts, or bounds nothing.
        if (row[clockOf[u]] < ZONE_ZERO_BOUND)
            return -1;
        row[clockOf[u]] = ZONE_ZERO_BOUND;
        // The records lead from a clock to clocks taken before it: taken
        // from the latest down, every entry is final before it is passed
        // on.  lowered: bit q' when the entry of taken[q'] went down.
        uint64_t lowered = 0;
        auto passOn = [&](uint32_t x) {
            const RawBound a = row[clockOf[x]];
            for (uint32_t e = recordStart[x]; e < recordStart[x + 1]; ++e) {
                const uint32_t r = byFrom[e];
                const uint32_t y = recordTo[r];
                const RawBound w = recordWeight[r];
                const RawBound d = a + w - ((a | w) & 1);
                RawBound& cell = row[clockOf[y]];
                if (d < cell) {
                    cell = d;
                    lowered |= bitOf(takenAt[y]);
                }
            }
            leavesOf(row, x);
        };
        passOn(u);
        while (lowered != 0) {
            const uint32_t latest = 63 - static_cast<uint32_t>(std::countl_zero(lowered));
            lowered &= ~bitOf(latest);
            passOn(taken[latest]);
        }
    }
    return 1;
}

}  // namespace

uint32_t zone_packedWords(const uint32_t* packed)
{
    if (packed[0] <= 1)
        return 1;
    const Header h = readHeader(packed, ZONE_FATAL_READ);
    const bool isShort = (h.format & kShortFlag) != 0;
    const uint32_t head = static_cast<uint32_t>(h.payload - packed);
    if (h.format <= kFullInt16)
        return head + valueWords(h.dim * (h.dim - 1), isShort);
    const uint32_t values = valueWords(h.count, isShort);
    if (h.format < kPairsInt32)
        return head + values + zone_graphWords(h.dim);
    return head + values + pairIndexWords(h.count, h.width);
}

uint32_t zone_unpack(RawBound* out, const uint32_t* packed)
{
    if (packed[0] <= 1) {
        out[0] = ZONE_ZERO_BOUND;
        return packed[0];
    }
    const Header h = readHeader(packed, ZONE_FATAL_READ);
    const uint32_t dim = h.dim;
    if (h.format <= kFullInt16) {
        const bool isShort = h.format == kFullInt16;
        uint32_t n = 0;
        for (uint32_t i = 0; i < dim; ++i) {
            for (uint32_t j = 0; j < dim; ++j) {
                zone_cell(out, dim, i, j) = i == j ? ZONE_ZERO_BOUND : readValue(h.payload, n++, isShort);
            }
        }
        return dim;
    }
    // Small matrices close faster than their rows are built one by one.
    auto every = [](uint32_t) { return true; };
    if (dim >= kUnpackByRowsDim) {
        const int closed = closeThroughCore(h, out);
        if (closed >= 0 || (closed == kNotThroughCore && closeSparseRows(h, out, every, every) >= 0))
            return dim;
    }
    // Small, or contradicting constraints (as the closure leaves them), or
    // too many.
    zone_init(out, dim);
    forEachStored(h, [out](size_t k, RawBound v) {
        out[k] = v;
        return true;
    });
    zone_close(out, dim);
    return dim;
}

namespace {

// The open constraints insideByPaths takes at most, and its answer when it
// leaves them to the rows.
constexpr uint32_t kOpenListed = 64;
constexpr int kNotByPaths = -2;

// Marks in rows (one bit per clock) the rows of the constraints of the
// matrix's minimal graph that the packed zone's stored constraints (stored,
// a bit matrix) leave open; answers false when none is left.  A stored
// constraint that the matrix allows holds for the packed zone, whose stored
// values are its own closed entries, and so does a lower bound of the matrix
// that says no more than x_k >= 0.
// Also lists the first kOpenListed of those constraints in open (their
// entry indices) and answers how many there are.
uint32_t openGraphRows(const RawBound* dbm, uint32_t dim, const uint32_t* graph, const uint32_t* stored, uint32_t* rows,
                       uint32_t* open)
{
    for (uint32_t w = 0; w < (dim + 31) / 32; ++w)
        rows[w] = 0;
    uint32_t count = 0;
    const uint32_t words = zone_graphWords(dim);
    for (uint32_t w = 0; w < words; ++w) {
        uint32_t rest = graph[w] & ~stored[w];
        while (rest != 0) {
            const size_t k = static_cast<size_t>(w) * 32 + std::countr_zero(rest);
            rest &= rest - 1;
            if (k < dim && dbm[k] >= ZONE_ZERO_BOUND)
                continue;
            setBit(rows, k / dim);
            if (count < kOpenListed)
                open[count] = static_cast<uint32_t>(k);
            ++count;
        }
    }
    return count;
}

// The stored constraints of a sparse form as edges, and row 0 of the
// packed zone over them (labels correcting, into scratch), compared with the
// matrix's row 0 as a whole.  status: 1 when row 0 lies inside the
// matrix's, 0 when it does not, -1 when the stored constraints contradict
// each other; kNotByPaths when a sum might leave the range or the
// constraints are too many for the frame (nothing is read then).
struct StoredRowZero
{
    StoredRowZero(const Header& h, const RawBound* dbm, RawBound* scratch)
        : queueBuffer(h.dim), queuedBuffer(h.dim), edges(framed(h)), rowZero(scratch)
    {
        const uint32_t dim = h.dim;
        if (h.count > kFrameEdges)
            return;
        collectStoredEdges(h, edges, queue);
        if (!edges.exact)
            return;
        for (uint32_t j = 0; j < dim; ++j)
            queued[j] = edges.start[j] == edges.start[j + 1] ? 2 : 0;
        queued[0] = 0;
        if (!shortestPathsFrom(0, dim, edges, rowZero, queue, queued) || rowZero[0] < ZONE_ZERO_BOUND) {
            status = -1;
            return;
        }
        status = 1;
        for (uint32_t j = 0; j < dim; ++j) {
            if (rowZero[j] > dbm[j]) {
                status = 0;
                return;
            }
        }
    }
    // Sized for no edge when they are too many: they are not read then.
    static Header framed(Header h)
    {
        if (h.count > kFrameEdges)
            h.count = 0;
        return h;
    }
    WordBuffer<ZONE_FRAME_DIM> queueBuffer, queuedBuffer;
    uint32_t* queue = queueBuffer.data();
    uint32_t* queued = queuedBuffer.data();
    StoredEdges edges;
    RawBound* rowZero;
    int status = kNotByPaths;
};

// Whether row 0 of the packed zone, over its stored constraints that
// neither contradict each other nor may leave the range, does not lie
// inside the matrix's (scratch takes it).
bool rowZeroOutside(const Header& h, const RawBound* dbm, RawBound* scratch)
{
    return StoredRowZero(h, dbm, scratch).status == 0;
}

// Whether the packed zone satisfies the open constraints of the matrix's
// minimal graph (open, entry indices), each asked on its own, after row 0
// (zero, whose status it answers unless that is 1): row 0 as a potential
// turns every stored constraint into a weight whose value is at least 0;
// then from x_i, best first over those weights, until a path to x_j within
// the matrix's bound shows or every path left is longer.  A path through
// the reference clock goes on as row 0 does.  Most questions are settled
// within a few clocks of x_i.  Answers 1 when all hold, 0 when one does
// not, -1 when the stored constraints contradict each other; kNotByPaths
// when a sum might leave the range or the constraints are too many for the
// frame.
int insideByPaths(const Header& h, const RawBound* dbm, StoredRowZero& zero, const uint32_t* open, uint32_t openCount)
{
    if (zero.status != 1)
        return zero.status;
    const uint32_t dim = h.dim;
    const StoredEdges& edges = zero.edges;
    const RawBound* rowZero = zero.rowZero;
    uint32_t* queued = zero.queued;
    // The potential of x_v is the value of row 0's entry (at most 0): a
    // constraint's value plus its clock's potential is never below its
    // target's, nor then the value of the weight.
    int32_t potential[ZONE_FRAME_DIM];
    for (uint32_t v = 0; v < dim; ++v)
        potential[v] = zone_boundValue(rowZero[v]);
    RawBound reduced[kFrameEdges];
    for (uint32_t e = 0; e < edges.count; ++e)
        reduced[e] = edges.weight[e] + 2 * (potential[edges.rowOf[e]] - potential[edges.target[e]]);

    // A heap of (reduced length, clock), a push per improved label.
    constexpr uint32_t kHeapSize = kFrameEdges + ZONE_FRAME_DIM + 1;
    uint64_t heap[kHeapSize];
    RawBound label[ZONE_FRAME_DIM];
    for (uint32_t q = 0; q < openCount; ++q) {
        const uint32_t i = open[q] / dim, j = open[q] % dim;
        if (i == 0)
            continue;
        // Nothing bounds x_i from above, so x_i - x_j is not bounded either.
        if (edges.start[i] == edges.start[i + 1])
            return 0;
        const int64_t bound =
            static_cast<int64_t>(dbm[open[q]]) + 2 * (static_cast<int64_t>(potential[i]) - potential[j]);
        for (uint32_t v = 0; v < dim; ++v)
            label[v] = ZONE_INFINITY;
        uint32_t size = 0;
        auto push = [&](RawBound key, uint32_t v) {
            uint32_t at = size++;
            const uint64_t entry = static_cast<uint64_t>(key) << 8 | v;
            while (at > 0 && heap[(at - 1) / 2] > entry) {
                heap[at] = heap[(at - 1) / 2];
                at = (at - 1) / 2;
            }
            heap[at] = entry;
        };
        auto pop = [&]() {
            const uint64_t top = heap[0];
            const uint64_t last = heap[--size];
            uint32_t at = 0;
            for (;;) {
                uint32_t child = 2 * at + 1;
                if (child >= size)
                    break;
                if (child + 1 < size && heap[child + 1] < heap[child])
                    ++child;
                if (heap[child] >= last)
                    break;
                heap[at] = heap[child];
                at = child;
            }
            if (size > 0)
                heap[at] = last;
            return top;
        };
        label[i] = ZONE_ZERO_BOUND;
        push(ZONE_ZERO_BOUND, i);
        bool reached = false;
        while (size != 0 && !reached) {
            const uint64_t top = pop();
            const uint32_t u = static_cast<uint32_t>(top & 0xffu);
            const RawBound key = static_cast<RawBound>(top >> 8);
            if (key > label[u])
                continue;
            // A strict weight of value 0 takes a label at most one below the
            // key it leaves from; none comes within the bound any more.
            if (key - 1 > bound)
                break;
            if (u == 0) {
                // Row 0's weight to x_j has the value 0.
                const RawBound w = rowZero[j] & 1;
                reached = key + w - ((key | w) & 1) <= bound;
                continue;
            }
            for (uint32_t e = edges.start[u]; e < edges.start[u + 1]; ++e) {
                const uint32_t v = edges.target[e];
                const RawBound w = reduced[e];
                const RawBound d = key + w - ((key | w) & 1);
                if (d >= label[v])
                    continue;
                label[v] = d;
                if (v == j && d <= bound) {
                    reached = true;
                    break;
                }
                if (queued[v] != 2 || v == 0) {
                    if (size == kHeapSize)
                        return kNotByPaths;
                    push(d, v);
                }
            }
        }
        if (!reached)
            return 0;
    }
    return 1;
}

// The full relation of a closed matrix to a sparse form.  Every stored value
// is the packed zone's own (closed) entry, so one stored constraint above
// the matrix's entry rules out Equal and Superset, and then the matrix is
// included exactly when it satisfies the stored constraints and the
// zone_init lower bounds: no closure is needed.  Only when every stored
// constraint lies within the matrix may the packed zone be inside it; that
// is settled over the stored constraints' shortest paths, for every row, or
// with the matrix's minimal graph only for the rows of the graph's
// constraints that the stored ones leave open (row 0 comes first in any
// case).  Lazily: Subset as soon as the matrix is found included.
ZoneRelation relationToSparse(const RawBound* dbm, uint32_t dim, const Header& h, const uint32_t* packed,
                              RawBound* scratch, ZoneGraphCache* graph, bool lazily)
{
    bool mayInclude = true;  // the matrix may include the packed zone
    bool included = true;    // the matrix lies inside the stored constraints
    forEachStored(h, [&](size_t k, RawBound v) {
        const RawBound d = dbm[k];
        if (v > d)
            mayInclude = false;
        else if (v < d)
            included = false;
        return mayInclude || included;
    });
    if (mayInclude) {
        if (included) {
            for (uint32_t i = 1; i < dim && included; ++i)
                included = dbm[i] <= ZONE_ZERO_BOUND;
            if (included && lazily)
                return ZoneRelation::Subset;
        }
        WordBuffer<(ZONE_FRAME_DIM + 31) / 32> rowBuffer((dim + 31) / 32);
        uint32_t* rows = rowBuffer.data();
        if (graph) {
            if (!graph->ready) {
                // Before the graph, row 0 when the caller asks: when it does
                // not lie inside the matrix's, no graph is needed.
                if (graph->rowZeroFirst) {
                    ++graph->rowZeroTried;
                    if (rowZeroOutside(h, dbm, scratch)) {
                        ++graph->rowZeroSettled;
                        return included ? ZoneRelation::Subset : ZoneRelation::Different;
                    }
                }
                zone_minimalGraph(dbm, dim, graph->bits);
                graph->ready = true;
            }
            WordBuffer<kFrameGraphWords> storedBuffer(zone_graphWords(dim));
            uint32_t* stored = storedBuffer.data();
            for (uint32_t w = 0; w < zone_graphWords(dim); ++w)
                stored[w] = 0;
            forEachStored(h, [&](size_t k, RawBound) {
                setBit(stored, k);
                return true;
            });
            uint32_t open[kOpenListed];
            const uint32_t openCount = openGraphRows(dbm, dim, graph->bits, stored, rows, open);
            if (openCount == 0)
                return included ? ZoneRelation::Equal : ZoneRelation::Superset;
            if (openCount <= kOpenListed) {
                StoredRowZero zero(h, dbm, scratch);
                const int inside = insideByPaths(h, dbm, zero, open, openCount);
                if (inside != kNotByPaths) {
                    if (inside < 0) {
                        zone_unpack(scratch, packed);
                        return zone_relation(dbm, scratch, dim);
                    }
                    return static_cast<ZoneRelation>((inside ? 1u : 0u) | (included ? 2u : 0u));
                }
            }
        }
        // The packed zone's closed rows one by one, each compared with the
        // matrix's at once: most comparisons end after a few rows.
        const int inside = closeSparseRows(
            h, scratch, [&](uint32_t s) { return !graph || testBit(rows, s); },
            [&](uint32_t s) {
                const RawBound* row = zone_row(dbm, dim, s);
                const RawBound* packedRow = zone_row(scratch, dim, s);
                for (uint32_t j = 0; j < dim; ++j) {
                    if (packedRow[j] > row[j])
                        return false;
                }
                return true;
            });
        if (inside < 0) {
            zone_unpack(scratch, packed);
            return zone_relation(dbm, scratch, dim);
        }
        return static_cast<ZoneRelation>((inside ? 1u : 0u) | (included ? 2u : 0u));
    }
    if (!included)
        return ZoneRelation::Different;
    for (uint32_t i = 1; i < dim; ++i) {
        if (dbm[i] > ZONE_ZERO_BOUND)
            return ZoneRelation::Different;
    }
    return ZoneRelation::Subset;
}

// A full form compared entry by entry, as zone_relation, over the bits of
// possible that are set.  Bit 0: the matrix includes the packed zone; bit 1:
// the packed zone includes the matrix.  Answers the bits that hold.
uint32_t compareWithFull(const RawBound* dbm, uint32_t dim, const Header& h, uint32_t possible)
{
    const bool isShort = h.format == kFullInt16;
    uint32_t n = 0;
    for (uint32_t i = 0; i < dim && possible != 0; ++i) {
        const RawBound* row = zone_row(dbm, dim, i);
        for (uint32_t j = 0; j < dim; ++j) {
            if (i == j)
                continue;
            const RawBound p = readValue(h.payload, n++, isShort);
            if (row[j] > p)
                possible &= ~2u;
            else if (row[j] < p)
                possible &= ~1u;
            if (possible == 0)
                break;
        }
    }
    return possible;
}

// The packed zone's dimension differs from dim, or it is the one-clock
// zone (header 1): whether the matrix, then of one clock too, is that zone.
inline bool otherDimension(const uint32_t* packed, uint32_t dim)
{
    return packed[0] == 1 || zone_packedDim(packed[0]) != dim;
}
inline bool isOneClockZone(const RawBound* dbm, uint32_t dim, const uint32_t* packed)
{
    return dim == 1 && zone_packedDim(packed[0]) == 1 && dbm[0] == ZONE_ZERO_BOUND;
}

// Relation of a closed matrix to a packed zone; graph as
// zone_relationToPackedOverGraph takes it (null: none); lazily: Subset
// whenever the matrix is included.
ZoneRelation relationToPacked(const RawBound* dbm, uint32_t dim, const uint32_t* packed, RawBound* scratch,
                              ZoneGraphCache* graph, bool lazily)
{
    if (otherDimension(packed, dim)) {
        if (isOneClockZone(dbm, dim, packed))
            return lazily ? ZoneRelation::Subset : ZoneRelation::Equal;
        return ZoneRelation::Different;
    }
    const Header h = readHeader(packed, ZONE_FATAL_RELATION);
    if (h.format >= kBitsInt32)
        return relationToSparse(dbm, dim, h, packed, scratch, graph, lazily);
    const uint32_t possible = compareWithFull(dbm, dim, h, 3u);
    if (lazily && (possible & 2u) != 0)
        return ZoneRelation::Subset;
    return static_cast<ZoneRelation>(possible);
}

}  // namespace

bool zone_includedInPacked(const RawBound* dbm, uint32_t dim, const uint32_t* packed)
{
    if (otherDimension(packed, dim))
        return isOneClockZone(dbm, dim, packed);
    const Header h = readHeader(packed, ZONE_FATAL_RELATION);
    if (h.format < kBitsInt32)
        return compareWithFull(dbm, dim, h, 2u) != 0;
    bool holds = true;
    forEachStored(h, [&](size_t k, RawBound v) {
        holds = v >= dbm[k];
        return holds;
    });
    return holds;
}

ZoneRelation zone_relationToPacked(const RawBound* dbm, uint32_t dim, const uint32_t* packed, RawBound* scratch)
{
    return relationToPacked(dbm, dim, packed, scratch, nullptr, false);
}

ZoneRelation zone_relationToPackedLazily(const RawBound* dbm, uint32_t dim, const uint32_t* packed, RawBound* scratch)
{
    return relationToPacked(dbm, dim, packed, scratch, nullptr, true);
}

ZoneRelation zone_relationToPackedOverGraph(const RawBound* dbm, uint32_t dim, const uint32_t* packed,
                                            RawBound* scratch, ZoneGraphCache* graph, bool lazily)
{
    return relationToPacked(dbm, dim, packed, scratch, graph, lazily);
}
