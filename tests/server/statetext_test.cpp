/*
 * Tests how the server turns a state in its text protocol into a GlobalState and back. The fixture
 * builds a small three-process system. request() points the server's streams at string streams.
 * readState, readEdge and readEdgeList then parse that input, and writeState, writeStep and
 * writeCollectedSuccessor write into the captured output in the form chosen by the global
 * zoneFormat. Bad input must throw ProtocolError with a fixed message and hand any half-read state
 * back to the system's pool. Every state a test reads comes from that pool and must be released.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <iostream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "engine/stages/resultsinks.h"
#include "model/errors.h"
#include "model/transition.h"
#include "server/globals.h"
#include "server/lineio.h"
#include "server/statetext.h"
#include "tests/model/model_fixture.h"
#include "tests/server/statetexts.h"
#include "zones/bounds.h"
#include "zones/zone_test_support.h"

namespace {

// Three processes: P0 with locations 0 and 1 and no edge, P1 with two
// locations and one edge, P2 with three locations and two edges; clocks x
// and y; integers a and b.
class StateTextTest : public ModelTest
{
protected:
    // The meta m with initial value 7 is never in the state text, so the tests use it to check
    // that a read state starts from the initial metas.
    void SetUp() override
    {
        ModelTest::SetUp();
        addClocks({"x", "y"});
        VariableInfo::integers().add("a", 0, 10, 3);
        VariableInfo::integers().add("b", -5, 5, -2);
        VariableInfo::metas().add("m", 0, 100, 7);
        const int locationCounts[3] = {2, 2, 3};
        // Edges per process: P0 has none, so any edge reference into P0 is refused; P1 has
        // edge(1,0) and P2 has edge(2,0) and edge(2,1).
        const int edgeCounts[3] = {0, 1, 2};
        system = ObjectHandle<System>(new System(3, 7));
        for (int p = 0; p < 3; ++p) {
            ObjectHandle<Process> process(new Process(locationCounts[p], "P" + std::to_string(p)));
            for (int n = 0; n < locationCounts[p]; ++n)
                process->setLocation(n, system->locations.add(p, n, "L" + std::to_string(n), false, false));
            process->initial = process->locations[0];
            // Every edge goes from location 0 to location 1; the tests only need the edges to
            // exist and be distinguishable.
            for (int e = 0; e < edgeCounts[p]; ++e) {
                ObjectHandle<Transition> t(new Transition());
                t->source = process->locations[0];
                t->target = process->locations[1];
                t->setProcess(process.get());
                process->addTransition(t);
            }
            // Numbering comes after all of the process's edges are added.
            process->numberTransitions(p);
            system->setProcess(p, process);
        }
    }
    void TearDown() override
    {
        // Points the server back at the standard streams, since in and out go away with the
        // fixture; zoneFormat goes back to 1 because write() changes that global.
        setServerStreams(std::cin, std::cout);
        zoneFormat = 1;
        system.reset();
        ModelTest::TearDown();
    }

    // Points the server's streams at the given request.
    void request(const std::string& text)
    {
        // clear() drops the end-of-stream flags left by the previous request, so the same stream
        // can be read again.
        in.clear();
        in.str(text);
        out.str("");
        setServerStreams(in, out);
    }
    // Parses a state from the text; the caller owns the returned state and must release() it.
    GlobalState* read(const std::string& text)
    {
        request(text);
        return readState(*system);
    }
    // Sets zoneFormat as a side effect; it stays set until the next write() or TearDown.
    std::string write(const GlobalState* state, int format)
    {
        out.str("");
        zoneFormat = format;
        writeState(state);
        return out.str();
    }
    // k counts from 0, while the text refers to edges from 1: edge(2,0) is written as "2 1".
    const Transition* edge(int process, int k) const
    {
        return system->getProcess(process)->getTransitions()[static_cast<size_t>(k)].get();
    }

    ObjectHandle<System> system;
    std::istringstream in;
    std::ostringstream out;
};

// The fixture's clocks.
constexpr int32_t x = 1;
// Clock indices in the zone: index 0 is the zero reference, so at(1,0) bounds x - 0 and at(0,1)
// bounds 0 - x.
constexpr int32_t y = 2;

// Locations 1 0 2, x <= 5, y - x < 3, a = 4, b = -1.
const std::string someState = stateText({1, 0, 2}, {atMost(x, 0, 5), below(y, x, 3)}, {4, -1});

// The same state as the minimal form writes it: x and y at least 0, then the
// two bounds.
const std::string someStateMinimal =
    stateText({1, 0, 2}, {atMost(0, x, 0), atMost(0, y, 0), atMost(x, 0, 5), below(y, x, 3)}, {4, -1});

TEST_F(StateTextTest, ReadsLocationsZoneAndIntegers)
{
    GlobalState* s = read(someState);
    EXPECT_EQ(s->getLocation(0), system->getProcess(0)->locations[1]);
    EXPECT_EQ(s->getLocation(1), system->getProcess(1)->locations[0]);
    EXPECT_EQ(s->getLocation(2), system->getProcess(2)->locations[2]);
    EXPECT_EQ(s->zone->at(1, 0), zone_bound(5, true));
    EXPECT_EQ(s->zone->at(2, 1), zone_bound(3, false));
    // Closed: y < 8 follows, and every clock is at least 0.
    EXPECT_EQ(s->zone->at(2, 0), zone_bound(8, false));
    EXPECT_EQ(s->zone->at(0, 1), ZONE_ZERO_BOUND);
    EXPECT_EQ(s->getIntegers()[0], 4);
    EXPECT_EQ(s->getIntegers()[1], -1);
    // The metas are not in the text: they start at their initial values.
    EXPECT_EQ(s->getMetas()[0], 7);
    EXPECT_EQ(s->traceHandle, -1);
    s->release();
}

TEST_F(StateTextTest, BothZoneFormatsReadBackToTheSameState)
{
    GlobalState* s = read(someState);
    // Each format must read back to an equal state and then write the same text again, so the text
    // is stable under a round trip.
    for (int format : {0, 1}) {
        SCOPED_TRACE(format);
        const std::string text = write(s, format);
        GlobalState* back = read(text);
        EXPECT_TRUE(back->equals(s));
        EXPECT_EQ(write(back, format), text);
        back->release();
    }
    // The full form holds every finite bound, the diagonal as w = 0.
    EXPECT_EQ(write(s, 0), stateText({1, 0, 2},
                                     {atMost(0, 0, 0), atMost(0, x, 0), atMost(0, y, 0),  //
                                      atMost(x, 0, 5), atMost(x, x, 0), atMost(x, y, 5),  //
                                      below(y, 0, 8), below(y, x, 3), atMost(y, y, 0)},
                                     {4, -1}));
    // The minimal form holds only the constraints that make the zone.
    EXPECT_EQ(write(s, 1), someStateMinimal);
    s->release();
}

TEST_F(StateTextTest, UnknownZoneFormatIsABug)
{
    GlobalState* s = read(someState);
    EXPECT_THROW(write(s, 2), Bug);
    s->release();
}

TEST_F(StateTextTest, ConstraintGivenTwiceKeepsTheLaterBound)
{
    // The first bound is looser, so a result of 2 cannot tell "later" from "tighter"; it only
    // shows that the two are not summed.
    GlobalState* s = read(stateText({0, 0, 0}, {atMost(x, 0, 5), atMost(x, 0, 2)}, {0, 0}));
    EXPECT_EQ(s->zone->at(1, 0), zone_bound(2, true));
    s->release();
}

TEST_F(StateTextTest, ContradictingConstraintsGiveAnAcceptedEmptyZone)
{
    // x <= 1 and x >= 3.
    GlobalState* s = read(stateText({0, 0, 0}, {atMost(x, 0, 1), atMost(0, x, -3)}, {0, 0}));
    // The empty zone is not refused while reading; it shows up as some diagonal entry below "<=
    // 0".
    bool negativeDiagonal = false;
    for (int i = 0; i < s->zone->dim; ++i)
        negativeDiagonal = negativeDiagonal || s->zone->at(i, i) < ZONE_ZERO_BOUND;
    EXPECT_TRUE(negativeDiagonal);
    s->release();
}

TEST_F(StateTextTest, MalformedTextIsRefusedAndTheStateReturned)
{
    struct Case
    {
        const char* text;
        const char* message;
    };
    // Order the cases walk through: three location lines, ".", constraint triples i j w, ".", the
    // integers a and b, ".". Each case breaks the text one step further along.
    const Case cases[] = {
        {"-1\n", "Bad control state"},
        {"2\n", "State inconsistent with current system"},
        {"0\n0\n3\n", "State inconsistent with current system"},
        {"0\n0\nzero\n", "Bad integer value"},
        {"0\n0\n0\n0\n", "No terminating . after control state"},
        {"0\n0\n0\n.\n-1\n", "Bad constraint"},
        {"0\n0\n0\n.\n3\n", "State inconsistent with current system"},
        {"0\n0\n0\n.\n1\n-2\n", "Bad constraint"},
        {"0\n0\n0\n.\n1\n3\n", "State inconsistent with current system"},
        {"0\n0\n0\n.\n1\n0\n10\n1\n", "No terminating . after constraint"},
        {"0\n0\n0\n.\n1\n0\n.\n", "Bad integer value"},
        {"0\n0\n0\n.\n.\n1\n", "Bad integer value"},
        {"0\n0\n0\n.\n.\n1\n2\n3\n", "No terminating . after integer assignment"},
        {"0\n0\n0\n.\n.\n1\n2\n", "No terminating . after integer assignment"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        // Allocating and releasing learns which block the pool hands out next. After the failed
        // read, getting the same block back shows the reader released its half-read state.
        GlobalState* spare = system->allocateState();
        spare->release();
        try {
            read(c.text);
            ADD_FAILURE() << "no exception";
        } catch (const ProtocolError& e) {
            EXPECT_STREQ(e.what(), c.message);
        }
        // The half-read state went back to the pool.
        GlobalState* next = system->allocateState();
        EXPECT_EQ(next, spare);
        next->release();
    }
}

TEST_F(StateTextTest, EdgeReferencesAreOneBasedAndChecked)
{
    // The process number counts from 0 and the edge number from 1: "2 1" is P2's first edge.
    request("2\n1\n");
    EXPECT_EQ(readEdge(*system), edge(2, 0));
    request("2\n2\n");
    EXPECT_EQ(readEdge(*system), edge(2, 1));

    // Refused in turn: negative process, process past P2, P0 which has no edges, edge 0, P1's
    // nonexistent second edge, and a negative edge.
    const char* const refused[] = {"-1\n1\n", "3\n1\n", "0\n1\n", "1\n0\n", "1\n2\n", "2\n-1\n"};
    for (const char* text : refused) {
        SCOPED_TRACE(text);
        request(text);
        try {
            readEdge(*system);
            ADD_FAILURE() << "no exception";
        } catch (const ProtocolError& e) {
            EXPECT_STREQ(e.what(), "Edge inconsistent with current system");
        }
    }
}

TEST_F(StateTextTest, EdgeListEndsWithTheRequest)
{
    request("2\n1\n1\n2\n2\n.\n");
    const std::vector<const Transition*> edges = readEdgeList(*system);
    // The list ends with a nullptr after the edges read.
    EXPECT_EQ(edges, (std::vector<const Transition*>{edge(1, 0), edge(2, 1), nullptr}));
    request("0\n.\n");
    EXPECT_EQ(readEdgeList(*system), std::vector<const Transition*>{nullptr});

    struct Case
    {
        const char* text;
        const char* message;
    };
    // "2\n1\n1\n.\n" promises two edges, so the "." is read as the second process number and fails
    // as an integer.
    const Case cases[] = {
        {"-1\n.\n", "Bad edge count"},
        {"1\n1\n1\n1\n", "End of request expected"},
        {"1\n1\n1\n", "End of request expected"},
        {"2\n1\n1\n.\n", "Bad integer value"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        request(c.text);
        try {
            readEdgeList(*system);
            ADD_FAILURE() << "no exception";
        } catch (const ProtocolError& e) {
            EXPECT_STREQ(e.what(), c.message);
        }
    }
}

TEST_F(StateTextTest, StepIsStateEdgeLinesAndEnd)
{
    GlobalState* s = read(someState);
    out.str("");
    const Transition* edges[] = {edge(2, 0), edge(1, 0), nullptr};
    // Set to the full form on purpose; the expected text is still the minimal one.
    zoneFormat = 0;
    // The zone format option does not choose the form of a step.
    writeStep(s, edges, true);
    // After the state, one "process edge" line per edge up to the nullptr, then ".".
    EXPECT_EQ(out.str(), someStateMinimal + "2 1\n1 1\n.\n");
    s->release();
}

TEST_F(StateTextTest, CollectedSuccessorFollowsTheZoneFormat)
{
    GlobalState* s = read(someState);
    const CollectedSuccessor successor{s, {edge(2, 0), edge(1, 0)}};
    const std::string edgeLines = "2 1\n1 1\n.\n";
    for (int format : {0, 1}) {
        SCOPED_TRACE(format);
        const std::string state = write(s, format);
        out.str("");
        writeCollectedSuccessor(successor);
        EXPECT_EQ(out.str(), state + edgeLines);
    }
    s->release();
}

}  // namespace

namespace {

// A text bound that would let a clock go below 0, or loosen the diagonal, does not change those
// entries.
TEST_F(StateTextTest, NoClockIsNegativeWhateverTheText)
{
    // 0 - x <= 1, x - x <= 2 and y - y < 3: x and y stay at least 0 and the
    // diagonal at "<= 0".
    GlobalState* s = read(stateText({0, 0, 0}, {atMost(0, x, 1), atMost(x, x, 2), below(y, y, 3)}, {0, 0}));
    for (int k = 0; k < s->zone->dim; ++k) {
        SCOPED_TRACE(k);
        EXPECT_EQ(s->zone->at(0, k), ZONE_ZERO_BOUND);
        EXPECT_EQ(s->zone->at(k, k), ZONE_ZERO_BOUND);
    }
    EXPECT_FALSE(hasEmptyZone(s));
    s->release();
}

TEST_F(StateTextTest, BoundsOutsideTheEncodableRangeAreRefused)
{
    struct Case
    {
        int64_t w;
        bool accepted;
    };
    // w is the bound with its low bit inverted: 2147483647 is "< infinity",
    // -2147483645 the lowest bound the zone library holds (its sums
    // saturate to it) and -2147483646 the one above it.
    const Case cases[] = {
        {-2147483648, false}, {-2147483647, false}, {2147483646, false}, {-2147483645, true}, {-2147483646, true},
        {2147483647, true},   {2147483645, true},   {-2147483643, true}, {-2147483644, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.w);
        const std::string text = stateText({0, 0, 0}, {{x, 0, c.w}}, {0, 0});
        if (c.accepted) {
            GlobalState* s = read(text);
            // The read bound is the text value with its low bit flipped back: w = 2147483647 is
            // expected as 2147483646.
            EXPECT_EQ(s->zone->at(1, 0), static_cast<RawBound>(c.w ^ 1));
            s->release();
            continue;
        }
        try {
            read(text);
            ADD_FAILURE() << "no exception";
        } catch (const ProtocolError& e) {
            EXPECT_STREQ(e.what(), "State inconsistent with current system");
        }
    }
}

// Zones whose sums saturated, the lowest bound among them, as the zone
// library closes them: the text in either format reads back to the same
// state.
TEST_F(StateTextTest, ZonesNearTheLimitReadBackInBothFormats)
{
    // A fixed seed makes the 2000 zones the same on every run.
    std::mt19937 rng(53);
    int lowest = 0;
    for (int n = 0; n < 2000; ++n) {
        const zonetest::Matrix zone = zonetest::randomZoneNearLimit(rng, 3);
        for (RawBound b : zone)
            lowest += b == ZONE_MIN_BOUND ? 1 : 0;
        GlobalState* s = read(someState);
        // Overwrites the read state's zone directly with the generated matrix, bypassing the text
        // reader.
        std::copy(zone.begin(), zone.end(), s->zone->raw());
        for (int format : {0, 1}) {
            SCOPED_TRACE(testing::Message() << "case " << n << " format " << format);
            const std::string text = write(s, format);
            GlobalState* back = read(text);
            EXPECT_TRUE(back->equals(s)) << text;
            back->release();
        }
        s->release();
        // Stops at the first failing zone, so the log holds that case alone.
        if (HasFailure())
            break;
    }
    EXPECT_GT(lowest, 30);
}

TEST_F(StateTextTest, AnEmptyZoneIsMarkedEmpty)
{
    struct Case
    {
        const char* name;
        std::vector<TextConstraint> zone;
    };
    const Case cases[] = {
        {"x <= 1 and x >= 3", {atMost(x, 0, 1), atMost(0, x, -3)}},
        {"x - x < 0", {below(x, x, 0)}},
        {"the widest bounds apart", {below(x, 0, 1073741822), below(0, x, -1073741822)}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        request(stateText({0, 0, 0}, c.zone, {0, 0}));
        // Reading the text and building the state are separate steps here, so the test checks both
        // the empty flag in the parsed text and the built state.
        const StateText text = readStateText(*system);
        EXPECT_TRUE(text.empty);
        GlobalState* s = makeState(*system, text);
        EXPECT_TRUE(hasEmptyZone(s));
        s->release();
    }
}

TEST_F(StateTextTest, AStateReadIntoARecycledBlockStartsClean)
{
    // Dirties a block and returns it, so the next read most likely reuses it with stale fields.
    GlobalState* used = system->allocateState();
    used->storeFlag = 0;
    used->traceHandle = 12;
    used->getMetas()[0] = 99;
    used->release();
    GlobalState* s = read(someState);
    // A state read from text must have storeFlag 1, no trace handle (-1) and the initial metas,
    // whatever the block held before.
    EXPECT_EQ(s->storeFlag, 1);
    EXPECT_EQ(s->traceHandle, -1);
    EXPECT_EQ(s->getMetas()[0], 7);
    s->release();
}

TEST_F(StateTextTest, MoreEdgesThanProcessesAreRefused)
{
    request("4\n");
    try {
        readEdgeList(*system);
        ADD_FAILURE() << "no exception";
    } catch (const ProtocolError& e) {
        EXPECT_STREQ(e.what(), "Bad edge count");
    }
    // As many as there are processes is a request the reader takes.
    request("3\n1\n1\n2\n1\n2\n2\n.\n");
    // Three edges is as many as there are processes; the list has four entries because of the
    // closing nullptr.
    EXPECT_EQ(readEdgeList(*system).size(), 4u);
}

}  // namespace
