// Compiled integer expressions over a PublicState: Expression (evaluating
// may change the state through assignments; a run-time error of model code
// raises CannotEvaluateExpression), Constant, NotExpression,
// CommaExpression, StateExpression (1 while a process is in a location),
// BinaryExpression (the right operand runs first), NegatedBound (the
// saturating negation of a clock bound: INT32_MIN gives INT32_MAX, no bound)
// and Product (wraps in 32 bits).  Most compiled code is a ProgramExpression
// of program.h; these nodes join, negate or wrap it (the system's updates,
// negated formulas and bounds).
#ifndef MODEL_EXPRESSION_H
#define MODEL_EXPRESSION_H

#include <cstdint>
#include <utility>

#include "foundation/object.h"
#include "model/visitor.h"

class PublicState;

// A compiled integer expression over a state; evaluating it may change the
// state (assignments) and raises CannotEvaluateExpression for run-time
// errors of model code.
class Expression : public base::Object
{
public:
    // Has the visitor walk the node: its parts accept the visitor before the node visits itself.
    virtual void accept(ExpressionVisitor& visitor) = 0;
    // The value in the state, the expression's assignments made on it; model errors raise CannotEvaluateExpression.
    virtual int32_t evaluate(PublicState* state) = 0;
};

class Constant : public Expression
{
public:
    explicit Constant(int32_t value) : value(value) {}
    void accept(ExpressionVisitor& visitor) override { visitor.visitConstant(this); }
    int32_t evaluate(PublicState*) override { return value; }
    int32_t value;
};

class NotExpression : public Expression
{
public:
    explicit NotExpression(const ObjectHandle<Expression>& operand) : operand(operand) {}
    void accept(ExpressionVisitor& visitor) override;
    int32_t evaluate(PublicState* state) override { return operand->evaluate(state) == 0 ? 1 : 0; }
    ObjectHandle<Expression> operand;
};

class CommaExpression : public Expression
{
public:
    CommaExpression(const ObjectHandle<Expression>& first, const ObjectHandle<Expression>& second)
        : first(first), second(second)
    {}
    void accept(ExpressionVisitor& visitor) override;
    int32_t evaluate(PublicState* state) override;
    ObjectHandle<Expression> first;
    ObjectHandle<Expression> second;
};

// 1 while the process is in the location of the given local number.
class StateExpression : public Expression
{
public:
    StateExpression(int process, int number) : process(process), number(number) {}
    void accept(ExpressionVisitor& visitor) override { visitor.visitStateExpression(this); }
    int32_t evaluate(PublicState* state) override;
    int process;
    int number;
};

class BinaryExpression : public Expression
{
public:
    BinaryExpression(const ObjectHandle<Expression>& left, const ObjectHandle<Expression>& right)
        : left(left), right(right)
    {}
    // The right operand runs first.
    int32_t evaluate(PublicState* state) override;
    // The operator on the values of the two operands.
    virtual int32_t apply(int32_t left, int32_t right) = 0;
    // The lowest and highest result over operands in the two ranges, bounds included; only the tests call it.
    virtual std::pair<int32_t, int32_t> applyRange(int32_t leftLower, int32_t leftUpper, int32_t rightLower,
                                                   int32_t rightUpper) = 0;
    ObjectHandle<Expression> left;
    ObjectHandle<Expression> right;
};

// The negation of a bound: it saturates, so that INT32_MIN negates to
// INT32_MAX (no bound) and never to itself.
class NegatedBound : public Expression
{
public:
    explicit NegatedBound(const ObjectHandle<Expression>& operand) : operand(operand) {}
    void accept(ExpressionVisitor& visitor) override { operand->accept(visitor); }
    int32_t evaluate(PublicState* state) override;
    ObjectHandle<Expression> operand;
};

class Product : public BinaryExpression
{
public:
    using BinaryExpression::BinaryExpression;
    void accept(ExpressionVisitor& visitor) override;
    // Wraps around in 32 bits.
    int32_t apply(int32_t left, int32_t right) override;
    // The corners are multiplied in 64 bits and the range clamped to 32 bits.
    std::pair<int32_t, int32_t> applyRange(int32_t leftLower, int32_t leftUpper, int32_t rightLower,
                                           int32_t rightUpper) override;
};

#endif
