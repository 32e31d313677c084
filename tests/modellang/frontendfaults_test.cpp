// The model front end as "syntaxCheck" uses it (the XML buffer loader):
// every mistake is reported with the path and position that lead to it,
// nothing is dropped silently, and deep input does not crash the checker.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "modellang/diagnostics.h"
#include "modellang/loader.h"
#include "modellang/system.h"
#include "parse_helpers.h"

using namespace KLOB;

namespace {

// The records of one list as the server writes them, one line each:
// kind, path, the four position numbers and the message.
std::string records(const char* kind, const std::vector<Diagnostic>& list)
{
    std::string all;
    for (const Diagnostic& d : list) {
        const SourcePosition& p = d.position;
        all += std::string(kind) + " " + d.path + " " + std::to_string(p.firstLine) + " " +
               std::to_string(p.firstColumn) + " " + std::to_string(p.lastLine) + " " + std::to_string(p.lastColumn) +
               " " + d.message + "\n";
    }
    return all;
}

std::string check(const std::string& document)
{
    TimedAutomataSystem model;
    ErrorCollector errors;
    bool ok = loadXmlBuffer(document.c_str(), &errors, &model, true);
    std::string all = records("error", errors.getErrors()) + records("warning", errors.getWarnings());
    EXPECT_EQ(ok, !errors.hasErrors()) << document;
    return all;
}

// One template P with the initial location a and, when given, a location B
// and an edge from a to B with the labels.
std::string model(const std::string& declaration, const std::string& edgeLabels = "",
                  const std::string& instantiation = "", const std::string& parameters = "",
                  const std::string& system = "system P;")
{
    std::string xml = "<nta><declaration>" + declaration + "</declaration><template><name>P</name>";
    if (!parameters.empty())
        xml += "<parameter>" + parameters + "</parameter>";
    xml += "<location id=\"a\"><label kind=\"invariant\">x &lt;= 0</label></location>"
           "<location id=\"b\"><name>B</name></location><init ref=\"a\"/>";
    if (!edgeLabels.empty())
        xml += "<transition><source ref=\"a\"/><target ref=\"b\"/>" + edgeLabels + "</transition>";
    xml += "</template>";
    if (!instantiation.empty())
        xml += "<instantiation>" + instantiation + "</instantiation>";
    return xml + "<system>" + system + "</system></nta>";
}

// The text with the first occurrence of one part replaced.
std::string replaced(std::string text, const std::string& from, const std::string& to)
{
    size_t at = text.find(from);
    EXPECT_NE(at, std::string::npos) << from;
    if (at != std::string::npos)
        text.replace(at, from.size(), to);
    return text;
}

std::string label(const std::string& kind, const std::string& text)
{
    return "<label kind=\"" + kind + "\">" + text + "</label>";
}

struct RecordCase
{
    const char* item;
    std::string document;
    std::string records;
};

const char* const guardPath = "/nta/template[1]/transition[1]/label[@kind=\"guard\"]";

TEST(FrontEndFaults, EveryMistakeIsReportedWhereItStands)
{
    const std::string D = "error /nta/declaration ";
    const RecordCase cases[] = {
        // A function's value is checked against its return type.
        {"bool function returning a clock constraint",
         model("clock x; bool f() { return x > 1; }", label("guard", "f()")),
         D + "1 28 1 33 Incompatible return value\n"},
        {"clock guard through a function onto an urgent edge",
         model("clock x; urgent chan c; bool f() { return x > 1; }",
               label("guard", "f()") + label("synchronisation", "c!")),
         D + "1 43 1 48 Incompatible return value\n"},
        {"int function returning a clock",
         model("clock x; int i; int g() { return x; }", label("assignment", "i = g()")),
         D + "1 34 1 35 Incompatible return value\n"},
        {"integer values still fit",
         model("clock x; int i; bool f() { return i > 1; } int g() { return true; }",
               label("guard", "f()") + label("assignment", "i = g()")),
         ""},
        // Names declared twice in one scope.
        {"record field", model("clock x; struct { int a; int a; } s;"),
         D + "1 30 1 31 Duplicate definition of identifier a\n"},
        {"template parameter", model("clock x;", "", "Q = P(1, 2);", "int a, int a", "system Q;"),
         "error /nta/template[1]/parameter 1 7 1 13 Duplicate definition of identifier a\n"},
        {"function parameter", model("clock x; void f(int a, int a) { }"),
         D + "1 23 1 29 Duplicate definition of identifier a\n"},
        {"typedef", model("clock x; typedef int T; typedef bool T;"),
         D + "1 38 1 39 Duplicate definition of identifier T\n"},
        {"instance", model("clock x;", "", "Q = P(1); Q = P(2);", "int a", "system Q;"),
         "error /nta/instantiation 1 11 1 20 Duplicate definition of identifier Q\n"},
        // Bounds and sizes that use no template parameter must evaluate.
        {"range bound", model("clock x; const int Z = 0; int[0, 5 / Z] z;"),
         D + "1 34 1 39 Constant expression cannot be evaluated\n"},
        {"array size", model("clock x; const int Z = 0; int q[5 / Z];"),
         D + "1 33 1 38 Constant expression cannot be evaluated\n"},
        {"through a constant", model("clock x; const int Z = 0; const int W = 1 % Z; int q[W];"),
         D + "1 54 1 55 Constant expression cannot be evaluated\n"},
        {"size through constants", model("clock x; const int Z = 0; const int K = Z; int q[5 / K];"),
         D + "1 50 1 55 Constant expression cannot be evaluated\n"},
        // An initialiser whose value cannot be computed is no type error: the
        // initial state reports it when the model is compiled.
        {"initialiser", model("clock x; const int Z = 0; int v = 5 / Z; int a[2] = { 1, 2 / Z };"), ""},
        {"a size of a constant parameter waits for its instance",
         replaced(model("clock x;", "", "Q = P(2);", "const int N", "system Q;"), "<location id=\"a\">",
                  "<declaration>int q[6 / N];</declaration><location id=\"a\">"),
         ""},
        // The loop variable is reported at the loop header.
        {"loop variable", model("clock x; void f() { for (i : chan) { } }"),
         D + "1 21 1 35 Loop variable must have an integer type\n"},
        // Recovery inside a call's parentheses and after else.
        {"call arguments", model("clock x; int f(int a) { return a; } int v = f(1 2); int y = v;"),
         D + "1 49 1 50 syntax error, unexpected T_NAT, expecting ')' or ','\n" + D +
             "1 49 1 50 argument expression list expected\n"},
        {"else without statement", model("clock x; void f() { if (true) ; else } int y; int z = y;"),
         D + "1 38 1 39 syntax error, unexpected '}'\n" + D + "1 38 1 39 ';' expected\n"},
        // An entity reference is reported and the rest of the text is read.
        {"entity reference",
         "<!DOCTYPE nta [<!ENTITY e \"int z;\">]>" +
             model("clock x; int v; &e; int y;", label("guard", "y == 1 &amp;&amp; v &lt; 2")),
         "error /nta/declaration -1 -1 -1 -1 Entity reference &e; is not supported here\n"},
        {"the entity's declarations are not made",
         "<!DOCTYPE nta [<!ENTITY e \"int z;\">]>" + model("clock x; &e; int y;", label("guard", "z == 1")),
         "error /nta/declaration -1 -1 -1 -1 Entity reference &e; is not supported here\n"
         "error /nta/template[1]/transition[1]/label[1] 1 1 1 2 Unknown identifier: z\n"},
        // Nothing after the system element is dropped silently.
        {"template after the system",
         replaced(model("clock x;"), "</system></nta>",
                  "</system><template><name>R</name><location id=\"r\"/><init ref=\"r\"/>"
                  "</template></nta>"),
         "error /nta/template[2] -1 -1 -1 -1 Element template is not expected here\n"},
        {"declaration after the system",
         replaced(model("clock x;"), "</system></nta>", "</system><declaration>int w;</declaration></nta>"),
         "error /nta/declaration -1 -1 -1 -1 Element declaration is not expected here\n"},
        // An unknown element is reported at the element that contains it.
        {"unknown element", replaced(model("clock x;"), "<init ref=\"a\"/>", "<init ref=\"a\"/><foo/>"),
         "error /nta/template[1] -1 -1 -1 -1 Unknown element foo\n"},
        // The apostrophe is named as it is written.
        {"apostrophe token", model("clock x; int v = ';"), D + "1 18 1 19 syntax error, unexpected '''\n"},
        // A guard that failed typing says nothing about clocks.
        {"untyped guard on an urgent edge",
         model("clock x; urgent chan c; int i;", label("guard", "i + c") + label("synchronisation", "c!")),
         std::string("error ") + guardPath + " 1 1 1 6 Invalid operands to binary operator\n"},
        {"clock guard on an urgent edge",
         model("clock x; urgent chan c;", label("guard", "x > 1") + label("synchronisation", "c!")),
         "error /nta/template[1]/transition[1]/label[@kind=\"synchronisation\"] 1 1 1 3 "
         "Clock guards are not allowed on urgent edges.\n"},
    };
    for (const RecordCase& c : cases)
        EXPECT_EQ(check(c.document), c.records) << c.item;
}

TEST(FrontEndFaults, DeepTypesAreCheckedWithoutRecursion)
{
    // 60,000 array levels in one declaration, and 100,000 typedefs that
    // each add a level or a record around the one before.
    std::string dimensions = "clock x; int a";
    for (int i = 0; i < 60000; ++i)
        dimensions += "[1]";
    EXPECT_EQ(check(model(dimensions + ";")), "");

    std::string arrays = "clock x; typedef int T0;";
    std::string records = "clock x; typedef int T0;";
    for (int i = 1; i < 100000; ++i) {
        std::string previous = "T" + std::to_string(i - 1);
        std::string next = "T" + std::to_string(i);
        arrays += "typedef " + previous + " " + next + "[1];";
        records += "typedef struct { " + previous + " f; } " + next + ";";
    }
    EXPECT_EQ(check(model(arrays + "T99999 v;")), "");
    EXPECT_EQ(check(model(records + "T99999 v;")), "");
    // A fault at the bottom of the deepest level is still found.
    EXPECT_EQ(check(model(dimensions + "[0];")), "error /nta/declaration 1 180016 1 180017 Invalid array size\n");
}

// The two recovery points that could never be taken, as the parser hands
// them to the builder.
TEST(FrontEndFaults, RecoveryInsideCallsAndAfterElse)
{
    using testing_support::parseModel;
    auto call = parseModel("f(1 2)", true, ParseExpression);
    EXPECT_EQ(call.result, 0);
    EXPECT_EQ(call.trace, "callBegin f; pushInteger 1; callArgument 0; callEnd 0");
    EXPECT_EQ(call.errors, "syntax error, unexpected T_NAT, expecting ')' or ',' @1.5-1.6 | "
                           "argument expression list expected @1.5-1.6");

    auto declaration = parseModel("int x = f(1 2); int y;", true, ParseDeclarations);
    EXPECT_EQ(declaration.result, 0);
    EXPECT_EQ(declaration.trace, "pushNamedType 0 int 0; callBegin f; pushInteger 1; callArgument 0; callEnd 0; "
                                 "declareVariable x 0 1; endVariableDeclaration; "
                                 "pushNamedType 0 int 0; declareVariable y 0 0; endVariableDeclaration");

    auto otherwise = parseModel("void f() { if (true) ; else } int y;", true, ParseDeclarations);
    EXPECT_EQ(otherwise.result, 0);
    EXPECT_EQ(otherwise.trace,
              "pushNamedType 0 void 0; functionBegin f 0; openIf; pushTrue; addEmptyStatement; openElse; "
              "closeIf 1; functionEnd; pushNamedType 0 int 0; declareVariable y 0 0; endVariableDeclaration");
    EXPECT_EQ(otherwise.errors, "syntax error, unexpected '}' @1.29-1.30 | ';' expected @1.29-1.30");
}

}  // namespace
