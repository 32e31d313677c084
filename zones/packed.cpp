// The writer and the reader of packed zones: the choice of a form and its
// words (zone_pack), their size (zone_packedWords), and the decoding
// (zone_unpack): a sparse form through its core, by rows of shortest paths,
// or by the plain closure of its stored constraints (zone_unpackByClosure).
#include "zones/packed.h"

#include <algorithm>
#include <bit>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <new>

#include "zones/packedformat.h"
#include "zones/packedrows.h"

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

uint32_t* allocateBlock(void* context, int32_t* (*allocate)(uint32_t, void*), uint32_t offset, uint32_t size)
{
    int32_t* block = allocate(offset + size, context);
    if (!block)
        throw std::bad_alloc();
    return reinterpret_cast<uint32_t*>(block);
}

// Where the writer's block comes from.
struct PackTarget
{
    void* context;
    int32_t* (*allocate)(uint32_t nwords, void* context);
    uint32_t offset;

    uint32_t* block(uint32_t size) const { return allocateBlock(context, allocate, offset, size); }
};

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

// From this dimension on zone_unpack builds the closed rows one by one.
constexpr uint32_t kUnpackByRowsDim = 12;

// closeThroughCore's answer when it leaves the form to closeSparseRows.
constexpr int kNotThroughCore = -2;
// The largest core closeThroughCore closes as a matrix in the frame.
constexpr uint32_t kMaxCoreDim = 64;
// In the core's matrix no path is kNoPath, the loosest bound of the add
// range: far above every path where no sum leaves the range (below 2^28
// either way), and so is every sum with it, so that the entries from
// kPathLimit on are no path and every sum adds two bounds of the add range.
constexpr RawBound kNoPath = ZONE_ADD_MAX;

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
// costs far less than a label-correcting walk per row.
//
// One phase per member, run in order by close; the arrays are the frame's
// (some 73 KiB), filled by the phases and read by those after them.
struct CoreClosure
{
    // Answers 1, or -1 when the constraints contradict each other (out is
    // then not a closed matrix); kNotThroughCore, with nothing written, when
    // a sum might leave the range (closeSparseRows clamps), the core is too
    // large for the frame or would close slower than the rows are walked, or
    // the constraints are too many.
    int close(const Header& h, RawBound* out);

    // The stored constraints within the dimension, and the clocks with one of
    // their own marked in coreOf; false when a sum might leave the range.
    bool collect(const Header& h);
    // Numbers the core clocks; false when they are too many for the frame.
    bool placeCore();
    // The constraints among core clocks as a k x k matrix, those from the
    // reference clock to leaves in toOther, and the number of the others per
    // core place; false when one contradicts itself.
    bool connectCore();
    // The constraints into leaves from the other core clocks, grouped by
    // their clocks' core places.
    void groupLeaves();
    // Takes out the clocks that lead to one core clock only, as long as
    // there are; answers 1, -1 on a contradiction, kNotThroughCore when the
    // records are too many.
    int takeOutSingleLeads();
    // The records by their clocks' core places, each clock's latest first.
    void groupRecords();
    // Closes the clocks left in the core; answers 1, -1 on a contradiction,
    // kNotThroughCore when the closure would cost more than the rows.
    int closeCore();
    // The rows of the leaves and of the clocks left in the core.
    void writeCoreRows(RawBound* out) const;
    // The rows of the clocks taken out; answers 1, or -1 on a contradiction.
    int writeTakenRows(RawBound* out) const;
    // Lowers the entries of row that the constraints from core place c into
    // leaves reach, after the row's entry of c's clock.
    void addLeaves(RawBound* row, uint32_t c) const;

    static constexpr uint32_t kOutOfCore = ~0u;

