/*
 * Tests how a process marks locations to cut its cycles once its system analyses it, and how its
 * edges are sorted by channel. ProcessTest registers four channels. build turns a location count
 * and a list of Edge values into a one-process system with trivial guards and updates, then calls
 * analyseProcesses. The tests then read marks and the fields of Process and ControlState. Checks
 * run on a table of small cases, a random comparison against the brute-force checkCycles, a
 * 65535-location ring, the channel sets and lists, and the printed form.
 */
#include <gtest/gtest.h>

#include <functional>
#include <random>
#include <sstream>
#include <vector>

#include "model/location.h"
#include "model/process.h"
#include "model/system.h"
#include "model/transition.h"
#include "model_fixture.h"

namespace {

// Channel k > 0 sends on channel k and -k receives on it, as the comments of
// ChannelSetsAndUrgentEdgeLists show: {1} is c! and {-2} is u?.
struct Edge
{
    int from;
    int to;
    std::set<int> channels;  // empty: internal
};

// A process of n locations and the given edges, analysed.
class ProcessTest : public ModelTest
{
protected:
    void SetUp() override
    {
        ModelTest::SetUp();
        // Channels take the numbers in the trailing comments in order of registration. The first
        // flag makes a channel urgent and the second makes it broadcast, as the expectations of
        // ChannelSetsAndUrgentEdgeLists bear out for u, b and ub.
        ChannelInfo::addChannel(false, false, "c", 0);  // 1
        ChannelInfo::addChannel(true, false, "u", 0);   // 2
        ChannelInfo::addChannel(false, true, "b", 0);   // 3
        ChannelInfo::addChannel(true, true, "ub", 0);   // 4
    }
    void TearDown() override
    {
        process.reset();
        system.reset();
        ModelTest::TearDown();
    }

    // Replaces any earlier system and process, so a test may call it once per case. Locations are
    // L0 to L(n-1). Each edge becomes a transition whose sync value is the smallest channel of its
    // set, or 0 with the text tau when the set is empty. Its guard is the constant 1 with x0 - x0
    // <= 0, which every zone meets, and its update is the constant 0. The tests read transitions
    // back by the position of their edge in the list.
    void build(int n, const std::vector<Edge>& edges, int initial = 0)
    {
        process.reset();
        system = ObjectHandle<System>(new System(1, static_cast<unsigned>(n)));
        process = ObjectHandle<Process>(new Process(n, "P"));
        for (int k = 0; k < n; ++k)
            process->setLocation(k, system->locations.add(0, k, "L" + std::to_string(k), false, false));
        process->initial = process->locations[static_cast<size_t>(initial)];
        for (const Edge& e : edges) {
            ObjectHandle<Transition> t(new Transition());
            t->source = process->locations[static_cast<size_t>(e.from)];
            t->target = process->locations[static_cast<size_t>(e.to)];
            const int value = e.channels.empty() ? 0 : *e.channels.begin();
            t->setSync(constant(value), e.channels, e.channels.empty() ? "tau" : "s");
            t->setGuard(constant(1), clockExpr(0, 0, 0, false), "");
            t->setUpdate(constant(0), "");
            process->addTransition(t);
        }
        // The process is set in the system before analyseProcesses, which fills in the marks,
        // channel sets and edge lists that the tests read.
        system->setProcess(0, process);
        system->analyseProcesses();
    }
    // Marked location numbers in ascending order, for comparison with the expected lists.
    std::vector<int> marks() const
    {
        std::vector<int> result;
        for (int k = 0; k < process->getLocationCount(); ++k)
            if (process->isMarked(k))
                result.push_back(k);
        return result;
    }

