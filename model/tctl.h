// Property formulas over symbolic states: TCTLExpression and its kinds
// AndExpr, OrExpr, TCTLExpressionAdaptor (a discrete expression, with the
// locations it requires where it holds and where it fails) and ClockExpr (a
// conjunction of ClockConstraints, with the value of a bound nothing writes);
// the deadlock predicate is in engine/stages/deadlock.h.  evaluate narrows the
// zone to where the formula holds (an OrExpr refuses); filter keeps the parts
// of listed states where it holds and releases the rest; toDNF gives the
// disjunctive form the engine's stages walk, guardedNormalForm one whose
// disjuncts keep the order of evaluation, decidedNormalForm one with the
// discrete predicates decided on a state.  A conjunction takes deadlock
// conjuncts, whose part of a zone may be several zones, last.  Evaluation
// errors pass on, a filter leaving in its list only states the caller owns.
// The normal forms are in tctl_normalform.cpp.
#ifndef MODEL_TCTL_H
#define MODEL_TCTL_H

#include <cstddef>
#include <cstdint>
#include <functional>
#include <iosfwd>
#include <list>
#include <memory>
#include <optional>
#include <set>
#include <span>
#include <vector>

#include "diagrams/handle.h"
#include "foundation/object.h"
#include "model/visitor.h"
#include "zones/dbm.h"

class Expression;
class GlobalState;
class PublicState;
class Zone;

enum TCTLKind : int32_t { TCTL_CLOCK = 0, TCTL_AND = 1, TCTL_OR = 2, TCTL_DEADLOCK = 4, TCTL_ADAPTOR = 5 };

class TCTLExpression;
using TCTLHandle = ObjectHandle<TCTLExpression>;
// A formula in disjunctive normal form: one conjunction per inner vector.
using TCTLDisjuncts = std::vector<std::vector<TCTLHandle>>;

// A predicate over symbolic states; clock parts narrow the zone of the
// state they test.
class TCTLExpression : public base::Object
{
public:
    // Has the visitor visit the formula, a connective after its operands (left first).
    virtual void accept(TCTLVisitor& visitor) = 0;
    // True for the discrete and the deadlock predicates, else false; nothing but the tests reads it.
    virtual bool classFlag() const = 0;
    // Writes a text of the formula (operator<<): "(l and r)", "(l or r)", "(NULL)"; most predicates write nothing.
    virtual void print(std::ostream& out) const = 0;
    // The kind, by which walks and stages tell formulas apart without a cast (both deadlock ones: TCTL_DEADLOCK).
    virtual TCTLKind getKind() const = 0;
    // A new formula that holds where this one fails (a conjunction turns into a disjunction); this one is unchanged.
    virtual TCTLHandle negate() = 0;
    // Narrows the state's zone to where the formula holds, false when nothing is left; a disjunction refuses (Bug).
    virtual bool evaluate(PublicState* state) = 0;
    // Keeps the states, or parts of states, that satisfy the formula and
    // returns the others to their pool.  An evaluation error passes on; the
    // list then holds only states the caller still owns.
    virtual void filter(std::list<GlobalState*>& states) = 0;
    // Fills out (empty) with the disjunctive normal form: a predicate alone, a connective's by normalForm, no limit.
    virtual void toDNF(TCTLDisjuncts& out) = 0;
};

std::ostream& operator<<(std::ostream& out, const TCTLExpression& formula);

class AbstractTCTLExpression : public TCTLExpression
{
public:
    void filter(std::list<GlobalState*>& states) override;
    void toDNF(TCTLDisjuncts& out) override;
};

// The connectives walk a formula with explicit stacks, however long its
// chains: accept, print, negate, filter, toDNF and the destructor.
class AndExpr : public AbstractTCTLExpression
{
public:
    AndExpr(const TCTLHandle& left, const TCTLHandle& right) : left(left), right(right) {}
    ~AndExpr() override;
    void accept(TCTLVisitor& visitor) override;
    bool classFlag() const override { return false; }
    void print(std::ostream& out) const override;
    TCTLKind getKind() const override { return TCTL_AND; }
    TCTLHandle negate() override;
    bool evaluate(PublicState* state) override;
    void filter(std::list<GlobalState*>& states) override;
    void toDNF(TCTLDisjuncts& out) override;
    TCTLHandle left;
    TCTLHandle right;
};