    uint32_t dim = 0;
    // The stored constraints (from[e], to[e], weight[e]) for e < n.
    uint32_t n = 0;
    uint32_t from[kFrameEdges], to[kFrameEdges];
    RawBound weight[kFrameEdges];
    // coreOf[c]: c's place in the core, or kOutOfCore; clockOf[a] the clock
    // at place a, for a < k.
    uint32_t k = 0;
    uint32_t coreOf[ZONE_FRAME_DIM];
    uint32_t clockOf[kMaxCoreDim];
    // edge: the core's k x k matrix (no path where there is none, x_c >= 0
    // from the reference clock).  Constraints into leaves: from the
    // reference clock in the row toOther, the rest as (leafTo, leafWeight)
    // from leafStart[a] to leafStart[a + 1] for core place a.
    RawBound edge[kMaxCoreDim * kMaxCoreDim];
    RawBound toOther[ZONE_FRAME_DIM];
    uint32_t leafStart[kMaxCoreDim + 1];
    uint32_t leafTo[kFrameEdges];
    RawBound leafWeight[kFrameEdges];
    // taken[q] the q-th clock taken out (takenAt its inverse), next[q] its
    // core clock and nextWeight[q] the constraint to it.  The constraints
    // into it from the clocks then in the core, but the reference clock's
    // (which stays in toOther), are kept as (recordFrom, recordTo,
    // recordWeight), at most kFrameEdges of them; byFrom lists them from
    // recordStart[a] to recordStart[a + 1] for core place a.  inCore: the
    // core places left.  Bit sets of the core clocks each clock leads to
    // (leadsTo) and that lead to it (ledFrom) find the clocks to take out.
    uint64_t leadsTo[kMaxCoreDim], ledFrom[kMaxCoreDim];
    uint64_t inCore = 0;
    uint32_t takenCount = 0, records = 0;
    uint32_t taken[kMaxCoreDim], next[kMaxCoreDim], takenAt[kMaxCoreDim];
    RawBound nextWeight[kMaxCoreDim];
    uint32_t recordFrom[kFrameEdges], recordTo[kFrameEdges];
    RawBound recordWeight[kFrameEdges];
    uint32_t recordStart[kMaxCoreDim + 1], byFrom[kFrameEdges];
    // The closure of the m clocks left in the core (stay[r] the core place
    // of the r-th), in rows of mp entries (a multiple of four, the last ones
    // no path).
    uint32_t m = 0, mp = 0;
    uint32_t stay[kMaxCoreDim];
    RawBound core[kMaxCoreDim * kMaxCoreDim];
};

int CoreClosure::close(const Header& h, RawBound* out)
{
    dim = h.dim;
    if (dim < 2 || h.count > kFrameEdges || !collect(h) || !placeCore())
        return kNotThroughCore;
    if (!connectCore())
        return -1;
    groupLeaves();
    if (const int result = takeOutSingleLeads(); result != 1)
        return result;
    groupRecords();
    if (const int result = closeCore(); result != 1)
        return result;
    writeCoreRows(out);
    return writeTakenRows(out);
}

bool CoreClosure::collect(const Header& h)
{
    for (uint32_t c = 0; c < dim; ++c)
        coreOf[c] = kOutOfCore;
    coreOf[0] = 0;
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
    return largest * dim * dim < kPathLimit;
}

bool CoreClosure::placeCore()
{
    for (uint32_t c = 0; c < dim; ++c) {
        if (coreOf[c] == kOutOfCore)
            continue;
        if (k == kMaxCoreDim)
            return false;
        coreOf[c] = k;
        clockOf[k++] = c;
    }
    return true;
}

bool CoreClosure::connectCore()
{
    for (uint32_t a = 0; a < k * k; ++a)
        edge[a] = kNoPath;
    for (uint32_t a = 0; a < k; ++a) {
        edge[a] = ZONE_ZERO_BOUND;
        edge[a * k + a] = ZONE_ZERO_BOUND;
    }
    for (uint32_t j = 0; j < dim; ++j)
        toOther[j] = ZONE_ZERO_BOUND;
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
            return false;
        leafStart[a + 1] += leafStart[a];
    }
    return true;
}

void CoreClosure::groupLeaves()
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

int CoreClosure::takeOutSingleLeads()
{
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
    auto single = [](uint64_t set) { return set != 0 && (set & (set - 1)) == 0; };
    uint32_t work[kMaxCoreDim];
    uint64_t inWork = 0;
    uint32_t pending = 0;
    for (uint32_t a = 1; a < k; ++a)
        if (single(leadsTo[a])) {
            inWork |= bitOf(a);
            work[pending++] = a;
        }
    inCore = everyClock;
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
        for (uint64_t senders = ledFrom[u]; senders != 0; senders &= senders - 1) {
            const uint32_t x = static_cast<uint32_t>(std::countr_zero(senders));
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
            const RawBound through = zone_addInRange(a, ut);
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
    return 1;
}

void CoreClosure::groupRecords()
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

// The plain closure, stopped at the first diagonal below <= 0: before it
// every entry is a path without a cycle, so that no sum leaves the range,
// and the sums through kNoPath stay above every path.  The pivot row is
// copied out and the rows run in whole groups of four, so that the rows it
// improves are vector code.
int CoreClosure::closeCore()
{
    for (uint64_t left = inCore; left != 0; left &= left - 1)
        stay[m++] = static_cast<uint32_t>(std::countr_zero(left));
    // The closure costs about m^3 steps, a walk per core row about one per
    // constraint and round.
    if (m * m > 32 * (n + 1))
        return kNotThroughCore;
    mp = (m + 3) & ~3u;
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
            if (i == p || ip >= kPathLimit)
                continue;
            for (uint32_t j = 0; j < mp; j += 4) {
                for (uint32_t q = j; q < j + 4; ++q) {
                    const RawBound d = zone_addInRange(ip, pivot[q]);
                    rowI[q] = d < rowI[q] ? d : rowI[q];
                }
            }
            if (rowI[i] < ZONE_ZERO_BOUND)
                return -1;
        }
    }
    return 1;
}

