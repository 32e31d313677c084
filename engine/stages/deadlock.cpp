#include "engine/stages/deadlock.h"

#include <memory>
#include <ostream>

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

void removeEnabledPart(const System& system, GlobalState* source, SuccessorPair* successor, CddHandle& accumulator)
{
    // Held: an invariant or a guard may raise on the way.
    PooledState held(successor->state);
    GlobalState* s = held.get();
    if (system.checkInvariants(s)) {
        Zone* zone = s->zone;
        const uint32_t dim = static_cast<uint32_t>(zone->dim);
        system.predecessor(source, successor->edges, zone);
        bool some = !zone_isEmpty(zone->raw(), dim);
        if (some && !delayForbidden(source)) {
            // Time may pass only inside the source's invariants, so only the
            // valuations that meet them on the way count.
            PooledState scratch(source->cloneDiscrete());
            region::assign(scratch.get()->zone, zone);
            some = system.checkInvariants(scratch.get());
            if (some) {
                zone_past(scratch.get()->zone->raw(), dim);
                region::assign(zone, scratch.get()->zone);
            }
        }
        if (some) {
            CddHandle enabled = region::toCdd(zone);
            accumulator = dd_apply(accumulator, dd_not(enabled), CddOp::And);
        }
    }
}

pipeline::Filter<GlobalState, SuccessorPair>* makeSuccessorChain(pipeline::ConnectableCollection& stages,
                                                                 pipeline::PureSink<SuccessorPair>* sink,
                                                                 const char* lacking)
{
    // Added in the order of the chain, the sink held until its turn.
    std::unique_ptr<pipeline::PureSink<SuccessorPair>> heldSink(sink);
    pipeline::Connectable* transitions = createNewTransitionFilter();
    stages.add(transitions);
    pipeline::Connectable* successors = createNewSuccessorFilter();
    stages.add(successors);
    stages.add(heldSink.release());
    auto* first = dynamic_cast<pipeline::Filter<GlobalState, SuccessorPair>*>(transitions);
    auto* second = dynamic_cast<pipeline::Filter<SuccessorPair, SuccessorPair>*>(successors);
    if (first == nullptr || second == nullptr)
        throw Bug("%s", lacking);
    first->connect(second);
    second->connect(sink);
    return first;
}

DeadlockHelper::DeadlockHelper() : accumulator(dd_false)
{
    entry = makeSuccessorChain(
        stages, new pipeline::FunctionToSinkAdapter<DeadlockHelper, SuccessorPair>(this, &DeadlockHelper::collect),
        "The deadlock predicate lacks its successor stages");
}

DeadlockHelper::~DeadlockHelper()
{
    stages.finishAll();
}

void DeadlockHelper::setProperty(const char* key, void* value)
{
    stages.setPropertyAll(key, value);
    if (key == PropertyKey::SYSTEM)
        system = static_cast<System*>(value);
}

void DeadlockHelper::start()
{
    stages.startAll();
}

CddHandle DeadlockHelper::deadlockedPart(GlobalState* state, CddHandle* inside)
{
    // Saved and restored, should a stage ever ask again from inside; also
    // when a step raises, as a diagram left in the accumulator would outlive
    // the diagram package, which stops before the formulas go.
    GlobalState* const saved = current;
    CddHandle savedAccumulator = accumulator;
    ScopeGuard restore([this, saved, &savedAccumulator] {
        current = saved;
        accumulator = savedAccumulator;
    });
    current = state;
    // A valuation that breaks an invariant is no state, so it is never
    // deadlocked, whether or not time may pass (a client may give one).
    PooledState future(state->clone());
    CddHandle result(dd_false);
    if (system->checkInvariants(future.get())) {
        accumulator = region::toCdd(future.get()->zone);
        if (inside != nullptr)
            *inside = accumulator;
        // The steps are looked for in the state's future as its invariants
        // allow it, so that a state answers the same delayed or not.
        if (!delayForbidden(future.get())) {
            future.get()->delay();
            system->checkInvariants(future.get());
        }
        entry->push(future.take());
        result = CddHandle(dd_reduce(accumulator));
    } else if (inside != nullptr) {
        *inside = dd_false;
    }
    return result;
}

bool DeadlockHelper::collect(SuccessorPair* successor)
{
    removeEnabledPart(*system, current, successor, accumulator);
    return true;
}