    ObjectHandle<System> system;
    ObjectHandle<Process> process;
};

// Edge channel sets: none, a send on the plain channel c, and a receive on c.
const std::set<int> internal{};
const std::set<int> send{1};
const std::set<int> receive{-1};

TEST_F(ProcessTest, MarksFollowTheCyclesOfThePathSearch)
{
    struct Case
    {
        const char* what;
        int n;
        std::vector<Edge> edges;
        std::vector<int> marked;
    };
    // "send wins over receive on a pair" shows that parallel edges in one direction count as
    // sending when one of them sends. "unreachable cycle" shows that only cycles reachable from
    // the initial location 0 get marks. In "a mark already on the cycle", the self-loop on 1 marks
    // 1, and the cycle 0 -> 1 -> 0 runs through 1, so 0 stays unmarked.
    const Case cases[] = {
        {"internal self-loop", 1, {{0, 0, internal}}, {0}},
        {"send-only self-loop", 1, {{0, 0, send}}, {0}},
        {"receiving self-loop", 1, {{0, 0, receive}}, {}},
        {"internal two-cycle", 2, {{0, 1, internal}, {1, 0, internal}}, {0}},
        {"receiving cycle", 2, {{0, 1, receive}, {1, 0, receive}}, {}},
        {"cycle with a send", 2, {{0, 1, receive}, {1, 0, send}}, {0}},
        {"send wins over receive on a pair", 2, {{0, 1, receive}, {0, 1, send}, {1, 0, receive}}, {0}},
        {"unreachable cycle", 3, {{1, 2, internal}, {2, 1, internal}}, {}},
        {"no transitions", 2, {}, {}},
        {"a mark already on the cycle", 3, {{0, 1, internal}, {1, 1, internal}, {1, 0, internal}}, {1}},
        // The cycle 0 -> 2 -> 1 -> 0 closes through 1, which the path search
        // has left; it must be cut all the same.
        {"cycle through a finished location",
         3,
         {{0, 1, receive}, {1, 0, internal}, {0, 2, internal}, {2, 1, internal}},
         {0}},
    };
    for (const Case& c : cases) {
        build(c.n, c.edges);
        EXPECT_EQ(marks(), c.marked) << c.what;
    }
}

// Every simple cycle of the locations reachable from 0 holds a marked
// location, unless it receives and never sends.
void checkCycles(const std::vector<Edge>& edges, int n, const std::vector<bool>& marked, const std::string& what)
{
    // Each entry holds a target and the kind that Process::edgeKind gives a transition carrying
    // only the edge's channels.
    std::vector<std::vector<std::pair<int, int>>> out(static_cast<size_t>(n));  // target, kind
    for (const Edge& e : edges)
        out[static_cast<size_t>(e.from)].push_back({e.to, Process::edgeKind([&] {
                                                        Transition t;
                                                        t.channels = e.channels;
                                                        return t;
                                                    }())});
    // Finds the locations reachable from 0 without recursion. A cycle is reachable exactly when
    // its smallest location is, because every location of a cycle reaches every other one.
    std::vector<bool> reachable(static_cast<size_t>(n), false);
    std::vector<int> todo{0};
    reachable[0] = true;
    while (!todo.empty()) {
        int u = todo.back();
        todo.pop_back();
        for (auto [v, kind] : out[static_cast<size_t>(u)])
            if (!reachable[static_cast<size_t>(v)]) {
                reachable[static_cast<size_t>(v)] = true;
                todo.push_back(v);
            }
    }
    // Simple cycles from their smallest location s, over locations > s.
    std::vector<int> path;
    std::vector<bool> onPath(static_cast<size_t>(n), false);
    // extend walks simple paths from s through locations above s. It counts SendOnly and Receives
    // edges and carries whether any location on the path, s included, is marked. An edge back to s
    // closes a cycle. That cycle is excused when it has a Receives edge and no SendOnly edge;
    // otherwise it must hold a mark.
    std::function<void(int, int, int, int, bool)> extend = [&](int s, int u, int sends, int receives, bool mark) {
        for (auto [v, kind] : out[static_cast<size_t>(u)]) {
            const int s2 = sends + (kind == Process::SendOnly ? 1 : 0);
            const int r2 = receives + (kind == Process::Receives ? 1 : 0);
            if (v == s) {
                const bool excused = s2 == 0 && r2 > 0;
                if (!excused && !mark) {
                    std::string cycle;
                    for (int p : path)
                        cycle += std::to_string(p) + " ";
                    ADD_FAILURE() << what << ": uncut cycle " << cycle;
                }
                continue;
            }
            // Locations below s belong to cycles already enumerated from a smaller start, and a
            // location already on the path would make the cycle not simple.
            if (v < s || onPath[static_cast<size_t>(v)])
                continue;
            onPath[static_cast<size_t>(v)] = true;
            path.push_back(v);
            extend(s, v, s2, r2, mark || marked[static_cast<size_t>(v)]);
            path.pop_back();
            onPath[static_cast<size_t>(v)] = false;
        }
    };
    for (int s = 0; s < n; ++s)
        if (reachable[static_cast<size_t>(s)]) {
            path = {s};
            onPath[static_cast<size_t>(s)] = true;
            extend(s, s, 0, 0, marked[static_cast<size_t>(s)]);
            onPath[static_cast<size_t>(s)] = false;
        }
}

TEST_F(ProcessTest, EveryCycleThatMustBeCutHoldsAMark)
{
    // The fixed seed makes every round repeatable. Each round has 2 to 6 locations and 0 to 3n - 1
    // edges. pick 0, 1 and 4 give a receive (chance 3/5), pick 2 gives an internal edge and pick 3
    // a send.
    std::mt19937 random(11);
    const std::set<int> kinds[3] = {internal, send, receive};
    for (int round = 0; round < 400; ++round) {
        const int n = 2 + static_cast<int>(random() % 5);
        const int m = static_cast<int>(random() % static_cast<unsigned>(3 * n));
        std::vector<Edge> edges;
        for (int k = 0; k < m; ++k) {
            // Receiving edges are frequent, so that many cycles are excused.
            const unsigned pick = random() % 5;
            edges.push_back({static_cast<int>(random() % static_cast<unsigned>(n)),
                             static_cast<int>(random() % static_cast<unsigned>(n)), kinds[pick < 2 ? 2 : pick - 2]});
        }
        build(n, edges);
        checkCycles(edges, n, process->marked, "round " + std::to_string(round));
        // The first failing round ends the test, so one fault does not flood the output with a
        // report per round.
        if (HasFailure())
            return;
    }
}

// A ring of 65535 internal edges plus a chord from the last location to 32767, so the path search
// runs as deep as the ring. Location 0 cuts the whole ring. 32767, the chord's target, cuts the
// cycle 32767 -> ... -> 65534 -> 32767, which does not pass through 0.
TEST_F(ProcessTest, LargeProcessesNeedNoDeepStack)
{
    const int n = 65535;
    std::vector<Edge> edges;
    for (int k = 0; k + 1 < n; ++k)
        edges.push_back({k, k + 1, internal});
    edges.push_back({n - 1, 0, internal});
    edges.push_back({n - 1, n / 2, internal});
    build(n, edges);
    EXPECT_EQ(marks(), (std::vector<int>{0, n / 2}));
}

TEST_F(ProcessTest, ChannelSetsAndUrgentEdgeLists)
{
    build(4, {
                 {0, 1, {1}},   // c!
                 {0, 2, {-2}},  // u?
                 {0, 3, {3}},   // b!
                 {1, 0, {-4}},  // ub?
                 {2, 0, {4}},   // ub!
                 {3, 0, {-3}},  // b?
             });
    // Edges are numbered in list order: 0 c!, 1 u?, 2 b!, 3 ub?, 4 ub!, 5 b?. From L0, word 0
    // holds c as 1 among sends and u as 2 among receives. The broadcast b! adds nothing. Only u is
    // urgent, so edge 1 is the one urgent synchronising edge.
    const ControlState* l0 = process->locations[0];
    EXPECT_EQ(l0->allChannels.sendWord(0), 1u);
    EXPECT_EQ(l0->allChannels.receiveWord(0), 2u);
    EXPECT_EQ(l0->urgentChannels.sendWord(0), 0u);
    EXPECT_EQ(l0->urgentChannels.receiveWord(0), 2u);
    ASSERT_EQ(l0->urgentSyncEdges.size(), 1u);
    EXPECT_EQ(l0->urgentSyncEdges.front()->number, 1);
    EXPECT_TRUE(l0->urgentBroadcastSends.empty());
    // An urgent broadcast receive is in neither list; broadcast channels
    // leave the sets empty.
    const ControlState* l1 = process->locations[1];
    EXPECT_FALSE(l1->allChannels.any());
    EXPECT_TRUE(l1->urgentSyncEdges.empty());
    EXPECT_TRUE(l1->urgentBroadcastSends.empty());
    const ControlState* l2 = process->locations[2];
    ASSERT_EQ(l2->urgentBroadcastSends.size(), 1u);
    EXPECT_EQ(l2->urgentBroadcastSends.front()->number, 4);
    EXPECT_FALSE(process->locations[3]->allChannels.any());
    // L0 has edges 0 to 2 going out and edges 3 to 5 coming in, one from each other location. Each
    // transition points back at its process, whose index in the system is 0.
    EXPECT_EQ(process->outgoing[0].size(), 3u);
    EXPECT_EQ(process->incoming[0].size(), 3u);
    EXPECT_EQ(process->transitions[5]->process, process.get());
    EXPECT_EQ(process->transitions[5]->processIndex, 0);
}

TEST_F(ProcessTest, PrintsLocationsWithMarksAndTransitions)
{
    // The two-cycle marks L0, which prints between plus signs, and the invariant text of L1
    // appears inside its braces.
    build(2, {{0, 1, internal}, {1, 0, internal}});
    process->locations[1]->invariantText = "x<=3";
    std::ostringstream out;
    process->print(out);
    EXPECT_EQ(out.str(), "Process: P\n  Process with 2 states.\nStates:\n  +L0+ { }\n\n  L1 { x<=3}\n\n"
                         "Transitions: \n  P.L0->P.L1 { , tau,  }\n  P.L1->P.L0 { , tau,  }\n\n");
}

}  // namespace
