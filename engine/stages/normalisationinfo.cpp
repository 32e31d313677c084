#include "engine/stages/normalisationinfo.h"

#include <algorithm>
#include <cstddef>
#include <ostream>
#include <set>
#include <utility>
#include <vector>

#include "model/location.h"
#include "model/process.h"
#include "model/region.h"
#include "model/system.h"
#include "model/tables.h"
#include "model/tctl.h"
#include "model/transition.h"
#include "zones/bounds.h"
#include "zones/extrapolation.h"

namespace {

int32_t clampValue(int64_t v)
{
    return static_cast<int32_t>(std::clamp<int64_t>(v, INT32_MIN, INT32_MAX));
}

// Every value of the range; an empty or reversed range still gives the
// guard's own two bounds.
template <class F>
void forEachBound(int64_t first, int64_t last, F f)
{
    if (first > last) {
        f(first);
        f(last);
        return;
    }
    for (int64_t v = first; v <= last; ++v)
        f(v);
}

}  // namespace

int normalisationClockCount()
{
    return std::max(1, ClockInfo::size());
}

NormalisationInfo::NormalisationInfo()
    : maxLower(static_cast<size_t>(normalisationClockCount()), ZONE_INACTIVE_CLOCK),
      maxUpper(static_cast<size_t>(normalisationClockCount()), ZONE_INACTIVE_CLOCK), everywhere{maxLower, maxUpper}
{}

void NormalisationInfo::visitControlState(ControlState* location)
{
    if (location->invariant)
        location->invariant->accept(*this);
}

void NormalisationInfo::visitTransition(Transition* edge)
{
    if (edge->clockGuard)
        edge->clockGuard->accept(*this);
    if (edge->update)
        edge->update->accept(*static_cast<ExpressionVisitor*>(this));
}

namespace {

void raise(std::vector<int32_t>& bounds, size_t k, int32_t value)
{
    if (k < bounds.size())
        bounds[k] = std::max(bounds[k], value);
}

void raiseAll(std::vector<int32_t>& bounds, const std::vector<int32_t>& other)
{
    for (size_t k = 0; k < other.size(); ++k)
        raise(bounds, k, other[k]);
}

}  // namespace

void NormalisationInfo::raiseLower(int32_t k, int64_t value)
{
    if (k < 0)
        return;
    raise(maxLower, static_cast<size_t>(k), clampValue(value));
    raise(everywhere.lower, static_cast<size_t>(k), clampValue(value));
}

void NormalisationInfo::raiseUpper(int32_t k, int64_t value)
{
    if (k < 0)
        return;
    raise(maxUpper, static_cast<size_t>(k), clampValue(value));
    raise(everywhere.upper, static_cast<size_t>(k), clampValue(value));
}

void NormalisationInfo::raiseAt(const Place& place, size_t k, int32_t lower, int32_t upper)
{
    if (k >= maxLower.size())
        return;
    auto [entry, made] = located.try_emplace(place);
    if (made)
        entry->second = Bounds{std::vector<int32_t>(maxLower.size(), ZONE_INACTIVE_CLOCK),
                               std::vector<int32_t>(maxLower.size(), ZONE_INACTIVE_CLOCK)};
    raise(entry->second.lower, k, lower);
    raise(entry->second.upper, k, upper);
    raise(maxLower, k, lower);
    raise(maxUpper, k, upper);
}

void NormalisationInfo::merge(const NormalisationInfo& other)
{
    raiseAll(maxLower, other.maxLower);
    raiseAll(maxUpper, other.maxUpper);
    raiseAll(everywhere.lower, other.everywhere.lower);
    raiseAll(everywhere.upper, other.everywhere.upper);
    for (const auto& [place, bounds] : other.located)
        for (size_t k = 0; k < bounds.lower.size(); ++k)
            raiseAt(place, k, bounds.lower[k], bounds.upper[k]);
    constraints.insert(other.constraints.begin(), other.constraints.end());
}

void NormalisationInfo::compareBothWays()
{
    for (size_t k = 0; k < maxLower.size(); ++k) {
        const int32_t both = maxBound(k);
        raise(maxLower, k, both);
        raise(maxUpper, k, both);
        raise(everywhere.lower, k, both);
        raise(everywhere.upper, k, both);
    }
}

