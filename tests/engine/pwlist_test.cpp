/*
 * Tests the passed/waiting lists: the simple ones over DBM or hull sets and the bit-state hashing
 * one, each under a queue, stack or priority order, plus PriorityOrder on its own. The fixture's
 * make builds a list, gives it a bit count and configures it. next pulls one state through get,
 * copies it into a blank state, releases the reference and returns the state's first integer;
 * drain repeats next until get answers false. The tests check the order states leave in, how a
 * wider zone takes a narrower waiting state's place, when explored states are known again, and how
 * bit-state collisions and sizes behave.
 */
#include "engine/lists/pwlist.h"

#include <memory>
#include <vector>

#include "engine/lists/random.h"
#include "lists_fixture.h"

namespace {

// Priority function handed to the orders: a state's first integer, read through a non-const
// pointer.
int integerA(const GlobalState* s)
{
    return const_cast<GlobalState*>(s)->getIntegers()[0];
}

class PassedWaitingListTest : public ListsTest
{
protected:
    // The default of 1 << 20 bits applies only to bit-state lists; the tests that pass 1 force
    // every state onto one bit.
    std::unique_ptr<PassedWaitingList> make(int order, int set, int32_t bits = 1 << 20)
    {
        // set 2: bit-state hashing; else a SetKind.
        const OrderKind kind = static_cast<OrderKind>(order);
        PassedWaitingList* list = set == 2 ? createBitStateHashingPassedWaitingList(kind)
                                           : createSimplePassedWaitingList(kind, static_cast<SetKind>(set));
        list->setProperty(PropertyKey::PASSEDSIZE, &bits);
        configure(*list);
        return std::unique_ptr<PassedWaitingList>(list);
    }
    // Takes the next state out; -1 when none is waiting.
    int next(PassedWaitingList& list, bool discard = false)
    {
        GlobalStateReference* ref = nullptr;
        if (!list.get(ref))
            return -1;
        GlobalState* s = blank();
        ref->get(s);
        // The discard flag goes to release; the explored-states test shows that discarding lets
        // the same state count as new and come out again.
        ref->release(discard);
        return s->integers->get(0);
    }
    std::vector<int> drain(PassedWaitingList& list)
    {
        std::vector<int> out;
        for (int a = next(list); a != -1; a = next(list))
            out.push_back(a);
        return out;
    }
};

TEST_F(PassedWaitingListTest, SearchOrders)
{
    struct Case
    {
        int order;
        std::vector<int> expected;
    } cases[] = {{0, {0, 1, 2, 3}}, {1, {3, 2, 1, 0}}, {2, {3, 2, 1, 0}}};
    for (int set : {0, 1, 2}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(testing::Message() << set << " " << c.order);
            auto list = make(c.order, set);
            for (int a = 0; a < 4; ++a)
                EXPECT_TRUE(list->push(state(0, a, 0, {})));
            EXPECT_EQ(list->size(), 4);
            EXPECT_EQ(drain(*list), c.expected);
            EXPECT_EQ(list->size(), 0);
        }
    }
}

TEST_F(PassedWaitingListTest, EmptyListAnswersFalse)
{
    for (int set : {0, 1, 2}) {
        auto list = make(0, set);
        GlobalStateReference* ref = nullptr;
        EXPECT_FALSE(list->get(ref));
    }
}

TEST_F(PassedWaitingListTest, PriorityOrderSmallestFirstThenLastInFirstOut)
{
    PriorityOrder<int> order;
    order.setProperty(PropertyKey::PRIORITYFUNCTION, reinterpret_cast<void*>(&integerA));
    const int priorities[] = {2, 0, 2, 1, 0};
    for (int key = 0; key < 5; ++key)
        order.put(state(0, priorities[key], 0, {}), &key);
    EXPECT_EQ(order.size(), 5);
    std::vector<int> out;
    int key = 0;
    while (order.get(&key))
        out.push_back(key);
    // Smallest priority first, and last in first out among equals: keys 1 and 4 have priority 0
    // and give 4, 1; key 3 gives 3; keys 0 and 2 have priority 2 and give 2, 0.
    EXPECT_EQ(out, (std::vector<int>{4, 1, 3, 2, 0}));
    EXPECT_EQ(order.size(), 0);
}

