#include "model/tctl.h"

#include <algorithm>
#include <ostream>

#include "model/errors.h"
#include "model/expression.h"
#include "model/pooledstate.h"
#include "model/region.h"
#include "model/state.h"
#include "model/tables.h"
#include "zones/bounds.h"
#include "zones/dbm.h"

std::ostream& operator<<(std::ostream& out, const TCTLExpression& formula)
{
    formula.print(out);
    return out;
}

// ---- defaults

void AbstractTCTLExpression::filter(std::list<GlobalState*>& states)
{
    for (auto it = states.begin(); it != states.end();) {
        if (evaluate(*it))
            ++it;
        else {
            (*it)->release();
            it = states.erase(it);
        }
    }
}

void AbstractTCTLExpression::toDNF(TCTLDisjuncts& out)
{
    out.push_back({TCTLHandle(this)});
}

// ---- walks over the connectives

namespace {

// The operands of a connective (either may be empty in a leads-to pair);
// false for every other formula.
bool operands(TCTLExpression* e, TCTLExpression*& l, TCTLExpression*& r)
{
    // By kind: the walks ask for every node of a long property.
    const TCTLKind kind = e->getKind();
    if (kind == TCTL_AND) {
        auto* a = static_cast<AndExpr*>(e);
        l = a->left.get();
        r = a->right.get();
        return true;
    }
    if (kind == TCTL_OR) {
        auto* o = static_cast<OrExpr*>(e);
        l = o->left.get();
        r = o->right.get();
        return true;
    }
    return false;
}

// Post-order over the connectives below root, with an explicit stack: leaf
// for every other formula (also an empty operand), join for each
// connective after its operands.  The results travel on a value stack; the
// right operand is walked first when rightFirst holds.
template <class Value, class Leaf, class Join>
Value postOrder(TCTLExpression* root, bool rightFirst, Leaf leaf, Join join)
{
    struct Frame
    {
        TCTLExpression* e;
        bool joined;
    };
    std::vector<Frame> work{{root, false}};
    std::vector<Value> values;
    while (!work.empty()) {
        Frame f = work.back();
        work.pop_back();
        TCTLExpression* l = nullptr;
        TCTLExpression* r = nullptr;
        if (f.e == nullptr || !operands(f.e, l, r)) {
            values.push_back(leaf(f.e));
            continue;
        }
        if (f.joined) {
            Value second = std::move(values.back());
            values.pop_back();
            Value first = std::move(values.back());
            values.pop_back();
            // first and second in walking order: give them back as left, right.
            if (rightFirst)
                values.push_back(join(f.e, std::move(second), std::move(first)));
            else
                values.push_back(join(f.e, std::move(first), std::move(second)));
            continue;
        }
        work.push_back({f.e, true});
        work.push_back({rightFirst ? l : r, false});
        work.push_back({rightFirst ? r : l, false});
    }
    return std::move(values.back());
}

// Drops the operands of a connective being destroyed.  A long chain would
// otherwise be taken down by one nested destructor per link: the operands
// that go with it are first stripped of their own operands.
void dropOperands(TCTLHandle& left, TCTLHandle& right)
{
    std::vector<TCTLHandle> pending;
    pending.push_back(std::move(left));
    pending.push_back(std::move(right));
    while (!pending.empty()) {
        TCTLHandle h = std::move(pending.back());
        pending.pop_back();
        if (!h || h->refCount() != 1)
            continue;
        if (h->getKind() == TCTL_AND) {
            auto* a = static_cast<AndExpr*>(h.get());
            pending.push_back(std::move(a->left));
            pending.push_back(std::move(a->right));
        } else if (h->getKind() == TCTL_OR) {
            auto* o = static_cast<OrExpr*>(h.get());
            pending.push_back(std::move(o->left));
            pending.push_back(std::move(o->right));
        }
    }
}

void acceptAll(TCTLExpression* root, TCTLVisitor& visitor)
{
    struct Nothing
    {};
    postOrder<Nothing>(
        root, false,
        [&](TCTLExpression* e) {
            if (e != nullptr)
                e->accept(visitor);
            return Nothing{};
        },
        [&](TCTLExpression* e, Nothing, Nothing) {
            if (auto* a = dynamic_cast<AndExpr*>(e))
                visitor.visitAndExpr(a);
            else
                visitor.visitOrExpr(static_cast<OrExpr*>(e));
            return Nothing{};
        });
}

void printAll(const TCTLExpression* root, std::ostream& out)
{
    // Formulas to print and the texts between them, last first.
    struct Item
    {
        const TCTLExpression* e;
        const char* text;
    };
    std::vector<Item> work{{root, nullptr}};
    while (!work.empty()) {
        Item item = work.back();
        work.pop_back();
        if (item.text != nullptr) {
            out << item.text;
            continue;
        }
        TCTLExpression* l = nullptr;
        TCTLExpression* r = nullptr;
        auto* e = const_cast<TCTLExpression*>(item.e);
        if (e == nullptr) {
            out << "(NULL)";
            continue;
        }
        if (!operands(e, l, r)) {
            e->print(out);
            continue;
        }
        work.push_back({nullptr, ")"});
        work.push_back({r, nullptr});
        work.push_back({nullptr, e->getKind() == TCTL_AND ? " and " : " or "});
        work.push_back({l, nullptr});
        work.push_back({nullptr, "("});
    }
}

TCTLHandle negateAll(TCTLExpression* root)
{
    return postOrder<TCTLHandle>(
        root, true, [](TCTLExpression* e) { return e != nullptr ? e->negate() : TCTLHandle(); },
        [](TCTLExpression* e, TCTLHandle l, TCTLHandle r) {
            if (e->getKind() == TCTL_AND)
                return TCTLHandle(new OrExpr(l, r));
            return conjunction(l, r);
        });
}

// The states of k that no state of l from the same input state includes
// join l; those of l included in one of k go.
void mergeParts(std::list<GlobalState*>& l, std::list<GlobalState*>& k)
{
    if (!l.empty() && !k.empty()) {
        for (auto ki = k.begin(); ki != k.end();) {
            bool covered = false;
            for (auto li = l.begin(); li != l.end();) {
                if ((*li)->traceHandle != (*ki)->traceHandle) {
                    ++li;
                    continue;
                }
                ZoneRelation r = (*li)->relation(*ki);
                if (r == ZoneRelation::Different)
                    ++li;
                else if (r == ZoneRelation::Superset) {
                    covered = true;
                    break;
                } else {
                    (*li)->release();
                    li = l.erase(li);
                }
            }
            if (covered) {
                (*ki)->release();
                ki = k.erase(ki);
            } else
                ++ki;
        }
    }
    l.splice(l.end(), k);
}

// A conjunction filters with its left operand, then its right; a
// disjunction filters copies of the states with its right operand and joins
// them to what its left operand kept.  The copies are held by owners, so an
// evaluation error loses none.
void filterAll(TCTLExpression* root, std::list<GlobalState*>& states)
{
    struct Task
    {
        TCTLExpression* e;  // filter with e, or merge when null
        std::list<GlobalState*>* into;
        std::list<GlobalState*>* copies;
    };
    std::list<PooledStates> held;
    std::vector<Task> work{{root, &states, nullptr}};
    while (!work.empty()) {
        Task t = work.back();
        work.pop_back();
        if (t.e == nullptr) {
            mergeParts(*t.into, *t.copies);
            continue;
        }
        TCTLExpression* l = nullptr;
        TCTLExpression* r = nullptr;
        if (!operands(t.e, l, r)) {
            t.e->filter(*t.into);
            continue;
        }
        if (t.e->getKind() == TCTL_AND) {
            work.push_back({r, t.into, nullptr});
            work.push_back({l, t.into, nullptr});
            continue;
        }
        std::list<GlobalState*>& copies = held.emplace_back().states;
        for (GlobalState* s : *t.into)
            copies.push_back(s->clone());
        work.push_back({nullptr, t.into, &copies});
        work.push_back({r, &copies, nullptr});
        work.push_back({l, t.into, nullptr});
    }
}

}  // namespace

