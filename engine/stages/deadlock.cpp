#include "engine/stages/deadlock.h"

#include <memory>
#include <new>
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
#include "zones/zoneunionops.h"

namespace {

// The valuations of source from which the successor's edges can be taken
// at once: the successor's zone, turned into them, or, where time may pass
// in source (*delays, or delayForbidden asked only when they are some),
// those of them that meet the source's invariants, in scratch's zone
// (scratch is made on first need with source's locations and values).  The
// edges can be taken from the past of that zone then, and widen is set.
// Null when there are none, also when the successor's invariants fail.
struct Enabled
{
    Zone* zone;
    bool widen;
};

Enabled enabledAtOnce(const System& system, GlobalState* source, const bool* delays, SuccessorPair* successor,
                      PooledState& scratch)
{
    GlobalState* s = successor->state;
    if (!system.checkInvariants(s))
        return {nullptr, false};
    Zone* zone = s->zone;
    const uint32_t dim = static_cast<uint32_t>(zone->dim);
    system.predecessor(source, successor->edges, zone);
    if (zone_isEmpty(zone->raw(), dim))
        return {nullptr, false};
    if (delays != nullptr ? !*delays : delayForbidden(source))
        return {zone, false};
    // Time may pass only inside the source's invariants, so only the
    // valuations that meet them on the way count.
    if (scratch.get() == nullptr)
        scratch = PooledState(source->cloneDiscrete());
    region::assign(scratch.get()->zone, zone);
    if (!system.checkInvariants(scratch.get()))
        return {nullptr, false};
    return {scratch.get()->zone, true};
}

void widen(Enabled& enabled)
{
    if (enabled.widen)
        zone_past(enabled.zone->raw(), static_cast<uint32_t>(enabled.zone->dim));
    enabled.widen = false;
}

}  // namespace

