/*
 * Collects the clock bounds and difference constraints that a system and its property compare
 * clocks against, and runs the pipeline stages that extrapolate zones by them. NormalisationInfo
 * visits invariants, guards and formulas, raising per-clock maxima, bounds needed everywhere,
 * bounds placed at single locations, and difference constraints expanded over every value a bound
 * can take. On its first start NormalisationFilter builds a chain of active clock reduction,
 * DifferenceSplitFilter and BasicNormFilter: the split slices each zone so that no constraint
 * value cuts it, and the basic filter extrapolates each slice and re-imposes the constraints. The
 * per-location filters merge bounds over each state's locations.
 */
#include "engine/stages/normalisation.h"

#include <algorithm>
#include <map>
#include <ostream>

#include "engine/stages/clockreduction.h"
#include "engine/stages/propertykeys.h"
#include "foundation/scopeguard.h"
#include "model/errors.h"
#include "model/location.h"
#include "model/pooledstate.h"
#include "model/process.h"
#include "model/region.h"
#include "model/state.h"
#include "model/system.h"
#include "model/tables.h"
#include "model/tctl.h"
#include "model/transition.h"
#include "zones/bounds.h"
#include "zones/extrapolation.h"

namespace {

int32_t clampValue(int64_t v)
{
    // Saturates a 64-bit bound into int32_t so that the per-clock vectors can hold it.
    return static_cast<int32_t>(std::clamp<int64_t>(v, INT32_MIN, INT32_MAX));
}

// Every value of the range; an empty or reversed range still gives the
// guard's own two bounds.
template <class F>
void forEachBound(int64_t first, int64_t last, F f)
{
    // Example: (2, 4) calls f on 2, 3 and 4, and (5, 3) calls it on 5 and then 3.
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
    // At least 1, so the reference clock 0 always has an entry even when there are no clocks.
    return std::max(1, ClockInfo::size());
}

// Every clock starts at ZONE_INACTIVE_CLOCK, and everywhere starts as copies of the two maxima.
NormalisationInfo::NormalisationInfo()
    : maxLower(static_cast<size_t>(normalisationClockCount()), ZONE_INACTIVE_CLOCK),
      maxUpper(static_cast<size_t>(normalisationClockCount()), ZONE_INACTIVE_CLOCK), everywhere{maxLower, maxUpper}
{}

void NormalisationInfo::visitControlState(ControlState* location)
{
    // A location contributes only its invariant; one without an invariant leaves the info
    // unchanged.
    if (location->invariant)
        location->invariant->accept(*this);
}

void NormalisationInfo::visitTransition(Transition* edge)
{
    // Both the clock guard and the update are visited, the update through the ExpressionVisitor
    // interface.
    if (edge->clockGuard)
        edge->clockGuard->accept(*this);
    if (edge->update)
        edge->update->accept(*static_cast<ExpressionVisitor*>(this));
}

namespace {

void raise(std::vector<int32_t>& bounds, size_t k, int32_t value)
{
    // Indices past the vector are dropped, so a bound on a clock the info was not sized for is not
    // stored.
    if (k < bounds.size())
        bounds[k] = std::max(bounds[k], value);
}

void raiseAll(std::vector<int32_t>& bounds, const std::vector<int32_t>& other)
{
    for (size_t k = 0; k < other.size(); ++k)
        raise(bounds, k, other[k]);
}

}  // namespace

// A negative clock index is ignored; otherwise the value is saturated and raises both the overall
// maximum and the bounds needed everywhere.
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

// A located bound raises that place's entry and the overall maxima but not everywhere, so the
// per-location filters apply it only there and at the locations it flows back to. The place's
// entry is made on first use with every clock at ZONE_INACTIVE_CLOCK.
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

// Takes the componentwise maximum of two infos; located entries go through raiseAt, which also
// adds them to this info's maxima, and the constraints are unioned by the set's ordering.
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

void NormalisationInfo::visitClockExpr(ClockExpr* expression)
{
    for (const ClockConstraint& c : expression->constraints) {
        // Never met: no zone is ever compared with its bound.
        if (c.neverMet)
            continue;
        // lo and hi are the smallest and largest values the bound can take, in whichever order the
        // two fields hold them.
        int64_t lo = std::min(c.boundLower, c.boundUpper);
        int64_t hi = std::max(c.boundLower, c.boundUpper);
        // With no clocks on the left, each clock in clocksJ takes -lo as its lower bound, the
        // largest of the negated values. Example: bound values -3 to -1 raise the lower bound to
        // 3.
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
            // A bound that can be non-negative gives the clocks in clocksI hi as both lower and
            // upper bound, and adds one difference constraint on (a, b) per value in [first,
            // last]. Example: values 2 to 4 add three constraints for each pair of clocks.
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
            // A bound that can be non-positive does the same for clocksJ with -lo, adding the
            // mirrored constraints on (b, a) with negated values and flipped strictness; when lo
            // <= 0 <= hi both branches run.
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
            // With no clocks on the right, each clock in clocksI takes hi as its upper bound.
            for (int32_t k : c.clocksI)
                raiseUpper(k, hi);
        }
    }
}

