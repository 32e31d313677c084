/*
 * Drives the model loader's entry points (XML buffers and files, plain model text, model files and
 * single expressions) and compares each boolean answer with the error and warning messages the
 * ErrorCollector gathered, joined by " | ". Shared helpers find sample files in the source tree,
 * silence libxml2's own output, and build a one-template XML model from a declaration, a guard and
 * a system element. The fuzz test cuts each sample at every token boundary and applies 400 random
 * one-token edits per sample. For those documents it checks only that the loader's answer agrees
 * with whether errors were reported. quietXml must run before malformed documents are loaded, so
 * libxml2 prints nothing on its own.
 */
#include <gtest/gtest.h>

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include <libxml/xmlerror.h>

#include "model_helpers.h"
#include "modellang/loader.h"

using namespace KLOB;
using testing_support::messages;

namespace {

// The source tree from the environment (ctest sets it) or, run by hand, the
// one the program was built from.
std::string dataPath(const std::string& name)
{
    // getenv yields null when the variable is unset; the VORLAK_SOURCE_TREE macro is used then.
    const char* root = std::getenv("VORLAK_SOURCE_DIR");
    return std::string(root == nullptr ? VORLAK_SOURCE_TREE : root) + "/tests/modellang/data/" + name;
}

// Reads the whole file through its stream buffer. A missing file fails the EXPECT without stopping
// the test and yields an empty string, which callers then load or tokenize as empty text.
std::string readData(const std::string& name)
{
    std::ifstream in(dataPath(name));
    EXPECT_TRUE(in.is_open()) << "cannot read " << dataPath(name);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// A variadic no-op that matches libxml2's generic error callback signature.
void ignoreXmlMessage(void*, const char*, ...) {}

// libxml2 reports malformed documents on standard error; the cases below
// make many on purpose.
void quietXml()
{
    xmlSetGenericErrorFunc(nullptr, ignoreXmlMessage);
    // Clearing the structured handler leaves the no-op generic handler to receive the reports.
    xmlSetStructuredErrorFunc(nullptr, nullptr);
}

// Builds template P with one initial location a and a self-loop. The guard text is pasted in
// unescaped, so callers write > as &gt;. The assignment label is the comparison i == 1, which has
// no effect, so every model that gets through the checker warns about it. An empty system argument
// leaves out the system element.
std::string xmlModel(const std::string& declaration, const std::string& guard, const std::string& system)
{
    return "<nta><declaration>" + declaration +
           "</declaration><template><name>P</name><location id=\"a\"/><init ref=\"a\"/>"
           "<transition><source ref=\"a\"/><target ref=\"a\"/><label kind=\"guard\">" +
           guard + "</label><label kind=\"assignment\">i == 1</label></transition></template>" + system + "</nta>";
}

// errors and warnings hold the expected messages as messages() joins them; an empty string means
// none.
struct LoadCase
{
    const char* name;
    std::string document;
    bool ok;
    std::string errors;
    std::string warnings;
};

TEST(Loader, XmlBuffers)
{
    const std::string system = "<system>system P;</system>";
    // In the type error case, int[5,2] has its lower bound above its upper bound and is reported
    // twice, yet the checker still reaches the guard and gives the warning.
    const LoadCase cases[] = {
        {"valid with a warning", xmlModel("int i;", "i &gt; 0", system), true, "",
         "Expression does not have any effect"},
        // The checker does not run after a syntax error: no range error.
        {"syntax error", xmlModel("int[5,2] r; int i;", "i &gt;", system), false, "syntax error, unexpected $end", ""},
        {"type error", xmlModel("int[5,2] r; int i;", "i &gt; 0", system), false,
         "Invalid integer range | Invalid integer range", "Expression does not have any effect"},
        {"no system", xmlModel("int i;", "i &gt; 0", ""), false, "Unexpected end of the XML document", ""},
        {"out of order",
         "<nta><template><name>P</name><location id=\"a\"/><init ref=\"a\"/></template>"
         "<declaration/>" +
             system + "</nta>",
         false, "Element declaration is not expected here", ""},
        {"not xml", "system P;", false, "Malformed XML document", ""},
        // The builder reports from the first structural call on, before any
        // text was parsed.
        {"first location urgent and committed",
         "<nta><template><name>P</name><location id=\"a\"><urgent/><committed/></location><init ref=\"a\"/>"
         "</template>" +
             system + "</nta>",
         false, "States cannot be committed and urgent at the same time.", ""},
        {"loop over an undeclared type", xmlModel("int i; void f() { for (k : undeclared) { } }", "i &gt; 0", system),
         false, "syntax error, unexpected T_ID, expecting T_STRUCT or T_TYPENAME", ""},
        {"loop over void", xmlModel("int i; void f() { for (k : void) { } }", "i &gt; 0", system), false,
         "Cannot declare variable of this type | The loop variable could not be declared", ""},
        {"empty", "", false, "Malformed XML document", ""},
    };
    quietXml();
    // Each case gets a fresh model and collector, so no message carries over from an earlier case.
    for (const LoadCase& c : cases) {
        TimedAutomataSystem model;
        ErrorCollector errors;
        // The empty case passes a zero-length C string and expects the malformed-document error,
        // not a crash or a true answer.
        EXPECT_EQ(loadXmlBuffer(c.document.c_str(), &errors, &model, true), c.ok) << c.name;
        EXPECT_EQ(messages(errors.getErrors()), c.errors) << c.name;
        EXPECT_EQ(messages(errors.getWarnings()), c.warnings) << c.name;
    }
}

TEST(Loader, SampleModelsLoad)
{
    // The sample files are loaded by path first; one of them is then loaded again from memory to
    // check the built processes.
    for (const char* name : {"two_templates.xml", "functions.xml", "channels.xml"}) {
        TimedAutomataSystem model;
        ErrorCollector errors;
        EXPECT_TRUE(loadXmlFile(dataPath(name).c_str(), &errors, &model, true)) << name;
        EXPECT_EQ(messages(errors.getErrors()), "") << name;
    }
    TimedAutomataSystem model;
    ErrorCollector errors;
    std::string text = readData("two_templates.xml");
    ASSERT_TRUE(loadXmlBuffer(text.c_str(), &errors, &model, true)) << messages(errors.getErrors());
    std::string processes;
    // Each process is rendered as name(template parameter=argument ...). The expected string
    // therefore also fixes the order of processes and of each mapping: W1 and W2 from Worker with
    // id and done bound, then Boss with no parameters.
    for (ProcessDecl& process : model.getProcesses()) {
        processes += process.symbol.getName() + "(" + process.templ->symbol.getName();
        for (auto& [parameter, argument] : process.mapping)
            processes += " " + parameter.getName() + "=" + argument.toString();
        processes += ")";
    }
    EXPECT_EQ(processes, "W1(Worker id=1 done=total)W2(Worker id=2 done=total)Boss(Boss)");
}

TEST(Loader, ModelTextsFilesAndExpressions)
{
    const char* text = "int i; process P() { state a; init a; } system P;";
    {
        TimedAutomataSystem model;
        ErrorCollector errors;
        EXPECT_TRUE(loadModelText(text, &errors, &model, true));
    }
    {
        FILE* file = std::tmpfile();
        ASSERT_NE(file, nullptr);
        // The lower bound 3 above the upper bound 1 makes the text model fail the range check, as
        // in the XML type error case.
        std::fputs("int[3,1] i; process P() { state a; init a; } system P;", file);
        // Rewinding is needed because the loader reads from the file's current position, which
        // fputs left at the end.
        std::rewind(file);
        TimedAutomataSystem model;
        ErrorCollector errors;
        EXPECT_FALSE(loadModelFile(file, &errors, &model, true));
        EXPECT_EQ(messages(errors.getErrors()), "Invalid integer range | Invalid integer range");
        std::fclose(file);
    }
    TimedAutomataSystem model;
    ErrorCollector errors;
    // Expressions below resolve names against this model's globals, so i is known and y is not.
    ASSERT_TRUE(loadModelText(text, &errors, &model, true));
    ErrorCollector first;
    ExpressionHandle sum = loadExpression("i + 1", &first, &model, true);
    ASSERT_FALSE(sum.empty());
    EXPECT_EQ(sum.getType().getBase(), TypeHandle::intBase());
    ErrorCollector second;
    // Even with an unknown identifier, the test expects a non-empty handle of kind KindConstant
    // alongside the error.
    ExpressionHandle unknown = loadExpression("y", &second, &model, true);
    EXPECT_EQ(messages(second.getErrors()), "Unknown identifier: y");
    ASSERT_FALSE(unknown.empty());
    EXPECT_EQ(unknown.getKind(), KindConstant);
}

// Splits a text into tokens: runs of identifier characters, runs of blanks,
// and single other characters.
std::vector<std::string> tokens(const std::string& text)
{
    // Casting to unsigned char keeps negative char values out of the ctype functions, where they
    // would be undefined.
    auto word = [](char c) { return std::isalnum(static_cast<unsigned char>(c)) != 0 || c == '_'; };
    auto blank = [](char c) { return std::isspace(static_cast<unsigned char>(c)) != 0; };
    std::vector<std::string> result;
    for (size_t i = 0; i < text.size();) {
        // Starting at i + 1 makes any other character a one-character token. Only identifier and
        // blank runs are extended. For example, "int i;" gives "int", " ", "i", ";", and joining
        // all tokens restores the text exactly.
        size_t j = i + 1;
        if (word(text[i]))
            while (j < text.size() && word(text[j]))
                ++j;
        else if (blank(text[i]))
            while (j < text.size() && blank(text[j]))
                ++j;
        result.push_back(text.substr(i, j - i));
        i = j;
    }
    return result;
}

// Concatenates the first count tokens; a count beyond the list stops at its end, and a count of
// zero gives "".
std::string join(const std::vector<std::string>& parts, size_t count)
{
    std::string text;
    for (size_t i = 0; i < count && i < parts.size(); ++i)
        text += parts[i];
    return text;
}

// A false answer always comes with an error the client can see.
void expectSound(const std::string& document, const std::string& what)
{
    TimedAutomataSystem model;
    ErrorCollector errors;
    bool ok = loadXmlBuffer(document.c_str(), &errors, &model, true);
    // Both directions are checked: true must come with no errors and false with at least one.
    // Warnings do not count.
    EXPECT_EQ(ok, !errors.hasErrors()) << what;
}

TEST(LoaderFuzz, TruncationsAndMutations)
{
    quietXml();
    // The empty string in the pool lets a replacement blank out a token's text while keeping the
    // token count.
    const std::vector<std::string> pool = {
        "<",     ">",    "/", "\"",  "=",     "{",     "}",     "(",        ")",        ";", ",",
        "[",     "]",    "x", "int", "clock", "chan",  "label", "location", "template", "1", "-",
        "&amp;", "&lt;", "!", "?",   "for",   "while", "const", "struct",   "",         " ", "\n"};
    // A fixed seed makes every run draw the same edits, so a failure named in a message can be
    // rebuilt.
    std::mt19937 random(20240611);
    for (const char* name : {"two_templates.xml", "functions.xml", "channels.xml"}) {
        std::vector<std::string> parts = tokens(readData(name));
        // A file that could not be read gives no tokens and stops here, before the fuzzing.
        ASSERT_GT(parts.size(), 20u) << name;
        // Counts run from 0, the empty document, to one token short of the whole file, so the
        // intact file is never among the cuts.
        for (size_t count = 0; count < parts.size(); ++count)
            expectSound(join(parts, count), std::string(name) + " cut at token " + std::to_string(count));
        for (int round = 0; round < 400; ++round) {
            // Every round edits a fresh copy of the unmutated tokens, so each document differs
            // from the sample by exactly one edit.
            std::vector<std::string> mutated = parts;
            // at is always below the size, so an insertion lands before an existing token and
            // never at the end.
            size_t at = random() % mutated.size();
            switch (random() % 3) {
            case 0:
                mutated[at] = pool[random() % pool.size()];
                break;
            case 1:
                mutated.erase(mutated.begin() + static_cast<std::ptrdiff_t>(at));
                break;
            default:
                mutated.insert(mutated.begin() + static_cast<std::ptrdiff_t>(at), pool[random() % pool.size()]);
                break;
            }
            expectSound(join(mutated, mutated.size()),
                        std::string(name) + " mutation " + std::to_string(round) + " at token " + std::to_string(at));
        }
    }
}

}  // namespace