// ---- AndExpr

AndExpr::~AndExpr()
{
    dropOperands(left, right);
}

void AndExpr::accept(TCTLVisitor& visitor)
{
    acceptAll(this, visitor);
}

void AndExpr::print(std::ostream& out) const
{
    printAll(this, out);
}

TCTLHandle AndExpr::negate()
{
    return negateAll(this);
}

namespace {

// Deadlock conjuncts describe sets of valuations that need not be one zone:
// they are tested after the conjuncts that narrow a zone in place.
bool splitsZones(const TCTLExpression* conjunct)
{
    return conjunct->getKind() == TCTL_DEADLOCK;
}

}  // namespace

bool AndExpr::evaluate(PublicState* state)
{
    // The conjuncts of the whole conjunction, left to right, walked without
    // recursion.
    std::vector<TCTLExpression*> conjuncts;
    std::vector<TCTLExpression*> work{this};
    bool splitting = false;
    while (!work.empty()) {
        TCTLExpression* e = work.back();
        work.pop_back();
        if (auto* both = dynamic_cast<AndExpr*>(e)) {
            work.push_back(both->right.get());
            work.push_back(both->left.get());
            continue;
        }
        conjuncts.push_back(e);
        splitting = splitting || splitsZones(e);
    }
    for (TCTLExpression* c : conjuncts)
        if (!splitsZones(c) && !c->evaluate(state))
            return false;
    if (!splitting)
        return true;
    GlobalState* s = state->getGlobalState();
    if (s == nullptr)
        throw Bug("The deadlock predicate needs a state");
    PooledStates parts;
    parts.states.push_back(s->clone());
    for (TCTLExpression* c : conjuncts)
        if (splitsZones(c))
            c->filter(parts.states);
    if (parts.states.empty())
        return false;
    // One zone holds what satisfies the conjunction: the smallest one.
    const uint32_t dim = static_cast<uint32_t>(s->zone->dim);
    region::assign(s->zone, parts.states.front()->zone);
    for (GlobalState* p : parts.states)
        zone_hull(s->zone->raw(), p->zone->raw(), dim);
    return true;
}

