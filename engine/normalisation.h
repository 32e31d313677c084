#ifndef ENGINE_NORMALISATION_H
#define ENGINE_NORMALISATION_H

#include <cstdint>
#include <iosfwd>
#include <set>
#include <utility>
#include <vector>

#include "foundation/object.h"
#include "foundation/pipeline.h"
#include "model/visitor.h"
#include "zones/dbm.h"

class GlobalState;
class System;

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
// is compared with from below and from above (0xc0000001 when none), and the
// difference constraints between two proper clocks.  Filled by letting the
// system, a location, an edge or a formula accept it.
class NormalisationInfo : public ModelVisitor, public ExpressionVisitor, public TCTLVisitor
{
public:
    // The mark of a clock compared with no constant.
    static constexpr int32_t none = static_cast<int32_t>(0xc0000001u);

    // One entry per clock of ClockInfo (at least one).
    NormalisationInfo();

    void visitControlState(ControlState* location) override;
    void visitTransition(Transition* edge) override;
    void visitClockExpr(ClockExpr* expression) override;

    bool operator==(const NormalisationInfo& other) const;

    // max(maxLower[k], maxUpper[k]).
    int32_t maxBound(size_t k) const;

    std::vector<int32_t> maxLower;
    std::vector<int32_t> maxUpper;
    std::set<ZoneConstraint, ZoneConstraintLess> constraints;

private:
    void raiseLower(int32_t k, int64_t value);
    void raiseUpper(int32_t k, int64_t value);
};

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

// Maximal-bounds extrapolation that keeps the difference constraints exact:
// the side of each constraint a zone lies on is imposed again afterwards.
class BasicNormFilter : public pipeline::AbstractFilter<GlobalState, GlobalState>
{
public:
    BasicNormFilter(const NormalisationInfo& info, pipeline::Sink<GlobalState>* next);
    bool push(GlobalState* state) override;

private:
    NormalisationInfo info;
    std::vector<int32_t> max;
};

// Global maximal bounds with exact difference constraints: clock reduction,
// one split per difference constraint, then the extrapolation.  The chain is
// built in start from the system and the info current then.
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
};

// Maximal bounds per location, diagonal-free extrapolation.
class LocalNormalisationFilter : public pipeline::AbstractFilter<GlobalState, GlobalState>
{
public:
    void setProperty(const char* key, void* value) override;
    void start() override;
    bool push(GlobalState* state) override;

    // For tests: the bound vector of a location (process, local number).
    const std::vector<int32_t>& boundsOf(int process, int location) const
    {
        return bounds[static_cast<size_t>(process)][static_cast<size_t>(location)];
    }

private:
    ObjectHandle<System> system;
    std::vector<std::vector<std::vector<int32_t>>> bounds;
    NormalisationInfo info;
    int32_t clockCount = 1;
};

// Separate lower and upper bounds per location.
class LULocalNormalisationFilter : public pipeline::AbstractFilter<GlobalState, GlobalState>
{
public:
    using Pair = std::pair<int32_t, int32_t>; // (lower, upper)

    void setProperty(const char* key, void* value) override;
    void start() override;
    bool push(GlobalState* state) override;

    const std::vector<Pair>& boundsOf(int process, int location) const
    {
        return bounds[static_cast<size_t>(process)][static_cast<size_t>(location)];
    }

private:
    ObjectHandle<System> system;
    std::vector<std::vector<std::vector<Pair>>> bounds;
    NormalisationInfo info;
    int32_t clockCount = 1;
};

pipeline::Connectable* createNormalisationFilter();
pipeline::Connectable* createLocalNormalisationFilter();
pipeline::Connectable* createLULocalNormalisationFilter();

#endif
