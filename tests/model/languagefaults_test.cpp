#include <gtest/gtest.h>

#include <climits>
#include <string>
#include <vector>

#include "model/errors.h"
#include "model/propertybuilder.h"
#include "model/tctl.h"
#include "model/transition.h"
#include "compiled_model.h"

// Models the type checker accepts (or once refused) whose values the
// compiled system once got wrong: side effects reached through fields,
// elements and references, record comparison, compound assignments at the
// 32-bit limits, boolean results, the order of arguments and empty
// iterations.  Each row is one small model and what it must give.

namespace {

const char* const records = "typedef struct { int a; int b; } S; S g; S SA[2]; int r;\n";

class LanguageFaultsTest : public CompiledModelTest
{
protected:
    // A one-edge process T from s0 to s1 with the given guard, update and
    // invariant of s1.
    static std::string withEdge(const std::string& declarations, const std::string& guard, const std::string& update,
                                const std::string& invariant = "")
    {
        std::string edge;
        if (!guard.empty())
            edge += "guard " + guard + "; ";
        if (!update.empty())
            edge += "assign " + update + "; ";
        std::string s1 = invariant.empty() ? "s1" : "s1 { " + invariant + " }";
        return declarations + "\nprocess T() { state s0, " + s1 + "; init s0; trans s0 -> s1 { " + edge +
               "}; }\nsystem T;";
    }

    // The error messages of loading the text, joined; empty when it loads.
    std::string loadErrors(const std::string& text)
    {
        model = std::make_unique<KLOB::TimedAutomataSystem>();
        KLOB::ErrorCollector errors;
        KLOB::loadModelText(text.c_str(), &errors, model.get(), true);
        std::string all;
        for (const KLOB::Diagnostic& d : errors.getErrors())
            all += (all.empty() ? "" : " | ") + d.message;
        return all;
    }

    // The message of the evaluation error of the expression; empty when it
    // evaluates.
    std::string runFailure(const std::string& text, GlobalState* state)
    {
        try {
            run(text, state);
        } catch (const CannotEvaluateExpression& e) {
            return e.what();
        }
        return std::string();
    }

    const Transition& edge() const { return *system->getProcess(0)->getTransitions()[0]; }
};

struct Value
{
    const char* declarations;
    const char* expression;
    int32_t value;
};

// Item: a function that writes a field, an element or a reference bound to
// a persistent variable changes the state; as a guard or an invariant it is
// refused, whatever path the write takes.  Writes to locals and value
// parameters are no side effects.
TEST_F(LanguageFaultsTest, GuardsAndInvariantsRefuseWritesThroughFieldsElementsAndReferences)
{
    const std::string functions = std::string(records) +
                                  "int setg() { g.b = 7; return 0; }\n"
                                  "int setsa() { SA[1].a = 7; return 0; }\n"
                                  "int setp(int &p) { p = 7; return 0; } int viaref() { setp(g.b); return 0; }\n"
                                  "int viaarray() { return setp(SA[0].b); }\n"
                                  "int outer() { return setg(); }\n"
                                  "int setr(S &q) { q.a = 1; return 0; }\n"
                                  "int loc() { S l; l.b = 2; return l.b; }\n"
                                  "int val(S q) { q.b = 2; return q.b; }\n"
                                  "int f4(int &p) { p = 1; return 0; } int f7() { int l; return f4(l); }\n"
                                  "int arr(int p[2]) { p[0] = 1; return 0; } int f8() { int l[2]; return arr(l); }\n"
                                  "int refloc() { S l; return setr(l); }\n"
                                  "int viainit() { int l = setg(); return l; }\n"
                                  "int viablock() { if (r == 0) { int l = setsa(); } return 0; }\n";
    struct Case
    {
        const char* guard;
        const char* invariant;
        const char* errors;
    };
    const std::vector<Case> cases = {
        {"setg() == 0", "", "Guard must be side effect free"},
        {"", "setg() == 0", "Invariant must be side effect free"},
        {"setsa() == 0", "", "Guard must be side effect free"},
        {"", "setsa() == 0", "Invariant must be side effect free"},
        {"viaref() == 0", "", "Guard must be side effect free"},
        {"", "viaref() == 0", "Invariant must be side effect free"},
        {"viaarray() == 0", "", "Guard must be side effect free"},
        {"outer() == 0", "", "Guard must be side effect free"},
        {"setr(g) == 0", "", "Guard must be side effect free"},
        {"setp(SA[1].a) == 0", "", "Guard must be side effect free"},
        // A call in a local's initialiser runs as much as one in a statement.
        {"viainit() == 0", "", "Guard must be side effect free"},
        {"", "viablock() == 0", "Invariant must be side effect free"},
        // Locals, value parameters and references bound to locals.
        {"loc() == 2", "", ""},
        {"", "loc() == 2", ""},
        {"val(g) == 2", "", ""},
        {"f7() == 0 && f8() == 0", "", ""},
        {"", "f7() == 0 && f8() == 0 && refloc() == 0", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.guard) + c.invariant);
        EXPECT_EQ(loadErrors(withEdge(functions, c.guard, "r = g.b", c.invariant)), c.errors);
    }
}

