// The per-location extrapolations: maximal bounds (LocalNormalisationFilter)
// and separate lower and upper bounds (LULocalNormalisationFilter) merged
// over the locations of a state.  LocatedNormalisationFilter, their common
// part, gathers each location's bounds in start and lays out the tables
// that merge them per location combination.  Neither chains the clock
// reduction nor splits on difference constraints.
#ifndef ENGINE_STAGES_LOCALNORMALISATION_H
#define ENGINE_STAGES_LOCALNORMALISATION_H

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <utility>
#include <vector>

#include "engine/stages/normalisationinfo.h"
#include "foundation/object.h"
#include "foundation/pipeline.h"

class ControlState;
class GlobalState;
class System;

// The common part of the per-location extrapolations.  start gathers per
// location of each process the bounds of the info (those needed everywhere
// and those needed there), of its invariant and of its outgoing guards, and
// lets the bounds of each edge's target flow back to its source for the
// clocks the edge does not assign; a location keeps only the clocks it
// bounds.  A push merges them over the processes' current locations.
//
// The merge depends on the location vector alone, and a search meets the
// same vectors again and again: start cuts the processes into consecutive
// segments whose location combinations are few (at most a budget) and
// keeps a table per segment of the merged bounds of each combination,
// indexed by the local numbers in mixed radix and filled when a push first
// meets the combination; when the combinations of every process together
// are few enough (a larger budget), one segment covers them all.  A push
// then reads one table row per segment and takes their maximum (or hands
// the row on as it is when one segment covers every process); a process too
// large for any segment is merged from its own bounds.  The tables take at
// most a fixed number of words; their rows are held in pages of a few rows,
// each made when one of its rows is first read, so that a search holds the
// rows it meets and a small model small tables.  Where the maximum of the rows costs more
// than finding it again (several segments of wide rows, no process alone),
// the maxima are kept too, in a fixed number of slots chosen by a hash of
// the rows' indices, each holding the indices it was made from.
class LocatedNormalisationFilter : public pipeline::AbstractFilter<GlobalState, GlobalState>
{
public:
    using Pair = std::pair<int32_t, int32_t>;  // (lower, upper)

    void setProperty(const char* key, void* value) override;
    void start() override;

    // The bounds of a location (process, local number), one pair per clock.
    std::vector<Pair> pairsOf(int process, int location) const;
    // Merges the bounds of the state's locations into lower() (and upper()
    // when the bounds are kept apart; else upper() is lower()): max(dim,
    // clock count) entries from ZONE_INACTIVE_CLOCK up, entry 0 = 0, valid
    // until the next merge or start.  For the push, and for tests.
    void mergeAt(const GlobalState* state, size_t dim);
    const int32_t* lower() const { return lowerAt; }
    const int32_t* upper() const { return upperAt; }
    // For tests: the largest number of location combinations a segment may
    // have (at least 1; 1 merges every process from its own bounds), also
    // when one segment would cover every process.  Takes effect at the next
    // start.
    void setSegmentBudget(uint32_t combinations)
    {
        segmentBudget = std::max(combinations, 1u);
        wholeBudget = segmentBudget;
    }
    // For tests: the maxima are kept once they read at least words words
    // beyond the first row, in 2^bits slots (1 to 12).  Takes effect at the
    // next start.
    void setKeptMerges(size_t words, uint32_t bits)
    {
        mergeWords = words;
        mergeBits = std::clamp(bits, 1u, 12u);
    }
    bool keepsMerges() const { return keepMerges; }
    // For tests: the number of segments and of processes merged alone.
    size_t segmentCount() const { return segments.size(); }
    size_t aloneCount() const { return alone.size(); }
    // For tests: the bytes the tables hold now.
    size_t tableBytes() const;

protected:
    // separate: lower and upper bounds kept apart; else both are their
    // maximum and only lower() is merged.
    explicit LocatedNormalisationFilter(bool separate) : separate(separate) {}

private:
    // One clock a location bounds.
    struct ClockBound
    {
        uint32_t clock;
        int32_t lower;
        int32_t upper;
    };
    // Processes [first, last) tabulated together: the combination with the
    // sum of number * strides[p] over them as its index has the table row
    // firstRow + index, of rowWords words.
    struct Segment
    {
        uint32_t first;
        uint32_t last;
        size_t firstRow;
    };
    // Table rows pageRows at a time: which of them are filled, and their
    // words once one is.
    struct RowPage
    {
        uint64_t filled = 0;
        std::unique_ptr<int32_t[]> rows;
    };
    static constexpr uint32_t pageRowShift = 6;
    static constexpr size_t pageRows = size_t{1} << pageRowShift;