void removeEnabledPart(const System& system, GlobalState* source, SuccessorPair* successor, CddHandle& accumulator)
{
    // Held: an invariant or a guard may raise on the way.
    PooledState held(successor->state);
    PooledState scratch(nullptr);
    Enabled part = enabledAtOnce(system, source, nullptr, successor, scratch);
    if (part.zone != nullptr) {
        widen(part);
        CddHandle enabled = region::toCdd(part.zone);
        accumulator = dd_apply(accumulator, dd_not(enabled), CddOp::And);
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

// One computation of the fast path.  zones[base] is the state's zone inside
// its invariants; the enabled zones of the successors that did not cover it
// follow, in their order, up to end.  rest is what of zones[base] those
// zones leave, kept while it is a short list.  The helper's computation
// under way and its zones are given back however the scope ends.
struct DeadlockHelper::Frame
{
    explicit Frame(DeadlockHelper& helper)
        : helper(helper), saved(helper.frame), savedUsed(helper.used), savedAnswered(helper.answered)
    {
        helper.answered = false;
    }
    ~Frame()
    {
        if (rest.first != nullptr)
            zone_poolGiveBack(&helper.pool, rest.first);
        helper.frame = saved;
        helper.used = savedUsed;
        helper.answered = savedAnswered;
    }
    Frame(const Frame&) = delete;
    Frame& operator=(const Frame&) = delete;

    DeadlockHelper& helper;
    Frame* const saved;
    const size_t savedUsed;
    const bool savedAnswered;
    GlobalState* source = nullptr;
    size_t base = 0;
    size_t end = 0;
    bool delays = false;
    // What they leave: not yet asked (no zone kept), rest, or too many
    // zones to follow.
    enum class Rest { Unstarted, Kept, GivenUp } restState = Rest::Unstarted;
    ZoneUnion rest{nullptr, 0};
    PooledState scratch{nullptr};
};

namespace {

// Past this many zones the rest is left to the diagrams: subtracting the
// next zone could split each of them again.
constexpr uint32_t restLimit = 8;

// One state of like's locations and values with the zone, listed in states
// before at as it is made.
void insertZone(const Zone* zone, const GlobalState& like, std::list<GlobalState*>& states,
                std::list<GlobalState*>::iterator at)
{
    PooledState held(like.cloneDiscrete());
    region::assign(held.get()->zone, zone);
    states.insert(at, held.get());
    held.take();
}

CddHandle livePart(const CddHandle& inside, const CddHandle& deadlocked)
{
    CddHandle rest = dd_apply(inside, dd_not(deadlocked), CddOp::And);
    return CddHandle(dd_reduce(rest));
}

}  // namespace

DeadlockHelper::DeadlockHelper() : accumulator(dd_false), pool(zone_poolFor(1))
{
    auto* first = makeSuccessorChain(
        stages, new pipeline::FunctionToSinkAdapter<DeadlockHelper, SuccessorPair>(this, &DeadlockHelper::collect),
        "The deadlock predicate lacks its successor stages");
    entry = first;
    if (auto* transitions = dynamic_cast<NewTransitionFilter*>(first))
        transitions->passWhileNot(&answered);
}

DeadlockHelper::~DeadlockHelper()
{
    stages.finishAll();
    zone_poolFreeAll(&pool);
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

CddHandle DeadlockHelper::plainDeadlockedPart(GlobalState* state, CddHandle* inside)
{
    // Saved and restored, should a stage ever ask again from inside; also
    // when a step raises, as a diagram left in the accumulator would outlive
    // the diagram package, which stops before the formulas go.
    GlobalState* const saved = current;
    Frame* const savedFrame = frame;
    CddHandle savedAccumulator = accumulator;
    ScopeGuard restore([this, saved, savedFrame, &savedAccumulator] {
        current = saved;
        frame = savedFrame;
        accumulator = savedAccumulator;
    });
    current = state;
    frame = nullptr;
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

Zone* DeadlockHelper::nextZone(int dim)
{
    if (used == zones.size()) {
        OwnedZone zone(region::allocate(dim, false));
        zones.push_back(std::move(zone));
    } else if (zones[used]->dim != dim) {
        zones[used].reset(region::allocate(dim, false));
    }
    return zones[used++].get();
}

DeadlockHelper::Outcome DeadlockHelper::examine(GlobalState* state, Frame& f)
{
    // The same steps as the plain path, the zones kept instead of
    // converted.
    PooledState future(state->clone());
    if (!system->checkInvariants(future.get()))
        return Outcome::NoState;
    const Zone* zone = future.get()->zone;
    if (pool.nodeBytes != zone_nodeBytes(static_cast<uint32_t>(zone->dim))) {
        zone_poolFreeAll(&pool);
        pool = zone_poolFor(static_cast<uint32_t>(zone->dim));
    }
    f.source = state;
    f.base = used;
    region::copyInto(zone, nextZone(zone->dim));
    f.delays = !delayForbidden(future.get());
    if (f.delays) {
        future.get()->delay();
        system->checkInvariants(future.get());
    }
    frame = &f;
    entry->push(future.take());
    f.end = used;
    if (answered)
        return Outcome::NothingDeadlocked;
    ++tally.byDiagrams;
    return Outcome::Computed;
}

bool DeadlockHelper::collect(SuccessorPair* successor)
{
    if (frame == nullptr) {
        removeEnabledPart(*system, current, successor, accumulator);
        return true;
    }
    Frame& f = *frame;
    PooledState held(successor->state);
    // Once the zone is covered the answer is known: the transition stage
    // passes no more successors.
    if (answered)
        return true;
    Enabled part = enabledAtOnce(*system, f.source, &f.delays, successor, f.scratch);
    if (part.zone == nullptr)
        return true;
    const Zone* zone = zones[f.base].get();
    const uint32_t dim = static_cast<uint32_t>(zone->dim);
    if (part.widen ? zone_pastIncludes(part.zone->raw(), zone->raw(), dim)
                   : zone_includes(part.zone->raw(), zone->raw(), dim)) {
        // Counted as one cover also after zones that did not cover.
        answered = true;
        ++tally.coveredByOne;
    } else {
        widen(part);
        keep(f, part.zone);
    }
    return true;
}

void DeadlockHelper::keep(Frame& f, const Zone* enabled)
{
    region::copyInto(enabled, nextZone(enabled->dim));
    const uint32_t dim = static_cast<uint32_t>(enabled->dim);
    if (f.restState == Frame::Rest::GivenUp)
        return;
    if (f.restState == Frame::Rest::Unstarted) {
        f.rest = zone_unionFromZone(zones[f.base]->raw(), dim, &pool);
        if (f.rest.first == nullptr)
            throw std::bad_alloc();
        f.restState = Frame::Rest::Kept;
    }
    if (zone_unionSubtractZoneByCuts(&f.rest, enabled->raw(), &pool) < 0)
        throw std::bad_alloc();
    if (f.rest.first == nullptr) {
        answered = true;
        ++tally.coveredBySeveral;
    } else if (zone_unionCount(f.rest) > restLimit) {
        zone_poolGiveBack(&pool, f.rest.first);
        f.rest.first = nullptr;
        f.restState = Frame::Rest::GivenUp;
    }
}

CddHandle DeadlockHelper::diagramOf(Frame& f, CddHandle& inside)
{
    // The plain path's diagram steps, in its order.
    CddHandle rest = region::toCdd(zones[f.base].get());
    inside = rest;
    for (size_t k = f.base + 1; k < f.end; ++k) {
        CddHandle enabled = region::toCdd(zones[k].get());
        rest = dd_apply(rest, dd_not(enabled), CddOp::And);
    }
    return CddHandle(dd_reduce(rest));
}

CddHandle DeadlockHelper::deadlockedPart(GlobalState* state, CddHandle* inside)
{
    if (path == DeadlockPath::Plain)
        return plainDeadlockedPart(state, inside);
    Frame f(*this);
    const Outcome outcome = examine(state, f);
    CddHandle within(dd_false);
    CddHandle result(dd_false);
    if (outcome == Outcome::Computed)
        result = diagramOf(f, within);
    else if (outcome == Outcome::NothingDeadlocked && inside != nullptr)
        within = region::toCdd(zones[f.base].get());
    if (inside != nullptr)
        *inside = within;
    return result;
}

CddHandle DeadlockHelper::part(GlobalState* state, bool deadlocked)
{
    // The live part too lies inside the invariants: what breaks one is
    // neither deadlocked nor live.
    CddHandle inside;
    CddHandle rest = deadlockedPart(state, &inside);
    if (!deadlocked)
        rest = livePart(inside, rest);
    return rest;
}

CddHandle DeadlockHelper::partFor(GlobalState* state, bool deadlocked, Frame& f, const Zone** live)
{
    *live = nullptr;
    if (path == DeadlockPath::Plain)
        return part(state, deadlocked);
    const Outcome outcome = examine(state, f);
    if (outcome == Outcome::NoState)
        return CddHandle(dd_false);
    if (outcome == Outcome::NothingDeadlocked) {
        // The live part is the zone inside the invariants, one zone.
        if (!deadlocked)
            *live = zones[f.base].get();
        return CddHandle(dd_false);
    }
    CddHandle inside;
    CddHandle rest = diagramOf(f, inside);
    return deadlocked ? rest : livePart(inside, rest);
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
        Frame f(*this);
        const Zone* live = nullptr;
        CddHandle rest;
        if (known == nullptr) {
            rest = partFor(s, deadlocked, f, &live);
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
        if (live != nullptr)
            insertZone(live, *s, states, it);
        else
            insertZonesOf(std::move(rest), *s, states, it);
        s->release();
        it = states.erase(it);
    }
}

bool DeadlockHelper::narrow(GlobalState* state, bool deadlocked)
{
    Frame f(*this);
    const Zone* live = nullptr;
    CddHandle rest = partFor(state, deadlocked, f, &live);
    if (live != nullptr) {
        region::assign(state->zone, live);
        return true;
    }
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
