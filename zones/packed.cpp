#include "zones/packed.h"

#include <bit>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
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
constexpr uint32_t kFrameGraphWords = (ZONE_FRAME_DIM * ZONE_FRAME_DIM + 31) / 32;
constexpr uint32_t kShortInfinity = 32766;

constexpr uint32_t kFullInt32 = 0;
constexpr uint32_t kFullInt16 = 1;
constexpr uint32_t kBitsInt32 = 4;
constexpr uint32_t kPairsInt32 = 6;
constexpr uint32_t kShortFlag = 1;  // added to a format: int16 values
constexpr uint32_t kLargeCountFlag = 1u << 21;
constexpr uint32_t kLargeCount = 1024;

inline uint32_t graphWords(uint32_t dim)
{
    return static_cast<uint32_t>((static_cast<uint64_t>(dim) * dim + 31) / 32);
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
    r.dim = h & 0xffffu;
    r.format = (h >> 16) & 7u;
    r.width = (h >> 19) & 3u;
    if (r.format == 2 || r.format == 3 || r.dim > kMaxPackedDim || r.width == 3)
        zone_fatal(fatalMessage);
    r.payload = packed + 1;
    r.count = 0;
    if (r.format >= kBitsInt32) {
        if (h & kLargeCountFlag)
            r.count = *r.payload++;
        else
            r.count = h >> 22;
    }
    return r;
}

