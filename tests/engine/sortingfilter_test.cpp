/*
 * Tests the sorting stage of the state lists. States pushed into a SortingFilter are held back
 * until the push that produced them has finished, either observed through an ObservableFilter
 * wrapped around it or signalled by afterPush. They then leave for the connected sink by
 * decreasing key, and equal keys leave latest first. The key function is handed over as the
 * PRUNING property. The tests also count pool states to check that states are given back when the
 * sink or the key function throws.
 */
#include "engine/lists/sortingfilter.h"

#include <memory>
#include <stdexcept>
#include <vector>

#include "lists_fixture.h"

namespace {

// Key and cost function for the stage. It reads integer 0, which the fixture's state(location, k,
// …) sets to k, so each successor's key is its k.
int integerA(const GlobalState* s)
{
    return const_cast<GlobalState*>(s)->getIntegers()[0];
}

// Records what reaches it.
class Recorder : public pipeline::PureSink<GlobalState>
{
public:
    // Keeps the pointers but does not release them; the third test releases what it sees by hand.
    bool push(GlobalState* s) override
    {
        seen.push_back(s);
        return false;
    }
    std::vector<GlobalState*> seen;
};

// Stands for the successor generation of one explored state: pushes the
// given states into the sorting stage.
class Generation : public pipeline::PureSink<GlobalState>
{
public:
    // Wrapped by an ObservableFilter in front of the sorter, so these successors are fed in while
    // the sorter's own upstream push is still running. The stage must buffer them and emit them
    // only once that push returns.
    Generation(SortingFilter* sorter, std::vector<GlobalState*> successors, bool answer)
        : sorter(sorter), successors(std::move(successors)), answer(answer)
    {}
    bool push(GlobalState*) override
    {
        for (GlobalState* s : successors)
            sorter->push(s);
        return answer;
    }
    SortingFilter* sorter;
    std::vector<GlobalState*> successors;
    bool answer;
};

class SortingFilterTest : public ListsTest
{};

TEST_F(SortingFilterTest, SuccessorsLeaveByDecreasingKeyLatestFirst)
{
    struct Case
    {
        std::vector<int> keys;
        std::vector<size_t> expected;  // indices into keys
        // With no key every state compares equal, so the order falls back to latest first: {3, 1,
        // 2} leaves as indices 2, 1, 0.
        bool withKey;
    } cases[] = {
        {{3, 1, 2}, {0, 2, 1}, true},  {{1, 1}, {1, 0}, true}, {{2, 5, 2, 5}, {3, 1, 2, 0}, true}, {{}, {}, true},
        {{3, 1, 2}, {2, 1, 0}, false},  // without a key all are equal
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.keys.size());
        SortingFilter* sorter = createSortingFilter();
        if (c.withKey)
            sorter->setProperty(PropertyKey::PRUNING, reinterpret_cast<void*>(&integerA));
        Recorder out;
        sorter->connect(&out);
        std::vector<GlobalState*> successors;
        for (int k : c.keys)
            successors.push_back(state(0, k, 0, {}));
        // The same successors go through twice. buffered() must be 0 after each round, or the
        // second round would see leftovers. The round's answer must pass through unchanged,
        // although Recorder answers false.
        for (bool answer : {true, false}) {
            out.seen.clear();
            Generation generation(sorter, successors, answer);
            pipeline::ObservableFilter<GlobalState> observed(sorter);
            observed.connect(&generation);
            EXPECT_EQ(observed.push(state(1, 0, 0, {})), answer);
            ASSERT_EQ(out.seen.size(), c.expected.size());
            for (size_t i = 0; i < c.expected.size(); ++i)
                EXPECT_EQ(out.seen[i], successors[c.expected[i]]) << i;
            EXPECT_EQ(sorter->buffered(), 0u);
        }
        delete sorter;
    }
}

}  // namespace

namespace {

TEST_F(SortingFilterTest, StatesNotYetPassedOnAreReleasedWhenAPushThrows)
{
    // Passes one state on, releases it and fails at the second; the third is
    // the stage's to release (the sanitizer build reports a lost one).
    struct Failing : public pipeline::PureSink<GlobalState>
    {
        int pushes = 0;
        bool push(GlobalState* s) override
        {
            s->release();
            if (++pushes == 2)
                throw std::runtime_error("downstream");
            return true;
        }
    } out;
    std::unique_ptr<SortingFilter> sorter(createSortingFilter());
    sorter->setProperty(PropertyKey::PRUNING, reinterpret_cast<void*>(&integerA));
    sorter->connect(&out);
    // Taken from the pool and copied, so the stage owns them. afterPush emits a = 3 first, which
    // is released; then a = 2, which throws. That leaves a = 1 for the stage to give back.
    for (int a = 1; a <= 3; ++a) {
        GlobalState* s = system->allocateState();
        s->copy(state(0, a, 0, {}));
        sorter->push(s);
    }
    EXPECT_THROW(sorter->afterPush(true), std::runtime_error);
    // Two pushes show that emission stops at the throwing state.
    EXPECT_EQ(out.pushes, 2);
}

}  // namespace

namespace {

// A cost that cannot be taken: the push raises and the state it took goes
// back to the pool, as does every state held back before it.
TEST_F(SortingFilterTest, AStateWhoseCostRaisesGoesBackToThePool)
{
    struct Raising
    {
        static int cost(const GlobalState* s)
        {
            if (integerA(s) == 2)
                throw std::runtime_error("cost");
            return integerA(s);
        }
    };
    GlobalState* const values[] = {state(0, 1, 0, {}), state(0, 2, 0, {})};
    // Baseline taken after the two template states exist, so only the states allocated below
    // count.
    const size_t before = system->statesOut();
    {
        std::unique_ptr<SortingFilter> sorter(createSortingFilter());
        sorter->setProperty(PropertyKey::PRUNING, reinterpret_cast<void*>(&Raising::cost));
        Recorder out;
        sorter->connect(&out);
        for (int a = 1; a <= 2; ++a) {
            GlobalState* s = system->allocateState();
            s->copy(values[a - 1]);
            if (a == 1)
                EXPECT_TRUE(sorter->push(s));
            else
                EXPECT_THROW(sorter->push(s), std::runtime_error);
        }
        EXPECT_EQ(sorter->buffered(), 1u);
        // The state whose cost raised is already back in the pool; only the first one, still
        // buffered, is out.
        EXPECT_EQ(system->statesOut(), before + 1);
        sorter->afterPush(true);
        ASSERT_EQ(out.seen.size(), 1u);
        // Recorder does not release, so the test does; once the sorter is destroyed the count
        // returns to the baseline.
        out.seen[0]->release();
    }
    EXPECT_EQ(system->statesOut(), before);
}

}  // namespace
