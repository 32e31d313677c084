/*
 * Checks that compiled models compute what their source says, through the compile, initialState,
 * run, variable and valueOf helpers of CompiledModelTest. Most models come from withEdge, which
 * wraps declarations in a process T with one edge, so edge() can reach that transition's guard and
 * update. Table tests compile each row afresh and then run a call, apply the edge, or read the
 * error raised while making the initial state. Other tests cover the VariableInfo name table, the
 * separate program and cache of compiled formulas, and the refusal of side effects in properties.
 */
#include <gtest/gtest.h>

#include <climits>
#include <string>
#include <vector>

#include "model/errors.h"
#include "model/propertybuilder.h"
#include "model/tables.h"
#include "model/tctl.h"
#include "model/transition.h"
#include "compiled_model.h"

// Models that the type checker accepts and that the compiler once got
// wrong: each row is one small model and what its compiled form must do.

namespace {

class CompilerFaultsTest : public CompiledModelTest
{
protected:
    // A one-edge process T with the given declarations, guard and update.
    static std::string withEdge(const std::string& declarations, const std::string& guard, const std::string& update)
    {
        // An empty guard or update leaves its clause out, so withEdge(d, "", "") gives an edge a
        // -> b with an empty body.
        std::string edge;
        if (!guard.empty())
            edge += "guard " + guard + "; ";
        if (!update.empty())
            edge += "assign " + update + "; ";
        return declarations + "\nprocess T() { state a, b; init a; trans a -> b { " + edge + "}; }\nsystem T;";
    }

    // Process 0's first transition; this is the single edge only for models built by withEdge.
    const Transition& edge() const { return *system->getProcess(0)->getTransitions()[0]; }

    // The message of the error raised while the initial state is made;
    // empty when it is made.
    std::string initialStateFailure()
    {
        // Only CannotEvaluateExpression is turned into a message; any other exception still
        // reaches the test.
        try {
            initialState();
        } catch (const CannotEvaluateExpression& e) {
            return e.what();
        }
        return std::string();
    }
};

TEST_F(CompilerFaultsTest, CallsComputeWhatTheModelSays)
{
    // Each row gives declarations, a call text and the value run must return on the initial state.
    struct Case
    {
        const char* declarations;
        const char* call;
        int32_t value;
    };
    // In the third row g(3) = f(3, 4) * 2 = -2 and g(1) = f(1, 2) * 2 = -2, so f(g(3), g(1)) = -2
    // - -2 = 0.
    const std::vector<Case> cases = {
        // Every argument is evaluated before a parameter is written.
        {"int f(int a, int b) { return a * 10 + b; }", "f(1, f(2, 3))", 33},
        {"int f(int a, int b) { return a * 10 + b; }", "f(f(4, 5), 6)", 456},
        {"int f(int a, int b) { return a - b; } int g(int a) { return f(a, a + 1) * 2; }", "f(g(3), g(1))", -2 - -2},
        // A path without return gives 0 and does not run into the next function.
        {"int[0,9] r = 4; int g(int a) { if (a > 0) return 5; } int h() { r = 7; return 1; }", "g(0)", 0},
        {"int[0,9] r = 4; int g(int a) { if (a > 0) return 5; } int h() { r = 7; return 1; }", "g(1)", 5},
        // Booleans are stored as 0 or 1, parameters included.
        {"int f(bool c) { return c; }", "f(5)", 1},
        {"int f(bool c) { return c; }", "f(-3)", 1},
        {"int f(bool c) { return c; }", "f(0)", 0},
        {"bool b = 5;", "b", 1},
        {"bool a[2] = { 7, 0 };", "a[0] + a[1]", 1},
        {"bool b; int f() { b = 9; return b; }", "f()", 1},
        {"bool b; int f() { b += 3; return b; }", "f()", 1},
        {"bool b = 1; int f() { b -= 1; return b; }", "f()", 0},
        // Constants keep their full value.
        {"const int C = 2000000000;", "C", 2000000000},
        {"const int C = -2147483647 - 1;", "C", INT32_MIN},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.declarations) + " / " + c.call);
        // The edge has neither guard nor update, so the row's declarations alone decide what the
        // call computes.
        ASSERT_TRUE(compile(withEdge(c.declarations, "", "")));
        GlobalState* state = initialState();
        EXPECT_EQ(run(c.call, state), c.value);
        // Only rows that declare r check it: r starts at 4, and h is the only code that writes it
        // (to 7).
        if (variable("r") != nullptr) {
            EXPECT_EQ(valueOf(state, "r"), 4);
        }
    }
}

TEST_F(CompilerFaultsTest, BoolParameterEdgeIsTaken)
{
    // The 5 passes through a bool parameter, so the update should store 1 in r, not 5.
    ASSERT_TRUE(compile(withEdge("int[0,9] r; int f(bool c) { return c; }", "", "r = f(5)")));
    GlobalState* state = initialState();
    edge().applyUpdate(state);
    EXPECT_EQ(valueOf(state, "r"), 1);
}

