// The disjunctive normal forms of property formulas: normalForm (the plain
// cross product, dropping the conjunctions that can never hold),
// guardedNormalForm (each disjunct in the order of evaluation) and
// decidedNormalForm (the discrete predicates decided on a state), all with a
// limit on their size.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

#include "model/errors.h"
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

// A conjunction and what it requires, in the order of its conjuncts.  A
// contradiction drops it only where no conjunct before the contradiction
// may raise an error: those conjuncts may still be reached, and raise,
// where the formula is evaluated.  So it is contradicted (a contradiction
// before any conjunct that may raise), may raise (such a conjunct before
// any contradiction: requirements then holds those of the conjuncts before
// it, and nothing drops it), or neither.
struct Partial
{
    std::vector<TCTLHandle> members;
    Requirements requirements;
    bool contradicted = false;
    bool mayRaise = false;

    template <class Condition>
    void require(const Condition& c)
    {
        if (!contradicted && !mayRaise && !requirements.require(c))
            contradicted = true;
    }

    void raises()
    {
        if (!contradicted)
            mayRaise = true;
    }

    // What this conjunction followed by the conjuncts of next requires;
    // the members are the caller's to join.
    void follow(const Partial& next)
    {
        if (contradicted || mayRaise)
            return;
        if (next.contradicted || !requirements.require(next.requirements))
            contradicted = true;
        else
            mayRaise = next.mayRaise;
    }
};

// The disjuncts of a part of the formula.  A contradicted one stays while a
// conjunct left of that part may raise (afterRaising): a conjunction may put
// it after one.  Elsewhere none is kept.
struct Partials
{
    std::vector<Partial> disjuncts;
    bool afterRaising = false;
};

void dropContradicted(std::vector<Partial>& disjuncts)
{
    std::erase_if(disjuncts, [](const Partial& p) { return p.contradicted; });
}

// Conjuncts per disjunct allowed on average before the form counts as too
// large: the form of a long conjunction is one long disjunct.
constexpr std::size_t conjunctsPerDisjunct = 64;

}  // namespace

bool normalForm(TCTLExpression& formula, TCTLDisjuncts& out, std::size_t limit, bool keepRaising)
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
    // Whether a conjunct met so far (left of the walk's place) may raise.
    bool raisingSeen = false;
    Partials result = postOrder<Partials>(
        &formula, false,
        [&](TCTLExpression* e) {
            Partials form;
            form.afterRaising = raisingSeen;
            if (!fits || e == nullptr)
                return form;
            TCTLDisjuncts own;
            e->toDNF(own);
            for (std::vector<TCTLHandle>& d : own) {
                Partial p;
                for (const TCTLHandle& c : d) {
                    if (c->getKind() == TCTL_ADAPTOR) {
                        const auto* predicate = static_cast<const TCTLExpressionAdaptor*>(c.get());
                        if (keepRaising && predicate->mayRaise())
                            p.raises();
                        for (const LocationCondition& l : predicate->whereTrue)
                            p.require(l);
                    } else if (c->getKind() == TCTL_CLOCK) {
                        const auto* clock = static_cast<const ClockExpr*>(c.get());
                        for (size_t k = 0; k < clock->constraints.size(); ++k) {
                            if (keepRaising && clock->constraintMayRaise(k))
                                p.raises();
                            if (auto z = fixedConstraint(clock->constraints[k]))
                                p.require(*z);
                        }
                    } else if (keepRaising) {
                        // The deadlock predicate evaluates the model's guards.
                        p.raises();
                    }
                }
                raisingSeen = raisingSeen || p.mayRaise;
                p.members = std::move(d);
                form.disjuncts.push_back(std::move(p));
            }
            if (!form.afterRaising)
                dropContradicted(form.disjuncts);
            if (over(form.disjuncts.size(), 0))
                form.disjuncts.clear();
            return form;
        },
        [&](TCTLExpression* e, Partials l, Partials r) {
            Partials form;
            form.afterRaising = l.afterRaising;
            if (!fits)
                return form;
            if (e->getKind() == TCTL_OR) {
                // The left side is in the same place: what it keeps stays.
                if (!form.afterRaising)
                    dropContradicted(r.disjuncts);
                if (over(l.disjuncts.size() + r.disjuncts.size(), 0))
                    return form;
                form.disjuncts = std::move(l.disjuncts);
                for (Partial& p : r.disjuncts)
                    form.disjuncts.push_back(std::move(p));
                return form;
            }
            // One disjunct on the right, as along a long conjunction: the
            // left ones grow in place.
            std::size_t members = 0;
            if (r.disjuncts.size() == 1) {
                const Partial& q = r.disjuncts.front();
                for (Partial& p : l.disjuncts) {
                    p.follow(q);
                    if (p.contradicted && !form.afterRaising)
                        continue;
                    p.members.insert(p.members.end(), q.members.begin(), q.members.end());
                    members += p.members.size();
                    form.disjuncts.push_back(std::move(p));
                }
                if (over(form.disjuncts.size(), members))
                    form.disjuncts.clear();
                return form;
            }
            for (const Partial& p : l.disjuncts)
                for (const Partial& q : r.disjuncts) {
                    Partial pq{{}, p.requirements, p.contradicted, p.mayRaise};
                    pq.follow(q);
                    if (pq.contradicted && !form.afterRaising)
                        continue;
                    pq.members.reserve(p.members.size() + q.members.size());
                    pq.members = p.members;
                    pq.members.insert(pq.members.end(), q.members.begin(), q.members.end());
                    members += pq.members.size();
                    form.disjuncts.push_back(std::move(pq));
                    if (over(form.disjuncts.size(), members)) {
                        form.disjuncts.clear();
                        return form;
                    }
                }
            return form;
        });
    if (!fits)
        return false;
    // Nothing is left of the whole formula: it keeps no contradicted one.
    out.reserve(result.disjuncts.size());
    for (Partial& p : result.disjuncts)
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

