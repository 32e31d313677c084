// The simulation and verification handlers driven as a client drives them:
// request text in, reply text out, the checker kept between requests.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <iostream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "engine/checkers/modelchecker.h"
#include "engine/checkers/tracesimulation.h"
#include "engine/stages/tracestore.h"
#include "model/errors.h"
#include "model/pooledstate.h"
#include "model/process.h"
#include "model/state.h"
#include "model/system.h"
#include "model/tables.h"
#include "model/transition.h"
#include "server/commands.h"
#include "server/globals.h"
#include "server/lineio.h"
#include "server/modelcommands.h"
#include "server/options.h"
#include "server/simulationcommands.h"
#include "server/statetext.h"
#include "server/verificationcommands.h"
#include "tests/server/serverfixture.h"
#include "tests/server/statetexts.h"

namespace {

// The lines of a text, without their newlines.
std::vector<std::string> linesOf(const std::string& text)
{
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    return lines;
}

std::string joinLines(const std::vector<std::string>& lines, size_t from, size_t to)
{
    std::string text;
    for (size_t k = from; k < to; ++k)
        text += lines[k] + "\n";
    return text;
}

// One step of a reply: a state text and the edge lines that go with it.
struct Step
{
    std::string state;
    std::vector<std::string> edges;  // "p e" lines
};

class SessionTest : public CleanServerTest
{
protected:
    // Runs one handler over the request body inside the command loop's
    // guard; answers the reply.
    std::string call(void (*handler)(), const std::string& body)
    {
        in.clear();
        in.str(body);
        out.str("");
        setServerStreams(in, out);
        struct Call
        {
            void (*handler)();
        } c{handler};
        EXPECT_TRUE(runGuarded([](void* p) { static_cast<Call*>(p)->handler(); }, &c));
        return out.str();
    }

    void loadModel(const std::string& xml)
    {
        const std::string reply = call(handleNewXMLSystem2, xml + "\n.\n");
        ASSERT_EQ(reply.rfind("ok\n.\n", 0), 0u) << reply;
    }

    void setOptions(const std::string& lines) { ASSERT_EQ(call(handleSetOptions, lines + ".\n"), "ok\n.\n"); }

    static int processCount() { return currentChecker->getSystem()->getProcessCount(); }

    // The end of the state text that starts at line k.
    static size_t stateEnd(const std::vector<std::string>& lines, size_t k)
    {
        k += static_cast<size_t>(processCount());
        EXPECT_EQ(lines.at(k), ".");
        ++k;
        while (lines.at(k) != ".")
            k += 4;
        k += 1 + static_cast<size_t>(VariableInfo::integers().size());
        EXPECT_EQ(lines.at(k), ".");
        return k + 1;
    }

    // Steps of the form state, edge lines, "." from line k up to a line "."
    // where a state would start; k is left behind that line.
    static std::vector<Step> steps(const std::vector<std::string>& lines, size_t& k)
    {
        std::vector<Step> result;
        while (lines.at(k) != ".") {
            Step step;
            const size_t end = stateEnd(lines, k);
            step.state = joinLines(lines, k, end);
            k = end;
            while (lines.at(k) != ".")
                step.edges.push_back(lines.at(k++));
            ++k;
            result.push_back(step);
        }
        ++k;
        return result;
    }

    // The reply of "getSuccessor": the state text, or "" when none.
    std::string successor(const std::string& state, const std::vector<std::string>& edges)
    {
        std::string body = state + std::to_string(edges.size()) + "\n";
        for (const std::string& edge : edges) {
            std::istringstream pair(edge);
            std::string process, number;
            pair >> process >> number;
            body += process + "\n" + number + "\n";
        }
        const std::string reply = call(handleGetSuccessor, body + ".\n");
        EXPECT_EQ(reply.rfind("ok\n", 0), 0u) << reply;
        const std::vector<std::string> lines = linesOf(reply);
        if (lines.size() == 2)
            return "";
        const size_t end = stateEnd(lines, 1);
        EXPECT_EQ(end + 1, lines.size()) << reply;
        return joinLines(lines, 1, end);
    }

