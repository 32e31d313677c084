/*
 * Turns each location of every process into a short list of clock bounds and, for each state,
 * merges the lists of its current locations into one bound vector to extrapolate the zone against.
 * start walks the system once: collectLocalBounds gathers the bounds per location and propagates
 * them, the result is flattened into entries, starts and firstLocation, and buildSegments lays out
 * lazily filled tables over groups of processes. mergeAt picks table rows by mixed-radix index and
 * falls back to mergeEach for states the tables do not cover. The two push methods hand lower()
 * and upper() to the zone extrapolations.
 */
#include "engine/stages/localnormalisation.h"

#include <algorithm>

#include "engine/stages/propertykeys.h"
#include "model/errors.h"
#include "model/location.h"
#include "model/pooledstate.h"
#include "model/process.h"
#include "model/state.h"
#include "model/system.h"
#include "model/transition.h"
#include "zones/bounds.h"
#include "zones/extrapolation.h"

namespace {

// The info of one location's invariant and of one edge's clock guard.
NormalisationInfo infoOf(ControlState* location)
{
    // A fresh info per call, so only this location's invariant is collected; the caller reads it
    // back through the info's everywhere bounds.
    NormalisationInfo n;
    location->accept(n);
    return n;
}

// Likewise for one edge: through visitTransition its guard and update alone land in the fresh
// info's everywhere bounds.
NormalisationInfo infoOf(Transition* edge)
{
    NormalisationInfo n;
    edge->accept(n);
    return n;
}

// True when the edge writes clock k, which is where a bound stops flowing back from the edge's
// target to its source.
bool assigns(const Transition* edge, int32_t k)
{
    return edge->clocksWritten.count(k) != 0;
}

using Pair = LocatedNormalisationFilter::Pair;

// Raises each half of v to the matching half of from independently and reports whether either
// grew; the fixed point below stops once no call reports a change. Example: v = (2, 7) raised by
// (5, 3) becomes (5, 7) and returns true.
bool raisePair(Pair& v, const Pair& from)
{
    bool changed = false;
    if (from.first > v.first) {
        v.first = from.first;
        changed = true;
    }
    if (from.second > v.second) {
        v.second = from.second;
        changed = true;
    }
    return changed;
}

// The bounds per process, per location, per clock, as described at
// LocatedNormalisationFilter.
std::vector<std::vector<std::vector<Pair>>> collectLocalBounds(System& system, const NormalisationInfo& info,
                                                               int32_t clockCount)
{
    const size_t count = static_cast<size_t>(clockCount);
    // One table per process index, so a null process still holds its slot but has no locations;
    // start then records it with a location count of 0.
    std::vector<std::vector<std::vector<Pair>>> bounds(static_cast<size_t>(system.getProcessCount()));
    for (int p = 0; p < system.getProcessCount(); ++p) {
        Process* process = system.getProcess(p);
        std::vector<std::vector<Pair>>& table = bounds[static_cast<size_t>(p)];
        if (process == nullptr)
            continue;
        // Every clock of every location starts at ZONE_INACTIVE_CLOCK, and raisePair only ever
        // raises, so a clock that nothing bounds stays there.
        table.assign(static_cast<size_t>(process->getLocationCount()),
                     std::vector<Pair>(count, Pair(ZONE_INACTIVE_CLOCK, ZONE_INACTIVE_CLOCK)));
        // Merges only the first count clocks: the surplus of a longer info is ignored and a
        // shorter one leaves the rest untouched. It reads n.upper at every index where it reads
        // n.lower.
        auto mergeBounds = [&](std::vector<Pair>& v, const NormalisationInfo::Bounds& n) {
            for (size_t k = 0; k < count && k < n.lower.size(); ++k)
                raisePair(v[k], Pair(n.lower[k], n.upper[k]));
        };
        for (int l = 0; l < process->getLocationCount(); ++l) {
            std::vector<Pair>& v = table[static_cast<size_t>(l)];
            ControlState* location = process->locations[static_cast<size_t>(l)];
            // Each merge takes a maximum, so their order does not matter: the global bounds, those
            // the info placed at (p, l), then the location's invariant and the guards of the edges
            // leaving it.
            mergeBounds(v, info.everywhere);
            const auto here = info.located.find({p, l});
            if (here != info.located.end())
                mergeBounds(v, here->second);
            // A missing location object still gets the info's bounds, but none of its own.
            if (location == nullptr)
                continue;
            mergeBounds(v, infoOf(location).everywhere);
            // The process's edges that leave l: the same set as its outgoing
            // lists, and independent of whether those were filled.
            for (const ObjectHandle<Transition>& edge : process->getTransitions())
                if (edge->source == location)
                    mergeBounds(v, infoOf(edge.get()).everywhere);
        }
        // Propagates backwards until nothing changes: for each edge and each clock it does not
        // write, the source takes the maximum of its own bounds and the target's. It ends because
        // values only grow and each is one already in the table. Example: L0 -> L1 -> L2 with x <=
        // 5 at L2 and the L0 -> L1 edge resetting x: L1 gets 5, L0 does not.
        for (bool changed = true; changed;) {
            changed = false;
            for (const ObjectHandle<Transition>& edge : process->getTransitions()) {
                if (!edge->source || !edge->target)
                    continue;
                // The table is indexed by the locations' number fields, so these must lie within
                // the process's location count.
                std::vector<Pair>& src = table[static_cast<size_t>(edge->source->number)];
                const std::vector<Pair>& tgt = table[static_cast<size_t>(edge->target->number)];
                for (int32_t k = 0; k < clockCount; ++k)
                    if (!assigns(edge.get(), k) && raisePair(src[static_cast<size_t>(k)], tgt[static_cast<size_t>(k)]))
                        changed = true;
            }
        }
    }
    return bounds;
}

}  // namespace