bool NormalisationInfo::operator==(const NormalisationInfo& other) const
{
    // After the sizes match, the constraints are compared pairwise by clocks and bound, since both
    // sets iterate in the same order.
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
    // The larger of the two bounds, the single bound a maximal-bound extrapolation uses; k is not
    // checked, so it must be within the clock count.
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
        // Each located entry prints as lower/upper per clock, after its process and location
        // numbers.
        out << "At " << place.first << "." << place.second << ":";
        for (size_t k = 0; k < bounds.lower.size(); ++k)
            out << " " << bounds.lower[k] << "/" << bounds.upper[k];
        out << "\n";
    }
    return out;
}

std::size_t propertyDisjunctLimit = maxPropertyDisjuncts;

void collectPropertyBounds(TCTLExpression& formula, const System& system, NormalisationInfo& info)
{
    TCTLDisjuncts disjuncts;
    // A formula with no normal form within the disjunct limit is visited whole, so all of its
    // bounds count everywhere.
    if (!normalForm(formula, disjuncts, propertyDisjunctLimit)) {
        formula.accept(info);
        return;
    }
    for (const std::vector<TCTLHandle>& disjunct : disjuncts) {
        NormalisationInfo own;
        std::vector<LocationCondition> at;
        for (const TCTLHandle& conjunct : disjunct) {
            conjunct->accept(own);
            // Only predicate adaptors carry location conditions; their whereTrue conditions are
            // collected for the whole disjunct.
            if (const auto* predicate = dynamic_cast<const TCTLExpressionAdaptor*>(conjunct.get()))
                at.insert(at.end(), predicate->whereTrue.begin(), predicate->whereTrue.end());
        }
        // A disjunct tied to no location contributes its bounds everywhere.
        if (at.empty()) {
            info.merge(own);
            continue;
        }
        // The form holds no disjunct with one process at two locations: the
        // first condition of each process is all there is.
        std::set<int32_t> seen;
        // Keeps the first condition of each process, in order. Example: conditions P0 at 1, P1 at
        // 2 and P0 at 3 leave P0 at 1 and P1 at 2.
        at.erase(std::remove_if(at.begin(), at.end(),
                                [&](const LocationCondition& a) { return !seen.insert(a.process).second; }),
                 at.end());
        // Difference constraints are not located; they join the info's set unchanged.
        info.constraints.insert(own.constraints.begin(), own.constraints.end());
        for (size_t k = 0; k < own.maxLower.size(); ++k) {
            // A clock that this disjunct does not bound is not placed anywhere.
            if (own.maxLower[k] == ZONE_INACTIVE_CLOCK && own.maxUpper[k] == ZONE_INACTIVE_CLOCK)
                continue;
            // The bounds flow back from the location against the edges of its
            // process up to the edges that reset the clock: a process that
            // resets it keeps them nearest.
            const LocationCondition* where = &at.front();
            // Picks the first condition whose process has an edge that writes clock k, and
            // otherwise the first condition. Example: with conditions on P0 and P1 where only P1
            // resets x, x's bound is placed at P1's location. A process index past the system's
            // count never matches.
            for (const LocationCondition& a : at) {
                const Process* process = a.process < system.getProcessCount() ? system.getProcess(a.process) : nullptr;
                if (process != nullptr &&
                    std::any_of(process->getTransitions().begin(), process->getTransitions().end(),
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
}

// ---------------------------------------------------------------- splits

SplitFilter::SplitFilter(const ObjectHandle<System>& system, int32_t i, int32_t j, RawBound raw)
    : system(system), constraint{i, j, raw}, complement{j, i, zone_complement(raw)}
{}

bool SplitFilter::meets(const RawBound* dbm, uint32_t dim, int32_t i, int32_t j, RawBound raw)
{
    const RawBound inside = zone_cell(dbm, dim, i, j);
    const RawBound opposite = zone_cell(dbm, dim, j, i);
    return inside <= raw || static_cast<int64_t>(opposite) > 1 - static_cast<int64_t>(raw);
}

bool SplitFilter::push(GlobalState* state)
{
    Zone* zone = state->zone;
    const uint32_t dim = static_cast<uint32_t>(zone->dim);
    // A zone that fails to meet one side lies wholly on the other, so it goes on unsplit.
    if (!meets(zone->raw(), dim, constraint.i, constraint.j, constraint.bound) ||
        !meets(zone->raw(), dim, complement.i, complement.j, complement.bound))
        return output->push(state);
    // The clone is taken before the state is constrained, so it keeps the whole zone for the
    // complement half.
    GlobalState* other = state->clone();
    zone_constrain(zone->raw(), dim, static_cast<uint32_t>(constraint.i), static_cast<uint32_t>(constraint.j),
                   constraint.bound);
    const bool first = output->push(state);
    zone_constrain(other->zone->raw(), dim, static_cast<uint32_t>(complement.i), static_cast<uint32_t>(complement.j),
                   complement.bound);
    const bool second = output->push(other);
    // True when either push returns true; both halves are pushed in every case.
    return first || second;
}

// ------------------------------------------------------ difference split

std::vector<DifferencePair> groupDifferenceConstraints(const std::set<ZoneConstraint, ZoneConstraintLess>& constraints)
{
    std::map<std::pair<int32_t, int32_t>, std::vector<RawBound>> byPair;
    // Each constraint is stored on its pair with the smaller clock first: one with i > j is stored
    // as the complement bound on (j, i), and one with i == j is dropped. Example: {2, 1, b} lands
    // on (1, 2) as zone_complement(b).
    for (const ZoneConstraint& c : constraints) {
        if (c.i < c.j)
            byPair[{c.i, c.j}].push_back(c.bound);
        else if (c.j < c.i)
            byPair[{c.j, c.i}].push_back(zone_complement(c.bound));
    }
    std::vector<DifferencePair> pairs;
    pairs.reserve(byPair.size());
    for (auto& [clocks, values] : byPair) {
        // Sorted and deduplicated, so that cutting and partition_point can search the values; the
        // map yields the pairs in (i, j) order.
        std::sort(values.begin(), values.end());
        values.erase(std::unique(values.begin(), values.end()), values.end());
        pairs.push_back({clocks.first, clocks.second, std::move(values)});
    }
    return pairs;
}

std::pair<size_t, size_t> DifferenceSplitFilter::cutting(const DifferencePair& pair, const RawBound* dbm, uint32_t dim)
{
    // A value v cuts the zone when some point lies inside x_i - x_j `v` and
    // some outside: v below the zone's bound on x_i - x_j and above the
    // complement of its bound on x_j - x_i.
    const int64_t upper = zone_cell(dbm, dim, pair.i, pair.j);
    const int64_t lower = 1 - static_cast<int64_t>(zone_cell(dbm, dim, pair.j, pair.i));
    const auto& v = pair.values;
    // first is the first value above lower and last the first value at or above upper, so [first,
    // last) holds the values strictly between them. Example: values {2, 4, 6, 8} with lower 3 and
    // upper 7 give [1, 3), the values 4 and 6.
    const size_t first = static_cast<size_t>(
        std::upper_bound(v.begin(), v.end(), lower, [](int64_t a, RawBound b) { return a < b; }) - v.begin());
    const size_t last = static_cast<size_t>(
        std::lower_bound(v.begin(), v.end(), upper, [](RawBound a, int64_t b) { return a < b; }) - v.begin());
    // The max keeps the range empty, not reversed, when no value lies between.
    return {first, std::max(first, last)};
}

void DifferenceSplitFilter::setConstraints(std::vector<DifferencePair> newPairs, uint32_t newDim)
{
    // Must run before any push: push throws Bug for a zone whose dimension differs from newDim,
    // and active is sized to it with every clock active.
    pairs = std::move(newPairs);
    dim = newDim;
    work.clear();
    work.reserve(64);
    active.assign(dim, 1);
}

bool DifferenceSplitFilter::push(GlobalState* state)
{
    // Entries below base belong to any push already under way on the shared stack; this push works
    // only above it.
    const size_t base = work.size();
    bool result = false;
    // On an error the states still listed by this push go back to the pool;
    // on the normal path none is left.
    ScopeGuard unlisted([this, base] {
        for (size_t k = base; k < work.size(); ++k)
            work[k].first->release();
        work.resize(base);
    });
    // Each entry pairs a state with the index of the first pair it has yet to try.
    work.emplace_back(state, 0);
    while (work.size() > base) {
        const size_t top = work.size() - 1;
        GlobalState* s = work[top].first;
        if (static_cast<uint32_t>(s->zone->dim) != dim)
            throw Bug("Difference split started for zones of dimension %u, given one of dimension %d",
                      static_cast<unsigned>(dim), s->zone->dim);
        RawBound* dbm = s->zone->raw();
        // Clocks the reduction marks inactive are skipped; without a reduction every clock stays
        // active, as setConstraints left them.
        if (reduction != nullptr)
            reduction->markActive(s, active);
        size_t g = work[top].second;
        std::pair<size_t, size_t> cut{0, 0};
        // Finds the first pair from g whose clocks are both active and inside the zone and which
        // has a value that cuts the zone; the grouping makes i < j, so checking j is enough.
        for (; g < pairs.size(); ++g) {
            if (static_cast<uint32_t>(pairs[g].j) >= dim || active[static_cast<size_t>(pairs[g].i)] == 0 ||
                active[static_cast<size_t>(pairs[g].j)] == 0)
                continue;
            cut = cutting(pairs[g], dbm, dim);
            if (cut.first < cut.second)
                break;
        }
        // When nothing cuts, the state is finished and goes on; the push comes before the ||, so
        // every finished state is pushed.
        if (g == pairs.size()) {
            work.pop_back();
            result = output->push(s) || result;
            continue;
        }
        // Slices above the lowest go on the list as clones; the state
        // itself stays listed until they are made, so nothing is lost
        // if making one fails.
        const DifferencePair& pair = pairs[g];
        const uint32_t i = static_cast<uint32_t>(pair.i);
        const uint32_t j = static_cast<uint32_t>(pair.j);
        for (size_t m = cut.second; m > cut.first; --m) {
            PooledState t(s->clone());
            work.emplace_back(t.get(), g + 1);
            RawBound* z = t.take()->zone->raw();
            // Slice m lies above value m - 1 and, unless it is the
            // highest, inside value m.
            zone_constrain(z, dim, j, i, zone_complement(pair.values[m - 1]));
            if (m < cut.second)
                zone_constrain(z, dim, i, j, pair.values[m]);
        }
        zone_constrain(dbm, dim, i, j, pair.values[cut.first]);
        // Example: cutting range [1, 3) adds a slice for m = 3 above value 2 and one for m = 2
        // above value 1 and inside value 2, while the state stays inside value 1. The rotation
        // leaves the stack as slice 3, slice 2, state, so the slices are popped lowest first, each
        // resuming at pair g + 1.
        work[top].second = g + 1;
        // The lowest slice is taken next, then the others in order.
        std::rotate(work.begin() + static_cast<std::ptrdiff_t>(top),
                    work.begin() + static_cast<std::ptrdiff_t>(top) + 1, work.end());
    }
    return result;
}

// ---------------------------------------------------------- basic norm

BasicNormFilter::BasicNormFilter(const NormalisationInfo& info, pipeline::Sink<GlobalState>* next)
{
    // Takes its maxima and difference values from info, then sends its output to next.
    configure(info);
    connect(next);
}

void BasicNormFilter::configure(const NormalisationInfo& info)
{
    pairs = groupDifferenceConstraints(info.constraints);
    // One maximum per clock the info knows, the larger of its lower and upper bounds.
    max.assign(info.maxLower.size(), 0);
    for (size_t k = 0; k < max.size(); ++k)
        max[k] = info.maxBound(k);
    // The extrapolations require the reference clock's entry to be 0.
    max[0] = 0;
    // Scratch for push, reserved for two sides per pair; padded is emptied so that push rebuilds
    // it from the new maxima.
    sides.clear();
    sides.reserve(2 * pairs.size());
    active.reserve(max.size());
    padded.clear();
}

bool BasicNormFilter::push(GlobalState* state)
{
    Zone* zone = state->zone;
    const uint32_t dim = static_cast<uint32_t>(zone->dim);
    RawBound* dbm = zone->raw();
    // Per pair the zone meets the values from some index on (meeting grows
    // with the value); the tightest met value and the complement of the
    // greatest one not met stand for all the pair's constraints.
    sides.clear();
    // active must cover every clock index used by a pair that is within dim before the loop reads
    // it.
    if (reduction != nullptr)
        reduction->markActive(state, active);
    else
        active.assign(dim, 1);
    for (const DifferencePair& pair : pairs) {
        if (static_cast<uint32_t>(pair.j) >= dim || active[static_cast<size_t>(pair.i)] == 0 ||
            active[static_cast<size_t>(pair.j)] == 0)
            continue;
        const auto& v = pair.values;
        // The values are sorted and the zone meets them from some index on, so partition_point
        // finds the first one met. Example: values a < b < c where the zone meets only b and c
        // give k = 1, so the sides are x_i - x_j within b and x_j - x_i within the complement of
        // a; k = 0 adds only the first side and k = 3 only the second.
        const size_t k = static_cast<size_t>(
            std::partition_point(v.begin(), v.end(),
                                 [&](RawBound raw) { return !SplitFilter::meets(dbm, dim, pair.i, pair.j, raw); }) -
            v.begin());
        if (k < v.size())
            sides.push_back({pair.i, pair.j, v[k]});
        if (k > 0)
            sides.push_back({pair.j, pair.i, zone_complement(v[k - 1])});
    }
    // Maxima as long as the zone are used in place; a wider zone uses padded, which is rebuilt
    // only when the dimension changes.
    if (max.size() >= dim) {
        zone_normaliseMax(dbm, dim, max.data());
    } else {
        // Clocks the info does not know are compared with no constant.
        if (padded.size() != dim) {
            padded = max;
            padded.resize(dim, ZONE_INACTIVE_CLOCK);
        }
        zone_normaliseMax(dbm, dim, padded.data());
    }
    // Re-imposes each side on the extrapolated zone, in the order the pairs were scanned.
    for (const ZoneConstraint& c : sides)
        zone_constrain(dbm, dim, static_cast<uint32_t>(c.i), static_cast<uint32_t>(c.j), c.bound);
    return output->push(state);
}

// -------------------------------------------------- difference normalisation

void NormalisationFilter::setProperty(const char* key, void* value)
{
    if (key == PropertyKey::SYSTEM)
        system = static_cast<System*>(value);
    else if (key == PropertyKey::EXPRESSION_INFO && value != nullptr)
        info = *static_cast<const NormalisationInfo*>(value);
    // Every member stage sees the same key and value; before the first start there are none.
    members.setPropertyAll(key, value);
}

void NormalisationFilter::connect(pipeline::Sink<GlobalState>* sink)
{
    // next is where basic sends its output; both are updated so that a later start, and basic if
    // it already exists, use the new sink.
    next = sink;
    output = sink;
    if (basic != nullptr)
        basic->connect(sink);
}

void NormalisationFilter::start()
{
    // A copy, so that each start adds the system's own bounds afresh rather than piling them onto
    // info.
    NormalisationInfo work = info;
    if (system)
        system->accept(work);
    // The chain is built once, reducer to split to basic to next, with every stage owned through
    // members; later starts only reconfigure basic and reconnect it.
    if (basic == nullptr) {
        basic = new BasicNormFilter(work, next);
        members.add(basic);
        split = new DifferenceSplitFilter();
        members.add(split);
        split->connect(basic);
        pipeline::Connectable* made = createActiveClockReductionFilter();
        reducer = static_cast<ActiveClockReductionFilter*>(made);
        members.add(reducer);
        reducer->connect(split);
        // Both split and basic ask the reducer which clocks are active.
        split->setReduction(reducer);
        basic->setReduction(reducer);
    } else {
        basic->configure(work);
        basic->connect(next);
    }
    // One split stage for all the constraints: a state passes it once,
    // whatever the number of constraint values.
    split->setConstraints(groupDifferenceConstraints(work.constraints),
                          static_cast<uint32_t>(normalisationClockCount()));
    // The reducer is given the system and the info held from setProperty, not the copy that
    // includes the system's bounds.
    reducer->setProperty(PropertyKey::SYSTEM, system.get());
    reducer->setProperty(PropertyKey::EXPRESSION_INFO, &info);
    // States enter the chain at the reducer.
    head = reducer;
    members.startAll();
}

bool NormalisationFilter::push(GlobalState* state)
{
    // Before the first start there is no chain: the state passes unchanged.
    return head != nullptr ? head->push(state) : output->push(state);
}

// ------------------------------------------------------ local normalisation

namespace {

// The info of one location's invariant and of one edge's clock guard.
NormalisationInfo infoOf(ControlState* location)
{
    // Collects this location's invariant alone into a fresh info, which the caller reads back
    // through its everywhere bounds.
    NormalisationInfo n;
    location->accept(n);
    return n;
}

NormalisationInfo infoOf(Transition* edge)
{
    // The same for one edge: its guard and update alone.
    NormalisationInfo n;
    edge->accept(n);
    return n;
}

bool assigns(const Transition* edge, int32_t k)
{
    // An edge that writes clock k keeps that clock's bound from flowing from its target to its
    // source.
    return edge->clocksWritten.count(k) != 0;
}

using Pair = LocatedNormalisationFilter::Pair;

bool raisePair(Pair& v, const Pair& from)
{
    // Returns whether either component grew, which is what drives the fixed-point loop. Example:
    // (4, 1) raised by (2, 6) becomes (4, 6) and returns true; raised by (4, 6) again, it returns
    // false.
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
    // Indexed by process number; a null process leaves its entry empty.
    std::vector<std::vector<std::vector<Pair>>> bounds(static_cast<size_t>(system.getProcessCount()));
    for (int p = 0; p < system.getProcessCount(); ++p) {
        Process* process = system.getProcess(p);
        std::vector<std::vector<Pair>>& table = bounds[static_cast<size_t>(p)];
        if (process == nullptr)
            continue;
        // Each location's row holds clockCount pairs, all starting at ZONE_INACTIVE_CLOCK.
        table.assign(static_cast<size_t>(process->getLocationCount()),
                     std::vector<Pair>(count, Pair(ZONE_INACTIVE_CLOCK, ZONE_INACTIVE_CLOCK)));
        auto mergeBounds = [&](std::vector<Pair>& v, const NormalisationInfo::Bounds& n) {
            for (size_t k = 0; k < count && k < n.lower.size(); ++k)
                raisePair(v[k], Pair(n.lower[k], n.upper[k]));
        };
        for (int l = 0; l < process->getLocationCount(); ++l) {
            std::vector<Pair>& v = table[static_cast<size_t>(l)];
            ControlState* location = process->locations[static_cast<size_t>(l)];
            // A location's bounds are the global ones, any the info placed here, its invariant,
            // then the guards of the edges leaving it; since all are maxima, their order is
            // irrelevant.
            mergeBounds(v, info.everywhere);
            const auto here = info.located.find({p, l});
            if (here != info.located.end())
                mergeBounds(v, here->second);
            if (location == nullptr)
                continue;
            mergeBounds(v, infoOf(location).everywhere);
            // The process's edges that leave l: the same set as its outgoing
            // lists, and independent of whether those were filled.
            for (const ObjectHandle<Transition>& edge : process->getTransitions())
                if (edge->source == location)
                    mergeBounds(v, infoOf(edge.get()).everywhere);
        }
        // Repeats passes over the edges until one raises nothing. Example: edges L0 -> L1 -> L2
        // with x bounded by 9 at L2 and no edge writing x, in that order: the first pass gives L1
        // 9, the second gives L0 9, and the third changes nothing.
        for (bool changed = true; changed;) {
            changed = false;
            for (const ObjectHandle<Transition>& edge : process->getTransitions()) {
                if (!edge->source || !edge->target)
                    continue;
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

void LocatedNormalisationFilter::setProperty(const char* key, void* value)
{
    if (key == PropertyKey::SYSTEM)
        system = static_cast<System*>(value);
    else if (key == PropertyKey::EXPRESSION_INFO && value != nullptr)
        info = *static_cast<const NormalisationInfo*>(value);
}

// Flattens the per-location pairs into entries, keeping only bounded clocks, then lays out the
// tables.
void LocatedNormalisationFilter::start()
{
    clockCount = normalisationClockCount();
    entries.clear();
    starts.assign(1, 0);
    firstLocation.assign(1, 0);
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
                    // Example: a clock with (ZONE_INACTIVE_CLOCK, 4) is kept, because one of its
                    // halves is bounded.
                    auto [low, up] = location[k];
                    if ((low <= ZONE_INACTIVE_CLOCK && up <= ZONE_INACTIVE_CLOCK))
                        continue;
                    if (!separate)
                        low = up = std::max(low, up);
                    entries.push_back({static_cast<uint32_t>(k), low, up});
                }
                starts.push_back(static_cast<uint32_t>(entries.size()));
            }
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

// Derives the counts from firstLocation, chooses between one table over all processes and several
// smaller ones, assigns strides and row ranges, and resets the pages and kept maxima, which
// discards every row from an earlier start.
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
    rowWords = separate ? 2 * width : width;
    merged.resize(rowWords);
    // One segment over every process when its combinations stay within the
    // whole budget and its table within its words; else each segment takes
    // the next processes while its combinations stay within the budget and
    // the tables within their words.
    uint64_t budget = segmentBudget;
    size_t limit = kTableWords;
    {
        uint64_t all = 1;
        size_t p = 0;
        // Example with the default budgets and 8 clocks in the maximal mode: counts {200, 300, 2}
        // give 120000 combinations, within 131072, and 960000 words, within 2^22, so one segment
        // covers all three.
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
    for (size_t p = 0; p < processes;) {
        uint64_t combinations = 1;
        size_t last = p;
        for (; last < processes; ++last) {
            const uint64_t count = counts[last];
            // Ends the segment at a process with no locations, at one whose count would push the
            // product past budget, or when the tables would pass limit. Example with both budgets
            // at 4096 and counts {64, 64, 2}: 64 * 64 = 4096 fits but 8192 does not, so the third
            // process opens the next segment.
            if (count == 0 || combinations * count > budget || words + combinations * count * rowWords > limit)
                break;
            strides[last] = static_cast<size_t>(combinations);
            combinations *= count;
        }
        // An alone process keeps stride 0 and adds no rows.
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
    // filled has one bit for each of the page's 64 rows.
    const size_t row = segment.firstRow + index;
    RowPage& page = rowPages[row >> pageRowShift];
    if ((page.filled >> (row & (pageRows - 1)) & 1) == 0)
        fillPageRow(page, row, segment, locations);
    return page.rows.get() + (row & (pageRows - 1)) * rowWords;
}

void LocatedNormalisationFilter::fillPageRow(RowPage& page, size_t row, const Segment& segment,
                                             const ControlState* const* locations)
{
    if (page.rows == nullptr) {
        // The last page holds only the rows left.
        const size_t first = row & ~(pageRows - 1);
        // make_unique_for_overwrite leaves the words uninitialised, and the filled bits keep
        // unwritten rows from being read.
        page.rows = std::make_unique_for_overwrite<int32_t[]>(std::min(pageRows, tableRows - first) * rowWords);
    }
    fillRow(segment, locations, page.rows.get() + (row & (pageRows - 1)) * rowWords);
    page.filled |= uint64_t{1} << (row & (pageRows - 1));
}

size_t LocatedNormalisationFilter::tableBytes() const
{
    // Only the pages allocated so far count, each at the rows it holds.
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
    // Every clock that no process in the segment bounds stays at ZONE_INACTIVE_CLOCK.
    std::fill_n(row, rowWords, ZONE_INACTIVE_CLOCK);
    for (uint32_t p = segment.first; p < segment.last; ++p)
        mergeLocation(firstLocation[p] + static_cast<uint32_t>(locations[p]->number), row, up);
    // The reference clock's bound is 0 in every row, lower and upper alike.
    row[0] = 0;
    up[0] = 0;
}

void LocatedNormalisationFilter::mergeLocation(size_t k, int32_t* low, int32_t* up) const
{
    // The entries of location k lie in [starts[k], starts[k + 1]), which is empty for a location
    // with no bounds.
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
    // A location index past the process's count throws Bug, and a process past the end throws
    // std::out_of_range.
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
    // Kept maxima are tried before the plain table merge whenever start turned them on.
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
    // Each segment contributes one row read by its mixed-radix index; the maximum builds up in out
    // only from the second row on.
    for (; segment != segmentsEnd; ++segment) {
        size_t index = 0;
        for (uint32_t p = segment->first; p < segment->last; ++p) {
            const ControlState* location = locations[p];
            if (location == nullptr || static_cast<uint32_t>(location->number) >= count[p])
                return mergeEach(state, width);
            index += static_cast<uint32_t>(location->number) * stride[p];
        }
        const int32_t* row = rowAt(*segment, index, locations);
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
    // out takes the alone processes' bounds; with neither segments nor alone processes it ends at
    // ZONE_INACTIVE_CLOCK, with entry 0 set to 0.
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
    uint32_t* indices = key.data();
    uint32_t hash = 0;
    // The key is built and checked in full before any row is read, so a bad location falls back to
    // mergeEach before any slot changes.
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
        hash = (hash ^ index) * 0x9e3779b1u;
    }
    const size_t slot = hash >> (32 - mergeBits);
    uint32_t* slotKey = mergeKeys.data() + slot * n;
    int32_t* slotRow = mergeRows.data() + slot * words;
    // Each combination maps to exactly one slot, so two combinations that share a slot evict each
    // other; that costs a recomputation but never gives a wrong row, because the full key is
    // compared.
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
    // Only grows, so later merges of narrower zones reuse the wider buffers.
    if (lowerBounds.size() < n) {
        lowerBounds.resize(n);
        upperBounds.resize(n);
    }
    int32_t* low = lowerBounds.data();
    int32_t* up = separate ? upperBounds.data() : low;
    std::fill_n(low, n, ZONE_INACTIVE_CLOCK);
    if (separate)
        std::fill_n(up, n, ZONE_INACTIVE_CLOCK);
    // A negative processCount counts as no process, and processes beyond those start saw are
    // ignored.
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
    // The lower half of each pair; both halves are equal in this mode.
    std::vector<int32_t> v;
    for (const Pair& b : pairsOf(process, location))
        v.push_back(b.first);
    return v;
}

bool LocalNormalisationFilter::push(GlobalState* state)
{
    Zone* zone = state->zone;
    const size_t dim = static_cast<size_t>(zone->dim);
    // Merges for the zone's dim, then extrapolates the zone against the maximal bounds with the
    // diagonal variant.
    mergeAt(state, dim);
    zone_normaliseMaxDiagonal(zone->raw(), static_cast<uint32_t>(dim), lower());
    return output->push(state);
}

bool LULocalNormalisationFilter::push(GlobalState* state)
{
    Zone* zone = state->zone;
    const size_t dim = static_cast<size_t>(zone->dim);
    // Merges for the zone's dim, then hands the separate lower and upper arrays to the diagonal LU
    // extrapolation.
    mergeAt(state, dim);
    zone_normaliseLUDiagonal(zone->raw(), static_cast<uint32_t>(dim), lower(), upper());
    return output->push(state);
}

pipeline::Connectable* createNormalisationFilter()
{
    // A fresh composite stage, whose chain is built on its first start.
    return new NormalisationFilter();
}

pipeline::Connectable* createLocalNormalisationFilter()
{
    return new LocalNormalisationFilter();
}

pipeline::Connectable* createLULocalNormalisationFilter()
{
    return new LULocalNormalisationFilter();
}