// Appends to out each disjunct of a followed by each of b; false as soon as
// out is too large.
template <class TooLarge>
bool appendProducts(Sized& out, const Sized& a, const Sized& b, TooLarge tooLarge)
{
    for (const std::vector<TCTLHandle>& p : a.disjuncts)
        for (const std::vector<TCTLHandle>& q : b.disjuncts) {
            std::vector<TCTLHandle> pq;
            pq.reserve(p.size() + q.size());
            pq = p;
            pq.insert(pq.end(), q.begin(), q.end());
            out.members += pq.size();
            out.disjuncts.push_back(std::move(pq));
            if (tooLarge(out))
                return false;
        }
    return true;
}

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
        if (!appendProducts(out, *a, *b, [this](const Sized& f) { return !fits(f); }))
            return Form();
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

// ---- the form decided on one state

namespace {

// A conjunct that may raise an error where it is evaluated: a predicate
// left undecided (it raised) or a clock bound that may.
bool conjunctMayRaise(const TCTLHandle& c)
{
    if (c->getKind() == TCTL_ADAPTOR)
        return true;
    return c->getKind() == TCTL_CLOCK && static_cast<ClockExpr*>(c.get())->mayRaise();
}

bool disjunctMayRaise(const std::vector<TCTLHandle>& d)
{
    return std::any_of(d.begin(), d.end(), conjunctMayRaise);
}

bool holdsEverywhere(const Sized& f)
{
    return std::any_of(f.disjuncts.begin(), f.disjuncts.end(),
                       [](const std::vector<TCTLHandle>& d) { return d.empty(); });
}

// What a discrete predicate answers on the state: 1 true, 0 false, 2 an
// error.
constexpr int8_t answersFalse = 0;
constexpr int8_t answersTrue = 1;
constexpr int8_t answersError = 2;

int8_t answerOn(TCTLExpression& predicate, PublicState* state)
{
    int8_t answer = answersError;
    runExcusing([&] { answer = predicate.evaluate(state) ? answersTrue : answersFalse; }, [] { return true; });
    return answer;
}

// The decided form with each predicate's answer given by answerOf, called
// with the predicate and its place among the formula's predicates in the
// walk's order (the one DecidedForms lists them in).  endedBy gets each
// ended conjunction as the walk drops it: it may move from it.
template <class EndedBy, class AnswerOf>
bool decidedForm(TCTLExpression& formula, TCTLDisjuncts& out, std::size_t limit, EndedBy endedBy, AnswerOf answerOf)
{
    out.clear();
    const std::size_t memberLimit =
        limit > SIZE_MAX / conjunctsPerDisjunct ? SIZE_MAX : std::max<std::size_t>(limit, 1) * conjunctsPerDisjunct;
    bool fits = true;
    std::size_t predicates = 0;
    auto over = [&](const Sized& f) {
        if (f.disjuncts.size() > limit || f.members > memberLimit)
            fits = false;
        return !fits;
    };
    Sized result = postOrder<Sized>(
        &formula, false,
        [&](TCTLExpression* e) {
            Sized form;
            const bool predicate = e != nullptr && e->getKind() == TCTL_ADAPTOR;
            const std::size_t place = predicate ? predicates++ : 0;
            // An empty operand holds nowhere, as in the plain form.
            if (!fits || e == nullptr)
                return form;
            if (predicate) {
                const int8_t answer = answerOf(*e, place);
                if (answer != answersError) {
                    if (answer == answersTrue)
                        form.disjuncts.emplace_back();
                    return form;
                }
            }
            // Undecided: an error is the evaluation's to meet where the
            // formula reaches the predicate.
            form.disjuncts.push_back({TCTLHandle(e)});
            form.members = 1;
            return form;
        },
        [&](TCTLExpression* e, Sized&& l, Sized&& r) {
            Sized form;
            if (!fits)
                return form;
            if (e->getKind() == TCTL_OR) {
                // The right side is evaluated only where the left fails.
                if (holdsEverywhere(l))
                    return std::move(l);
                if (holdsEverywhere(r)) {
                    // The left side is still evaluated where it may raise.
                    std::erase_if(l.disjuncts, [](const std::vector<TCTLHandle>& d) { return !disjunctMayRaise(d); });
                    l.members = 0;
                    for (const std::vector<TCTLHandle>& d : l.disjuncts)
                        l.members += d.size();
                }
                form = std::move(l);
                for (std::vector<TCTLHandle>& d : r.disjuncts)
                    form.disjuncts.push_back(std::move(d));
                form.members += r.members;
                if (over(form))
                    return Sized{};
                return form;
            }
            if (r.disjuncts.empty()) {
                // Nothing of the right side holds: each left conjunction is
                // ended by a false predicate.
                for (std::vector<TCTLHandle>& p : l.disjuncts)
                    if (disjunctMayRaise(p))
                        endedBy(p);
                return form;
            }
            if (!appendProducts(form, l, r, over))
                return Sized{};
            return form;
        });
    if (!fits)
        return false;
    out = std::move(result.disjuncts);
    return true;
}

}  // namespace

