// Choices of options, model and property that the checker refuses before its
// search starts are answered with an error reply naming the cause, and the
// server goes on with the model, the start state and the checker it had.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include "engine/checkers/modelchecker.h"
#include "model/errors.h"
#include "model/tables.h"
#include "server/commands.h"
#include "server/globals.h"
#include "server/lineio.h"
#include "server/modelcommands.h"
#include "server/serverrun.h"
#include "server/simulationcommands.h"
#include "server/verificationcommands.h"
#include "tests/server/serverfixture.h"

namespace {

const char* const versionReply = "ok\nVORLAK version 3.5.2, Dec 2004 -- server.\n.\n";
const char* const noLu = "error\nCannot use LU extrapolation for this property\n.\n";
const char* const noRepresentation = "error\nRepresentation not supported\n.\n";

std::string sourceTree()
{
    const char* dir = std::getenv("VORLAK_SOURCE_DIR");
    return dir != nullptr ? dir : VORLAK_SOURCE_TREE;
}

// The example model of README.md, as a client would copy it.
std::string readmeModel()
{
    std::ifstream in(sourceTree() + "/README.md");
    std::stringstream text;
    text << in.rdbuf();
    const std::string readme = text.str();
    const std::string open = "```xml\n";
    const std::size_t begin = readme.find(open);
    const std::size_t end = readme.find("```\n", begin + open.size());
    if (begin == std::string::npos || end == std::string::npos)
        return "";
    return readme.substr(begin + open.size(), end - begin - open.size());
}

// Cuts a reply stream at every "version" reply; the client sends "version"
// after each request, so each piece is the reply to one request.
std::vector<std::string> repliesBetweenVersions(const std::string& reply)
{
    std::vector<std::string> pieces;
    const std::string cut = versionReply;
    std::size_t from = 0;
    for (std::size_t at = reply.find(cut); at != std::string::npos; at = reply.find(cut, from)) {
        pieces.push_back(reply.substr(from, at - from));
        from = at + cut.size();
    }
    pieces.push_back(reply.substr(from));
    return pieces;
}

struct Property
{
    const char* text;
    bool allowsLu;  // a reachability property that does not name deadlock
};

const Property properties[] = {
    {"A[] not deadlock", false},
    {"E<> deadlock", false},
    {"E<> Fast.finished and Slow.work", true},
    {"A[] (done == 2 imply Slow.x >= 4)", true},
    {"E[] Fast.work", false},
    {"A<> Fast.finished", false},
    {"Fast.work --> Fast.finished", false},
};

// The verdict letter of a reply that begins "ok".
char letterOf(const std::string& reply)
{
    return reply.size() >= 4 && reply.compare(0, 3, "ok\n") == 0 ? reply[3] : '?';
}

// The four the description offers; named here, not asked of the checker.
bool offered(int representation)
{
    return representation >= 0 && representation <= 3;
}

// Those offered; the first two refused on each side of them; 9; the passed
// mode (17), which simulates but is not searched, and its neighbours; the
// ends of the integers.
const int representations[] = {0, 1, 2, 3, -1, -2, 4, 5, 9, 16, 17, 18, INT32_MIN, INT32_MAX};

}  // namespace

