#include "engine/stages/livenessdetectors.h"

#include <list>

#include "engine/stages/deadlock.h"
#include "engine/stages/delayfilters.h"
#include "engine/stages/propertykeys.h"
#include "engine/stages/successorfilters.h"
#include "engine/stages/transitionfilters.h"
#include "foundation/scopeguard.h"
#include "model/errors.h"
#include "model/pooledstate.h"
#include "model/region.h"
#include "model/state.h"
#include "model/system.h"
#include "zones/dbm.h"

namespace {

bool includes(const Zone* outer, const Zone* inner)
{
    return (region::relation(outer, inner) & ZoneRelation::Superset) == ZoneRelation::Superset;
}

void past(Zone* zone)
{
    zone_past(zone->raw(), static_cast<uint32_t>(zone->dim));
}

// One record of the loop test: the edges leading into the state, the state,
// and a zone of its own.
struct Record
{
    const Transition* const* edges;
    GlobalState* state;
    Zone* zone;
};

// Frees the zones of the records and the scratch zone on every exit.
struct Records
{
    std::vector<Record> list;
    Zone* z = nullptr;
    ~Records()
    {
        for (Record& r : list)
            region::free(r.zone);
        if (z != nullptr)
            region::free(z);
    }
    void setScratch(const Zone* from)
    {
        Zone* copy = region::clone(from);
        if (z != nullptr)
            region::free(z);
        z = copy;
    }
};

}  // namespace

// ---------------------------------------------------------------- loops

LoopDetector::LoopDetector(LoopPath* path) : path(path) {}

void LoopDetector::setProperty(const char* key, void* value)
{
    if (key == PropertyKey::SYSTEM)
        system = static_cast<System*>(value);
}

bool LoopDetector::push(SuccessorPair* pair)
{
    // Kept on the call stack across the search: a push may be entered again.
    GlobalState* const savedCurrent = current;
    const Transition* const* const savedEdges = currentEdges;
    current = pair->state;
    currentEdges = pair->edges;
    GlobalState* found = path->find(current, *this);
    if (found != nullptr) {
        TraceHandlePair handles{found->traceHandle, current->traceHandle};
        output->push(&handles);
    }
    current = savedCurrent;
    currentEdges = savedEdges;
    return true;
}

bool LoopDetector::loopTest(GlobalState* entry, const std::vector<PathStep>& above)
{
    GlobalState* S = current;
    if (includes(S->zone, entry->zone))
        return true;
    Records records;
    // Room for every record: a zone is in the list, which frees it, as soon
    // as it is made, and no push below needs memory.
    records.list.reserve(above.size() + 1);
    records.list.push_back({currentEdges, S, region::clone(S->zone)});
    if (!region::intersect(records.list.back().zone, entry->zone))
        return false;
    // Backwards in time from the successor down to the state above entry.
    for (size_t m = above.size(); m-- > 0;) {
        const Record& last = records.list.back();
        OwnedZone z(region::clone(last.zone));
        if (!delayForbidden(last.state))
            past(z.get());
        system->predecessor(above[m].state, last.edges, z.get());
        const bool some = region::intersect(z.get(), above[m].state->zone);
        records.list.push_back({above[m].edges, above[m].state, z.release()});
        // No valuation of this path state leads round: no loop.
        if (!some)
            return false;
    }
    // Round the cycle until one record's zone is covered by what the next
    // round leads back into, or the successor's part becomes empty.
    records.setScratch(records.list.back().zone);
    while (true) {
        const Record& last = records.list.back();
        if (!delayForbidden(last.state))
            past(records.z);
        // S has entry's discrete part, so this steps from entry into the
        // last record.
        system->predecessor(S, last.edges, records.z);
        Record& first = records.list.front();
        if (includes(records.z, first.zone))
            return true;
        if (!region::intersect(first.zone, records.z))
            return false;
        for (size_t r = 0; r + 1 < records.list.size(); ++r) {
            const Record& R = records.list[r];
            Record& next = records.list[r + 1];
            OwnedZone l(region::clone(R.zone));
            if (!delayForbidden(R.state))
                past(l.get());
            system->predecessor(next.state, R.edges, l.get());
            const bool covered = includes(l.get(), next.zone);
            const bool some = covered || region::intersect(next.zone, l.get());
            if (covered)
                return true;
            if (!some)
                return false;
        }
        records.setScratch(records.list.back().zone);
    }
}

// ------------------------------------------------------------ deadlocks

