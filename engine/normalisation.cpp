/*
 * Computes clock bounds from invariants, guards and updates and uses them to extrapolate the zones
 * of states passing through pipeline filters. NormalisationInfo is filled by letting model
 * elements accept it, and it gathers the largest lower and upper constant per clock along with
 * difference constraints. NormalisationFilter builds, in start, a chain of clock reduction, one
 * SplitFilter per difference constraint and a BasicNormFilter, so each zone is cut to one side of
 * every constraint before extrapolation and put back on that side afterwards. The local filters
 * build per-location bound tables in start with a fixed point over each process's edges. In push
 * they combine the bounds of the state's current locations for a diagonal extrapolation.
 */
#include "engine/normalisation.h"

#include <algorithm>
#include <ostream>

#include "engine/clockreduction.h"
#include "engine/propertykeys.h"
#include "model/location.h"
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
    // Saturates rather than wraps: 5000000000 becomes INT32_MAX.
    return static_cast<int32_t>(std::clamp<int64_t>(v, INT32_MIN, INT32_MAX));
}

} // namespace

int normalisationClockCount()
{
    // Never 0, so the bound vectors always have a slot for the reference clock.
    return std::max(1, ClockInfo::size());
}

// Both vectors get one entry per clock, each starting at none.
NormalisationInfo::NormalisationInfo()
    : maxLower(static_cast<size_t>(normalisationClockCount()), none),
      maxUpper(static_cast<size_t>(normalisationClockCount()), none)
{
}

void NormalisationInfo::visitControlState(ControlState* location)
{
    // Only the invariant counts for a location; one without an invariant adds nothing.
    if (location->invariant)
        location->invariant->accept(*this);
}

void NormalisationInfo::visitTransition(Transition* edge)
{
    if (edge->clockGuard)
        edge->clockGuard->accept(*this);
    // The cast picks the ExpressionVisitor base, because the info is several kinds of visitor at
    // once.
    if (edge->update)
        edge->update->accept(*static_cast<ExpressionVisitor*>(this));
}

void NormalisationInfo::raiseLower(int32_t k, int64_t value)
{
    // Clock indices outside the table are ignored, and the value is clamped to 32 bits before the
    // maximum is taken.
    if (k >= 0 && static_cast<size_t>(k) < maxLower.size())
        maxLower[static_cast<size_t>(k)] = std::max(maxLower[static_cast<size_t>(k)], clampValue(value));
}

void NormalisationInfo::raiseUpper(int32_t k, int64_t value)
{
    if (k >= 0 && static_cast<size_t>(k) < maxUpper.size())
        maxUpper[static_cast<size_t>(k)] = std::max(maxUpper[static_cast<size_t>(k)], clampValue(value));
}

void NormalisationInfo::visitClockExpr(ClockExpr* expression)
{
    for (const ClockConstraint& c : expression->constraints)
    {
        // Either bound may be the larger, so lo and hi put them in order first.
        const int64_t lo = std::min(c.boundLower, c.boundUpper);
        const int64_t hi = std::max(c.boundLower, c.boundUpper);
        if (c.clocksI.empty())
        {
            for (int32_t k : c.clocksJ)
                raiseLower(k, -lo);
        }
        else if (!c.clocksJ.empty())
        {
            // Bound values beyond the encodable range all encode alike.
            const int64_t first = std::max<int64_t>(c.boundLower, -ZONE_VALUE_LIMIT);
            // Clamping means the loops below run at most over the encodable range; with first
            // above last they insert nothing.
            const int64_t last = std::min<int64_t>(c.boundUpper, ZONE_VALUE_LIMIT);
            if (hi >= 0)
            {
                for (int32_t k : c.clocksI)
                {
                    raiseLower(k, hi);
                    raiseUpper(k, hi);
                }
                for (int32_t a : c.clocksI)
                    for (int32_t b : c.clocksJ)
                        for (int64_t v = first; v <= last; ++v)
                            constraints.insert({a, b, zone_bound(v, !c.strict)});
            }
            // When it can be non-positive, the J clocks get -lo, and the stored constraints run
            // from b to a with negated values.
            if (lo <= 0)
            {
                for (int32_t k : c.clocksJ)
                {
                    raiseLower(k, -lo);
                    raiseUpper(k, -lo);
                }
                for (int32_t a : c.clocksI)
                    for (int32_t b : c.clocksJ)
                        for (int64_t v = first; v <= last; ++v)
                            constraints.insert({b, a, zone_bound(-v, c.strict)});
            }
        }
        else
        {
            for (int32_t k : c.clocksI)
                raiseUpper(k, hi);
        }
    }
}

