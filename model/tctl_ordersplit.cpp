// splitInOrder: a whole formula evaluated in its own order on the
// valuations of one state, as sets of valuations, without a normal form.
#include <utility>
#include <vector>

#include "model/errors.h"
#include "model/pooledstate.h"
#include "model/region.h"
#include "model/state.h"
#include "model/tctl.h"
#include "model/tctl_walk.h"

using tctlwalk::postOrder;

namespace {

CddHandle both(const CddHandle& a, const CddHandle& b)
{
    return CddHandle(dd_apply(a, b, CddOp::And));
}

CddHandle either(const CddHandle& a, const CddHandle& b)
{
    return CddHandle(dd_not(dd_apply(dd_not(a), dd_not(b), CddOp::And)));
}

CddHandle without(const CddHandle& a, const CddHandle& b)
{
    return CddHandle(dd_apply(a, dd_not(b), CddOp::And));
}

bool isEmpty(const CddHandle& a)
{
    return CddHandle(dd_reduce(a)).get() == dd_false;
}

// What a part of the formula does on the state's valuations: where it
// holds, where it fails, and where each operand that raises is reached.
struct Sides
{
    CddHandle holds{dd_false};
    CddHandle fails{dd_false};
    std::vector<OrderedSplit::Raise> raises;
};

CddHandle valuationsOf(const std::list<GlobalState*>& states)
{
    CddHandle all(dd_false);
    for (const GlobalState* s : states)
        all = either(all, region::toCdd(s->zone));
    return all;
}

}  // namespace

OrderedSplit splitInOrder(TCTLExpression& formula, GlobalState* state)
{
    const CddHandle every = region::toCdd(state->zone);
    auto leaf = [&](TCTLExpression* e) {
        Sides s;
        // An empty operand holds nowhere, as in the normal forms.
        if (e == nullptr) {
            s.fails = every;
            return s;
        }
        const TCTLHandle self(e);
        if (e->getKind() == TCTL_ADAPTOR) {
            // A discrete predicate: one answer for every valuation.
            bool holds = false;
            if (!runExcusing([&] { holds = e->evaluate(state); }, [] { return true; }))
                s.raises.push_back({every, self});
            else
                (holds ? s.holds : s.fails) = every;
            return s;
        }
        if (e->getKind() == TCTL_CLOCK) {
            // Constraint k is evaluated where those before it hold.
            auto* clock = static_cast<ClockExpr*>(e);
            PooledState where(state->clone());
            for (const ClockConstraint& c : clock->constraints) {
                const TCTLHandle one = clock->constraints.size() == 1 ? self : TCTLHandle(new ClockExpr(c));
                PooledState next(where.get()->clone());
                bool some = false;
                if (!runExcusing([&] { some = one->evaluate(next.get()); }, [] { return true; })) {
                    s.raises.push_back({region::toCdd(where.get()->zone), one});
                    return s;
                }
                const CddHandle before = region::toCdd(where.get()->zone);
                if (!some) {
                    s.fails = either(s.fails, before);
                    return s;
                }
                s.fails = either(s.fails, without(before, region::toCdd(next.get()->zone)));
                where = std::move(next);
            }
            s.holds = region::toCdd(where.get()->zone);
            return s;
        }
        // A set of valuations (the deadlock predicate): its parts.
        PooledStates parts;
        parts.add(state->clone());
        if (!runExcusing([&] { e->filter(parts.states); }, [] { return true; })) {
            s.raises.push_back({every, self});
            return s;
        }
        s.holds = valuationsOf(parts.states);
        s.fails = without(every, s.holds);
        return s;
    };
    // The right side of a conjunction is evaluated where its left holds, that
    // of a disjunction where its left fails.
    auto join = [&](TCTLExpression* e, Sides l, Sides r) {
        const bool conjunction = e->getKind() == TCTL_AND;
        const CddHandle& reached = conjunction ? l.holds : l.fails;
        Sides s;
        s.raises = std::move(l.raises);
        for (OrderedSplit::Raise& raise : r.raises) {
            CddHandle where = both(reached, raise.where);
            if (!isEmpty(where))
                s.raises.push_back({std::move(where), std::move(raise.raiser)});
        }
        if (conjunction) {
            s.holds = both(l.holds, r.holds);
            s.fails = either(l.fails, both(l.holds, r.fails));
        } else {
            s.holds = either(l.holds, both(l.fails, r.holds));
            s.fails = both(l.fails, r.fails);
        }
        return s;
    };
    Sides result = postOrder<Sides>(&formula, false, leaf, join);
    OrderedSplit out;
    out.holds = CddHandle(dd_reduce(result.holds));
    for (OrderedSplit::Raise& raise : result.raises)
        out.raises.push_back({CddHandle(dd_reduce(raise.where)), std::move(raise.raiser)});
    return out;
}