class OrExpr : public AbstractTCTLExpression
{
public:
    OrExpr(const TCTLHandle& left, const TCTLHandle& right) : left(left), right(right) {}
    ~OrExpr() override;
    void accept(TCTLVisitor& visitor) override;
    bool classFlag() const override { return false; }
    void print(std::ostream& out) const override;
    TCTLKind getKind() const override { return TCTL_OR; }
    TCTLHandle negate() override;
    // A disjunction cannot narrow a zone to one part: refused.
    [[noreturn]] bool evaluate(PublicState* state) override;
    void filter(std::list<GlobalState*>& states) override;
    void toDNF(TCTLDisjuncts& out) override;
    TCTLHandle left;
    TCTLHandle right;
};

// A process at one of its locations: process index, local location number.
struct LocationCondition
{
    int32_t process;
    int32_t location;
};

// The discrete predicate: the expression is not zero.
class TCTLExpressionAdaptor : public AbstractTCTLExpression
{
public:
    explicit TCTLExpressionAdaptor(const ObjectHandle<Expression>& expression);
    ~TCTLExpressionAdaptor() override;
    void accept(TCTLVisitor& visitor) override { visitor.visitTCTLExpressionAdaptor(this); }
    bool classFlag() const override { return true; }
    void print(std::ostream&) const override {}
    TCTLKind getKind() const override { return TCTL_ADAPTOR; }
    // The negation holds where this fails: the two lists below swap.
    TCTLHandle negate() override;
    bool evaluate(PublicState* state) override;
    // Whether an evaluation may raise an error (true for any code not known
    // to raise none).
    bool mayRaise() const;
    ObjectHandle<Expression> expression;
    // Whether the ranges of its operands keep every division, remainder,
    // shift and index of the expression from raising (found by the
    // compiler): its code then raises only as code of another kind would.
    bool operandsInRange = false;
    // Locations that every state where the predicate holds (fails) is at,
    // as far as the compiler can tell; the normalisation uses them to keep
    // a property's clock bounds where the property can hold.
    std::vector<LocationCondition> whereTrue;
    std::vector<LocationCondition> whereFalse;
};

// x_clockI - x_clockJ < bound (strict) or <= bound.
struct ClockConstraint
{
    ClockConstraint(const ObjectHandle<Expression>& clockI, const ObjectHandle<Expression>& clockJ,
                    const ObjectHandle<Expression>& bound, bool strict, const std::set<int32_t>& clocksI,
                    const std::set<int32_t>& clocksJ, int32_t boundLower, int32_t boundUpper);
    ClockConstraint(const ClockConstraint&);
    ClockConstraint& operator=(const ClockConstraint&);
    ~ClockConstraint();

    ClockConstraint negate() const;

    ObjectHandle<Expression> clockI;
    ObjectHandle<Expression> clockJ;
    ObjectHandle<Expression> bound;
    bool strict;
    std::set<int32_t> clocksI;
    std::set<int32_t> clocksJ;
    int32_t boundLower;
    int32_t boundUpper;
    // Whether the bound reads only constants and variables that nothing
    // writes after the initial state (found by the compiler), and then, once
    // known, its value there: the only one it takes in a verification.
    bool unwrittenBound = false;
    std::optional<int32_t> initialBound;
    // Whether every evaluation of the bound raises an error (it divides by a
    // divisor that is always 0): the constraint is never met, and bounds no
    // clock.
    bool neverMet = false;
    // Whether the ranges of their operands keep every division, remainder,
    // shift and index of the clocks and the bound from raising (found by
    // the compiler).
    bool operandsInRange = false;
    // Whether the bound as the model wrote it is the negation of the value of
    // bound beneath the negations the formula put on it (the comparison had
    // its integer terms on the left, as in k < x): a bound error names the
    // value as written.
    bool boundWrittenNegated = false;
};