// The info is copied in, and a null info value leaves the one already held in place.
void LocatedNormalisationFilter::setProperty(const char* key, void* value)
{
    if (key == PropertyKey::SYSTEM)
        system = static_cast<System*>(value);
    else if (key == PropertyKey::EXPRESSION_INFO && value != nullptr)
        info = *static_cast<const NormalisationInfo*>(value);
}

void LocatedNormalisationFilter::start()
{
    // Rebuilds every table from scratch, so a start after setProperty uses the new system and
    // info; pointers returned by an earlier mergeAt are void afterwards.
    clockCount = normalisationClockCount();
    entries.clear();
    // Both vectors begin with 0, so the entries of location k span starts[k] to starts[k + 1] and
    // the locations of process p span firstLocation[p] to firstLocation[p + 1]. Example: processes
    // of 2 and 3 locations give firstLocation {0, 2, 5} and six starts.
    starts.assign(1, 0);
    firstLocation.assign(1, 0);
    // These are mergeEach's buffers, sized for the clocks here and grown there for wider zones.
    lowerBounds.assign(static_cast<size_t>(clockCount), ZONE_INACTIVE_CLOCK);
    upperBounds.assign(static_cast<size_t>(clockCount), ZONE_INACTIVE_CLOCK);
    // A clock bounded by nothing at a location leaves the maximum where it
    // is, and so does a bound below ZONE_INACTIVE_CLOCK: neither is kept.
    // Without a system there are no processes, and the tables of an earlier
    // start go all the same.
    if (system) {
        for (const auto& table : collectLocalBounds(*system, info, clockCount)) {
            for (const std::vector<Pair>& location : table) {
                for (size_t k = 0; k < location.size(); ++k) {
                    auto [low, up] = location[k];
                    if ((low <= ZONE_INACTIVE_CLOCK && up <= ZONE_INACTIVE_CLOCK))
                        continue;
                    // For the maximal-bound filter both halves collapse to their maximum, because
                    // mergeLocation then reads only the lower one. Example: (3, 7) is stored as
                    // (7, 7).
                    if (!separate)
                        low = up = std::max(low, up);
                    entries.push_back({static_cast<uint32_t>(k), low, up});
                }
                // Closes this location's span even when it kept no clock, so a location with no
                // bounds still has starts[k] == starts[k + 1].
                starts.push_back(static_cast<uint32_t>(entries.size()));
            }
            // Marks where the next process's locations begin; a null process adds none and so gets
            // a location count of 0.
            firstLocation.push_back(static_cast<uint32_t>(starts.size() - 1));
        }
    }
    buildSegments();
}