bool NormalisationInfo::operator==(const NormalisationInfo& other) const
{
    // Sizes are compared first, so the element walk cannot run past the shorter set; both sets
    // share one ordering, so equal sets line up element by element.
    if (maxLower != other.maxLower || maxUpper != other.maxUpper || constraints.size() != other.constraints.size())
        return false;
    return std::equal(constraints.begin(), constraints.end(), other.constraints.begin(),
                      [](const ZoneConstraint& a, const ZoneConstraint& b) {
                          return a.i == b.i && a.j == b.j && a.bound == b.bound;
                      });
}

int32_t NormalisationInfo::maxBound(size_t k) const
{
    // k must be below the size of both vectors, as nothing is checked here.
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
    for (const ZoneConstraint& c : info.constraints)
    {
        region::printConstraint(out, c.i, c.j, c.bound);
        out << " ";
    }
    return out << "\n";
}

// ---------------------------------------------------------------- splits

SplitFilter::SplitFilter(const ObjectHandle<System>& system, int32_t i, int32_t j, RawBound raw)
    : system(system), constraint{i, j, raw}, complement{j, i, zone_complement(raw)}
{
}

bool SplitFilter::meets(const RawBound* dbm, uint32_t dim, int32_t i, int32_t j, RawBound raw)
{
    // The zone is a row-major dim by dim matrix; this reads entry (i, j) and the opposite entry
    // (j, i).
    const RawBound inside = dbm[static_cast<size_t>(i) * dim + static_cast<size_t>(j)];
    const RawBound opposite = dbm[static_cast<size_t>(j) * dim + static_cast<size_t>(i)];
    // True when the zone's bound on x_i - x_j is at most raw, or its bound the other way exceeds 1
    // - raw. The sum is taken in 64 bits, so 1 - raw cannot overflow.
    return inside <= raw || static_cast<int64_t>(opposite) > 1 - static_cast<int64_t>(raw);
}

bool SplitFilter::push(GlobalState* state)
{
    Zone* zone = state->zone;
    const uint32_t dim = static_cast<uint32_t>(zone->dim);
    // A zone that misses either the constraint or its complement lies wholly on one side and needs
    // no split.
    if (!meets(zone->raw(), dim, constraint.i, constraint.j, constraint.bound) ||
        !meets(zone->raw(), dim, complement.i, complement.j, complement.bound))
        return output->push(state);
    // The clone is taken before the constraint narrows this zone, so it still covers the
    // complement side.
    GlobalState* other = state->clone();
    zone_constrain(zone->raw(), dim, static_cast<uint32_t>(constraint.i), static_cast<uint32_t>(constraint.j),
                   constraint.bound);
    // The result is true when either part was accepted downstream.
    const bool first = output->push(state);
    zone_constrain(other->zone->raw(), dim, static_cast<uint32_t>(complement.i),
                   static_cast<uint32_t>(complement.j), complement.bound);
    const bool second = output->push(other);
    return first || second;
}

// ---------------------------------------------------------- basic norm

BasicNormFilter::BasicNormFilter(const NormalisationInfo& info, pipeline::Sink<GlobalState>* next)
    : info(info), max(info.maxLower.size())
{
    // Each clock's one constant is the larger of its lower and upper constants.
    for (size_t k = 0; k < max.size(); ++k)
        max[k] = info.maxBound(k);
    // The extrapolations require the reference clock's entry to be 0.
    max[0] = 0;
    connect(next);
}

bool BasicNormFilter::push(GlobalState* state)
{
    Zone* zone = state->zone;
    const uint32_t dim = static_cast<uint32_t>(zone->dim);
    RawBound* dbm = zone->raw();
    std::vector<ZoneConstraint> sides;
    sides.reserve(info.constraints.size());
    // The side of each constraint is recorded before extrapolation changes the zone. In the chain
    // NormalisationFilter builds, the splits ahead of this filter leave each zone on one side
    // only.
    for (const ZoneConstraint& c : info.constraints)
    {
        if (SplitFilter::meets(dbm, dim, c.i, c.j, c.bound))
            sides.push_back(c);
        else
            sides.push_back({c.j, c.i, zone_complement(c.bound)});
    }
    // A bound vector shorter than the zone is padded: a dim of 4 with 3 known clocks adds one none
    // entry.
    if (max.size() >= dim)
    {
        zone_normaliseMax(dbm, dim, max.data());
    }
    else
    {
        // Clocks the info does not know are compared with no constant.
        std::vector<int32_t> padded(max);
        padded.resize(dim, NormalisationInfo::none);
        zone_normaliseMax(dbm, dim, padded.data());
    }
    // Reimposing the recorded sides removes any widening across a difference constraint caused by
    // the extrapolation.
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
    // Also forwarded to the filters built by start, so they see properties set later.
    members.setPropertyAll(key, value);
}