// Item: properties that call functions without side effects are accepted
// and have their values; one that reaches a persistent variable is not.
TEST_F(LanguageFaultsTest, PropertiesAcceptFunctionsWithoutSideEffects)
{
    ASSERT_TRUE(compile(withEdge(std::string(records) +
                                     "int f4(int &p) { p = 1; return 0; } int f7() { int l; return f4(l); }\n"
                                     "int loc() { S l; l.b = 2; return l.b; }\n"
                                     "int val(S q) { q.b = 2; return q.b; }\n"
                                     "int arr(int p[2]) { p[0] = 1; return 0; } int f8() { int l[2]; return arr(l); }\n"
                                     "int setg() { g.b = 7; return 0; } int viaref() { return f4(g.a); }\n"
                                     "int setsa() { SA[1].a = 7; return 0; }",
                                 "", "")));
    struct Case
    {
        const char* property;
        const char* error;
        const char* state;
        bool value;
    };
    const std::vector<Case> cases = {
        {"E<> f7() == 0", "", "f7() == 0", true},
        {"E<> loc() == 2", "", "loc() == 2", true},
        {"E<> val(g) == 2", "", "val(g) == 2", true},
        {"E<> f8() == 0", "", "f8() == 0", true},
        {"E<> setg() == 0", "Property must be side effect free", "", false},
        {"E<> viaref() == 0", "Property must be side effect free", "", false},
        {"E<> setsa() == 0", "Property must be side effect free", "", false},
        {"E<> f4(g.b) == 0", "Property must be side effect free", "", false},
    };
    GlobalState* state = initialState();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.property);
        EXPECT_EQ(propertyError(c.property), c.error);
        if (*c.state != '\0') {
            EXPECT_EQ(builder->compileFormula(expression(c.state))->evaluate(state), c.value);
            EXPECT_EQ(valueOf(state, "g.a") + valueOf(state, "g.b") + valueOf(state, "SA[1].a"), 0);
        }
    }
}

// Runs each expression on the initial state of its model.
class LanguageValuesTest : public LanguageFaultsTest
{
protected:
    void expectValues(const std::vector<Value>& cases)
    {
        for (const Value& c : cases) {
            SCOPED_TRACE(std::string(c.declarations) + " / " + c.expression);
            if (!compile(withEdge(c.declarations, "", "")))
                continue;
            GlobalState* state = initialState();
            EXPECT_EQ(run(c.expression, state), c.value);
        }
    }
};

// Item: == and != on records compare every cell.
TEST_F(LanguageValuesTest, RecordComparisonComparesEveryCell)
{
    const std::string two = "typedef struct { int a; int b; } S; S s0, s1 = {1, 2}, s2 = {1, 2}, s3 = {1, 3};\n";
    const std::string nested = "typedef struct { int a[2]; struct { bool p; int[0,9] q; } in; } N;\n"
                               "N n0 = {{1, 2}, {true, 3}}, n1 = {{1, 2}, {true, 3}}, n2 = {{1, 2}, {true, 4}},\n"
                               "  n3 = {{0, 2}, {true, 3}}; N na[2] = {{{1, 2}, {true, 3}}, {{1, 2}, {false, 3}}};\n";
    expectValues({
        {(two + "int eq() { return s0 == s1; } int ne() { return s0 != s1; }").c_str(), "eq()", 0},
        {(two + "int eq() { return s0 == s1; } int ne() { return s0 != s1; }").c_str(), "ne()", 1},
        {two.c_str(), "s1 == s2", 1},
        {two.c_str(), "s1 != s2", 0},
        {two.c_str(), "s1 == s3", 0},
        {two.c_str(), "s2 != s3", 1},
        {two.c_str(), "s0 == s0", 1},
        {two.c_str(), "(s1 == s2) + (s1 == s3) * 2 + (s0 != s3) * 4", 5},
        {nested.c_str(), "n0 == n1", 1},
        {nested.c_str(), "n0 == n2", 0},
        {nested.c_str(), "n0 == n3", 0},
        {nested.c_str(), "n0.in == n1.in", 1},
        {nested.c_str(), "na[0] == n0", 1},
        {nested.c_str(), "na[0] != na[1]", 1},
        {nested.c_str(), "n2.in != n0.in", 1},
    });
}

