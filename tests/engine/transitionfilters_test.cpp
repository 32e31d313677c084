/*
 * Tests the transition filter stages. Each takes one pushed GlobalState and pushes a SuccessorPair
 * downstream for every combination of edges that can fire together: an internal edge, a binary
 * sender with one receiver, or a broadcast sender with one receiver from each other process. Every
 * stage gets the system through setProperty, is connected to a sink and is started before push.
 * The tests cover enumeration order, committed locations, which combination carries the pushed
 * state, release of a state with none, pruning by cost, reentrant pushes, bad synchronisations,
 * clock guards in the priority stages and the order of the random stages. A reference enumeration
 * is checked against random systems.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "engine/stages/propertykeys.h"
#include "engine/lists/random.h"
#include "engine/stages/transitionfilters.h"
#include "model/errors.h"
#include "model/region.h"
#include "stage_fixture.h"

namespace {

using Combos = std::vector<std::vector<const Transition*>>;

class TransitionTest : public StageTest
{
protected:
    // Builds a stage of type F and wires it in the order the tests rely on: the system property,
    // then the sink, then start, all before any push.
    template <class F>
    std::unique_ptr<F> stage(pipeline::Sink<SuccessorPair>* out)
    {
        auto filter = std::make_unique<F>();
        filter->setProperty(PropertyKey::SYSTEM, system.get());
        filter->connect(out);
        filter->start();
        return filter;
    }
    // Runs one state through a fresh NewTransitionFilter and returns the edge lists the recorder
    // saw, in push order.
    Combos enumerate(GlobalState* s)
    {
        PairRecorder out;
        auto filter = stage<NewTransitionFilter>(&out);
        filter->push(s);
        return out.edges;
    }
};

TEST_F(TransitionTest, TwoProcessSystemInEnumerationOrder)
{
    buildTwoProcess();
    const struct
    {
        std::vector<int> locations;
        std::vector<int32_t> ints;
        Combos expected;
    } cases[] = {
        // Internal edges first, then channels by id: c, then the broadcast b.
        {{0, 0}, {0, 0}, {{e[0]}, {e[1], f[0]}, {e[2], f[1]}}},
        // a == 2: the internal guard and the broadcast receiver fail; the
        // broadcast sender fires alone.
        {{0, 0}, {2, 0}, {{e[1], f[0]}, {e[2]}}},
        // B is committed: only its own edge.
        {{1, 0}, {0, 0}, {{e[3]}}},
        // The urgent channel with its receiver's guard b == 0.
        {{2, 1}, {0, 0}, {{e[4], f[2]}}},
        {{2, 1}, {0, 1}, {}},
        {{3, 1}, {0, 0}, {}},
    };
    // Each case builds its state from one location index per process and the integer values. The
    // whole ordered list of combinations must match.
    for (const auto& c : cases)
        EXPECT_EQ(enumerate(state(c.locations, c.ints)), c.expected) << ::testing::PrintToString(c.locations);
}

TEST_F(TransitionTest, LastCombinationTravelsWithThePushedState)
{
    buildTwoProcess();
    PairRecorder out;
    auto filter = stage<NewTransitionFilter>(&out);
    GlobalState* s = state({0, 0});
    filter->push(s);
    // This state gives three combinations, as in the first enumeration case.
    ASSERT_EQ(out.states.size(), 3u);
    // The first two combinations get copies equal to s. The last takes s itself, so no copy is
    // made for it.
    EXPECT_NE(out.states[0], s);
    EXPECT_NE(out.states[1], s);
    EXPECT_EQ(out.states[2], s);
    for (GlobalState* t : out.states)
        EXPECT_TRUE(t->equals(s));

    // One combination: the state itself, no clone.
    PairRecorder single;
    auto other = stage<NewTransitionFilter>(&single);
    // These locations allow a single combination, as in the enumeration cases above.
    GlobalState* committed = state({1, 0});
    other->push(committed);
    ASSERT_EQ(single.states.size(), 1u);
    EXPECT_EQ(single.states[0], committed);
}

TEST_F(TransitionTest, NoCombinationReturnsTheStateToThePool)
{
    buildTwoProcess();
    PairRecorder out;
    auto filter = stage<NewTransitionFilter>(&out);
    GlobalState* s = state({3, 1});
    // push still returns true when nothing is emitted, and the state goes back to the pool instead
    // of downstream.
    EXPECT_TRUE(filter->push(s));
    EXPECT_TRUE(out.states.empty());
    EXPECT_TRUE(lastReleased(s));
}

TEST_F(TransitionTest, SenderWithReceiversOnlyInItsOwnProcess)
{
    // Channels take ids in the order they are added, c as 1 and b as 2, and b is a broadcast
    // channel. A positive synchronisation value sends on that channel, a negative one receives.
    ChannelInfo::addChannel(false, false, "c", 0);
    ChannelInfo::addChannel(false, true, "b", 0);
    build({{Loc{"A"}}, {Loc{"B"}}});
    const Transition* sendC = edge(0, 0, 0, 1);
    edge(0, 0, 0, -1);
    const Transition* sendB = edge(0, 0, 0, 2);
    edge(0, 0, 0, -2);
    finish();
    // Only process 0 has edges. c's receiver is in the sender's own process, so c yields nothing,
    // while the broadcast sender fires with no receivers.
    EXPECT_EQ(enumerate(state({0, 0})), (Combos{{sendB}}));
    (void)sendC;
}

TEST_F(TransitionTest, BroadcastChoicesAdvanceTheLowestProcessFastest)
{
    ChannelInfo::addChannel(false, true, "b", 0);
    build({{Loc{"S"}}, {Loc{"A"}}, {Loc{"B"}}});
    const Transition* s = edge(0, 0, 0, 1);
    const Transition* a1 = edge(1, 0, 0, -1);
    const Transition* a2 = edge(1, 0, 0, -1);
    const Transition* b1 = edge(2, 0, 0, -1);
    const Transition* b2 = edge(2, 0, 0, -1);
    finish();
    // Choices advance like an odometer with process 1 as the fastest digit: a1 then a2 under b1,
    // then a1 then a2 under b2.
    EXPECT_EQ(enumerate(state({0, 0, 0})), (Combos{{s, a1, b1}, {s, a2, b1}, {s, a1, b2}, {s, a2, b2}}));
}

TEST_F(TransitionTest, DisabledReceiverIsReplacedByTheLastOne)
{
    ChannelInfo::addChannel(false, false, "c", 0);
    build({{Loc{"S"}}, {Loc{"R"}}});
    const Transition* s = edge(0, 0, 0, 1);
    // This receiver's guard is constant 0, so it is disabled.
    edge(1, 0, 0, -1, constant(0));
    const Transition* r1 = edge(1, 0, 0, -1);
    const Transition* r2 = edge(1, 0, 0, -1);
    finish();
    // Removing a disabled receiver moves the last one into its slot, so r0, r1, r2 become r2, r1,
    // hence this order.
    EXPECT_EQ(enumerate(state({0, 0})), (Combos{{s, r2}, {s, r1}}));
}

TEST_F(TransitionTest, CommittedLocationsRestrictWhatFires)
{
    ChannelInfo::addChannel(false, false, "c", 0);
    ChannelInfo::addChannel(false, true, "b", 0);
    // P0: K committed, L normal; P1: M normal; P2: N committed, O normal.
    build({{Loc{"K", true}, Loc{"L"}}, {Loc{"M"}}, {Loc{"N", true}, Loc{"O"}}});
    const Transition* k0 = edge(0, 0, 0, 0);
    const Transition* k1 = edge(0, 0, 0, 1);
    const Transition* l0 = edge(0, 1, 1, 0);
    const Transition* l1 = edge(0, 1, 1, 1);
    const Transition* l2 = edge(0, 1, 1, 2);
    const Transition* m0 = edge(1, 0, 0, 0);
    const Transition* m1 = edge(1, 0, 0, -1);
    const Transition* m2 = edge(1, 0, 0, -2);
    const Transition* n0 = edge(2, 0, 0, 0);
    const Transition* n2 = edge(2, 0, 0, -2);
    finish();
    // In the second case K is committed. Only K's internal edge k0 fires on its own, and c pairs
    // k1 with m1 because the sender is committed; M's internal edge is held back.
    const struct
    {
        std::vector<int> locations;
        Combos expected;
    } cases[] = {
        {{1, 0, 1}, {{l0}, {m0}, {l1, m1}, {l2, m2}}},
        {{0, 0, 1}, {{k0}, {k1, m1}}},
        // Only N is committed: internal edges of N, and the broadcast because
        // N takes part; the binary synchronisation of L and M is not offered.
        {{1, 0, 0}, {{n0}, {l2, m2, n2}}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(enumerate(state(c.locations)), c.expected) << ::testing::PrintToString(c.locations);
}

// The enumeration as first written: per channel a list of senders and one
// of receivers, the direction of an edge told by a branch, every channel
// visited; the reference for random systems below.
Combos referenceEnumeration(const System& system, GlobalState* s)
{
    // Slot 0 of the per-channel lists stays unused, so channel ids 1..channels index them
    // directly.
    const int channels = ChannelInfo::size();
    std::vector<std::vector<const Transition*>> senders(static_cast<size_t>(channels) + 1);
    std::vector<std::vector<const Transition*>> receivers(static_cast<size_t>(channels) + 1);
    const int processCount = system.getProcessCount();
    auto committed = [s](int p) { return s->getLocation(p)->isCommitted(); };
    // Committed mode holds when any process is at a committed location.
    bool committedMode = false;
    for (int p = 0; p < processCount; ++p)
        committedMode = committedMode || committed(p);
    Combos out;
    // Edges are sorted by the sign of their synchronisation value. Senders and receivers are filed
    // by channel without checking guards. Internal edges are emitted at once if enabled and, in
    // committed mode, only from committed locations, so all internal combinations come first, in
    // process order.
    for (int p = 0; p < processCount; ++p) {
        const ControlState* location = s->getLocation(p);
        for (const ObjectHandle<Transition>& t :
             system.getProcess(p)->outgoing[static_cast<size_t>(location->number)]) {
            const int32_t v = t->sync->evaluate(s);
            if (v > 0)
                senders[static_cast<size_t>(v)].push_back(t.get());
            else if (v < 0)
                receivers[static_cast<size_t>(-v)].push_back(t.get());
            else if ((!committedMode || location->isCommitted()) && t->isEnabled(s))
                out.push_back({t.get()});
        }
    }
    // Removes disabled edges by moving the last entry into the gap, which reorders the survivors.
    // The filter under test must produce the same order.
    auto keepEnabled = [s](std::vector<const Transition*>& list) {
        for (size_t k = 0; k < list.size();) {
            if (list[k]->isEnabled(s)) {
                ++k;
            } else {
                list[k] = list.back();
                list.pop_back();
            }
        }
    };
    // Channels are visited in id order. A channel with no sender is skipped, and a binary channel
    // also needs an enabled receiver.
    for (int c = 1; c <= channels; ++c) {
        std::vector<const Transition*>& send = senders[static_cast<size_t>(c)];
        std::vector<const Transition*>& receive = receivers[static_cast<size_t>(c)];
        if (send.empty())
            continue;
        keepEnabled(receive);
        const bool broadcast = ChannelInfo::byId(c).broadcast;
        if (!broadcast && receive.empty())
            continue;
        keepEnabled(send);
        for (const Transition* e1 : send) {
            // A binary channel pairs the sender with each receiver in another process. In
            // committed mode, one of the two must be committed.
            if (!broadcast) {
                for (const Transition* e2 : receive)
                    if (e2->processIndex != e1->processIndex &&
                        (!committedMode || committed(e1->processIndex) || committed(e2->processIndex)))
                        out.push_back({e1, e2});
                continue;
            }
            // For broadcast, receivers are grouped by process, leaving out the sender's own, and
            // one edge is taken from every non-empty group.
            std::vector<std::vector<const Transition*>> groups(static_cast<size_t>(processCount));
            for (const Transition* e2 : receive)
                if (e2->processIndex != e1->processIndex)
                    groups[static_cast<size_t>(e2->processIndex)].push_back(e2);
            std::vector<size_t> choice(static_cast<size_t>(processCount), 0);
            for (;;) {
                std::vector<const Transition*> combo{e1};
                // In committed mode, the combination is offered only if some participant is
                // committed.
                bool taking = committed(e1->processIndex);
                for (int q = 0; q < processCount; ++q)
                    if (!groups[static_cast<size_t>(q)].empty()) {
                        combo.push_back(groups[static_cast<size_t>(q)][choice[static_cast<size_t>(q)]]);
                        taking = taking || committed(q);
                    }
                if (!committedMode || taking)
                    out.push_back(combo);
                // Advances the choices like an odometer, lowest process first, resetting each
                // counter that wraps; when all have wrapped, the loop ends. With no receivers
                // every group is empty, so the sender is emitted alone once and q reaches
                // processCount at once.
                int q = 0;
                for (; q < processCount; ++q) {
                    const size_t size = groups[static_cast<size_t>(q)].size();
                    if (size == 0)
                        continue;
                    if (++choice[static_cast<size_t>(q)] < size)
                        break;
                    choice[static_cast<size_t>(q)] = 0;
                }
                if (q == processCount)
                    break;
            }
        }
    }
    return out;
}

// Random systems of binary and broadcast channels, constant and computed
// synchronisations, guards on the integers and committed locations.
TEST_F(TransitionTest, RandomSystemsEnumerateAsTheReference)
{
    // A fixed seed makes the 40 rounds reproducible.
    std::mt19937 random(29);
    // Returns a uniform integer in lo..hi inclusive.
    auto pick = [&](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(random); };
    size_t combinations = 0;
    for (int round = 0; round < 40; ++round) {
        SetUp();
        const int channels = pick(1, 5);
        // About one channel in three is broadcast.
        for (int c = 1; c <= channels; ++c)
            ChannelInfo::addChannel(false, pick(0, 2) == 0, "c" + std::to_string(c), 0);
        std::vector<std::vector<Loc>> shape(static_cast<size_t>(pick(1, 6)));
        for (auto& locations : shape) {
            const int n = pick(1, 3);
            for (int k = 0; k < n; ++k)
                locations.push_back(Loc("L" + std::to_string(k), pick(0, 5) == 0));
        }
        build(shape);
        for (size_t p = 0; p < shape.size(); ++p)
            for (size_t from = 0; from < shape[p].size(); ++from)
                for (int k = pick(0, 4); k > 0; --k) {
                    const int to = pick(0, static_cast<int>(shape[p].size()) - 1);
                    // A quarter of edges are internal. The rest synchronise on a random channel,
                    // sending or receiving with equal odds.
                    const int sync = pick(0, 3) == 0 ? 0 : pick(1, channels) * (pick(0, 1) ? 1 : -1);
                    // A third of edges get an intIs guard with random arguments; the rest get a
                    // guard that is constant 1.
                    ObjectHandle<Expression> guard = pick(0, 2) == 0 ? intIs(pick(0, 1), pick(0, 2)) : constant(1);
                    const Transition* t = edge(static_cast<int>(p), static_cast<int>(from), to, sync, guard);
                    // One edge in five gets a computed synchronisation instead, so an internal
                    // edge turned this way becomes a sender. With channels = 3 and a = 2 it yields
                    // sign * (2 % 3 + 1) = sign * 3. The set passed lists every value the function
                    // can return.
                    if (pick(0, 4) == 0) {
                        // A channel chosen by the value of a: a (mod channels) + 1,
                        // sent or received as the constant says.
                        const int sign = sync < 0 ? -1 : 1;
                        std::set<int> all;
                        for (int c = 1; c <= channels; ++c)
                            all.insert(sign * c);
                        const_cast<Transition*>(t)->setSync(function([sign, channels](PublicState* state) {
                                                                // a is never negative here, so the channel always
                                                                // falls in 1..channels.
                                                                return sign * (state->getIntegers()[0] % channels + 1);
                                                            }),
                                                            all, "computed");
                    }
                }
        finish();
        for (int trial = 0; trial < 50; ++trial) {
            std::vector<int> where;
            for (const auto& locations : shape)
                where.push_back(pick(0, static_cast<int>(locations.size()) - 1));
            // a takes values 0..3 and the second integer 0..2.
            GlobalState* s = state(where, {pick(0, 3), pick(0, 2)});
            // The reference runs first, because enumerate hands s over to the filter.
            const Combos expected = referenceEnumeration(*system, s);
            combinations += expected.size();
            EXPECT_EQ(enumerate(s), expected) << "round " << round << ", " << ::testing::PrintToString(where);
        }
        TearDown();
    }
    // The rounds offer many combinations, not only empty answers.
    EXPECT_GT(combinations, 1000u);
}

// Pruning callback: a state's cost is its first integer, a.
int costOfA(const GlobalState* s)
{
    return s->integers->get(0);
}

TEST_F(TransitionTest, PruningAtMincostSuppressesEveryCombination)
{
    buildTwoProcess();
    const struct
    {
        int32_t a;
        int32_t mincost;
        size_t expected;
    } cases[] = {{0, 1, 3}, {1, 1, 0}, {2, 1, 0}, {1, 2, 2}};
    for (const auto& c : cases) {
        PairRecorder out;
        NewTransitionFilter filter;
        filter.setProperty(PropertyKey::SYSTEM, system.get());
        // The function pointer is passed through the void* property value.
        filter.setProperty(PropertyKey::PRUNING, reinterpret_cast<void*>(&costOfA));
        int32_t bound = c.mincost;
        filter.setProperty(PropertyKey::MINCOST, &bound);
        bound = 0;  // the value is copied when the key arrives
        filter.connect(&out);
        filter.start();
        filter.push(state({0, 0}, {c.a, 0}));
        // A cost at or above the bound suppresses all output. a = 0 under 1 gives all 3
        // combinations, a = 1 or 2 under 1 give none, and a = 1 under 2 gives the 2 that a = 1
        // enables. The last case also shows the bound was read before being reset to 0.
        EXPECT_EQ(out.states.size(), c.expected) << c.a << " " << c.mincost;
    }
}

TEST_F(TransitionTest, KeyTextAtAnotherAddressIsIgnored)
{
    buildTwoProcess();
    NewTransitionFilter filter;
    // The key has the same characters at a different address. Keys are matched by pointer, so the
    // system property is never set.
    std::string text = PropertyKey::SYSTEM;
    filter.setProperty(text.c_str(), system.get());
    filter.start();
    GlobalState* s = state({0, 0});
    // Pushing without a system throws Bug, and the state is still released to the pool.
    EXPECT_THROW(filter.push(s), Bug);
    EXPECT_TRUE(lastReleased(s));
}

// Pushes a second state into the filter from inside the first push.
class ReenteringSink : public PairRecorder
{
public:
    // Records the pair, then on the first call only pushes the waiting state into the filter.
    // inner is cleared before that push so the nested call does not push again.
    bool push(SuccessorPair* pair) override
    {
        PairRecorder::push(pair);
        if (inner != nullptr) {
            GlobalState* s = inner;
            inner = nullptr;
            filter->push(s);
        }
        return true;
    }
    pipeline::Sink<GlobalState>* filter = nullptr;
    GlobalState* inner = nullptr;
};

TEST_F(TransitionTest, PushEnteredAgainFromDownstreamKeepsItsOwnCombinations)
{
    buildTwoProcess();
    ReenteringSink out;
    auto filter = stage<NewTransitionFilter>(&out);
    out.filter = filter.get();
    out.inner = state({2, 1});
    GlobalState* s = state({0, 0});
    filter->push(s);
    // The inner push runs during the first outer push, between the outer
    // first and second combinations.
    EXPECT_EQ(out.edges, (Combos{{e[0]}, {e[4], f[2]}, {e[1], f[0]}, {e[2], f[1]}}));
    // The outer state still travels with the outer last combination, and the outer combinations'
    // states keep locations {0, 0} despite the inner push.
    EXPECT_EQ(out.states[3], s);
    for (size_t k : {0u, 2u, 3u})
        EXPECT_EQ(where(out.states[k]), (std::vector<int>{0, 0}));

    // The collecting stage too.
    ReenteringSink priorityOut;
    // The same reentry through the priority stage, which collects combinations before passing them
    // on.
    auto priority = stage<PriorityTransitionFilter>(&priorityOut);
    priorityOut.filter = priority.get();
    priorityOut.inner = state({2, 1});
    priority->push(state({0, 0}));
    // Clock guards apply here: y >= 2 fails in the zone where every clock is 0.
    EXPECT_EQ(priorityOut.edges, (Combos{{e[0]}, {e[4], f[2]}, {e[2], f[1]}}));
}

TEST_F(TransitionTest, SynchronisationThatCannotBeEvaluatedSkipsTheEdge)
{
    ChannelInfo::addChannel(false, false, "c", 0);
    build({{Loc{"S"}}, {Loc{"R"}}});
    const Transition* s = edge(0, 0, 0, 1);
    const Transition* broken = edge(1, 0, 0, -1);
    const Transition* r = edge(1, 0, 0, -1);
    const Transition* internal = edge(1, 0, 0, 0);
    finish();
    // The broken receiver's synchronisation throws whenever it is evaluated.
    const_cast<Transition*>(broken)->setSync(
        function([](PublicState*) -> int32_t { throw CannotEvaluateExpression("Index out of range at line %d", 4); }),
        {-1}, "c?");
    for (bool verbose : {false, true}) {
        // The edge is dropped in both modes; the reason reaches stderr only when modelVerbose is
        // set.
        modelVerbose = verbose;
        ::testing::internal::CaptureStderr();
        // The internal edge comes first, then c pairs s with the working receiver only.
        EXPECT_EQ(enumerate(state({0, 0})), (Combos{{internal}, {s, r}}));
        const std::string err = ::testing::internal::GetCapturedStderr();
        EXPECT_EQ(err, verbose ? "Cannot evaluate synchronisation: Index out of range at line 4\n" : "");
    }
}

TEST_F(TransitionTest, PriorityStageRestrictsEachCombinationByItsClockGuard)
{
    ChannelInfo::addChannel(false, false, "c", 0);
    build({{Loc{"S"}}, {Loc{"R"}}});
    // x <= 3 and x >= 5 never hold together; y <= 4 alone does.
    const Transition* s = edge(0, 0, 0, 1, constant(1), clockExpr(1, 0, 3, false));
    // The sender's and receiver's clock guards must hold together for the pair to fire.
    const Transition* r = edge(1, 0, 0, -1, constant(1), clockExpr(0, 1, -5, false));
    const Transition* t = edge(1, 0, 0, 0, constant(1), clockExpr(2, 0, 4, false));
    finish();
    PairRecorder out;
    auto filter = stage<PriorityTransitionFilter>(&out);
    GlobalState* source = state({0, 0});
    // Delaying lets the clocks grow from zero before the guards are applied.
    source->delay();
    filter->push(source);
    // Only the internal edge t survives, because the s-r pair's two guards conflict.
    ASSERT_EQ(out.edges, (Combos{{t}}));
    EXPECT_EQ(out.states[0]->zone->at(2, 0), zone_bound(4, true));
    // In t's successor zone, clock 1 gets the same upper bound as clock 2.
    EXPECT_EQ(out.states[0]->zone->at(1, 0), zone_bound(4, true));
    (void)s;
    (void)r;
}

TEST_F(TransitionTest, PriorityStageSizesItsPoolAtStartAndChecksTheDimension)
{
    // Made before the clocks exist, as a registry may make it.
    ClockInfo::clear();
    // The filter is constructed while no clocks exist; its pool is sized at start, after the four
    // clocks are added.
    auto early = std::make_unique<PriorityTransitionFilter>();
    addClocks({"x", "y", "z", "w"});
    build({{Loc{"S"}}});
    const Transition* t = edge(0, 0, 0, 0, constant(1), clockExpr(2, 0, 4, false));
    finish();
    PairRecorder out;
    early->setProperty(PropertyKey::SYSTEM, system.get());
    early->connect(&out);
    early->start();
    GlobalState* source = state({0});
    source->delay();
    early->push(source);
    ASSERT_EQ(out.edges, (Combos{{t}}));
    EXPECT_EQ(out.states[0]->zone->at(2, 0), zone_bound(4, true));
    // A state of another dimension than at start is refused.
    ClockInfo::addClock("v");
    // Restarting with a fifth clock sizes the pool for five. The clocks are then reset to four, so
    // a four-clock state no longer matches and push throws Bug.
    early->start();
    ClockInfo::clear();
    addClocks({"x", "y", "z", "w"});
    EXPECT_THROW(early->push(state({0})), Bug);
}

TEST_F(TransitionTest, SynchronisationOutsideTheChannelTableIsABug)
{
    ChannelInfo::addChannel(false, false, "c", 0);
    build({{Loc{"S"}}, {Loc{"R"}}});
    const Transition* bad = edge(0, 0, 0, 1);
    edge(1, 0, 0, -1);
    finish();
    // The value names channel 2 of a table of one.
    const_cast<Transition*>(bad)->setSync(function([](PublicState*) -> int32_t { return 2; }), {1}, "c!");
    PairRecorder out;
    auto filter = stage<NewTransitionFilter>(&out);
    // A synchronisation value beyond the channel table raises Bug instead of skipping the edge.
    EXPECT_THROW(filter->push(state({0, 0})), Bug);
}

TEST_F(TransitionTest, RandomStagePushesACyclicShuffle)
{
    buildTwoProcess();
    const Combos inOrder{{e[0]}, {e[1], f[0]}, {e[2], f[1]}};
    // For three entries the two cycles are (1 2 0) and (2 0 1).
    const std::vector<Combos> cycles{{inOrder[1], inOrder[2], inOrder[0]}, {inOrder[2], inOrder[0], inOrder[1]}};
    // Resetting the engine's random source makes the 16 rounds repeat the same shuffles.
    engine_random::reset();
    std::set<Combos> seen;
    for (int round = 0; round < 16; ++round) {
        PairRecorder out;
        // The stage comes from the factory and must be a RandomTransitionFilter.
        std::unique_ptr<pipeline::Connectable> stage(createRandomTransitionFilter());
        auto* filter = dynamic_cast<RandomTransitionFilter*>(stage.get());
        ASSERT_NE(filter, nullptr);
        filter->setProperty(PropertyKey::SYSTEM, system.get());
        filter->connect(&out);
        filter->start();
        GlobalState* s = state({0, 0});
        filter->push(s);
        ASSERT_EQ(out.edges.size(), 3u);
        // A cyclic shuffle of three entries moves every entry, so the enumeration order itself
        // never appears.
        EXPECT_TRUE(out.edges == cycles[0] || out.edges == cycles[1]) << round;
        seen.insert(out.edges);
        // The pushed state travels with the first collected combination.
        for (size_t k = 0; k < 3; ++k)
            EXPECT_EQ(out.states[k] == s, out.edges[k] == inOrder[0]) << round;
    }
    // Both rotations occur over the rounds.
    EXPECT_EQ(seen.size(), 2u);

    // One combination: the state itself; none: back to the pool.
    PairRecorder out;
    RandomTransitionFilter filter;
    filter.setProperty(PropertyKey::SYSTEM, system.get());
    filter.connect(&out);
    filter.start();
    GlobalState* committed = state({1, 0});
    filter.push(committed);
    // A single combination passes the pushed state itself, with no copy.
    EXPECT_EQ(out.states, std::vector<GlobalState*>{committed});
    GlobalState* stuck = state({3, 1});
    filter.push(stuck);
    EXPECT_TRUE(lastReleased(stuck));
}

TEST_F(TransitionTest, RandomPriorityStagePassesEverySurvivorOnce)
{
    buildTwoProcess();
    PairRecorder out;
    RandomPriorityTransitionFilter filter;
    filter.setProperty(PropertyKey::SYSTEM, system.get());
    filter.connect(&out);
    filter.start();
    GlobalState* s = state({0, 0});
    s->delay();
    filter.push(s);
    // Every combination survives exactly once, compared after sorting. The last check requires the
    // pushed order to differ from the enumeration order.
    Combos sorted = out.edges;
    std::sort(sorted.begin(), sorted.end());
    Combos expected{{e[0]}, {e[1], f[0]}, {e[2], f[1]}};
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(sorted, expected);
    EXPECT_NE(out.edges, (Combos{{e[0]}, {e[1], f[0]}, {e[2], f[1]}}));
}

}  // namespace
