// The disjunctive normal forms of property formulas: normalForm (the plain
// cross product, dropping the conjunctions that can never hold) and
// guardedNormalForm (each disjunct in the order of evaluation), both with a
// limit on their size.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

#include "model/tctl.h"
#include "model/tctl_walk.h"
#include "zones/bounds.h"
#include "zones/dbm.h"

using tctlwalk::postOrder;

namespace {

// What a conjunction requires that can be told without a state: the
// locations of its predicates and its clock bounds with constant operands,
// the tightest per pair of clocks.  Both sorted.
struct Requirements
{
    std::vector<LocationCondition> at;
    std::vector<ZoneConstraint> bounds;

    // False when the conjunction can no longer hold.
    bool require(const LocationCondition& c)
    {
        auto it = std::lower_bound(at.begin(), at.end(), c, [](const LocationCondition& a, const LocationCondition& b) {
            return a.process < b.process;
        });
        if (it != at.end() && it->process == c.process)
            return it->location == c.location;
        at.insert(it, c);
        return true;
    }

    bool require(const ZoneConstraint& c)
    {
        auto less = [](const ZoneConstraint& a, const ZoneConstraint& b) { return a.i != b.i ? a.i < b.i : a.j < b.j; };
        auto it = std::lower_bound(bounds.begin(), bounds.end(), c, less);
        RawBound bound = c.bound;
        if (it != bounds.end() && it->i == c.i && it->j == c.j)
            it->bound = bound = std::min(it->bound, bound);
        else
            bounds.insert(it, c);
        if (c.i == c.j)
            return bound >= ZONE_ZERO_BOUND;
        if (!zone_isFinite(bound))
            return true;
        // The opposite bound, or that no clock is negative.
        RawBound opposite = c.j == 0 ? ZONE_ZERO_BOUND : ZONE_INFINITY;
        const ZoneConstraint reverse{c.j, c.i, 0};
        auto o = std::lower_bound(bounds.begin(), bounds.end(), reverse, less);
        if (o != bounds.end() && o->i == c.j && o->j == c.i)
            opposite = std::min(opposite, o->bound);
        return !zone_isFinite(opposite) || !zone_contradicts(bound, opposite);
    }

    bool require(const Requirements& other)
    {
        for (const LocationCondition& c : other.at)
            if (!require(c))
                return false;
        for (const ZoneConstraint& c : other.bounds)
            if (!require(c))
                return false;
        return true;
    }
};

// A clock constraint over fixed clocks with a bound of one value, as a
// zone constraint.  A bound that always raises has no value: its range says
// nothing, and the error must still be met where the formula reaches it.
std::optional<ZoneConstraint> fixedConstraint(const ClockConstraint& c)
{
    if (c.neverMet || c.clocksI.size() > 1 || c.clocksJ.size() > 1 || c.boundLower != c.boundUpper)
        return std::nullopt;
    const int32_t i = c.clocksI.empty() ? 0 : *c.clocksI.begin();
    const int32_t j = c.clocksJ.empty() ? 0 : *c.clocksJ.begin();
    return ZoneConstraint{i, j, zone_bound(c.boundLower, !c.strict)};
}

struct Partial
{
    std::vector<TCTLHandle> members;
    Requirements requirements;
};

using Partials = std::vector<Partial>;

// Conjuncts per disjunct allowed on average before the form counts as too
// large: the form of a long conjunction is one long disjunct.
constexpr std::size_t conjunctsPerDisjunct = 64;

}  // namespace