    GlobalState* readText(const std::string& text)
    {
        std::istringstream request(text);
        setServerStreams(request, out);
        GlobalState* state = readState(*currentChecker->getSystem());
        setServerStreams(in, out);
        return state;
    }

    std::string writeText(const GlobalState* state, bool minimal)
    {
        std::ostringstream text;
        setServerStreams(in, text);
        writeState(state, minimal);
        setServerStreams(in, out);
        return text.str();
    }

    const Transition* edgeOf(const std::string& line)
    {
        std::istringstream pair(line);
        int process = 0;
        int number = 0;
        pair >> process >> number;
        const auto& edges = currentChecker->getSystem()->getProcess(process)->getTransitions();
        return edges.at(static_cast<size_t>(number - 1)).get();
    }

    // Lets time pass unless an urgent or committed location or an urgent
    // synchronisation forbids it.
    static void delayUnlessForbidden(const System& system, GlobalState* state)
    {
        if (!system.hasUrgentLocation(state) && system.countCommitted(state) == 0 &&
            !system.hasUrgentSyncEnabled(state))
            state->delay();
    }

    // Moves the state over the edges in their order (its zone already
    // within their guards): targets, updates, invariants, delay,
    // invariants.  Whether a state is left.
    static bool moveOver(const System& system, GlobalState* state, const std::vector<const Transition*>& edges)
    {
        for (const Transition* edge : edges)
            state->setLocation(edge->processIndex, edge->target);
        for (const Transition* edge : edges)
            edge->applyUpdate(state);
        if (!system.checkInvariants(state))
            return false;
        delayUnlessForbidden(system, state);
        return system.checkInvariants(state);
    }

    std::istringstream in;
    std::ostringstream out;
};

// Two processes: P waits in s0 (x <= 3) until x >= 1 and sends on c, then
// moves to bad when n == 1; Q receives and sets n.
const char* const chainModel = R"(<nta>
<declaration>chan c; int n; clock x;</declaration>
<template><name>P</name>
<location id="s0"><name>s0</name><label kind="invariant">x &lt;= 3</label></location>
<location id="s1"><name>s1</name></location>
<location id="bad"><name>bad</name></location>
<init ref="s0"/>
<transition><source ref="s0"/><target ref="s1"/><label kind="guard">x &gt;= 1</label><label kind="synchronisation">c!</label><label kind="assignment">x = 0</label></transition>
<transition><source ref="s1"/><target ref="bad"/><label kind="guard">n == 1</label></transition>
</template>
<template><name>Q</name>
<location id="q0"><name>q0</name></location>
<location id="q1"><name>q1</name></location>
<init ref="q0"/>
<transition><source ref="q0"/><target ref="q1"/><label kind="synchronisation">c?</label><label kind="assignment">n = 1</label></transition>
</template>
<system>system P, Q;</system>
</nta>)";

// The clock x of chainModel.
constexpr int32_t chainX = 1;

// P in s0 with x <= 3 after delay, Q in q0, n = 0.
const std::string startText = stateText({0, 0}, {atMost(0, chainX, 0), atMost(chainX, 0, 3)}, {0});

}  // namespace