void filterConjunction(const std::vector<TCTLHandle>& conjuncts, std::list<GlobalState*>& states)
{
    for (auto it = states.begin(); it != states.end();) {
        bool holds = true;
        for (const TCTLHandle& c : conjuncts)
            if (!splitsZones(c.get()) && !c->evaluate(*it)) {
                holds = false;
                break;
            }
        if (holds)
            ++it;
        else {
            (*it)->release();
            it = states.erase(it);
        }
    }
    for (const TCTLHandle& c : conjuncts)
        if (splitsZones(c.get()) && !states.empty())
            c->filter(states);
}

bool splitsZones(const std::vector<TCTLHandle>& conjuncts)
{
    for (const TCTLHandle& c : conjuncts)
        if (splitsZones(c.get()))
            return true;
    return false;
}

void AndExpr::filter(std::list<GlobalState*>& states)
{
    filterAll(this, states);
}

void AndExpr::toDNF(TCTLDisjuncts& out)
{
    normalForm(*this, out, SIZE_MAX);
}

// ---- OrExpr

OrExpr::~OrExpr()
{
    dropOperands(left, right);
}

void OrExpr::accept(TCTLVisitor& visitor)
{
    acceptAll(this, visitor);
}

void OrExpr::print(std::ostream& out) const
{
    printAll(this, out);
}

TCTLHandle OrExpr::negate()
{
    return negateAll(this);
}

bool OrExpr::evaluate(PublicState*)
{
    throw Bug("Calling OrExpr::evaluate() is unsafe");
}

void OrExpr::filter(std::list<GlobalState*>& states)
{
    filterAll(this, states);
}

void OrExpr::toDNF(TCTLDisjuncts& out)
{
    normalForm(*this, out, SIZE_MAX);
}

// ---- TCTLExpressionAdaptor

TCTLExpressionAdaptor::TCTLExpressionAdaptor(const ObjectHandle<Expression>& expression) : expression(expression) {}

TCTLExpressionAdaptor::~TCTLExpressionAdaptor() = default;

TCTLHandle TCTLExpressionAdaptor::negate()
{
    auto* negation = new TCTLExpressionAdaptor(ObjectHandle<Expression>(new NotExpression(expression)));
    TCTLHandle result(negation);
    negation->whereTrue = whereFalse;
    negation->whereFalse = whereTrue;
    return result;
}

bool TCTLExpressionAdaptor::evaluate(PublicState* state)
{
    return expression->evaluate(state) != 0;
}

// ---- ClockConstraint

ClockConstraint::ClockConstraint(const ObjectHandle<Expression>& clockI, const ObjectHandle<Expression>& clockJ,
                                 const ObjectHandle<Expression>& bound, bool strict, const std::set<int32_t>& clocksI,
                                 const std::set<int32_t>& clocksJ, int32_t boundLower, int32_t boundUpper)
    : clockI(clockI), clockJ(clockJ), bound(bound), strict(strict), clocksI(clocksI), clocksJ(clocksJ),
      boundLower(boundLower), boundUpper(boundUpper)
{}