namespace {

// The merge tables of one start take at most this many words.
constexpr size_t kTableWords = size_t{1} << 20;
// One table over every process, whose merge reads one row and takes no
// maximum, may take up to this many words (rows are written only when first
// read, so the words of combinations a search never meets stay untouched).
constexpr size_t kWholeTableWords = size_t{1} << 22;

}  // namespace

void LocatedNormalisationFilter::buildSegments()
{
    segments.clear();
    alone.clear();
    const size_t processes = firstLocation.size() - 1;
    counts.resize(processes);
    for (size_t p = 0; p < processes; ++p)
        counts[p] = firstLocation[p + 1] - firstLocation[p];
    strides.assign(processes, 0);
    const size_t width = static_cast<size_t>(clockCount);
    // A separate row holds the lower bounds in its first width words and the upper bounds in the
    // next width.
    rowWords = separate ? 2 * width : width;
    // Scratch that is non-empty after any start, since width is at least 1; mergeAt uses this to
    // tell whether start has run.
    merged.resize(rowWords);
    // One segment over every process when its combinations stay within the
    // whole budget and its table within its words; else each segment takes
    // the next processes while its combinations stay within the budget and
    // the tables within their words.
    uint64_t budget = segmentBudget;
    size_t limit = kTableWords;
    {
        // Multiplies the location counts while the product stays within wholeBudget and its rows
        // within kWholeTableWords; only if every process passes, none with 0 locations, do the
        // larger budget and limit apply. Example: counts {10, 20, 30} with 4-word rows give 6000
        // combinations and 24000 words, both within the defaults, so a single segment covers all
        // three.
        uint64_t all = 1;
        size_t p = 0;
        for (; p < processes && counts[p] != 0 && all * counts[p] <= wholeBudget &&
               all * counts[p] * rowWords <= kWholeTableWords;
             ++p)
            all *= counts[p];
        if (processes != 0 && p == processes) {
            budget = wholeBudget;
            limit = kWholeTableWords;
        }
    }
    size_t words = 0;
    size_t rows = 0;
    // Greedy cut: each segment extends over the following processes while the product of their
    // counts stays within budget and all tables so far within limit; strides[last] is the product
    // of the counts before it in the segment. Example with both budgets at 4096 and counts {10,
    // 20, 30}: 10 * 20 = 200 fits but 6000 does not, so [0, 2) takes rows 0 to 199 with strides
    // {1, 10}, and [2, 3) takes rows 200 to 229.
    for (size_t p = 0; p < processes;) {
        uint64_t combinations = 1;
        size_t last = p;
        for (; last < processes; ++last) {
            const uint64_t count = counts[last];
            if (count == 0 || combinations * count > budget || words + combinations * count * rowWords > limit)
                break;
            strides[last] = static_cast<size_t>(combinations);
            combinations *= count;
        }
        // A process that fits no segment on its own, because it has no locations or more than the
        // budget, is merged from its own bounds on every push.
        if (last == p) {
            alone.push_back(static_cast<uint32_t>(p++));
            continue;
        }
        segments.push_back({static_cast<uint32_t>(p), static_cast<uint32_t>(last), rows});
        words += static_cast<size_t>(combinations) * rowWords;
        rows += static_cast<size_t>(combinations);
        p = last;
    }
    // Rows are made and written when first read.
    rowPages.clear();
    // One page per 64 rows, rounded up: 230 rows make 4 pages, and the last of them holds 38 rows.
    rowPages.resize((rows + pageRows - 1) >> pageRowShift);
    tableRows = rows;
    // The maxima are kept in 2^mergeBits slots when the maximum reads at
    // least mergeWords words beyond the first row.
    keepMerges = alone.empty() && segments.size() >= 2 && (segments.size() - 1) * rowWords >= mergeWords;
    key.assign(segments.size(), 0);
    // No row index reaches the mark of an empty slot.
    mergeKeys.assign(keepMerges ? segments.size() << mergeBits : 0, UINT32_MAX);
    mergeRows.assign(keepMerges ? rowWords << mergeBits : 0, 0);
}