bool normalForm(TCTLExpression& formula, TCTLDisjuncts& out, std::size_t limit)
{
    out.clear();
    const std::size_t memberLimit =
        limit > SIZE_MAX / conjunctsPerDisjunct ? SIZE_MAX : std::max<std::size_t>(limit, 1) * conjunctsPerDisjunct;
    bool fits = true;
    // Once too large, the walk finishes on empty forms.
    auto over = [&](std::size_t disjuncts, std::size_t conjuncts) {
        if (disjuncts > limit || conjuncts > memberLimit)
            fits = false;
        return !fits;
    };
    Partials result = postOrder<Partials>(
        &formula, false,
        [&](TCTLExpression* e) {
            Partials form;
            if (!fits || e == nullptr)
                return form;
            TCTLDisjuncts own;
            e->toDNF(own);
            for (std::vector<TCTLHandle>& d : own) {
                Partial p;
                bool holds = true;
                for (const TCTLHandle& c : d) {
                    if (c->getKind() == TCTL_ADAPTOR) {
                        const auto* predicate = static_cast<const TCTLExpressionAdaptor*>(c.get());
                        for (const LocationCondition& l : predicate->whereTrue)
                            holds = p.requirements.require(l) && holds;
                    } else if (c->getKind() == TCTL_CLOCK) {
                        const auto* clock = static_cast<const ClockExpr*>(c.get());
                        for (const ClockConstraint& k : clock->constraints)
                            if (auto z = fixedConstraint(k))
                                holds = p.requirements.require(*z) && holds;
                    }
                }
                if (!holds)
                    continue;
                p.members = std::move(d);
                form.push_back(std::move(p));
            }
            if (over(form.size(), 0))
                form.clear();
            return form;
        },
        [&](TCTLExpression* e, Partials l, Partials r) {
            if (!fits)
                return Partials();
            if (e->getKind() == TCTL_OR) {
                if (over(l.size() + r.size(), 0))
                    return Partials();
                for (Partial& p : r)
                    l.push_back(std::move(p));
                return l;
            }
            // One disjunct on the right, as along a long conjunction: the
            // left ones grow in place.
            std::size_t members = 0;
            if (r.size() == 1) {
                Partials kept;
                for (Partial& p : l) {
                    if (!p.requirements.require(r.front().requirements))
                        continue;
                    p.members.insert(p.members.end(), r.front().members.begin(), r.front().members.end());
                    members += p.members.size();
                    kept.push_back(std::move(p));
                }
                if (over(kept.size(), members))
                    return Partials();
                return kept;
            }
            Partials product;
            for (const Partial& p : l)
                for (const Partial& q : r) {
                    Requirements both = p.requirements;
                    if (!both.require(q.requirements))
                        continue;
                    Partial pq;
                    pq.members.reserve(p.members.size() + q.members.size());
                    pq.members = p.members;
                    pq.members.insert(pq.members.end(), q.members.begin(), q.members.end());
                    members += pq.members.size();
                    pq.requirements = std::move(both);
                    product.push_back(std::move(pq));
                    if (over(product.size(), members))
                        return Partials();
                }
            return product;
        });
    if (!fits)
        return false;
    out.reserve(result.size());
    for (Partial& p : result)
        out.push_back(std::move(p.members));
    return true;
}

// ---- the form that keeps the order of evaluation

namespace {

// A disjunctive form with its number of conjuncts.
struct Sized
{
    TCTLDisjuncts disjuncts;
    std::size_t members = 0;
};

// Empty once too large.
using Form = std::optional<Sized>;

// Where a formula holds and where it fails, each in the order of
// evaluation.
struct Sides
{
    Form holds;
    Form fails;
};

class GuardedForms
{
public:
    explicit GuardedForms(std::size_t limit)
        : limit(limit),
          memberLimit(limit > SIZE_MAX / conjunctsPerDisjunct ? SIZE_MAX
                                                              : std::max<std::size_t>(limit, 1) * conjunctsPerDisjunct)
    {}