TEST_F(CompilerFaultsTest, InitialStateFailuresAreEvaluationErrors)
{
    struct Case
    {
        const char* model;
        const char* message;
    };
    // In the second row Q gives k = 2, so v ranges over [0, 2] and its initial value 5 is out of
    // range; the message names the instance variable Q.v.
    const std::vector<Case> cases = {
        {"int[0,5] v = 5 / 0; process T() { state a; init a; } system T;", "Division by zero at line 1"},
        {"process P(const int k) { int[0,k] v = 5; state a; init a; } Q = P(2); system Q;",
         "Assignment to variable Q.v at line 1 is out of range"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.model);
        ASSERT_TRUE(compile(c.model));
        // An empty result would mean the initial state was made without an error.
        EXPECT_EQ(initialStateFailure(), c.message);
    }
}

TEST_F(CompilerFaultsTest, FunctionAndInlineClockAssignmentsAgree)
{
    // Each pair is an update and whether the builder must see it as giving a clock a non-zero
    // value, directly, through calls, a parameter or a local's initialiser.
    const std::vector<std::pair<std::string, bool>> cases = {
        {"x = 5", true},
        {"setx()", true},
        {"x = 0", false},
        {"zerox()", false},
        {"setby(3)", true},
        {"i = outer()", true},
        // Through the initialiser of a local.
        {"i = viainit()", true},
        {"i = zeroinit()", false},
    };
    for (const auto& [update, expected] : cases) {
        SCOPED_TRACE(update);
        ASSERT_TRUE(compile(withEdge("clock x; int[0,5] i;\n"
                                     "void setx() { x = 5; } void zerox() { x = 0; }\n"
                                     "void setby(int v) { x = v; } int outer() { setx(); return 1; }\n"
                                     "int viainit() { int l = outer(); return 0; }\n"
                                     "int zeroed() { x = 0; return 0; } int zeroinit() { int l = zeroed(); return 0; }",
                                     "", update)));
        // Here setby(3) counts as non-zero even though its value reaches x through parameter v,
        // and zeroinit() counts as zero even though its x = 0 runs only inside zeroed().
        EXPECT_EQ(builder->hasNonZeroClockAssignments(), expected);
    }
}

TEST_F(CompilerFaultsTest, MinimalBoundFromAVariableIsAnError)
{
    // The negated bound saturates to 2147483647, which the zones cannot hold:
    // an error naming the bound as the model computed it, not a guard that
    // always holds.
    ASSERT_TRUE(compile(withEdge("clock x; int[-2147483647 - 1, 0] n = -2147483647 - 1;", "x > n", "")));
    GlobalState* state = initialState();
    state->delay();
    try {
        // The guard x > n is normalised as 0 - x < -n, and that is where n is negated.
        edge().applyGuard(state);
        ADD_FAILURE() << "no error";
    } catch (const BoundOutOfRange& e) {
        EXPECT_STREQ(e.what(), "Clock bound out of range: -2147483648");
    }
}

TEST_F(CompilerFaultsTest, LongNamesAreKeptWhole)
{
    // Identifiers are short: eighteen nested records of long field names
    // make names past 1,024 characters that differ only in the last field.
    const std::string field(60, 'f');
    // L0 holds two one-bit fields whose names end in 1 and 2; each level Lk wraps Lk-1 in a single
    // field named by the 60-character string.
    std::string declarations = "typedef struct { int[0,1] " + field + "1; int[0,1] " + field + "2; } L0;\n";
    std::string path;
    for (int level = 1; level <= 18; ++level) {
        declarations +=
            "typedef struct { L" + std::to_string(level - 1) + " " + field + "; } L" + std::to_string(level) + ";\n";
        // Each level adds 61 characters, so each full leaf name is 1 + 18 * 61 + 62 = 1161
        // characters.
        path += "." + field;
    }
    ASSERT_TRUE(compile(withEdge(declarations + "L18 r;", "", "")));
    const std::string first = "r" + path + "." + field + "1";
    const std::string second = "r" + path + "." + field + "2";
    ASSERT_GT(first.size(), 1024u);
    // The two leaves are the only integers, and their names differ only in the final character, so
    // find must compare whole names to tell index 0 from 1.
    EXPECT_EQ(VariableInfo::integers().find(first), 0);
    EXPECT_EQ(VariableInfo::integers().find(second), 1);
}

TEST_F(CompilerFaultsTest, VariableInfoFindsDuplicatesByName)
{
    // add returns each new entry's index starting at 0; after clear, numbering starts again at 0.
    VariableInfo& table = VariableInfo::integers();
    for (int k = 0; k < 1000; ++k)
        EXPECT_EQ(table.add("v" + std::to_string(k), 0, 1, 0), k);
    EXPECT_EQ(table.find("v517"), 517);
    EXPECT_EQ(table.find("w"), -1);
    // Adding a name that is already present throws RuntimeError instead of returning a second
    // index.
    EXPECT_THROW(table.add("v999", 0, 1, 0), RuntimeError);
    table.clear();
    EXPECT_EQ(table.find("v3"), -1);
    EXPECT_EQ(table.add("v3", 0, 1, 0), 0);
}

