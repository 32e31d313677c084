// The extrapolation stages and the bounds they use.  NormalisationInfo
// gathers, as a model and formula visitor, per clock the largest constants
// compared from below and from above (ZONE_INACTIVE_CLOCK: none) and the difference
// constraints (one per value of a bound range, an empty or reversed range its
// two ends, a bound that keeps its initial value that value); it keeps apart
// those a reachability property needs at one location (collectPropertyBounds).
// NormalisationFilter chains clock reduction, one DifferenceSplitFilter (a zone
// cut only where a value cuts it, never on a freed clock) and BasicNormFilter;
// the local and LU-local filters merge both kinds per location.  All gather
// their bounds in start; entry 0 of every bound vector they hand on is 0.
#ifndef ENGINE_STAGES_NORMALISATION_H
#define ENGINE_STAGES_NORMALISATION_H

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <iosfwd>
#include <map>
#include <memory>
#include <set>
#include <utility>
#include <vector>

#include "foundation/object.h"
#include "foundation/pipeline.h"
#include "model/visitor.h"
#include "zones/dbm.h"
#include "zones/extrapolation.h"

class ActiveClockReductionFilter;
class GlobalState;
class System;
class TCTLExpression;

// Difference constraints ordered by i, then j, then the encoded bound.
struct ZoneConstraintLess
{
    bool operator()(const ZoneConstraint& a, const ZoneConstraint& b) const
    {
        if (a.i != b.i)
            return a.i < b.i;
        if (a.j != b.j)
            return a.j < b.j;
        return a.bound < b.bound;
    }
};

// The clock bounds the extrapolations use: per clock the largest constant it
// is compared with from below and from above (ZONE_INACTIVE_CLOCK when none), and the
// difference constraints between two proper clocks.  Filled by letting the
// system, a location, an edge or a formula accept it (bounds needed at every
// location), or by collectPropertyBounds (some needed at one location only).
class NormalisationInfo : public ModelVisitor, public ExpressionVisitor, public TCTLVisitor
{
public:
    // Lower and upper bounds per clock.
    struct Bounds
    {
        std::vector<int32_t> lower;
        std::vector<int32_t> upper;
        bool operator==(const Bounds& other) const = default;
    };
    // A process and one of its locations (local number).
    using Place = std::pair<int32_t, int32_t>;

    // One entry per clock of ClockInfo (at least one).
    NormalisationInfo();

    void visitControlState(ControlState* location) override;
    void visitTransition(Transition* edge) override;
    void visitClockExpr(ClockExpr* expression) override;

    bool operator==(const NormalisationInfo& other) const;

    // max(maxLower[k], maxUpper[k]).
    int32_t maxBound(size_t k) const;
    // Raises the bounds of clock k where the process is at the location.
    void raiseAt(const Place& place, size_t k, int32_t lower, int32_t upper);
    // Raises every bound to the other's, constraints added.
    void merge(const NormalisationInfo& other);

    // Every bound, wherever it is needed: what extrapolations that do not
    // look at locations use.
    std::vector<int32_t> maxLower;
    std::vector<int32_t> maxUpper;
    std::set<ZoneConstraint, ZoneConstraintLess> constraints;
    // The bounds needed at every location, and those needed only at a
    // place: the per-location extrapolations merge both.
    Bounds everywhere;
    std::map<Place, Bounds> located;

private:
    void raiseLower(int32_t k, int64_t value);
    void raiseUpper(int32_t k, int64_t value);
};

// Collects the bounds of a property searched by reachability.  A disjunct of
// its disjunctive form that requires a process to be at a location needs its
// clock bounds only there (and, by the propagation of the per-location
// stages, where that location can be reached from): each clock's bounds go
// to one such location, one of a process that resets the clock when there
// is one.  A disjunct that requires one process at two locations never
// holds and needs none; the other disjuncts need theirs everywhere.
// Past propertyDisjunctLimit disjuncts the form is not built: every bound of
// the property is needed everywhere.
void collectPropertyBounds(TCTLExpression& formula, const System& system, NormalisationInfo& info);

// The most disjuncts the checker builds of a property's disjunctive form
// (for the query and the bounds); a larger property is taken as a whole.
constexpr std::size_t maxPropertyDisjuncts = 4096;
// The limit in force, process-wide: maxPropertyDisjuncts but for tests that
// compare both ways of answering.
extern std::size_t propertyDisjunctLimit;

// A debugging aid: the bounds and the difference constraints.
std::ostream& operator<<(std::ostream& out, const NormalisationInfo& info);

