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

// ---- AndExpr

void AndExpr::accept(TCTLVisitor& visitor)
{
    left->accept(visitor);
    right->accept(visitor);
    visitor.visitAndExpr(this);
}

void AndExpr::print(std::ostream& out) const
{
    out << "(" << *left << " and " << *right << ")";
}

TCTLHandle AndExpr::negate()
{
    TCTLHandle r = right->negate();
    TCTLHandle l = left->negate();
    return TCTLHandle(new OrExpr(l, r));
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
    left->filter(states);
    right->filter(states);
}

void AndExpr::toDNF(TCTLDisjuncts& out)
{
    TCTLDisjuncts l;
    TCTLDisjuncts r;
    left->toDNF(l);
    right->toDNF(r);
    for (const auto& p : l)
        for (const auto& q : r) {
            std::vector<TCTLHandle> both(p);
            both.insert(both.end(), q.begin(), q.end());
            out.push_back(std::move(both));
        }
}

// ---- OrExpr

void OrExpr::accept(TCTLVisitor& visitor)
{
    if (left.get() != nullptr)
        left->accept(visitor);
    if (right.get() != nullptr)
        right->accept(visitor);
    visitor.visitOrExpr(this);
}

void OrExpr::print(std::ostream& out) const
{
    out << "(";
    if (left.get() != nullptr)
        out << *left;
    else
        out << "(NULL)";
    out << " or ";
    if (right.get() != nullptr)
        out << *right;
    else
        out << "(NULL)";
    out << ")";
}

TCTLHandle OrExpr::negate()
{
    TCTLHandle r = right->negate();
    TCTLHandle l = left->negate();
    return conjunction(l, r);
}

bool OrExpr::evaluate(PublicState*)
{
    throw Bug("Calling OrExpr::evaluate() is unsafe");
}

void OrExpr::filter(std::list<GlobalState*>& states)
{
    // What is still in the copies goes back to the pool if an evaluation
    // error leaves the filter early.
    PooledStates held;
    std::list<GlobalState*>& copies = held.states;
    for (GlobalState* s : states)
        copies.push_back(s->clone());
    left->filter(states);
    right->filter(copies);
    if (!states.empty() && !copies.empty()) {
        for (auto k = copies.begin(); k != copies.end();) {
            bool covered = false;
            for (auto l = states.begin(); l != states.end();) {
                if ((*l)->traceHandle != (*k)->traceHandle) {
                    ++l;
                    continue;
                }
                ZoneRelation r = (*l)->relation(*k);
                if (r == ZoneRelation::Different)
                    ++l;
                else if (r == ZoneRelation::Superset) {
                    covered = true;
                    break;
                } else {
                    (*l)->release();
                    l = states.erase(l);
                }
            }
            if (covered) {
                (*k)->release();
                k = copies.erase(k);
            } else
                ++k;
        }
    }
    states.splice(states.end(), copies);
}

void OrExpr::toDNF(TCTLDisjuncts& out)
{
    left->toDNF(out);
    right->toDNF(out);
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

int32_t clockIndex(const ObjectHandle<Expression>& clock, PublicState* state)
{
    int32_t index = clock->evaluate(state);
    if (index < 0 || index >= ClockInfo::size())
        throw Bug("Clock index %d out of range", index);
    return index;
}

}  // namespace

ClockConstraint ClockConstraint::negate() const
{
    ObjectHandle<Expression> negatedBound(new NegatedBound(bound));
    ClockConstraint negation(clockJ, clockI, negatedBound, !strict, clocksJ, clocksI, negated(boundUpper),
                             negated(boundLower));
    negation.unwrittenBound = unwrittenBound;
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

bool ClockExpr::evaluate(PublicState* state)
{
    const size_t n = constraints.size();
    ConstraintBuffer buffer(n);
    for (size_t k = 0; k < n; ++k) {
        const ClockConstraint& c = constraints[k];
        int32_t i = clockIndex(c.clockI, state);
        int32_t j = clockIndex(c.clockJ, state);
        int32_t b = c.bound->evaluate(state);
        buffer[k] = ZoneConstraint{i, j, region::modelBound(b, !c.strict)};
    }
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
    for (size_t k = 0; k < n; ++k) {
        const ClockConstraint& c = constraints[k];
        int32_t i = clockIndex(c.clockI, state);
        int32_t j = clockIndex(c.clockJ, state);
        int32_t b = c.bound->evaluate(state);
        const bool strict = c.strict && i != 0;
        buffer[k] = ZoneConstraint{i, j, region::modelBound(b, !strict)};
    }
    const uint32_t dim = static_cast<uint32_t>(zone->dim);
    if (n == 1)
        return zone_constrain(zone->raw(), dim, static_cast<uint32_t>(buffer[0].i), static_cast<uint32_t>(buffer[0].j),
                              buffer[0].bound);
    return zone_constrainAll(zone->raw(), dim, buffer.get(), static_cast<uint32_t>(n));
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
