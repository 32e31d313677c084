// The closed rows of a sparse packed form by shortest paths over its stored
// constraints (StoredEdges, shortestPathsFrom, closeSparseRows), for the
// reader and the relations to a packed zone (not part of the library's
// interface).  Internal linkage in each file that includes it, as in
// zones/packedformat.h.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstdlib>

#include "zones/dbm.h"
#include "zones/packedformat.h"

namespace {

// The stored constraints the rows take in the frame at most.
constexpr uint32_t kFrameEdges = 1024;
// A label is the sum of at most dim * dim constraints (the steps of a
// walk): where the largest value times dim * dim stays below kPathLimit,
// half the add range, every label and every constraint lie in the add
// range, and so their sums need no clamp.
constexpr RawBound kPathLimit = (ZONE_ADD_LIMIT + 1) / 2;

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
    edges.exact = largest * dim * dim < kPathLimit;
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
            relax(target[e], Exact ? zone_addInRange(du, w) : zone_addBounds(du, w));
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
            const RawBound d = zone_addInRange(d0, rowZero[j]);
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

}  // namespace
