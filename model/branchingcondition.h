// BranchingCondition: a discrete condition whose location atoms (P.l) are
// tested on the state's location vector, walked as a branching program:
// each step tests one process's location or runs one integer part (bytecode)
// and goes on to one of two steps, or ends true or false.  The steps follow
// the short-circuit order of &&, || and !, so the integer parts run in the
// order, and under the conditions, the whole bytecode would run them, and
// raise the same errors.  compileBranchingCondition builds one for the
// formula builder where that holds; elsewhere it answers an empty handle and
// the condition stays one bytecode run.
#ifndef MODEL_BRANCHINGCONDITION_H
#define MODEL_BRANCHINGCONDITION_H

#include <cstdint>
#include <vector>

#include "model/expression.h"
#include "modellang/expression.h"

class Compiler;
class ControlState;
class Variable;

class BranchingCondition : public Expression
{
public:
    // A step's successor: another step (>= 0) or the end with this value.
    static constexpr int32_t holds = -1;
    static constexpr int32_t fails = -2;

    struct Step
    {
        // The location tested, or null when the step runs part.
        const ControlState* location;
        Expression* part;
        int32_t process;
        int32_t onTrue;
        int32_t onFalse;
    };

    // 1 where the condition holds, else 0.
    int32_t evaluate(PublicState* state) override;
    void accept(ExpressionVisitor& visitor) override;

    std::vector<Step> steps;
    // The integer parts the steps run (they hold them).
    std::vector<ObjectHandle<Expression>> parts;
    // The first step, or holds or fails for a constant condition.
    int32_t start = fails;
};

// The condition expr (discrete, over the given scope) as a branching
// program, its integer parts compiled with compiler; an empty handle when it
// has no location atom under its connectives or when splitting it could
// change what it raises (calls, whose instruction budget is one per run;
// parts on other source lines; nesting near the operand stack's depth).
ObjectHandle<Expression> compileBranchingCondition(Compiler& compiler, Variable* scope,
                                                   const KLOB::ExpressionHandle& expr);

#endif