ClockConstraint::ClockConstraint(const ClockConstraint&) = default;
ClockConstraint& ClockConstraint::operator=(const ClockConstraint&) = default;
ClockConstraint::~ClockConstraint() = default;

namespace {

int32_t negated(int32_t v)
{
    return v == INT32_MIN ? INT32_MAX : -v;
}

// The constraints of one evaluation, kept on the stack unless there are many.
class ConstraintBuffer
{
public:
    explicit ConstraintBuffer(size_t n) : data(n <= small ? fixed : (heap.resize(n), heap.data())) {}
    ZoneConstraint& operator[](size_t i) { return data[i]; }
    const ZoneConstraint* get() const { return data; }

private:
    static constexpr size_t small = 16;
    ZoneConstraint fixed[small];
    std::vector<ZoneConstraint> heap;
    ZoneConstraint* data;
};

// -v as the model's arithmetic computes it: INT32_MIN stays itself.
int32_t negatedWrapping(int32_t v)
{
    return static_cast<int32_t>(0u - static_cast<uint32_t>(v));
}

int32_t clockIndex(const ObjectHandle<Expression>& clock, PublicState* state)
{
    int32_t index = clock->evaluate(state);
    if (index < 0 || index >= ClockInfo::size())
        throw Bug("Clock index %d out of range", index);
    return index;
}

// The value of an expression that reads nothing: a constant, possibly
// under negations of bounds.
std::optional<int32_t> constantValue(const Expression* e)
{
    int negations = 0;
    while (const auto* n = dynamic_cast<const NegatedBound*>(e)) {
        e = n->operand.get();
        ++negations;
    }
    const auto* c = dynamic_cast<const Constant*>(e);
    if (c == nullptr)
        return std::nullopt;
    int32_t value = c->value;
    for (int k = 0; k < negations; ++k)
        value = negated(value);
    return value;
}

// The zone constraint of a constraint over constant clocks and bound that
// evaluates without an error.
std::optional<ZoneConstraint> constantConstraint(const ClockConstraint& c)
{
    const std::optional<int32_t> i = constantValue(c.clockI.get());
    const std::optional<int32_t> j = constantValue(c.clockJ.get());
    const std::optional<int32_t> b = constantValue(c.bound.get());
    if (!i || !j || !b || *i < 0 || *i >= ClockInfo::size() || *j < 0 || *j >= ClockInfo::size() ||
        *b >= ZONE_VALUE_LIMIT || *b <= -ZONE_VALUE_LIMIT)
        return std::nullopt;
    return ZoneConstraint{*i, *j, region::modelBound(*b, !c.strict)};
}

}  // namespace

ClockConstraint ClockConstraint::negate() const
{
    ObjectHandle<Expression> negatedBound(new NegatedBound(bound));
    ClockConstraint negation(clockJ, clockI, negatedBound, !strict, clocksJ, clocksI, negated(boundUpper),
                             negated(boundLower));
    negation.unwrittenBound = unwrittenBound;
    negation.neverMet = neverMet;
    negation.boundWrittenNegated = boundWrittenNegated;
    if (initialBound)
        negation.initialBound = negated(*initialBound);
    return negation;
}

// ---- ClockExpr

ClockExpr::ClockExpr(const ClockConstraint& constraint) : constraints{constraint} {}

TCTLHandle ClockExpr::negate()
{
    TCTLHandle result(new ClockExpr(constraints[0].negate()));
    for (size_t k = 1; k < constraints.size(); ++k)
        result = TCTLHandle(new OrExpr(result, TCTLHandle(new ClockExpr(constraints[k].negate()))));
    return result;
}

void ClockExpr::prepare()
{
    fixed.clear();
    operands.clear();
    allFixed = true;
    for (const ClockConstraint& c : constraints) {
        const std::optional<ZoneConstraint> z = constantConstraint(c);
        fixed.push_back(z ? *z : ZoneConstraint{-1, -1, 0});
        allFixed = allFixed && z;
        BoundOperand b{c.bound.get(), false};
        while (const auto* n = dynamic_cast<const NegatedBound*>(b.operand)) {
            b.operand = n->operand.get();
            b.negated = !b.negated;
        }
        operands.push_back(b);
    }
}

void ClockExpr::zoneConstraints(PublicState* state, ZoneConstraint* out)
{
    size_t done = 0;
    zoneConstraints(state, out, done);
}

