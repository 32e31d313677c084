/*
 * Tests the model-language type checker in two ways. Whole models are loaded from text and their
 * joined error and warning messages are compared with expected strings. Single expressions are
 * parsed against one shared, already checked model and reduced to a type class or to their error
 * messages. Each test is mostly a table run through expectModelCases or expectExpressionCases.
 * Further tests look at what checking adds to a model, at error paths and columns, at property
 * checks and at the length cap on initialiser exception messages.
 */
#include <gtest/gtest.h>

#include <string>

#include "model_helpers.h"
#include "modellang/loader.h"
#include "modellang/typechecker.h"

using namespace KLOB;
using testing_support::loadText;
using testing_support::messages;

namespace {

// Smallest complete process and system line. It starts with a space so that any declaration text
// can be put in front of it to form a loadable model.
const char* const process = " process P() { state a; init a; } system P;";

// One whole-model case. errors and warnings hold every expected message in report order, separated
// by " | ", and are empty when none is expected.
struct ModelCase
{
    std::string text;
    std::string errors;
    std::string warnings;
};

// Loads each case into a fresh model and compares its error and warning text. The case text is
// streamed into every failure so the failing row can be found in the table.
void expectModelCases(const ModelCase* begin, const ModelCase* end)
{
    for (const ModelCase* c = begin; c != end; ++c) {
        auto built = loadText(c->text);
        EXPECT_EQ(built->errorText(), c->errors) << c->text;
        EXPECT_EQ(built->warningText(), c->warnings) << c->text;
        // Warnings alone do not fail a model: ok must be true exactly when no error is expected,
        // as the "assign i == 1" row further down shows.
        EXPECT_EQ(built->ok, c->errors.empty()) << c->text;
    }
}

// Range bounds and array sizes must be constant integer expressions. Initialisers must match the
// shape of their type and stay inside its range. Parameterised ranges may appear neither in
// records nor with an array initialiser. A bool bound such as int[0,true] is accepted like an
// integer.
TEST(TypeChecker, DeclaredTypesAndInitialisers)
{
    const std::string P = process;
    const ModelCase cases[] = {
        {"int[5,2] x;" + P, "Invalid integer range | Invalid integer range", ""},
        {"int a[0];" + P, "Invalid array size", ""},
        {"int N; int[0,N] x;" + P, "Constant expression expected", ""},
        {"int[0,true] x;" + P, "", ""},
        {"clock c; int a[c];" + P, "Integer expression expected", ""},
        {"process P(const int K) { struct { int[0,K] f; } s; state a; init a; } Q = P(3); system Q;",
         "Parameterised types not allowed in records. | Parameterised types not allowed in records.", ""},
        {"process P(const int K) { int[0,K] x; state a; init a; } Q = P(3); system Q;", "", ""},
        {"process P(int K) { int[0,K] x; state a; init a; } Q = P(3); system Q;", "Constant expression expected", ""},
        {"int[0,3] x = 4;" + P, "Initialiser is out of range", ""},
        {"int[0,3] x = 3;" + P, "", ""},
        {"bool b = { 1 };" + P, "Invalid initialiser", ""},
        {"clock x; bool b = x;" + P, "Constant expression expected", ""},
        {"int i; int j = i;" + P, "Constant expression expected", ""},
        {"struct { int a; bool b; } s = { b: true, a: 1 };" + P, "", ""},
        {"struct { int a; bool b; } s = { 1 };" + P, "Incomplete initialiser", ""},
        {"struct { int a; bool b; } s = { 1, true, 2 };" + P, "Excess elements in intialiser", ""},
        {"struct { int a; bool b; } s = { c: 1 };" + P, "Unknown field | Incomplete initialiser", ""},
        {"struct { int a; bool b; } s = { a: 1, a: 2 };" + P,
         "Multiple initialisers for field | Incomplete initialiser", ""},
        {"struct { int a; } s = 1;" + P, "Invalid initialiser for struct", ""},
        {"int a[2] = { 1, 2, 3 };" + P, "Excess elements in array initialiser", ""},
        {"int a[2] = { 1 };" + P, "Missing fields in initialiser", ""},
        {"int a[2] = { x: 1, 2 };" + P, "Unknown field specified in initialiser", ""},
        {"int a[2] = 1;" + P, "Invalid array initialiser", ""},
        {"int[0,1] a[2][2] = { { 0, 1 }, { 1, 2 } };" + P, "Initialiser is out of range", ""},
        {"process P(const int N) { int a[N] = { 1 }; state s; init s; } Q = P(1); system Q;",
         "Arrays with parameterized size cannot have an initialiser", ""},
        // Inside a function, parameters and locals are not constants.
        {"int f(int n) { int[0,n] x; return 0; }" + P, "Constant expression expected", ""},
        {"int f() { const int k = 2; int[0,k] x; return 0; }" + P, "Constant expression expected", ""},
        // A call is never constant.
        {"int f() { return 1; } const int N = f();" + P, "Constant expression expected", ""},
        {"int x; int inc() { x++; return x; } int y = inc();" + P, "Constant expression expected", ""},
        {"void f() { for (i : int[0,3]) { } }" + P, "", ""},
        {"void f() { for (i : chan) { } }" + P, "Loop variable must have an integer type", ""},
        {"void f() { int[0,1] v = 2; }" + P, "Initialiser is out of range", ""},
    };
    expectModelCases(std::begin(cases), std::end(cases));
}

// After a successful load the checker has filled in the model. N = 3 is in the constant valuation,
// and the named initialiser { b: 2 > 1, a: 5 } is reordered into field order as a list of two. inc
// records x as the one variable it changes.
TEST(TypeChecker, CompletesTheModel)
{
    auto built = loadText("const int N = 3; struct { int a; bool b; } s = { b: 2 > 1, a: 5 }; "
                          "int x; void inc() { x++; }" +
                          std::string(process));
    ASSERT_TRUE(built->ok) << built->errorText();
    VariableDecl* n = built->global("N");
    ASSERT_NE(n, nullptr);
    auto& valuation = built->model->getConstantValuation();
    ASSERT_EQ(valuation.count(n->symbol), 1u);
    EXPECT_EQ(valuation.at(n->symbol).toString(), "3");
    ExpressionHandle s = built->global("s")->initialiser;
    ASSERT_EQ(s.getKind(), KindList);
    ASSERT_EQ(s.getSize(), 2);
    EXPECT_EQ(s.get(0).toString(), "5");
    // The field value is kept as written, "2 > 1", not folded to a number.
    EXPECT_EQ(s.get(1).toString(), "2 > 1");
    FunctionDecl& inc = built->model->getGlobals().functions.front();
    ASSERT_EQ(inc.changes.size(), 1u);
    EXPECT_EQ(inc.changes.begin()->getName(), "x");
}

struct ExpressionCase
{
    const char* text;
    const char* result;  // the class of the type, or the error message
};

// Declarations shared by every expression case. p and q share the range [0,3], while k has [0,4]
// and m has [1,2], so range matching of arguments, references and inline-if branches can be
// tested. s1 and s2 share one struct declaration and t1 has its own, so the cases can check that
// records of different declarations do not mix.
const char* const declarations =
    "clock x, y; int i, j; int[0,3] p, q; int[0,4] k; int[1,2] m; bool b; const int N = 2; "
    "int a[5]; chan c; urgent chan u; broadcast chan bc; "
    "struct { int f; } s1, s2; struct { int f; } t1; "
    "int f(int v) { return v; } int g(int[0,3] v) { return v; } int h(int[0,3] &r) { return r; } "
    "int cr(const int[0,4] &r) { return r; } void pc(chan &d) { } void uc(urgent chan &d) { }";

// Reduces a type to a short class name. int and bool both give "int", since the cases treat
// booleans as integers, and any record gives "record". Every other base is named by describeType,
// e.g. clock, diff, invariant, guard, constraint or void.
std::string classOf(const ExpressionHandle& e)
{
    TypeHandle base = e.getType().getBase();
    if (base == TypeHandle::intBase() || base == TypeHandle::boolBase())
        return "int";
    if (base == TypeHandle::recordBase())
        return "record";
    return testing_support::describeType(base);
}

// Loads the declarations once and stops the test if they fail to check. Each expression then gets
// its own ErrorCollector, so messages never carry over between cases.
void expectExpressionCases(const ExpressionCase* begin, const ExpressionCase* end)
{
    auto built = loadText(declarations + std::string(process));
    ASSERT_TRUE(built->ok) << built->errorText();
    for (const ExpressionCase* c = begin; c != end; ++c) {
        ErrorCollector errors;
        ExpressionHandle e = loadExpression(c->text, &errors, built->model.get(), true);
        // If the checker reported anything, the joined messages are the result and the type is not
        // looked at.
        std::string result = errors.hasErrors() ? messages(errors.getErrors()) : classOf(e);
        EXPECT_EQ(result, c->result) << c->text;
    }
}

// Clock plus or minus an integer stays a clock, and clock minus clock is a diff. An upper bound
// such as x < 5 or 5 >= x is an invariant, while a lower bound or an equality is a guard. A
// conjunction of an invariant with an integer test stays an invariant. != and any disjunction or
// negation give a constraint.
TEST(TypeRules, OperatorsByOperandClass)
{
    const ExpressionCase cases[] = {
        {"i + 1", "int"},
        {"x + 1", "clock"},
        {"1 + x", "clock"},
        {"x - 1", "clock"},
        {"x - y", "diff"},
        {"x - y + 1", "diff"},
        {"1 + (x - y)", "diff"},
        {"2 - x", "Invalid operands to binary operator"},
        {"x * 2", "Invalid operands to binary operator"},
        {"x + y", "Invalid operands to binary operator"},
        {"x < 5", "invariant"},
        {"x <= y", "invariant"},
        {"5 < x", "guard"},
        {"x - y < 3", "invariant"},
        {"3 < x - y", "invariant"},
        {"5 >= x", "invariant"},
        {"x >= 5", "guard"},
        {"x > 5", "guard"},
        {"x > i + 1", "guard"},
        {"x > (y < 3)", "Invalid operands to binary operator"},
        {"x >= (y > 3)", "Invalid operands to binary operator"},
        {"x == 5", "guard"},
        {"x == y", "guard"},
        {"x != 5", "constraint"},
        {"x < 5 || y > 2", "constraint"},
        {"x < 5 && i == 2", "invariant"},
        {"x < 5 && y > 2", "guard"},
        {"x > 2 && x != 3", "constraint"},
        {"!(x < 5)", "constraint"},
        {"!i", "int"},
        {"-i", "int"},
        {"-x", "Invalid operation for type"},
        {"!c", "Invalid operation for type"},
        {"i < j && b", "int"},
        {"s1 == s2", "int"},
        {"s1 != t1", "Invalid operands to binary operator"},
    };
    expectExpressionCases(std::begin(cases), std::end(cases));
}

// Index checks are static: a has indices 0 to 4, so a[N + 3] with N = 2 is a[5] and is rejected. A
// reference parameter needs a left value of the same range, so h(p) passes but h(k) does not. A
// const reference accepts the narrower m. An inline if is a left value only when both branches
// have one type, so (b ? p : q) is one and (b ? p : k) is not.
TEST(TypeRules, AssignmentsIndicesCallsAndInlineIf)
{
    const ExpressionCase cases[] = {
        {"a[4]", "int"},
        {"a[5]", "Array index out of range"},
        {"a[-1]", "Array index out of range"},
        {"a[N + 3]", "Array index out of range"},
        {"a[i]", "int"},
        {"a[true]", "int"},
        {"i[0]", "Array expected here"},
        {"a[x]", "Integer expected here"},
        {"i++", "int"},
        {"b++", "Argument must be an integer value"},
        {"N++", "Left hand side value expected"},
        {"--a[1]", "int"},
        {"i = 3", "int"},
        {"x = 0", "clock"},
        {"i = x", "Incompatible types"},
        {"c = c", "Incompatible types"},
        {"s1 = s2", "record"},
        {"s1 = t1", "Incompatible types"},
        {"N = 1", "Left hand side value expected"},
        {"i += 2", "int"},
        {"x += 2", "Non-integer types must use regular assignment operator."},
        {"b ? x : y", "clock"},
        {"b ? 1 : x", "Incompatible arguments to inline if"},
        {"x ? 1 : 2", "First argument of inline if must be an integer"},
        {"b ? c : u", "Incompatible arguments to inline if"},
        {"(b ? p : q) = 3", "int"},
        {"(b ? p : k) = 3", "Left hand side value expected"},
        {"f(1)", "int"},
        {"f(1, 2)", "Too many arguments"},
        {"f()", "Too few arguments"},
        {"i(1)", "A function name was expected here"},
        {"g(5)", "Range of argument is outside of the range of the formal parameter"},
        {"g(3)", "int"},
        {"h(k)", "Range of argument does not match range of formal parameter"},
        {"h(p)", "int"},
        {"h(1)", "Reference parameter requires left value argument"},
        {"cr(m)", "int"},
        {"f(x)", "Incompatible argument"},
        {"pc(u)", "Incompatible channel type"},
        {"uc(c)", "void"},
    };
    expectExpressionCases(std::begin(cases), std::end(cases));
}

// Constants are moved to the bound side before the limit applies. x - 1 <= 1073741822 becomes x <=
// 1073741823 and fails, while x + 1 <= 1073741823 becomes x <= 1073741822 and passes. With N = 2,
// 1073741820 + N + 1 is 1073741823 and fails. x - y + 1073741823 < 1 becomes x - y < -1073741822
// and passes. Resets are checked like bounds, while x < i and pure integer comparisons are not
// limited here.
TEST(TypeRules, ClockBoundsTheZonesCannotHold)
{
    // 1073741823 (0x3fffffff) is the first bound value without an encoding;
    // the bound is what the comparison compares the clock difference with.
    const ExpressionCase cases[] = {
        {"x < 1073741822", "invariant"},
        {"x < 1073741823", "Clock bound out of range"},
        {"x >= 1073741823", "Clock bound out of range"},
        {"x > -1073741823", "Clock bound out of range"},
        {"x >= -1073741822", "guard"},
        {"x == 1073741823", "Clock bound out of range"},
        {"x != 1073741823", "Clock bound out of range"},
        {"1073741823 <= x", "Clock bound out of range"},
        {"x - y <= 1073741823", "Clock bound out of range"},
        {"x - 1 <= 1073741822", "Clock bound out of range"},
        {"x + 1 <= 1073741823", "invariant"},
        {"x - y + 1073741823 < 1", "invariant"},
        {"x <= 1073741820 + N + 1", "Clock bound out of range"},
        {"x < 10000000000", "Clock bound out of range"},
        {"x < i", "invariant"},
        {"x < 5 && y > 1073741823", "Clock bound out of range"},
        {"x = 1073741822", "clock"},
        {"x = 1073741823", "Clock bound out of range"},
        {"x = 1073741820 + N + 1", "Clock bound out of range"},
        {"x = i", "clock"},
        {"i < 1073741823", "int"},
    };
    expectExpressionCases(std::begin(cases), std::end(cases));

    // In a model the error stands at the guard, the invariant or the update
    // that holds the bound; in a property at the property.
    const std::string d = "clock x, y;";
    // Puts the labels on a self loop of a one-location process placed after the clock
    // declarations.
    auto edge = [&](const std::string& labels) {
        return d + " process P() { state a; init a; trans a -> a { " + labels + " }; } system P;";
    };
    // Each bound error is reported once, whether it stands in a guard, an update or a location
    // invariant. The last row shows that the largest allowed value raises nothing.
    const ModelCase models[] = {
        {edge("guard y == 1073741823;"), "Clock bound out of range", ""},
        {edge("guard x < 1073741822; assign x = 1073741823;"), "Clock bound out of range", ""},
        {d + " process P() { state a { x <= 1073741823 }; init a; } system P;", "Clock bound out of range", ""},
        {edge("guard y == 1073741822; assign x = 1073741822;"), "", ""},
    };
    expectModelCases(std::begin(models), std::end(models));
}

// Clock guards are refused on urgent edges and on broadcast receivers but accepted on broadcast
// senders. Guards and invariants must be side-effect free and of the right class: x != 1 is no
// guard and x > 3 is no invariant. An update without effect only warns, unless it is also of the
// wrong type. Process arguments must be constant, so v and a[i] are refused while 2 and a[2] pass.
TEST(TypeChecker, LabelsInstancesAndFunctionBodies)
{
    auto model = [](const std::string& declarations, const std::string& edge) {
        return declarations + " process P() { state a; init a; trans a -> a { " + edge + " }; } system P;";
    };
    const std::string d = "clock x; int i; urgent chan u; broadcast chan bc; chan c;";
    const ModelCase cases[] = {
        {model(d, "guard x > 3; sync u!;"), "Clock guards are not allowed on urgent edges.", ""},
        {model(d, "guard i == 2; sync u!;"), "", ""},
        {model(d, "guard x > 3; sync bc?;"), "Clock guards are not allowed on broadcast receivers.", ""},
        {model(d, "guard x > 3; sync bc!;"), "", ""},
        {model(d, "sync i!;"), "Channel expected", ""},
        {model(d, "guard i = 1;"), "Guard must be side effect free", ""},
        {model(d, "guard x != 1;"), "Invalid guard", ""},
        {model(d, "assign i == 1;"), "", "Expression does not have any effect"},
        {model(d, "assign x == 1;"), "Invalid assignment expression", "Expression does not have any effect"},
        {model(d, "assign i = 1, x = 0;"), "", ""},
        {model(d, ""), "", ""},
        {model(d, "assign i = 1, c;"), "Arguments must be of integer, clock or record type", ""},
        {d + " process P() { state a { x > 3 }; init a; } system P;", "Invalid invariant expression", ""},
        {d + " process P() { state a { x <= 3 }; init a; } system P;", "", ""},
        {d + " process P() { state a { (i = 1) == 1 }; init a; } system P;", "Invariant must be side effect free", ""},
        {"int v; process P(int w) { state s; init s; } Q = P(v); system Q;", "Incompatible argument", ""},
        {"process P(int w) { state s; init s; } Q = P(2); system Q;", "", ""},
        {"int i; int a[3]; process P(int &r) { state s; init s; } Q = P(a[i]); system Q;", "Incompatible argument", ""},
        {"int a[3]; process P(int &r) { state s; init s; } Q = P(a[2]); system Q;", "", ""},
        {"int v; process P(int &r) { state s; init s; } Q = P(v = 1); system Q;", "Argument must be side effect free",
         ""},
        {"process P(int[0,3] w) { state s; init s; } Q = P(7); system Q;",
         "Range of argument is outside of the range of the formal parameter", ""},
        {"clock x; void f() { while (x) { } }" + std::string(process), "Boolean expected here", ""},
        {"chan c; void f() { c; }" + std::string(process), "Invalid expression in function", ""},
        {"int i; void f() { if (i) i = 2; else i = 3; do { i--; } while (i > 0); }" + std::string(process), "", ""},
    };
    expectModelCases(std::begin(cases), std::end(cases));
}

// The model yields four errors in three places. int[5,2] gives two, at columns 5 and 7 where the
// bounds stand (columns start at 1). y = 9 is reported in the template's declaration, and the
// side-effecting guard at its label element.
TEST(TypeChecker, PathsAndPositions)
{
    auto built = loadText("int[5,2] x; process P() { int[0,3] y = 9; state a; init a; "
                          "trans a -> a { guard y = 1; }; } system P;");
    const auto& errors = built->errors.getErrors();
    ASSERT_EQ(errors.size(), 4u);
    EXPECT_EQ(errors[0].path, "/nta/declaration");
    EXPECT_EQ(errors[0].position.firstColumn, 5);
    EXPECT_EQ(errors[1].position.firstColumn, 7);
    EXPECT_EQ(errors[2].path, "/nta/template[1]/declaration");
    EXPECT_EQ(errors[2].message, "Initialiser is out of range");
    EXPECT_EQ(errors[3].path, "/nta/template[1]/transition[1]/label[@kind=\"guard\"]");
    EXPECT_EQ(built->errors.getCurrentPath(), nullptr) << "the checker must leave no path provider";
}

// Properties are checked on their own, with a fresh collector and TypeChecker, against the model
// loaded above. A second formula is joined to the first with KindLeadsTo. Each formula must be a
// side-effect-free constraint: a bare clock fails, while a disjunction using != passes.
TEST(TypeChecker, Properties)
{
    auto built = loadText("clock x, y; int i;" + std::string(process));
    ASSERT_TRUE(built->ok);
    struct Case
    {
        const char* first;
        const char* second;  // null for a property of one formula
        const char* errors;
    };
    const Case cases[] = {
        {"x < 3", "y > 2", ""},
        {"x < 3", "x", "Property must be a constraint"},
        {"i = 1", nullptr, "Property must be side effect free"},
        {"x", nullptr, "Property must be a constraint"},
        {"x != 3 || i == 1", nullptr, ""},
    };
    for (const Case& c : cases) {
        ErrorCollector errors;
        ExpressionHandle formula = loadExpression(c.first, &errors, built->model.get(), true);
        if (c.second != nullptr)
            formula = ExpressionHandle::createBinary(SourcePosition{}, KindLeadsTo, formula,
                                                     loadExpression(c.second, &errors, built->model.get(), true));
        TypeChecker checker(built->model.get(), &errors);
        checker.typeCheckProperty(formula);
        EXPECT_EQ(messages(errors.getErrors()), c.errors) << c.first;
    }
}

// InitialiserException keeps at most 255 characters of its message, so a 400-character text comes
// back from what() as its first 255.
TEST(TypeChecker, InitialiserMessagesAreTerminated)
{
    std::string long_text(400, 'm');
    InitialiserException failure(ExpressionHandle(), long_text.c_str());
    EXPECT_EQ(std::string(failure.what()), long_text.substr(0, 255));
}

}  // namespace
