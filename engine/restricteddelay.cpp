#include "engine/restricteddelay.h"

#include <iostream>

#include "engine/propertykeys.h"
#include "model/errors.h"
#include "model/region.h"
#include "model/state.h"
#include "model/system.h"
#include "model/verbose.h"
#include "zones/bounds.h"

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

// Deadlock conjuncts hold on sets of valuations, not on the discrete part:
// they are tested with the clock part, on the zone itself.
bool isValuationSet(const TCTLHandle& conjunct)
{
    return conjunct->getKind() == TCTL_DEADLOCK;
}

bool hasValuationSets(const RestrictedDelayFilter::Disjunct& disjunct)
{
    for (const TCTLHandle& c : disjunct)
        if (isValuationSet(c))
            return true;
    return false;
}

// The topological closure of a zone: every bound made non-strict.
void closeBounds(Zone* zone)
{
    const int n = zone->dim * zone->dim;
    RawBound* raw = zone->raw();
    for (int k = 0; k < n; ++k)
        if (raw[k] < ZONE_INFINITY)
            raw[k] |= 1;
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
            if (!isClock(c) && !isValuationSet(c) && !c->evaluate(state))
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

void RestrictedDelayFilter::split(GlobalState* state, const Disjunct& disjunct, std::list<GlobalState*>& out) const
{
    std::list<GlobalState*> parts{state};
    for (const TCTLHandle& c : disjunct)
    {
        if (!isValuationSet(c) || parts.empty())
            continue;
        try
        {
            c->filter(parts);
        }
        catch (const CannotEvaluateExpression& error)
        {
            if (modelVerbose)
                std::cerr << "Cannot evaluate expression: " << error.what() << std::endl;
            for (GlobalState* p : parts)
                p->release();
            parts.clear();
        }
    }
    out.splice(out.end(), parts);
}

bool RestrictedDelayFilter::Visited::add(int disjunct, const Zone* zone)
{
    for (const auto& [d, z] : pieces)
        if (d == disjunct && region::equals(z, zone))
            return false;
    pieces.emplace_back(disjunct, region::clone(zone));
    return true;
}

RestrictedDelayFilter::Visited::~Visited()
{
    for (auto& piece : pieces)
        region::free(piece.second);
}

bool RestrictedDelayFilter::push(SuccessorPair* pair)
{
    GlobalState* s = pair->state;
    const Transition* const* edges = pair->edges;
    // Kept on the call stack: a push may be entered again from downstream.
    Excluded excluded;
    Visited visited;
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
        std::list<GlobalState*> before;
        split(s2, disjunct, before);
        for (GlobalState* b : before)
        {
            if (!mayDelay(b))
            {
                if (system->checkInvariants(b))
                    emit(b, edges);
                else
                    b->release();
                continue;
            }
            b->delay();
            if (system->checkInvariants(b) && clockPartHolds(b, disjunct))
            {
                std::list<GlobalState*> after;
                split(b, disjunct, after);
                for (GlobalState* a : after)
                    visit(edges, a, j, excluded, visited);
            }
            else
            {
                b->release();
            }
        }
    }
    s->release();
    return true;
}

void RestrictedDelayFilter::visit(const Transition* const* edges, GlobalState* state, int j,
                                  const Excluded& excluded, Visited& visited)
{
    // A piece met before along another chain has been followed already:
    // the cost grows with the distinct pieces, not with the orders in which
    // the disjuncts can be crossed.
    if (!visited.add(j, state->zone))
    {
        state->release();
        return;
    }
    const int count = static_cast<int>(disjuncts.size());
    for (int i = 0; i < count; ++i)
    {
        if (excluded.count(i) != 0)
            continue;
        std::list<GlobalState*> crossed;
        boundaryDelay(state, j, i, crossed);
        for (GlobalState* s3 : crossed)
            visit(edges, s3, i, excluded, visited);
    }
    emit(state, edges);
}

void RestrictedDelayFilter::boundaryDelay(GlobalState* state, int j, int i, std::list<GlobalState*>& out) const
{
    const Disjunct& from = disjuncts[static_cast<size_t>(j)];
    const Disjunct& into = disjuncts[static_cast<size_t>(i)];
    // Strict upper bounds made non-strict: the point where time leaves
    // disjunct j belongs to the boundary.
    Zone* z = region::cloneWeakened(state->zone);
    if (!clockConstrain(state, z, into))
    {
        region::free(z);
        return;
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
    if (!ok)
    {
        s3->release();
        return;
    }
    if (!hasValuationSets(into))
    {
        s3->delay();
        if (system->checkInvariants(s3) && clockPartHolds(s3, into))
            out.push_back(s3);
        else
            s3->release();
        return;
    }
    // A deadlock condition of disjunct i must hold right after the boundary:
    // each part of it that time reaches counts only from the boundary
    // points in its closure, so that no valuation between them is skipped.
    GlobalState* later = s3->clone();
    later->delay();
    std::list<GlobalState*> parts;
    if (system->checkInvariants(later) && clockPartHolds(later, into))
        split(later, into, parts);
    else
        later->release();
    for (GlobalState* part : parts)
    {
        GlobalState* from = s3->clone();
        Zone* closure = region::clone(part->zone);
        closeBounds(closure);
        const bool meets = region::intersect(from->zone, closure);
        region::free(closure);
        if (meets)
        {
            from->delay();
            if (region::intersect(from->zone, part->zone))
            {
                out.push_back(from);
                from = nullptr;
            }
        }
        if (from != nullptr)
            from->release();
        part->release();
    }
    s3->release();
}
