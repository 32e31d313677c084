// Clock bounds that keep their initial value.  UnwrittenVariables finds,
// in a loaded model, the variables nothing writes once the initial state is
// made; the compiler marks a difference bound over a range that reads only
// those and constants (ClockConstraint::unwrittenBound).  InitialBoundResolver
// gives each marked bound its value in the model's initial state
// (ClockConstraint::initialBound); the checker runs it on the model once the
// process-wide tables are complete and on each property it compiles, and
// the normalisation collects such a bound at that one value.
#ifndef MODEL_INITIALBOUNDS_H
#define MODEL_INITIALBOUNDS_H

#include <set>

#include "model/visitor.h"
#include "modellang/expression.h"
#include "modellang/interpreter.h"
#include "modellang/system.h"

class PublicState;

// The variables of a loaded model that nothing writes once the initial state
// is made: no edge, invariant, update code, function body or initialiser
// assigns them or a part of them, directly or through a reference parameter.
// A clock bound that reads only those and constants keeps the value it has
// in the initial state in every state a verification reaches.
class UnwrittenVariables
{
public:
    explicit UnwrittenVariables(KLOB::TimedAutomataSystem& model);

    // Whether e reads only constants and unwritten variables (no call); the
    // valuation binds the constants and the process's template parameters.
    bool fixed(const KLOB::ExpressionHandle& e, const KLOB::valuation_t& valuation) const;

private:
    std::set<KLOB::SymbolHandle> written;
    // The variables declared in the global and template scopes.
    std::set<KLOB::SymbolHandle> declared;
};

// Gives each clock constraint it meets whose bound the compiler found
// unwritten the value of that bound in the given state, the model's initial
// state; a bound that cannot be evaluated there keeps its range.
class InitialBoundResolver : public ModelVisitor, public TCTLVisitor
{
public:
    explicit InitialBoundResolver(PublicState* initial) : initial(initial) {}
    void visitControlState(ControlState* location) override;
    void visitTransition(Transition* edge) override;
    void visitClockExpr(ClockExpr* expression) override;

private:
    PublicState* initial;
};

#endif