inline const int32_t* LocatedNormalisationFilter::rowAt(const Segment& segment, size_t index,
                                                        const ControlState* const* locations)
{
    // The rows of all segments share one numbering: the segment's firstRow plus the mixed-radix
    // index. Example: row 130 is bit 2 of page 2, at a word offset of 2 * rowWords within that
    // page.
    const size_t row = segment.firstRow + index;
    RowPage& page = rowPages[row >> pageRowShift];
    if ((page.filled >> (row & (pageRows - 1)) & 1) == 0)
        fillPageRow(page, row, segment, locations);
    return page.rows.get() + (row & (pageRows - 1)) * rowWords;
}

void LocatedNormalisationFilter::fillPageRow(RowPage& page, size_t row, const Segment& segment,
                                             const ControlState* const* locations)
{
    // A page is allocated uninitialised on the first fill of any of its rows; only rows whose bit
    // in filled is set are ever read.
    if (page.rows == nullptr) {
        // The last page holds only the rows left.
        const size_t first = row & ~(pageRows - 1);
        page.rows = std::make_unique_for_overwrite<int32_t[]>(std::min(pageRows, tableRows - first) * rowWords);
    }
    fillRow(segment, locations, page.rows.get() + (row & (pageRows - 1)) * rowWords);
    page.filled |= uint64_t{1} << (row & (pageRows - 1));
}

size_t LocatedNormalisationFilter::tableBytes() const
{
    // Counts the page headers by their capacity, plus each allocated page at the number of rows it
    // holds, which for the last page may be fewer than 64.
    size_t bytes = rowPages.capacity() * sizeof(RowPage);
    for (size_t p = 0; p < rowPages.size(); ++p)
        if (rowPages[p].rows != nullptr)
            bytes += std::min(pageRows, tableRows - (p << pageRowShift)) * rowWords * sizeof(int32_t);
    return bytes;
}

void LocatedNormalisationFilter::fillRow(const Segment& segment, const ControlState* const* locations,
                                         int32_t* row) const
{
    const size_t width = static_cast<size_t>(clockCount);
    int32_t* up = separate ? row + width : row;
    // Starts from ZONE_INACTIVE_CLOCK, raises the row by the bounds of each process's current
    // location in the segment, then pins the reference clock to 0 in both halves. Callers have
    // already checked every location against its count.
    std::fill_n(row, rowWords, ZONE_INACTIVE_CLOCK);
    for (uint32_t p = segment.first; p < segment.last; ++p)
        mergeLocation(firstLocation[p] + static_cast<uint32_t>(locations[p]->number), row, up);
    row[0] = 0;
    up[0] = 0;
}

void LocatedNormalisationFilter::mergeLocation(size_t k, int32_t* low, int32_t* up) const
{
    // Walks only the clocks that location k keeps, so the cost follows its bounds and not the
    // clock count; in the maximal mode up aliases low, so only low is written.
    const ClockBound* e = entries.data() + starts[k];
    const ClockBound* last = entries.data() + starts[k + 1];
    if (separate) {
        for (; e != last; ++e) {
            low[e->clock] = std::max(low[e->clock], e->lower);
            up[e->clock] = std::max(up[e->clock], e->upper);
        }
    } else {
        for (; e != last; ++e)
            low[e->clock] = std::max(low[e->clock], e->lower);
    }
}

std::vector<Pair> LocatedNormalisationFilter::pairsOf(int process, int location) const
{
    std::vector<Pair> v(static_cast<size_t>(clockCount), Pair(ZONE_INACTIVE_CLOCK, ZONE_INACTIVE_CLOCK));
    // firstLocation.at throws std::out_of_range for a process past the end, and a location past
    // the process's count throws Bug; clocks the location does not keep read as
    // ZONE_INACTIVE_CLOCK.
    const size_t k = firstLocation.at(static_cast<size_t>(process)) + static_cast<size_t>(location);
    if (k >= firstLocation.at(static_cast<size_t>(process) + 1))
        throw Bug("No location %d in process %d", location, process);
    for (uint32_t e = starts[k]; e < starts[k + 1]; ++e)
        v[entries[e].clock] = Pair(entries[e].lower, entries[e].upper);
    return v;
}

