/*
 * Checks the small expression classes and the int32 helpers behind them on the SystemTest system.
 * Lambdas wrapped by function read and write integer 0 of the initial state, and StateExpression
 * tests the locations of that state. Product is checked both as an evaluator and through its apply
 * and applyRange arithmetic. The Walk visitor records the order in which accept visits the nodes.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "model/expression.h"
#include "model/int32arithmetic.h"
#include "model_fixture.h"

namespace {

using ExpressionTest = SystemTest;

TEST_F(ExpressionTest, SmallExpressionClasses)
{
    GlobalState* s = system->getInitialState();
    EXPECT_EQ(NotExpression(constant(5)).evaluate(s), 0);
    EXPECT_EQ(NotExpression(constant(0)).evaluate(s), 1);

    // The comma's left side writes 8 into integer 0 before the right side reads it, so the result
    // is 8 + 1 = 9.
    CommaExpression comma(function([](PublicState* p) { return p->getIntegers()[0] = 8; }),
                          function([](PublicState* p) { return p->getIntegers()[0] + 1; }));
    EXPECT_EQ(comma.evaluate(s), 9);

    std::string log;
    Product product(function([&](PublicState* p) {
                        log += "L";
                        return p->getIntegers()[0] *= 2;
                    }),
                    function([&](PublicState* p) {
                        log += "R";
                        return p->getIntegers()[0] += 1;
                    }));
    s->getIntegers()[0] = 3;
    // The right operand runs first: 3 + 1 = 4, then the left gives 4 * 2 = 8, so the product is 8
    // * 4 = 32 and the log reads RL.
    EXPECT_EQ(product.evaluate(s), 8 * 4);
    EXPECT_EQ(log, "RL");
    // apply wraps to 32 bits: 0x10000 * 0x10001 = 0x100010000, whose low 32 bits are 0x10000.
    EXPECT_EQ(product.apply(0x10000, 0x10001), 0x10000);
    EXPECT_EQ(product.apply(INT32_MIN, -1), INT32_MIN);
    // applyRange takes the extremes of the corner products -2*-4 = 8, -2*5 = -10, 3*-4 = -12 and
    // 3*5 = 15, giving [-12, 15]; in the next case a corner leaves int32 and the result is the
    // whole int32 range.
    EXPECT_EQ(product.applyRange(-2, 3, -4, 5), (std::pair<int32_t, int32_t>(-12, 15)));
    EXPECT_EQ(product.applyRange(INT32_MIN, INT32_MAX, 2, 2), (std::pair<int32_t, int32_t>(INT32_MIN, INT32_MAX)));

    StateExpression inA(0, 0);
    StateExpression inB(0, 1);
    // In the initial state, process 0 is in the location StateExpression(0, 0) names and not in
    // (0, 1).
    EXPECT_EQ(inA.evaluate(s), 1);
    EXPECT_EQ(inB.evaluate(s), 0);
    s->release();
}

// The two negations part only at INT32_MIN: the model's wraps to itself, a
// bound's saturates to no bound.
TEST(Int32Arithmetic, EdgeValues)
{
    struct Case
    {
        int32_t value;
        int32_t wrapping;
        int32_t saturating;
    };
    const Case cases[] = {
        {0, 0, 0},
        {5, -5, -5},
        {-5, 5, 5},
        {INT32_MAX, -INT32_MAX, -INT32_MAX},
        {INT32_MIN + 1, INT32_MAX, INT32_MAX},
        {INT32_MIN, INT32_MIN, INT32_MAX},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(negatedWrapping(c.value), c.wrapping) << c.value;
        EXPECT_EQ(negatedSaturating(c.value), c.saturating) << c.value;
    }
    EXPECT_EQ(wrapped(int64_t{INT32_MAX} + 1), INT32_MIN);
    EXPECT_EQ(wrapped(int64_t{INT32_MIN} - 1), INT32_MAX);
    // INT32_MIN * -1 is 2^31 in 64 bits, which wraps back to INT32_MIN.
    EXPECT_EQ(wrapped(int64_t{INT32_MIN} * -1), INT32_MIN);
    // Only the low 32 bits count, so 2^40 | 7 wraps to 7.
    EXPECT_EQ(wrapped(int64_t{1} << 40 | 7), 7);
    EXPECT_EQ(wrapped(-7), -7);
}

class Walk : public ExpressionVisitor
{
public:
    void visitProduct(Product*) override { text += "* "; }
    void visitCommaExpression(CommaExpression*) override { text += ", "; }
    void visitConstant(Constant* c) override { text += std::to_string(c->value) + " "; }
    void visitOther(Expression*) override { text += "? "; }
    void visitStateExpression(StateExpression*) override { text += "@ "; }
    void visitNotExpression(NotExpression*) override { text += "! "; }
    std::string text;
};

TEST_F(ExpressionTest, VisitorsSeeOperandsFirst)
{
    ObjectHandle<Expression> e(new NotExpression(ObjectHandle<Expression>(
        new CommaExpression(ObjectHandle<Expression>(new StateExpression(0, 1)),
                            ObjectHandle<Expression>(new Product(constant(-1), constant(7)))))));
    Walk w;
    e->accept(w);
    // Operands come before their operator: the state test, then -1, 7 and the product, then the
    // comma, and last the negation.
    EXPECT_EQ(w.text, "@ -1 7 * , ! ");
    ExpressionVisitor nothing;
    // The base visitor has no overrides; accepting it must still walk the tree without failing.
    e->accept(nothing);
}

}  // namespace
