/*
 * Tests the result sinks and two pass-through stages of the search pipeline on small hand-built
 * systems. Driver stands in for the search a sink reports to: it records each property key it is
 * sent, the bound carried with MINCOST, and the STOP value. With it, the tests check what
 * StopSink, MinCostSink and TraceStopSink tell their driver on construction and on each goal, and
 * which goal or handle pair they keep. Other tests check what CollectSuccessorSink copies from a
 * pair, how the clock-guard stage narrows or drops a delayed zone, and the counts the job progress
 * stage reports for each pair.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <memory>

#include "engine/stages/job.h"
#include "engine/stages/propertykeys.h"
#include "engine/lists/pwlist.h"
#include "engine/stages/resultsinks.h"
#include "stage_fixture.h"

namespace {

// Records the keys it is sent, with the bound at the time MINCOST arrives.
class Driver : public pipeline::Connectable
{
public:
    // Keys are compared by pointer, so only the PropertyKey constants themselves are recognised,
    // not equal strings at other addresses.
    void setProperty(const char* key, void* value) override
    {
        keys.push_back(key);
        if (key == PropertyKey::MINCOST)
            bounds.push_back(*static_cast<int32_t*>(value));
        if (key == PropertyKey::STOP)
            stopped = *static_cast<bool*>(value);
    }
    std::vector<const char*> keys;
    std::vector<int32_t> bounds;
    bool stopped = false;
};

// The cost of a state is its first integer. For example, state({1, 0}, {3, 0}) costs 3, which is
// the bound expected after that goal.
int costOfA(const GlobalState* s)
{
    return s->integers->get(0);
}

class SinkTest : public StageTest
{};

TEST_F(SinkTest, StopSinkWithoutGoalKeepsNothing)
{
    buildTwoProcess();
    Driver driver;
    StopSink sink(&driver, &costOfA);
    EXPECT_EQ(sink.getFound(), nullptr);
    // With no goal, the bound stays at 0x3fffffff. Construction alone already sends MINCOST with
    // that bound, which is why it heads the key list.
    EXPECT_EQ(sink.getBound(), 0x3fffffff);
    EXPECT_EQ(driver.keys, std::vector<const char*>{PropertyKey::MINCOST});
    EXPECT_EQ(driver.bounds, std::vector<int32_t>{0x3fffffff});
}

TEST_F(SinkTest, StopSinkCopiesTheFirstGoalAndStopsTheDriver)
{
    buildTwoProcess();
    // Runs once without a cost function and once with one. Without one, the bound is never lowered
    // from 0x3fffffff.
    for (CostFunction cost : {static_cast<CostFunction>(nullptr), &costOfA}) {
        Driver driver;
        StopSink sink(&driver, cost);
        GlobalState* goal = state({1, 0}, {3, 0});
        EXPECT_TRUE(sink.push(goal));
        ASSERT_NE(sink.getFound(), nullptr);
        // The sink holds a copy, not the pushed state, so getFound stays valid after goal is
        // released at the end of the loop.
        EXPECT_NE(sink.getFound(), goal);
        EXPECT_TRUE(sink.getFound()->equals(goal));
        EXPECT_EQ(sink.getBound(), cost != nullptr ? 3 : 0x3fffffff);
        EXPECT_TRUE(driver.stopped);
        EXPECT_EQ(driver.keys, (std::vector<const char*>{PropertyKey::MINCOST, PropertyKey::STOP}));

        // A second goal of the same push (another disjunct) keeps the first.
        const GlobalState* first = sink.getFound();
        GlobalState* again = state({2, 0}, {1, 0});
        EXPECT_TRUE(sink.push(again));
        EXPECT_EQ(sink.getFound(), first);
        again->release();
        goal->release();
    }
}

TEST_F(SinkTest, MinCostSinkKeepsTheFirstCheapestGoal)
{
    buildTwoProcess();
    Driver driver;
    {
        MinCostSink sink(&driver, &costOfA);
        std::vector<GlobalState*> goals;
        for (int32_t cost : {7, 5, 5, 6})
            goals.push_back(state({static_cast<int>(goals.size()), 0}, {cost, 0}));
        for (GlobalState* goal : goals)
            EXPECT_TRUE(sink.push(goal));
        ASSERT_NE(sink.getFound(), nullptr);
        EXPECT_TRUE(sink.getFound()->equals(goals[1]));
        EXPECT_EQ(sink.getBound(), 5);
        // 0x3fffffff is sent at construction, then 7 and 5 as the bound improves. The second 5 and
        // the 6 do not lower it, so nothing more is sent, and goals[1] is kept as the first goal
        // of cost 5.
        EXPECT_EQ(driver.bounds, (std::vector<int32_t>{0x3fffffff, 7, 5}));
        EXPECT_FALSE(driver.stopped);
        for (GlobalState* goal : goals)
            goal->release();
    }
}

TEST_F(SinkTest, TraceStopSinkKeepsTheHandles)
{
    Driver driver;
    TraceStopSink sink(&driver);
    EXPECT_FALSE(sink.found);
    EXPECT_EQ(sink.first, -1);
    EXPECT_EQ(sink.second, -1);
    TraceHandlePair pair{4, 9};
    EXPECT_TRUE(sink.push(&pair));
    EXPECT_TRUE(sink.found);
    EXPECT_EQ(sink.first, 4);
    EXPECT_EQ(sink.second, 9);
    EXPECT_EQ(driver.keys, std::vector<const char*>{PropertyKey::STOP});
}

TEST_F(SinkTest, CollectSuccessorSinkTakesTheStateAndCopiesTheEdges)
{
    buildTwoProcess();
    std::vector<CollectedSuccessor> out;
    CollectSuccessorSink sink(out);
    GlobalState* s = state({0, 0});
    const Transition* edges[] = {e[1], f[0], nullptr};
    SuccessorPair pair{s, edges};
    EXPECT_TRUE(sink.push(&pair));
    // Clearing the caller's array after the push shows that the sink copied the edges instead of
    // keeping the pointer.
    edges[0] = nullptr;
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(out[0].state, s);
    EXPECT_EQ(out[0].edges, (std::vector<const Transition*>{e[1], f[0]}));
    s->release();
}

TEST_F(SinkTest, ClockGuardStage)
{
    // x <= 3 on one edge, x >= 4 on the other.
    ChannelInfo::addChannel(false, false, "c", 0);
    build({{Loc{"S"}}, {Loc{"R"}}});
    const Transition* low = edge(0, 0, 0, 1, constant(1), clockExpr(1, 0, 3, false));
    const Transition* high = edge(1, 0, 0, -1, constant(1), clockExpr(0, 1, -4, false));
    finish();
    const Transition* none[] = {nullptr};
    const Transition* lowOnly[] = {low, nullptr};
    const Transition* highOnly[] = {high, nullptr};
    const Transition* both[] = {low, high, nullptr};
    const struct
    {
        const Transition* const* edges;
        bool passes;
        // An upper value of 0x3fffffff means x has no upper bound, matching the ZONE_INFINITY test
        // below.
        int32_t lower, upper;  // of x after the stage
    } cases[] = {
        {none, true, 0, 0x3fffffff},
        {lowOnly, true, 0, 3},
        {highOnly, true, 4, 0x3fffffff},
        {both, false, 0, 0},
    };
    for (const auto& c : cases) {
        PairRecorder out;
        EvaluateClockGuardFilter filter;
        filter.connect(&out);
        GlobalState* s = state({0, 0});
        // The delay lets x grow without bound from 0, so each guard has something to cut.
        s->delay();
        SuccessorPair pair{s, c.edges};
        EXPECT_EQ(filter.push(&pair), c.passes);
        // With both edges, x <= 3 and x >= 4 leave nothing. The stage then returns false, emits
        // nothing and releases the state.
        if (!c.passes) {
            EXPECT_TRUE(out.states.empty());
            EXPECT_TRUE(lastReleased(s));
            continue;
        }
        ASSERT_EQ(out.states.size(), 1u);
        EXPECT_EQ(out.states[0], s);
        // The lower bound of x is stored negated at (0, 1), hence the minus sign.
        EXPECT_EQ(-zone_boundValue(s->zone->at(0, 1)), c.lower);
        const RawBound up = s->zone->at(1, 0);
        EXPECT_EQ(up == ZONE_INFINITY ? 0x3fffffff : zone_boundValue(up), c.upper);
    }
}

}  // namespace

namespace {

class RecordingJob : public AbstractJob
{
public:
    void setTrace(const ObjectHandle<Trace>&, const ObjectHandle<Trace>&) override {}
    void setResult(JobResult) override {}
    int32_t getType() override { return 1; }
    KLOB::ExpressionHandle getExpression() override { return KLOB::ExpressionHandle(); }
    void reportExplored(int32_t count) override { explored.push_back(count); }
    void reportWaiting(int32_t size) override { waiting.push_back(size); }
    void getInitialState(GlobalState*) override {}
    void error(const char*) override {}
    std::vector<int32_t> explored;
    std::vector<int32_t> waiting;
};

// A list that only tells its waiting count.
class CountingList : public PassedWaitingList
{
public:
    // The progress stage only reads the waiting count through size(); the other members are never
    // reached here.
    int size() override { return waitingCount; }
    pipeline::PureSource<GlobalStateReference*>* enumerate() override { return nullptr; }
    void clear() override {}
    bool push(GlobalState*) override { return false; }
    bool get(GlobalStateReference*&) override { return false; }
    int waitingCount = 0;
};

TEST_F(SinkTest, JobProgressReportsEveryPair)
{
    buildTwoProcess();
    ObjectHandle<RecordingJob> job(new RecordingJob());
    CountingList list;
    PairRecorder out;
    std::unique_ptr<pipeline::Connectable> stage(createJobProgressFilter());
    auto* filter = dynamic_cast<JobProgressFilter*>(stage.get());
    ASSERT_NE(filter, nullptr);
    filter->connect(&out);
    filter->setProperty(PropertyKey::JOB, job.get());
    filter->setProperty(PropertyKey::PWLIST, &list);
    filter->setProperty(PropertyKey::SYSTEM, system.get());
    filter->start();
    const Transition* edges[] = {e[0], nullptr};
    for (int k = 0; k < 3; ++k) {
        list.waitingCount = 10 + k;
        SuccessorPair pair{state({0, 0}), edges};
        // The sink refuses the second pair. The stage passes that answer back but still counts the
        // pair, so explored ends at 3 and waiting follows the list's size at each push.
        out.answer = k != 1;
        EXPECT_EQ(filter->push(&pair), k != 1);
    }
    EXPECT_EQ(job->explored, (std::vector<int32_t>{1, 2, 3}));
    EXPECT_EQ(job->waiting, (std::vector<int32_t>{10, 11, 12}));
    EXPECT_EQ(out.states.size(), 3u);
    // A new run counts from 0 again.
    filter->start();
    SuccessorPair pair{state({0, 0}), edges};
    filter->push(&pair);
    EXPECT_EQ(job->explored.back(), 1);
}

}  // namespace