// Item: a function of type bool returns 0 or 1.
TEST_F(LanguageValuesTest, BooleanFunctionsReturnZeroOrOne)
{
    const char* const functions = "bool f() { return 5; } bool h(int x) { return x; } bool z() { return 0; }\n"
                                  "bool m() { return -2147483647 - 1; } bool n() { }";
    expectValues({
        {functions, "f()", 1},
        {functions, "f() == true", 1},
        {functions, "h(7) == h(3)", 1},
        {functions, "h(-4)", 1},
        {functions, "h(0)", 0},
        {functions, "z()", 0},
        {functions, "m()", 1},
        {functions, "n()", 0},
        {functions, "f() + h(9) + m()", 3},
    });
}

// Item: += and -= wrap as two's-complement 32-bit arithmetic, as v = v + e
// does; the range of the target is checked afterwards.
TEST_F(LanguageFaultsTest, CompoundAdditionWrapsAtTheIntegerLimits)
{
    const std::string full = "int[-2147483647-1,2147483647]";
    ASSERT_TRUE(compile(withEdge(full + " v = 2147483647; " + full + " w = -2147483647; " + full + " u = 2147483647; " +
                                     full + " m = -2147483647 - 1; int[0,5] k = 5;",
                                 "", "v += 1, w -= 17, u = u + 1, m -= -2147483647 - 1")));
    GlobalState* state = initialState();
    edge().applyUpdate(state);
    EXPECT_EQ(valueOf(state, "v"), INT32_MIN);
    EXPECT_EQ(valueOf(state, "w"), 2147483632);
    EXPECT_EQ(valueOf(state, "u"), INT32_MIN);
    EXPECT_EQ(valueOf(state, "m"), 0);
    // The same through the expression paths.
    EXPECT_EQ(run("v -= 1", state), INT32_MAX);
    EXPECT_EQ(run("v += -2147483647 - 1", state), -1);
    EXPECT_EQ(run("w += 16", state), INT32_MIN);
    // The range still holds for a narrower target.
    EXPECT_EQ(runFailure("k += 1", state), "Increment on variable k at line 1 is out of range");
    EXPECT_EQ(runFailure("k -= 2147483647", state), "Increment on variable k at line 1 is out of range");
    EXPECT_EQ(valueOf(state, "k"), 5);
}

// Item: every argument, records and arrays included, is read left to right
// before any parameter is written.
TEST_F(LanguageValuesTest, ArgumentsAreReadLeftToRightBeforeParametersAreWritten)
{
    const char* const recordArgument = "typedef struct { int a; int b; } S; S s0;\n"
                                       "int f(S q, int z) { return q.a * 10 + z; } int g() { s0.a = 5; return 3; }\n"
                                       "int h() { return f(s0, g()); } int h2() { return f(s0, g()) + f(s0, 0); }";
    const char* const arrayInRecord = "typedef struct { int v[2]; } A; A a = {{1, 2}};\n"
                                      "int f(A p, int z) { return p.v[0] * 100 + p.v[1] * 10 + z; }\n"
                                      "int g() { a.v[0] = 7; a.v[1] = 8; return 3; }";
    // An array parameter is a reference: the function reads the array as
    // it is when the body runs.
    const char* const arrayReference = "int a[2] = {1, 2};\n"
                                       "int f(int p[2], int z) { return p[0] * 100 + p[1] * 10 + z; }\n"
                                       "int g() { a[0] = 7; a[1] = 8; return 3; }";
    const char* const nested = "typedef struct { int a; int b; } S; S s0 = {1, 2}, s1 = {3, 4};\n"
                               "int f(S q, int z) { return q.a * 10 + q.b + z * 100; }";
    const char* const values = "int n = 1; int f(int x, int y, int z) { return x * 100 + y * 10 + z; }\n"
                               "int g() { n = n + 1; return n; }";
    expectValues({
        {recordArgument, "h()", 3},
        {recordArgument, "h2()", 3 + 50},
        {recordArgument, "f(s0, g()) * 100 + s0.a", 305},
        {arrayInRecord, "f(a, g())", 123},
        {arrayInRecord, "f(a, g()) + f(a, 0)", 123 + 780},
        {arrayReference, "f(a, g())", 783},
        {nested, "f(s0, f(s1, 1))", 12 + 134 * 100},
        {nested, "f(s1, 0) + f(s0, f(s0, 0))", 34 + 12 + 1200},
        {values, "f(n, g(), n)", 122},
        {values, "f(g(), g(), g())", 234},
    });
}