DeadlockDetector::DeadlockDetector() : accumulator(dd_false)
{
    within.connect(&reached);
    entry = makeSuccessorChain(
        members, new pipeline::FunctionToSinkAdapter<DeadlockDetector, SuccessorPair>(this, &DeadlockDetector::collect),
        "The deadlock detector lacks its successor stages");
}

void DeadlockDetector::setProperty(const char* key, void* value)
{
    // The inner stages only compute successors: the search's other keys
    // (its trace store, its passed list, STOP) are not theirs.
    if (key == PropertyKey::SYSTEM) {
        members.setPropertyAll(key, value);
        within.setProperty(key, value);
        system = static_cast<System*>(value);
    } else if (key == PropertyKey::EXPRESSION) {
        negated = value != nullptr ? static_cast<TCTLExpression*>(value)->negate() : TCTLHandle();
        within.setProperty(key, value);
    }
}

bool DeadlockDetector::push(SuccessorPair* pair)
{
    GlobalState* const saved = current;
    current = pair->state;
    if (process()) {
        TraceHandlePair handles{current->traceHandle, current->traceHandle};
        output->push(&handles);
    }
    current = saved;
    return true;
}

bool DeadlockDetector::collect(SuccessorPair* successor)
{
    removeEnabledPart(*system, current, successor, accumulator);
    return true;
}

bool DeadlockDetector::process()
{
    // Hold no diagram between pushes, also when a step raises: the package
    // may be stopped before the detector goes.
    ScopeGuard clear([this] { accumulator = dd_false; });
    PooledState held(current->clone());
    GlobalState* s = held.get();
    const bool delays = !delayForbidden(s);
    if (delays) {
        s->delay();
        system->checkInvariants(s);
    }
    accumulator = region::toCdd(current->zone);
    entry->push(s->clone());
    if (CddHandle(dd_reduce(accumulator)).get() == dd_false)
        return false;
    // The states that violate the property, back to the pool with violating
    // when done or when a property that cannot be evaluated ends the search.
    // No formula is the property true: nothing violates it.
    PooledStates violating;
    if (negated) {
        violating.add(std::move(held));
        runExcusing([&] { negated->filter(violating.states); },
                    [&] {
                        violatingInOrder(delays, violating.states);
                        return true;
                    });
    }
    bool nothingLeft = false;
    for (GlobalState* t : violating.states) {
        if (!nothingLeft) {
            // A state that may not delay reaches no other valuation.
            if (delays)
                past(t->zone);
            if (!zone_isEmpty(t->zone->raw(), static_cast<uint32_t>(t->zone->dim))) {
                CddHandle bad = region::toCdd(t->zone);
                accumulator = dd_apply(accumulator, dd_not(bad), CddOp::And);
            }
            nothingLeft = accumulator.get() == dd_false;
        }
    }
    return CddHandle(dd_reduce(accumulator)).get() != dd_false;
}

bool DeadlockDetector::Reached::push(SuccessorPair* pair)
{
    moveToBack(*into, PooledState(pair->state));
    return true;
}

void DeadlockDetector::violatingInOrder(bool delays, std::list<GlobalState*>& out)
{
    for (GlobalState* t : out)
        t->release();
    out.clear();
    PooledState future(current->clone());
    if (delays)
        future.get()->delay();
    // Evaluated only where the invariants hold.
    if (!system->checkInvariants(future.get()))
        return;
    // Where time leads from current while the property holds.  A valuation
    // of the future outside it lies past one where the property fails, on
    // every delay that reaches it: the property need not be evaluated there.
    PooledStates kept;
    reached.into = &kept.states;
    ScopeGuard unset([this] { reached.into = nullptr; });
    SuccessorPair start{current->clone(), nullptr};
    within.push(&start);
    CddHandle rest = region::toCdd(future.get()->zone);
    for (GlobalState* k : kept.states)
        rest = dd_apply(rest, dd_not(region::toCdd(k->zone)), CddOp::And);
    rest = dd_reduce(rest);
    insertZonesOf(std::move(rest), *current, out, out.end());
}

// ------------------------------------------------------- unboundedness

void UnboundednessDetector::setProperty(const char* key, void* value)
{
    if (key == PropertyKey::SYSTEM)
        system = static_cast<System*>(value);
}

bool UnboundednessDetector::push(SuccessorPair* pair)
{
    GlobalState* s = pair->state;
    if (!delayForbidden(s) && s->isUnbounded()) {
        TraceHandlePair handles{s->traceHandle, s->traceHandle};
        output->push(&handles);
    }
    return true;
}