TEST_F(SessionTest, RefusedRequestsLeaveNothingBehindAndTheNextIsAnswered)
{
    struct Case
    {
        const char* name;
        void (*handler)();
        std::string body;
        const char* message;
    };
    const std::vector<Case> cases = {
        {"start state with a bad location", handleStartState, "5\n", "State inconsistent with current system"},
        {"start state with an empty zone", handleStartState,
         stateText({0, 0}, {atMost(chainX, 0, 1), atMost(0, chainX, -3)}, {0}), "Start state has an empty zone"},
        {"start state cut short", handleStartState, "0\n0\n.\n1\n", "Bad integer value"},
        {"transitions of an unencodable bound", handleGetTransitions,
         stateText({0, 0}, {{chainX, 0, -2147483648}}, {0}), "State inconsistent with current system"},
        {"transitions without the last line", handleGetTransitions, "0\n0\n.\n.\n0\n",
         "No terminating . after integer assignment"},
        {"successor with a negative count", handleGetSuccessor, startText + "-1\n.\n", "Bad edge count"},
        {"successor with more edges than processes", handleGetSuccessor, startText + "3\n", "Bad edge count"},
        {"successor with an edge out of range", handleGetSuccessor, startText + "1\n1\n2\n.\n",
         "Edge inconsistent with current system"},
        {"successor without its end", handleGetSuccessor, startText + "1\n1\n1\n1\n", "End of request expected"},
        {"property block cut short", handleModelCheck, "E<> P.bad\n", "Protocol violation when receiving property"},
        {"property with a syntax error", handleModelCheck, "E<> (\n.\n", nullptr},
        {"two properties", handleModelCheck, "E<> P.bad\nA[] n < 2\n.\n", "Can only handle one property at a time"},
    };
    loadModel(chainModel);
    setOptions("trace 1\n");
    // P in s1 and Q in q1: the trace found from the initial state cannot be
    // replayed from here.
    ASSERT_EQ(call(handleStartState, stateText({1, 1}, {}, {1})), "ok\n.\n");
    const GlobalState* start = currentState;
    const std::string startBack = writeText(start, true);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string reply = call(c.handler, c.body);
        ASSERT_EQ(reply.rfind("error\n", 0), 0u) << reply;
        if (c.message != nullptr) {
            EXPECT_EQ(reply, std::string("error\n") + c.message + "\n.\n");
        }
        // The earlier start state stays, and the next request is answered.
        ASSERT_NE(currentState, nullptr);
        EXPECT_EQ(writeText(currentState, true), startBack);
        EXPECT_EQ(call(handleGetSuccessor, startText + "0\n.\n"), "ok\n.\n");
    }
    EXPECT_EQ(currentState, start);
    // The replay of a trace still starts there and ends at once.
    EXPECT_EQ(call(handleModelCheck, "E<> Q.q1\n.\n"), "ok\nT\n1\n0\n.\n");
}

TEST_F(SessionTest, WithoutAModelEveryHandlerRefuses)
{
    for (void (*handler)() :
         {handleStartState, handleGetInitialState, handleGetTransitions, handleGetSuccessor, handleModelCheck})
        EXPECT_EQ(call(handler, "0\n.\n"), "error\nNo system received\n.\n");
}

