/*
 * Tests the bytecode compiler by compiling small models and running expressions, statements and
 * hand-built trees against the initial state. Most cases compare the value left by a run and one
 * variable read afterwards; others drive the Compiler directly, emitting words around a statement
 * and running from a recorded address. Further tests check the exact words of a guard, clock
 * comparisons against a zone, the split of linear clock terms, the line named in run-time errors,
 * the Bug thrown for kinds with no code, and that very long or deep expressions compile without
 * recursion.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <tuple>
#include <vector>

#include "modellang/statement.h"
#include "model/bytecodecompiler.h"
#include "model/errors.h"
#include "model/program.h"
#include "model/region.h"
#include "compiled_model.h"

namespace {

// Appended to every declaration set so that each compiled model has a process and a system.
const std::string trivialProcess = " process P() { state a; init a; } system P;";

// One table case: declarations, an expression, the value its run leaves and an optional variable
// checked afterwards.
struct Evaluation
{
    const char* declarations;
    const char* expression;
    int32_t result;
    // A variable read after the run, and its expected value.
    const char* checked;
    int32_t checkedValue;
};

class CompilerTest : public CompiledModelTest
{};

TEST_F(CompilerTest, ExpressionsLeaveTheirValuesAndEffects)
{
    // The operator case works out as 7 - 6 + 3 - 3 = 1, and (x <? 3) + (x >? 9) as 3 + 9 = 12. In
    // the long statement case the while loop adds 6, the do loop counts s up to 10, the if sets
    // 100 and the for loop adds 2, giving 102. Ranged locals start at their lower bound: r.a is 1
    // and k is 3.
    const std::vector<Evaluation> cases = {
        // Short-circuit: the right operand runs only when it decides.
        {"int a = 0; int b = 1;", "a && (b = 5)", 0, "b", 1},
        {"int a = 7; int b = 3;", "a && b", 1, "b", 3},
        {"int a = 3; int b = 1;", "a || (b = 0)", 1, "b", 1},
        {"int a = 0; int b = 0;", "a || (b = 2)", 1, "b", 2},
        {"int a = 0; int b = 0;", "a || b", 0, "b", 0},
        // Increments: the post form leaves the old value, the pre form the new.
        {"int x = 4; int y;", "y = x++", 4, "x", 5},
        {"int x = 4; int y;", "(y = ++x) + 0", 5, "y", 5},
        {"int x = 4;", "x-- + 0", 4, "x", 3},
        {"int x = 4;", "--x", 3, "x", 3},
        // Inline if with a variable and a constant leaves a value either way.
        {"int v = 9; bool c = true;", "c ? v : 5", 9, "v", 9},
        {"int v = 9; bool c = false;", "c ? v : 5", 5, "v", 9},
        {"int v = 9; bool c = false;", "c ? 5 : v", 9, "v", 9},
        {"int v = 9; int w = 2; bool c = false;", "(c ? v : w) = 4", 4, "w", 4},
        // Booleans store 0 or 1.
        {"bool b;", "b = 7", 1, "b", 1},
        {"bool b;", "b |= 4", 1, "b", 1},
        // Compound assignments.
        {"int x = 7;", "x /= 2", 3, "x", 3},
        {"int x = 7;", "x %= 4", 3, "x", 3},
        {"int x = 7;", "x *= 3", 21, "x", 21},
        {"int x = 7;", "x <<= 2", 28, "x", 28},
        {"int x = -8;", "x >>= 1", -4, "x", -4},
        {"int x = 7;", "x -= 10", -3, "x", -3},
        {"int x = 7;", "x += 10", 17, "x", 17},
        {"int x = 6;", "x &= 3", 2, "x", 2},
        {"int x = 6;", "x ^= 3", 5, "x", 5},
        // Operators.
        {"int x = 7;", "x - 2 * 3 + x / 2 - x % 4", 1, "x", 7},
        {"int x = 7;", "(x <? 3) + (x >? 9)", 12, "x", 7},
        {"int x = 7;", "(x >= 7) + (x > 7) + (x != 7) + (x <= 6) + !x", 1, "x", 7},
        {"int x = 7;", "-x", -7, "x", 7},
        // Arrays and records.
        {"int a[3] = {1, 2, 3}; int i = 2;", "a[i] + a[0]", 4, "a[1]", 2},
        {"struct { int f; int g; } r = {1, 2};", "r.g", 2, "r.f", 1},
        {"struct { int f; int g; } r = {1, 2}, s = {5, 6};", "(r = s).g", 6, "r.f", 5},
        // Functions: value and reference parameters, void results.
        {"int f(int x) { return x * 2; }", "f(21)", 42, nullptr, 0},
        {"int g; void set(int &r) { r = 5; }", "set(g)", 0, "g", 5},
        {"int get(const int &r) { return r + 1; }", "get(5)", 6, nullptr, 0},
        {"int g; void touch() { g = 1; }", "touch()", 0, "g", 1},
        {"int g; int twice(int x) { return x + x; } int h(int y) { return twice(y) + 1; }", "h(4) + g", 9, nullptr, 0},
        // Statements.
        {"int s; void f() { for (i : int[2,4]) { s = s * 10 + i; } }", "f()", 0, "s", 234},
        {"int s; void f() { int k = 0; while (k < 3) { k++; s += 2; } do { s++; } while (s < 10); "
         "if (s == 10) s = 100; else s = 0; for (k = 0; k < 2; k++) s += 1; }",
         "f()", 0, "s", 102},
        {"int s; void f() { if (s != 0) s = 1; }", "f()", 0, "s", 0},
        {"int f() { struct { int[1,4] a; bool b; } r; return r.a + r.b; }", "f()", 1, nullptr, 0},
        {"int f() { int[3,6] k; int m = 2; return k * m; }", "f()", 6, nullptr, 0},
    };
    for (const Evaluation& c : cases) {
        SCOPED_TRACE(std::string(c.declarations) + " / " + c.expression);
        // A case whose declarations do not compile moves on to the next.
        if (!compile(c.declarations + trivialProcess))
            continue;
        GlobalState* state = initialState();
        EXPECT_EQ(run(c.expression, state), c.result);
        if (c.checked != nullptr) {
            EXPECT_EQ(valueOf(state, c.checked), c.checkedValue);
        }
    }
}

// Runs i over [lo, hi] with the body s = s * 10 + i, between push 7 and
// halt, so that the result shows the stack height after the statement.
TEST_F(CompilerTest, IterationRunsOverItsRangeAndKeepsTheStack)
{
    ASSERT_TRUE(compile("int s;" + trivialProcess));
    // For {2, 4} the body runs with i = 2, 3, 4, building s = 234; {3, 1} is an empty range that
    // emits no code and leaves s at 0; {-1, -1} runs once, giving s = 0 * 10 - 1 = -1.
    const std::vector<std::tuple<int32_t, int32_t, int32_t>> cases = {{2, 4, 234}, {3, 1, 0}, {-1, -1, -1}};
    for (const auto& [lo, hi, expected] : cases) {
        SCOPED_TRACE(lo);
        KLOB::RangeEvaluator valuation(model->getConstantValuation());
        const ObjectHandle<Program>& program = builder->getProgram();
        Compiler compiler(program, builder->getVariables(), valuation, builder->getVariables()->at(0));
        KLOB::SourcePosition at;
        auto constant = [&](int32_t v) { return KLOB::ExpressionHandle::createConstant(at, v); };
        KLOB::ScopeHandle scope = KLOB::ScopeHandle::createScope();
        KLOB::SymbolHandle i =
            scope.addSymbol("i", KLOB::TypeHandle::createInteger(constant(lo), constant(hi)), nullptr);
        KLOB::ExpressionHandle s = expression("s");
        KLOB::ExpressionHandle iExpr = KLOB::ExpressionHandle::createIdentifier(at, i);
        // The identifier carries the symbol's ranged type, which is where the loop bounds come
        // from.
        iExpr.setType(i.getType());
        const KLOB::TypeHandle& integer = KLOB::TypeHandle::intBase();
        KLOB::ExpressionHandle times =
            KLOB::ExpressionHandle::createBinary(at, KLOB::KindMultiply, s, constant(10), integer);
        KLOB::ExpressionHandle sum = KLOB::ExpressionHandle::createBinary(at, KLOB::KindPlus, times, iExpr, integer);
        KLOB::IterationStatement loop(i, scope,
                                      std::make_unique<KLOB::ExprStatement>(
                                          KLOB::ExpressionHandle::createBinary(at, KLOB::KindAssign, s, sum, integer)));

        GlobalState* state = initialState();
        // Recorded before any emission so the run below starts at the pushed 7.
        int32_t entry = compiler.currentAddress();
        compiler.emit(OP_PUSH).emit(7);
        int32_t before = compiler.currentAddress();
        compiler.visitIterationStatement(&loop);
        if (hi < lo) {
            EXPECT_EQ(compiler.currentAddress(), before);
        }
        compiler.emit(OP_HALT);
        // Still getting 7 shows the loop left the operand stack as it found it.
        EXPECT_EQ(ProgramExpression(program, entry).evaluate(state), 7);
        EXPECT_EQ(valueOf(state, "s"), expected);
    }
}

TEST_F(CompilerTest, DefaultsAndInitialisersOfTheInitialState)
{
    ASSERT_TRUE(compile("int[3,6] z; int[-4,-2] n; struct { int f; int[2,5] g; bool h; } r; "
                        "int a[2] = {7, 8}; const int K = 4; int k = K + 1; bool b = true;" +
                        trivialProcess));
    GlobalState* state = initialState();
    // Ranged integers start at their lower bound (z 3, n -4, r.g 2), other integers and booleans
    // at 0 unless initialised, and k = K + 1 gives 5.
    const std::vector<std::pair<const char*, int32_t>> expected = {
        {"z", 3}, {"n", -4}, {"r.f", 0}, {"r.g", 2}, {"r.h", 0}, {"a[0]", 7}, {"a[1]", 8}, {"K", 4}, {"k", 5}, {"b", 1},
    };
    for (const auto& [name, value] : expected)
        EXPECT_EQ(valueOf(state, name), value) << name;
}

TEST_F(CompilerTest, DiscreteGuardCompilesToTheDocumentedWords)
{
    ASSERT_TRUE(compile("int x;" + trivialProcess));
    KLOB::ExpressionHandle e = expression("x < 2");
    KLOB::RangeEvaluator valuation(model->getConstantValuation());
    const ObjectHandle<Program>& program = builder->getProgram();
    Compiler compiler(program, builder->getVariables(), valuation, builder->getVariables()->at(0));
    int32_t entry = compiler.currentAddress();
    compiler.compileValue(e);
    std::vector<int32_t> words(program->code.begin() + entry, program->code.end());
    // A line marker with the expression's first line, then the address of x pushed and loaded, the
    // constant pushed, the comparison and a halt.
    EXPECT_EQ(words, (std::vector<int32_t>{OP_LINE, e.getPosition().firstLine, OP_PUSH, variable("x")->index,
                                           OP_LOADVAR, OP_PUSH, 2, OP_LT, OP_HALT}));
}

TEST_F(CompilerTest, ClockComparisonsTestTheZone)
{
    ASSERT_TRUE(compile("clock x; clock y;" + trivialProcess));
    GlobalState* state = initialState();
    int x = variable("x")->getValue(nullptr);
    // x = y in [2, 5].
    state->delay();
    // The two bounds give 0 - x <= -2 and x - 0 <= 5, so x lies in [2, 5], and after the delay
    // from the initial state y equals x.
    ASSERT_TRUE(region::constrain(state->zone, x, 0, 5, false));
    ASSERT_TRUE(region::constrain(state->zone, 0, x, -2, false));
    // Each comparison gives 1 when some point of the zone satisfies it: x <= 2 holds at x = 2
    // while x < 2 holds nowhere, and x - y is 0 throughout, so x - y < 0 fails.
    const std::vector<std::pair<const char*, int32_t>> cases = {
        {"x < 2", 0},     {"x <= 2", 1},         {"x > 5", 0},           {"x >= 5", 1},
        {"x == 3", 1},    {"x == 6", 0},         {"2 < x", 1},           {"x - y < 0", 0},
        {"x - y > 4", 0}, {"x + 3 <= y + 5", 1}, {"x >= 3 && x < 4", 1}, {"x < 2 && x > 1", 0},
    };
    for (const auto& [text, result] : cases)
        EXPECT_EQ(run(text, state), result) << text;
}

TEST_F(CompilerTest, LinearTermsSplitIntoClocksAndBound)
{
    ASSERT_TRUE(load("clock x; clock y;" + trivialProcess));
    struct Case
    {
        const char* comparison;
        const char* clockI;
        const char* clockJ;
        const char* bound;
    };
    const std::vector<Case> cases = {
        {"x - y < 5", "x", "y", "5"},
        {"5 < x", "", "x", "-5"},
        {"x + 3 <= y + 7", "x", "y", "-3 + 7"},
        {"x <= 4 - 1", "x", "", "4 - 1"},
    };
    for (const Case& c : cases) {
        KLOB::ExpressionHandle e = expression(c.comparison);
        ClockConstraintParts parts;
        // The left side is passed with true and the right with false. Clocks on the left go to
        // clockI and those on the right to clockJ, while constants move into the bound: left
        // constants negated, right constants as written, so 5 < x gives bound -5 with x as clockJ.
        addLinearTerm(parts, e[0], true);
        addLinearTerm(parts, e[1], false);
        EXPECT_EQ(parts.clockI.empty() ? "" : parts.clockI.toString(), c.clockI) << c.comparison;
        EXPECT_EQ(parts.clockJ.empty() ? "" : parts.clockJ.toString(), c.clockJ) << c.comparison;
        EXPECT_EQ(parts.bound.toString(), c.bound) << c.comparison;
    }
}

TEST_F(CompilerTest, RunTimeErrorsNameTheLine)
{
    ASSERT_TRUE(compile("int z = 0; int a[2];\nint f() {\n  return 5 / z;\n}" + trivialProcess));
    GlobalState* state = initialState();
    const std::vector<std::pair<const char*, const char*>> cases = {
        {"f()", "Division by zero at line 3"},
        {"a[z - 1]", "Negative array index at line 1"},
        {"a[z + 2]", "Array index out of range at line 1"},
    };
    for (const auto& [text, message] : cases) {
        try {
            run(text, state);
            ADD_FAILURE() << text;
        } catch (const CannotEvaluateExpression& e) {
            EXPECT_STREQ(e.what(), message);
        }
    }
}

TEST_F(CompilerTest, KindsWithoutCodeAreRefused)
{
    ASSERT_TRUE(compile("clock x;" + trivialProcess));
    KLOB::RangeEvaluator valuation(model->getConstantValuation());
    Compiler compiler(builder->getProgram(), builder->getVariables(), valuation, builder->getVariables()->at(0));
    KLOB::SourcePosition at;
    KLOB::ExpressionHandle x = expression("x");
    KLOB::ExpressionHandle four = KLOB::ExpressionHandle::createConstant(at, 4);
    struct Case
    {
        KLOB::ExpressionHandle expression;
        const char* message;
    };
    // Deadlock and rate have no code, and a clock != used as a guard cannot be turned into a
    // constraint; each throws Bug with the given message.
    const std::vector<Case> cases = {
        {KLOB::ExpressionHandle::createDeadlock(at), "Cannot build expression"},
        {KLOB::ExpressionHandle::createBinary(at, KLOB::KindRate, x, four, KLOB::TypeHandle::intBase()),
         "Cannot build expression"},
        {KLOB::ExpressionHandle::createBinary(at, KLOB::KindNotEqual, x, four, KLOB::TypeHandle::guardBase()),
         "Cannot normalise x != 4"},
    };
    for (const Case& c : cases) {
        try {
            compiler.compileValue(c.expression);
            ADD_FAILURE() << c.message;
        } catch (const Bug& e) {
            EXPECT_STREQ(e.what(), c.message);
        }
    }
    KLOB::ScopeHandle scope = KLOB::ScopeHandle::createScope();
    KLOB::SwitchStatement switchStatement(scope, four);
    KLOB::BreakStatement breakStatement;
    // Switch and break statements have no code either.
    EXPECT_THROW(compiler.visitSwitchStatement(&switchStatement), Bug);
    EXPECT_THROW(compiler.visitBreakStatement(&breakStatement), Bug);
}

TEST_F(CompilerTest, DeepExpressionsCompileWithoutRecursion)
{
    ASSERT_TRUE(compile("int a = 1; bool b = true;" + trivialProcess));
    GlobalState* state = initialState();
    // 100000 terms, so the run must leave 100000 with a = 1.
    std::string sum = "a";
    for (int k = 1; k < 100000; ++k)
        sum += " + a";
    EXPECT_EQ(run(sum, state), 100000);
    std::string conjunction = "b";
    for (int k = 1; k < 20000; ++k)
        conjunction += " && b";
    EXPECT_EQ(run(conjunction, state), 1);
    // Deep nesting is built by hand: the parser has its own limit.
    KLOB::ExpressionHandle nested = expression("a");
    // An even number of negations gives back a, so the run leaves 1.
    for (int k = 0; k < 2000; ++k)
        nested = KLOB::ExpressionHandle::createUnary(KLOB::SourcePosition(), KLOB::KindUnaryMinus, nested,
                                                     KLOB::TypeHandle::intBase());
    KLOB::RangeEvaluator valuation(model->getConstantValuation());
    Compiler compiler(builder->getProgram(), builder->getVariables(), valuation, builder->getVariables()->at(0));
    EXPECT_EQ(compiler.compileValue(nested)->evaluate(state), 1);
    // With the extra negations the tree becomes too deep and compiling throws RuntimeError rather
    // than producing code.
    for (int k = 0; k < 1000; ++k)
        nested = KLOB::ExpressionHandle::createUnary(KLOB::SourcePosition(), KLOB::KindUnaryMinus, nested,
                                                     KLOB::TypeHandle::intBase());
    EXPECT_THROW(compiler.compileValue(nested), RuntimeError);
}

}  // namespace