void NormalisationInfo::visitClockExpr(ClockExpr* expression)
{
    for (const ClockConstraint& c : expression->constraints) {
        // Never met: no zone is ever compared with its bound.
        if (c.neverMet)
            continue;
        int64_t lo = std::min(c.boundLower, c.boundUpper);
        int64_t hi = std::max(c.boundLower, c.boundUpper);
        if (c.clocksI.empty()) {
            for (int32_t k : c.clocksJ)
                raiseLower(k, -lo);
        } else if (!c.clocksJ.empty()) {
            // A bound that keeps its initial value takes no other.
            const int64_t boundLower = c.initialBound ? *c.initialBound : c.boundLower;
            const int64_t boundUpper = c.initialBound ? *c.initialBound : c.boundUpper;
            if (c.initialBound)
                lo = hi = *c.initialBound;
            // Bound values beyond the encodable range all encode alike.
            const int64_t first = std::max<int64_t>(boundLower, -ZONE_VALUE_LIMIT);
            const int64_t last = std::min<int64_t>(boundUpper, ZONE_VALUE_LIMIT);
            if (hi >= 0) {
                for (int32_t k : c.clocksI) {
                    raiseLower(k, hi);
                    raiseUpper(k, hi);
                }
                for (int32_t a : c.clocksI)
                    for (int32_t b : c.clocksJ)
                        forEachBound(first, last, [&](int64_t v) {
                            constraints.insert({a, b, zone_bound(v, !c.strict)});
                        });
            }
            if (lo <= 0) {
                for (int32_t k : c.clocksJ) {
                    raiseLower(k, -lo);
                    raiseUpper(k, -lo);
                }
                for (int32_t a : c.clocksI)
                    for (int32_t b : c.clocksJ)
                        forEachBound(first, last, [&](int64_t v) {
                            constraints.insert({b, a, zone_bound(-v, c.strict)});
                        });
            }
        } else {
            for (int32_t k : c.clocksI)
                raiseUpper(k, hi);
        }
    }
}

bool NormalisationInfo::operator==(const NormalisationInfo& other) const
{
    if (maxLower != other.maxLower || maxUpper != other.maxUpper || constraints.size() != other.constraints.size() ||
        !(everywhere == other.everywhere) || located != other.located)
        return false;
    return std::equal(constraints.begin(), constraints.end(), other.constraints.begin(),
                      [](const ZoneConstraint& a, const ZoneConstraint& b) {
                          return a.i == b.i && a.j == b.j && a.bound == b.bound;
                      });
}

int32_t NormalisationInfo::maxBound(size_t k) const
{
    return std::max(maxLower[k], maxUpper[k]);
}

std::ostream& operator<<(std::ostream& out, const NormalisationInfo& info)
{
    out << "Maximum lower bounds: ";
    for (int32_t v : info.maxLower)
        out << v << " ";
    out << "\nMaximum upper bounds: ";
    for (int32_t v : info.maxUpper)
        out << v << " ";
    out << "\nDifference constraints: ";
    for (const ZoneConstraint& c : info.constraints) {
        region::printConstraint(out, c.i, c.j, c.bound);
        out << " ";
    }
    out << "\n";
    for (const auto& [place, bounds] : info.located) {
        out << "At " << place.first << "." << place.second << ":";
        for (size_t k = 0; k < bounds.lower.size(); ++k)
            out << " " << bounds.lower[k] << "/" << bounds.upper[k];
        out << "\n";
    }
    return out;
}

std::size_t propertyDisjunctLimit = maxPropertyDisjuncts;
bool raisingBoundsEverywhere = false;