namespace {

// A small random network (fixed seed): three processes of three locations,
// clocks x and y, a bounded integer, one binary channel, upper-bound
// invariants, clock, difference and data guards, resets and sometimes a
// committed location.
std::string generatedModel(uint32_t seed)
{
    uint32_t state = seed * 2654435761u + 1;
    auto pick = [&state](uint32_t n) {
        state = state * 1103515245u + 12345u;
        return (state >> 16) % n;
    };
    std::string xml = "<nta>\n<declaration>chan c; int[0,3] n; clock x, y;</declaration>\n";
    std::string system = "system";
    for (int p = 0; p < 3; ++p) {
        const std::string t = "T" + std::to_string(p);
        xml += "<template><name>" + t + "</name>\n";
        for (int l = 0; l < 3; ++l) {
            xml += "<location id=\"" + t + "L" + std::to_string(l) + "\"><name>L" + std::to_string(l) + "</name>";
            if (l > 0 && pick(2) == 0)
                xml += "<label kind=\"invariant\">" + std::string(pick(2) ? "x" : "y") +
                       " &lt;= " + std::to_string(2 + pick(5)) + "</label>";
            if (l == 2 && pick(4) == 0)
                xml += "<committed/>";
            xml += "</location>\n";
        }
        xml += "<init ref=\"" + t + "L0\"/>\n";
        for (int e = 0; e < 4; ++e) {
            const uint32_t source = e == 0 ? 0 : pick(3);
            xml += "<transition><source ref=\"" + t + "L" + std::to_string(source) + "\"/><target ref=\"" + t + "L" +
                   std::to_string(pick(3)) + "\"/>";
            const char* const guards[] = {"",       "x &gt;= 1",     "y &lt; 3",
                                          "n == 1", "x - y &lt;= 1", "n &lt; 2 &amp;&amp; x &gt; 2"};
            const std::string guard = guards[pick(6)];
            if (!guard.empty())
                xml += "<label kind=\"guard\">" + guard + "</label>";
            const char* const syncs[] = {"", "", "c!", "c?"};
            const std::string sync = syncs[pick(4)];
            if (!sync.empty())
                xml += "<label kind=\"synchronisation\">" + sync + "</label>";
            const char* const updates[] = {"", "x = 0", "y = 0", "n = (n + 1) % 4", "x = 0, n = 1"};
            const std::string update = updates[pick(5)];
            if (!update.empty())
                xml += "<label kind=\"assignment\">" + update + "</label>";
            xml += "</transition>\n";
        }
        xml += "</template>\n";
        system += std::string(p == 0 ? " " : ", ") + t;
    }
    xml += "<system>" + system + ";</system>\n</nta>";
    return xml;
}

}  // namespace

TEST_F(SessionTest, AShortSimulationRoundTripsInBothZoneFormats)
{
    for (uint32_t seed = 1; seed <= 6; ++seed) {
        SCOPED_TRACE(seed);
        loadModel(generatedModel(seed));
        ObjectHandle<System> system = currentChecker->getSystem();
        for (int format : {0, 1}) {
            SCOPED_TRACE(format);
            setOptions("zoneFormat " + std::to_string(format) + "\n");
            const std::string initialReply = call(handleGetInitialState, "");
            ASSERT_EQ(initialReply.rfind("ok\n", 0), 0u);
            std::string current = initialReply.substr(3);
            for (int depth = 0; depth < 12 && current != ".\n"; ++depth) {
                SCOPED_TRACE(depth);
                // The state reads back to itself in both forms.
                GlobalState* source = readText(current);
                EXPECT_EQ(writeText(source, format == 1), current);
                for (bool minimal : {false, true}) {
                    GlobalState* back = readText(writeText(source, minimal));
                    EXPECT_TRUE(back->equals(source));
                    back->release();
                }

                const std::vector<std::string> lines = linesOf(call(handleGetTransitions, current));
                ASSERT_EQ(lines.at(0), "ok");
                size_t k = 1;
                // The transitions, then the deadlocked parts (no edges).
                const std::vector<Step> listed = steps(lines, k);
                std::vector<std::string> reached;
                bool deadlockedPart = false;
                for (const Step& step : listed) {
                    if (step.edges.empty()) {
                        deadlockedPart = true;
                        continue;
                    }
                    EXPECT_FALSE(deadlockedPart);
                    // The listed state is the source restricted by the
                    // clock guards of the edges.
                    std::vector<const Transition*> edges;
                    for (const std::string& line : step.edges)
                        edges.push_back(edgeOf(line));
                    GlobalState* expected = source->clone();
                    for (const Transition* edge : edges)
                        ASSERT_TRUE(edge->applyGuard(expected));
                    GlobalState* shown = readText(step.state);
                    EXPECT_TRUE(shown->equals(expected)) << step.state;
                    shown->release();
                    // Its successor is the listed state moved over the
                    // edges (sender first), delayed unless urgent or
                    // committed, inside the invariants.
                    const bool exists = moveOver(*system, expected, edges);
                    const std::string answer = successor(current, step.edges);
                    EXPECT_EQ(!answer.empty(), exists) << step.state;
                    if (!answer.empty()) {
                        GlobalState* got = readText(answer);
                        EXPECT_TRUE(got->equals(expected)) << answer;
                        got->release();
                        reached.push_back(answer);
                    }
                    expected->release();
                }
                source->release();
                current = reached.empty() ? ".\n" : reached[static_cast<size_t>(depth) % reached.size()];
            }
        }
        setOptions("zoneFormat 1\n");
    }
}