void LocatedNormalisationFilter::mergeAt(const GlobalState* state, size_t dim)
{
    const size_t width = static_cast<size_t>(clockCount);
    const size_t processes = counts.size();
    // The tables (made by start) cover states with every location in place
    // and zones as wide as the clocks.
    if (merged.empty() || static_cast<size_t>(std::max(state->processCount, 0)) < processes || dim > width)
        return mergeEach(state, std::max(dim, width));
    // When start enabled kept maxima they take over; they cover the same states as the tables.
    if (keepMerges)
        return mergeThroughSlots(state);
    const ControlState* const* locations = state->locations();
    const uint32_t* count = counts.data();
    const size_t* stride = strides.data();
    const Segment* segment = segments.data();
    const Segment* const segmentsEnd = segment + segments.size();
    int32_t* out = merged.data();
    const size_t words = rowWords;
    // The merge so far: a table row, then out.
    const int32_t* merge = nullptr;
    // Each segment's row index is the sum of number * stride over its processes, and any location
    // that is missing or numbered past its count sends the whole merge to mergeEach. Example:
    // strides {1, 10} with locations 3 and 7 give index 73.
    for (; segment != segmentsEnd; ++segment) {
        size_t index = 0;
        for (uint32_t p = segment->first; p < segment->last; ++p) {
            const ControlState* location = locations[p];
            if (location == nullptr || static_cast<uint32_t>(location->number) >= count[p])
                return mergeEach(state, width);
            index += static_cast<uint32_t>(location->number) * stride[p];
        }
        const int32_t* row = rowAt(*segment, index, locations);
        // The first row is used in place, without a copy; the second is combined with it into out,
        // and later rows raise out. So with one segment and no alone process, lower() points
        // straight into the table.
        if (merge == out) {
            for (size_t k = 0; k < words; ++k)
                out[k] = std::max(out[k], row[k]);
        } else if (merge != nullptr) {
            for (size_t k = 0; k < words; ++k)
                out[k] = std::max(merge[k], row[k]);
            merge = out;
        } else {
            merge = row;
        }
    }
    // Alone processes, or having no segments at all, need a writable row: the merge so far is
    // copied to out, or out is reset, and then each alone process's bounds are raised into it.
    if (!alone.empty() || merge == nullptr) {
        if (merge == nullptr)
            std::fill_n(out, words, ZONE_INACTIVE_CLOCK);
        else if (merge != out)
            std::copy_n(merge, words, out);
        merge = out;
        int32_t* up = separate ? out + width : out;
        for (uint32_t p : alone) {
            const ControlState* location = locations[p];
            if (location == nullptr || static_cast<uint32_t>(location->number) >= count[p])
                return mergeEach(state, width);
            mergeLocation(firstLocation[p] + static_cast<uint32_t>(location->number), out, up);
        }
        out[0] = 0;
        up[0] = 0;
    }
    // Entry 0 of a table row is 0 already.
    lowerAt = merge;
    upperAt = separate ? merge + width : merge;
}