void NormalisationFilter::connect(pipeline::Sink<GlobalState>* sink)
{
    // start hands next to the extrapolation, while push uses output as long as there is no chain.
    next = sink;
    output = sink;
}

void NormalisationFilter::start()
{
    // The chain uses a copy widened by the whole system's invariants and guards; info itself stays
    // as it was set, and the clock reduction below receives that unwidened info.
    NormalisationInfo work = info;
    if (system)
        system->accept(work);
    BasicNormFilter* basic = new BasicNormFilter(work, next);
    members.add(basic);
    head = basic;
    // Added from the greatest constraint down, so the first split a state
    // meets is the one of the greatest constraint.
    for (const ZoneConstraint& c : work.constraints)
    {
        SplitFilter* split = new SplitFilter(system, c.i, c.j, c.bound);
        members.add(split);
        split->connect(head);
        head = split;
    }
    // Clock reduction heads the chain, so it runs before any split.
    pipeline::Connectable* made = createActiveClockReductionFilter();
    ActiveClockReductionFilter* reducer = static_cast<ActiveClockReductionFilter*>(made);
    members.add(reducer);
    reducer->setProperty(PropertyKey::SYSTEM, system.get());
    reducer->setProperty(PropertyKey::EXPRESSION_INFO, &info);
    reducer->connect(head);
    head = reducer;
    // The created filters are started only once they are all wired.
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
    NormalisationInfo n;
    location->accept(n);
    return n;
}

NormalisationInfo infoOf(Transition* edge)
{
    NormalisationInfo n;
    edge->accept(n);
    return n;
}

bool assigns(const Transition* edge, int32_t k)
{
    // An edge that writes clock k stops that clock's bounds from flowing back across it.
    return edge->clocksWritten.count(k) != 0;
}

// Fills per location the merged bounds of info, the location's invariant and
// its outgoing guards, then lets the bounds of each edge's target flow back
// to its source for the clocks the edge does not assign.  Entry has the
// operations init(), merge(entry, info, k) and raise(entry, from) -> changed.
template <class Entry, class Merge, class Raise>
void collectLocalBounds(System& system, const NormalisationInfo& info, int32_t clockCount, Entry init,
                        Merge merge, Raise raise, std::vector<std::vector<std::vector<Entry>>>& bounds)
{
    const size_t count = static_cast<size_t>(clockCount);
    // One table per process; a null process keeps an empty table.
    bounds.assign(static_cast<size_t>(system.getProcessCount()), {});
    for (int p = 0; p < system.getProcessCount(); ++p)
    {
        Process* process = system.getProcess(p);
        std::vector<std::vector<Entry>>& table = bounds[static_cast<size_t>(p)];
        if (process == nullptr)
            continue;
        // Each location starts with one init entry per clock.
        table.assign(static_cast<size_t>(process->getLocationCount()), std::vector<Entry>(count, init));
        auto mergeInfo = [&](std::vector<Entry>& v, const NormalisationInfo& n) {
            for (size_t k = 0; k < count && k < n.maxLower.size(); ++k)
                merge(v[k], n, k);
        };
        for (int l = 0; l < process->getLocationCount(); ++l)
        {
            std::vector<Entry>& v = table[static_cast<size_t>(l)];
            ControlState* location = process->locations[static_cast<size_t>(l)];
            // The global info is merged in even for a null location.
            mergeInfo(v, info);
            if (location == nullptr)
                continue;
            mergeInfo(v, infoOf(location));
            // The process's edges that leave l: the same set as its outgoing
            // lists, and independent of whether those were filled.
            for (const ObjectHandle<Transition>& edge : process->getTransitions())
                if (edge->source == location)
                    mergeInfo(v, infoOf(edge.get()));
        }
        // Repeats until a pass raises nothing. raise only increases entries, and only to values
        // already merged somewhere, so the loop ends. Example: edge l0 to l1 does not write x,
        // with l1 at 5 and l0 at 2, so l0 rises to 5; if the edge writes x, l0 stays at 2.
        for (bool changed = true; changed;)
        {
            changed = false;
            for (const ObjectHandle<Transition>& edge : process->getTransitions())
            {
                if (!edge->source || !edge->target)
                    continue;
                // Location numbers index the table, so they must be below the process's location
                // count.
                std::vector<Entry>& src = table[static_cast<size_t>(edge->source->number)];
                const std::vector<Entry>& tgt = table[static_cast<size_t>(edge->target->number)];
                for (int32_t k = 0; k < clockCount; ++k)
                    if (!assigns(edge.get(), k) && raise(src[static_cast<size_t>(k)], tgt[static_cast<size_t>(k)]))
                        changed = true;
            }
        }
    }
}

} // namespace

void LocalNormalisationFilter::setProperty(const char* key, void* value)
{
    if (key == PropertyKey::SYSTEM)
        system = static_cast<System*>(value);
    else if (key == PropertyKey::EXPRESSION_INFO && value != nullptr)
        info = *static_cast<const NormalisationInfo*>(value);
}

