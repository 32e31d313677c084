/*
 * Each accept walks the operands before visiting the node, so visitors see trees bottom-up. Each
 * evaluate recurses into its operands on one shared state, so an operand sees the assignments made
 * by those evaluated before it.
 */
#include "model/expression.h"

#include <algorithm>

#include "model/int32arithmetic.h"
#include "model/location.h"
#include "model/state.h"

void NotExpression::accept(ExpressionVisitor& visitor)
{
    operand->accept(visitor);
    visitor.visitNotExpression(this);
}

void CommaExpression::accept(ExpressionVisitor& visitor)
{
    first->accept(visitor);
    second->accept(visitor);
    visitor.visitCommaExpression(this);
}

int32_t CommaExpression::evaluate(PublicState* state)
{
    // The first value is dropped; only its effects on the state remain.
    first->evaluate(state);
    return second->evaluate(state);
}

int32_t StateExpression::evaluate(PublicState* state)
{
    return state->getLocation(process)->number == number ? 1 : 0;
}

int32_t BinaryExpression::evaluate(PublicState* state)
{
    int32_t r = right->evaluate(state);
    int32_t l = left->evaluate(state);
    return apply(l, r);
}

void Product::accept(ExpressionVisitor& visitor)
{
    left->accept(visitor);
    right->accept(visitor);
    visitor.visitProduct(this);
}

int32_t NegatedBound::evaluate(PublicState* state)
{
    return negatedSaturating(operand->evaluate(state));
}

int32_t Product::apply(int32_t l, int32_t r)
{
    // Multiplying as unsigned wraps without signed overflow: 65536 times 65536 gives 0.
    return static_cast<int32_t>(static_cast<uint32_t>(l) * static_cast<uint32_t>(r));
}

std::pair<int32_t, int32_t> Product::applyRange(int32_t leftLower, int32_t leftUpper, int32_t rightLower,
                                                int32_t rightUpper)
{
    // A product over two intervals is extreme at a corner: [-3,2] by [-5,4] gives 15, -12, -10 and
    // 8, so the range is -12 to 15.
    const int64_t corners[4] = {
        static_cast<int64_t>(leftLower) * rightLower,
        static_cast<int64_t>(leftLower) * rightUpper,
        static_cast<int64_t>(leftUpper) * rightLower,
        static_cast<int64_t>(leftUpper) * rightUpper,
    };
    const int64_t low = *std::min_element(corners, corners + 4);
    const int64_t high = *std::max_element(corners, corners + 4);
    // 64-bit products of 32-bit factors cannot overflow; [0,100000] squared reaches 10000000000,
    // clamped to INT32_MAX.
    auto clamp = [](int64_t v) { return static_cast<int32_t>(std::clamp<int64_t>(v, INT32_MIN, INT32_MAX)); };
    return {clamp(low), clamp(high)};
}