// A conjunction of clock constraints (never empty).  A constraint whose
// clocks and bound are constants is turned into its zone constraint once, at
// the first evaluation (an index or bound that would raise is left to raise
// there every time); the others are evaluated each time, in their order.  An
// index or bound that raises counts only where the constraints before it
// leave something, as in the conjunction of comparisons they come from; else
// the formula does not hold.  Constraints may be appended (addConstraints)
// but not changed in place.
class ClockExpr : public AbstractTCTLExpression
{
public:
    explicit ClockExpr(const ClockConstraint& constraint);
    void accept(TCTLVisitor& visitor) override { visitor.visitClockExpr(this); }
    bool classFlag() const override { return false; }
    void print(std::ostream&) const override {}
    TCTLKind getKind() const override { return TCTL_CLOCK; }
    TCTLHandle negate() override;
    bool evaluate(PublicState* state) override;
    void addConstraints(const ClockExpr& other);
    // The constraints applied to the given zone instead of the state's own,
    // strict lower bounds taken as non-strict.
    bool constrainZone(PublicState* state, Zone* zone);
    // Writes the zone constraints of the conjunction on the state into out
    // (constraints.size() entries), as evaluate would apply them, with done
    // the number of entries written.  Errors of the indices and bounds pass
    // on, out then written up to done.
    void zoneConstraints(PublicState* state, ZoneConstraint* out, size_t& done);
    // The zone constraint of a conjunction of one constraint over constant
    // clocks and bound, as evaluate applies it; false for any other.
    bool singleConstantConstraint(ZoneConstraint& out);
    // Whether the clocks or the bound of constraint k may raise an error:
    // false for constants that the zones hold and for code that cannot fail
    // with a bound whose every value they hold.
    bool constraintMayRaise(size_t k) const;
    // Whether some constraint may raise an error (known once per number of
    // constraints).
    bool mayRaise();
    std::vector<ClockConstraint> constraints;

private:
    void prepare();
    size_t raisingKnownFor = SIZE_MAX;
    bool raising = false;
    // One entry per constraint once prepared: the zone constraint of a
    // constant one, else i = -1 (evaluated each time).
    std::vector<ZoneConstraint> fixed;
    bool allFixed = false;
    // One entry per constraint once prepared: the bound's expression beneath
    // the negations the formula put on it, and whether their number is odd.
    // The bound is evaluated and checked there, so that an error names it as
    // the model computed it.
    struct BoundOperand
    {
        Expression* operand;
        bool negated;
    };
    std::vector<BoundOperand> operands;
};

// Keeps in the list the parts of its states where every conjunct holds (the
// others go back to their pool): the conjuncts that narrow a zone in place
// first, then the deadlock conjuncts, whose part of a zone may be several
// zones.  So the order of the conjuncts never matters.
void filterConjunction(const std::vector<TCTLHandle>& conjuncts, std::list<GlobalState*>& states);
// Whether some conjunct is one whose part of a zone may be several zones.
bool splitsZones(const std::vector<TCTLHandle>& conjuncts);
// Keeps in the list the parts of its states where every conjunct holds,
// each conjunct tested in its order on what those before it leave: none is
// evaluated where the conjunction would not reach it, so it raises only
// where the conjunction does.  As filterConjunction otherwise.
void filterInOrder(std::span<const TCTLHandle> conjuncts, std::list<GlobalState*>& states);

// Whether a clock conjunct among the first k of a conjunction may raise an
// error.  Where none may, a clock-free conjunct at k that fails decides the
// conjunction before them: they could only fail too.
bool clockMayRaiseBefore(std::span<const TCTLHandle> conjuncts, size_t k);

// Whether evaluating the formula may raise an error: one of its discrete or
// clock predicates may (the deadlock predicate takes an edge it cannot
// evaluate as disabled).
bool formulaMayRaise(TCTLExpression& formula);