CddHandle DeadlockHelper::part(GlobalState* state, bool deadlocked)
{
    // The live part too lies inside the invariants: what breaks one is
    // neither deadlocked nor live.
    CddHandle inside;
    CddHandle rest = deadlockedPart(state, &inside);
    if (!deadlocked) {
        rest = dd_apply(inside, dd_not(rest), CddOp::And);
        rest = dd_reduce(rest);
    }
    return rest;
}

void insertZonesOf(CddHandle rest, const GlobalState& like, std::list<GlobalState*>& states,
                   std::list<GlobalState*>::iterator at)
{
    const uint32_t dim = static_cast<uint32_t>(like.zone->dim);
    while (rest.get() != dd_false) {
        PooledState held(like.cloneDiscrete());
        GlobalState* piece = held.get();
        states.insert(at, piece);
        held.take();
        rest = dd_extractZone(rest, piece->zone->raw(), dim);
        rest = dd_reduce(rest);
    }
}

void DeadlockHelper::split(std::list<GlobalState*>& states, bool deadlocked, const CddHandle* known)
{
    for (auto it = states.begin(); it != states.end();) {
        GlobalState* s = *it;
        const uint32_t dim = static_cast<uint32_t>(s->zone->dim);
        CddHandle rest;
        if (known == nullptr) {
            rest = part(s, deadlocked);
        } else {
            // Mostly a state lies wholly inside the part or wholly outside.
            if (dd_containsZone(*known, s->zone->raw(), dim)) {
                ++it;
                continue;
            }
            rest = dd_false;
            if (!dd_containsZone(dd_not(*known), s->zone->raw(), dim)) {
                CddHandle zone = region::toCdd(s->zone);
                rest = dd_apply(zone, *known, CddOp::And);
                rest = dd_reduce(rest);
            }
        }
        insertZonesOf(std::move(rest), *s, states, it);
        s->release();
        it = states.erase(it);
    }
}

bool DeadlockHelper::narrow(GlobalState* state, bool deadlocked)
{
    CddHandle rest = part(state, deadlocked);
    if (rest.get() == dd_false)
        return false;
    // One zone must hold the part: the smallest one that does.  A part of
    // one zone, the common case, is kept exactly.
    const uint32_t dim = static_cast<uint32_t>(state->zone->dim);
    OwnedZone piece(region::clone(state->zone));
    bool first = true;
    while (rest.get() != dd_false) {
        rest = dd_extractZone(rest, piece->raw(), dim);
        rest = dd_reduce(rest);
        if (first)
            region::assign(state->zone, piece.get());
        else
            zone_hull(state->zone->raw(), piece->raw(), dim);
        first = false;
    }
    return true;
}

CDDDeadlockExpr::CDDDeadlockExpr(const ObjectHandle<System>& system) : helper(new DeadlockHelper())
{
    helper->setProperty(PropertyKey::SYSTEM, system.get());
    helper->start();
}

CDDDeadlockExpr::CDDDeadlockExpr(DeadlockHelper* helper) : helper(helper) {}

TCTLHandle CDDDeadlockExpr::negate()
{
    return TCTLHandle(new NotDeadlockExpr(helper.get()));
}

bool CDDDeadlockExpr::evaluate(PublicState* state)
{
    GlobalState* s = state->getGlobalState();
    if (s == nullptr)
        throw Bug("The deadlock predicate needs a state");
    return helper->narrow(s, true);
}

void CDDDeadlockExpr::filter(std::list<GlobalState*>& states)
{
    helper->split(states, true);
}

NotDeadlockExpr::NotDeadlockExpr(DeadlockHelper* helper) : helper(helper) {}

void NotDeadlockExpr::print(std::ostream& out) const
{
    out << "not deadlock";
}

TCTLHandle NotDeadlockExpr::negate()
{
    return TCTLHandle(new CDDDeadlockExpr(helper.get()));
}

bool NotDeadlockExpr::evaluate(PublicState* state)
{
    GlobalState* s = state->getGlobalState();
    if (s == nullptr)
        throw Bug("The deadlock predicate needs a state");
    return helper->narrow(s, false);
}

void NotDeadlockExpr::filter(std::list<GlobalState*>& states)
{
    helper->split(states, false);
}

TCTLHandle makeDeadlockPredicate(const ObjectHandle<System>& system)
{
    return TCTLHandle(new CDDDeadlockExpr(system));
}