void CoreClosure::addLeaves(RawBound* row, uint32_t c) const
{
    const RawBound a = row[clockOf[c]];
    if (a == ZONE_INFINITY)
        return;
    for (uint32_t e = leafStart[c]; e < leafStart[c + 1]; ++e) {
        RawBound& cell = row[leafTo[e]];
        cell = std::min(cell, zone_addInRange(a, leafWeight[e]));
    }
}

// A leaf's row says x_s - x_s <= 0 alone.  A row of a clock left in the
// core: through the reference clock (toOther is finite throughout), the
// core's closure, the columns of the clocks taken out (the last first: the
// clocks of the constraints into one were in the core when it was taken,
// so are still there or were taken later), then the leaves.
void CoreClosure::writeCoreRows(RawBound* out) const
{
    for (uint32_t s = 0; s < dim; ++s) {
        if (coreOf[s] == kOutOfCore)
            resetRow(zone_row(out, dim, s), dim, s);
    }
    for (uint32_t r = 0; r < m; ++r) {
        RawBound* row = zone_row(out, dim, clockOf[stay[r]]);
        const RawBound* rowC = core + r * mp;
        const RawBound s0 = rowC[0];
        if (s0 >= kPathLimit) {
            for (uint32_t j = 0; j < dim; ++j)
                row[j] = ZONE_INFINITY;
        } else {
            for (uint32_t j = 0; j < dim; ++j)
                row[j] = zone_addInRange(s0, toOther[j]);
        }
        for (uint32_t c = 0; c < m; ++c)
            row[clockOf[stay[c]]] = rowC[c] < kPathLimit ? rowC[c] : ZONE_INFINITY;
        for (uint32_t e = records; e-- > 0;) {
            const RawBound a = row[clockOf[recordFrom[e]]];
            RawBound& cell = row[clockOf[recordTo[e]]];
            if (a != ZONE_INFINITY)
                cell = std::min(cell, zone_addInRange(a, recordWeight[e]));
        }
        for (uint32_t c = 1; c < k; ++c)
            addLeaves(row, c);
    }
}

// The rows of the clocks taken out, the last first: t's after (u, t),
// which holds every path through t; the others leave u by the constraints
// recorded from it, to clocks taken before it, and go on only from the
// entries they lower.
int CoreClosure::writeTakenRows(RawBound* out) const
{
    for (uint32_t q = takenCount; q-- > 0;) {
        const uint32_t u = taken[q];
        RawBound* row = zone_row(out, dim, clockOf[u]);
        const RawBound* rowT = zone_row(out, dim, clockOf[next[q]]);
        const RawBound ut = nextWeight[q];
        for (uint32_t j = 0; j < dim; ++j) {
            const RawBound tj = rowT[j];
            const RawBound d = zone_addInRangeLane(ut, tj);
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
                const RawBound d = zone_addInRange(a, recordWeight[r]);
                RawBound& cell = row[clockOf[recordTo[r]]];
                if (d < cell) {
                    cell = d;
                    lowered |= bitOf(takenAt[recordTo[r]]);
                }
            }
            addLeaves(row, x);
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

int closeThroughCore(const Header& h, RawBound* out)
{
    CoreClosure closure;
    return closure.close(h, out);
}

// zone_unpackByClosure of a form whose header word is above 1, read into h.
uint32_t unpackByClosure(const Header& h, RawBound* out)
{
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
    zone_init(out, dim);
    forEachStored(h, [out](size_t k, RawBound v) {
        out[k] = v;
        return true;
    });
    zone_close(out, dim);
    return dim;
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
    if (packed[0] <= 1)
        return zone_unpackByClosure(out, packed);
    const Header h = readHeader(packed, ZONE_FATAL_READ);
    // Small matrices close faster than their rows are built one by one.
    if (h.dim >= kUnpackByRowsDim && h.format >= kBitsInt32) {
        auto every = [](uint32_t) { return true; };
        const int closed = closeThroughCore(h, out);
        if (closed >= 0 || (closed == kNotThroughCore && closeSparseRows(h, out, every, every) >= 0))
            return h.dim;
    }
    // Small, or a full form, or contradicting constraints (as the closure
    // leaves them), or too many.
    return unpackByClosure(h, out);
}

uint32_t zone_unpackByClosure(RawBound* out, const uint32_t* packed)
{
    if (packed[0] <= 1) {
        out[0] = ZONE_ZERO_BOUND;
        return packed[0];
    }
    return unpackByClosure(readHeader(packed, ZONE_FATAL_READ), out);
}
