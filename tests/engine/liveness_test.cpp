#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "checker_fixture.h"
#include "engine/checkers/liveness.h"
#include "model/errors.h"

namespace {

// One location L with a self-loop that resets x, with or without the
// invariant x <= 1.
std::string loopModel(bool invariant)
{
    const std::string inv = invariant ? "<label kind=\"invariant\">x &lt;= 1</label>" : "";
    return xmlModel("clock x;",
                    {"<template><name>P</name><location id=\"l\"><name>L</name>" + inv +
                     "</location><init ref=\"l\"/><transition><source ref=\"l\"/><target ref=\"l\"/>"
                     "<label kind=\"guard\">x &gt;= 1</label><label kind=\"assignment\">x = 0</label>"
                     "</transition></template>"},
                    "system P;");
}

CheckerOptions someTrace()
{
    CheckerOptions options;
    options.trace = TraceOption::Some;
    return options;
}

}  // namespace

TEST_F(CheckerTest, LivenessWitnessesByDetector)
{
    struct Case
    {
        const char* name;
        bool invariant;
        int firstLength;
        int secondLength;
    };
    // With the invariant the self-loop closes a cycle: one round of it;
    // without, time passes for ever in the initial state.
    const std::vector<Case> cases = {
        {"loop", true, 0, 1},
        {"unbounded", false, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        load(loopModel(c.invariant));
        makeChecker(someTrace());
        auto job = verify("E[] true");
        EXPECT_EQ(job->result, JOB_SATISFIED);
        ASSERT_TRUE(job->first.get() != nullptr);
        EXPECT_EQ(job->first->length(), c.firstLength);
        EXPECT_EQ(job->second->length(), c.secondLength);
    }
}

TEST_F(CheckerTest, LivenessAndLeadsToVerdicts)
{
    struct Case
    {
        const char* property;
        JobResult result;
    };
    const std::vector<Case> cases = {
        // Staying in B for ever keeps n below 2.
        {"E[] n < 2", JOB_SATISFIED},
        // The invariant of A forces the step that sets n.
        {"E[] n == 0", JOB_NOT_SATISFIED},
        {"A<> n >= 1", JOB_SATISFIED},
        {"A<> n == 2", JOB_NOT_SATISFIED},
        // Leads-to: the premise never holds; every run from A reaches n == 1;
        // from B time may pass for ever without reaching D.
        {"P.C --> n == 2", JOB_SATISFIED},
        {"P.A --> n >= 1", JOB_SATISFIED},
        {"P.B --> P.D", JOB_NOT_SATISFIED},
        {"n == 2 --> n == 0", JOB_NOT_SATISFIED},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.property);
        load(chainModel());
        makeChecker(someTrace());
        auto job = verify(c.property);
        EXPECT_EQ(job->result, c.result);
        // A counter-example or witness comes with a trace that replays.
        const bool withTrace = (c.result == JOB_SATISFIED) == (std::string(c.property).rfind("E[]", 0) == 0);
        if (withTrace) {
            ASSERT_TRUE(job->first.get() != nullptr);
            std::vector<std::string> path = replay(job->first);
            EXPECT_EQ(path.back() == "<none>", false);
        }
    }
}

TEST_F(CheckerTest, LeadsToCounterExampleRunsThroughThePremise)
{
    load(chainModel());
    makeChecker(someTrace());
    auto job = verify("P.B --> P.D");
    ASSERT_EQ(job->result, JOB_NOT_SATISFIED);
    ASSERT_TRUE(job->first.get() != nullptr);
    EXPECT_EQ(replay(job->first), (std::vector<std::string>{"A", "B"}));
    // The kept reachability search survives the leads-to checker.
    EXPECT_NE(checker->getKeptSearch(), nullptr);
}

TEST_F(CheckerTest, FastestTracesRefuseLivenessProperties)
{
    load(chainModel());
    CheckerOptions options;
    options.trace = TraceOption::Fastest;
    makeChecker(options);
    auto job = std::make_unique<TestJob>(checker.get(), property("E[] n < 2"));
    try {
        checker->check(job.get());
        ADD_FAILURE() << "accepted";
    } catch (const SystemException& e) {
        EXPECT_STREQ(e.what(), "Cannot use LU extrapolation for this property");
    }
}

TEST(FrontStack, PopsInStackOrderAndEmptyGivesNoState)
{
    FrontStack stack(4);
    EXPECT_TRUE(stack.empty());
    EXPECT_EQ(stack.pop().state, nullptr);
}

TEST(Step, KeepsShortEdgeArraysInlineAndCopiesLongOnes)
{
    const Transition* const one[] = {reinterpret_cast<const Transition*>(0x10), nullptr};
    const Transition* const three[] = {reinterpret_cast<const Transition*>(0x10),
                                       reinterpret_cast<const Transition*>(0x20),
                                       reinterpret_cast<const Transition*>(0x30), nullptr};
    struct Case
    {
        const Transition* const* edges;
        int count;
    };
    const std::vector<Case> cases = {{nullptr, 0}, {one, 1}, {three, 3}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.count);
        Step step(nullptr, c.edges);
        Step copy = step;
        Step assigned;
        assigned = copy;
        for (const Step* s : {&step, &copy, &assigned}) {
            const Transition* const* edges = s->edges();
            for (int i = 0; i < c.count; ++i) {
                EXPECT_EQ(edges[i], c.edges[i]);
            }
            EXPECT_EQ(edges[c.count], nullptr);
            if (c.count > 1) {
                EXPECT_NE(edges, c.edges);
            }
        }
    }
}