// Calls f(entry index, value) for every stored constraint of a sparse form,
// in stored order.
template <typename F>
void forEachStored(const Header& h, F f)
{
    const bool isShort = (h.format & kShortFlag) != 0;
    const uint32_t* values = h.payload;
    const uint32_t* index = values + valueWords(h.count, isShort);
    if (h.format < kPairsInt32) {
        const uint32_t words = graphWords(h.dim);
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
    const uint32_t w = 4u << h.width;
    // 4, 2 or 1 pairs per word.
    const uint32_t perWordShift = 2 - h.width;
    const uint32_t slotMask = (1u << perWordShift) - 1;
    const uint32_t mask = (1u << w) - 1;
    for (uint32_t n = 0; n < h.count; ++n) {
        const uint32_t pair = index[n >> perWordShift] >> ((n & slotMask) * 2 * w);
        const uint32_t i = pair & mask;
        const uint32_t j = (pair >> w) & mask;
        if (!f(static_cast<size_t>(i) * h.dim + j, readValue(values, n, isShort)))
            return;
    }
}

// Calls f(row, column, value) for every stored constraint of a sparse form,
// in stored order.  A corrupt index may name a row at or past the dimension;
// callers skip those.
template <typename F>
void forEachStoredEntry(const Header& h, F f)
{
    if (h.dim == 0)
        return;
    forEachStored(h, [&](size_t k, RawBound v) {
        f(static_cast<uint32_t>(k / h.dim), static_cast<uint32_t>(k % h.dim), v);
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
            setBit(bitsOut, static_cast<size_t>(from) * dim + m);
            ++count;
            from = m;
        }
        setBit(bitsOut, static_cast<size_t>(from) * dim + r);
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

// zone_minimalGraph for dimensions from 3 to kMaskDim: the same classes and
// the same test, with the clocks to try taken from bit sets of the finite
// entries, so that infinite entries cost nothing.
uint32_t minimalGraphByMasks(const RawBound* dbm, uint32_t dim, uint32_t* bitsOut)
{
    uint64_t rowFinite[kMaskDim];
    uint64_t columnFinite[kMaskDim];
    for (uint32_t i = 0; i < dim; ++i)
        columnFinite[i] = 0;
    auto finite = [](RawBound b) { return static_cast<uint64_t>(b != ZONE_INFINITY); };
    for (uint32_t i = 0; i < dim; ++i) {
        const RawBound* rowI = dbm + static_cast<size_t>(i) * dim;
        // Four entries a step, the rest one by one.
        uint64_t row = 0;
        uint32_t j = 0;
        for (; j + 4 <= dim; j += 4)
            row |= (finite(rowI[j]) | finite(rowI[j + 1]) << 1 | finite(rowI[j + 2]) << 2 | finite(rowI[j + 3]) << 3)
                   << j;
        for (; j < dim; ++j)
            row |= finite(rowI[j]) << j;
        rowFinite[i] = row;
        for (uint64_t m = row; m != 0; m &= m - 1)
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
        const RawBound* rowP = dbm + static_cast<size_t>(p) * dim;
        for (uint64_t m = rowFinite[p] & columnFinite[p] & unassigned; m != 0; m &= m - 1) {
            const uint32_t q = static_cast<uint32_t>(std::countr_zero(m));
            if (!fixesDifference(rowP[q], dbm[static_cast<size_t>(q) * dim + p]))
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
        const RawBound* rowC = dbm + static_cast<size_t>(c) * dim;
        const uint64_t targets = rowFinite[c] & repMask & ~bitOf(c);
        for (uint64_t t = targets; t != 0; t &= t - 1) {
            const uint32_t k = static_cast<uint32_t>(std::countr_zero(t));
            const RawBound ck = rowC[k];
            bool redundant = false;
            for (uint64_t v = targets & columnFinite[k] & ~bitOf(k); v != 0 && !redundant; v &= v - 1) {
                const uint32_t e = static_cast<uint32_t>(std::countr_zero(v));
                redundant = throughIsTight(ck, rowC[e], dbm[static_cast<size_t>(e) * dim + k]);
            }
            if (!redundant) {
                setBit(bitsOut, static_cast<size_t>(c) * dim + k);
                ++count;
            }
        }
    }
    return count + markClassCycles(dim, reps, repCount, next, bitsOut);
}

}  // namespace

uint32_t zone_minimalGraph(const RawBound* dbm, uint32_t dim, uint32_t* bitsOut)
{
    const uint32_t words = dim < 2 ? 1 : graphWords(dim);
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
        const RawBound* rowP = dbm + static_cast<size_t>(p) * dim;
        for (uint32_t q = p + 1; q < dim; ++q) {
            if (rep[q] != dim)
                continue;
            const RawBound pq = rowP[q];
            const RawBound qp = dbm[static_cast<size_t>(q) * dim + p];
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
        const RawBound* rowC = dbm + static_cast<size_t>(c) * dim;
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
                const RawBound ek = columnK[static_cast<size_t>(e) * dim];
                if (ek != ZONE_INFINITY && e != k && throughIsTight(ck, rowC[e], ek)) {
                    redundant = true;
                    break;
                }
            }
            if (!redundant) {
                setBit(bitsOut, static_cast<size_t>(c) * dim + k);
                ++count;
            }
        }
    }
    return count + markClassCycles(dim, reps, repCount, next, bitsOut);
}

namespace {

// The writer; graphIn, when given, is the caller's minimal graph of dbm.
uint32_t* pack(const RawBound* dbm, uint32_t dim, bool minimal, bool allowShort, void* context,
               int32_t* (*allocate)(uint32_t nwords, void* context), uint32_t offset, const uint32_t* graphIn)
{
    if (dim < 2) {
        uint32_t* block = allocateBlock(context, allocate, offset, 1);
        block[offset] = dim;
        return block;
    }
    const uint32_t offDiagonal = dim * (dim - 1);
    if (dim == 2) {
        if (dbm[1] == ZONE_ZERO_BOUND && dbm[2] == ZONE_INFINITY) {
            uint32_t* block = allocateBlock(context, allocate, offset, 1);
            block[offset] = 2 | (kPairsInt32 << 16);
            return block;
        }
        const bool isShort = fitsShort(dbm, dim);
        uint32_t* block = allocateBlock(context, allocate, offset, 1 + valueWords(2, isShort));
        block[offset] = 2 | ((isShort ? kFullInt16 : kFullInt32) << 16);
        ValueWriter out(block + offset + 1, isShort);
        out.put(dbm[1]);
        out.put(dbm[2]);
        return block;
    }

    const bool isShort = allowShort && fitsShort(dbm, dim);
    auto writeFull = [&]() {
        uint32_t* block = allocateBlock(context, allocate, offset, 1 + valueWords(offDiagonal, isShort));
        block[offset] = dim | ((isShort ? kFullInt16 : kFullInt32) << 16);
        ValueWriter out(block + offset + 1, isShort);
        for (uint32_t i = 0; i < dim; ++i) {
            for (uint32_t j = 0; j < dim; ++j) {
                if (i != j)
                    out.put(dbm[static_cast<size_t>(i) * dim + j]);
            }
        }
        return block;
    };
    if (!minimal)
        return writeFull();

    const uint32_t gWords = graphWords(dim);
    WordBuffer<kFrameGraphWords> graphBuffer(gWords);
    uint32_t* graph = graphBuffer.data();
    uint32_t count = 0;
    if (graphIn) {
        for (uint32_t w = 0; w < gWords; ++w) {
            graph[w] = graphIn[w];
            count += static_cast<uint32_t>(std::popcount(graph[w]));
        }
    } else {
        count = zone_minimalGraph(dbm, dim, graph);
    }
    // Lower bounds that say no more than x_i >= 0 are implied by the form.
    for (uint32_t i = 1; i < dim; ++i) {
        if (testBit(graph, i) && dbm[i] > 0) {
            clearBit(graph, i);
            --count;
        }
    }
    if (count == 0) {
        uint32_t* block = allocateBlock(context, allocate, offset, 1);
        block[offset] = dim | (kPairsInt32 << 16);
        return block;
    }

    const uint32_t large = count >= kLargeCount ? 1 : 0;
    const uint32_t width = dim <= 16 ? 0 : dim <= 256 ? 1 : 2;
    const uint32_t indexWords = width == 0 ? (count + 3) / 4 : width == 1 ? (count + 1) / 2 : count;
    const uint64_t fullSize = 1 + valueWords(offDiagonal, isShort);
    const uint64_t bitsSize = 1 + large + valueWords(count, isShort) + static_cast<uint64_t>(gWords);
    const uint64_t pairsSize = 1 + large + valueWords(count, isShort) + static_cast<uint64_t>(indexWords);
    uint32_t format;
    if (bitsSize < fullSize && pairsSize >= bitsSize)
        format = kBitsInt32;
    else if (fullSize <= bitsSize && pairsSize >= fullSize)
        return writeFull();
    else
        format = kPairsInt32;

    const uint32_t size = static_cast<uint32_t>(format == kBitsInt32 ? bitsSize : pairsSize);
    uint32_t* block = allocateBlock(context, allocate, offset, size);
    uint32_t* word = block + offset;
    uint32_t header = dim | ((format + (isShort ? kShortFlag : 0)) << 16);
    if (format == kPairsInt32)
        header |= width << 19;
    header |= large ? kLargeCountFlag : count << 22;
    *word++ = header;
    if (large)
        *word++ = count;
    // The marked entries in row-major order, word by word of the graph.
    auto forEachMarked = [&](auto f) {
        for (uint32_t g = 0; g < gWords; ++g)
            for (uint32_t bits = graph[g]; bits != 0; bits &= bits - 1)
                f(static_cast<size_t>(g) * 32 + static_cast<uint32_t>(std::countr_zero(bits)));
    };
    ValueWriter values(word, isShort);
    forEachMarked([&](size_t k) { values.put(dbm[k]); });
    word = values.end();
    if (format == kBitsInt32) {
        for (uint32_t w = 0; w < gWords; ++w)
            word[w] = graph[w];
        return block;
    }
    const uint32_t w = 4u << width;
    const uint32_t perWordShift = 2 - width;
    const uint32_t slotMask = (1u << perWordShift) - 1;
    for (uint32_t n = 0; n < indexWords; ++n)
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

}  // namespace

uint32_t* zone_pack(const RawBound* dbm, uint32_t dim, bool minimal, bool allowShort, void* context,
                    int32_t* (*allocate)(uint32_t nwords, void* context),
                    void (*)(int32_t* block, uint32_t nwords, void* context), uint32_t offset)
{
    return pack(dbm, dim, minimal, allowShort, context, allocate, offset, nullptr);
}

uint32_t* zone_packWithGraph(const RawBound* dbm, uint32_t dim, const uint32_t* graphBits, bool allowShort,
                             void* context, int32_t* (*allocate)(uint32_t nwords, void* context),
                             void (*)(int32_t* block, uint32_t nwords, void* context), uint32_t offset)
{
    return pack(dbm, dim, true, allowShort, context, allocate, offset, graphBits);
}

namespace {

constexpr uint32_t kFrameEdges = 1024;
// From this dimension on zone_unpack builds the closed rows one by one.
constexpr uint32_t kUnpackByRowsDim = 12;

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
    // The stored constraints as out-edges per row (a counting sort; the
    // writer's row-major order needs no moves, but the reader does not rely
    // on it).
    WordBuffer<ZONE_FRAME_DIM + 1> startBuffer(dim + 1);
    WordBuffer<kFrameEdges> rowBuffer(h.count), targetBuffer(h.count), weightBuffer(h.count);
    uint32_t* start = startBuffer.data();
    uint32_t* rowOf = rowBuffer.data();
    uint32_t* target = targetBuffer.data();
    RawBound* weight = reinterpret_cast<RawBound*>(weightBuffer.data());
    for (uint32_t i = 0; i <= dim; ++i)
        start[i] = 0;
    uint32_t edges = 0;
    bool ordered = true;
    forEachStoredEntry(h, [&](uint32_t i, uint32_t j, RawBound v) {
        if (v < ZONE_INFINITY && i < dim && j < dim) {
            ordered = ordered && (edges == 0 || rowOf[edges - 1] <= i);
            rowOf[edges] = i;
            target[edges] = j;
            weight[edges] = v;
            ++edges;
            ++start[i + 1];
        }
    });
    for (uint32_t i = 0; i < dim; ++i)
        start[i + 1] += start[i];
    WordBuffer<ZONE_FRAME_DIM> queueBuffer(dim), queuedBuffer(dim);
    uint32_t* queue = queueBuffer.data();
    uint32_t* queued = queuedBuffer.data();
    if (!ordered) {
        WordBuffer<kFrameEdges> sortedTarget(edges), sortedWeight(edges);
        uint32_t* fill = queue;
        for (uint32_t i = 0; i < dim; ++i)
            fill[i] = start[i];
        for (uint32_t e = 0; e < edges; ++e) {
            const uint32_t slot = fill[rowOf[e]]++;
            sortedTarget.data()[slot] = target[e];
            sortedWeight.data()[slot] = static_cast<uint32_t>(weight[e]);
        }
        for (uint32_t e = 0; e < edges; ++e) {
            target[e] = sortedTarget.data()[e];
            weight[e] = static_cast<RawBound>(sortedWeight.data()[e]);
        }
    }
    for (uint32_t j = 0; j < dim; ++j)
        queued[j] = 0;

    // Label-correcting shortest paths from each source, first in first out:
    // without a negative cycle that ends within dim rounds of at most dim
    // clocks each, so more steps mean a contradiction.  The queued flags are
    // all clear again at the end of every row.
    const uint64_t maxSteps = static_cast<uint64_t>(dim) * dim;
    for (uint32_t s = 0; s < dim; ++s) {
        if (s != 0 && !wanted(s))
            continue;
        RawBound* dist = out + static_cast<size_t>(s) * dim;
        for (uint32_t j = 0; j < dim; ++j)
            dist[j] = ZONE_INFINITY;
        dist[s] = ZONE_ZERO_BOUND;
        if (s != 0 && start[s] == start[s + 1]) {
            // Nothing bounds x_s from above: the row says x_s - x_s <= 0.
            if (!rowDone(s))
                return 0;
            continue;
        }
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
                return -1;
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
                for (uint32_t j = 1; j < dim; ++j)
                    relax(j, du);
            }
            for (uint32_t e = start[u]; e < start[u + 1]; ++e)
                relax(target[e], zone_addBounds(du, weight[e]));
        }
        if (s != 0 && dist[0] < ZONE_INFINITY) {
            // A shortest path that meets the reference clock is one to it
            // that does not pass it and then one of row 0, which is done: the
            // queue never floods every clock from the reference clock again.
            const RawBound d0 = dist[0];
            for (uint32_t j = 1; j < dim; ++j) {
                if (out[j] < ZONE_INFINITY) {
                    const RawBound d = zone_addBounds(d0, out[j]);
                    if (d < dist[j])
                        dist[j] = d;
                }
            }
        }
        if (dist[s] < ZONE_ZERO_BOUND)
            return -1;
        if (!rowDone(s))
            return 0;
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
        return head + values + graphWords(h.dim);
    const uint32_t index = h.width == 0 ? (h.count + 3) / 4 : h.width == 1 ? (h.count + 1) / 2 : h.count;
    return head + values + index;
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
                out[static_cast<size_t>(i) * dim + j] = i == j ? ZONE_ZERO_BOUND : readValue(h.payload, n++, isShort);
            }
        }
        return dim;
    }
    // Small matrices close faster than their rows are built one by one.
    auto every = [](uint32_t) { return true; };
    if (dim >= kUnpackByRowsDim && closeSparseRows(h, out, every, every) >= 0)
        return dim;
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

