#include "engine/restricteddelay.h"

#include <iostream>

#include "engine/propertykeys.h"
#include "model/errors.h"
#include "model/region.h"
#include "model/state.h"
#include "model/system.h"
#include "model/verbose.h"

namespace {

// Runs one condition test; an evaluation error makes it false.
template <class Test>
bool guarded(Test test)
{
    try
    {
        return test();
    }
    catch (const CannotEvaluateExpression& error)
    {
        if (modelVerbose)
            std::cerr << "Cannot evaluate expression: " << error.what() << std::endl;
        return false;
    }
}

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
    return guarded([&] {
        for (const TCTLHandle& c : disjunct)
            if (!isClock(c) && !c->evaluate(state))
                return false;
        return true;
    });
}

bool RestrictedDelayFilter::clockPartHolds(GlobalState* state, const Disjunct& disjunct) const
{
    return guarded([&] {
        for (const TCTLHandle& c : disjunct)
            if (isClock(c) && !c->evaluate(state))
                return false;
        return true;
    });
}

bool RestrictedDelayFilter::clockConstrain(GlobalState* state, Zone* zone, const Disjunct& disjunct) const
{
    return guarded([&] {
        for (const TCTLHandle& c : disjunct)
        {
            if (!isClock(c))
                continue;
            ClockExpr* clock = dynamic_cast<ClockExpr*>(c.get());
            if (clock != nullptr && !clock->constrainZone(state, zone))
                return false;
        }
        return true;
    });
}

bool RestrictedDelayFilter::allConjunctsHold(GlobalState* state, const Disjunct& disjunct) const
{
    return guarded([&] {
        for (const TCTLHandle& c : disjunct)
            if (!c->evaluate(state))
                return false;
        return true;
    });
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
    GlobalState* s = pair->state;
    const Transition* const* edges = pair->edges;
    // Kept on the call stack: a push may be entered again from downstream.
    Excluded excluded;
    const int count = static_cast<int>(disjuncts.size());
    for (int i = 0; i < count; ++i)
        if (!clockFreeHolds(s, disjuncts[static_cast<size_t>(i)]))
            excluded.insert(i);
    for (int j = 0; j < count; ++j)
    {
        if (excluded.count(j) != 0)
            continue;
        const Disjunct& disjunct = disjuncts[static_cast<size_t>(j)];
        GlobalState* s2 = s->clone();
        if (!clockPartHolds(s2, disjunct))
        {
            s2->release();
            continue;
        }
        if (!mayDelay(s2))
        {
            if (system->checkInvariants(s2))
                emit(s2, edges);
            else
                s2->release();
            continue;
        }
        s2->delay();
        if (system->checkInvariants(s2) && clockPartHolds(s2, disjunct))
        {
            excluded.insert(j);
            chainDelay(edges, s2, j, excluded);
            excluded.erase(j);
            emit(s2, edges);
        }
        else
        {
            s2->release();
        }
    }
    s->release();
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
        GlobalState* s3 = boundaryDelay(state, j, i);
        if (s3 == nullptr)
            continue;
        excluded.insert(i);
        chainDelay(edges, s3, i, excluded);
        excluded.erase(i);
        emit(s3, edges);
    }
}

GlobalState* RestrictedDelayFilter::boundaryDelay(GlobalState* state, int j, int i) const
{
    const Disjunct& from = disjuncts[static_cast<size_t>(j)];
    const Disjunct& into = disjuncts[static_cast<size_t>(i)];
    // Strict upper bounds made non-strict: the point where time leaves
    // disjunct j belongs to the boundary.
    Zone* z = region::cloneWeakened(state->zone);
    if (!clockConstrain(state, z, into))
    {
        region::free(z);
        return nullptr;
    }
    GlobalState* s3 = state->cloneDiscrete();
    region::assign(s3->zone, z);
    bool ok = clockPartHolds(s3, from);
    if (!ok)
    {
        region::assign(s3->zone, z);
        ok = clockPartHolds(s3, into);
    }
    region::free(z);
    if (ok)
    {
        s3->delay();
        if (system->checkInvariants(s3) && clockPartHolds(s3, into))
            return s3;
    }
    s3->release();
    return nullptr;
}