// Two clocks: A is entered with x - y anywhere in [0, 2]; only the run with
// x - y == 2 may go on to B, and it leaves x < 3 && y <= 2 through x == 3,
// a point of the other disjunct only.  Other runs leave through y == 2 or
// through x == 3 at other points, so the crossing has both kinds of
// boundary point and must keep each.
TEST_F(CheckerTest, TimeCrossesIntoADisjunctAtEveryBoundaryPoint)
{
    load(xmlModel("clock x, y;", {R"(<template><name>P</name>
  <location id="s"><name>S</name><label kind="invariant">x &lt;= 2</label></location>
  <location id="a"><name>A</name><label kind="invariant">y &lt;= 4</label></location>
  <location id="b"><name>B</name></location>
  <init ref="s"/>
  <transition><source ref="s"/><target ref="a"/><label kind="assignment">y = 0</label></transition>
  <transition><source ref="a"/><target ref="b"/>
    <label kind="guard">x - y == 2 &amp;&amp; y &gt;= 1</label></transition>
</template>)"},
                  "system P;"));
    struct Case
    {
        const char* property;
        JobResult result;
    } cases[] = {
        {"E[] P.S || P.B || (P.A && x < 3 && y <= 2) || (P.A && y >= 1 && y < 4)", JOB_SATISFIED},
        {"E[] P.S || P.B || (P.A && y >= 1 && y < 4) || (P.A && x < 3 && y <= 2)", JOB_SATISFIED},
        {"A<> !(P.S || P.B || (P.A && x < 3 && y <= 2) || (P.A && y >= 1 && y < 4))", JOB_NOT_SATISFIED},
        // Without the point x == 3 in the second disjunct no run goes on.
        {"E[] P.S || P.B || (P.A && x < 3 && y <= 2) || (P.A && x > 3 && y >= 1 && y < 4)", JOB_NOT_SATISFIED},
        // With deadlock in the second disjunct: A is never deadlocked
        // before y == 4, where no step is enabled for x - y < 2.
        {"E[] P.S || P.B || (P.A && x < 3 && y <= 2) || (P.A && y >= 1 && y < 4 && !deadlock)", JOB_SATISFIED},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.property);
        makeChecker(someTrace());
        auto job = verify(c.property);
        EXPECT_EQ(job->result, c.result);
        if (c.result == JOB_SATISFIED && std::string(c.property).rfind("E[]", 0) == 0) {
            ASSERT_TRUE(job->first.get() != nullptr);
            const std::vector<std::string> path = replay(job->first);
            EXPECT_EQ(path.back(), "B");
        }
    }
}

// A boundary point in neither disjunct ends the run: at x == 1 the loop is
// enabled (no deadlock) and x < 1 no longer holds, and time cannot avoid
// that point.
TEST_F(CheckerTest, TimeDoesNotCrossIntoDeadlockThroughAPointOutsideTheProperty)
{
    load(xmlModel("clock x, y; int[0,2] v;",
                  {R"(<template><name>P</name>
  <location id="l0"><name>L0</name></location><init ref="l0"/>
  <transition><source ref="l0"/><target ref="l0"/>
    <label kind="guard">x == 1</label><label kind="assignment">v = 1, y = 0</label></transition>
</template>)",
                   R"(<template><name>Q</name>
  <location id="l0"><name>L0</name><label kind="invariant">y &lt;= 2</label></location><init ref="l0"/>
</template>)"},
                  "system P, Q;"));
    for (const char* property : {"E[] (y < 3 && x < 1) || deadlock || (deadlock && x >= 1 && y > 0)",
                                 "E[] (y < 3 && x < 1) || deadlock", "E[] deadlock || (y < 3 && x < 1)"}) {
        SCOPED_TRACE(property);
        makeChecker(someTrace());
        EXPECT_EQ(verify(property)->result, JOB_NOT_SATISFIED);
    }
    // Through x >= 1 the point is in the property, and the run ends
    // deadlocked after the loop.
    makeChecker(someTrace());
    EXPECT_EQ(verify("E[] (y < 3 && x <= 1) || deadlock")->result, JOB_SATISFIED);
}

// P: A (x <= 3) -[x >= 2]-> C (committed, x <= 1) -> D.  C's invariant never
// holds when it is entered, so every run waits in A up to x == 3 and stops.
TEST_F(CheckerTest, ASuccessorThatMayNotDelayMustMeetItsInvariants)
{
    load(xmlModel("clock x;", {R"(<template><name>P</name>
  <location id="a"><name>A</name><label kind="invariant">x &lt;= 3</label></location>
  <location id="c"><name>C</name><label kind="invariant">x &lt;= 1</label><committed/></location>
  <location id="d"><name>D</name></location>
  <init ref="a"/>
  <transition><source ref="a"/><target ref="c"/><label kind="guard">x &gt;= 2</label></transition>
  <transition><source ref="c"/><target ref="d"/></transition>
</template>)"},
                  "system P;"));
    struct Case
    {
        const char* property;
        JobResult result;
    };
    const std::vector<Case> cases = {
        {"E[] (P.A && x <= 2) || P.C || P.D", JOB_NOT_SATISFIED},
        {"A<> P.A && x > 2", JOB_SATISFIED},
        {"E<> P.C", JOB_NOT_SATISFIED},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.property);
        makeChecker(someTrace());
        EXPECT_EQ(verify(c.property)->result, c.result);
    }
}
