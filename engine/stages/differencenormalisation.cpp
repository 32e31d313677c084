#include "engine/stages/differencenormalisation.h"

#include <algorithm>
#include <map>

#include "engine/stages/clockreduction.h"
#include "engine/stages/propertykeys.h"
#include "foundation/scopeguard.h"
#include "model/errors.h"
#include "model/pooledstate.h"
#include "model/region.h"
#include "model/state.h"
#include "model/system.h"
#include "zones/bounds.h"
#include "zones/extrapolation.h"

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
    if (!meets(zone->raw(), dim, constraint.i, constraint.j, constraint.bound) ||
        !meets(zone->raw(), dim, complement.i, complement.j, complement.bound))
        return output->push(state);
    GlobalState* other = state->clone();
    zone_constrain(zone->raw(), dim, static_cast<uint32_t>(constraint.i), static_cast<uint32_t>(constraint.j),
                   constraint.bound);
    const bool first = output->push(state);
    zone_constrain(other->zone->raw(), dim, static_cast<uint32_t>(complement.i), static_cast<uint32_t>(complement.j),
                   complement.bound);
    const bool second = output->push(other);
    return first || second;
}

// ------------------------------------------------------ difference split

std::vector<DifferencePair> groupDifferenceConstraints(const std::set<ZoneConstraint, ZoneConstraintLess>& constraints)
{
    std::map<std::pair<int32_t, int32_t>, std::vector<RawBound>> byPair;
    for (const ZoneConstraint& c : constraints) {
        if (c.i < c.j)
            byPair[{c.i, c.j}].push_back(c.bound);
        else if (c.j < c.i)
            byPair[{c.j, c.i}].push_back(zone_complement(c.bound));
    }
    std::vector<DifferencePair> pairs;
    pairs.reserve(byPair.size());
    for (auto& [clocks, values] : byPair) {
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
    const size_t first = static_cast<size_t>(
        std::upper_bound(v.begin(), v.end(), lower, [](int64_t a, RawBound b) { return a < b; }) - v.begin());
    const size_t last = static_cast<size_t>(
        std::lower_bound(v.begin(), v.end(), upper, [](RawBound a, int64_t b) { return a < b; }) - v.begin());
    return {first, std::max(first, last)};
}

void DifferenceSplitFilter::setConstraints(std::vector<DifferencePair> newPairs, uint32_t newDim)
{
    pairs = std::move(newPairs);
    dim = newDim;
    work.clear();
    work.reserve(64);
    active.assign(dim, 1);
}

bool DifferenceSplitFilter::push(GlobalState* state)
{
    const size_t base = work.size();
    bool result = false;
    // On an error the states still listed by this push go back to the pool;
    // on the normal path none is left.
    ScopeGuard unlisted([this, base] {
        for (size_t k = base; k < work.size(); ++k)
            work[k].first->release();
        work.resize(base);
    });
    work.emplace_back(state, 0);
    while (work.size() > base) {
        const size_t top = work.size() - 1;
        GlobalState* s = work[top].first;
        if (static_cast<uint32_t>(s->zone->dim) != dim)
            throw Bug("Difference split started for zones of dimension %u, given one of dimension %d",
                      static_cast<unsigned>(dim), s->zone->dim);
        RawBound* dbm = s->zone->raw();
        if (reduction != nullptr)
            reduction->markActive(s, active);
        size_t g = work[top].second;
        std::pair<size_t, size_t> cut{0, 0};
        for (; g < pairs.size(); ++g) {
            if (static_cast<uint32_t>(pairs[g].j) >= dim || active[static_cast<size_t>(pairs[g].i)] == 0 ||
                active[static_cast<size_t>(pairs[g].j)] == 0)
                continue;
            cut = cutting(pairs[g], dbm, dim);
            if (cut.first < cut.second)
                break;
        }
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
    configure(info);
    connect(next);
}

void BasicNormFilter::configure(const NormalisationInfo& info)
{
    pairs = groupDifferenceConstraints(info.constraints);
    max.assign(info.maxLower.size(), 0);
    for (size_t k = 0; k < max.size(); ++k)
        max[k] = info.maxBound(k);
    // The extrapolations require the reference clock's entry to be 0.
    max[0] = 0;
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
    if (reduction != nullptr)
        reduction->markActive(state, active);
    else
        active.assign(dim, 1);
    for (const DifferencePair& pair : pairs) {
        if (static_cast<uint32_t>(pair.j) >= dim || active[static_cast<size_t>(pair.i)] == 0 ||
            active[static_cast<size_t>(pair.j)] == 0)
            continue;
        const auto& v = pair.values;
        const size_t k = static_cast<size_t>(
            std::partition_point(v.begin(), v.end(),
                                 [&](RawBound raw) { return !SplitFilter::meets(dbm, dim, pair.i, pair.j, raw); }) -
            v.begin());
        if (k < v.size())
            sides.push_back({pair.i, pair.j, v[k]});
        if (k > 0)
            sides.push_back({pair.j, pair.i, zone_complement(v[k - 1])});
    }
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
    members.setPropertyAll(key, value);
}

void NormalisationFilter::connect(pipeline::Sink<GlobalState>* sink)
{
    next = sink;
    output = sink;
    if (basic != nullptr)
        basic->connect(sink);
}

void NormalisationFilter::start()
{
    NormalisationInfo work = info;
    if (system)
        system->accept(work);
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
    reducer->setProperty(PropertyKey::SYSTEM, system.get());
    reducer->setProperty(PropertyKey::EXPRESSION_INFO, &info);
    head = reducer;
    members.startAll();
}

bool NormalisationFilter::push(GlobalState* state)
{
    // Before the first start there is no chain: the state passes unchanged.
    return head != nullptr ? head->push(state) : output->push(state);
}

pipeline::Connectable* createNormalisationFilter()
{
    return new NormalisationFilter();
}