void ClockExpr::zoneConstraints(PublicState* state, ZoneConstraint* out, size_t& done)
{
    const size_t n = constraints.size();
    if (fixed.size() != n)
        prepare();
    if (allFixed) {
        std::copy(fixed.begin(), fixed.end(), out);
        done = n;
        return;
    }
    for (done = 0; done < n; ++done) {
        const size_t k = done;
        if (fixed[k].i >= 0) {
            out[k] = fixed[k];
            continue;
        }
        const ClockConstraint& c = constraints[k];
        int32_t i = clockIndex(c.clockI, state);
        int32_t j = clockIndex(c.clockJ, state);
        const BoundOperand& b = operands[k];
        const int32_t value = b.operand->evaluate(state);
        const int32_t written = c.boundWrittenNegated ? negatedWrapping(value) : value;
        out[k] =
            ZoneConstraint{i, j, region::modelBound(b.negated ? NegatedBound::of(value) : value, !c.strict, written)};
    }
}

bool ClockExpr::singleConstantConstraint(ZoneConstraint& out)
{
    if (fixed.size() != constraints.size())
        prepare();
    if (constraints.size() != 1 || !allFixed)
        return false;
    out = fixed[0];
    return true;
}

namespace {

// The constraints of a conjunction on a state, as the conjunction of clock
// comparisons they come from evaluates them: a constraint whose bound or
// clock raises an error counts only where those before it leave something.
// meet applies the first n constraints and answers whether anything is
// left; false when the error does not count.
template <class Meet>
bool constraintsInOrder(ClockExpr& clock, PublicState* state, ZoneConstraint* out, Meet meet)
{
    size_t done = 0;
    try {
        clock.zoneConstraints(state, out, done);
    } catch (const CannotEvaluateExpression&) {
        if (done > 0 && !meet(done))
            return false;
        throw;
    } catch (const BoundOutOfRange&) {
        if (done > 0 && !meet(done))
            return false;
        throw;
    }
    return true;
}

}  // namespace

bool ClockExpr::evaluate(PublicState* state)
{
    const size_t n = constraints.size();
    if (fixed.size() != n)
        prepare();
    if (allFixed)
        return state->constrain(fixed.data(), static_cast<int>(n));
    ConstraintBuffer buffer(n);
    if (!constraintsInOrder(*this, state, &buffer[0],
                            [&](size_t done) { return state->constrain(buffer.get(), static_cast<int>(done)); }))
        return false;
    return state->constrain(buffer.get(), static_cast<int>(n));
}

void ClockExpr::addConstraints(const ClockExpr& other)
{
    // Copied first: other may be this formula itself.
    std::vector<ClockConstraint> added(other.constraints);
    constraints.insert(constraints.end(), added.begin(), added.end());
}

bool ClockExpr::constrainZone(PublicState* state, Zone* zone)
{
    const size_t n = constraints.size();
    ConstraintBuffer buffer(n);
    const uint32_t dim = static_cast<uint32_t>(zone->dim);
    auto meet = [&](size_t count) {
        for (size_t k = 0; k < count; ++k) {
            // A lower bound taken as non-strict.
            if (buffer[k].i == 0)
                buffer[k].bound |= 1;
        }
        if (count == 1)
            return zone_constrain(zone->raw(), dim, static_cast<uint32_t>(buffer[0].i),
                                  static_cast<uint32_t>(buffer[0].j), buffer[0].bound);
        return zone_constrainAll(zone->raw(), dim, buffer.get(), static_cast<uint32_t>(count));
    };
    if (!constraintsInOrder(*this, state, &buffer[0], meet))
        return false;
    return meet(n);
}

// ---- conjunction

TCTLHandle conjunction(const TCTLHandle& a, const TCTLHandle& b)
{
    if (a->getKind() == TCTL_CLOCK && b->getKind() == TCTL_CLOCK) {
        static_cast<ClockExpr*>(a.get())->addConstraints(*static_cast<ClockExpr*>(b.get()));
        return a;
    }
    return TCTLHandle(new AndExpr(a, b));
}

// ---- disjunctive normal form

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
// zone constraint.
std::optional<ZoneConstraint> fixedConstraint(const ClockConstraint& c)
{
    if (c.clocksI.size() > 1 || c.clocksJ.size() > 1 || c.boundLower != c.boundUpper)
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