// The number of clocks, the reference clock included, at least 1.
int normalisationClockCount();

// Sends a state lying across x_i - x_j `raw` on as two states, the part
// inside the constraint first; any other state unchanged.
class SplitFilter : public pipeline::AbstractFilter<GlobalState, GlobalState>
{
public:
    SplitFilter(const ObjectHandle<System>& system, int32_t i, int32_t j, RawBound raw);
    bool push(GlobalState* state) override;

    // A closed zone meets x_i - x_j `raw` when they have a common point.
    static bool meets(const RawBound* dbm, uint32_t dim, int32_t i, int32_t j, RawBound raw);

private:
    ObjectHandle<System> system;
    ZoneConstraint constraint;
    ZoneConstraint complement;
};

// The difference constraints on one clock pair i < j, as the sorted values
// (without duplicates) of the bounds on x_i - x_j.  A constraint on x_j - x_i
// is kept as its complement, which cuts a zone at the same place.
struct DifferencePair
{
    int32_t i;
    int32_t j;
    std::vector<RawBound> values;
};

std::vector<DifferencePair> groupDifferenceConstraints(const std::set<ZoneConstraint, ZoneConstraintLess>& constraints);

// Splits a state on every difference constraint value that cuts its zone:
// per pair, the values found by binary search in the pair's sorted values
// cut the zone into consecutive slices, the lowest first.  The slices of one
// pair are split again on the next pair through an explicit work list.
class DifferenceSplitFilter : public pipeline::AbstractFilter<GlobalState, GlobalState>
{
public:
    // Replaces the constraints; dim is the zone dimension every state must
    // have.  Scratch space is reserved here.
    void setConstraints(std::vector<DifferencePair> pairs, uint32_t dim);
    // Pairs with a clock the reduction freed in the state's locations are
    // not split on (the freed clock's value does not matter there).
    void setReduction(const ActiveClockReductionFilter* reduction) { this->reduction = reduction; }
    bool push(GlobalState* state) override;

    // The index range [first, last) of the values of pair that cut the zone.
    static std::pair<size_t, size_t> cutting(const DifferencePair& pair, const RawBound* dbm, uint32_t dim);

private:
    std::vector<DifferencePair> pairs;
    uint32_t dim = 0;
    const ActiveClockReductionFilter* reduction = nullptr;
    std::vector<char> active;  // scratch: the active clocks of one state
    // (state, index of the next pair to split it on); nested pushes work
    // above the entries of the push they are in.
    std::vector<std::pair<GlobalState*, size_t>> work;
};

// Maximal-bounds extrapolation that keeps the difference constraints exact:
// the side of each constraint a zone lies on is imposed again afterwards.
class BasicNormFilter : public pipeline::AbstractFilter<GlobalState, GlobalState>
{
public:
    BasicNormFilter(const NormalisationInfo& info, pipeline::Sink<GlobalState>* next);
    // Replaces the bounds and the constraints.
    void configure(const NormalisationInfo& info);
    // As for the split: pairs with a freed clock are not imposed again.
    void setReduction(const ActiveClockReductionFilter* reduction) { this->reduction = reduction; }
    bool push(GlobalState* state) override;

private:
    const ActiveClockReductionFilter* reduction = nullptr;
    std::vector<char> active;  // scratch of one push
    std::vector<DifferencePair> pairs;
    std::vector<int32_t> max;
    std::vector<ZoneConstraint> sides;  // scratch of one push
    std::vector<int32_t> padded;        // max for zones with more clocks
};

// Global maximal bounds with exact difference constraints: clock reduction,
// the difference split, then the extrapolation.  The chain is built by the
// first start; every start configures it from the system and the info
// current then.
class NormalisationFilter : public pipeline::CompoundFilter<GlobalState, GlobalState>
{
public:
    void setProperty(const char* key, void* value) override;
    void connect(pipeline::Sink<GlobalState>* next) override;
    void start() override;
    bool push(GlobalState* state) override;

private:
    NormalisationInfo info;
    ObjectHandle<System> system;
    pipeline::Sink<GlobalState>* next = nullptr;
    pipeline::Sink<GlobalState>* head = nullptr;
    BasicNormFilter* basic = nullptr;
    DifferenceSplitFilter* split = nullptr;
    ActiveClockReductionFilter* reducer = nullptr;
};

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

pipeline::Connectable* createNormalisationFilter();
pipeline::Connectable* createLocalNormalisationFilter();
pipeline::Connectable* createLULocalNormalisationFilter();

#endif