TEST_F(PassedWaitingListTest, RandomisedPriorityFollowsTheGenerator)
{
    // The generator's first low bits are 0 0 1 0 0: front, front, back,
    // front, front.
    engine_random::reset();
    PriorityOrder<int> order;
    bool on = true;
    order.setProperty(PropertyKey::RANDOMISE, &on);
    for (int key = 1; key <= 5; ++key)
        order.put(state(0, 0, 0, {}), &key);
    std::vector<int> out;
    int key = 0;
    while (order.get(&key))
        out.push_back(key);
    // Tracing the bits: 1 gives [1], 2 at the front gives [2,1], 3 at the back gives [2,1,3], then
    // 4 and 5 at the front give [5,4,2,1,3], taken from the front.
    EXPECT_EQ(out, (std::vector<int>{5, 4, 2, 1, 3}));

    // A clone is neither randomised nor prioritised.
    std::unique_ptr<StateOrder<int>> copy(order.clone());
    for (int k = 1; k <= 3; ++k)
        copy->put(state(0, 3 - k, 0, {}), &k);
    out.clear();
    while (copy->get(&key))
        out.push_back(key);
    EXPECT_EQ(out, (std::vector<int>{3, 2, 1}));
}

TEST_F(PassedWaitingListTest, UnknownKindsGiveNothing)
{
    // Order kinds outside 0 to 2 and a set kind of 2 for the simple list make the factories return
    // nullptr.
    EXPECT_EQ(createStateOrder<void const*>(static_cast<OrderKind>(3)), nullptr);
    EXPECT_EQ(createStateOrder<BitKey>(static_cast<OrderKind>(-1)), nullptr);
    EXPECT_EQ(createSimplePassedWaitingList(OrderKind::Queue, static_cast<SetKind>(2)), nullptr);
    EXPECT_EQ(createSimplePassedWaitingList(static_cast<OrderKind>(5), SetKind::Dbm), nullptr);
}

TEST_F(PassedWaitingListTest, ContainingStateTakesTheWaitingPlace)
{
    for (int set : {0, 1, 2}) {
        SCOPED_TRACE(set);
        auto list = make(0, set);
        EXPECT_TRUE(list->push(state(0, 1, 0, {upper(1, 2)})));
        EXPECT_TRUE(list->push(state(0, 2, 0, {})));
        EXPECT_TRUE(list->push(state(0, 1, 1, {upper(1, 5)})));  // other b: unrelated
        // This zone contains the first state's zone with the same integers, so the push answers
        // true but the size stays 3: it replaces that entry rather than adding one.
        EXPECT_TRUE(list->push(state(0, 1, 0, {upper(1, 5)})));
        EXPECT_EQ(list->size(), 3);
        GlobalStateReference* ref = nullptr;
        ASSERT_TRUE(list->get(ref));
        GlobalState* s = blank();
        ref->get(s);
        ref->release(false);
        // The wider state, where the narrower one waited.
        EXPECT_TRUE(region::equals(s->zone, state(0, 1, 0, {upper(1, 5)})->zone));
        EXPECT_EQ(s->integers->get(1), 0);
        // The remaining entries come out in push order, with first integers 2, then 1 for the
        // state whose second integer differs.
        EXPECT_EQ(drain(*list), (std::vector<int>{2, 1}));
    }
}

TEST_F(PassedWaitingListTest, SecondSupersededWaitingEntryIsSkipped)
{
    auto list = make(0, 0);
    list->push(state(0, 1, 0, {upper(1, 2)}));
    list->push(state(0, 1, 0, {upper(2, 2)}));
    // The unconstrained zone contains both waiting zones; one entry takes the new state and the
    // other is skipped, so only one state comes out.
    EXPECT_TRUE(list->push(state(0, 1, 0, {})));
    EXPECT_EQ(drain(*list), (std::vector<int>{1}));
}

TEST_F(PassedWaitingListTest, ExploredStatesAreKnownUnlessDiscarded)
{
    struct Case
    {
        int set;
        bool discard;
        bool pushedAgainIsNew;
        int handedOutAgain;
    } cases[] = {
        {0, false, false, -1},
        {0, true, true, 1},
        {1, false, false, -1},
        {1, true, true, 1},
        // The bit-state list answers new but never hands an explored state
        // out again.
        {2, false, true, -1},
        {2, true, true, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.set << c.discard);
        auto list = make(0, c.set);
        EXPECT_TRUE(list->push(state(0, 1, 0, {})));
        EXPECT_EQ(next(*list, c.discard), 1);
        EXPECT_EQ(list->push(state(0, 1, 0, {})), c.pushedAgainIsNew);
        EXPECT_EQ(next(*list), c.handedOutAgain);
        // An explored state pushed again is not kept waiting.
        if (c.set == 2 && !c.discard) {
            EXPECT_TRUE(list->push(state(0, 1, 0, {})));
            EXPECT_EQ(list->size(), 0);
        }
    }
}

