// The difference extrapolation: maximal bounds that keep the difference
// constraints exact.  NormalisationFilter chains the clock reduction, one
// DifferenceSplitFilter (a zone cut only where a constraint value cuts it,
// never on a freed clock) and BasicNormFilter (the extrapolation, each
// constraint's side imposed again); SplitFilter cuts on one constraint.  The
// bounds come from the NormalisationInfo in start; entry 0 of every bound
// vector handed on is 0.
#ifndef ENGINE_STAGES_DIFFERENCENORMALISATION_H
#define ENGINE_STAGES_DIFFERENCENORMALISATION_H

#include <cstddef>
#include <cstdint>
#include <set>
#include <utility>
#include <vector>

#include "engine/stages/normalisationinfo.h"
#include "foundation/object.h"
#include "foundation/pipeline.h"
#include "zones/dbm.h"

class ActiveClockReductionFilter;
class GlobalState;
class System;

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

pipeline::Connectable* createNormalisationFilter();

#endif
