#include "engine/stages/restricteddelay.h"

#include "engine/stages/deadlock.h"
#include "engine/stages/delayfilters.h"
#include "engine/stages/normalisationinfo.h"
#include "engine/stages/propertykeys.h"
#include "model/commonbuilder.h"
#include "model/errors.h"
#include "model/pooledstate.h"
#include "model/region.h"
#include "model/state.h"
#include "model/system.h"
#include "zones/bounds.h"

namespace {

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

// The topological closure of a zone: every bound, lower and upper, weakened
// to non-strict (region::cloneWeakened weakens only the upper bounds).
void weakenAllBounds(Zone* zone)
{
    const int n = zone->dim * zone->dim;
    RawBound* raw = zone->raw();
    for (int k = 0; k < n; ++k)
        if (raw[k] < ZONE_INFINITY)
            raw[k] |= 1;
}

// The conjunction of a zone's bounds as one clock formula: its constraints
// are constants, so it raises nothing.
TCTLHandle zoneFormula(const Zone* zone)
{
    const int dim = zone->dim;
    const RawBound* raw = zone->raw();
    TCTLHandle formula;
    auto add = [&](int i, int j, RawBound bound) {
        std::set<int32_t> clocksI;
        std::set<int32_t> clocksJ;
        if (i != 0)
            clocksI.insert(i);
        if (j != 0)
            clocksJ.insert(j);
        const int32_t value = zone_boundValue(bound);
        ClockConstraint c(makeConstant(i), makeConstant(j), makeConstant(value), zone_isStrict(bound), clocksI, clocksJ,
                          value, value);
        if (!formula)
            formula = TCTLHandle(new ClockExpr(c));
        else
            static_cast<ClockExpr*>(formula.get())->constraints.push_back(c);
    };
    for (int i = 0; i < dim; ++i)
        for (int j = 0; j < dim; ++j)
            if (i != j && zone_isFinite(raw[i * dim + j]))
                add(i, j, raw[i * dim + j]);
    // No bound at all: every valuation.
    if (!formula)
        add(0, 0, ZONE_ZERO_BOUND);
    return formula;
}

}  // namespace

void RestrictedDelayFilter::setProperty(const char* key, void* value)
{
    if (key == PropertyKey::SYSTEM) {
        system = static_cast<System*>(value);
    } else if (key == PropertyKey::EXPRESSION) {
        formula = static_cast<TCTLExpression*>(value);
        ordered.reset();
        decided.reset();
    }
}

bool RestrictedDelayFilter::clockFreeHolds(GlobalState* state, const Disjunct& disjunct) const
{
    for (size_t k = 0; k < disjunct.size(); ++k) {
        const TCTLHandle& c = disjunct[k];
        if (isClock(c) || isValuationSet(c) || c->evaluate(state))
            continue;
        if (clockMayRaiseBefore(disjunct, k))
            clocksBeforeInFuture(state, disjunct, k);
        return false;
    }
    return true;
}

void RestrictedDelayFilter::clocksBeforeInFuture(GlobalState* state, const Disjunct& disjunct, size_t k) const
{
    // Anywhere time may lead within the invariants, the boundaries
    // included: a run may meet those clock conjuncts there, in this
    // disjunct or crossing into it.  What follows of the error is the
    // ordered form's to tell.
    PooledState future(state->clone());
    if (!delayForbidden(future.get()))
        future.get()->delay();
    if (!system->checkInvariants(future.get()))
        return;
    weakenAllBounds(future.get()->zone);
    clockConstrain(future.get(), future.get()->zone, disjunct, k);
}

bool RestrictedDelayFilter::clockPartHolds(GlobalState* state, const Disjunct& disjunct) const
{
    for (const TCTLHandle& c : disjunct)
        if (isClock(c) && !c->evaluate(state))
            return false;
    return true;
}