TEST_F(SessionTest, AViolatedInvariantTraceReplaysThroughGetSuccessor)
{
    struct Case
    {
        std::string model;
        std::string property;
    };
    std::vector<Case> cases = {{chainModel, "A[] not P.bad"}};
    for (uint32_t seed = 1; seed <= 8; ++seed)
        cases.push_back({generatedModel(seed), "A[] not (T0.L2 and T1.L1)"});
    int violated = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.property);
        loadModel(c.model);
        std::vector<size_t> lengths;
        for (const char* options : {"trace 1\norder 1\n", "trace 2\norder 0\n"}) {
            SCOPED_TRACE(options);
            setOptions(options);
            const std::vector<std::string> lines = linesOf(call(handleModelCheck, c.property + "\n.\n"));
            ASSERT_EQ(lines.at(0), "ok");
            if (lines.at(1) != "F")
                break;
            EXPECT_EQ(lines.at(3), "0");
            size_t k = 4;
            const std::vector<Step> trace = steps(lines, k);
            EXPECT_EQ(k, lines.size());
            EXPECT_EQ(std::to_string(trace.size()), lines.at(2));
            lengths.push_back(trace.size());

            // Step by step from the initial state, each successor is the
            // state the trace shows (both in minimal form).
            setOptions("zoneFormat 1\n");
            std::string current = call(handleGetInitialState, "").substr(3);
            for (const Step& step : trace) {
                current = successor(current, step.edges);
                ASSERT_EQ(current, step.state);
            }
            GlobalState* last = readText(current);
            const std::string p0 = last->getLocation(0)->name;
            const std::string p1 = last->getLocation(1)->name;
            last->release();
            EXPECT_TRUE(c.model == chainModel ? p0 == "bad" : (p0 == "L2" && p1 == "L1")) << p0 << " " << p1;
        }
        if (lengths.size() == 2) {
            ++violated;
            EXPECT_LE(lengths[1], lengths[0]);
        }
        setOptions("trace 0\norder 0\n");
    }
    // The seeds give violations to check.
    EXPECT_GE(violated, 3);
}

namespace {

// Every combination of at most one edge per process (at least one edge),
// as edge lines "p e", plus a few that can never fire: an edge twice and two
// edges of one process.
std::vector<std::vector<std::string>> everyCombination(const System& system)
{
    std::vector<std::vector<std::string>> combinations = {{}};
    for (int p = 0; p < system.getProcessCount(); ++p) {
        const size_t edges = system.getProcess(p)->getTransitions().size();
        std::vector<std::vector<std::string>> longer;
        for (const std::vector<std::string>& c : combinations) {
            longer.push_back(c);
            for (size_t e = 1; e <= edges; ++e) {
                std::vector<std::string> with = c;
                with.push_back(std::to_string(p) + " " + std::to_string(e));
                longer.push_back(with);
            }
        }
        combinations = longer;
    }
    combinations.erase(combinations.begin());
    combinations.push_back({"0 1", "0 1"});
    combinations.push_back({"0 1", "0 2"});
    return combinations;
}

std::vector<std::string> sortedLines(std::vector<std::string> lines)
{
    std::sort(lines.begin(), lines.end());
    return lines;
}

}  // namespace