    // Raises low (and up) by the bounds of location k (by global index).
    void mergeLocation(size_t k, int32_t* low, int32_t* up) const;
    // Fills row of the table of segment (the combination of the locations
    // of the state).
    void fillRow(const Segment& segment, const ControlState* const* locations, int32_t* row) const;
    // Table row index of segment, filled for the locations when first read.
    const int32_t* rowAt(const Segment& segment, size_t index, const ControlState* const* locations);
    void fillPageRow(RowPage& page, size_t row, const Segment& segment, const ControlState* const* locations);
    // The merge over every process from its own bounds, for states the
    // tables do not cover (a missing location, a zone wider than the clocks)
    // and before the first start; n entries.
    void mergeEach(const GlobalState* state, size_t n);
    // The merge kept in the slots, for keepMerges; the state is one the
    // tables cover.
    void mergeThroughSlots(const GlobalState* state);
    void buildSegments();

    bool separate;
    ObjectHandle<System> system;
    NormalisationInfo info;
    int32_t clockCount = 1;
    // The clock bounds of location l of process p are entries[starts[k]]
    // up to entries[starts[k + 1]] with k = firstLocation[p] + l;
    // firstLocation has one more entry, the location total.
    std::vector<ClockBound> entries;
    std::vector<uint32_t> starts;
    std::vector<uint32_t> firstLocation;
    std::vector<int32_t> lowerBounds;
    std::vector<int32_t> upperBounds;
    const int32_t* lowerAt = nullptr;
    const int32_t* upperAt = nullptr;
    uint32_t segmentBudget = 4096;
    // The budget of one segment over every process.
    uint32_t wholeBudget = 1u << 17;
    std::vector<Segment> segments;
    std::vector<uint32_t> counts;   // locations per process
    std::vector<size_t> strides;    // per process
    std::vector<uint32_t> alone;    // the processes in no segment
    std::vector<RowPage> rowPages;  // the table rows of every segment, in turn
    size_t tableRows = 0;
    size_t rowWords = 0;          // clock count, twice when separate
    std::vector<int32_t> merged;  // scratch: a row as the tables hold it
    bool keepMerges = false;
    size_t mergeWords = 64;
    uint32_t mergeBits = 9;
    std::vector<uint32_t> mergeKeys;  // per slot, the row index of each segment
    std::vector<int32_t> mergeRows;   // per slot, rowWords words
    std::vector<uint32_t> key;        // scratch: the row index of each segment
};

// Maximal bounds per location, diagonal-free extrapolation.
class LocalNormalisationFilter : public LocatedNormalisationFilter
{
public:
    LocalNormalisationFilter() : LocatedNormalisationFilter(false) {}
    bool push(GlobalState* state) override;

    // For tests: the bound vector of a location (process, local number).
    std::vector<int32_t> boundsOf(int process, int location) const;
};

// Separate lower and upper bounds per location.
class LULocalNormalisationFilter : public LocatedNormalisationFilter
{
public:
    LULocalNormalisationFilter() : LocatedNormalisationFilter(true) {}
    bool push(GlobalState* state) override;

    std::vector<Pair> boundsOf(int process, int location) const { return pairsOf(process, location); }
};

pipeline::Connectable* createLocalNormalisationFilter();
pipeline::Connectable* createLULocalNormalisationFilter();

#endif
