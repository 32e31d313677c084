// The property formulas: the defaults of every formula, the connectives
// and their walks (visiting, printing, negating, filtering, destroying),
// the discrete predicate, the clock constraints and their conjunctions, and
// conjunction.  The normal forms are in tctl_normalform.cpp.
#include "model/tctl.h"

#include <algorithm>
#include <ostream>

#include "model/branchingcondition.h"
#include "model/errors.h"
#include "model/expression.h"
#include "model/int32arithmetic.h"
#include "model/pooledstate.h"
#include "model/program.h"
#include "model/region.h"
#include "model/state.h"
#include "model/tables.h"
#include "model/tctl_walk.h"
#include "zones/bounds.h"
#include "zones/dbm.h"

using tctlwalk::operands;
using tctlwalk::postOrder;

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

struct Operands
{
    TCTLHandle* left;
    TCTLHandle* right;
};

// The operands of a connective.
Operands operandsOf(TCTLExpression* e)
{
    if (e->getKind() == TCTL_AND) {
        auto* a = static_cast<AndExpr*>(e);
        return {&a->left, &a->right};
    }
    auto* o = static_cast<OrExpr*>(e);
    return {&o->left, &o->right};
}

// Whether the handle holds the last reference to a connective: releasing it
// would take the connective's operands down with it.
bool lastConnective(const TCTLHandle& h)
{
    return h && h->refCount() == 1 && (h->getKind() == TCTL_AND || h->getKind() == TCTL_OR);
}

// Releases one operand of a connective being destroyed.  A long chain would
// otherwise be taken down by one nested destructor per link, and a list of
// the links to come would need memory, which a destructor must not ask for:
// a connective that goes with it is taken apart in place instead.  While
// the one in hand has a left operand that goes too, that operand is rotated
// above it (it takes the one in hand as its right operand); once the left
// operand stays or is no connective, it is released alone and the right
// operand is taken next, the one in hand going with both its operands
// empty.
void dropOperand(TCTLHandle& operand)
{
    TCTLHandle root = std::move(operand);
    while (lastConnective(root)) {
        const Operands parts = operandsOf(root.get());
        TCTLHandle& left = *parts.left;
        TCTLHandle& right = *parts.right;
        if (lastConnective(left)) {
            TCTLHandle pivot = std::move(left);
            const Operands pivotParts = operandsOf(pivot.get());
            left = std::move(*pivotParts.right);
            *pivotParts.right = std::move(root);
            root = std::move(pivot);
        } else {
            left = TCTLHandle();
            TCTLHandle next = std::move(right);
            root = std::move(next);
        }
    }
}

void dropOperands(TCTLHandle& left, TCTLHandle& right)
{
    dropOperand(left);
    dropOperand(right);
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
        PooledStates& holder = held.emplace_back();
        for (GlobalState* s : *t.into)
            holder.add(s->clone());
        std::list<GlobalState*>& copies = holder.states;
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
    parts.add(s->clone());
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

void filterInOrder(std::span<const TCTLHandle> conjuncts, std::list<GlobalState*>& states)
{
    // A conjunct of a disjunct is no connective: its filter tests it state
    // by state, or cuts the zones of a deadlock predicate.
    for (const TCTLHandle& c : conjuncts) {
        if (states.empty())
            return;
        c->filter(states);
    }
}

bool clockMayRaiseBefore(std::span<const TCTLHandle> conjuncts, size_t k)
{
    for (size_t m = 0; m < k; ++m)
        if (conjuncts[m]->getKind() == TCTL_CLOCK && static_cast<ClockExpr*>(conjuncts[m].get())->mayRaise())
            return true;
    return false;
}

bool formulaMayRaise(TCTLExpression& formula)
{
    struct Finder : TCTLVisitor
    {
        bool found = false;
        void visitClockExpr(ClockExpr* e) override { found = found || e->mayRaise(); }
        void visitTCTLExpressionAdaptor(TCTLExpressionAdaptor* e) override { found = found || e->mayRaise(); }
    } finder;
    formula.accept(finder);
    return finder.found;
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
    negation->operandsInRange = operandsInRange;
    return result;
}

bool TCTLExpressionAdaptor::evaluate(PublicState* state)
{
    return expression->evaluate(state) != 0;
}

namespace {

// Whether evaluating the compiled expression may raise an error: true for
// any node not known to raise none.  With operandsInRange its divisions,
// remainders, shifts and indexes raise none.
bool expressionMayRaise(const Expression* root, bool operandsInRange)
{
    std::vector<const Expression*> pending{root};
    while (!pending.empty()) {
        const Expression* e = pending.back();
        pending.pop_back();
        if (dynamic_cast<const Constant*>(e) != nullptr || dynamic_cast<const StateExpression*>(e) != nullptr ||
            dynamic_cast<const FixedComparison*>(e) != nullptr)
            continue;
        if (const auto* n = dynamic_cast<const NotExpression*>(e))
            pending.push_back(n->operand.get());
        else if (const auto* b = dynamic_cast<const NegatedBound*>(e))
            pending.push_back(b->operand.get());
        else if (const auto* c = dynamic_cast<const BranchingCondition*>(e))
            for (const ObjectHandle<Expression>& part : c->parts)
                pending.push_back(part.get());
        else if (const auto* p = dynamic_cast<const ProgramExpression*>(e)) {
            if (codeMayRaise(*p->program, p->entry, operandsInRange))
                return true;
        } else
            return true;
    }
    return false;
}

}  // namespace

bool TCTLExpressionAdaptor::mayRaise() const
{
    return expressionMayRaise(expression.get(), operandsInRange);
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
        value = negatedSaturating(value);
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
    ClockConstraint negation(clockJ, clockI, negatedBound, !strict, clocksJ, clocksI, negatedSaturating(boundUpper),
                             negatedSaturating(boundLower));
    negation.unwrittenBound = unwrittenBound;
    negation.neverMet = neverMet;
    negation.operandsInRange = operandsInRange;
    negation.boundWrittenNegated = boundWrittenNegated;
    if (initialBound)
        negation.initialBound = negatedSaturating(*initialBound);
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
            ZoneConstraint{i, j, region::modelBound(b.negated ? negatedSaturating(value) : value, !c.strict, written)};
    }
}

bool ClockExpr::constraintMayRaise(size_t k) const
{
    const ClockConstraint& c = constraints[k];
    if (constantConstraint(c))
        return false;
    // A bound whose every value the zones hold, and code that cannot fail.
    return c.neverMet || c.boundLower <= -ZONE_VALUE_LIMIT || c.boundUpper >= ZONE_VALUE_LIMIT ||
           expressionMayRaise(c.bound.get(), c.operandsInRange) ||
           expressionMayRaise(c.clockI.get(), c.operandsInRange) ||
           expressionMayRaise(c.clockJ.get(), c.operandsInRange);
}

bool ClockExpr::mayRaise()
{
    if (raisingKnownFor != constraints.size()) {
        raisingKnownFor = constraints.size();
        raising = false;
        for (size_t k = 0; k < constraints.size() && !raising; ++k)
            raising = constraintMayRaise(k);
    }
    return raising;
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
    return runExcusing([&] { clock.zoneConstraints(state, out, done); }, [&] { return done > 0 && !meet(done); });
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

// ---- OrderedForm

const TCTLDisjuncts* OrderedForm::of(TCTLExpression& formula, std::size_t limit)
{
    if (!made) {
        made = true;
        fits = guardedNormalForm(formula, form, limit);
    }
    return fits ? &form : nullptr;
}

void OrderedForm::reset()
{
    form.clear();
    made = false;
    fits = false;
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