    Sides leaf(TCTLExpression* e) const
    {
        Sides s;
        if (e == nullptr) {
            // An empty operand holds nowhere, as in the plain form.
            s.holds = Sized{};
            s.fails = Sized{};
            s.fails->disjuncts.emplace_back();
            return s;
        }
        s.holds = Sized{};
        s.holds->disjuncts.push_back({TCTLHandle(e)});
        s.holds->members = 1;
        Sized fails;
        auto* clock = e->getKind() == TCTL_CLOCK ? static_cast<ClockExpr*>(e) : nullptr;
        if (clock == nullptr || clock->constraints.size() == 1) {
            fails.disjuncts.push_back({e->negate()});
            fails.members = 1;
        } else {
            // Constraint k fails where those before it hold.
            for (std::size_t k = 0; k < clock->constraints.size(); ++k) {
                std::vector<TCTLHandle> d;
                if (k > 0) {
                    auto* before = new ClockExpr(clock->constraints[0]);
                    TCTLHandle held(before);
                    before->constraints.assign(clock->constraints.begin(),
                                               clock->constraints.begin() + static_cast<std::ptrdiff_t>(k));
                    d.push_back(held);
                }
                d.push_back(TCTLHandle(new ClockExpr(clock->constraints[k].negate())));
                fails.members += d.size();
                fails.disjuncts.push_back(std::move(d));
            }
        }
        s.fails = fits(fails) ? Form(std::move(fails)) : Form();
        return s;
    }

    // The connective e over l and r: the right operand of a conjunction is
    // evaluated where its left holds, that of a disjunction where its left
    // fails.
    Sides join(TCTLExpression* e, Sides l, Sides r) const
    {
        Sides s;
        if (e->getKind() == TCTL_AND) {
            Form rightFails = l.fails ? product(l.holds, r.fails) : Form();
            s.fails = either(std::move(l.fails), std::move(rightFails));
            s.holds = product(std::move(l.holds), r.holds);
        } else {
            Form rightHolds = l.holds ? product(l.fails, r.holds) : Form();
            s.holds = either(std::move(l.holds), std::move(rightHolds));
            s.fails = product(std::move(l.fails), r.fails);
        }
        return s;
    }

private:
    bool fits(const Sized& f) const { return f.disjuncts.size() <= limit && f.members <= memberLimit; }

    Form either(Form a, Form b) const
    {
        if (!a || !b)
            return Form();
        for (std::vector<TCTLHandle>& d : b->disjuncts)
            a->disjuncts.push_back(std::move(d));
        a->members += b->members;
        return fits(*a) ? std::move(a) : Form();
    }

    // Each disjunct of a followed by each of b.
    Form product(Form a, const Form& b) const
    {
        if (!a || !b)
            return Form();
        if (b->disjuncts.size() == 1) {
            // One disjunct on the right, as along a long conjunction: the
            // left ones grow in place.
            const std::vector<TCTLHandle>& q = b->disjuncts.front();
            for (std::vector<TCTLHandle>& p : a->disjuncts)
                p.insert(p.end(), q.begin(), q.end());
            a->members += a->disjuncts.size() * q.size();
            return fits(*a) ? std::move(a) : Form();
        }
        Sized out;
        for (const std::vector<TCTLHandle>& p : a->disjuncts)
            for (const std::vector<TCTLHandle>& q : b->disjuncts) {
                std::vector<TCTLHandle> pq;
                pq.reserve(p.size() + q.size());
                pq = p;
                pq.insert(pq.end(), q.begin(), q.end());
                out.members += pq.size();
                out.disjuncts.push_back(std::move(pq));
                if (!fits(out))
                    return Form();
            }
        return out;
    }

    std::size_t limit;
    std::size_t memberLimit;
};

}  // namespace

bool guardedNormalForm(TCTLExpression& formula, TCTLDisjuncts& out, std::size_t limit)
{
    out.clear();
    const GuardedForms forms(limit);
    Sides result = postOrder<Sides>(
        &formula, false, [&](TCTLExpression* e) { return forms.leaf(e); },
        [&](TCTLExpression* e, Sides l, Sides r) { return forms.join(e, std::move(l), std::move(r)); });
    if (!result.holds)
        return false;
    out = std::move(result.holds->disjuncts);
    return true;
}
