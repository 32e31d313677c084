/*
 * Tests the successor stages of the search pipeline, alone and chained in the fixture's order:
 * NewTransitionFilter, NewSuccessorFilter, TraceStoreFilter, SuccessorToGlobalStateFilter and
 * DelayFilter. Most tests push a SuccessorPair (a source state plus a null-terminated edge array)
 * into one stage and read what a recorder received. The chained test checks each successor's
 * locations, integers, clock ranges, store flag and the trace rebuilt from its handle. The other
 * tests cover a failing guard, the order of location change and updates, update errors, cost
 * pruning, how reduction sets the store flag, trace handle chaining, the wrapper filter and the
 * deallocation sink.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "engine/stages/delayfilters.h"
#include "engine/stages/propertykeys.h"
#include "engine/stages/successorfilters.h"
#include "engine/stages/tracestore.h"
#include "engine/stages/transitionfilters.h"
#include "model/errors.h"
#include "stage_fixture.h"

namespace {

using Combos = std::vector<std::vector<const Transition*>>;

// x - y bounds of a zone: (lower, upper) of clock k, as values; upper
// 0x3fffffff for none.
struct Range
{
    int32_t lower;
    int32_t upper;
    bool operator==(const Range&) const = default;
};

// Reads the zone's bounds on clock k alone. Entry (0, k) bounds 0 - x_k, so negating its value
// gives the lower bound of x_k. For example, a stored value of -2 means x_k >= 2. Entry (k, 0)
// bounds x_k - 0 and gives the upper bound.
Range range(const GlobalState* s, int k)
{
    const RawBound up = s->zone->at(k, 0);
    return Range{-zone_boundValue(s->zone->at(0, k)), up == ZONE_INFINITY ? 0x3fffffff : zone_boundValue(up)};
}

std::ostream& operator<<(std::ostream& out, const Range& r)
{
    return out << "[" << r.lower << ", " << r.upper << "]";
}

// Each test either calls wire() to build the whole chain or connects a single stage by hand.
// start() uses the store that wire() creates, so wire() must come first.
class SuccessorTest : public StageTest
{
protected:
    // new transition -> new successor -> trace store -> successor to state
    // -> delay -> out.
    void wire(pipeline::Sink<GlobalState>* out)
    {
        // Each call makes a fresh in-memory store. Handles from an earlier wiring are not valid in
        // it.
        store = ObjectHandle<TraceStore>(new MemoryTraceStore());
        transitions.connect(&successors);
        successors.connect(&recorder);
        recorder.connect(&toState);
        toState.connect(&delay);
        delay.connect(out);
        // Every stage gets the same system and store before start(), so properties are in place
        // before any push.
        for (pipeline::Connectable* stage :
             std::initializer_list<pipeline::Connectable*>{&transitions, &successors, &recorder, &toState, &delay}) {
            stage->setProperty(PropertyKey::SYSTEM, system.get());
            stage->setProperty(PropertyKey::TRACESTORE, store.get());
            stage->start();
        }
    }
    // The initial state after delay, with the root of the trace store.
    GlobalState* start()
    {
        // Only the delay matters here. The test then finds init itself bounded by the invariant
        // (x, y in [0, 5]), so the delay is applied to s, not to a copy.
        StateRecorder out;
        DelayFilter first;
        first.connect(&out);
        GlobalState* s = system->getInitialState();
        // The root entry has no edges and parent -1. Every trace fetched later ends at this root.
        s->traceHandle = store->store(nullptr, -1);
        EXPECT_TRUE(first.push(s));
        out.states.clear();
        return s;
    }
    // Walks the trace from reset() to atEnd(). Each current() is a null-terminated edge array,
    // copied as one step. The result always holds exactly one element, so it compares directly
    // with a vector holding one expected Combos.
    static std::vector<Combos> stepsOf(const ObjectHandle<Trace>& trace)
    {
        std::vector<Combos> out;
        Combos steps;
        for (trace->reset(); !trace->atEnd(); trace->next()) {
            std::vector<const Transition*> step;
            for (const Transition* const* t = trace->current(); *t != nullptr; ++t)
                step.push_back(*t);
            steps.push_back(step);
        }
        out.push_back(steps);
        return out;
    }

    NewTransitionFilter transitions;
    NewSuccessorFilter successors;
    TraceStoreFilter recorder;
    SuccessorToGlobalStateFilter toState;
    DelayFilter delay;
    ObjectHandle<TraceStore> store;
};

TEST_F(SuccessorTest, TwoProcessSuccessorsAfterDelayAndTheirTraces)
{
    buildTwoProcess();
    StateRecorder out;
    wire(&out);
    GlobalState* init = start();
    EXPECT_EQ(range(init, 1), (Range{0, 5}));
    EXPECT_EQ(range(init, 2), (Range{0, 5}));
    // The whole chain runs synchronously inside this push. Every successor has reached out.states
    // by the time it returns.
    transitions.push(init);

    const struct
    {
        std::vector<int> locations;
        std::vector<int32_t> ints;
        Range x, y;
        Combos trace;
    } expected[] = {
        // A->B sets a; B is committed, so no delay.
        {{1, 0}, {1, 0}, {0, 5}, {0, 5}, {{e[0]}}},
        // y >= 2 on the receiver; the urgent channel u is enabled in (C, F).
        {{2, 1}, {0, 0}, {2, 5}, {2, 5}, {{e[1], f[0]}}},
        // The broadcast receiver counts b; delay up to E's invariant.
        {{3, 0}, {0, 1}, {0, 10}, {0, 10}, {{e[2], f[1]}}},
    };
    ASSERT_EQ(out.states.size(), std::size(expected));
    for (size_t k = 0; k < std::size(expected); ++k) {
        const GlobalState* s = out.states[k];
        EXPECT_EQ(where(s), expected[k].locations) << k;
        EXPECT_EQ(std::vector<int32_t>(s->integers->getValues(), s->integers->getValues() + 2), expected[k].ints) << k;
        EXPECT_EQ(range(s, 1), expected[k].x) << k;
        EXPECT_EQ(range(s, 2), expected[k].y) << k;
        // All three successors are flagged for storing, so none is dropped by reduction.
        EXPECT_EQ(s->storeFlag, 1) << k;
        EXPECT_EQ(stepsOf(store->getTrace(s->traceHandle)), std::vector<Combos>{expected[k].trace}) << k;
    }

    // One more step from (B, E): B->A resets x.
    GlobalState* b = out.states[0];
    // out.states now holds the other two successors. Pushing b appends its own successors after
    // them, so after the push below, index 2 is the single new one.
    out.states.erase(out.states.begin());
    transitions.push(b);
    ASSERT_EQ(out.states.size(), 3u);
    const GlobalState* back = out.states[2];
    EXPECT_EQ(where(back), (std::vector<int>{0, 0}));
    EXPECT_EQ(range(back, 1), (Range{0, 5}));
    EXPECT_EQ(range(back, 2), (Range{0, 10}));
    // Resetting x keeps y - x at most 5. y may grow up to E's invariant of 10 while x is back at
    // [0, 5].
    EXPECT_EQ(back->zone->at(2, 1), zone_bound(5, true));  // y - x <= 5
    EXPECT_EQ(stepsOf(store->getTrace(back->traceHandle)), (std::vector<Combos>{{{e[0]}, {e[3]}}}));
    // The store was given 1 and the handle, and it yields only the last step e[3], not the whole
    // path from the root.
    EXPECT_EQ(stepsOf(store->createTrace(1, back->traceHandle)), (std::vector<Combos>{{{e[3]}}}));
}

TEST_F(SuccessorTest, FailingReceiverGuardDropsThePair)
{
    buildTwoProcess();
    PairRecorder out;
    // Only the successor stage is used: connected to the recorder directly, with only SYSTEM set.
    successors.connect(&out);
    successors.setProperty(PropertyKey::SYSTEM, system.get());
    GlobalState* s = state({0, 0});  // y = 0: f[0] needs y >= 2
    const Transition* edges[] = {e[1], f[0], nullptr};
    SuccessorPair pair{s, edges};
    // A false push means nothing goes on. The recorder stays empty and the fixture sees the source
    // state released.
    EXPECT_FALSE(successors.push(&pair));
    EXPECT_TRUE(out.states.empty());
    EXPECT_TRUE(lastReleased(s));
}

TEST_F(SuccessorTest, LocationChangeThenBeforeUpdateThenUpdatesThenAfterUpdate)
{
    buildTwoProcess();
    // The before-update sees the target locations; the after-update sees the
    // edges' updates.
    std::vector<std::string> seen;
    system->addBeforeUpdate(function([&seen](PublicState* s) {
        seen.push_back("before " + std::to_string(s->getLocation(0)->number) +
                       std::to_string(s->getLocation(1)->number));
        return 0;
    }));
    system->addAfterUpdate(function([&seen](PublicState* s) {
        seen.push_back("after " + std::to_string(s->getIntegers()[0]) + std::to_string(s->getIntegers()[1]));
        return 0;
    }));
    const_cast<Transition*>(e[2])->setUpdate(function([&seen](PublicState* s) {
                                                 seen.push_back("sender " + std::to_string(s->getLocation(0)->number) +
                                                                std::to_string(s->getLocation(1)->number) +
                                                                std::to_string(s->getIntegers()[1]));
                                                 return 0;
                                             }),
                                             "");
    PairRecorder out;
    successors.connect(&out);
    successors.setProperty(PropertyKey::SYSTEM, system.get());

    const Transition* broadcast[] = {e[2], f[1], nullptr};
    SuccessorPair pair{state({0, 0}), broadcast};
    EXPECT_TRUE(successors.push(&pair));
    // The order is: target locations first ("before 30"), then the sender's update, still with b =
    // 0 ("sender 300"), then the receiver's update that counts b, then the after-update, which
    // sees b = 1 ("after 01").
    EXPECT_EQ(seen, (std::vector<std::string>{"before 30", "sender 300", "after 01"}));

    // An empty edge array: no guard, no location change, both updates run.
    seen.clear();
    const Transition* none[] = {nullptr};
    // The source state is at locations (2, 1) with integers a = 4, b = 3. With no edges, these
    // values pass through unchanged to both hooks.
    SuccessorPair empty{state({2, 1}, {4, 3}), none};
    EXPECT_TRUE(successors.push(&empty));
    EXPECT_EQ(seen, (std::vector<std::string>{"before 21", "after 43"}));
    ASSERT_EQ(out.states.size(), 2u);
    EXPECT_EQ(where(out.states[1]), (std::vector<int>{2, 1}));
}

TEST_F(SuccessorTest, UpdateErrorDiscardsTheState)
{
    buildTwoProcess();
    const_cast<Transition*>(e[0])->setUpdate(
        function([](PublicState*) -> int32_t { throw CannotEvaluateExpression("Division by zero at line %d", 9); }),
        "");
    PairRecorder out;
    successors.connect(&out);
    successors.setProperty(PropertyKey::SYSTEM, system.get());
    for (bool verbose : {false, true}) {
        // modelVerbose controls only whether the discard is reported on stderr. The state is
        // discarded and released either way.
        modelVerbose = verbose;
        GlobalState* s = state({0, 0});
        const Transition* edges[] = {e[0], nullptr};
        SuccessorPair pair{s, edges};
        ::testing::internal::CaptureStderr();
        EXPECT_FALSE(successors.push(&pair));
        EXPECT_EQ(::testing::internal::GetCapturedStderr(),
                  verbose ? "State discarded: Division by zero at line 9\n" : "");
        EXPECT_TRUE(lastReleased(s));
    }
    EXPECT_TRUE(out.states.empty());
}

// Uses integer b (index 1) as the cost. The test installs it both as the pruning and as the
// infimum cost function.
int costOfB(const GlobalState* s)
{
    return s->integers->get(1);
}

TEST_F(SuccessorTest, PruningComparesTheSuccessorsCostWithMincost)
{
    buildTwoProcess();
    const struct
    {
        int32_t mincost;
        bool kept;
    } cases[] = {{1, false}, {2, true}, {0x3fffffff, true}};
    for (const auto& c : cases) {
        PairRecorder out;
        NewSuccessorFilter filter;
        filter.connect(&out);
        filter.setProperty(PropertyKey::SYSTEM, system.get());
        filter.setProperty(PropertyKey::PRUNING, reinterpret_cast<void*>(&costOfB));
        filter.setProperty(PropertyKey::INFCOST, reinterpret_cast<void*>(&costOfB));
        int32_t bound = c.mincost;
        // The stage gets the address of bound, so bound must outlive the push in this iteration.
        filter.setProperty(PropertyKey::MINCOST, &bound);
        const Transition* edges[] = {e[2], f[1], nullptr};  // b becomes 1
        SuccessorPair pair{state({0, 0}), edges};
        EXPECT_EQ(filter.push(&pair), c.kept) << c.mincost;
        EXPECT_EQ(out.states.size(), c.kept ? 1u : 0u) << c.mincost;
    }
}

TEST_F(SuccessorTest, ReductionDecidesTheStoreFlag)
{
    // P0: A (initial) -> B (B loops on itself, so it is marked), A -> C,
    // A -> K (committed); P1: D without edges.
    build({{Loc{"A"}, Loc{"B"}, Loc{"C"}, Loc{"K", true}}, {Loc{"D"}}});
    const Transition* toB = edge(0, 0, 1, 0);
    edge(0, 1, 1, 0);
    const Transition* toC = edge(0, 0, 2, 0);
    const Transition* toK = edge(0, 0, 3, 0);
    finish();
    // finish() derives the marking: B is marked because of its self-loop, and C and K are not. The
    // table below depends on this.
    ASSERT_TRUE(processes[0]->isMarked(1));
    ASSERT_FALSE(processes[0]->isMarked(2));
    ASSERT_FALSE(processes[0]->isMarked(3));
    const struct
    {
        Reduction reduction;
        const Transition* edge;
        int target;
        int32_t stored;
    } cases[] = {
        {Reduction::None, toB, 1, 1},
        {Reduction::None, toC, 2, 1},
        {Reduction::None, toK, 3, 1},
        // Conservative: only states with a committed location may go unstored.
        {Reduction::Conservative, toB, 1, 1},
        {Reduction::Conservative, toC, 2, 1},
        {Reduction::Conservative, toK, 3, 0},
        // Aggressive: any state whose step enters no marked location.
        {Reduction::Aggressive, toB, 1, 1},
        {Reduction::Aggressive, toC, 2, 0},
        {Reduction::Aggressive, toK, 3, 0},
    };
    for (const auto& c : cases) {
        // reductionOption is a global read by the stage. Each case sets it before the stage runs.
        reductionOption = c.reduction;
        StateRecorder out;
        SuccessorToGlobalStateFilter filter;
        filter.setProperty(PropertyKey::SYSTEM, system.get());
        filter.connect(&out);
        const Transition* edges[] = {c.edge, nullptr};
        // The source state already sits at the target location. Only the entered location and the
        // reduction mode decide the store flag.
        SuccessorPair pair{state({c.target, 0}), edges};
        EXPECT_TRUE(filter.push(&pair));
        ASSERT_EQ(out.states.size(), 1u);
        EXPECT_EQ(out.states[0]->storeFlag, c.stored) << static_cast<int>(c.reduction) << " " << c.target;
    }
}

TEST_F(SuccessorTest, TraceStoreStageChainsHandles)
{
    buildTwoProcess();
    const Transition* edges[] = {e[0], nullptr};
    for (bool withStore : {true, false}) {
        PairRecorder out;
        TraceStoreFilter filter;
        ObjectHandle<TraceStore> memory(new MemoryTraceStore());
        // The store needs a root entry (handle 0) so that the state's handle 0 has something to
        // point at.
        memory->store(nullptr, -1);
        if (withStore)
            filter.setProperty(PropertyKey::TRACESTORE, memory.get());
        filter.connect(&out);
        GlobalState* s = state({0, 0});
        s->traceHandle = 0;
        SuccessorPair pair{s, edges};
        EXPECT_TRUE(filter.push(&pair));
        // With a store, the step gets the next handle, 1, with parent 0, and the state is moved
        // onto it. Without one, the handle becomes -1.
        EXPECT_EQ(s->traceHandle, withStore ? 1 : -1);
        if (withStore) {
            EXPECT_EQ(static_cast<MemoryTraceStore*>(memory.get())->parentOf(1), 0);
        }
    }
}

// Emits each state twice: once as a clone, then itself.
class Doubler : public pipeline::AbstractFilter<GlobalState, GlobalState>
{
public:
    // The clone goes out before the original, so the original is the last state the wrapper passes
    // on. The test checks this at index 1.
    bool push(GlobalState* s) override
    {
        output->push(s->clone());
        return output->push(s);
    }
    // Records every key the wrapper forwards, so the test can check that only SYSTEM reaches the
    // inner filter.
    void setProperty(const char* key, void*) override { keys.push_back(key); }
    void start() override { ++starts; }
    std::vector<const char*> keys;
    int starts = 0;
};

TEST_F(SuccessorTest, WrapperPassesEveryInnerStateOnWithThePairsEdges)
{
    buildTwoProcess();
    Doubler* inner = new Doubler();
    std::unique_ptr<SUCCESSORWrapperFilter> wrapper(createSUCCESSORWrapperFilter(inner));
    PairRecorder out;
    wrapper->connect(&out);
    wrapper->setProperty(PropertyKey::SYSTEM, system.get());
    wrapper->start();
    // The wrapper passes SYSTEM and one start() call on to the inner filter.
    EXPECT_EQ(inner->keys, std::vector<const char*>{PropertyKey::SYSTEM});
    EXPECT_EQ(inner->starts, 1);
    const Transition* edges[] = {e[1], f[0], nullptr};
    GlobalState* s = state({0, 0});
    SuccessorPair pair{s, edges};
    EXPECT_TRUE(wrapper->push(&pair));
    // Both the clone and the original come out paired with the edges of the pair that was pushed
    // in.
    EXPECT_EQ(out.edges, (Combos{{e[1], f[0]}, {e[1], f[0]}}));
    EXPECT_EQ(out.states[1], s);
}

TEST_F(SuccessorTest, DeallocationSinkReturnsStates)
{
    buildTwoProcess();
    std::unique_ptr<pipeline::Connectable> sink(createDeallocationSink());
    GlobalState* s = state({0, 0});
    // The sink is reached through its Sink<GlobalState> interface. Pushing hands the state back to
    // the fixture's release check.
    EXPECT_TRUE(dynamic_cast<pipeline::Sink<GlobalState>*>(sink.get())->push(s));
    EXPECT_TRUE(lastReleased(s));
}

}  // namespace
