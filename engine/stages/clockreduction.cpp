/*
 * Frees, in each pushed state's zone, the clocks that no current location can still compare before
 * a reset. start seeds each location's set with clocks bounded in the property info, in its
 * invariant and in the guards of edges leaving it. It then propagates the sets backward: a clock
 * active in an edge's target becomes active in its source unless the edge writes that clock. This
 * repeats until nothing changes. push marks index 0, indices from clockCount up, the tau clock and
 * every clock active in some current location, then releases the rest. With no sets, states pass
 * unchanged.
 */
#include "engine/stages/clockreduction.h"

#include <vector>

#include "engine/stages/propertykeys.h"
#include "model/location.h"
#include "model/process.h"
#include "model/region.h"
#include "model/state.h"
#include "model/system.h"
#include "model/tables.h"
#include "model/transition.h"
#include "zones/dbm.h"
#include "zones/extrapolation.h"

void ActiveClockReductionFilter::addMentionedClocks(std::set<unsigned>& set, const NormalisationInfo& info)
{
    const size_t clocks = static_cast<size_t>(ClockInfo::size());
    // Only indices below both the global clock count and the length of info.maxLower are examined.
    for (size_t k = 0; k < clocks && k < info.maxLower.size(); ++k)
        if (info.maxBound(k) != ZONE_INACTIVE_CLOCK)
            set.insert(static_cast<unsigned>(k));
    // The constraints are ordered by clock pair: one look per pair.
    const ZoneConstraint* last = nullptr;
    for (const ZoneConstraint& c : info.constraints) {
        // Only adjacent equal pairs are skipped; a repeated pair elsewhere is inserted again,
        // which the set absorbs.
        if (last != nullptr && last->i == c.i && last->j == c.j)
            continue;
        last = &c;
        set.insert(static_cast<unsigned>(c.i));
        set.insert(static_cast<unsigned>(c.j));
    }
}

void ActiveClockReductionFilter::setProperty(const char* key, void* value)
{
    if (key == PropertyKey::SYSTEM)
        system = static_cast<System*>(value);
    else if (key == PropertyKey::EXPRESSION_INFO && value != nullptr)
        info = *static_cast<const NormalisationInfo*>(value);
}

void ActiveClockReductionFilter::start()
{
    // Clocks with index clockCount or above are always kept active by markActive.
    clockCount = normalisationClockCount();
    mark.reserve(static_cast<size_t>(clockCount));
    active.clear();
    if (!system)
        return;
    // The sets are indexed by global location id, so every id must lie below locations.size().
    active.assign(static_cast<size_t>(system->locations.size()), {});
    for (int p = 0; p < system->getProcessCount(); ++p) {
        Process* process = system->getProcess(p);
        if (process == nullptr)
            continue;
        for (int l = 0; l < process->getLocationCount(); ++l) {
            ControlState* location = process->locations[static_cast<size_t>(l)];
            if (location == nullptr)
                continue;
            std::set<unsigned>& set = active[static_cast<size_t>(location->id)];
            addMentionedClocks(set, info);
            NormalisationInfo invariant;
            location->accept(invariant);
            addMentionedClocks(set, invariant);
            for (const ObjectHandle<Transition>& edge : process->getTransitions())
                if (edge->source == location) {
                    NormalisationInfo guard;
                    edge->accept(guard);
                    addMentionedClocks(set, guard);
                }
        }
        // For example, if x is compared in L2 and edge L1→L2 does not write x, x joins L1. A later
        // pass then carries it to the edges into L1. The sets only grow and are bounded by the
        // clock count, so the loop ends.
        for (bool changed = true; changed;) {
            changed = false;
            for (const ObjectHandle<Transition>& edge : process->getTransitions()) {
                if (!edge->source || !edge->target)
                    continue;
                std::set<unsigned>& src = active[static_cast<size_t>(edge->source->id)];
                for (unsigned k : active[static_cast<size_t>(edge->target->id)])
                    if (edge->clocksWritten.count(static_cast<int>(k)) == 0 && src.insert(k).second)
                        changed = true;
            }
        }
    }
}

void ActiveClockReductionFilter::markActive(const GlobalState* state, std::vector<char>& mark) const
{
    const uint32_t dim = static_cast<uint32_t>(state->zone->dim);
    if (active.empty()) {
        mark.assign(dim, 1);
        return;
    }
    mark.assign(dim, 0);
    // Index 0 is never freed, and push's release loop starts at 1.
    mark[0] = 1;
    for (uint32_t k = static_cast<uint32_t>(clockCount); k < dim; ++k)
        mark[k] = 1;
    if (ClockInfo::tauClock >= 0 && static_cast<uint32_t>(ClockInfo::tauClock) < dim)
        mark[static_cast<size_t>(ClockInfo::tauClock)] = 1;
    for (int p = 0; p < state->processCount; ++p) {
        const ControlState* location = state->getLocation(p);
        // A location with no computed set adds no clocks.
        if (location == nullptr || static_cast<size_t>(location->id) >= active.size())
            continue;
        for (unsigned k : active[static_cast<size_t>(location->id)])
            if (k < dim)
                mark[k] = 1;
    }
}

bool ActiveClockReductionFilter::push(GlobalState* state)
{
    // Before start nothing is known to be inactive.
    if (active.empty())
        return output->push(state);
    Zone* zone = state->zone;
    const uint32_t dim = static_cast<uint32_t>(zone->dim);
    markActive(state, mark);
    for (uint32_t k = 1; k < dim; ++k)
        if (mark[k] == 0)
            zone_releaseClock(zone->raw(), dim, k);
    return output->push(state);
}

pipeline::Connectable* createActiveClockReductionFilter()
{
    return new ActiveClockReductionFilter();
}