TEST_F(CompilerFaultsTest, FormulasLeaveTheSharedProgramAlone)
{
    ASSERT_TRUE(compile(withEdge("clock x; int[0,9] n; int twice(int a) { return 2 * a; }", "", "")));
    // The sizes are taken before any formula is compiled, so the loop of a hundred compilations,
    // each calling twice, must add neither code nor variables.
    const int32_t size = builder->getProgram()->size();
    const int variables = builder->getVariables()->size();
    GlobalState* state = initialState();
    for (int k = 0; k < 100; ++k) {
        TCTLHandle f = builder->compileFormula(expression("n + 1 > 0 && twice(n) == 0"));
        EXPECT_EQ(f->getKind(), TCTL_ADAPTOR);
        EXPECT_TRUE(f->evaluate(state));
    }
    EXPECT_EQ(builder->getProgram()->size(), size);
    EXPECT_EQ(builder->getVariables()->size(), variables);
    // The property builder and the checker ask for one request's formula:
    // it is compiled once.
    KLOB::ExpressionHandle e = expression("n < 3");
    TCTLHandle first = builder->compileFormula(e);
    // The cache is keyed by the expression handle: the same handle returns the same TCTL object,
    // while a freshly parsed equal text gets a new one.
    EXPECT_EQ(builder->compileFormula(e).get(), first.get());
    EXPECT_NE(builder->compileFormula(expression("n < 3")).get(), first.get());
}

// Same fixture, used for properties checked through propertyError, which returns an empty string
// when a property is accepted.
class PropertyFaultsTest : public CompilerFaultsTest
{};

TEST_F(PropertyFaultsTest, AssignmentsAreNotSideEffectFree)
{
    ASSERT_TRUE(
        compile("clock x; int[0,9] n; int f() { n = 1; return 1; } int pure(int a) { int b = a; b++; return b; }\n"
                "int outer(int a) { return pure(a) + 1; }\n"
                "process P() { state idle, busy; init idle; trans idle -> busy { }; } system P;"));
    // Each text writes something, whether a location name, a clock, a variable, through ++ or +=,
    // or inside f; all are refused with the same message.
    for (const char* text : {"E<> P.idle = 1", "E<> P.idle++", "E<> P.idle += 1", "E<> (x = 0) == 0", "E<> n = 2",
                             "E<> f() == 1", "E<> ++n > 0"})
        EXPECT_EQ(propertyError(text), "Property must be side effect free") << text;
    // Writes to locals inside pure, even when reached through outer, are not side effects of the
    // property.
    EXPECT_EQ(propertyError("E<> pure(n) == 1"), "");
    EXPECT_EQ(propertyError("E<> outer(n) == 2"), "");
    EXPECT_EQ(propertyError("E<> P.busy"), "");
}

TEST_F(PropertyFaultsTest, UnevaluableRangeIsAnErrorOfTheProperty)
{
    // Q.v has the range [0, k] set by the template parameter, so a bound on x that reads it is
    // refused, while the constant 3 is not.
    ASSERT_TRUE(compile("clock x; process P(const int k) { int[0,k] v; state a; init a; } Q = P(2); system Q;"));
    EXPECT_NE(propertyError("E<> x > Q.v"), "");
    EXPECT_EQ(propertyError("E<> x > 3"), "");
}

}  // namespace

namespace {

TEST_F(CompilerFaultsTest, ClockPathTakesOnlyClocks)
{
    ASSERT_TRUE(compile(withEdge("clock x; chan c;", "", "")));
    KLOB::RangeEvaluator valuation(model->getConstantValuation());
    // The Compiler is built by hand so it can be fed an expression that is built directly rather
    // than parsed and type checked.
    Compiler compiler(builder->getProgram(), builder->getVariables(), valuation, builder->getVariables()->at(0));
    // Typed as a clock comparison, but over a channel: no index of a clock.
    KLOB::ExpressionHandle wrong = KLOB::ExpressionHandle::createBinary(
        KLOB::SourcePosition{}, KLOB::KindLess, expression("c"),
        KLOB::ExpressionHandle::createConstant(KLOB::SourcePosition{}, 3), KLOB::TypeHandle::guardBase());
    // Both the value path and buildClockConstraint throw Bug on a channel operand, while a real
    // clock comparison still compiles.
    EXPECT_THROW(compiler.compileValue(wrong), Bug);
    EXPECT_THROW(builder->buildClockConstraint(builder->getVariables()->at(0), valuation, compiler, wrong), Bug);
    EXPECT_NO_THROW(compiler.compileValue(expression("x < 3")));
}

}  // namespace
