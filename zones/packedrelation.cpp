// The relations of a closed matrix to a packed zone (zone_relationToPacked
// and its lazy and graph-led forms, zone_includedInPacked): a full form entry
// by entry, a sparse form through its stored constraints.
#include "zones/packed.h"

#include <bit>
#include <cstddef>
#include <cstdint>

#include "zones/dbm.h"
#include "zones/minimalgraph.h"
#include "zones/packedformat.h"
#include "zones/packedrows.h"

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
                reached = zone_addInRange(key, w) <= bound;
                continue;
            }
            for (uint32_t e = edges.start[u]; e < edges.start[u + 1]; ++e) {
                const uint32_t v = edges.target[e];
                const RawBound w = reduced[e];
                const RawBound d = zone_addInRange(key, w);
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

// Whether the packed zone lies inside the matrix, settled on the matrix's
// minimal graph (computed into graph first, unless row 0 settles it):
// answers true with the relation in relation (included as for
// relationToSparse), or false with the rows of the graph's open
// constraints marked in rows, for their closed rows to settle it.
bool relationOverGraph(const RawBound* dbm, uint32_t dim, const Header& h, const uint32_t* packed, RawBound* scratch,
                       ZoneGraphCache* graph, bool included, uint32_t* rows, ZoneRelation& relation)
{
    if (!graph->ready) {
        // Before the graph, row 0 when the caller asks: when it does not lie
        // inside the matrix's, no graph is needed.
        if (graph->rowZeroFirst) {
            ++graph->rowZeroTried;
            if (rowZeroOutside(h, dbm, scratch)) {
                ++graph->rowZeroSettled;
                relation = included ? ZoneRelation::Subset : ZoneRelation::Different;
                return true;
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
    if (openCount == 0) {
        relation = included ? ZoneRelation::Equal : ZoneRelation::Superset;
        return true;
    }
    if (openCount > kOpenListed)
        return false;
    StoredRowZero zero(h, dbm, scratch);
    const int inside = insideByPaths(h, dbm, zero, open, openCount);
    if (inside == kNotByPaths)
        return false;
    if (inside < 0) {
        zone_unpack(scratch, packed);
        relation = zone_relation(dbm, scratch, dim);
    } else {
        relation = static_cast<ZoneRelation>((inside ? 1u : 0u) | (included ? 2u : 0u));
    }
    return true;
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
    if (!mayInclude) {
        if (!included)
            return ZoneRelation::Different;
        for (uint32_t i = 1; i < dim; ++i) {
            if (dbm[i] > ZONE_ZERO_BOUND)
                return ZoneRelation::Different;
        }
        return ZoneRelation::Subset;
    }
    if (included) {
        for (uint32_t i = 1; i < dim && included; ++i)
            included = dbm[i] <= ZONE_ZERO_BOUND;
        if (included && lazily)
            return ZoneRelation::Subset;
    }
    WordBuffer<(ZONE_FRAME_DIM + 31) / 32> rowBuffer((dim + 31) / 32);
    uint32_t* rows = rowBuffer.data();
    ZoneRelation relation;
    if (graph && relationOverGraph(dbm, dim, h, packed, scratch, graph, included, rows, relation))
        return relation;
    // The packed zone's closed rows one by one, each compared with the
    // matrix's at once: most comparisons end after a few rows.  The lambdas
    // hold copies, so that the locals they name stay in registers.
    const int inside = closeSparseRows(
        h, scratch, [graph, rows](uint32_t s) { return !graph || testBit(rows, s); },
        [dbm, dim, scratch](uint32_t s) {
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