// Item: += and -= evaluate the right side before reading the target, for
// every target type.
TEST_F(LanguageValuesTest, CompoundAdditionRunsTheRightSideFirst)
{
    const char* const booleans = "bool b = true; int fb() { b = false; return 0; } int fc() { b = true; return 1; }";
    const char* const integers = "int n = 1; int fn() { n = 5; return 1; }";
    expectValues({
        {booleans, "b += fb()", 0},
        {booleans, "(b += fb()) + b", 0},
        {booleans, "b -= fb()", 0},
        {booleans, "(b = false) + (b -= fc())", 0},
        {integers, "n += fn()", 6},
        {integers, "n -= fn()", 4},
        {integers, "n += fn() + n", 11},
    });
}

// Item: parameters are written first to last, so a range error names the
// first parameter out of range; an error in evaluating a later argument
// comes before any range error.
TEST_F(LanguageFaultsTest, RangeErrorsNameTheFirstParameterOutOfRange)
{
    ASSERT_TRUE(compile(withEdge("int x = 20; int y = 30; int zero = 0; int r;\n"
                                 "int f(int[0,10] a, int[0,10] b, int[0,10] c) { return a + b + c; }\n"
                                 "typedef struct { int[0,3] p; } R; R big = {3};\n"
                                 "int fr(int[0,10] a, R q) { return a; }",
                                 "", "r = f(1, x, y)")));
    GlobalState* state = initialState();
    struct Case
    {
        const char* call;
        const char* message;
    };
    const std::vector<Case> cases = {
        {"f(1, x, y)", "Assignment to variable b at line 1 is out of range"},
        {"f(x, 1, y)", "Assignment to variable a at line 1 is out of range"},
        {"f(1, 2, y)", "Assignment to variable c at line 1 is out of range"},
        {"f(1, x, y / zero)", "Division by zero at line 1"},
        {"f(x, y, 1) + f(1, 2, 3)", "Assignment to variable a at line 1 is out of range"},
        {"fr(x, big)", "Assignment to variable a at line 1 is out of range"},
        {"f(1, 2, 3)", ""},
    };
    for (const Case& c : cases)
        EXPECT_EQ(runFailure(c.call, state), c.message) << c.call;
    try {
        edge().applyUpdate(state);
        ADD_FAILURE() << "the update ran";
    } catch (const CannotEvaluateExpression& e) {
        EXPECT_STREQ(e.what(), "Assignment to variable b at line 5 is out of range");
    }
    EXPECT_EQ(propertyError("E<> f(1, x, y) == 0"), "");
}

// Item: an iteration over an empty range is accepted and never runs.
TEST_F(LanguageValuesTest, EmptyIterationsAreAcceptedAndNeverRun)
{
    const char* const loops = "int n;\n"
                              "int f() { for (i : int[3,1]) { n++; } return n; }\n"
                              "int g() { int k = 0; for (i : int[2,4]) { k = k * 10 + i; } return k; }\n"
                              "int h() { int k = 7; for (i : int[0,-1]) { for (j : int[5,4]) { k = 0; } } return k; }";
    EXPECT_EQ(loadErrors(withEdge(loops, "", "")), "");
    expectValues({
        {loops, "f()", 0},
        {loops, "f() + n", 0},
        {loops, "g()", 234},
        {loops, "h()", 7},
    });
    // A range that is no constant is still refused.
    EXPECT_EQ(loadErrors(withEdge("int n; int f() { for (i : int[0,n]) { } return 0; }", "", "")),
              "Constant expression expected");
}

}  // namespace
