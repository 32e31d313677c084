/*
 * Checks the model-language parser by the builder calls it makes. Each case parses a text in the
 * new or old syntax with a start mode through parseModel. It then compares the call trace, with
 * calls separated by '; ', along with the error text and the result code. Operands are pushed
 * before the call that joins them, so a trace reads as postfix, and the recovery cases show which
 * calls survive a syntax error and which placeholders fill the gaps. Precedence is checked on a
 * shortened trace, property lists through parseProperties, and source spans on the calls a
 * RecordingBuilder keeps.
 */
#include <gtest/gtest.h>

#include <string>

#include "modellang/parser.h"
#include "parse_helpers.h"

using namespace KLOB;
using testing_support::parseModel;
using testing_support::ParseOutcome;
using testing_support::parseProperties;
using testing_support::RecordingBuilder;
using testing_support::spanText;

namespace {

// Named values for TraceCase::newSyntax, so each case row starts with New or Old instead of a bare
// bool.
constexpr bool New = true;
constexpr bool Old = false;

// One row of expected parser behaviour; rows are written in braces, so the field order below is
// the order of each row's values.
struct TraceCase
{
    bool newSyntax;
    // Start mode for parseModel, one of the Parse* values such as ParseExpression or ParseModel,
    // choosing which part of the grammar the text must match.
    int mode;
    std::string text;
    // Expected builder calls, each as its name and arguments, joined by '; '; rows whose text
    // builds nothing expect it empty.
    std::string trace;
    // Each message ends with its span as @line.column-line.column, and the messages for one error
    // are joined by ' | ', the syntax message first and the recovery message after it.
    std::string errors;
    // Most rows keep the default 0; the parameter rows expect 2, matching the two parameters in
    // each, and a model whose recovery gives up expects -1.
    int result = 0;
};

// EXPECT_EQ records a failure without stopping, so every row is checked even after one fails, and
// each message names the text so the failing row can be found.
void expectTraces(const TraceCase* begin, const TraceCase* end)
{
    for (const TraceCase* c = begin; c != end; ++c) {
        ParseOutcome outcome = parseModel(c->text, c->newSyntax, c->mode);
        // Only this message says which syntax ran, because the same text often appears once for
        // New and once for Old.
        EXPECT_EQ(outcome.trace, c->trace) << (c->newSyntax ? "new: " : "old: ") << c->text;
        EXPECT_EQ(outcome.errors, c->errors) << c->text;
        EXPECT_EQ(outcome.result, c->result) << c->text;
    }
}

// A template with a parameter, an invariant on s1, a committed location, the initial location and
// one edge with guard, sync and update; the same text serves both syntaxes.
const std::string processP = "process P(int a) { state s0, s1 {x<5}; commit s1; init s0; "
                             "trans s0 -> s1 { guard g; sync c!; assign u; }; }";
// The invariant x<5 is pushed before addLocation s1 1, which takes it; s0 has none and gets 0.
const std::string processPTrace =
    "pushNamedType 0 int 0; declareParameter a 0 0; endParameter; templateBegin P 1; addLocation s0 0; "
    "pushIdentifier x; pushInteger 5; makeBinary 20; addLocation s1 1; markCommitted s1; setInitialLocation s0; "
    "pushIdentifier g; edgeGuard; pushIdentifier c; edgeSync 1; pushIdentifier u; edgeUpdate; addEdge s0 s1; "
    "templateEnd";
const std::string oldProcessP = "process P(int a) { state s0, s1 {x<5}; commit s1; init s0; "
                                "trans s0 -> s1 { guard g; sync c!; assign u; }; }";
// Differs from processPTrace only in declareParameter a 1 0: the old syntax traces the plain int
// parameter with the second field that '&' sets in the new syntax, as in int &x below.
const std::string oldProcessPTrace =
    "pushNamedType 0 int 0; declareParameter a 1 0; endParameter; templateBegin P 1; addLocation s0 0; "
    "pushIdentifier x; pushInteger 5; makeBinary 20; addLocation s1 1; markCommitted s1; setInitialLocation s0; "
    "pushIdentifier g; edgeGuard; pushIdentifier c; edgeSync 1; pushIdentifier u; edgeUpdate; addEdge s0 s1; "
    "templateEnd";

TEST(GrammarTraces, BuilderCallOrderExamples)
{
    // In const int[0,5] a[3] = 1, b the range bounds come before pushNamedType, and b is declared
    // with 0 0 because neither a's size nor its initialiser carries over. In p imply q the left
    // operand gets the unary call that not produces and the pair gets the binary call of or. The
    // old update x := y, z += 1 joins its two assignments with makeComma.
    const TraceCase cases[] = {
        {New, ParseExpression, "a + b * 2",
         "pushIdentifier a; pushIdentifier b; pushInteger 2; makeBinary 2; makeBinary 0", ""},
        {Old, ParseExpression, "a + b * 2",
         "pushIdentifier a; pushIdentifier b; pushInteger 2; makeBinary 2; makeBinary 0", ""},
        {New, ParseExpression, "f(x, 1)",
         "callBegin f; pushIdentifier x; callArgument 0; pushInteger 1; callArgument 1; callEnd 2", ""},
        {Old, ParseExpression, "f()", "callBegin f; callEnd 0", ""},
        {New, ParseExpression, "p imply q", "pushIdentifier p; makeUnary 30; pushIdentifier q; makeBinary 11", ""},
        {New, ParseDeclarations, "const int[0,5] a[3] = 1, b;",
         "pushInteger 0; pushInteger 5; pushNamedType 1 int 2; pushInteger 3; pushInteger 1; declareVariable a 1 1; "
         "declareVariable b 0 0; endVariableDeclaration",
         ""},
        {New, ParseDeclarations, "int s = { x: 1, 2 };",
         "pushNamedType 0 int 0; pushInteger 1; nameInitialiserField x; pushInteger 2; nameInitialiserField \"\"; "
         "buildInitialiserList 2; declareVariable s 0 1; endVariableDeclaration",
         ""},
        {New, ParseDeclarations, "typedef struct { int a; bool b[2]; } T;",
         "pushNamedType 0 int 0; addStructField a 0; endFieldDeclaration; pushNamedType 0 bool 0; pushInteger 2; "
         "addStructField b 1; endFieldDeclaration; pushStructType 0 2; declareTypeName T 0; endTypeDeclaration",
         ""},
        {New, ParseDeclarations, "meta struct { int a, c; } r;",
         "pushNamedType 0 int 0; addStructField a 0; addStructField c 0; endFieldDeclaration; pushStructType 8 2; "
         "declareVariable r 0 0; endVariableDeclaration",
         ""},
        {New, ParseDeclarations, "int f(int &x) { return x; }",
         "pushNamedType 0 int 0; pushNamedType 0 int 0; declareParameter x 1 0; endParameter; functionBegin f 1; "
         "pushIdentifier x; addReturnStatement 1; functionEnd",
         ""},
        {New, ParseDeclarations, processP, processPTrace, ""},
        {Old, ParseDeclarations, oldProcessP, oldProcessPTrace, ""},
        {New, ParseInstantiation, "Q = P(3);", "instanceBegin Q P; pushInteger 3; callArgument 0; instanceEnd Q P 1",
         ""},
        {Old, ParseInstantiation, "Q = P(3);", "instanceBegin Q P; pushInteger 3; callArgument 0; instanceEnd Q P 1",
         ""},
        {New, ParseSystem, "system P, Q;", "addSystemProcess P; addSystemProcess Q", ""},
        {Old, ParseSystem, "system P, Q;", "addSystemProcess P; addSystemProcess Q", ""},
        {New, ParseModel, processP + " Q = P(3); system P, Q;",
         processPTrace + "; instanceBegin Q P; pushInteger 3; callArgument 0; instanceEnd Q P 1; addSystemProcess P; "
                         "addSystemProcess Q; modelEnd",
         ""},
        {Old, ParseModel, "const N 5; " + oldProcessP + " system P;",
         "pushNamedType 1 int 0; pushInteger 5; declareVariable N 0 1; endVariableDeclaration; " + oldProcessPTrace +
             "; addSystemProcess P; modelEnd",
         ""},
        {New, ParseUpdate, "x = -y", "pushIdentifier x; pushIdentifier y; makeUnary 1; makeAssignment 40; edgeUpdate",
         ""},
        {Old, ParseUpdate, "x := y, z += 1",
         "pushIdentifier x; pushIdentifier y; makeAssignment 40; pushIdentifier z; pushInteger 1; "
         "makeAssignment 41; makeComma; edgeUpdate",
         ""},
        {New, ParseExpression, "+x", "pushIdentifier x; makeUnary 0", ""},
        {Old, ParseParameters, "int a, b[2]",
         "pushNamedType 0 int 0; declareParameter a 1 0; pushInteger 2; declareParameter b 0 1; endParameter", "", 2},
        {Old, ParseParameters, "const c; int a",
         "pushNamedType 1 int 0; declareParameter c 0 0; endParameter; pushNamedType 0 int 0; "
         "declareParameter a 1 0; endParameter",
         "", 2},
        {New, ParseParameters, "int a, bool &b[2]",
         "pushNamedType 0 int 0; declareParameter a 0 0; endParameter; pushNamedType 0 bool 0; pushInteger 2; "
         "declareParameter b 1 1; endParameter",
         "", 2},
    };
    expectTraces(std::begin(cases), std::end(cases));
}

// Declarations, statements, templates and the system section, often in both syntaxes. In the
// chan_priority model the ',' after b sits at column 36 (int x; is columns 1 to 7, Q = P(); 8 to
// 16, chan_priority starts at 17). That ',' is reported, c is dropped, and parsing continues with
// proc_priority.
TEST(GrammarTraces, DeclarationsStatementsAndSystemParts)
{
    // In the nested ifs the else binds to if (b): closeIf 1 closes that if and closeIf 0 the outer
    // one. The channel prefixes combine in pushNamedType's first field: urgent alone gives 2,
    // broadcast alone 4, both 6. An old-syntax guard or invariant list x > 1, y < 2 is joined by
    // the same makeBinary 10 that && gives in the new syntax. The keywords deadlock and while used
    // as names come out as _deadlock and _while.
    const TraceCase cases[] = {
        {New, ParseDeclarations, "int x = 3 + 4 * 5;",
         "pushNamedType 0 int 0; pushInteger 3; pushInteger 4; pushInteger 5; makeBinary 2; makeBinary 0; "
         "declareVariable x 0 1; endVariableDeclaration",
         ""},
        {Old, ParseDeclarations, "int x = 3 + 4 * 5;",
         "pushNamedType 0 int 0; pushInteger 3; pushInteger 4; pushInteger 5; makeBinary 2; makeBinary 0; "
         "declareVariable x 0 1; endVariableDeclaration",
         ""},
        {New, ParseDeclarations, "process P() { state a; init a; }",
         "templateBegin P 0; addLocation a 0; setInitialLocation a; templateEnd", ""},
        {Old, ParseDeclarations, "process P() { state a; init a; }",
         "templateBegin P 0; addLocation a 0; setInitialLocation a; templateEnd", ""},
        {Old, ParseModel, "process P { state a, b, c; init a; trans a -> b {}, -> c {}; } system P;",
         "templateBegin P 0; addLocation a 0; addLocation b 0; addLocation c 0; setInitialLocation a; addEdge a b; "
         "addEdge a c; templateEnd; addSystemProcess P; modelEnd",
         ""},
        {Old, ParseSystem, "system P Q;", "addSystemProcess P",
         "syntax error, unexpected T_ID, expecting ';' or ',' @1.10-1.11 | ';' expected @1.10-1.11"},
        {New, ParseDeclarations, "process P { state a; init a; }",
         "templateBegin P 0; addLocation a 0; setInitialLocation a; templateEnd", "'(' expected @1.11-1.12"},
        {Old, ParseDeclarations, "process P { state a; init a; }",
         "templateBegin P 0; addLocation a 0; setInitialLocation a; templateEnd", ""},
        {New, ParseModel, "process P() { state a, b, c; init a; trans a -> b {}, -> c {}; } system P;",
         "templateBegin P 0; addLocation a 0; addLocation b 0; addLocation c 0; setInitialLocation a; addEdge a b; "
         "addEdge a c; templateEnd; addSystemProcess P; modelEnd",
         ""},
        {Old, ParseGuard, "x > 1, y < 2",
         "pushIdentifier x; pushInteger 1; makeBinary 25; pushIdentifier y; pushInteger 2; makeBinary 20; "
         "makeBinary 10; edgeGuard",
         ""},
        {Old, ParseModel, "process P { state a, b; init a; trans a -> b { guard x > 1, y < 2; }; } system P;",
         "templateBegin P 0; addLocation a 0; addLocation b 0; setInitialLocation a; pushIdentifier x; "
         "pushInteger 1; makeBinary 25; pushIdentifier y; pushInteger 2; makeBinary 20; makeBinary 10; edgeGuard; "
         "addEdge a b; templateEnd; addSystemProcess P; modelEnd",
         ""},
        {Old, ParseInvariant, "x < 3, y < 4",
         "pushIdentifier x; pushInteger 3; makeBinary 20; pushIdentifier y; pushInteger 4; makeBinary 20; "
         "makeBinary 10",
         ""},
        {New, ParseGuard, "x > 1 && y",
         "pushIdentifier x; pushInteger 1; makeBinary 25; pushIdentifier y; "
         "makeBinary 10; edgeGuard",
         ""},
        {New, ParseSync, "c[1]?", "pushIdentifier c; pushInteger 1; makeIndex; edgeSync 0", ""},
        {New, ParseSync, "c!", "pushIdentifier c; edgeSync 1", ""},
        {New, ParseLocalDeclarations, "int x; clock y; void f() { }",
         "pushNamedType 0 int 0; declareVariable x 0 0; endVariableDeclaration; pushNamedType 0 clock 0; "
         "declareVariable y 0 0; endVariableDeclaration; pushNamedType 0 void 0; functionBegin f 0; functionEnd",
         ""},
        {Old, ParseLocalDeclarations, "int x; const c 3;",
         "pushNamedType 0 int 0; declareVariable x 0 0; endVariableDeclaration; pushNamedType 1 int 0; "
         "pushInteger 3; declareVariable c 0 1; endVariableDeclaration",
         ""},
        {Old, ParseDeclarations, "const N 5, M[2] {1, 2};",
         "pushNamedType 1 int 0; pushInteger 5; declareVariable N 0 1; pushInteger 2; pushInteger 1; "
         "nameInitialiserField \"\"; pushInteger 2; nameInitialiserField \"\"; buildInitialiserList 2; "
         "declareVariable M 1 1; endVariableDeclaration",
         ""},
        {New, ParseDeclarations, "urgent broadcast chan c; urgent chan d; broadcast chan e;",
         "pushNamedType 6 chan 0; declareVariable c 0 0; endVariableDeclaration; pushNamedType 2 chan 0; "
         "declareVariable d 0 0; endVariableDeclaration; pushNamedType 4 chan 0; declareVariable e 0 0; "
         "endVariableDeclaration",
         ""},
        {New, ParseDeclarations, "before_update { a = 1, b } after_update { c }",
         "pushIdentifier a; pushInteger 1; makeAssignment 40; pushIdentifier b; makeComma; setBeforeUpdate; "
         "pushIdentifier c; setAfterUpdate",
         ""},
        {New, ParseDeclarations, "int f() { if (a) if (b) x(); else y(); while (c) { int z; z++; } do ; while (d); }",
         "pushNamedType 0 int 0; functionBegin f 0; openIf; pushIdentifier a; openIf; pushIdentifier b; "
         "callBegin x; callEnd 0; addExpressionStatement; openElse; callBegin y; callEnd 0; addExpressionStatement; "
         "closeIf 1; closeIf 0; openWhile; pushIdentifier c; openBlock; pushNamedType 0 int 0; "
         "declareVariable z 0 0; endVariableDeclaration; pushIdentifier z; makePostIncrement; "
         "addExpressionStatement; closeBlock; closeWhile; openDoWhile; addEmptyStatement; pushIdentifier d; "
         "closeDoWhile; functionEnd",
         ""},
        {New, ParseDeclarations, "void f() { for (i = 0; i < 3; i++) ; for (k : int[0,3]) return; }",
         "pushNamedType 0 void 0; functionBegin f 0; pushIdentifier i; pushInteger 0; makeAssignment 40; "
         "pushIdentifier i; pushInteger 3; makeBinary 20; pushIdentifier i; makePostIncrement; openFor; "
         "addEmptyStatement; closeFor; pushInteger 0; pushInteger 3; pushNamedType 0 int 2; iterationBegin k; "
         "addReturnStatement 0; iterationEnd k; functionEnd",
         ""},
        {New, ParseModel,
         "int x; Q = P(); chan_priority a < b, c; proc_priority P == Q; system P; progress { x : y; z; }",
         "pushNamedType 0 int 0; declareVariable x 0 0; endVariableDeclaration; instanceBegin Q P; "
         "instanceEnd Q P 0; priorityFirst a; priorityHigher b; priorityFirst P; priorityEqual Q; "
         "addSystemProcess P; pushIdentifier x; pushIdentifier y; addProgressMeasure 1; pushIdentifier z; "
         "addProgressMeasure 0; modelEnd",
         "syntax error, unexpected ',', expecting T_LT or T_EQ or ';' @1.36-1.37"},
        {New, ParseDeclarations, "int deadlock;",
         "pushNamedType 0 int 0; declareVariable _deadlock 0 0; "
         "endVariableDeclaration",
         ""},
        {Old, ParseDeclarations, "int while;",
         "pushNamedType 0 int 0; declareVariable _while 0 0; "
         "endVariableDeclaration",
         ""},
    };
    expectTraces(std::begin(cases), std::end(cases));
}

// Syntax errors and what recovery keeps: the trace runs on after an error unless the row expects
// result -1, and placeholders stand in for missing parts.
TEST(GrammarTraces, ErrorRecoveryEdgeCases)
{
    // Placeholders seen here: pushFalse for the empty parentheses, pushInteger 1 for the missing
    // size in int a[], _ for an unnamed process and a missing edge target, pushTrue for an empty
    // invariant, and edgeSync 0 when c lacks '!' or '?'. int x = ; is dropped with no
    // declareVariable, and the unnamed struct field is left out, so pushStructType counts 1. In
    // system P Q; the span 1.10-1.11 covers Q at column 10, the end being one past its last
    // column.
    const TraceCase cases[] = {
        {New, ParseSystem, "system P Q;", "addSystemProcess P",
         "syntax error, unexpected T_ID, expecting ';' or ',' @1.10-1.11 | ';' expected @1.10-1.11"},
        {New, ParseDeclarations, "struct { int ; bool b; } r;",
         "pushNamedType 0 int 0; pushNamedType 0 bool 0; addStructField b 0; endFieldDeclaration; "
         "pushStructType 0 1; declareVariable r 0 0; endVariableDeclaration",
         "syntax error, unexpected ';', expecting T_ID or T_TYPENAME @1.14-1.15 | member identifier expected "
         "@1.14-1.15"},
        {New, ParseDeclarations, "int x = ; int y;",
         "pushNamedType 0 int 0; pushNamedType 0 int 0; declareVariable y 0 0; endVariableDeclaration",
         "syntax error, unexpected ';' @1.9-1.10"},
        {New, ParseDeclarations, "int a[] ;",
         "pushNamedType 0 int 0; pushInteger 1; declareVariable a 1 0; endVariableDeclaration",
         "syntax error, unexpected ']' @1.7-1.8 | constant expression expected @1.7-1.8"},
        {New, ParseInstantiation, "Q = P(1;", "instanceBegin Q P; pushInteger 1; callArgument 0",
         "syntax error, unexpected ';', expecting ')' or ',' @1.8-1.9 | ')' expected @1.8-1.9"},
        {New, ParseInstantiation, "Q P();", "",
         "syntax error, unexpected T_ID, expecting T_ASSIGNMENT @1.3-1.4 | '=' expected @1.3-1.4"},
        {New, ParseSync, "c", "pushIdentifier c; edgeSync 0",
         "syntax error, unexpected $end @1.1-1.2 | '!' or '?' expected @1.1-1.2"},
        {New, ParseExpression, "( ) + 1", "pushFalse; pushInteger 1; makeBinary 0",
         "syntax error, unexpected ')' @1.3-1.4 | expression expected @1.3-1.4"},
        {New, ParseModel, "process P() { state a, ; init a; } system P;",
         "templateBegin P 0; addLocation a 0; setInitialLocation a; templateEnd; addSystemProcess P; modelEnd",
         "syntax error, unexpected ';', expecting T_ID @1.24-1.25 | one more state declaration expected @1.24-1.25"},
        {Old, ParseModel, "process P { state a, b; init a; trans a -> b { }, -> { }; } system P;",
         "templateBegin P 0; addLocation a 0; addLocation b 0; setInitialLocation a; addEdge a b; addEdge a _; "
         "templateEnd; addSystemProcess P; modelEnd",
         "syntax error, unexpected '{', expecting T_ID @1.54-1.55 | state identifier expected @1.54-1.55"},
        {Old, ParseModel, "process P { state a; init a; x } system P;",
         "templateBegin P 0; addLocation a 0; setInitialLocation a",
         "syntax error, unexpected T_ID, expecting T_TRANS or '}' @1.30-1.31 | 'trans' expected @1.30-1.31", -1},
        {Old, ParseModel, "process { state a; init a; } system P;",
         "templateBegin _ 0; addLocation a 0; setInitialLocation a; templateEnd; addSystemProcess P; modelEnd",
         "syntax error, unexpected '{', expecting T_ID or T_TYPENAME @1.9-1.10 | process identifiers expected "
         "@1.9-1.10"},
        {Old, ParseModel, "process P(int) { state a; init a; } system P;",
         "pushNamedType 0 int 0; templateBegin P 0; addLocation a 0; setInitialLocation a; templateEnd; "
         "addSystemProcess P; modelEnd",
         "syntax error, unexpected ')', expecting T_ID @1.14-1.15 | parameters expected @1.14-1.15"},
        {New, ParseModel, "process P() { state a; init a; trans a -> b { guard ; }; } system P;",
         "templateBegin P 0; addLocation a 0; setInitialLocation a; addEdge a b; templateEnd; addSystemProcess P; "
         "modelEnd",
         "syntax error, unexpected ';' @1.53-1.54 | guard expression expected @1.53-1.54"},
        {New, ParseDeclarations, "int f(int) {}",
         "pushNamedType 0 int 0; pushNamedType 0 int 0; functionBegin f 1; functionEnd",
         "syntax error, unexpected ')', expecting T_ID or '&' @1.10-1.11 | parameter identifier expected "
         "@1.10-1.11"},
        {Old, ParseInvariant, "", "pushTrue",
         "syntax error, unexpected $end @1.1-1.1 | invariant expression expected @1.1-1.1"},
    };
    expectTraces(std::begin(cases), std::end(cases));
}

// Each addProperty carries a number for the property form and then the property's line, so the
// property on the third line of the first text, after a blank line, gives 3.
TEST(GrammarTraces, PropertyLists)
{
    ParseOutcome two = parseProperties("E<> x == 1\n\nA[] not deadlock");
    EXPECT_EQ(two.trace,
              "pushIdentifier x; pushInteger 1; makeBinary 22; addProperty 60 1; pushDeadlock; makeUnary 30; "
              "addProperty 63 3");
    EXPECT_EQ(two.result, 0);
    // Text with no properties, empty or only blank lines, makes no builder calls.
    EXPECT_EQ(parseProperties("").trace, "");
    EXPECT_EQ(parseProperties("\n\n").trace, "");
    // Each form, E<>, E[], A<>, A[] and -->, passes its own first number to addProperty.
    EXPECT_EQ(parseProperties("p --> q").trace, "pushIdentifier p; pushIdentifier q; addProperty 64 1");
    EXPECT_EQ(parseProperties("A[] x < 3").trace, "pushIdentifier x; pushInteger 3; makeBinary 20; addProperty 63 1");
    EXPECT_EQ(parseProperties("E[] a\nA<> b\nquit").trace,
              "pushIdentifier a; addProperty 61 1; pushIdentifier b; addProperty 62 2; requestQuit");
    EXPECT_EQ(parseProperties("E<> a \\\n && b").trace,
              "pushIdentifier a; pushIdentifier b; makeBinary 10; addProperty 60 1");
}

// A text and the string postfix below must produce from it.
struct PrecedenceCase
{
    const char* text;
    const char* postfix;
};

// The postfix trace of a parsed expression, operands as their names and
// operators as builder calls.
std::string postfix(const std::string& text)
{
    // Always the new syntax in expression mode; an error fails the test, but the trace is still
    // shortened and returned.
    ParseOutcome outcome = parseModel(text, New, ParseExpression);
    EXPECT_EQ(outcome.errors, "") << text;
    std::string result;
    size_t start = 0;
    // The trailing '; ' makes the last call end like the others, so the loop needs no step after
    // it; an empty trace gives one empty call and an empty result.
    std::string trace = outcome.trace + "; ";
    // start is the first character of the current call and end its '; ', so the next call starts
    // two characters after end.
    for (size_t end = trace.find("; "); end != std::string::npos; start = end + 2, end = trace.find("; ", start)) {
        std::string call = trace.substr(start, end - start);
        // rfind at position 0 tests for a prefix; the operand follows the 15 characters of
        // 'pushIdentifier ' or the 12 of 'pushInteger '. Other calls, callBegin f included, stay
        // whole.
        if (call.rfind("pushIdentifier ", 0) == 0)
            call = call.substr(15);
        else if (call.rfind("pushInteger ", 0) == 0)
            call = call.substr(12);
        // Example: 'pushIdentifier a; pushIdentifier b; makeBinary 0' becomes 'a b makeBinary 0'.
        if (!result.empty())
            result += ' ';
        result += call;
    }
    return result;
}

// Precedence and associativity, read from the order of calls in the postfix form.
TEST(GrammarPrecedence, PostfixTraces)
{
    // a - b - c gives a b makeBinary 1 c makeBinary 1, so minus groups to the left, while a = b =
    // c pushes all three before the first assignment, so assignment groups to the right. Among the
    // word operators, from tightest: || binds before assignment (a = b || c), assignment before
    // not (not a = b), not before and and or (not a and b), and and before imply (a imply b and
    // c). Postfix ++ applies before a prefix operator.
    const PrecedenceCase cases[] = {
        {"a++ + ++b", "a makePostIncrement b makePreIncrement makeBinary 0"},
        {"-a++", "a makePostIncrement makeUnary 1"},
        {"++a++", "a makePostIncrement makePreIncrement"},
        {"--a[i]", "a i makeIndex makePreDecrement"},
        {"-a[i]", "a i makeIndex makeUnary 1"},
        {"!a.b'", "a makeMemberAccess b makeUnary 14 makeUnary 30"},
        {"not a || b", "a b makeBinary 11 makeUnary 30"},
        {"not a and b", "a makeUnary 30 b makeBinary 10"},
        {"not a or b", "a makeUnary 30 b makeBinary 11"},
        {"not a = b", "a b makeAssignment 40 makeUnary 30"},
        {"a <? b < c", "a b makeBinary 12 c makeBinary 20"},
        {"a << b <? c", "a b makeBinary 8 c makeBinary 12"},
        {"a >? b << c", "a b c makeBinary 8 makeBinary 13"},
        {"a ? b : c ? d : e", "a b c d e makeInlineIf makeInlineIf"},
        {"a ? b ? c : d : e", "a b c d makeInlineIf e makeInlineIf"},
        {"a || b ? c : d", "a b makeBinary 11 c d makeInlineIf"},
        {"a = b ? c : d", "a b c d makeInlineIf makeAssignment 40"},
        {"a imply b imply c", "a makeUnary 30 b makeBinary 11 makeUnary 30 c makeBinary 11"},
        {"a and b imply c", "a b makeBinary 10 makeUnary 30 c makeBinary 11"},
        {"a imply b and c", "a makeUnary 30 b c makeBinary 10 makeBinary 11"},
        {"a = b and c", "a b makeAssignment 40 c makeBinary 10"},
        {"a = b || c", "a b c makeBinary 11 makeAssignment 40"},
        {"a = b = c", "a b c makeAssignment 40 makeAssignment 40"},
        {"a += b <<= c", "a b c makeAssignment 49 makeAssignment 41"},
        {"a || b && c | d ^ e & f", "a b c d e f makeBinary 5 makeBinary 7 makeBinary 6 makeBinary 10 makeBinary 11"},
        {"a == b < c", "a b c makeBinary 20 makeBinary 22"},
        {"a - b - c", "a b makeBinary 1 c makeBinary 1"},
        {"a + b * c % d", "a b c makeBinary 2 d makeBinary 4 makeBinary 0"},
        {"f(a, b)[1]", "callBegin f a callArgument 0 b callArgument 1 callEnd 2 1 makeIndex"},
        {"(a + b) * c", "a b makeBinary 0 c makeBinary 2"},
    };
    for (const PrecedenceCase& c : cases)
        EXPECT_EQ(postfix(c.text), c.postfix) << c.text;
}

// Spans given to setSourcePosition, per rule.  An empty prefix sits at the
// end of the token before it, so a declaration without a prefix starts there.
TEST(GrammarSpans, RulesGiveTheirSpans)
{
    // Keeps every builder call with the span the parser gives it, in call order.
    RecordingBuilder builder;
    ErrorCollector errors;
    // Parsed directly rather than through parseModel, so the builder and its recorded spans stay
    // in reach.
    readModelText("const int x = a + 1;\nint y;", &builder, &errors, true, ParseDeclarations);
    const char* expected[] = {"1.1-1.10", "1.15-1.16", "1.19-1.20", "1.15-1.20", "1.11-1.20",
                              "1.1-1.21", "2.1-2.4",   "2.5-2.6",   "1.21-2.7"};
    // ASSERT so that a wrong count stops the test before the loop indexes past the recorded calls.
    ASSERT_EQ(builder.calls.size(), std::size(expected));
    for (size_t i = 0; i < std::size(expected); ++i)
        EXPECT_EQ(spanText(builder.calls[i].span), expected[i]) << builder.calls[i].text;
}

}  // namespace
