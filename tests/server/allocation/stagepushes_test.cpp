// A stage's push takes its state whole: with an allocation of the push
// refused, the state goes back to the pool.  These pushes allocate only
// where the sessions do not go (a push into a stage that is still pushing),
// so the allocations are refused here one by one.
#include <gtest/gtest.h>

#include <memory>
#include <new>

#include "engine/stage_fixture.h"
#include "engine/stages/propertykeys.h"
#include "engine/stages/transitionfilters.h"
#include "server/allocation/refusal.h"

namespace {

using NestedPushes = StageTest;

// On its first pair, pushes another state into the stage that sent it,
// with the allocation numbered `refused` of that push refused.
class PushingBack : public pipeline::PureSink<SuccessorPair>
{
public:
    PushingBack(GlobalState* again, long refused) : again(again), refusedAt(refused) {}
    bool push(SuccessorPair* pair) override
    {
        pair->state->release();
        if (again == nullptr)
            return true;
        GlobalState* s = again;
        again = nullptr;
        refusal::startCounting();
        refusal::refuseAt(refusedAt);
        try {
            stage->push(s);
        } catch (const std::bad_alloc&) {
            raised = true;
        }
        refusal::refuseAt(-1);
        refusal::stopCounting();
        return true;
    }

    pipeline::Sink<GlobalState>* stage = nullptr;
    GlobalState* again;
    long refusedAt;
    bool raised = false;
};

}  // namespace

// The transition stage's push leases a buffer of its own when it nests;
// each allocation of that refused in turn, the state pushed is released.
TEST_F(NestedPushes, TransitionStageHoldsItsStateBeforeItsBuffer)
{
    buildTwoProcess();
    long refused = 0;
    for (;; ++refused) {
        SCOPED_TRACE(testing::Message() << "the nested push refused at its allocation " << refused);
        GlobalState* first = state({1, 0});  // committed: one combination
        GlobalState* nested = state({1, 0});
        const std::size_t before = system->statesOut();
        PushingBack out(nested, refused);
        NewTransitionFilter filter;
        filter.setProperty(PropertyKey::SYSTEM, system.get());
        filter.connect(&out);
        filter.start();
        out.stage = &filter;
        filter.push(first);
        EXPECT_EQ(system->statesOut(), before - 2) << "a state of the pushes is not back in the pool";
        if (!out.raised)
            break;
    }
    // The nested push allocates at least once, or nothing above was refused.
    EXPECT_GT(refused, 0);
}