// The disjunctive form of a formula, one conjunction per disjunct in the
// order of the plain cross product, built without recursion.  Conjunctions
// that never hold are dropped as they arise: one process at two locations,
// or two constant bounds on one pair of clocks that leave nothing, unless a
// conjunct before the contradiction may raise an error (its evaluation
// still decides whether the formula raises).  False,
// with `out` empty, once more than `limit` disjuncts (or an amount of
// conjuncts in proportion) would remain: the caller then works on the
// formula as a whole.  Without keepRaising the conjunctions that may raise
// are dropped too where they can never hold (what needs only the places
// where the formula holds, as its clock bounds).
bool normalForm(TCTLExpression& formula, TCTLDisjuncts& out, std::size_t limit, bool keepRaising = true);

// The disjunctive form of a formula whose disjuncts list their conjuncts in
// the order the formula's connectives evaluate them: the right side of a
// disjunction comes after its negated left side (in this form too), the
// negated right side of a conjunction after its left side.  Tested in order,
// a conjunct is reached only where the formula itself evaluates it.  Nothing
// is dropped.  False, with `out` empty, once more than `limit` disjuncts (or
// conjuncts in proportion) would remain.
bool guardedNormalForm(TCTLExpression& formula, TCTLDisjuncts& out, std::size_t limit);

// The disjunctive form of a formula on one state's discrete part: each
// discrete predicate that evaluates there without an error is decided
// (true leaves the conjunction, false ends it), the others stay, as do the
// clock and deadlock predicates.  Disjuncts are those of the plain cross
// product, less the ones a decided predicate ends and those that a
// disjunct without predicates (true) makes needless: on the right of a
// disjunction whose left holds, or raising nothing.  endedBy is called with
// each conjunction that a false predicate ends after it, so that what the
// formula evaluates before that predicate is still evaluated.  False, with
// `out` empty, once more than `limit` disjuncts (or conjuncts in
// proportion) would remain.
bool decidedNormalForm(TCTLExpression& formula, PublicState* state, TCTLDisjuncts& out, std::size_t limit,
                       const std::function<void(const std::vector<TCTLHandle>&)>& endedBy);

// The decided forms (decidedNormalForm) of one property, kept from state to
// state: a form depends only on what the property's discrete predicates
// answer (true, false or an error), so a state on which they answer as on
// the last one takes the last form again, the conjunctions it ended handed
// to endedBy again, and a new form is made from the answers taken for the
// comparison: each predicate is evaluated once a state.  A form in use
// stays valid while a later call makes another.
class DecidedForms
{
public:
    struct Form
    {
        TCTLDisjuncts disjuncts;
        bool fits = false;  // false: too large, no disjuncts
        std::vector<std::vector<TCTLHandle>> ended;
    };
    std::shared_ptr<const Form> of(TCTLExpression& formula, PublicState* state, std::size_t limit,
                                   const std::function<void(const std::vector<TCTLHandle>&)>& endedBy);
    void reset();

private:
    const TCTLExpression* formula = nullptr;
    std::vector<TCTLExpression*> predicates;  // in the walk's order
    std::vector<int8_t> answers;
    std::vector<int8_t> key;
    std::size_t limit = 0;
    std::shared_ptr<const Form> last;
};

// A formula evaluated in its own order on the valuations of one state,
// without a normal form: the right side of a conjunction only where its
// left holds, that of a disjunction only where its left fails, the
// constraints of one clock comparison each where those before it hold.
// holds is where the formula holds; each raise is where an operand that
// raises an error is reached (raiser: a formula that raises that error on
// any state of the same discrete part).  Nothing raises out of it.
struct OrderedSplit
{
    struct Raise
    {
        CddHandle where;
        TCTLHandle raiser;
    };
    CddHandle holds;
    std::vector<Raise> raises;
};
OrderedSplit splitInOrder(TCTLExpression& formula, GlobalState* state);

// The ordered form (guardedNormalForm) of a property, made at its first
// use: a search needs it only once an evaluation error is met.
class OrderedForm
{
public:
    // The form of formula within limit disjuncts, made at the first call
    // after a reset; null when it would be larger.
    const TCTLDisjuncts* of(TCTLExpression& formula, std::size_t limit);
    void reset();

private:
    TCTLDisjuncts form;
    bool made = false;
    bool fits = false;
};

// a and b; two clock formulas merge into a (changed in place and returned).
TCTLHandle conjunction(const TCTLHandle& a, const TCTLHandle& b);

#endif