// Every order, reduction, representation (those above: the four the
// description offers, and those no search is built for) and trace, with seven
// properties of every kind, in one session on the README's example: each
// refusal is the one its choice causes, everything else has the verdict of
// the default options (or M where the representation approximates), and the
// server answers to the end.
TEST(Choices, EveryChoiceOfOptionsAndPropertyIsAnsweredInOneSession)
{
    const std::string model = readmeModel();
    ASSERT_FALSE(model.empty());
    std::string request = "newXMLSystem2\n" + model + ".\nversion\n";
    auto checks = [&request] {
        for (const Property& p : properties)
            request += std::string("modelCheck\n") + p.text + "\n.\nversion\n";
    };
    checks();  // the default options: the reference verdicts
    struct Choice
    {
        int order, reduction, representation, trace;
    };
    std::vector<Choice> choices;
    for (int order : {0, 1, 2})
        for (int reduction : {0, 1, 2})
            for (int representation : representations)
                for (int trace : {0, 1, 2, 3}) {
                    choices.push_back({order, reduction, representation, trace});
                    request += "setOptions\norder " + std::to_string(order) + "\nreduction " +
                               std::to_string(reduction) + "\nrepresentation " + std::to_string(representation) +
                               "\ntrace " + std::to_string(trace) + "\n.\nversion\n";
                    checks();
                }
    const ServerRun run = runServer(request);
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.reply.find("CAUGHT EXCEPTION"), std::string::npos);
    const std::vector<std::string> replies = repliesBetweenVersions(run.reply);
    const std::size_t perChoice = 1 + std::size(properties);
    ASSERT_EQ(replies.size(), 2 + std::size(properties) + choices.size() * perChoice);
    EXPECT_EQ(replies.back(), "") << "the last request is answered";
    EXPECT_EQ(replies[0].compare(0, 8, "ok\n.\nok\n"), 0) << replies[0];

    std::vector<char> reference;
    for (std::size_t i = 0; i < std::size(properties); ++i) {
        reference.push_back(letterOf(replies[1 + i]));
        EXPECT_NE(reference.back(), '?') << properties[i].text << ": " << replies[1 + i];
    }
    for (std::size_t c = 0; c < choices.size(); ++c) {
        const Choice& choice = choices[c];
        const std::size_t base = 1 + std::size(properties) + c * perChoice;
        const std::string label = "order " + std::to_string(choice.order) + " reduction " +
                                  std::to_string(choice.reduction) + " representation " +
                                  std::to_string(choice.representation) + " trace " + std::to_string(choice.trace);
        EXPECT_EQ(replies[base], "ok\n.\n") << label;
        for (std::size_t i = 0; i < std::size(properties); ++i) {
            const std::string& reply = replies[base + 1 + i];
            SCOPED_TRACE(label + ": " + properties[i].text);
            if (!offered(choice.representation)) {
                EXPECT_EQ(reply, noRepresentation);
            } else if (choice.trace == TraceOption::Fastest && !properties[i].allowsLu) {
                EXPECT_EQ(reply, noLu);
            } else {
                const char letter = letterOf(reply);
                const bool approximates = choice.representation == Representation::BitState ||
                                          choice.representation == Representation::ConvexHull;
                if (approximates && letter == 'M')
                    continue;
                EXPECT_EQ(letter, reference[i]) << reply;
            }
        }
    }
}

namespace {

class RefusedChoices : public CleanServerTest
{
protected:
    // The reply of one handler to `input`, run in the command loop's guard.
    static std::string answer(void (*handler)(), const std::string& input = "")
    {
        Streams streams(input);
        runGuarded([](void* h) { reinterpret_cast<void (*)()>(h)(); }, reinterpret_cast<void*>(handler));
        return streams.reply();
    }

    // One process P from a to b over an edge that needs x > 1.
    static std::string system(const std::string& declaration = "clock x, y;")
    {
        return "<nta><declaration>" + declaration +
               "</declaration><template><name>P</name><location id=\"a\"><name>a</name></location>"
               "<location id=\"b\"><name>b</name></location><init ref=\"a\"/>"
               "<transition><source ref=\"a\"/><target ref=\"b\"/>"
               "<label kind=\"guard\">x &gt; 1</label></transition></template>"
               "<system>system P;</system></nta>\n.\n";
    }

    // Nothing of a checker that was refused is left current.
    static void expectNothingCompiled()
    {
        EXPECT_FALSE(currentChecker);
        EXPECT_EQ(currentState, nullptr);
        EXPECT_EQ(ClockInfo::size(), 0);
        EXPECT_EQ(VariableInfo::integers().size(), 0);
    }
};

}  // namespace

