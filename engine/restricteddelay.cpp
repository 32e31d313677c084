/*
 * Lets time pass in successor states only while the property's disjunct still holds. For each
 * incoming pair, disjuncts whose clock-free conjuncts fail are excluded. For each remaining
 * disjunct, a clone whose clock part holds is emitted undelayed when no delay is allowed.
 * Otherwise it is delayed, cut back to the invariants and the clock part, and chained across
 * boundaries into further disjuncts before it is emitted. The excluded set travels through the
 * recursion so that one chain never enters a disjunct twice. Held and HeldZone give states and
 * zones back on every exit.
 */
#include "engine/restricteddelay.h"

#include "engine/propertykeys.h"
#include "model/errors.h"
#include "model/region.h"
#include "model/state.h"
#include "model/system.h"

namespace {

// A state of this stage that goes back to its pool unless it was handed on;
// so an evaluation error passing through leaves no state behind.
class Held
{
public:
    explicit Held(GlobalState* state) : state(state) {}
    ~Held()
    {
        if (state != nullptr)
            state->release();
    }
    Held(const Held&) = delete;
    Held& operator=(const Held&) = delete;
    GlobalState* get() const { return state; }
    // After take the destructor releases nothing; the caller owns the state.
    GlobalState* take()
    {
        GlobalState* s = state;
        state = nullptr;
        return s;
    }

private:
    GlobalState* state;
};

// A zone of this stage, freed however the scope ends.
struct HeldZone
{
    Zone* zone;
    ~HeldZone() { region::free(zone); }
};

bool isClock(const TCTLHandle& conjunct)
{
    return conjunct->getKind() == TCTL_CLOCK;
}

} // namespace

void RestrictedDelayFilter::setProperty(const char* key, void* value)
{
    if (key == PropertyKey::SYSTEM)
    {
        system = static_cast<System*>(value);
    }
    else if (key == PropertyKey::EXPRESSION)
    {
        // Each EXPRESSION replaces the previous normal form rather than adding to it.
        disjuncts.clear();
        // No formula is the property true: one empty disjunct.
        if (value == nullptr)
            disjuncts.emplace_back();
        else
            static_cast<TCTLExpression*>(value)->toDNF(disjuncts);
    }
}

bool RestrictedDelayFilter::clockFreeHolds(GlobalState* state, const Disjunct& disjunct) const
{
    for (const TCTLHandle& c : disjunct)
        if (!isClock(c) && !c->evaluate(state))
            return false;
    return true;
}

bool RestrictedDelayFilter::clockPartHolds(GlobalState* state, const Disjunct& disjunct) const
{
    for (const TCTLHandle& c : disjunct)
        if (isClock(c) && !c->evaluate(state))
            return false;
    return true;
}

bool RestrictedDelayFilter::clockConstrain(GlobalState* state, Zone* zone, const Disjunct& disjunct) const
{
    for (const TCTLHandle& c : disjunct)
    {
        if (!isClock(c))
            continue;
        // A clock-kind conjunct that is not a ClockExpr constrains nothing here.
        ClockExpr* clock = dynamic_cast<ClockExpr*>(c.get());
        if (clock != nullptr && !clock->constrainZone(state, zone))
            return false;
    }
    return true;
}

bool RestrictedDelayFilter::allConjunctsHold(GlobalState* state, const Disjunct& disjunct) const
{
    for (const TCTLHandle& c : disjunct)
        if (!c->evaluate(state))
            return false;
    return true;
}

bool RestrictedDelayFilter::mayDelay(GlobalState* state) const
{
    return !system->hasUrgentLocation(state) && system->countCommitted(state) == 0 &&
           !system->hasUrgentSyncEnabled(state);
}

void RestrictedDelayFilter::emit(GlobalState* state, const Transition* const* edges)
{
    SuccessorPair out{state, edges};
    output->push(&out);
}

bool RestrictedDelayFilter::push(SuccessorPair* pair)
{
    // The incoming state is released when push returns; only clones are emitted.
    Held s(pair->state);
    const Transition* const* edges = pair->edges;
    // Kept on the call stack: a push may be entered again from downstream.
    Excluded excluded;
    const int count = static_cast<int>(disjuncts.size());
    for (int i = 0; i < count; ++i)
        if (!clockFreeHolds(s.get(), disjuncts[static_cast<size_t>(i)]))
            excluded.insert(i);
    for (int j = 0; j < count; ++j)
    {
        if (excluded.count(j) != 0)
            continue;
        const Disjunct& disjunct = disjuncts[static_cast<size_t>(j)];
        // Each disjunct gets its own clone, since clockPartHolds narrows the zone it checks.
        Held s2(s.get()->clone());
        if (!clockPartHolds(s2.get(), disjunct))
            continue;
        // With no delay allowed, the clone is emitted as soon as its invariants hold.
        if (!mayDelay(s2.get()))
        {
            if (system->checkInvariants(s2.get()))
                emit(s2.take(), edges);
            continue;
        }
        s2.get()->delay();
        // The delayed zone is cut by the invariants and then by the disjunct's clock part, so time
        // stops where the disjunct stops holding.
        if (system->checkInvariants(s2.get()) && clockPartHolds(s2.get(), disjunct))
        {
            // j stays excluded only during its chain, so sibling disjuncts can still reach it
            // later.
            excluded.insert(j);
            chainDelay(edges, s2.get(), j, excluded);
            excluded.erase(j);
            // Boundary successors from the chain are emitted before the delayed state itself.
            emit(s2.take(), edges);
        }
    }
    return true;
}

void RestrictedDelayFilter::chainDelay(const Transition* const* edges, GlobalState* state, int j,
                                       Excluded& excluded)
{
    const int count = static_cast<int>(disjuncts.size());
    for (int i = 0; i < count; ++i)
    {
        if (excluded.count(i) != 0)
            continue;
        // Null when time cannot cross from disjunct j into disjunct i.
        Held s3(boundaryDelay(state, j, i));
        if (s3.get() == nullptr)
            continue;
        excluded.insert(i);
        chainDelay(edges, s3.get(), i, excluded);
        excluded.erase(i);
        emit(s3.take(), edges);
    }
}

GlobalState* RestrictedDelayFilter::boundaryDelay(GlobalState* state, int j, int i) const
{
    const Disjunct& from = disjuncts[static_cast<size_t>(j)];
    const Disjunct& into = disjuncts[static_cast<size_t>(i)];
    // Strict upper bounds made non-strict: the point where time leaves
    // disjunct j belongs to the boundary.
    HeldZone z{region::cloneWeakened(state->zone)};
    if (!clockConstrain(state, z.zone, into))
        return nullptr;
    Held s3(state->cloneDiscrete());
    region::assign(s3.get()->zone, z.zone);
    // A failed clockPartHolds may have narrowed the zone, so the boundary zone is assigned again
    // before it is tested against i.
    bool ok = clockPartHolds(s3.get(), from);
    if (!ok)
    {
        region::assign(s3.get()->zone, z.zone);
        ok = clockPartHolds(s3.get(), into);
    }
    if (ok)
    {
        // From the boundary point, the state is delayed and kept only where the invariants and i's
        // clock part hold.
        s3.get()->delay();
        if (system->checkInvariants(s3.get()) && clockPartHolds(s3.get(), into))
            return s3.take();
    }
    return nullptr;
}
