/*
 * Builds one process A -> B -> C whose B -> C clock guard lies beyond what the zones hold, then
 * drives each stage that applies that guard to a state it holds. Each case expects BoundOutOfRange
 * and compares the system's count of states out before and after, so a state a stage took and did
 * not give back shows up as a difference.
 */
#include <gtest/gtest.h>

#include <functional>
#include <vector>

#include "engine/stages/expansion.h"
#include "engine/stages/propertykeys.h"
#include "engine/stages/reduction.h"
#include "engine/stages/resultsinks.h"
#include "engine/stages/transitionfilters.h"
#include "model/errors.h"
#include "model/pooledstate.h"
#include "stage_fixture.h"

namespace {

class BoundStageTest : public StageTest
{
protected:
    // P: A -> B -(x <= 2000000000)-> C; the guard's bound is beyond what the
    // zones hold, so applying it raises.
    void SetUp() override
    {
        StageTest::SetUp();
        build({{Loc{"A"}, Loc{"B"}, Loc{"C"}}});
        edge(0, 0, 1, 0);
        // toC is kept so the clock guard case can hand this edge to the filter directly.
        toC = edge(0, 1, 2, 0, constant(1), clockExpr(1, 0, 2000000000, false));
        finish();
    }
    template <class F>
    void startStage(F& filter, pipeline::Sink<SuccessorPair>* out)
    {
        // The system property is set before connect and start, the order every case here follows.
        filter.setProperty(PropertyKey::SYSTEM, system.get());
        filter.connect(out);
        filter.start();
    }
    const Transition* toC = nullptr;
};

}  // namespace

// Each stage that applies the guard to a state it holds gives the state
// back when the bound raises.
TEST_F(BoundStageTest, StagesGiveTheirStatesBackOnABoundError)
{
    struct Case
    {
        const char* name;
        std::function<void()> run;
    };
    const std::vector<Case> cases = {
        {"clock guard stage",
         [this] {
             PairRecorder out;
             EvaluateClockGuardFilter filter;
             filter.connect(&out);
             // A one-edge list closed by nullptr.
             const Transition* edges[] = {toC, nullptr};
             SuccessorPair pair{state({1}), edges};
             filter.push(&pair);
         }},
        {"priority stage",
         [this] {
             PairRecorder out;
             PriorityTransitionFilter filter;
             startStage(filter, &out);
             // The state starts in B, so the priority filters meet the raising guard on B's only
             // outgoing edge.
             filter.push(state({1}));
         }},
        {"random priority stage",
         [this] {
             PairRecorder out;
             RandomPriorityTransitionFilter filter;
             startStage(filter, &out);
             filter.push(state({1}));
         }},
        // The state regenerated in B is held while its own successors are
        // made.
        {"expansion",
         [this] {
             // Reset to None after every case at the end of the loop, so this setting never
             // carries into later cases.
             reductionOption = Reduction::Aggressive;
             StateRecorder out;
             ExpansionFilter filter;
             filter.setProperty(PropertyKey::SYSTEM, system.get());
             filter.connect(&out);
             filter.start();
             PooledState stored(state({0}));
             stored.get()->storeFlag = 1;
             FixedReference reference(stored.get());
             filter.push(&reference);
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Snapshot taken per case, since earlier cases may leave states out legitimately.
        const size_t before = system->statesOut();
        EXPECT_THROW(c.run(), BoundOutOfRange);
        EXPECT_EQ(system->statesOut(), before);
        reductionOption = Reduction::None;
    }
}