void LocalNormalisationFilter::start()
{
    // Bounds are rebuilt at each start; without a system the table stays empty, and push then
    // gives only the reference clock a bound, 0.
    clockCount = normalisationClockCount();
    bounds.clear();
    if (!system)
        return;
    collectLocalBounds<int32_t>(
        *system, info, clockCount, NormalisationInfo::none,
        [](int32_t& v, const NormalisationInfo& n, size_t k) { v = std::max(v, n.maxBound(k)); },
        [](int32_t& v, int32_t from) {
            // A change is reported only when the target's bound is larger, which is what lets the
            // fixed point end.
            if (from <= v)
                return false;
            v = from;
            return true;
        },
        bounds);
}

bool LocalNormalisationFilter::push(GlobalState* state)
{
    Zone* zone = state->zone;
    const size_t dim = static_cast<size_t>(zone->dim);
    // Sized to cover both the zone and the known clocks; clock 0 is fixed at 0, as the
    // extrapolations require.
    std::vector<int32_t> v(std::max(dim, static_cast<size_t>(clockCount)), NormalisationInfo::none);
    v[0] = 0;
    // A clock's bound is the maximum over all processes' current locations: bounds 3 and 7 for
    // clock 1 give 7. Processes or locations outside the tables add nothing.
    for (int p = 0; p < state->processCount && static_cast<size_t>(p) < bounds.size(); ++p)
    {
        const ControlState* location = state->getLocation(p);
        const auto& table = bounds[static_cast<size_t>(p)];
        if (location == nullptr || static_cast<size_t>(location->number) >= table.size())
            continue;
        const std::vector<int32_t>& b = table[static_cast<size_t>(location->number)];
        for (size_t k = 1; k < b.size() && k < v.size(); ++k)
            v[k] = std::max(v[k], b[k]);
    }
    zone_normaliseMaxDiagonal(zone->raw(), static_cast<uint32_t>(dim), v.data());
    return output->push(state);
}

void LULocalNormalisationFilter::setProperty(const char* key, void* value)
{
    if (key == PropertyKey::SYSTEM)
        system = static_cast<System*>(value);
    else if (key == PropertyKey::EXPRESSION_INFO && value != nullptr)
        info = *static_cast<const NormalisationInfo*>(value);
}

void LULocalNormalisationFilter::start()
{
    // Follows the single-bound filter, but lower and upper constants are kept apart throughout.
    clockCount = normalisationClockCount();
    bounds.clear();
    if (!system)
        return;
    collectLocalBounds<Pair>(
        *system, info, clockCount, Pair(NormalisationInfo::none, NormalisationInfo::none),
        [](Pair& v, const NormalisationInfo& n, size_t k) {
            v.first = std::max(v.first, n.maxLower[k]);
            v.second = std::max(v.second, n.maxUpper[k]);
        },
        [](Pair& v, const Pair& from) {
            // Changed when either component rose.
            bool changed = false;
            if (from.first > v.first)
            {
                v.first = from.first;
                changed = true;
            }
            if (from.second > v.second)
            {
                v.second = from.second;
                changed = true;
            }
            return changed;
        },
        bounds);
}

bool LULocalNormalisationFilter::push(GlobalState* state)
{
    Zone* zone = state->zone;
    const size_t dim = static_cast<size_t>(zone->dim);
    const size_t n = std::max(dim, static_cast<size_t>(clockCount));
    std::vector<int32_t> lower(n, NormalisationInfo::none);
    std::vector<int32_t> upper(n, NormalisationInfo::none);
    // The reference clock gets 0 on both sides.
    lower[0] = 0;
    upper[0] = 0;
    for (int p = 0; p < state->processCount && static_cast<size_t>(p) < bounds.size(); ++p)
    {
        const ControlState* location = state->getLocation(p);
        const auto& table = bounds[static_cast<size_t>(p)];
        if (location == nullptr || static_cast<size_t>(location->number) >= table.size())
            continue;
        const std::vector<Pair>& b = table[static_cast<size_t>(location->number)];
        for (size_t k = 1; k < b.size() && k < n; ++k)
        {
            // Lower and upper take their maxima separately, so one process may set a clock's lower
            // constant and another its upper.
            lower[k] = std::max(lower[k], b[k].first);
            upper[k] = std::max(upper[k], b[k].second);
        }
    }
    zone_normaliseLUDiagonal(zone->raw(), static_cast<uint32_t>(dim), lower.data(), upper.data());
    return output->push(state);
}

pipeline::Connectable* createNormalisationFilter()
{
    // Each factory returns a filter without system or info; both arrive through setProperty and
    // take effect at start.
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