bool decidedNormalForm(TCTLExpression& formula, PublicState* state, TCTLDisjuncts& out, std::size_t limit,
                       const std::function<void(const std::vector<TCTLHandle>&)>& endedBy)
{
    return decidedForm(
        formula, out, limit, [&](std::vector<TCTLHandle>& before) { endedBy(before); },
        [&](TCTLExpression& predicate, std::size_t) { return answerOn(predicate, state); });
}

// ---- decided forms kept from state to state

std::shared_ptr<const DecidedForms::Form>
DecidedForms::of(TCTLExpression& formula, PublicState* state, std::size_t limit,
                 const std::function<void(const std::vector<TCTLHandle>&)>& endedBy)
{
    if (this->formula != &formula) {
        reset();
        // In the order the decided form's walk meets them.
        postOrder<bool>(
            &formula, false,
            [&](TCTLExpression* e) {
                if (e != nullptr && e->getKind() == TCTL_ADAPTOR)
                    predicates.push_back(e);
                return true;
            },
            [](TCTLExpression*, bool, bool) { return true; });
        answers.reserve(predicates.size());
        key.reserve(predicates.size());
        this->formula = &formula;
    }
    answers.clear();
    for (TCTLExpression* p : predicates)
        answers.push_back(answerOn(*p, state));
    if (last && limit == this->limit && answers == key) {
        const std::shared_ptr<const Form> form = last;
        for (const std::vector<TCTLHandle>& before : form->ended)
            endedBy(before);
        return form;
    }
    // Made from the answers just taken: each predicate is evaluated once.
    auto made = std::make_shared<Form>();
    made->fits = decidedForm(
        formula, made->disjuncts, limit,
        [&](std::vector<TCTLHandle>& before) {
            // Taken over, not copied: the walk drops it next.
            made->ended.push_back(std::move(before));
            endedBy(made->ended.back());
        },
        [&](TCTLExpression&, std::size_t place) { return answers[place]; });
    key = answers;
    this->limit = limit;
    last = std::move(made);
    return last;
}

void DecidedForms::reset()
{
    formula = nullptr;
    predicates.clear();
    answers.clear();
    key.clear();
    last.reset();
}
