/*
 * Checks the model-command handlers by pointing the server's streams at strings through Streams,
 * calling a handler and comparing the whole reply text. A diagnostic is written as five lines: its
 * kind, its path, four position numbers, its message and ".". A syntax check or a new model
 * answers "ok", then a diagnostics block closed by ".", then a listing. The listing has a line of
 * variables, a line of clocks, and for each process its name, its template, its parameter and
 * argument pairs and ".". The ModelListing and NewSystemReplies fixtures empty the model tables or
 * the server globals around each test, so no state carries over.
 */
#include <gtest/gtest.h>

#include <iostream>
#include <sstream>
#include <string>

#include "model/errors.h"
#include "model/tables.h"
#include "modellang/diagnostics.h"
#include "modellang/loader.h"
#include "modellang/system.h"
#include "server/commands.h"
#include "server/globals.h"
#include "server/lineio.h"
#include "server/simulationcommands.h"
#include "server/modelcommands.h"
#include "tests/server/serverfixture.h"

namespace {

// A diagnostic with an empty location prints "-1 -1 -1 -1", and the newline in its message becomes
// a blank so the record keeps five lines. An empty list writes nothing at all.
TEST(WriteDiagnostics, FiveLinesPerRecordWithoutRawNewlines)
{
    Streams streams("");
    KLOB::Diagnostic located{{2, 5, 2, 9}, "/nta/declaration", "Invalid integer range"};
    KLOB::Diagnostic multiline{{}, "/nta/system", "first\nsecond"};
    writeDiagnostics("error", {located, multiline});
    writeDiagnostics("warning", {});
    EXPECT_EQ(streams.reply(), "error\n/nta/declaration\n2 5 2 9\nInvalid integer range\n.\n"
                               "error\n/nta/system\n-1 -1 -1 -1\nfirst second\n.\n");
}

// The block ends with "\n.\n", the line that closes a request. Q gets the argument i + 1, which
// reads a variable and so is not constant.
const char* const model =
    "<nta><declaration>int i;</declaration>"
    "<template><name>P</name><parameter>const int k</parameter><location id=\"a\"/><init ref=\"a\"/>"
    "</template><template><name>R</name><location id=\"b\"/><init ref=\"b\"/></template>"
    "<instantiation>Q = P(i + 1);</instantiation><system>system Q, R;</system></nta>\n.\n";

TEST(SyntaxCheck, ListsProcessesOfAModelWithoutErrors)
{
    Streams streams(model);
    handleSyntaxCheck();
    // The argument is not constant: an error, so no listing.
    EXPECT_EQ(streams.reply(), "ok\nerror\n/nta/instantiation\n1 7 1 12\nIncompatible argument\n.\n.\n.\n");

    std::string valid(model);
    // This swaps the eight characters of "P(i + 1)" for a constant argument. The reply is then
    // "ok", an empty diagnostics block ".", and two empty lines where the variables and clocks go.
    valid.replace(valid.find("P(i + 1)"), 8, "P(2 * 3)");
    Streams second(valid);
    handleSyntaxCheck();
    EXPECT_EQ(second.reply(), "ok\n.\n\n\nQ\nP\nk\n2 * 3\n.\nR\nR\n.\n.\n");
}

TEST(SyntaxCheck, IncompleteBlockIsAProtocolError)
{
    // The request has no closing "." line, so the handler throws ProtocolError before it writes
    // any reply.
    Streams streams("<nta>\n");
    try {
        handleSyntaxCheck();
        ADD_FAILURE() << "no exception";
    } catch (const ProtocolError& e) {
        EXPECT_STREQ(e.what(), "Protocol violation when receiving system");
    }
    EXPECT_EQ(streams.reply(), "");
}

}  // namespace

namespace {

// The listing takes its variables and clocks from the compiled tables.
class ModelListing : public ::testing::Test
{
protected:
    // Tables are cleared on both sides of the test, so no variables or clocks come in from other
    // tests or leak out to them.
    void SetUp() override { clearModelTables(); }
    void TearDown() override { clearModelTables(); }
};

TEST_F(ModelListing, VariablesClocksWithoutTimeClockAndProcesses)
{
    std::string valid(model);
    valid.replace(valid.find("P(i + 1)"), 8, "P(2 * 3)");
    valid.erase(valid.size() - 2);  // the block's closing "."
    KLOB::ErrorCollector errors;
    KLOB::TimedAutomataSystem loaded;
    ASSERT_TRUE(KLOB::loadXmlBuffer(valid.c_str(), &errors, &loaded, true));

    VariableInfo::integers().add("i", -10, 10, 0);
    VariableInfo::integers().add("Q.k", 6, 6, 6);
    VariableInfo::metas().add("depth", 0, 100, 0);
    ClockInfo::addClock("t(0)");
    ClockInfo::addClock("x");
    // The listing shows the integers i and Q.k but not the meta depth. Of the clocks it shows
    // every one except the one held in tauClock.
    ClockInfo::tauClock = ClockInfo::addClock("#tau");
    ClockInfo::addClock("y");

    Streams streams("");
    writeModelListing(loaded);
    // R has no parameters: its name, its template and ".".
    EXPECT_EQ(streams.reply(), "i Q.k \nt(0) x y \nQ\nP\nk\n2 * 3\n.\nR\nR\n.\n.\n");
}

}  // namespace

namespace {

// "newXMLSystem2" compiles before it answers: a model whose initial state
// cannot be made gets one error reply, and every later command that needs
// the model answers the same until a new model is loaded.
class NewSystemReplies : public CleanServerTest
{
protected:
    static std::string system(const std::string& declaration)
    {
        // A model of one template with the given global declaration, closed by the block's "."
        // line.
        return "<nta><declaration>" + declaration +
               "</declaration><template><name>P</name><location id=\"a\"/><init ref=\"a\"/></template>"
               "<system>system P;</system></nta>\n.\n";
    }

    static void run(void (*handler)())
    {
        // The function pointer goes through runGuarded as a void* and is cast back, so the handler
        // runs inside the command loop's guard.
        runGuarded([](void* h) { reinterpret_cast<void (*)()>(h)(); }, reinterpret_cast<void*>(handler));
    }
};

TEST_F(NewSystemReplies, InitialStateFailureIsOneErrorUntilTheNextModel)
{
    {
        // 5 / 0 only fails when the initial state is computed, so the reply is a single error with
        // no "ok" and no listing.
        Streams streams(system("int[0,5] v = 5 / 0;"));
        run(handleNewXMLSystem2);
        EXPECT_EQ(streams.reply(), "error\nDivision by zero at line 1\n.\n");
    }
    {
        Streams streams("");
        run(handleGetInitialState);
        EXPECT_EQ(streams.reply(), "error\nDivision by zero at line 1\n.\n");
    }
    {
        // A model with errors keeps the one before, and its answer.
        Streams streams(system("int[0,5 v;"));
        run(handleNewXMLSystem2);
        EXPECT_EQ(streams.reply().substr(0, 9), "ok\nerror\n");
        Streams again("");
        run(handleGetInitialState);
        EXPECT_EQ(again.reply(), "error\nDivision by zero at line 1\n.\n");
    }
    {
        Streams streams(system("int[0,5] v = 5;"));
        run(handleNewXMLSystem2);
        // The listing shows the variable v, the clock t(0) and process P of template P.
        EXPECT_EQ(streams.reply(), "ok\n.\nv \nt(0) \nP\nP\n.\n.\n");
        Streams state("");
        run(handleGetInitialState);
        EXPECT_EQ(state.reply().substr(0, 3), "ok\n");
    }
}

}  // namespace
