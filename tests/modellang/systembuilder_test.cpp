/*
 * Tests `SystemBuilder`, which receives the parser's callbacks and builds a `TimedAutomataSystem`
 * from them. Most cases parse whole texts with `buildText` and compare the collected error
 * messages, joined by " | ", and the resulting type descriptions. Other cases call the builder
 * step by step. The builder keeps an expression stack and pending types between calls: each `push`
 * adds entries that a later `declare`, `end` or `add` call consumes. Several tests check that both
 * are empty afterwards, including after errors and calls out of order.
 */
#include <gtest/gtest.h>

#include <string>

#include "model_helpers.h"
#include "modellang/statement.h"
#include "modellang/systembuilder.h"

using namespace KLOB;
using testing_support::buildText;
using testing_support::describeType;
using testing_support::lookup;

namespace {

// A minimal template with one initial location and a system line; appending it makes every
// declaration text a complete model, so it adds no errors of its own.
const char* const process = " process P() { state a; init a; } system P;";

struct DeclarationCase
{
    std::string text;
    std::string errors;
    std::string name;  // the declared variable
    // describeType output for the declared variable.
    std::string type;  // "none" when nothing was declared
};

TEST(SystemBuilder, Declarations)
{
    // A plain int gets the range [-32767,32767]. A constant shows no range. An error can still
    // leave the variable declared: the const with a range keeps const int, and urgent int keeps
    // int without the prefix. A type-definition range carries over, and an array prints outermost
    // size first. Under const, the elements become const too.
    const DeclarationCase cases[] = {
        {"int x;", "", "x", "int[-32767,32767]"},
        {"int[1,5] x;", "", "x", "int[1,5]"},
        {"const int N = 5;", "", "N", "const int"},
        {"const int[0,3] N = 1;", "Constant must not have a range specification", "N", "const int"},
        {"bool b;", "", "b", "bool"},
        {"clock c = 0;", "Clocks cannot have initialisers", "c", "clock"},
        {"chan c = 1;", "Channels cannot have initialisers", "c", "chan"},
        {"const bool b;", "Constants must have an initialiser", "b", "const bool"},
        {"void v;", "Cannot declare variable of this type", "v", "none"},
        {"urgent int x;", "Invalid prefix", "x", "int[-32767,32767]"},
        {"urgent broadcast chan c;", "", "c", "urgent broadcast chan"},
        {"broadcast chan c;", "", "c", "broadcast chan"},
        {"meta int m;", "", "m", "meta int[-32767,32767]"},
        {"const clock x;", "Invalid prefix", "x", "clock"},
        {"int a[2][3];", "", "a", "array 2 of array 3 of int[-32767,32767]"},
        {"const int a[2] = {1, 2};", "", "a", "const array 2 of const int"},
        {"typedef int[0,3] T; T t;", "", "t", "int[0,3]"},
        {"typedef int T; T[2,4] t;", "", "t", "int[2,4]"},
        {"bool[0,1] b;", "Invalid number of arguments for this type.", "b", "bool"},
        {"int x; int x;", "Duplicate definition of identifier x", "x", "int[-32767,32767]"},
        {"struct { int f; } s;", "", "s", "struct { int[-32767,32767] f; }"},
        {"struct { meta int f; bool g[2]; } s;", "", "s", "struct { int[-32767,32767] f; array 2 of bool g; }"},
        {"struct { const int f; } s;", "Constant fields not allowed in struct", "s", "struct { const int f; }"},
        {"struct { clock c; } s;", "Invalid type in structure", "s", "struct { clock c; }"},
        {"const struct { int f; } s = { 1 };", "", "s", "const struct { int[-32767,32767] f; }"},
    };
    for (const DeclarationCase& c : cases) {
        // Every text is parsed into a fresh model, so names from one case do not leak into the
        // next.
        auto built = buildText(c.text + process);
        EXPECT_EQ(built->errorText(), c.errors) << c.text;
        VariableDecl* variable = built->global(c.name);
        // A repeated name declares twice; the last one counts.
        for (VariableDecl& v : built->model->getGlobals().variables)
            if (v.symbol.getName() == c.name)
                variable = &v;
        // A variable that was never declared, as for void v, compares as none.
        EXPECT_EQ(variable == nullptr ? "none" : describeType(variable->symbol.getType()), c.type) << c.text;
    }
}

TEST(SystemBuilder, UndeclaredTypeNameGivesTwoErrors)
{
    TimedAutomataSystem model;
    ErrorCollector errors;
    SystemBuilder builder(&model);
    builder.attachErrorHandler(&errors);
    builder.pushInteger(3);
    try {
        // The count 1 matches the one integer pushed before. The expression stack is empty after
        // the throw, so the failing call still removed that argument.
        builder.pushNamedType(TpNone, "undeclared", 1);
        ADD_FAILURE() << "no exception";
    } catch (const TypeException& e) {
        EXPECT_STREQ(e.what(), "Identifier is undeclared or not a type name");
    }
    EXPECT_EQ(builder.expressionStack().size(), 0u);
    // Declaring with no usable type reports through the error handler instead of throwing, which
    // gives the second message, and ending the declaration leaves no pending type.
    builder.declareVariable("v", 0, false);
    builder.endVariableDeclaration();
    EXPECT_EQ(testing_support::messages(errors.getErrors()), "Cannot declare variable of this type");
    EXPECT_EQ(builder.pendingTypeCount(), 0u);
}

TEST(SystemBuilder, InitialiserListsCarryFieldNames)
{
    // A field name given with a colon labels its list entry; the unnamed entry gets an empty name.
    auto built = buildText(std::string("int a[2] = { x: 1, 2 };") + process);
    VariableDecl* a = built->global("a");
    ASSERT_NE(a, nullptr);
    ExpressionHandle list = a->initialiser;
    ASSERT_FALSE(list.empty());
    EXPECT_EQ(list.getKind(), KindList);
    ASSERT_EQ(list.getSize(), 2);
    // The list's own type is a struct built from the entries, with the empty second name showing
    // as a gap before the semicolon.
    EXPECT_EQ(describeType(list.getType()), "struct { int x; int ; }");
    EXPECT_EQ(describeType(list.get(0).getType()), "int");
}

struct ParameterCase
{
    std::string parameters;
    std::string errors;
    std::string type;  // of the first parameter
};

TEST(SystemBuilder, Parameters)
{
    // A value array parameter becomes a reference. Rejected parameters, such as an array of
    // references or a value chan or clock, are still declared with the type shown.
    const ParameterCase cases[] = {
        {"int a", "", "int[-32767,32767]"},
        {"const int a", "", "const int"},
        {"int &a", "", "ref int"},
        {"int[0,4] &a", "", "ref int[0,4]"},
        {"int a[3]", "", "ref array 3 of int"},
        {"int &a[3]", "declaration of array of references", "ref array 3 of int"},
        {"chan c", "Value parameters of this type are not allowed", "chan"},
        {"clock c", "Value parameters of this type are not allowed", "clock"},
        {"chan &c", "", "ref chan"},
    };
    for (const ParameterCase& c : cases) {
        // The system line names the template only to end the text.
        auto built = buildText("process P(" + c.parameters + ") { state s; init s; } system P;");
        std::string errors = built->errorText();
        std::string last = "Invalid use of parameterised template: P";
        // The system line names a template with parameters, so the last message is always this
        // one. Erasing from three characters earlier also drops the " | " before it; when it is
        // the only message, erasing from at leaves an empty string.
        size_t at = errors.rfind(last);
        ASSERT_NE(at, std::string::npos) << c.parameters;
        errors.erase(at >= 3 ? at - 3 : at);
        EXPECT_EQ(errors, c.errors) << c.parameters;
        ASSERT_EQ(built->model->getTemplates().size(), 1u);
        ScopeHandle parameters = built->model->getTemplates().front().parameters;
        ASSERT_EQ(parameters.getSize(), 1) << c.parameters;
        EXPECT_EQ(describeType(parameters.getSymbol(0).getType()), c.type) << c.parameters;
    }
}

// Covers each loop form, if-else, return, a ranged iteration and a nested block inside two
// functions.
TEST(SystemBuilder, FunctionsAndStatements)
{
    auto built = buildText("int x; int f(int n) { int i; for (i = 0; i < n; i++) { x += i; } while (x > 3) x--; "
                           "do { x++; } while (x < 2); if (x == 1) return 1; else return 2; } "
                           "void g() { for (k : int[0,3]) { x = k; } { int y = 1; x = y; } }" +
                           std::string(process));
    EXPECT_EQ(built->errorText(), "");
    auto& functions = built->model->getGlobals().functions;
    ASSERT_EQ(functions.size(), 2u);
    FunctionDecl& f = functions.front();
    ASSERT_NE(f.body, nullptr);
    // int i is not counted among the statements; it goes into the function's variable list,
    // checked below.
    EXPECT_EQ(f.body->statements.size(), 4u);
    EXPECT_NE(dynamic_cast<ForStatement*>(f.body->statements[0]), nullptr);
    EXPECT_NE(dynamic_cast<WhileStatement*>(f.body->statements[1]), nullptr);
    EXPECT_NE(dynamic_cast<DoWhileStatement*>(f.body->statements[2]), nullptr);
    auto* choice = dynamic_cast<IfStatement*>(f.body->statements[3]);
    ASSERT_NE(choice, nullptr);
    // The else branch is kept as falseCase.
    EXPECT_NE(choice->falseCase, nullptr);
    EXPECT_EQ(f.variables.size(), 1u);
    FunctionDecl& g = functions.back();
    ASSERT_EQ(g.body->statements.size(), 2u);
    // for (k : int[0,3]) becomes an iteration statement that binds k over the range, with the
    // braces as a block body.
    auto* loop = dynamic_cast<IterationStatement*>(g.body->statements[0]);
    ASSERT_NE(loop, nullptr);
    EXPECT_EQ(loop->symbol.getName(), "k");
    EXPECT_NE(dynamic_cast<BlockStatement*>(loop->body), nullptr);
    EXPECT_NE(dynamic_cast<BlockStatement*>(g.body->statements[1]), nullptr);
}

struct FailureCase
{
    std::string text;
    std::string errors;
};

TEST(SystemBuilder, BuildErrors)
{
    const FailureCase cases[] = {
        {"int f() { return f(); }" + std::string(process), "recursion is not allowed"},
        {"int f() { return 1; } int f() { return 2; }" + std::string(process), "Duplicate definition"},
        {"void f() { clock c; }" + std::string(process), "Clock declarations are not allowed inside functions"},
        {"void f() { for (i : void) { } }" + std::string(process),
         "Cannot declare variable of this type | The loop variable could not be declared"},
        {"process P(int a) { state s; init s; } Q = P(1, 2); system Q;", "Too many arguments"},
        {"process P(int a, int b) { state s; init s; } Q = P(); system Q;", "Too few arguments"},
        {"process P() { state s; init s; } Q = R(); system P;", "Unknown identifier"},
        {"int R; process P() { state s; init s; } Q = R(); system P;", "Not a template: R"},
        {"process P() { state s; init s; } system X;", "No such template: X"},
        {"process P() { state s; init s; } process P() { state s; init s; } system P;",
         "Identifier defined multiple times"},
        {"chan a, b; process P() { state s; init s; } chan_priority a < b; system P;",
         "Priority syntax disabled | Priority syntax disabled"},
        {"process P() { state s, s; init s; } system P;", "Duplicate definition of s"},
        {"int x; process P() { state s; commit x; init s; } system P;", "Location expected here"},
        {"int x; process P() { state s; init x; } system P;", "Location expected here"},
        {"process P() { state s; init s; trans s -> t { }; } system P;", "No such location (destination)"},
    };
    // The whole joined error text must match, so an extra, missing or reordered message fails the
    // case.
    for (const FailureCase& c : cases) {
        auto built = buildText(c.text);
        EXPECT_EQ(built->errorText(), c.errors) << c.text;
    }
}

TEST(SystemBuilder, InstancesBindArgumentsInOrder)
{
    // R gets one argument too few and S one too many, yet all three instances are created.
    auto built = buildText("process P(int a, int b) { state s; init s; } Q = P(1, 2); R = P(3); "
                           "S = P(4, 5, 6); system Q;");
    auto& instances = built->model->getInstances();
    ASSERT_EQ(instances.size(), 3u);
    auto it = instances.begin();
    std::string bound;
    for (; it != instances.end(); ++it) {
        bound += it->symbol.getName() + ":";
        for (auto& [parameter, argument] : it->mapping)
            bound += " " + parameter.getName() + "=" + argument.toString();
        bound += ";";
    }
    // Arguments bind to parameters by position: R binds only a, and S's third argument is not
    // bound.
    EXPECT_EQ(bound, "Q: a=1 b=2;R: a=3;S: a=4 b=5;");
}

TEST(SystemBuilder, CommittedAndUrgentLocations)
{
    TimedAutomataSystem model;
    ErrorCollector errors;
    SystemBuilder builder(&model);
    builder.attachErrorHandler(&errors);
    // Locations are added first and marked afterwards by name, as the parser does for state lists.
    builder.templateBegin("P", 0);
    builder.addLocation("a", false);
    builder.addLocation("b", false);
    builder.markCommitted("a");
    builder.markUrgent("a");
    builder.markUrgent("b");
    builder.markCommitted("b");
    builder.markCommitted("nowhere");
    builder.templateEnd();
    // Marking a location both committed and urgent is reported once per location, in either order.
    // An unknown name reports that a location was expected. All three go through the handler, not
    // as exceptions.
    EXPECT_EQ(testing_support::messages(errors.getErrors()),
              "States cannot be committed and urgent at the same time. | "
              "States cannot be committed and urgent at the same time. | Location expected here");
    TemplateDecl& templ = model.getTemplates().front();
    // The first mark is kept: a stays committed and b stays urgent.
    EXPECT_EQ(describeType(lookup(templ.scope, "a").getType()), "committed location");
    EXPECT_EQ(describeType(lookup(templ.scope, "b").getType()), "urgent location");
}

TEST(SystemBuilder, EdgeLabelsAndPlaceholders)
{
    TimedAutomataSystem model;
    ErrorCollector errors;
    SystemBuilder builder(&model);
    builder.attachErrorHandler(&errors);
    // Declares c and x in the global scope so the labels below can refer to them.
    readModelText("chan c; int x;", &builder, &errors, true, ParseDeclarations);
    builder.templateBegin("P", 0);
    builder.addLocation("a", false);
    // No labels: guard and update are the constant 1, no synchronisation.
    builder.addEdge("a", "a");
    EXPECT_EQ(builder.expressionStack().size(), 0u);
    // The labels in the reverse order of the text's own.
    readModelText("x = 1", &builder, &errors, true, ParseUpdate);
    readModelText("c?", &builder, &errors, true, ParseSync);
    readModelText("x > 1", &builder, &errors, true, ParseGuard);
    builder.addEdge("a", "a");
    EXPECT_EQ(builder.expressionStack().size(), 0u);
    // A guard whose entry has left the stack counts as not given.
    builder.pushInteger(7);
    builder.edgeGuard();
    // Popping the guard's entry leaves addEdge nothing to take, so the third edge gets the
    // defaults.
    builder.expressionStack().pop(1);
    builder.addEdge("a", "a");
    // A failing edge takes its announced parts with it.
    readModelText("x > 2", &builder, &errors, true, ParseGuard);
    // An unknown target location throws, and the stack is emptied, so the pending guard x > 2 does
    // not reach the next edge.
    EXPECT_THROW(builder.addEdge("a", "nowhere"), TypeException);
    EXPECT_EQ(builder.expressionStack().size(), 0u);
    builder.addEdge("a", "a");
    builder.templateEnd();
    // Nothing went through the handler here; the failing edge reported by throwing.
    EXPECT_EQ(testing_support::messages(errors.getErrors()), "");

    std::string edges;
    for (EdgeDecl& edge : model.getTemplates().front().edges)
        edges += "[" + edge.guard.toString() + " | " + (edge.sync.empty() ? "-" : edge.sync.toString()) + " | " +
                 edge.assign.toString() + "]";
    // Four edges: defaults, the three labels in text order, defaults after the popped guard, and
    // defaults after the failed edge, which was not added.
    EXPECT_EQ(edges, "[1 | - | 1][x > 1 | c? | x = 1][1 | - | 1][1 | - | 1]");
}

TEST(SystemBuilder, OperationsOnEmptyStacksStaySafe)
{
    TimedAutomataSystem model;
    ErrorCollector errors;
    SystemBuilder builder(&model);
    builder.attachErrorHandler(&errors);
    // What the parser may call after syntax errors: counts that do not match
    // the stacks, ends without begins, statements outside functions.  The
    // parser records raised errors and goes on; so does this test.
    auto call = [](auto operation) {
        try {
            operation();
        } catch (const TypeException&) {
        }
    };
    // Ends, closes and builds with counts larger than the stacks hold must neither crash nor leave
    // entries behind.
    builder.endVariableDeclaration();
    builder.endFieldDeclaration();
    call([&] { builder.addStructField("f", 2); });
    builder.pushStructType(TpNone, 10);
    builder.buildInitialiserList(7);
    builder.nameInitialiserField("x");
    builder.declareVariable("v", 3, true);
    builder.endVariableDeclaration();
    builder.addProgressMeasure(true);
    builder.closeFor();
    builder.closeIf(true);
    builder.closeBlock();
    builder.closeSwitch();
    builder.iterationEnd("i");
    builder.addExpressionStatement();
    builder.addReturnStatement(true);
    builder.setBeforeUpdate();
    builder.edgeSync(SyncSend);
    builder.functionEnd();
    builder.templateEnd();
    // Leaves f open with two blocks, a switch, a pending type and a case, as a syntax error could.
    builder.functionBegin("f", 0);
    builder.openBlock();
    builder.openBlock();
    builder.openSwitch();
    builder.pushNamedType(TpNone, "int", 0);
    call([&] { builder.iterationBegin("i"); });
    builder.openCase();
    builder.addBreakStatement();
    // A function left open by a syntax error is closed by the next one.
    builder.functionBegin("g", 0);
    builder.addContinueStatement();
    builder.closeBlock();
    // A count of 1 after one closeBlock shows that f's open blocks did not carry over into g.
    EXPECT_EQ(builder.openBlockCount(), 1u);
    // Five arguments for an undeclared template throw.
    EXPECT_THROW(builder.instanceEnd("Q", "P", 5), TypeException);
    // After all these calls, no expression or pending type remains.
    EXPECT_EQ(builder.expressionStack().size(), 0u);
    EXPECT_EQ(builder.pendingTypeCount(), 0u);
}

}  // namespace