// Marks in rows (one bit per clock) the rows of the constraints of the
// matrix's minimal graph that the packed zone's stored constraints (stored,
// a bit matrix) leave open; answers false when none is left.  A stored
// constraint that the matrix allows holds for the packed zone, whose stored
// values are its own closed entries, and so does a lower bound of the matrix
// that says no more than x_k >= 0.
bool openGraphRows(const RawBound* dbm, uint32_t dim, const uint32_t* graph, const uint32_t* stored, uint32_t* rows)
{
    for (uint32_t w = 0; w < (dim + 31) / 32; ++w)
        rows[w] = 0;
    bool open = false;
    const uint32_t words = graphWords(dim);
    for (uint32_t w = 0; w < words; ++w) {
        uint32_t rest = graph[w] & ~stored[w];
        while (rest != 0) {
            const size_t k = static_cast<size_t>(w) * 32 + std::countr_zero(rest);
            rest &= rest - 1;
            if (k < dim && dbm[k] >= ZONE_ZERO_BOUND)
                continue;
            setBit(rows, k / dim);
            open = true;
        }
    }
    return open;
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
                zone_minimalGraph(dbm, dim, graph->bits);
                graph->ready = true;
            }
            WordBuffer<kFrameGraphWords> storedBuffer(graphWords(dim));
            uint32_t* stored = storedBuffer.data();
            for (uint32_t w = 0; w < graphWords(dim); ++w)
                stored[w] = 0;
            forEachStored(h, [&](size_t k, RawBound) {
                setBit(stored, k);
                return true;
            });
            if (!openGraphRows(dbm, dim, graph->bits, stored, rows))
                return included ? ZoneRelation::Equal : ZoneRelation::Superset;
        }
        // The packed zone's closed rows one by one, each compared with the
        // matrix's at once: most comparisons end after a few rows.
        const int inside = closeSparseRows(
            h, scratch, [&](uint32_t s) { return !graph || testBit(rows, s); },
            [&](uint32_t s) {
                const RawBound* row = dbm + static_cast<size_t>(s) * dim;
                const RawBound* packedRow = scratch + static_cast<size_t>(s) * dim;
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

// Relation of a closed matrix to a packed zone; graph as
// zone_relationToPackedOverGraph takes it (null: none); lazily: Subset
// whenever the matrix is included (scratch given).
ZoneRelation relationToPacked(const RawBound* dbm, uint32_t dim, const uint32_t* packed, RawBound* scratch,
                              ZoneGraphCache* graph, bool lazily)
{
    const uint32_t packedDim = packed[0] & 0xffffu;
    if (packed[0] == 1 || packedDim != dim) {
        if (dim == 1 && packedDim == 1 && dbm[0] == ZONE_ZERO_BOUND)
            return scratch && !lazily ? ZoneRelation::Equal : ZoneRelation::Subset;
        return ZoneRelation::Different;
    }
    const Header h = readHeader(packed, ZONE_FATAL_RELATION);
    if (h.format >= kBitsInt32) {
        if (scratch)
            return relationToSparse(dbm, dim, h, packed, scratch, graph, lazily);
        bool holds = true;
        forEachStored(h, [&](size_t k, RawBound v) {
            holds = v >= dbm[k];
            return holds;
        });
        return holds ? ZoneRelation::Subset : ZoneRelation::Different;
    }

    // Full forms: entry by entry, as zone_relation.  Bit 0: the matrix
    // includes the packed zone; bit 1: the packed zone includes the matrix.
    const bool isShort = h.format == kFullInt16;
    uint32_t possible = scratch ? 3u : 2u;
    uint32_t n = 0;
    for (uint32_t i = 0; i < dim && possible != 0; ++i) {
        const RawBound* row = dbm + static_cast<size_t>(i) * dim;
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
    if (lazily && (possible & 2u) != 0)
        return ZoneRelation::Subset;
    return static_cast<ZoneRelation>(possible);
}

}  // namespace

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
