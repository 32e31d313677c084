/*
 * Tests trace replay on a one-clock model. One edge goes from A to B once x >= 2, and the edge
 * back needs x < 1. The fixture loads the model, builds a checker and keeps its initial state.
 * edgesFrom() finds the single enabled combination of edges, which single-step traces and a memory
 * trace store then replay. Most tests step a TraceSimulation and check atEnd() and the reached
 * state, null whenever a step cannot be taken. The others check that states are returned on
 * destruction, the record tree of TraversableTraceSimulation, and how delayIntoZone moves clock
 * values into a zone.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "checker_fixture.h"
#include "engine/checkers/tracesimulation.h"
#include "engine/stages/tracestore.h"
#include "model/region.h"
#include "model/tables.h"

namespace {

// A (x <= 5) --x >= 2--> B; the edge back from B needs x < 1, so it is
// never enabled after the delay.
const std::string modelText = xmlModel("clock x;", {R"(<template><name>P</name>
  <location id="a"><name>A</name><label kind="invariant">x &lt;= 5</label></location>
  <location id="b"><name>B</name></location>
  <init ref="a"/>
  <transition><source ref="a"/><target ref="b"/><label kind="guard">x &gt;= 2</label></transition>
  <transition><source ref="b"/><target ref="a"/><label kind="guard">x &lt; 1</label></transition>
</template>)"},
                                       "system P;");

class TraceSimulationTest : public CheckerTest
{
protected:
    void SetUp() override
    {
        load(modelText);
        makeChecker(CheckerOptions());
        start = checker->getInitialState();
    }
    void TearDown() override
    {
        // start is released before the base TearDown, which comes last.
        start->release();
        CheckerTest::TearDown();
    }

    // The edges of the one enabled combination of state after delay, or
    // with x reset.
    std::vector<const Transition*> edgesFrom(GlobalState* state, bool atZero = false)
    {
        // Works on a clone so the caller's state is left untouched. setClock(1, 0) tests the zone
        // with x at zero instead of after a delay.
        GlobalState* delayed = state->clone();
        if (atZero)
            delayed->setClock(1, 0);
        else
            delayed->delay();
        std::vector<CollectedSuccessor> out;
        checker->getTransitions(delayed, out);
        delayed->release();
        // Each collected successor state is released here. Only the edges are kept.
        EXPECT_EQ(out.size(), 1u);
        std::vector<const Transition*> edges;
        for (CollectedSuccessor& c : out) {
            edges = c.edges;
            c.state->release();
        }
        // The trailing null makes the vector usable as an edge array. Callers pass data(), so the
        // vector must outlive every trace built on it.
        edges.push_back(nullptr);
        return edges;
    }

    // Upper bound of x in the zone, ZONE_INFINITY when none.
    static RawBound upperX(const GlobalState* s) { return s->zone->at(1, 0); }

    GlobalState* start = nullptr;
};

}  // namespace

TEST_F(TraceSimulationTest, NullTraceGivesTheDelayedStartState)
{
    ObjectHandle<TraceSimulation> simulation =
        checker->createTraceSimulation(ObjectHandle<Trace>(new NullTrace()), start);
    EXPECT_TRUE(simulation->atEnd());
    ASSERT_NE(simulation->getState(), nullptr);
    // The simulation holds its own delayed copy, not the start state itself.
    EXPECT_NE(simulation->getState(), start);
    EXPECT_EQ(simulation->getState()->getLocation(0)->name, "A");
    // Delayed up to the invariant.
    EXPECT_EQ(upperX(simulation->getState()), zone_bound(5, true));
}

TEST_F(TraceSimulationTest, OneStepTraces)
{
    std::vector<const Transition*> forward = edgesFrom(start);
    GlobalState* atB = checker->getSuccessor(start, ObjectHandle<Trace>(new OneStepTrace(forward.data())));
    ASSERT_NE(atB, nullptr);
    // After the delay in B, x >= 2 and the back guard x < 1 never holds. Its edges are therefore
    // found with x reset to zero.
    std::vector<const Transition*> back = edgesFrom(atB, true);
    struct Case
    {
        const char* name;
        GlobalState* from;
        const Transition* const* edges;
        const char* reached;  // null: no successor
    };
    const std::vector<Case> cases = {
        {"enabled", start, forward.data(), "B"},
        {"guard false after delay", atB, back.data(), nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ObjectHandle<TraceSimulation> simulation =
            checker->createTraceSimulation(ObjectHandle<Trace>(new OneStepTrace(c.edges)), c.from);
        ASSERT_FALSE(simulation->atEnd());
        // step() returns the same edge array pointer that was passed in.
        EXPECT_EQ(simulation->step(), c.edges);
        EXPECT_TRUE(simulation->atEnd());
        if (c.reached == nullptr) {
            EXPECT_EQ(simulation->getState(), nullptr);
        } else {
            ASSERT_NE(simulation->getState(), nullptr);
            EXPECT_EQ(simulation->getState()->getLocation(0)->name, c.reached);
            // The successor is delayed: B has no invariant.
            EXPECT_EQ(upperX(simulation->getState()), ZONE_INFINITY);
        }
    }
    atB->release();
}

TEST_F(TraceSimulationTest, StartStateOutsideItsInvariantGivesNoState)
{
    GlobalState* late = start->clone();
    // x = 7 breaks A's invariant x <= 5, so no replay or successor can begin.
    late->setClock(1, 7);
    std::vector<const Transition*> forward = edgesFrom(start);
    ObjectHandle<TraceSimulation> simulation =
        checker->createTraceSimulation(ObjectHandle<Trace>(new OneStepTrace(forward.data())), late);
    EXPECT_TRUE(simulation->atEnd());
    EXPECT_EQ(simulation->getState(), nullptr);
    EXPECT_EQ(checker->getSuccessor(late, ObjectHandle<Trace>(new OneStepTrace(forward.data()))), nullptr);
    late->release();
}

TEST_F(TraceSimulationTest, DestroyingASimulationReturnsItsStates)
{
    // Under the sanitizers a state kept past the pool's end would show.
    for (int i = 0; i < 3; ++i) {
        ObjectHandle<TraceSimulation> simulation =
            checker->createTraceSimulation(ObjectHandle<Trace>(new NullTrace()), start);
        EXPECT_NE(simulation->getState(), nullptr);
    }
    std::vector<GlobalState*> states;
    std::vector<const Transition*> forward = edgesFrom(start);
    // simulateTrace returns the start and the B state, both owned by the caller and released
    // below.
    checker->simulateTrace(start, ObjectHandle<Trace>(new OneStepTrace(forward.data())), states);
    ASSERT_EQ(states.size(), 2u);
    EXPECT_EQ(states[0]->getLocation(0)->name, "A");
    EXPECT_EQ(states[1]->getLocation(0)->name, "B");
    for (GlobalState* s : states)
        s->release();
}

TEST_F(TraceSimulationTest, TraversableSimulationRecordsTheTree)
{
    std::vector<const Transition*> forward = edgesFrom(start);
    ObjectHandle<TraversableTraceSimulation> tree(new TraversableTraceSimulation(
        ObjectHandle<Trace>(new OneStepTrace(forward.data())), start, &checker->getRegistry()));
    const auto& records = tree->getRecords();
    ASSERT_EQ(records.size(), 2u);
    // The root record has parent -1, and the one step's record points to it at index 0.
    EXPECT_EQ(records[0].parent, -1);
    EXPECT_EQ(records[1].parent, 0);
    // The record keeps the trace's edge pointer itself, so the two pointers compare equal.
    EXPECT_EQ(records[1].edges, forward.data());
    EXPECT_EQ(records[1].state->getLocation(0)->name, "B");
}

TEST_F(TraceSimulationTest, DelayIntoZone)
{
    struct Case
    {
        const char* name;
        int lower;
        bool lowerStrict;
        int upper;  // -1: none
        bool upperStrict;
        float value;
        long double delay;
    };
    const std::vector<Case> cases = {
        {"already inside", 0, false, -1, false, 1.0f, 0.0L},
        {"up to a closed lower bound", 3, false, -1, false, 1.0f, 2.0L},
        {"past an open lower bound, no upper", 3, true, -1, false, 1.0f, 3.0L},
        {"open lower, closed upper one later", 3, true, 4, false, 1.0f, 3.0L},
        {"open lower, open upper one later: halfway", 3, true, 4, true, 2.5f, 1.0L},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        GlobalState* s = start->clone();
        s->delay();
        // The entry (0, 1) holds -lower, which gives x >= lower. The entry (1, 0) holds the
        // optional upper bound.
        region::constrain(s->zone, 0, 1, -c.lower, c.lowerStrict);
        if (c.upper >= 0)
            region::constrain(s->zone, 1, 0, c.upper, c.upperStrict);
        std::vector<float> values(static_cast<size_t>(ClockInfo::size()), 0.0f);
        values[1] = c.value;
        const long double d = delayIntoZone(s->zone, values.data());
        EXPECT_NEAR(static_cast<double>(d), static_cast<double>(c.delay), 1e-6);
        // The clock value is advanced in place by the returned delay.
        EXPECT_NEAR(values[1], c.value + static_cast<float>(d), 1e-5);
        s->release();
    }
}

TEST_F(TraceSimulationTest, EdgesThatAreNotEnabledGiveNoStep)
{
    std::vector<const Transition*> forward = edgesFrom(start);
    GlobalState* atB = checker->getSuccessor(start, ObjectHandle<Trace>(new OneStepTrace(forward.data())));
    ASSERT_NE(atB, nullptr);
    // The edge back leaves B; in A its guard x < 1 would hold at once.
    std::vector<const Transition*> back = edgesFrom(atB, true);
    // The same edge listed twice is not a valid step.
    const Transition* twice[] = {forward[0], forward[0], nullptr};
    const Transition* none[] = {nullptr};
    struct Case
    {
        const char* name;
        const Transition* const* edges;
    };
    const Case cases[] = {
        {"edge of another location", back.data()},
        {"the same edge twice", twice},
        {"no edge", none},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ObjectHandle<TraceSimulation> simulation =
            checker->createTraceSimulation(ObjectHandle<Trace>(new OneStepTrace(c.edges)), start);
        ASSERT_FALSE(simulation->atEnd());
        simulation->step();
        EXPECT_TRUE(simulation->atEnd());
        // In every case the step is taken but leaves no state, and getSuccessor agrees by
        // returning null.
        EXPECT_EQ(simulation->getState(), nullptr);
        EXPECT_EQ(checker->getSuccessor(start, ObjectHandle<Trace>(new OneStepTrace(c.edges))), nullptr);
    }
    atB->release();
}

TEST_F(TraceSimulationTest, AReplayEndsAtTheFirstImpossibleStep)
{
    // Forward twice: the second step would leave A again from B.
    std::vector<const Transition*> forward = edgesFrom(start);
    ObjectHandle<MemoryTraceStore> store(new MemoryTraceStore());
    const int32_t root = store->store(nullptr, -1);
    const int32_t first = store->store(forward.data(), root);
    // Both steps use the forward edge. The second would have to leave A again while the state is
    // in B.
    const int32_t second = store->store(forward.data(), first);
    ObjectHandle<Trace> trace = store->getTrace(second);
    ASSERT_EQ(trace->length(), 2);

    ObjectHandle<TraceSimulation> simulation = checker->createTraceSimulation(trace, start);
    simulation->step();
    ASSERT_NE(simulation->getState(), nullptr);
    EXPECT_EQ(simulation->getState()->getLocation(0)->name, "B");
    ASSERT_FALSE(simulation->atEnd());
    simulation->step();
    EXPECT_TRUE(simulation->atEnd());
    EXPECT_EQ(simulation->getState(), nullptr);

    // The tree of the same trace stops there too.
    ObjectHandle<TraversableTraceSimulation> tree(
        new TraversableTraceSimulation(store->getTrace(second), start, &checker->getRegistry()));
    // The tree also holds only the root and B. No record is made for the impossible second step.
    EXPECT_EQ(tree->getRecords().size(), 2u);
}