void LocatedNormalisationFilter::mergeThroughSlots(const GlobalState* state)
{
    const size_t width = static_cast<size_t>(clockCount);
    const ControlState* const* locations = state->locations();
    const uint32_t* count = counts.data();
    const size_t* stride = strides.data();
    const size_t words = rowWords;
    const size_t n = segments.size();
    // The row of a combination, filled when first read.
    auto rowOf = [&](const Segment& segment, size_t index) { return rowAt(segment, index, locations); };
    // indices is the scratch key, first compared with a slot's key and then copied into it.
    uint32_t* indices = key.data();
    uint32_t hash = 0;
    for (size_t g = 0; g < n; ++g) {
        const Segment& segment = segments[g];
        uint32_t index = 0;
        for (uint32_t p = segment.first; p < segment.last; ++p) {
            const ControlState* location = locations[p];
            if (location == nullptr || static_cast<uint32_t>(location->number) >= count[p])
                return mergeEach(state, width);
            index += static_cast<uint32_t>(location->number) * static_cast<uint32_t>(stride[p]);
        }
        indices[g] = index;
        // Folds each segment's index into the hash in turn, so the same indices in a different
        // order hash differently; the top mergeBits bits then choose the slot.
        hash = (hash ^ index) * 0x9e3779b1u;
    }
    // Example: with mergeBits 9 the slot is hash >> 23, one of 512.
    const size_t slot = hash >> (32 - mergeBits);
    uint32_t* slotKey = mergeKeys.data() + slot * n;
    int32_t* slotRow = mergeRows.data() + slot * words;
    // A slot holds only the last combination stored in it, so a different key, or the mark of an
    // empty slot, recomputes the maximum over every segment's row and overwrites the slot.
    // keepMerges guarantees at least two segments, so indices[0] and indices[1] both exist.
    if (!std::equal(indices, indices + n, slotKey)) {
        const int32_t* first = rowOf(segments[0], indices[0]);
        const int32_t* second = rowOf(segments[1], indices[1]);
        for (size_t k = 0; k < words; ++k)
            slotRow[k] = std::max(first[k], second[k]);
        for (size_t g = 2; g < n; ++g) {
            const int32_t* row = rowOf(segments[g], indices[g]);
            for (size_t k = 0; k < words; ++k)
                slotRow[k] = std::max(slotRow[k], row[k]);
        }
        std::copy_n(indices, n, slotKey);
    }
    // Entry 0 of every row is 0.
    lowerAt = slotRow;
    upperAt = separate ? slotRow + width : slotRow;
}

void LocatedNormalisationFilter::mergeEach(const GlobalState* state, size_t n)
{
    // Grows the buffers to n when a zone is wider than the clocks, and never shrinks them.
    if (lowerBounds.size() < n) {
        lowerBounds.resize(n);
        upperBounds.resize(n);
    }
    int32_t* low = lowerBounds.data();
    int32_t* up = separate ? upperBounds.data() : low;
    std::fill_n(low, n, ZONE_INACTIVE_CLOCK);
    if (separate)
        std::fill_n(up, n, ZONE_INACTIVE_CLOCK);
    // Merges only processes that are both in the state and known to start, and a missing or
    // unknown location adds nothing. Before any start counts is empty, so the result is
    // ZONE_INACTIVE_CLOCK everywhere except entry 0.
    const size_t processes = std::min(static_cast<size_t>(std::max(state->processCount, 0)), counts.size());
    for (size_t p = 0; p < processes; ++p) {
        const ControlState* location = state->getLocation(static_cast<int>(p));
        if (location != nullptr && static_cast<uint32_t>(location->number) < counts[p])
            mergeLocation(firstLocation[p] + static_cast<uint32_t>(location->number), low, up);
    }
    low[0] = 0;
    up[0] = 0;
    lowerAt = low;
    upperAt = up;
}

std::vector<int32_t> LocalNormalisationFilter::boundsOf(int process, int location) const
{
    std::vector<int32_t> v;
    // For this filter both halves are equal, so the lower half alone is the bound.
    for (const Pair& b : pairsOf(process, location))
        v.push_back(b.first);
    return v;
}

bool LocalNormalisationFilter::push(GlobalState* state)
{
    Zone* zone = state->zone;
    const size_t dim = static_cast<size_t>(zone->dim);
    // The bound table grows on demand: the state is this stage's until then.
    PooledState held(state);
    mergeAt(state, dim);
    held.take();
    // mergeAt promises max(dim, clock count) entries, so lower() covers every clock of the zone.
    zone_normaliseMaxDiagonal(zone->raw(), static_cast<uint32_t>(dim), lower());
    return output->push(state);
}

bool LULocalNormalisationFilter::push(GlobalState* state)
{
    Zone* zone = state->zone;
    const size_t dim = static_cast<size_t>(zone->dim);
    // The bound table grows on demand: the state is this stage's until then.
    PooledState held(state);
    mergeAt(state, dim);
    held.take();
    // Both arrays hold at least dim entries; in this mode upper() is a separate half and not an
    // alias of lower().
    zone_normaliseLUDiagonal(zone->raw(), static_cast<uint32_t>(dim), lower(), upper());
    return output->push(state);
}

pipeline::Connectable* createLocalNormalisationFilter()
{
    return new LocalNormalisationFilter();
}

pipeline::Connectable* createLULocalNormalisationFilter()
{
    return new LULocalNormalisationFilter();
}
