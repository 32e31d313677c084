/*
 * Checks how compileFormula turns parsed expressions into TCTL formulas: clock comparisons become
 * normalised constraints clockI - clockJ < or <= bound, discrete parts become expression adaptors
 * with a program of their own, and && and || become AndExpr and OrExpr. The fixtures compile a
 * fixed model and evaluate the parts of each constraint on the initial state, so they can be
 * compared as plain numbers. Further tests cover which bounds are marked never met, which
 * comparisons and predicates may raise, which bounds are refused for lack of a range, and the
 * location conditions that discrete predicates record.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <string>
#include <vector>

#include "model/commonbuilder.h"
#include "model/errors.h"
#include "model/formulabuilder.h"
#include "model/location.h"
#include "model/process.h"
#include "model/tctl.h"
#include "model/transition.h"
#include "compiled_model.h"

namespace {

// s has range [0, 1], so z[s] may stand for either element of z.
const char* const declarations =
    "clock x; clock y; int[0,10] n; int i; bool b; const int C = 7; clock z[2]; int[0,1] s;\n"
    "process T() { state q; init q; } system T;";

// A constraint as numbers: clockI - clockJ < or <= bound, with the index
// sets and the bound's range.
struct Constraint
{
    // i and j are clock indexes, with 0 as the reference clock: x < 5 gives i = X, j = 0.
    int32_t i;
    int32_t j;
    int32_t bound;
    bool strict;
    // clocksI and clocksJ hold every clock an indexed clock may select; lower and upper bound the
    // values the bound can take.
    std::set<int32_t> clocksI;
    std::set<int32_t> clocksJ;
    int32_t lower;
    int32_t upper;

    // EXPECT_EQ on vectors needs ==, and the << below prints a failing value, showing only the
    // sizes of the sets.
    bool operator==(const Constraint& o) const
    {
        return i == o.i && j == o.j && bound == o.bound && strict == o.strict && clocksI == o.clocksI &&
               clocksJ == o.clocksJ && lower == o.lower && upper == o.upper;
    }
};

std::ostream& operator<<(std::ostream& out, const Constraint& c)
{
    return out << c.i << " - " << c.j << (c.strict ? " < " : " <= ") << c.bound << " [" << c.lower << ", " << c.upper
               << "] sets " << c.clocksI.size() << "/" << c.clocksJ.size();
}

// A global lets the plain factory function return a formula the test built; the system argument is
// ignored.
TCTLHandle deadlockMarker;
TCTLHandle makeDeadlockMarker(const ObjectHandle<System>&)
{
    return deadlockMarker;
}

class FormulaBuilderTest : public CompiledModelTest
{
protected:
    void SetUp() override
    {
        CompiledModelTest::SetUp();
        ASSERT_TRUE(compile(declarations));
        state = initialState();
    }

    TCTLHandle formula(const std::string& text) { return builder->compileFormula(expression(text)); }

    // Bounds are evaluated on the initial state, so a bound such as n reads 0; a formula of
    // another kind is reported as a failure and yields no constraints.
    std::vector<Constraint> constraints(const TCTLHandle& f)
    {
        std::vector<Constraint> out;
        EXPECT_EQ(f->getKind(), TCTL_CLOCK);
        if (f->getKind() != TCTL_CLOCK)
            return out;
        for (const ClockConstraint& c : static_cast<ClockExpr*>(f.get())->constraints)
            out.push_back({c.clockI->evaluate(state), c.clockJ->evaluate(state), c.bound->evaluate(state), c.strict,
                           c.clocksI, c.clocksJ, c.boundLower, c.boundUpper});
        return out;
    }

    // Called without a state, a clock variable gives the index that the constraints use for it.
    int clock(const char* name) { return variable(name)->getValue(nullptr); }

    GlobalState* state = nullptr;
};

TEST_F(FormulaBuilderTest, ComparisonsBecomeNormalisedConstraints)
{
    const int X = clock("x");
    const int Y = clock("y");
    struct Case
    {
        const char* text;
        std::vector<Constraint> expected;
    };
    // x >= 3 becomes 0 - x <= -3; x == y + 2 gives both x - y <= 2 and y - x <= -2; with n in
    // [0,10] and initially 0, x - y >= n becomes y - x <= -n with bound 0 and range [-10, 0]; z[s]
    // evaluates to z[0] since s starts at 0.
    const std::vector<Case> cases = {
        {"x >= 3", {{0, X, -3, false, {}, {X}, -3, -3}}},
        {"x > 3", {{0, X, -3, true, {}, {X}, -3, -3}}},
        {"x < 5", {{X, 0, 5, true, {X}, {}, 5, 5}}},
        {"x <= C", {{X, 0, 7, false, {X}, {}, 7, 7}}},
        {"x == y + 2", {{X, Y, 2, false, {X}, {Y}, 2, 2}, {Y, X, -2, false, {Y}, {X}, -2, -2}}},
        {"x - y <= n", {{X, Y, 0, false, {X}, {Y}, 0, 10}}},
        {"x - y >= n", {{Y, X, 0, false, {Y}, {X}, -10, 0}}},
        {"!(x < 5)", {{0, X, -5, false, {}, {X}, -5, -5}}},
        {"x < 5 && y > 1", {{X, 0, 5, true, {X}, {}, 5, 5}, {0, Y, -1, true, {}, {Y}, -1, -1}}},
        {"z[s] < 4", {{clock("z[0]"), 0, 4, true, {clock("z[0]"), clock("z[1]")}, {}, 4, 4}}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(constraints(formula(c.text)), c.expected) << c.text;
}

TEST_F(FormulaBuilderTest, ConnectivesAndDiscreteParts)
{
    const int X = clock("x");
    // x != 4 cannot be one constraint, so it splits into x < 4 or x > 4, the latter as 0 - x < -4.
    TCTLHandle different = formula("x != 4");
    ASSERT_EQ(different->getKind(), TCTL_OR);
    auto* either = static_cast<OrExpr*>(different.get());
    EXPECT_EQ(constraints(either->left), (std::vector<Constraint>{{X, 0, 4, true, {X}, {}, 4, 4}}));
    EXPECT_EQ(constraints(either->right), (std::vector<Constraint>{{0, X, -4, true, {}, {X}, -4, -4}}));

    // Comparisons over clocks alone merge into one clock formula; with a discrete part, the result
    // is an AND or OR of an adaptor and a clock formula.
    const std::vector<std::pair<const char*, TCTLKind>> kinds = {
        {"i > 3", TCTL_ADAPTOR},        {"b", TCTL_ADAPTOR},
        {"x < 2 && i == 1", TCTL_AND},  {"x < 2 || i == 1", TCTL_OR},
        {"x < 2 && y < 3", TCTL_CLOCK}, {"T.q", TCTL_ADAPTOR},
    };
    for (const auto& [text, kind] : kinds)
        EXPECT_EQ(formula(text)->getKind(), kind) << text;
    EXPECT_TRUE(formula("i == 0 && b == false")->evaluate(state));
}

TEST_F(FormulaBuilderTest, FormulaCodeIsCompiledApart)
{
    // A formula has a program of its own: verifications never make the
    // shared program grow.
    int32_t before = builder->getProgram()->size();
    formula("i + 1 > 0");
    EXPECT_EQ(builder->getProgram()->size(), before);
    // Right operands are built first, so their code lies first.
    TCTLHandle f = formula("i == 1 && (x < 2 && n == 3)");
    ASSERT_EQ(f->getKind(), TCTL_AND);
    auto* both = static_cast<AndExpr*>(f.get());
    auto* right = static_cast<AndExpr*>(both->right.get());
    // Reaches through an adaptor to its ProgramExpression, which holds only for discrete parts.
    auto code = [](const TCTLHandle& h) {
        auto* adaptor = static_cast<TCTLExpressionAdaptor*>(h.get());
        return static_cast<ProgramExpression*>(adaptor->expression.get());
    };
    // n == 3, the inner right operand, sits at entry 0 of the formula program, which both adaptors
    // share and which is not the builder's program.
    EXPECT_EQ(code(right->right)->entry, 0);
    EXPECT_LT(code(right->right)->entry, code(both->left)->entry);
    EXPECT_EQ(code(right->right)->program.get(), code(both->left)->program.get());
    EXPECT_NE(code(both->left)->program.get(), builder->getProgram().get());
    EXPECT_EQ(builder->getProgram()->size(), before);
}

TEST_F(FormulaBuilderTest, ClockPartOfAGuard)
{
    // extractClockGuard keeps only the clock conjuncts and returns an empty handle when there are
    // none.
    const std::vector<std::pair<const char*, const char*>> cases = {
        {"x < 5 && i == 1", "x < 5"},
        {"i == 1", ""},
        {"(x < 5 && i == 1) && y > 2", "x < 5 && y > 2"},
        {"x < 5 && y - x <= 3 && b", "x < 5 && y - x <= 3"},
    };
    for (const auto& [text, expected] : cases) {
        KLOB::ExpressionHandle part = extractClockGuard(expression(text));
        EXPECT_EQ(part.empty() ? "" : part.toString(), expected) << text;
    }
    KLOB::ExpressionHandle guard = expression("(x < 5 && i == 1) && y > 2");
    KLOB::ExpressionHandle part = extractClockGuard(guard);
    // Here the part containing y > 2 has the guard type of guard[1], while the upper bounds x < 5
    // && y < 2 give the invariant type.
    EXPECT_EQ(part.getType(), guard[1].getType());
    EXPECT_EQ(part.getType(), KLOB::TypeHandle::guardBase());
    EXPECT_EQ(extractClockGuard(expression("x < 5 && y < 2")).getType(), KLOB::TypeHandle::invariantBase());
    EXPECT_TRUE(extractClockGuard(KLOB::ExpressionHandle()).empty());
}

TEST_F(FormulaBuilderTest, UnsupportedFormulasAreRefused)
{
    // With no factory, a deadlock formula is refused as a Bug; the saved factory is put back
    // afterwards so later tests see the original.
    DeadlockFormulaFactory saved = getDeadlockFormulaFactory();
    setDeadlockFormulaFactory(nullptr);
    KLOB::ExpressionHandle deadlock = KLOB::ExpressionHandle::createDeadlock(KLOB::SourcePosition());
    deadlock.setType(KLOB::TypeHandle::constraintBase());
    try {
        builder->compileFormula(deadlock);
        ADD_FAILURE();
    } catch (const Bug& e) {
        EXPECT_STREQ(e.what(), "Operation 526 not supported.");
    }
    // The marker is built before the factory is installed, and compileFormula must return that
    // same object.
    deadlockMarker = formula("b");
    setDeadlockFormulaFactory(makeDeadlockMarker);
    EXPECT_EQ(builder->compileFormula(deadlock).get(), deadlockMarker.get());
    setDeadlockFormulaFactory(saved);
    // Clearing the global releases the marker once the test is done.
    deadlockMarker = TCTLHandle();

    KLOB::RangeEvaluator valuation(model->getConstantValuation());
    Compiler compiler(builder->getProgram(), builder->getVariables(), valuation, builder->getVariables()->at(0));
    try {
        // A bare clock x is not a comparison, so normalising it throws Bug.
        builder->buildClockConstraint(builder->getVariables()->at(0), valuation, compiler, expression("x"));
        ADD_FAILURE();
    } catch (const Bug& e) {
        EXPECT_STREQ(e.what(), "Cannot normalise constraint of this kind");
    }
}

TEST_F(FormulaBuilderTest, LongConjunctionsBuildWithoutRecursion)
{
    // The 20000 clock conjuncts merge into a single clock formula with one constraint each.
    std::string text = "x < 1000";
    for (int k = 1; k < 20000; ++k)
        text += " && x < 1000";
    EXPECT_EQ(constraints(formula(text)).size(), 20000u);
    // A discrete first conjunct followed by 19999 clock conjuncts still gives an invariant-typed
    // clock part.
    std::string mixed = "i == 0";
    for (int k = 1; k < 20000; ++k)
        mixed += " && y < 5";
    EXPECT_EQ(extractClockGuard(expression(mixed)).getType(), KLOB::TypeHandle::invariantBase());
}

}  // namespace

namespace {

class NeverMetBoundTest : public CompiledModelTest
{
protected:
    // Every constraint of a formula, through its connectives.
    static void collect(TCTLExpression* f, std::vector<const ClockConstraint*>& out)
    {
        // Only ClockExpr adds constraints, and AND and OR are searched through both sides;
        // adaptors add nothing. The pointers are valid only while the formula's handle lives.
        if (auto* clock = dynamic_cast<ClockExpr*>(f)) {
            for (const ClockConstraint& c : clock->constraints)
                out.push_back(&c);
        } else if (auto* either = dynamic_cast<OrExpr*>(f)) {
            collect(either->left.get(), out);
            collect(either->right.get(), out);
        } else if (auto* both = dynamic_cast<AndExpr*>(f)) {
            collect(both->left.get(), out);
            collect(both->right.get(), out);
        }
    }
};

}  // namespace

TEST_F(NeverMetBoundTest, BoundsThatAlwaysDivideByZeroAreMarked)
{
    ASSERT_TRUE(compile("clock x; clock y; const int Z = 0; const int K = 4; int[0,1] n; int[0,0] zero;\n"
                        "int f() { return 3; }\n"
                        "process T() { state q; init q; } system T;"));
    struct Case
    {
        const char* text;
        bool neverMet;
        size_t constraints;
    };
    // zero is declared int[0,0], so n / zero divides by 0 in every state; n - n has the range [-1,
    // 1] by ranges alone and is not treated as always 0.
    const std::vector<Case> cases = {
        {"y >= 4 / (Z - Z)", true, 1},
        {"y >= 4 % (Z - Z)", true, 1},
        {"y < K / Z", true, 1},
        {"x - y <= 1 + n / zero", true, 1},
        {"y >= -(n % Z)", true, 1},
        {"y >= (4 / Z > 0 ? 1 : 2)", true, 1},
        {"y >= 1 + 4 / Z + f()", true, 1},
        {"x == 4 / Z", true, 2},
        {"x != 4 / Z", true, 2},
        {"!(y >= 4 / Z)", true, 1},
        // Divisors that can be other than 0, and parts the code may skip.
        {"y >= 4 / (n - n)", false, 1},
        {"y >= K / 2", false, 1},
        {"y >= (n > 0 && 4 / Z > 0)", false, 1},
        {"y >= (n > 0 || 4 / Z > 0)", false, 1},
        {"y >= (n > 0 ? 4 / Z : 2)", false, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        std::vector<const ClockConstraint*> found;
        TCTLHandle f = builder->compileFormula(expression(c.text));
        collect(f.get(), found);
        ASSERT_EQ(found.size(), c.constraints);
        for (const ClockConstraint* k : found)
            EXPECT_EQ(k->neverMet, c.neverMet);
    }
    // The rows bound a quotient by a divisor that can be 0.
    std::vector<const ClockConstraint*> found;
    TCTLHandle f = builder->compileFormula(expression("y >= 4 / (n - n)"));
    collect(f.get(), found);
    ASSERT_EQ(found.size(), 1u);
    // The divisor n - n ranges over [-1, 1], so the quotient 4 / (n - n) lies in [-4, 4].
    EXPECT_EQ(found[0]->boundLower, -4);
    EXPECT_EQ(found[0]->boundUpper, 4);
}

// Whether a clock comparison may raise: through its bound's code, where the
// ranges of the operands of its divisions, shifts and indexes allow it, or a
// value the zones cannot hold.  A conjunction tests a discrete conjunct before
// the clock comparisons left of it only where none of them may.
TEST_F(NeverMetBoundTest, ClockComparisonsMayRaiseOnlyThroughTheirBound)
{
    ASSERT_TRUE(compile("clock x; clock y; clock c[2]; const int K = 4; int[0,1] n; int[0,2147483647] wide;\n"
                        "int[0,1] i; process T() { state q; init q; } system T;"));
    struct Case
    {
        const char* text;
        bool mayRaise;
    };
    // With n in [0,1], n + 1 lies in [1,2] and is never 0, while n - 1 lies in [-1,0] and may be;
    // i + 1 in [1,2] may index past the two elements of c.
    const std::vector<Case> cases = {
        {"x < 3", false},
        {"x < K * 2", false},
        {"x <= n", false},
        {"x - y >= n + 1", false},
        {"x == n", false},
        {"x < 3 / n", true},
        {"x <= 3 % n + 1", true},
        {"3 / n < x", true},
        // Divisors, shift counts and indexes by their ranges.
        {"x < 3 / (n + 1)", false},
        {"x < 3 / (n - 1)", true},
        {"x < 3 % (n + 1) + 1", false},
        {"x < 1 << n", false},
        {"x < 4 >> (n - 1)", true},  // a negative count raises
        {"x < 8 >> n", false},
        {"x < wide", true},  // beyond what the zones hold
        {"c[i] < 2", false},
        {"c[i + 1] < 2", true},
        {"c[1 - i] < 3 / (i + 1)", false},
        {"c[i] < 3 / i", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        TCTLHandle f = builder->compileFormula(expression(c.text));
        ASSERT_EQ(f->getKind(), TCTL_CLOCK);
        auto* clock = static_cast<ClockExpr*>(f.get());
        EXPECT_EQ(clock->mayRaise(), c.mayRaise);
        const TCTLHandle discrete = builder->compileFormula(expression("n == 0"));
        // Index 1 has only a discrete conjunct to its left, so it is false; index 2 comes after f,
        // so it follows f's mayRaise.
        const std::vector<TCTLHandle> conjunction = {discrete, f, discrete};
        EXPECT_FALSE(clockMayRaiseBefore(conjunction, 1));
        EXPECT_EQ(clockMayRaiseBefore(conjunction, 2), c.mayRaise);
    }
}

// A discrete predicate may raise where the ranges of the operands of its
// divisions, shifts and indexes allow it, or through a call.  The flag the
// compiler reads (operandsInRange) says the same on its own: a call's
// operands never count as in range, whatever their ranges.
TEST_F(NeverMetBoundTest, PredicatesMayRaiseOnlyWhereTheirOperandsRangesAllow)
{
    ASSERT_TRUE(compile("int[0,1] n; int[0,3] a[2]; int[0,2] b[2][3]; int[-1,1] s;\n"
                        "int f() { return 1; }\nint g(int k) { return k; }\n"
                        "process T() { state q; init q; } system T;"));
    struct Case
    {
        const char* text;
        bool mayRaise;
    };
    // a[0] / 2 lies in [0,1], a valid second index of b, but a[0] itself reaches 3; n + 1 reaches
    // 2, past b's two rows; s in [-1,1] may be a negative count or a zero divisor.
    const std::vector<Case> cases = {
        {"n == 0 && 3 / (n + 1) == 3", false},
        {"n == 0 || 3 % (n + 1) == 0", false},
        {"(n == 0 ? a[n] : a[1 - n]) != 2", false},
        {"b[n][a[0] / 2] == 1", false},
        {"b[n + 1][0] == 1", true},
        {"b[n][a[0]] == 1", true},
        {"(1 << n) + (8 >> a[n]) > -s", false},
        {"(1 << s) == 2", true},
        {"3 / s == 3", true},
        {"!(n == 0) && 3 / n == 3", true},
        {"f() == 1", true},
        {"g(n + 1) == 1", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        TCTLHandle f = builder->compileFormula(expression(c.text));
        ASSERT_EQ(f->getKind(), TCTL_ADAPTOR);
        const auto* predicate = static_cast<TCTLExpressionAdaptor*>(f.get());
        EXPECT_EQ(predicate->mayRaise(), c.mayRaise);
        // In every row, calls included, operandsInRange is exactly the opposite of mayRaise.
        EXPECT_EQ(predicate->operandsInRange, !c.mayRaise);
        EXPECT_EQ(formulaMayRaise(*f), c.mayRaise);
    }
}

TEST_F(NeverMetBoundTest, BoundsWithoutARangeAreRefused)
{
    // The refusal names the first cause met, where it is known: a call's
    // return type without a range, arithmetic that may wrap, or (in a
    // property, whose constants are the global ones) a declared range or
    // constant elements that a template parameter sets.
    ASSERT_TRUE(compile("clock x; clock y; int[0,10] n; int[0,2147483647] k; int f() { return 3; }\n"
                        "int[0,5] g() { return 3; } const int M = 2147483647;\n"
                        "const int L = -2147483647 - 1; int[L,0] low;\n"
                        "process T() { state q; init q; }\n"
                        "process R(const int K) { int[0,K] v; const int D[2] = {0, K}; state q; init q; }\n"
                        "Q = R(2); system T, Q;"));
    const std::string noRange = "the return type of f has no range";
    const std::string wraps = "its arithmetic may overflow 32 bits";
    const std::vector<std::pair<const char*, std::string>> refused = {
        {"y >= f()", "The range of f() cannot be evaluated: " + noRange},
        {"y >= (n > 2 ? f() : 1)", "The range of n > 2 ? f() : 1 cannot be evaluated: " + noRange},
        {"x <= n + M", "The range of n + M cannot be evaluated: " + wraps},
        {"x - y < n * 300000000", "The range of n * 300000000 cannot be evaluated: " + wraps},
        {"x <= -low", "The range of -low cannot be evaluated: " + wraps},
        // The call comes first; the wrap of a product over every int
        // follows from it.
        {"x <= f() * M", "The range of f() * M cannot be evaluated: " + noRange},
        {"x <= Q.v", "The range of Q.v cannot be evaluated: the declared range of v depends on a parameter of its "
                     "template"},
        // Every int for an element, then a sum of them that may wrap: the
        // elements are the cause.
        {"x <= Q.D[0] + Q.D[1]", "The range of Q.D[0] + Q.D[1] cannot be evaluated: the elements of D depend on a "
                                 "parameter of its template"},
    };
    for (const auto& [text, message] : refused) {
        SCOPED_TRACE(text);
        try {
            builder->compileFormula(expression(text));
            ADD_FAILURE();
        } catch (const CannotEvaluateExpression& e) {
            EXPECT_EQ(e.what(), message);
        }
    }
    // A wide declared range is a range all the same.
    for (const char* text : {"x <= k", "y >= g()", "x <= k - n"})
        EXPECT_NO_THROW(builder->compileFormula(expression(text))) << text;

    // In a model the guard or invariant refuses the model; a bound that
    // always raises is kept, marked.
    ASSERT_TRUE(load("clock y; int f() { return 3; }\n"
                     "process T(const int A) { state a, b; init a; trans a -> b { guard y >= f() + A; }; }\n"
                     "P = T(0); system P;"));
    // load parses the model without building it; build on a new CommonBuilder then raises the
    // guard's refusal inside the test.
    builder = ObjectHandle<CommonBuilder>(new CommonBuilder(model.get()));
    try {
        builder->build();
        ADD_FAILURE();
    } catch (const CannotEvaluateExpression& e) {
        EXPECT_STREQ(e.what(), "The range of f() + A cannot be evaluated: the return type of f has no range");
    }
    ASSERT_TRUE(compile("clock y;\n"
                        "process T(const int A) { state a { y <= 4 % (A - A) }, b; init a;\n"
                        "  trans a -> b { guard y >= 4 / (A - A); }; }\n"
                        "P = T(0); system P;"));
    std::vector<const ClockConstraint*> found;
    // The invariant of location 0 and the clock guard of transition 0 each give one constraint;
    // both divide by A - A, which is 0 with A = 0, and are kept but marked.
    collect(system->getProcess(0)->locations[0]->invariant.get(), found);
    collect(system->getProcess(0)->getTransitions()[0]->clockGuard.get(), found);
    ASSERT_EQ(found.size(), 2u);
    EXPECT_TRUE(found[0]->neverMet);
    EXPECT_TRUE(found[1]->neverMet);
}

namespace {

// P and Q are processes 0 and 1, and the locations a, b, c of each are 0, 1, 2, so P.b reads 0.1.
class LocationConditionTest : public CompiledModelTest
{
protected:
    void SetUp() override
    {
        CompiledModelTest::SetUp();
        ASSERT_TRUE(compile("clock x; int i;\n"
                            "process T() { state a, b, c; init a; }\n"
                            "P = T(); Q = T();\n"
                            "system P, Q;"));
    }

    // The conditions as "process.location" texts.
    static std::vector<std::string> texts(const std::vector<LocationCondition>& conditions)
    {
        std::vector<std::string> out;
        for (const LocationCondition& c : conditions)
            out.push_back(std::to_string(c.process) + "." + std::to_string(c.location));
        return out;
    }
};

}  // namespace

TEST_F(LocationConditionTest, DiscreteFormulasKnowTheLocationsTheyRequire)
{
    using Texts = std::vector<std::string>;
    struct Case
    {
        const char* text;
        Texts whereTrue;
        Texts whereFalse;
    };
    // whereTrue lists locations the predicate requires and whereFalse locations that together make
    // it false: !(P.a || !Q.c) is !P.a && Q.c and requires only 1.2, while !(P.a && Q.b) fails
    // when both 0.0 and 1.1 hold.
    const std::vector<Case> cases = {
        {"P.b", {"0.1"}, {}},
        {"P.b && Q.c && i == 2", {"0.1", "1.2"}, {}},
        {"P.b || Q.c", {}, {}},
        {"!P.b", {}, {"0.1"}},
        {"!(P.a || !Q.c)", {"1.2"}, {}},
        {"!(P.a && Q.b)", {}, {"0.0", "1.1"}},
        {"i > 0", {}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        TCTLHandle f = builder->compileFormula(expression(c.text));
        ASSERT_EQ(f->getKind(), TCTL_ADAPTOR);
        auto* predicate = static_cast<TCTLExpressionAdaptor*>(f.get());
        Texts whereTrue = texts(predicate->whereTrue);
        Texts whereFalse = texts(predicate->whereFalse);
        // Sorted so the comparison does not depend on the order in which conditions were
        // collected.
        std::sort(whereTrue.begin(), whereTrue.end());
        std::sort(whereFalse.begin(), whereFalse.end());
        EXPECT_EQ(whereTrue, c.whereTrue);
        EXPECT_EQ(whereFalse, c.whereFalse);
        // The negation holds where the predicate fails.
        TCTLHandle negation = f->negate();
        auto* negated = static_cast<TCTLExpressionAdaptor*>(negation.get());
        EXPECT_EQ(texts(negated->whereTrue), texts(predicate->whereFalse));
        EXPECT_EQ(texts(negated->whereFalse), texts(predicate->whereTrue));
    }
    // Inside a formula with clocks, each discrete part on its own.
    TCTLHandle mixed = builder->compileFormula(expression("P.c && x > 2"));
    ASSERT_EQ(mixed->getKind(), TCTL_AND);
    auto* left = dynamic_cast<TCTLExpressionAdaptor*>(static_cast<AndExpr*>(mixed.get())->left.get());
    ASSERT_NE(left, nullptr);
    EXPECT_EQ(texts(left->whereTrue), Texts{"0.2"});
}
