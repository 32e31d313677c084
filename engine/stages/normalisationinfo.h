// The clock bounds the extrapolation stages use, and how they are gathered.
// NormalisationInfo collects, as a model and formula visitor, per clock the
// largest constants compared from below and from above (ZONE_INACTIVE_CLOCK:
// none) and the difference constraints (one per value of a bound range, an
// empty or reversed range its two ends, a bound that keeps its initial value
// that value); collectPropertyBounds keeps apart the bounds a reachability
// property needs at one location only.  The stages that use them are in
// differencenormalisation.h and localnormalisation.h.
#ifndef ENGINE_STAGES_NORMALISATIONINFO_H
#define ENGINE_STAGES_NORMALISATIONINFO_H

#include <cstddef>
#include <cstdint>
#include <iosfwd>
#include <map>
#include <set>
#include <utility>
#include <vector>

#include "model/visitor.h"
#include "zones/dbm.h"
#include "zones/extrapolation.h"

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
    // Raises each clock's lower and upper bounds to the larger of the two,
    // everywhere: a zone then keeps every valuation's side of each constant.
    void compareBothWays();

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
// Where an operand may raise an error, whether the property's order reaches
// it must stay as the runs have it (an error on a valuation no run has would
// be no answer): the clock comparisons evaluated before it need their bounds
// also on the side on which the order goes on to it (a disjunction goes on
// where its left side fails), where the locations required before it hold.
// An operand that no clock comparison precedes needs nothing more.  Where
// the form that keeps the order is too large, every bound of the property is
// needed everywhere, on both sides of each constant.
void collectPropertyBounds(TCTLExpression& formula, const System& system, NormalisationInfo& info);

// The most disjuncts the checker builds of a property's disjunctive form
// (for the query and the bounds); a larger property is taken as a whole.
constexpr std::size_t maxPropertyDisjuncts = 4096;
// The limit in force, process-wide: maxPropertyDisjuncts but for tests that
// compare both ways of answering.
extern std::size_t propertyDisjunctLimit;
// For tests that compare with the bounds a property that may raise had
// before they looked at its order: when set, every bound of such a property
// everywhere, on both sides of each constant.
extern bool raisingBoundsEverywhere;

// A debugging aid: the bounds and the difference constraints.
std::ostream& operator<<(std::ostream& out, const NormalisationInfo& info);

// The number of clocks, the reference clock included, at least 1.
int normalisationClockCount();

#endif
