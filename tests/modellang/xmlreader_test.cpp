/*
 * Tests the XML reader, which walks an nta document, calls a model builder for each part and
 * reports problems with an XML element path to an ErrorCollector. A RecordingBuilder receives the
 * builder calls and writes each one as text. Most tests therefore compare that trace, the return
 * value and the joined diagnostics with expected strings. A result of 0 marks a document the
 * reader finished, even with errors, and -1 one it gave up on. The last tests cover the Path
 * class, which numbers elements, and the helpers for element lookup, identifiers and blank text.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "modellang/diagnostics.h"
#include "modellang/xmlreader.h"
#include "recording_builder.h"

using namespace KLOB;
using testing_support::RecordingBuilder;

namespace {

struct ReadOutcome
{
    int result = 0;
    std::string trace;
    std::string errors;  // "message @path pos" joined by " | "
};

// Joins the four fields of a position with spaces. The record of a fatal failure is expected to
// print as "-1 -1 -1 -1".
std::string positionText(const SourcePosition& p)
{
    return std::to_string(p.firstLine) + " " + std::to_string(p.firstColumn) + " " + std::to_string(p.lastLine) + " " +
           std::to_string(p.lastColumn);
}

// Writes each diagnostic as "message @path" with " | " between them. Positions are left out so the
// expected strings stay short.
std::string diagnosticsText(const std::vector<Diagnostic>& list)
{
    std::string all;
    for (const Diagnostic& d : list) {
        if (!all.empty())
            all += " | ";
        all += d.message + " @" + d.path;
    }
    return all;
}

// Reads one document with a fresh builder and collector. It packs the return value, the call trace
// and the diagnostics into one record so table cases can compare three values.
ReadOutcome readBuffer(const std::string& document)
{
    RecordingBuilder builder;
    ErrorCollector errors;
    ReadOutcome outcome;
    outcome.result = readXmlBuffer(document.c_str(), &builder, &errors, true);
    outcome.trace = builder.trace();
    outcome.errors = diagnosticsText(errors.getErrors());
    EXPECT_EQ(errors.getCurrentPath(), nullptr) << "the reader must leave no path provider";
    return outcome;
}

// A template with one location "a" that is initial, around the given parts.
std::string templ(const std::string& name, const std::string& inner)
{
    return "<template><name>" + name + "</name>" + inner + "</template>";
}

// A location with an id but no name shows up in the trace as its id with a leading underscore,
// here _a.
const char* const minimalTemplate = "<template><name>P</name><location id=\"a\"/><init ref=\"a\"/></template>";

// Wraps the given elements in an XML declaration and the nta root.
std::string nta(const std::string& inner)
{
    return "<?xml version=\"1.0\"?>\n<nta>" + inner + "</nta>";
}

// Calls follow document order: templateBegin with zero parameters, the location, its init and
// templateEnd, then the system line and modelEnd.
TEST(XmlReader, MinimalDocumentGivesTheStructuralCalls)
{
    ReadOutcome outcome = readBuffer(nta(std::string(minimalTemplate) + "<system>system P;</system>"));
    EXPECT_EQ(outcome.result, 0);
    EXPECT_EQ(outcome.trace, "templateBegin P 0; addLocation _a 0; setInitialLocation _a; templateEnd; "
                             "addSystemProcess P; modelEnd");
    EXPECT_EQ(outcome.errors, "");
}

// One structural case. name only labels failures, result is the expected return value of
// readXmlBuffer, and trace and errors are compared whole.
struct StructureCase
{
    const char* name;
    std::string document;
    int result;
    std::string trace;
    std::string errors;
};

// Some problems make the reader return -1 and end the trace where it stopped: a missing system, a
// wrong or unknown root, an unknown element, a dangling init ref, a transition without target, or
// malformed XML. An element out of the expected order is reported with result 0, but later parts
// are not built; only templateEnd for an open template and modelEnd follow. Comments and CDATA
// merely split text, and nails are ignored whatever they hold. Of two locations with one id, init
// refers to the later one.
TEST(XmlReader, DocumentStructure)
{
    const std::string system = "<system>system P;</system>";
    const StructureCase cases[] = {
        {"no system", nta(minimalTemplate), -1, "templateBegin P 0; addLocation _a 0; setInitialLocation _a",
         "Unexpected end of the XML document @/nta"},
        {"empty nta", "<nta/>", -1, "", "Unexpected end of the XML document @/nta"},
        {"another root", "<template><name>P</name></template>", -1, "",
         "The document is not an nta element @/template[1]"},
        {"unknown root", "<queries/>", -1, "", "Unknown element queries @"},
        {"unknown element", nta("<declaration>int x;</declaration><foo/>" + system), -1,
         "pushNamedType 0 int 0; declareVariable x 0 0; endVariableDeclaration", "Unknown element foo @/nta"},
        {"unknown init ref", nta("<template><name>P</name><location id=\"a\"/><init ref=\"b\"/></template>" + system),
         -1, "templateBegin P 0; addLocation _a 0", "No location with id b @/nta/template[1]/init"},
        {"template without init",
         nta(templ("P", "<location id=\"a\"/><transition><source ref=\"a\"/><target ref=\"a\"/>"
                        "</transition>") +
             system),
         0, "templateBegin P 0; addLocation _a 0; addEdge _a _a; templateEnd; addSystemProcess P; modelEnd",
         "Missing initial state @/nta/template[1]/transition[1]"},
        {"init without ref", nta(templ("P", "<location id=\"a\"/><init/>") + system), 0,
         "templateBegin P 0; addLocation _a 0; templateEnd; addSystemProcess P; modelEnd",
         "Missing initial state @/nta/template[1]/init"},
        {"urgent before committed",
         nta(templ("P", "<location id=\"a\"><urgent/><committed/></location><init ref=\"a\"/>") + system), 0,
         "templateBegin P 0; addLocation _a 0; markCommitted _a; markUrgent _a; setInitialLocation _a; "
         "templateEnd; addSystemProcess P; modelEnd",
         ""},
        {"committed before urgent",
         nta(templ("P", "<location id=\"a\"><committed/><urgent/></location><init ref=\"a\"/>") + system), 0,
         "templateBegin P 0; addLocation _a 0; markCommitted _a; templateEnd; modelEnd",
         "Missing initial state @/nta/template[1]/location[1]/urgent | "
         "Element urgent is not expected here @/nta/template[1]/location[1]/urgent"},
        {"element out of order", nta(std::string(minimalTemplate) + "<declaration>int x;</declaration>" + system), 0,
         "templateBegin P 0; addLocation _a 0; setInitialLocation _a; templateEnd; modelEnd",
         "Element declaration is not expected here @/nta/declaration"},
        {"imports first", nta("<imports/>" + std::string(minimalTemplate) + system), 0, "modelEnd",
         "Element imports is not expected here @/nta/imports"},
        {"stray label after a nail",
         nta(templ("P", "<location id=\"a\"/><init ref=\"a\"/><transition><source ref=\"a\"/>"
                        "<target ref=\"a\"/><nail x=\"1\"/><label kind=\"guard\">1</label></transition>") +
             system),
         0, "templateBegin P 0; addLocation _a 0; setInitialLocation _a; addEdge _a _a; templateEnd; modelEnd",
         "Element label is not expected here @/nta/template[1]/transition[1]/label[1]"},
        {"transition without target",
         nta(templ("P", "<location id=\"a\"/><init ref=\"a\"/><transition><source ref=\"a\"/></transition>") + system),
         -1, "templateBegin P 0; addLocation _a 0; setInitialLocation _a", "Transition without target @/nta/system"},
        {"malformed xml", "<nta><template></nta>", -1, "", "Malformed XML document @"},
        {"location without id",
         nta(templ("P", "<location><name>L</name><label kind=\"invariant\">x</label></location>"
                        "<location id=\"a\"/><init ref=\"a\"/>") +
             system),
         0, "templateBegin P 0; addLocation _a 0; setInitialLocation _a; templateEnd; addSystemProcess P; modelEnd",
         "Location without id @/nta/template[1]/location[1]"},
        {"template without name", nta("<template><location id=\"a\"/><init ref=\"a\"/></template>" + system), 0,
         "templateBegin \"\" 0; addLocation _a 0; setInitialLocation _a; templateEnd; addSystemProcess P; "
         "modelEnd",
         "Template without a name @/nta/template[1]"},
        {"comment before a declaration",
         nta("<declaration><!-- globals -->int x;</declaration>" + std::string(minimalTemplate) + system), 0,
         "pushNamedType 0 int 0; declareVariable x 0 0; endVariableDeclaration; templateBegin P 0; "
         "addLocation _a 0; setInitialLocation _a; templateEnd; addSystemProcess P; modelEnd",
         ""},
        {"text around a comment and CDATA",
         nta("<declaration>int <!-- c --><![CDATA[x]]>;</declaration>" + std::string(minimalTemplate) + system), 0,
         "pushNamedType 0 int 0; declareVariable x 0 0; endVariableDeclaration; templateBegin P 0; "
         "addLocation _a 0; setInitialLocation _a; templateEnd; addSystemProcess P; modelEnd",
         ""},
        {"nail with content",
         nta(templ("P", "<location id=\"a\"/><init ref=\"a\"/><transition><source ref=\"a\"/>"
                        "<target ref=\"a\"/><nail x=\"1\">text</nail><nail/></transition>") +
             system),
         0,
         "templateBegin P 0; addLocation _a 0; setInitialLocation _a; addEdge _a _a; templateEnd; "
         "addSystemProcess P; modelEnd",
         ""},
        {"two locations with one id",
         nta(templ("P", "<location id=\"a\"><name>L1</name></location><location id=\"a\"><name>L2</name>"
                        "</location><init ref=\"a\"/>") +
             system),
         0,
         "templateBegin P 0; addLocation L1 0; addLocation L2 0; setInitialLocation L2; templateEnd; "
         "addSystemProcess P; modelEnd",
         ""},
    };
    for (const StructureCase& c : cases) {
        ReadOutcome outcome = readBuffer(c.document);
        EXPECT_EQ(outcome.result, c.result) << c.name;
        EXPECT_EQ(outcome.trace, c.trace) << c.name;
        EXPECT_EQ(outcome.errors, c.errors) << c.name;
    }
}

TEST(XmlReader, FailureRecordHasNoPosition)
{
    RecordingBuilder builder;
    ErrorCollector errors;
    // The parse of the declaration leaves a position; the failure must not
    // carry it.
    std::string document = nta("<declaration>int x;</declaration><foo/>");
    EXPECT_EQ(readXmlBuffer(document.c_str(), &builder, &errors, true), -1);
    ASSERT_EQ(errors.getErrors().size(), 1u);
    EXPECT_EQ(positionText(errors.getErrors()[0].position), "-1 -1 -1 -1");
}

// One label case. Its raw label elements are placed into a fixed one-location template with one
// self loop.
struct LabelCase
{
    const char* name;
    std::string location;    // labels inside the location "a"
    std::string transition;  // labels inside its one transition
    std::string trace;       // between setInitialLocation and templateEnd, and addLocation's flag
    std::string errors;
};

// addLocation gets the flag 1 only when an invariant label has text; empty invariants, comment
// labels and labels without a kind leave it 0. Edge labels reach the builder in document order,
// each after its expression has been pushed. A label of the wrong kind for its element is reported
// and dropped. Of two labels of one kind, only the first is used.
TEST(XmlReader, Labels)
{
    const LabelCase cases[] = {
        {"invariant with text", "<label kind=\"invariant\">x</label>", "",
         "addLocation _a 1 | pushIdentifier x; addEdge _a _a", ""},
        {"comment label only", "<label kind=\"comments\">x</label>", "", "addLocation _a 0 | addEdge _a _a", ""},
        {"invariant without text", "<label kind=\"invariant\"></label>", "", "addLocation _a 0 | addEdge _a _a", ""},
        {"label without kind", "<label>x</label>", "", "addLocation _a 0 | addEdge _a _a", ""},
        {"edge labels in any order", "",
         "<label kind=\"assignment\">y = 1</label><label kind=\"synchronisation\">c!</label>"
         "<label kind=\"guard\"><!-- g -->x</label>",
         "addLocation _a 0 | pushIdentifier y; pushInteger 1; makeAssignment 40; edgeUpdate; pushIdentifier c; "
         "edgeSync 1; pushIdentifier x; edgeGuard; addEdge _a _a",
         ""},
        {"guard label in a location", "<label kind=\"guard\">x</label>", "", "addLocation _a 0 | addEdge _a _a",
         "Label of kind guard is not allowed here @/nta/template[1]/location[1]/label[1]"},
        {"invariant label in a transition", "", "<label kind=\"invariant\">x</label>",
         "addLocation _a 0 | addEdge _a _a",
         "Label of kind invariant is not allowed here @/nta/template[1]/transition[1]/label[1]"},
        {"second guard", "", "<label kind=\"guard\">x</label><label kind=\"guard\">y</label>",
         "addLocation _a 0 | pushIdentifier x; edgeGuard; addEdge _a _a",
         "Duplicate label of kind guard @/nta/template[1]/transition[1]/label[2]"},
        {"second invariant", "<label kind=\"invariant\">x</label><label kind=\"invariant\">y</label>", "",
         "addLocation _a 1 | pushIdentifier x; addEdge _a _a",
         "Duplicate label of kind invariant @/nta/template[1]/location[1]/label[2]"},
    };
    for (const LabelCase& c : cases) {
        // Location a holds the location labels, and the single transition from a to a holds the
        // edge labels.
        std::string document = nta(templ("P", "<location id=\"a\">" + c.location +
                                                  "</location><init ref=\"a\"/>"
                                                  "<transition><source ref=\"a\"/><target ref=\"a\"/>" +
                                                  c.transition + "</transition>") +
                                   "<system>system P;</system>");
        ReadOutcome outcome = readBuffer(document);
        EXPECT_EQ(outcome.result, 0) << c.name;
        // Split the trace into the location call and what the labels gave.
        std::string trace = outcome.trace;
        std::string location;
        std::string labels;
        // The trace is cut at addLocation, after setInitialLocation and before templateEnd, so
        // location and label output can be compared apart.
        size_t add = trace.find("addLocation");
        size_t init = trace.find("; setInitialLocation _a; ");
        size_t end = trace.find("; templateEnd");
        ASSERT_NE(add, std::string::npos) << c.name;
        ASSERT_NE(init, std::string::npos) << c.name;
        ASSERT_NE(end, std::string::npos) << c.name;
        // Calls between templateBegin and addLocation are counted with the label output.
        std::string beforeLocation =
            trace.substr(std::string("templateBegin P 0; ").size(), add - std::string("templateBegin P 0; ").size());
        location = trace.substr(add, init - add);
        // 25 is the length of "; setInitialLocation _a; " (2 + 18 + 3 + 2), so the cut starts
        // right after it and ends before "; templateEnd".
        labels = beforeLocation + trace.substr(init + 25, end - init - 25);
        EXPECT_EQ(location + " | " + labels, c.trace) << c.name;
        EXPECT_EQ(outcome.errors, c.errors) << c.name;
    }
}

// Empty labels still count in the path. The guard label has no text yet is label[1], so the
// unparsable assignment "x = " is reported as label[2] of the third transition of the second
// template. The syntax error leaves the return value at 0.
TEST(XmlReader, PathCountsEmptyLabels)
{
    std::string edge = "<transition><source ref=\"a\"/><target ref=\"a\"/></transition>";
    std::string second = templ("Q", "<location id=\"b\"/><init ref=\"b\"/>" + edge + edge +
                                        "<transition><source ref=\"b\"/><target ref=\"b\"/>"
                                        "<label kind=\"guard\"/><label kind=\"assignment\">x = </label>"
                                        "</transition>");
    ReadOutcome outcome = readBuffer(nta(std::string(minimalTemplate) + second + "<system>system P;</system>"));
    EXPECT_EQ(outcome.result, 0);
    EXPECT_EQ(outcome.errors, "syntax error, unexpected $end @/nta/template[2]/transition[3]/label[2]");
}

// Every text element with a syntax error (declaration, parameter, instantiation and system)
// reports at its own path. The document is read a second time to collect the paths, keeping a path
// once when several messages from one element come in a row.
TEST(XmlReader, ErrorsOfTextsNameTheirElement)
{
    std::string document = nta("<declaration>int ;</declaration>" +
                               templ("P", "<parameter>int</parameter><location id=\"a\"/><init ref=\"a\"/>") +
                               "<instantiation>Q = ;</instantiation><system>system ;</system>");
    ReadOutcome outcome = readBuffer(document);
    EXPECT_EQ(outcome.result, 0);
    std::vector<std::string> paths;
    RecordingBuilder builder;
    ErrorCollector errors;
    readXmlBuffer(document.c_str(), &builder, &errors, true);
    for (const Diagnostic& d : errors.getErrors())
        if (paths.empty() || paths.back() != d.path)
            paths.push_back(d.path);
    EXPECT_EQ(paths, (std::vector<std::string>{"/nta/declaration", "/nta/template[1]/parameter", "/nta/instantiation",
                                               "/nta/system"}));
}

struct NameCase
{
    const char* text;
    std::string trace;  // the templateBegin call
    std::string errors;
};

// Template names are trimmed. A name that is no identifier, or that is one of the keywords tested
// here, leaves the name empty and is reported at the name element, while while and struct are
// accepted. A blank name counts as missing and is reported at the template. Only the trace up to
// its first ';', the templateBegin call, is compared.
TEST(XmlReader, TemplateNames)
{
    const NameCase cases[] = {
        {" P1 ", "templateBegin P1 0", ""},
        {"1P", "templateBegin \"\" 0", "Invalid identifier @/nta/template[1]/name"},
        {"a b", "templateBegin \"\" 0", "Invalid identifier @/nta/template[1]/name"},
        {"system", "templateBegin \"\" 0", "Keywords are not allowed here @/nta/template[1]/name"},
        {"const", "templateBegin \"\" 0", "Keywords are not allowed here @/nta/template[1]/name"},
        {"deadlock", "templateBegin \"\" 0", "Keywords are not allowed here @/nta/template[1]/name"},
        {"while", "templateBegin while 0", ""},
        {"struct", "templateBegin struct 0", ""},
        {"  ", "templateBegin \"\" 0", "Template without a name @/nta/template[1]"},
    };
    for (const NameCase& c : cases) {
        ReadOutcome outcome =
            readBuffer(nta(templ(c.text, "<location id=\"a\"/><init ref=\"a\"/>") + "<system>system P;</system>"));
        EXPECT_EQ(outcome.result, 0) << c.text;
        EXPECT_EQ(outcome.trace.substr(0, outcome.trace.find(';')), c.trace) << c.text;
        EXPECT_EQ(outcome.errors, c.errors) << c.text;
    }
}

// Parameters are declared before templateBegin, which then receives their count, 2; &amp; is read
// as the & of a reference parameter. The name " L " is trimmed and used for the location, its init
// and the edge. The keyword name system is reported, and that location keeps _id1.
TEST(XmlReader, LocationNamesAndParameters)
{
    ReadOutcome outcome =
        readBuffer(nta(templ("P", "<parameter>int a, bool &amp;b</parameter><location id=\"id0\"><name> L </name>"
                                  "</location><location id=\"id1\"><name>system</name></location><init ref=\"id0\"/>"
                                  "<transition><source ref=\"id0\"/><target ref=\"id1\"/></transition>") +
                       "<system>system P;</system>"));
    EXPECT_EQ(outcome.result, 0);
    EXPECT_EQ(outcome.trace,
              "pushNamedType 0 int 0; declareParameter a 0 0; endParameter; pushNamedType 0 bool 0; "
              "declareParameter b 1 0; endParameter; templateBegin P 2; addLocation L 0; addLocation _id1 0; "
              "setInitialLocation L; addEdge L _id1; templateEnd; addSystemProcess P; modelEnd");
    EXPECT_EQ(outcome.errors, "Keywords are not allowed here @/nta/template[1]/location[2]/name");
}

// The builder throws from each method listed in failing. The reader turns each throw into an error
// at the current path and carries on, so the trace still lists every call. The addLocation failure
// is reported at the committed element and the addEdge failure at /nta/system.
TEST(XmlReader, BuilderExceptionsBecomeErrors)
{
    RecordingBuilder builder;
    builder.failing = {"addLocation", "addEdge", "setInitialLocation"};
    ErrorCollector errors;
    std::string document = nta(templ("P", "<location id=\"a\"><committed/></location><init ref=\"a\"/><transition>"
                                          "<source ref=\"a\"/><target ref=\"a\"/></transition>") +
                               "<system>system P;</system>");
    EXPECT_EQ(readXmlBuffer(document.c_str(), &builder, &errors, true), 0);
    EXPECT_EQ(builder.trace(),
              "templateBegin P 0; addLocation _a 0; setInitialLocation _a; addEdge _a _a; templateEnd; "
              "addSystemProcess P; modelEnd");
    EXPECT_EQ(diagnosticsText(errors.getErrors()), "addLocation failed @/nta/template[1]/location[1]/committed | "
                                                   "setInitialLocation failed @/nta/template[1]/init | "
                                                   "addEdge failed @/nta/system");
}

// The collector must be attached to the builder before the builder's first call. The document
// lacks a system, yet the template calls are still made.
TEST(XmlReader, CollectorAttachedBeforeTheFirstCall)
{
    RecordingBuilder builder;
    ErrorCollector errors;
    std::string document = nta(minimalTemplate);
    readXmlBuffer(document.c_str(), &builder, &errors, true);
    EXPECT_EQ(builder.errors, &errors);
    ASSERT_FALSE(builder.calls.empty());
    EXPECT_GE(builder.attachCount, 1);
}

// mkstemp fills in the XXXXXX and opens the file. Whitespace between elements does not change the
// trace. A path that cannot be opened gives -1 and at least one error.
TEST(XmlReader, ReadsFiles)
{
    char name[] = "/tmp/xmlreader_testXXXXXX";
    int fd = mkstemp(name);
    ASSERT_GE(fd, 0);
    std::string document = nta(std::string("\n  ") + minimalTemplate + "\n  <system>system P;</system>\n");
    FILE* file = fdopen(fd, "w");
    std::fputs(document.c_str(), file);
    std::fclose(file);
    RecordingBuilder builder;
    ErrorCollector errors;
    EXPECT_EQ(readXmlFile(name, &builder, &errors, true), 0);
    EXPECT_EQ(builder.trace(),
              "templateBegin P 0; addLocation _a 0; setInitialLocation _a; templateEnd; addSystemProcess P; modelEnd");
    // Removes the temporary file before the missing-file check.
    std::remove(name);
    ErrorCollector missing;
    EXPECT_EQ(readXmlFile("/nonexistent/model.xml", &builder, &missing, true), -1);
    EXPECT_TRUE(missing.hasErrors());
}

// Each element is numbered among the earlier siblings of its kind, so the second template is
// template[2], and its second location is location[2] even though a name came first. nta and
// system carry no index, and leaveElement returns the tag it leaves.
TEST(XmlPath, Segments)
{
    Path path;
    EXPECT_EQ(path.getPath(), "");
    path.enterElement(ElementNta);
    path.enterElement(ElementTemplate);
    path.leaveElement();
    path.enterElement(ElementTemplate);
    path.enterElement(ElementName);
    EXPECT_EQ(path.leaveElement(), ElementName);
    path.enterElement(ElementLocation);
    path.leaveElement();
    path.enterElement(ElementLocation);
    path.enterElement(ElementLabel);
    EXPECT_EQ(path.getPath(), "/nta/template[2]/location[2]/label[1]");
    path.leaveElement();
    path.leaveElement();
    EXPECT_EQ(path.leaveElement(), ElementTemplate);
    path.enterElement(ElementSystem);
    EXPECT_EQ(path.getPath(), "/nta/system");
}

// lookupXmlElement matches the name by length and case exactly. extractIdentifier trims
// surrounding whitespace and accepts _a$#1. It sets message to "Identifier expected" for null or
// blank text and to "Invalid identifier" for other characters. isBlankText treats null as blank.
TEST(XmlPath, ElementLookupAndIdentifiers)
{
    XmlElementTag tag;
    EXPECT_TRUE(lookupXmlElement("instantiation", 13, tag));
    EXPECT_EQ(tag, ElementInstantiation);
    EXPECT_TRUE(lookupXmlElement("nta", 3, tag));
    EXPECT_EQ(tag, ElementNta);
    EXPECT_FALSE(lookupXmlElement("Nta", 3, tag));
    EXPECT_FALSE(lookupXmlElement("na", 2, tag));
    EXPECT_FALSE(lookupXmlElement("queries", 7, tag));

    std::string identifier;
    const char* message = nullptr;
    EXPECT_TRUE(extractIdentifier("\t_a$#1 \n", identifier, message));
    EXPECT_EQ(identifier, "_a$#1");
    EXPECT_FALSE(extractIdentifier(nullptr, identifier, message));
    EXPECT_STREQ(message, "Identifier expected");
    EXPECT_FALSE(extractIdentifier(" ", identifier, message));
    EXPECT_STREQ(message, "Identifier expected");
    EXPECT_FALSE(extractIdentifier("a-b", identifier, message));
    EXPECT_STREQ(message, "Invalid identifier");
    EXPECT_TRUE(isBlankText(nullptr));
    EXPECT_TRUE(isBlankText(" \t\n"));
    EXPECT_FALSE(isBlankText(" x "));
}

}  // namespace