// An extrapolation kind fastest traces cannot use is refused when the
// checker is made: the model stays current, nothing is recorded against it,
// and with a kind that serves the next request is answered.  (A client cannot
// choose the kind; the checker's options can.)
TEST_F(RefusedChoices, FastestTracesWithAnotherExtrapolationKeepTheModel)
{
    const char* const refusal = "error\nMust use LU normalisation for continous cost\n.\n";
    for (int32_t kind : {NormalisationOption::Difference, NormalisationOption::Local, NormalisationOption::Last + 1}) {
        SCOPED_TRACE(kind);
        resetServerGlobals();
        checkerOptions.trace = TraceOption::Fastest;
        checkerOptions.normalisation = kind;
        EXPECT_EQ(answer(handleNewXMLSystem2, system()), refusal);
        ASSERT_NE(currentModel, nullptr);
        EXPECT_TRUE(currentModelError.empty());
        expectNothingCompiled();
        EXPECT_EQ(answer(handleGetInitialState), refusal) << "the same options, the same refusal";
        expectNothingCompiled();
        checkerOptions.normalisation = NormalisationOption::LowerUpper;
        EXPECT_EQ(answer(handleGetInitialState).substr(0, 3), "ok\n");
        EXPECT_EQ(answer(handleModelCheck, "E<> P.b\n.\n").substr(0, 5), "ok\nT\n");
    }
}

// A model larger than the tables hold is refused the same way: one clock
// too many only with the time clock of fastest traces.
TEST_F(RefusedChoices, AModelTheTablesCannotHoldKeepsTheModel)
{
    // x and 253 more: 255 with the reference clock.
    std::string clocks = "clock x";
    for (int i = 1; i <= 253; ++i)
        clocks += ", c" + std::to_string(i);
    checkerOptions.trace = TraceOption::Fastest;
    EXPECT_EQ(answer(handleNewXMLSystem2, system(clocks + ";")),
              "error\nCannot handle systems with more than 255 clocks\n.\n");
    ASSERT_NE(currentModel, nullptr);
    EXPECT_TRUE(currentModelError.empty());
    expectNothingCompiled();
    checkerOptions.trace = TraceOption::None;
    EXPECT_EQ(answer(handleModelCheck, "E<> P.b\n.\n"), "ok\nT\n.\n");
}

// A property the checker refuses in its preparation leaves the checker, its
// compiled model and the start state as they were; the next property is
// verified by that checker and its trace replayed from that start state.
TEST_F(RefusedChoices, ARefusedPropertyKeepsTheCheckerAndTheStartState)
{
    checkerOptions.trace = TraceOption::Fastest;
    ASSERT_EQ(answer(handleNewXMLSystem2, system()).substr(0, 3), "ok\n");
    // Location a with x = y = 3, no integers.
    ASSERT_EQ(answer(handleStartState, "0\n.\n1\n0\n6\n.\n2\n0\n6\n.\n0\n1\n-6\n.\n1\n2\n0\n.\n2\n1\n0\n.\n.\n.\n"),
              "ok\n.\n");
    const ModelChecker* checker = currentChecker.get();
    const GlobalState* start = currentState;
    ASSERT_NE(checker, nullptr);
    for (const char* property : {"A[] not deadlock", "E[] P.a", "P.a --> P.b", "E<> P.b and x - y > 2"}) {
        SCOPED_TRACE(property);
        const std::string reply = answer(handleModelCheck, std::string(property) + "\n.\n");
        EXPECT_EQ(reply.substr(0, 6), "error\n");
        EXPECT_EQ(reply.find("CAUGHT"), std::string::npos) << reply;
        EXPECT_EQ(currentChecker.get(), checker);
        EXPECT_EQ(currentState, start);
    }
    // From x = y = 3 the edge is taken at once.
    EXPECT_EQ(answer(handleModelCheck, "E<> P.b\n.\n"),
              "ok\nT\n1\n0\n1\n.\n0\n1\n-6\n.\n1\n2\n0\n.\n2\n1\n0\n.\n.\n.\n0 1\n.\n.\n");
    EXPECT_EQ(currentChecker.get(), checker);
}