TEST_F(PassedWaitingListTest, BitStateExploresTheWiderStateAKeyIsForwardedTo)
{
    // B is explored and reached again; C, wider than B, takes over B's
    // waiting key.  The bit that decides is C's, not B's.
    for (int order : {0, 1, 2}) {
        SCOPED_TRACE(order);
        auto list = make(order, 2);
        EXPECT_TRUE(list->push(state(0, 1, 0, {upper(1, 1)})));
        // Taking the state out marks B explored, so pushing B again leaves it known.
        EXPECT_EQ(next(*list), 1);
        list->push(state(0, 1, 0, {upper(1, 1)}));
        EXPECT_TRUE(list->push(state(0, 1, 0, {upper(1, 3)})));
        GlobalStateReference* ref = nullptr;
        ASSERT_TRUE(list->get(ref));
        GlobalState* s = blank();
        ref->get(s);
        ref->release(false);
        // The state handed out is C, with x1 < 3 from the strict upper bound, and its own clear
        // bit lets it out although B's is set.
        EXPECT_EQ(s->zone->at(1, 0), zone_bound(3, true));
        // Explored now: pushed again it is not kept.
        list->push(state(0, 1, 0, {upper(1, 3)}));
        EXPECT_EQ(list->size(), 0);
    }
}

TEST_F(PassedWaitingListTest, BitStateCollisionHidesTheSecondState)
{
    auto list = make(0, 2, 1);
    EXPECT_TRUE(list->push(state(0, 1, 0, {})));
    EXPECT_EQ(next(*list), 1);
    EXPECT_TRUE(list->push(state(1, 2, 0, {upper(1, 1)})));
    // With one bit, exploring the first state sets it, and the second state still waits; it is
    // dropped when taken out, because its bit is set by then.
    EXPECT_EQ(next(*list), -1);
}

TEST_F(PassedWaitingListTest, OneBitListDropsAWaitingStateWhoseBitIsSet)
{
    // Both states wait when the one bit is still clear; taking one sets it,
    // so the other never comes out.
    for (int order : {0, 1, 2}) {
        SCOPED_TRACE(order);
        auto list = make(order, 2, 1);
        EXPECT_TRUE(list->push(state(0, 1, 0, {})));
        EXPECT_TRUE(list->push(state(1, 2, 0, {upper(1, 1)})));
        EXPECT_NE(next(*list), -1);
        EXPECT_EQ(next(*list), -1);
        EXPECT_EQ(list->size(), 0);
    }
}

TEST_F(PassedWaitingListTest, EnumerateAndClear)
{
    auto list = make(0, 0);
    for (int a = 0; a < 3; ++a)
        list->push(state(0, a, 0, {}));
    EXPECT_EQ(next(*list), 0);
    // enumerate yields every passed state, both the explored one and the two still waiting; they
    // are sorted because the tests fix no enumeration order.
    std::unique_ptr<pipeline::PureSource<GlobalStateReference*>> passed(list->enumerate());
    ASSERT_NE(passed, nullptr);
    std::vector<int> seen;
    GlobalStateReference* ref = nullptr;
    while (passed->get(ref)) {
        GlobalState* s = blank();
        ref->get(s);
        ref->release(false);
        seen.push_back(s->integers->get(0));
    }
    std::sort(seen.begin(), seen.end());
    EXPECT_EQ(seen, (std::vector<int>{0, 1, 2}));
    passed.reset();

    list->clear();
    EXPECT_EQ(list->size(), 0);
    EXPECT_TRUE(list->push(state(0, 0, 0, {})));

    auto bits = make(0, 2);
    // A bit-state list holds only bits, so it gives no enumeration; after clear, the same state is
    // new and comes out again.
    EXPECT_EQ(bits->enumerate(), nullptr);
    bits->push(state(0, 0, 0, {}));
    EXPECT_EQ(next(*bits), 0);
    bits->clear();
    EXPECT_TRUE(bits->push(state(0, 0, 0, {})));
    EXPECT_EQ(next(*bits), 0);
}

}  // namespace

namespace {

TEST_F(PassedWaitingListTest, ListForwardsThePriorityFunctionToItsOrder)
{
    auto list = make(2, 0);
    // The property set on the list reaches its priority order, so states come out by smallest
    // first integer, not in push order.
    list->setProperty(PropertyKey::PRIORITYFUNCTION, reinterpret_cast<void*>(&integerA));
    for (int a : {2, 0, 3, 1})
        list->push(state(0, a, 0, {}));
    EXPECT_EQ(drain(*list), (std::vector<int>{0, 1, 2, 3}));
}

TEST_F(PassedWaitingListTest, BitStateListNeedsASize)
{
    std::unique_ptr<PassedWaitingList> list(createBitStateHashingPassedWaitingList(OrderKind::Queue));
    list->setProperty(PropertyKey::SYSTEM, system.get());
    // Without PASSEDSIZE, start throws; after a size of 64 is set, the list starts and works.
    EXPECT_ANY_THROW(list->start());
    int32_t bits = 64;
    list->setProperty(PropertyKey::PASSEDSIZE, &bits);
    list->start();
    EXPECT_TRUE(list->push(state(0, 0, 0, {})));
    EXPECT_EQ(next(*list), 0);
}

}  // namespace