bool RestrictedDelayFilter::clockConstrain(GlobalState* state, Zone* zone, const Disjunct& disjunct, size_t count) const
{
    for (size_t k = 0; k < disjunct.size() && k < count; ++k) {
        const TCTLHandle& c = disjunct[k];
        if (!isClock(c))
            continue;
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

void RestrictedDelayFilter::emit(GlobalState* state, const Transition* const* edges)
{
    SuccessorPair out{state, edges};
    output->push(&out);
}

void RestrictedDelayFilter::split(PooledState&& state, const Disjunct& disjunct, std::list<GlobalState*>& out,
                                  Round& round) const
{
    PooledStates parts;
    parts.add(std::move(state));
    for (const TCTLHandle& c : disjunct)
        if (isValuationSet(c) && !parts.states.empty())
            splitBy(c, parts.states, round);
    out.splice(out.end(), parts.states);
}

void RestrictedDelayFilter::splitBy(const TCTLHandle& conjunct, std::list<GlobalState*>& parts, Round& round) const
{
    DeadlockHelper* helper = nullptr;
    bool deadlocked = true;
    if (const auto* d = dynamic_cast<const CDDDeadlockExpr*>(conjunct.get())) {
        helper = d->getHelper().get();
    } else if (const auto* n = dynamic_cast<const NotDeadlockExpr*>(conjunct.get())) {
        helper = n->getHelper().get();
        deadlocked = false;
    }
    if (helper == nullptr) {
        conjunct->filter(parts);
        return;
    }
    const CddHandle known = round.part(helper, deadlocked);
    helper->split(parts, deadlocked, &known);
}

RestrictedDelayFilter::Round::Round(const GlobalState* successor, bool delays, const std::vector<Disjunct>& forms,
                                    bool inOrder)
    : forms(forms), inOrder(inOrder), successor(successor), delays(delays), taken(forms.size(), CddHandle(dd_false))
{}

RestrictedDelayFilter::Round::~Round()
{
    if (around != nullptr)
        around->release();
}

bool RestrictedDelayFilter::Round::take(int disjunct, const Zone* zone)
{
    CddHandle& all = taken[static_cast<size_t>(disjunct)];
    if (dd_containsZone(all, zone->raw(), static_cast<uint32_t>(zone->dim)))
        return false;
    CddHandle piece = region::toCdd(zone);
    all = dd_not(dd_apply(dd_not(all), dd_not(piece), CddOp::And));
    return true;
}

bool RestrictedDelayFilter::Round::clockFree(const TCTLHandle& conjunct, GlobalState* state)
{
    for (const auto& [c, holds] : known)
        if (c == conjunct.get())
            return holds;
    // Errors pass on, and the conjunct stays unknown.
    const bool holds = conjunct->evaluate(state);
    known.emplace_back(conjunct.get(), holds);
    return holds;
}

CddHandle RestrictedDelayFilter::Round::part(DeadlockHelper* helper, bool deadlocked)
{
    for (const Part& known : parts)
        if (known.helper == helper && known.deadlocked == deadlocked)
            return known.valuations;
    if (around == nullptr) {
        // Every zone of the push lies in the successor's future or on its
        // boundary (the crossings start from the closure of a piece).
        around = successor->clone();
        if (delays)
            around->delay();
        weakenAllBounds(around->zone);
    }
    parts.push_back({helper, deadlocked, helper->part(around, deadlocked)});
    return parts.back().valuations;
}

bool RestrictedDelayFilter::push(SuccessorPair* pair)
{
    PooledState s(pair->state);
    const Transition* const* edges = pair->edges;
    // The disjunctive form tests conjuncts that the property's own
    // connectives may not reach on this successor.  When one of them raises
    // an error, the successor is taken again with the form that keeps the
    // property's order: then an error is the property's own.  What the first
    // pass let through before the error stays let through.
    // The whole formula taken in order raises only errors that are due.
    bool whole = false;
    runExcusing([&] { runDecided(s.get(), edges, whole); },
                [&] {
                    if (whole)
                        return false;
                    runInOrder(s.get(), edges);
                    return true;
                });
    return true;
}

const std::vector<RestrictedDelayFilter::Disjunct>* RestrictedDelayFilter::orderedDisjuncts()
{
    // No formula: its one empty disjunct has no order.
    if (!formula)
        return &trueForm;
    return ordered.of(*formula, propertyDisjunctLimit);
}

void RestrictedDelayFilter::runInOrder(GlobalState* s, const Transition* const* edges)
{
    const std::vector<Disjunct>* forms = orderedDisjuncts();
    // Too large a form: the formula is taken whole, in the same order.
    if (forms == nullptr) {
        runWhole(s, edges);
        return;
    }
    // The property is evaluated only where the successor meets its
    // invariants (met again after each delay: they are upper bounds).
    PooledState met(s->clone());
    if (system->checkInvariants(met.get()))
        run(met.get(), edges, *forms, true);
}

void RestrictedDelayFilter::runDecided(GlobalState* s, const Transition* const* edges, bool& whole)
{
    // No formula is the property true.
    if (!formula) {
        run(s, edges, trueForm, false);
        return;
    }
    // Held here: a push entered again from downstream may make another.
    const std::shared_ptr<const DecidedForms::Form> form =
        decided.of(*formula, s, propertyDisjunctLimit, [&](const Disjunct& before) { endedBy(s, before); });
    if (form->fits)
        run(s, edges, form->disjuncts, false);
    else {
        whole = true;
        runWhole(s, edges);
    }
}

void RestrictedDelayFilter::endedBy(GlobalState* state, const Disjunct& before) const
{
    for (const TCTLHandle& c : before)
        if (!isClock(c) && !isValuationSet(c) && !c->evaluate(state))
            return;
    if (clockMayRaiseBefore(before, before.size()))
        clocksBeforeInFuture(state, before, before.size());
}

void RestrictedDelayFilter::runWhole(GlobalState* s, const Transition* const* edges)
{
    // The formula in its own order on the successor's future: the parts
    // where it holds become the disjuncts, and each part where an operand
    // that raises is reached one more, whose raiser comes after its bounds.
    // Taken in order as the ordered form is, an error then passes on only
    // where time reaches it from the successor while the formula holds.
    PooledState met(s->clone());
    if (!system->checkInvariants(met.get()))
        return;
    PooledState future(met.get()->clone());
    if (!delayForbidden(future.get()))
        future.get()->delay();
    if (!system->checkInvariants(future.get()))
        return;
    OrderedSplit split = splitInOrder(*formula, future.get());
    std::vector<Disjunct> forms;
    auto add = [&](CddHandle where, const TCTLHandle& raiser) {
        PooledStates parts;
        insertZonesOf(std::move(where), *future.get(), parts.states, parts.states.end());
        for (const GlobalState* part : parts.states) {
            forms.push_back({zoneFormula(part->zone)});
            if (raiser)
                forms.back().push_back(raiser);
        }
    };
    add(std::move(split.holds), TCTLHandle());
    for (OrderedSplit::Raise& raise : split.raises)
        add(std::move(raise.where), raise.raiser);
    run(met.get(), edges, forms, true);
}

void RestrictedDelayFilter::run(GlobalState* s, const Transition* const* edges, const std::vector<Disjunct>& forms,
                                bool inOrder)
{
    // Kept on the call stack: a push may be entered again from downstream.
    Excluded excluded;
    Round round(s, !delayForbidden(s), forms, inOrder);
    const int count = static_cast<int>(forms.size());
    // In order, a clock-free conjunct is tested where it is reached.
    if (!inOrder)
        for (int i = 0; i < count; ++i)
            if (!clockFreeHolds(s, forms[static_cast<size_t>(i)]))
                excluded.insert(i);
    // The pieces each disjunct holds once time has passed from the successor
    // are taken first, then followed in order: a crossing that lands inside
    // pieces of its disjunct taken already is not followed again.
    PooledStates direct;
    std::vector<int> directDisjunct;
    for (int j = 0; j < count; ++j) {
        if (excluded.count(j) != 0)
            continue;
        const Disjunct& disjunct = forms[static_cast<size_t>(j)];
        PooledStates before;
        if (inOrder) {
            entersInOrder(PooledState(s->clone()), disjunct, round, before.states);
        } else {
            PooledState s2(s->clone());
            if (!clockPartHolds(s2.get(), disjunct))
                continue;
            split(std::move(s2), disjunct, before.states, round);
        }
        while (!before.states.empty()) {
            PooledState b(before.takeFront());
            if (delayForbidden(b.get())) {
                if (system->checkInvariants(b.get()))
                    emit(b.take(), edges);
                continue;
            }
            b.get()->delay();
            if (system->checkInvariants(b.get()) && clockPartHolds(b.get(), disjunct)) {
                PooledStates after;
                split(std::move(b), disjunct, after.states, round);
                while (!after.states.empty()) {
                    PooledState piece(after.takeFront());
                    if (!round.take(j, piece.get()->zone))
                        continue;
                    directDisjunct.push_back(j);
                    direct.add(std::move(piece));
                }
            }
        }
    }
    for (int j : directDisjunct)
        follow(edges, PooledState(direct.takeFront()), j, excluded, round);
}

void RestrictedDelayFilter::entersInOrder(PooledState&& state, const Disjunct& disjunct, Round& round,
                                          std::list<GlobalState*>& out) const
{
    PooledStates parts;
    parts.add(std::move(state));
    for (const TCTLHandle& c : disjunct) {
        if (parts.states.empty())
            return;
        if (isValuationSet(c))
            splitBy(c, parts.states, round);
        else if (isClock(c))
            c->filter(parts.states);
        else if (!round.clockFree(c, parts.states.front()))
            return;
    }
    out.splice(out.end(), parts.states);
}

bool RestrictedDelayFilter::crossesInOrder(GlobalState* state, const Disjunct& disjunct, Round& round) const
{
    OwnedZone z(region::cloneWeakened(state->zone));
    for (size_t k = 0; k < disjunct.size(); ++k) {
        const TCTLHandle& c = disjunct[k];
        if (isValuationSet(c))
            continue;
        bool holds = true;
        auto test = [&] {
            ClockExpr* clock = isClock(c) ? dynamic_cast<ClockExpr*>(c.get()) : nullptr;
            if (clock != nullptr)
                holds = clock->constrainZone(state, z.get());
            else if (!isClock(c))
                holds = round.clockFree(c, state);
        };
        if (!runExcusing(test, [&] { return !reachedPastBoundary(state, disjunct, k); }) || !holds)
            return false;
    }
    return true;
}

bool RestrictedDelayFilter::reachedPastBoundary(GlobalState* state, const Disjunct& disjunct, size_t k) const
{
    const std::span<const TCTLHandle> before(disjunct.data(), k);
    bool raised = false;
    // Conjunct k where the conjuncts before it, in order, leave something
    // (deadlock conditions too; the clock-free ones held already).  A clock
    // conjunct's failing bound counts only where the constraints before it
    // leave something, which the boundary may hold and the points past it
    // not.  Past the boundary (near given) only the parts that time enters
    // from it count: a part further on lies past where the formula fails.
    auto raisesOn = [&](PooledState&& held, const Zone* near) {
        PooledStates parts;
        parts.add(std::move(held));
        filterInOrder(before, parts.states);
        if (near != nullptr)
            std::erase_if(parts.states, [&](GlobalState* part) {
                OwnedZone closure(region::clone(part->zone));
                weakenAllBounds(closure.get());
                if (region::intersect(closure.get(), near))
                    return false;
                part->release();
                return true;
            });
        if (!parts.states.empty())
            runExcusing([&] { disjunct[k]->filter(parts.states); }, [&] { return raised = true; });
        return raised;
    };
    // The boundary itself, each point tested as it is: time reaches it
    // from the piece, but only inside the invariants (a strict upper bound
    // of one is never reached).
    PooledState at(state->cloneDiscrete());
    OwnedZone z(region::cloneWeakened(state->zone));
    region::assign(at.get()->zone, z.get());
    if (system->checkInvariants(at.get()) && raisesOn(std::move(at), nullptr))
        return true;
    // The points just past it, within the invariants and the clock
    // conjuncts before k, reached from the points where the piece ends
    // closed: past a point where it ends open, whatever follows is reached
    // only where the property holds at that point, which the boundary
    // itself tells.
    const int dim = state->zone->dim;
    for (int c = 1; c < dim; ++c) {
        const RawBound upper = state->zone->at(c, 0);
        if (!zone_isFinite(upper) || zone_isStrict(upper))
            continue;
        PooledState past(state->clone());
        if (!region::constrain(past.get()->zone, 0, c, -zone_boundValue(upper), false) ||
            !clockConstrain(state, past.get()->zone, disjunct, k))
            continue;
        OwnedZone face(region::clone(past.get()->zone));
        past.get()->delay();
        if (system->checkInvariants(past.get()) && raisesOn(std::move(past), face.get()))
            return true;
    }
    return false;
}

void RestrictedDelayFilter::chainDelay(const Transition* const* edges, PooledState&& held, int j,
                                       const Excluded& excluded, Round& round)
{
    GlobalState* state = held.get();
    // A piece inside the pieces of its disjunct met before, along another
    // chain or cut differently, is followed already: the cost grows with the
    // valuations reached, not with the ways of reaching them.
    if (round.take(j, state->zone))
        follow(edges, std::move(held), j, excluded, round);
}

void RestrictedDelayFilter::follow(const Transition* const* edges, PooledState&& taken, int j, const Excluded& excluded,
                                   Round& round)
{
    PooledState held(std::move(taken));
    GlobalState* state = held.get();
    const int count = static_cast<int>(round.forms.size());
    for (int i = 0; i < count; ++i) {
        if (excluded.count(i) != 0)
            continue;
        PooledStates crossed;
        boundaryDelay(state, j, i, crossed.states, round);
        while (!crossed.states.empty())
            chainDelay(edges, PooledState(crossed.takeFront()), i, excluded, round);
    }
    emit(held.take(), edges);
}

void RestrictedDelayFilter::boundaryDelay(GlobalState* state, int j, int i, std::list<GlobalState*>& out,
                                          Round& round) const
{
    const Disjunct& from = round.forms[static_cast<size_t>(j)];
    const Disjunct& into = round.forms[static_cast<size_t>(i)];
    // In order, disjunct i is crossed into only where its conjuncts are
    // reached and hold.
    if (round.inOrder && !crossesInOrder(state, into, round))
        return;
    // Strict upper bounds made non-strict: the point where time leaves
    // disjunct j belongs to the boundary.
    OwnedZone z(region::cloneWeakened(state->zone));
    if (!clockConstrain(state, z.get(), into))
        return;
    // A run may go on from a boundary point in disjunct j and from one in
    // disjunct i.  With several clocks the boundary may hold both kinds on
    // different runs, so both pieces are followed (either alone loses runs).
    PooledStates starts;
    for (const Disjunct* side : {&from, &into}) {
        if (side == &into && i == j)
            break;  // one disjunct: its piece is taken already
        PooledState s3(state->cloneDiscrete());
        region::assign(s3.get()->zone, z.get());
        // The side's deadlock conditions too must hold at the point.
        if (clockPartHolds(s3.get(), *side))
            split(std::move(s3), *side, starts.states, round);
    }
    while (!starts.states.empty()) {
        PooledState first(starts.takeFront());
        if (!hasValuationSets(into)) {
            first.get()->delay();
            if (system->checkInvariants(first.get()) && clockPartHolds(first.get(), into))
                moveToBack(out, std::move(first));
            continue;
        }
        // A deadlock condition of disjunct i must hold right after the
        // boundary: each part of it that time reaches counts only from the
        // boundary points in its closure, so that no valuation between them
        // is skipped.
        PooledState later(first.get()->clone());
        later.get()->delay();
        PooledStates parts;
        if (system->checkInvariants(later.get()) && clockPartHolds(later.get(), into))
            split(std::move(later), into, parts.states, round);
        while (!parts.states.empty()) {
            PooledState part(parts.takeFront());
            PooledState start(first.get()->clone());
            OwnedZone closure(region::clone(part.get()->zone));
            weakenAllBounds(closure.get());
            if (region::intersect(start.get()->zone, closure.get())) {
                start.get()->delay();
                if (region::intersect(start.get()->zone, part.get()->zone))
                    moveToBack(out, std::move(start));
            }
        }
    }
}
