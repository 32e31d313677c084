// Every operator of the expression language, end to end: it type-checks,
// prints back as written (the text edges show), gets a range that holds its
// value, evaluates as a constant and compiles into code that gives the same
// value.  A new kind of expression fails here until it has a row or is named
// among the kinds other tests cover.
#include <gtest/gtest.h>

#include <exception>
#include <set>
#include <string>
#include <vector>

#include "modellang/expression.h"
#include "modellang/interpreter.h"
#include "compiled_model.h"

namespace {

// x and y are variables, a and b constants of the same values.
const std::string operatorModel = "const int a = 7; const int b = -2; int[-10,10] x = 7; int[-10,10] y = -2;"
                                  " process P() { state s; init s; } system P;";

struct OperatorCase
{
    KLOB::ExpressionKind kind;
    const char* text;  // over x and y, in printed form
    int32_t value;
};

const std::vector<OperatorCase> operatorCases = {
    {KLOB::KindPlus, "x + y", 5},          {KLOB::KindMinus, "x - y", 9},        {KLOB::KindMultiply, "x * y", -14},
    {KLOB::KindDivide, "x / y", -3},       {KLOB::KindModulo, "x % y", 1},       {KLOB::KindBitAnd, "x & y", 6},
    {KLOB::KindBitOr, "x | y", -1},        {KLOB::KindBitXor, "x ^ y", -7},      {KLOB::KindShiftLeft, "x << 2", 28},
    {KLOB::KindShiftRight, "y >> 1", -1},  {KLOB::KindAnd, "x && y", 1},         {KLOB::KindOr, "x || y", 1},
    {KLOB::KindMin, "x <? y", -2},         {KLOB::KindMax, "x >? y", 7},         {KLOB::KindLess, "x < y", 0},
    {KLOB::KindLessEqual, "y <= x", 1},    {KLOB::KindEqual, "x == y", 0},       {KLOB::KindNotEqual, "x != y", 1},
    {KLOB::KindGreaterEqual, "x >= y", 1}, {KLOB::KindGreater, "x > y", 1},      {KLOB::KindNot, "!y", 0},
    {KLOB::KindUnaryMinus, "-y", 2},       {KLOB::KindInlineIf, "y ? x : y", 7},
};

// The text with the variables x and y replaced by the constants a and b.
std::string overConstants(std::string text)
{
    for (char& c : text) {
        if (c == 'x')
            c = 'a';
        else if (c == 'y')
            c = 'b';
    }
    return text;
}

// Kinds no row needs: they write (assignments and increments, in the
// compiler's tests), are no operators (leaves, properties) or have shapes of
// their own that their builders' and compilers' tests cover.
bool coveredElsewhere(int32_t kind)
{
    using namespace KLOB;
    if ((kindClasses(kind) & (ClassAssignment | ClassIncrement | ClassLeaf | ClassProperty)) != 0)
        return true;
    const std::set<int32_t> shapes = {KindRate, KindArrayIndex, KindList, KindDot, KindComma, KindSync, KindCall};
    return shapes.count(kind) != 0;
}

class OperatorTest : public CompiledModelTest
{
protected:
    // The length of the code compileValue (asValue) or compileExpression
    // emits for the text.
    int32_t codeLength(const std::string& text, bool asValue)
    {
        KLOB::ExpressionHandle e = expression(text);
        KLOB::RangeEvaluator valuation(model->getConstantValuation());
        Compiler compiler(builder->getProgram(), builder->getVariables(), valuation, builder->getVariables()->at(0));
        const int32_t before = builder->getProgram()->size();
        if (asValue)
            compiler.compileValue(e);
        else
            compiler.compileExpression(e);
        return builder->getProgram()->size() - before;
    }
};

}  // namespace

TEST_F(OperatorTest, EveryOperatorChecksPrintsRangesEvaluatesAndCompiles)
{
    ASSERT_TRUE(compile(operatorModel));
    GlobalState* state = initialState();
    KLOB::RangeEvaluator ranges(*model);
    KLOB::Interpreter constants(model->getConstantValuation());
    // Each step on its own, so that a missing one is named.
    auto step = [](const char* name, auto&& body) {
        try {
            body();
        } catch (const std::exception& e) {
            ADD_FAILURE() << name << " raised " << e.what();
        }
    };
    for (const OperatorCase& c : operatorCases) {
        SCOPED_TRACE(c.text);
        KLOB::ExpressionHandle e = expression(c.text);
        if (e.empty())
            continue;
        EXPECT_EQ(e.getKind(), c.kind);
        EXPECT_FALSE(e.getType().empty() || e.getType() == KLOB::TypeHandle::untypedBase()) << "no type";
        EXPECT_EQ(e.toString(), c.text);
        step("range", [&] { EXPECT_TRUE(ranges.rangeOf(e).contains(c.value)); });
        step("constant", [&] { EXPECT_EQ(constants.evaluate(expression(overConstants(c.text))), c.value); });
        step("code", [&] { EXPECT_EQ(run(c.text, state), c.value); });
        step("folded", [&] {
            // Over the constants the value is fixed: its code is one push of
            // the same value, as long as the code of a literal, compiled as a
            // value and as an expression (?: may stand for a cell: it is
            // folded as a value).
            const std::string fixed = overConstants(c.text);
            EXPECT_EQ(run(fixed, state), c.value) << "folded to another value";
            EXPECT_EQ(codeLength(fixed, true), codeLength("0", true)) << "not folded as a value";
            if (c.kind != KLOB::KindInlineIf) {
                EXPECT_EQ(codeLength(fixed, false), codeLength("0", false)) << "not folded as an expression";
            }
        });
    }
}

TEST(OperatorKinds, EveryKindHasARowOrIsCoveredElsewhere)
{
    std::set<int32_t> rows;
    for (const OperatorCase& c : operatorCases)
        rows.insert(c.kind);
    for (int32_t code = -1; code <= 1024; ++code) {
        if (KLOB::isKind(code)) {
            EXPECT_TRUE(rows.count(code) != 0 || coveredElsewhere(code)) << "kind " << code << " has no row";
        }
    }
}