namespace {

// Puts the clock bounds of own where a conjunction that requires the
// locations at holds: each clock's bounds at one such location, one of a
// process that resets the clock when there is one; everywhere when at is
// empty.
void placeBounds(const NormalisationInfo& own, std::vector<LocationCondition> at, const System& system,
                 NormalisationInfo& info)
{
    if (at.empty()) {
        info.merge(own);
        return;
    }
    // The form holds no disjunct with one process at two locations: the
    // first condition of each process is all there is.
    std::set<int32_t> seen;
    at.erase(std::remove_if(at.begin(), at.end(),
                            [&](const LocationCondition& a) { return !seen.insert(a.process).second; }),
             at.end());
    info.constraints.insert(own.constraints.begin(), own.constraints.end());
    for (size_t k = 0; k < own.maxLower.size(); ++k) {
        if (own.maxLower[k] == ZONE_INACTIVE_CLOCK && own.maxUpper[k] == ZONE_INACTIVE_CLOCK)
            continue;
        // The bounds flow back from the location against the edges of its
        // process up to the edges that reset the clock: a process that
        // resets it keeps them nearest.
        const LocationCondition* where = &at.front();
        for (const LocationCondition& a : at) {
            const Process* process = a.process < system.getProcessCount() ? system.getProcess(a.process) : nullptr;
            if (process != nullptr && std::any_of(process->getTransitions().begin(), process->getTransitions().end(),
                                                  [&](const ObjectHandle<Transition>& edge) {
                                                      return edge->clocksWritten.count(static_cast<int32_t>(k)) != 0;
                                                  })) {
                where = &a;
                break;
            }
        }
        info.raiseAt({where->process, where->location}, k, own.maxLower[k], own.maxUpper[k]);
    }
}

// Adds the locations the conjunct requires; false when a process is then
// required at two locations (the conjunction never holds).
bool addLocations(const TCTLHandle& conjunct, std::vector<LocationCondition>& at)
{
    const auto* predicate = dynamic_cast<const TCTLExpressionAdaptor*>(conjunct.get());
    if (predicate == nullptr)
        return true;
    bool holds = true;
    for (const LocationCondition& c : predicate->whereTrue) {
        for (const LocationCondition& a : at)
            holds = holds && (a.process != c.process || a.location == c.location);
        at.push_back(c);
    }
    return holds;
}

// The index of the first constraint of a clock conjunct that may raise, or
// its number of constraints.
size_t firstRaising(ClockExpr& clock)
{
    if (!clock.mayRaise())
        return clock.constraints.size();
    size_t k = 0;
    while (k < clock.constraints.size() && !clock.constraintMayRaise(k))
        ++k;
    return k;
}

// The bounds that decide where the order of evaluation reaches an operand
// that may raise: in each disjunct of the form that keeps that order, the
// clock comparisons before the operand, on the side on which the disjunct
// goes on to it (its negation where a disjunction goes on past it), where
// the locations required before it hold.  False when the form is too large.
bool collectRaisingBounds(TCTLExpression& formula, const System& system, NormalisationInfo& info)
{
    TCTLDisjuncts ordered;
    if (!guardedNormalForm(formula, ordered, propertyDisjunctLimit))
        return false;
    for (const std::vector<TCTLHandle>& disjunct : ordered) {
        NormalisationInfo before;
        bool compared = false;
        std::vector<LocationCondition> at;
        for (const TCTLHandle& conjunct : disjunct) {
            bool raises = false;
            if (conjunct->getKind() == TCTL_CLOCK) {
                auto& clock = static_cast<ClockExpr&>(*conjunct);
                const size_t k = firstRaising(clock);
                if (k < clock.constraints.size()) {
                    raises = true;
                    if (k > 0) {
                        // The constraints before it in the same comparison.
                        auto* prefix = new ClockExpr(clock.constraints[0]);
                        const TCTLHandle held(prefix);
                        prefix->constraints.assign(clock.constraints.begin(),
                                                   clock.constraints.begin() + static_cast<std::ptrdiff_t>(k));
                        before.visitClockExpr(prefix);
                        compared = true;
                    }
                }
            } else if (conjunct->getKind() == TCTL_ADAPTOR)
                raises = static_cast<const TCTLExpressionAdaptor&>(*conjunct).mayRaise();
            if (raises && compared)
                placeBounds(before, at, system, info);
            if (conjunct->getKind() == TCTL_CLOCK) {
                conjunct->accept(before);
                compared = true;
            }
            // The order never goes on past locations that exclude each other.
            if (!addLocations(conjunct, at))
                break;
        }
    }
    return true;
}

}  // namespace

void collectPropertyBounds(TCTLExpression& formula, const System& system, NormalisationInfo& info)
{
    if (formulaMayRaise(formula) && (raisingBoundsEverywhere || !collectRaisingBounds(formula, system, info))) {
        NormalisationInfo own;
        formula.accept(own);
        own.compareBothWays();
        info.merge(own);
        return;
    }
    // Where the formula holds: a disjunct that never does needs no bounds,
    // whatever it may raise (what reaches an operand that may is above).
    TCTLDisjuncts disjuncts;
    if (!normalForm(formula, disjuncts, propertyDisjunctLimit, false)) {
        formula.accept(info);
        return;
    }
    for (const std::vector<TCTLHandle>& disjunct : disjuncts) {
        NormalisationInfo own;
        std::vector<LocationCondition> at;
        for (const TCTLHandle& conjunct : disjunct) {
            conjunct->accept(own);
            addLocations(conjunct, at);
        }
        placeBounds(own, std::move(at), system, info);
    }
}