// From every state the simulation reaches, delayed or not, and over every
// combination of edges: "getSuccessor" answers a state exactly when a
// one-step replay from there takes the step, and the same state.  Both are
// checked against the test's own step: the combination must be listed for
// the source after the delay its invariants allow, and the successor is that
// listed state moved over the edges, within invariants, delayed.
TEST_F(SessionTest, GetSuccessorTakesTheStepAOneStepReplayTakes)
{
    int taken = 0;
    int refused = 0;
    int afterDelayOnly = 0;
    for (uint32_t seed = 1; seed <= 5; ++seed) {
        SCOPED_TRACE(seed);
        loadModel(generatedModel(seed));
        setOptions("zoneFormat 1\n");
        ObjectHandle<System> system = currentChecker->getSystem();
        const std::vector<std::vector<std::string>> combinations = everyCombination(*system);

        // The model's initial state undelayed, then what the steps reach.
        std::vector<std::string> sources;
        {
            PooledState initial(currentChecker->getInitialState());
            sources.push_back(writeText(initial.get(), true));
        }
        std::set<std::string> seen(sources.begin(), sources.end());
        for (size_t next = 0; next < sources.size() && next < 14; ++next) {
            const std::string text = sources[next];
            SCOPED_TRACE(text);
            GlobalState* source = readText(text);

            // The combinations the source offers after its delay, in the
            // order listed (sender first), with the listed states.
            GlobalState* delayed = source->clone();
            delayUnlessForbidden(*system, delayed);
            std::map<std::vector<std::string>, Step> offered;
            if (system->checkInvariants(delayed)) {
                const std::vector<std::string> lines = linesOf(call(handleGetTransitions, writeText(delayed, false)));
                size_t k = 1;
                for (const Step& step : steps(lines, k))
                    if (!step.edges.empty())
                        offered[sortedLines(step.edges)] = step;
            }
            std::set<std::vector<std::string>> offeredUndelayed;
            {
                const std::vector<std::string> lines = linesOf(call(handleGetTransitions, text));
                size_t k = 1;
                for (const Step& step : steps(lines, k))
                    offeredUndelayed.insert(sortedLines(step.edges));
            }
            delayed->release();

            for (const std::vector<std::string>& combination : combinations) {
                const std::string answer = successor(text, combination);

                // The replay a trace printer does, over a trace of one step.
                std::vector<const Transition*> edges;
                for (const std::string& line : combination)
                    edges.push_back(edgeOf(line));
                edges.push_back(nullptr);
                std::string replayed;
                {
                    ObjectHandle<Trace> trace(new OneStepTrace(edges.data()));
                    ObjectHandle<TraceSimulation> replay = currentChecker->createTraceSimulation(trace, source);
                    while (!replay->atEnd())
                        replay->step();
                    if (replay->getState() != nullptr)
                        replayed = writeText(replay->getState(), true);
                }
                EXPECT_EQ(answer, replayed);

                // The test's own step.
                std::string expected;
                auto listed = offered.find(sortedLines(combination));
                if (listed != offered.end()) {
                    GlobalState* state = readText(listed->second.state);
                    std::vector<const Transition*> ordered;
                    for (const std::string& line : listed->second.edges)
                        ordered.push_back(edgeOf(line));
                    if (moveOver(*system, state, ordered))
                        expected = writeText(state, true);
                    state->release();
                }
                EXPECT_EQ(answer, expected) << "edges " << ::testing::PrintToString(combination);

                if (answer.empty()) {
                    ++refused;
                    continue;
                }
                ++taken;
                if (offeredUndelayed.count(sortedLines(combination)) == 0)
                    ++afterDelayOnly;
                if (seen.insert(answer).second)
                    sources.push_back(answer);
            }
            source->release();
        }
    }
    // The models give steps of each kind, among them steps that only a
    // delay enables.
    EXPECT_GT(taken, 50);
    EXPECT_GT(refused, 500);
    EXPECT_GT(afterDelayOnly, 3);
}
