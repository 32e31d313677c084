/*
 * Tests the diagram node store: starting and stopping the package, the level table for clocks and
 * booleans, node uniqueness, reference counts and their sticky ceiling, the per-size managers and
 * their pages, rehashing of a level's table, and garbage collection with its report hooks.
 * NodeStore tests run on the CddPackageTest fixture, whose package is already started;
 * NodeStoreLifecycle tests start and stop the package themselves. Many tests end with
 * expectConsistentStore, which checks the whole store after the calls made. The hook functions
 * bump namespace-scope counters, which a test resets before installing a hook.
 */
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "diagrams/handle.h"
#include "diagrams/store.h"
#include "walker.h"

namespace {

using NodeStore = CddPackageTest;

// These counters outlive each test, so a test sets them to 0 before it relies on them.
int collectHookCalls = 0;
int rehashHookCalls = 0;
CddRehashStats lastRehash;
void countCollect(const CddCollectStats*)
{
    ++collectHookCalls;
}
void countRehash(const CddRehashStats* s)
{
    ++rehashHookCalls;
    // Keeps a copy of the figures from the latest rehash, so they can be checked after the hook
    // has returned.
    lastRehash = *s;
}

// A clock-difference node [(false, b0), (true, b1), (false, ...)...]
// alternating, regular first child.
std::vector<CddPair> alternating(int n, int firstBound)
{
    std::vector<CddPair> pairs;
    for (int k = 0; k < n; ++k)
        pairs.push_back(CddPair{k % 2 ? dd_true : dd_false, k + 1 == n ? CDD_INFINITY : firstBound + 2 * k, 0});
    return pairs;
}

TEST(NodeStoreLifecycle, DoubleStartAnswersMinus5AndKeepsTheFirstStart)
{
    ASSERT_EQ(dd_startPackage(64, 100, 100), 0);
    dd_addClocks(2);
    testing::internal::CaptureStderr();
    // A second start while running is refused with -5 and the stderr line, and the running package
    // is left as it was.
    EXPECT_EQ(dd_startPackage(8, 100, 100), -5);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "CDD Error: -5\n");
    // Two clocks give one difference level, the pair (1, 0), exactly as after the first start
    // alone.
    EXPECT_EQ(dd_levelCount(), 1);
    EXPECT_TRUE(dd_packageRunning());
    // The first start's maximum still holds.
    std::vector<CddPair> pairs = alternating(20, 1);
    // Twenty pairs exceed the 8 the refused start asked for, so this node can only be made if the
    // first start's 64 still applies.
    EXPECT_NE(dd_makeNode(0, pairs.data(), 20), nullptr);
    dd_stopPackage();
    EXPECT_FALSE(dd_packageRunning());
    dd_stopPackage();  // nothing when stopped
}

TEST(NodeStoreLifecycle, StopThenStartBeginsAfresh)
{
    ASSERT_EQ(dd_startPackage(4, 100, 100), 0);
    dd_addClocks(3);
    dd_addBoolLevels(2);
    // Three clocks give the pairs (1,0), (2,0), (2,1), and two booleans add 2 levels, 5 in all.
    EXPECT_EQ(dd_levelCount(), 5);
    dd_stopPackage();
    ASSERT_EQ(dd_startPackage(4, 100, 100), 0);
    // A restart forgets every level, so adding two clocks again yields a single level.
    EXPECT_EQ(dd_levelCount(), 0);
    EXPECT_EQ(dd_addClocks(2), 2);
    EXPECT_EQ(dd_levelCount(), 1);
    dd_stopPackage();
}

TEST(NodeStoreLifecycle, FailedStartUndoesItselfAndLeaksNothing)
{
    // Fail each of the allocations a start makes in turn; the sanitizer
    // build checks that nothing leaks.
    for (long fail = 0; fail < 8; ++fail) {
        // With fail = k, k allocations succeed and the next one fails; -1 switches failing off
        // before anything is checked.
        cdd_failAllocationAfter(fail);
        testing::internal::CaptureStderr();
        int result = dd_startPackage(64, 100, 100);
        std::string err = testing::internal::GetCapturedStderr();
        cdd_failAllocationAfter(-1);
        // Once fail passes the number of allocations a start makes, the start succeeds and is
        // simply stopped again.
        if (result == 0) {
            dd_stopPackage();
            continue;
        }
        EXPECT_EQ(result, -1) << fail;
        EXPECT_EQ(err, "CDD Error: -1\n");
        EXPECT_FALSE(dd_packageRunning());
        // A failed start leaves nothing that blocks the next one.
        ASSERT_EQ(dd_startPackage(64, 100, 100), 0);
        dd_stopPackage();
    }
}

TEST(NodeStoreLifecycle, VersionAndReportError)
{
    EXPECT_STREQ(dd_versionString(), "ZK CDD package release 0.2");
    EXPECT_EQ(dd_versionMinor(), 2);
    testing::internal::CaptureStderr();
    // dd_reportError writes the code to stderr in the fixed format and answers the code unchanged.
    EXPECT_EQ(dd_reportError(-18), -18);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "CDD Error: -18\n");
}

TEST_F(NodeStore, LevelsOfClocksAndBooleans)
{
    // dd_addClocks answers the total number of clocks: 3 here, then 4 after one more.
    EXPECT_EQ(dd_addClocks(3), 3);
    EXPECT_EQ(dd_levelCount(), 3);
    // pairTable is indexed by i(i-1)/2 + j. For the pair (2, 1) that index is 2, and it holds
    // level 2.
    EXPECT_EQ(cdd_package.pairTable[2 * 1 / 2 + 1], 2);  // the pair (2, 1)
    EXPECT_EQ(dd_addClocks(1), 4);
    struct Row
    {
        int level, i, j;
    };
    // While only clocks are added, levels go by clock i and then by each j below it, so level =
    // i(i-1)/2 + j; for (3, 1) that is 3 + 1 = 4.
    for (Row r : {Row{0, 1, 0}, Row{1, 2, 0}, Row{2, 2, 1}, Row{3, 3, 0}, Row{4, 3, 1}, Row{5, 3, 2}}) {
        const CddLevel* lv = dd_getLevel(r.level);
        ASSERT_NE(lv, nullptr);
        EXPECT_EQ(lv->type, 0);
        EXPECT_EQ(lv->i, r.i);
        EXPECT_EQ(lv->j, r.j);
        EXPECT_EQ(lv->pairIndex, r.i * (r.i - 1) / 2 + r.j);
        EXPECT_EQ(cdd_package.pairTable[lv->pairIndex], r.level);
    }
    // Boolean levels follow the clock levels. The call answers 6, the first new level, and levels
    // 6 and 7 have type 1.
    EXPECT_EQ(dd_addBoolLevels(2), 6);
    EXPECT_EQ(dd_getLevel(7)->type, 1);
    EXPECT_EQ(dd_levelCount(), 8);
    // Asking for a level past the last one answers null.
    EXPECT_EQ(dd_getLevel(8), nullptr);
}

TEST_F(NodeStore, BooleanNodesAreCanonical)
{
    int b = dd_addBoolLevels(2);
    CddNode* v = dd_makeBoolNode(b + 1, dd_false, dd_true);
    // Equal children make no node: the child itself is answered.
    EXPECT_EQ(dd_makeBoolNode(b, v, v), v);
    EXPECT_FALSE(dd_isComplement(v));
    // A complemented low child gives a complemented node whose stored low
    // child is regular.
    CddNode* c = dd_makeBoolNode(b, dd_not(v), dd_false);
    EXPECT_TRUE(dd_isComplement(c));
    EXPECT_EQ(dd_lowChild(c), v);
    EXPECT_EQ(dd_highChild(c), dd_true);
    // The same function asked for again is the same node, either way round.
    EXPECT_EQ(dd_makeBoolNode(b, dd_not(v), dd_false), c);
    EXPECT_EQ(dd_makeBoolNode(b, v, dd_true), dd_not(c));
    // v is held once, by c, even though c was asked for three times, since repeated requests find
    // the existing node.
    EXPECT_EQ(dd_refCount(v), 1);  // held by c
    expectConsistentStore();
}

TEST_F(NodeStore, ClockDifferenceNodesAreUnique)
{
    dd_addClocks(2);
    std::vector<CddPair> pairs = alternating(3, 4);
    CddNode* a = dd_makeNode(0, pairs.data(), 3);
    CddNode* b = dd_makeNode(0, pairs.data(), 3);
    EXPECT_EQ(a, b);
    int n = 0;
    const CddPair* stored = dd_nodePairs(a, &n);
    ASSERT_EQ(n, 3);
    EXPECT_EQ(stored[0].bound, 4);
    EXPECT_EQ(stored[2].bound, CDD_INFINITY);
    // Children are stored as keys, and cdd_key gives the key of a child pointer.
    EXPECT_EQ(stored[1].childKey, cdd_key(dd_true));
    pairs[1].bound = 5;
    EXPECT_NE(dd_makeNode(0, pairs.data(), 3), a);
    // A single pair is its child.
    CddPair one{dd_true, CDD_INFINITY, 0};
    EXPECT_EQ(dd_makeNode(0, &one, 1), dd_true);
    expectConsistentStore();
}

TEST_F(NodeStore, TooManyPairsAnswersNullWithMinus21)
{
    dd_addClocks(2);
    std::vector<CddPair> pairs = alternating(65, 1);
    testing::internal::CaptureStderr();
    // Sixty-five pairs is one too many: the call answers null and writes -21, while 64 pairs still
    // fit.
    EXPECT_EQ(dd_makeNode(0, pairs.data(), 65), nullptr);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "CDD Error: -21\n");
    pairs = alternating(64, 1);
    EXPECT_NE(dd_makeNode(0, pairs.data(), 64), nullptr);
}

TEST_F(NodeStore, DoubleReleasePrintsMinus4)
{
    dd_addClocks(2);
    std::vector<CddPair> pairs = alternating(2, 3);
    CddNode* n;
    {
        CddHandle h(dd_makeNode(0, pairs.data(), 2));
        // The raw pointer is kept after the handle's scope ends, when its release brings the count
        // to 0.
        n = h;
        EXPECT_EQ(dd_refCount(n), 1);
    }
    EXPECT_EQ(dd_refCount(n), 0);
    testing::internal::CaptureStderr();
    // A further release on a count of 0 is refused with -4 and changes no count.
    EXPECT_EQ(dd_release(n), -4);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "CDD Error: -4\n");
    expectConsistentStore();
}

TEST_F(NodeStore, CountOf1023IsSticky)
{
    dd_addClocks(2);
    std::vector<CddPair> pairs = alternating(2, 3);
    CddNode* n = dd_makeNode(0, pairs.data(), 2);
    // The 1100 holders push the count past 1023, where it stops. From then on, neither dropping
    // the holders nor 2000 extra releases lowers it, and each of those releases answers 0.
    std::vector<CddHandle> holders(1100, CddHandle(n));
    EXPECT_EQ(dd_refCount(n), 1023);
    holders.clear();
    EXPECT_EQ(dd_refCount(n), 1023);
    for (int k = 0; k < 2000; ++k)
        EXPECT_EQ(dd_release(n), 0);
    EXPECT_EQ(dd_refCount(n), 1023);
    // The terminals sit at the same ceiling.
    EXPECT_EQ(dd_refCount(dd_true), 1023);
}

TEST_F(NodeStore, FirstAllocationAddsAPage)
{
    dd_addClocks(2);
    std::vector<CddPair> pairs = alternating(2, 3);
    CddHandle h(dd_makeNode(0, pairs.data(), 2));
    // Managers are indexed by pair count, so a two-pair node comes from managers[2].
    CddManager* m = cdd_package.managers[2];
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(m->pages, 1);
    // A page holds as many nodes of header plus two pairs as fit after the page's own CddPage
    // header.
    EXPECT_EQ(m->total, static_cast<int>((CDD_PAGE_BYTES - sizeof(CddPage)) / (sizeof(CddNode) + 2 * sizeof(CddPair))));
    // One node of the fresh page is taken: one live and the rest free.
    EXPECT_EQ(m->free, m->total - 1);
    EXPECT_EQ(m->live, 1);
    EXPECT_EQ(cdd_pageOf(dd_regular(h))->owner, m);
}

TEST_F(NodeStore, TableRehashesAtItsKey1025)
{
    dd_addClocks(2);
    rehashHookCalls = 0;
    dd_setRehashHook(countRehash);
    std::vector<CddHandle> held;
    for (int k = 0; k < 1024; ++k)
        held.emplace_back(dd_upperBound(0, 2 * k + 1));
    // Keys 1, 3, ..., 2047 are 1024 distinct nodes on level 0, which stays below the rehash point;
    // the 1025th key starts the first rehash.
    EXPECT_EQ(rehashHookCalls, 0);
    held.emplace_back(dd_upperBound(0, 5000));
    ASSERT_EQ(rehashHookCalls, 1);
    EXPECT_EQ(lastRehash.level, 0);
    EXPECT_EQ(lastRehash.buckets, 512);
    EXPECT_EQ(lastRehash.max, 2048);
    EXPECT_EQ(lastRehash.keys, 1025);
    EXPECT_EQ(lastRehash.number, 1);
    expectConsistentStore();
    // Every node is still found after the split.
    for (int k = 0; k < 1024; ++k)
        EXPECT_EQ(dd_upperBound(0, 2 * k + 1), held[k].get());
}

TEST_F(NodeStore, DefaultHooksWriteTheStatisticsLines)
{
    dd_stopPackage();
    // Restarted here so that the default reports, not a hook set earlier, write to stderr.
    ASSERT_EQ(dd_startPackage(64, 100, 100), 0);
    dd_addClocks(2);
    testing::internal::CaptureStderr();
    std::vector<CddHandle> held;
    for (int k = 0; k < 1025; ++k)
        held.emplace_back(dd_upperBound(0, 2 * k + 1));
    std::string err = testing::internal::GetCapturedStderr();
    // Only the start of the line is compared exactly, because the timing figures that follow vary.
    EXPECT_EQ(err.rfind("Rehash #1: level 0 / 512 buckets / 1025 keys / 2048 max / ", 0), 0u);
    EXPECT_NE(err.find("s total\n"), std::string::npos);
    held.clear();
    testing::internal::CaptureStderr();
    dd_collectAll();
    err = testing::internal::GetCapturedStderr();
    // Nothing is collected while more than 5 % of a manager is free.
    EXPECT_EQ(err, "");
}

int collectStarts = 0;
void countCollectStart()
{
    ++collectStarts;
}

TEST_F(NodeStore, CollectAllSweepsAFullManagerAndReports)
{
    // A restart brings back the default statistics lines.
    dd_stopPackage();
    ASSERT_EQ(dd_startPackage(64, 100, 100), 0);
    dd_setRehashHook(nullptr);
    dd_addClocks(2);
    // Fill exactly one page of 60-pair nodes, then release them all: no
    // node is free and every one is dead.
    int perPage = static_cast<int>((CDD_PAGE_BYTES - sizeof(CddPage)) / (sizeof(CddNode) + 60 * sizeof(CddPair)));
    {
        std::vector<CddHandle> held;
        for (int k = 0; k < perPage; ++k) {
            std::vector<CddPair> pairs = alternating(60, 2 * k);
            held.emplace_back(dd_makeNode(0, pairs.data(), 60));
        }
    }
    CddManager* m = cdd_package.managers[60];
    // Every slot of the one page is taken and every node is released but not yet swept, so free is
    // 0 and dead equals perPage.
    EXPECT_EQ(m->free, 0);
    EXPECT_EQ(m->dead, perPage);
    collectStarts = 0;
    dd_setCollectStartHook(countCollectStart);
    testing::internal::CaptureStderr();
    dd_collectAll();
    std::string err = testing::internal::GetCapturedStderr();
    // The line starts with the collection number and perPage twice; only its fixed parts and its
    // ending are compared.
    std::string expected =
        "Garbage collection #1: " + std::to_string(perPage) + " nodes / " + std::to_string(perPage) + " free / ";
    EXPECT_EQ(err.rfind(expected, 0), 0u) << err;
    EXPECT_EQ(err.substr(err.size() - 8), "s total\n");
    // The start hook runs once for the collection, while the default report is still written.
    EXPECT_EQ(collectStarts, 1);
    EXPECT_EQ(m->free, perPage);
    EXPECT_EQ(m->dead, 0);
    EXPECT_EQ(m->collections, 1);
    expectConsistentStore();
}

TEST_F(NodeStore, SweptNodeThatWasNeverReleasedGivesUpItsChildren)
{
    dd_addClocks(3);
    CddHandle child(dd_upperBound(2, 7));
    CddNode* c = child;
    // A page of 60-pair nodes on level 0: one never taken (it holds the
    // child), the others held and released.
    int perPage = static_cast<int>((CDD_PAGE_BYTES - sizeof(CddPage)) / (sizeof(CddNode) + 60 * sizeof(CddPair)));
    std::vector<CddPair> pairs = alternating(60, 1);
    // The fresh node takes c as a child, which is its only hold on c once the handle below is
    // dropped.
    pairs[1].child = c;
    // No handle ever takes this node, so its count stays 0 while it still holds c.
    CddNode* fresh = dd_makeNode(0, pairs.data(), 60);
    ASSERT_NE(fresh, nullptr);
    {
        std::vector<CddHandle> held;
        // These perPage - 1 nodes fill the rest of the page, leaving no free slot, so
        // dd_collectAll sweeps this manager.
        for (int k = 1; k < perPage; ++k) {
            std::vector<CddPair> p = alternating(60, 2 * k + 1);
            held.emplace_back(dd_makeNode(0, p.data(), 60));
        }
    }
    child = CddHandle();
    EXPECT_EQ(dd_refCount(c), 1);  // held by the fresh node only
    dd_collectAll();
    CddManager* m = cdd_package.managers[60];
    EXPECT_EQ(m->free, perPage);
    EXPECT_EQ(m->live, 0);
    // Sweeping the fresh node gave up its child: c drops to 0 and lies dead in the two-pair
    // manager, waiting for a sweep of its own.
    EXPECT_EQ(dd_refCount(c), 0);
    EXPECT_TRUE(cdd_isDead(dd_regular(c)));
    EXPECT_EQ(cdd_package.managers[2]->dead, 1);
    expectConsistentStore();
}

TEST_F(NodeStore, ReleasedNodeIsRevivedByALookup)
{
    dd_addClocks(3);
    CddNode* child = dd_upperBound(2, 7);
    CddPair pairs[2] = {{child, 3, 0}, {dd_false, CDD_INFINITY, 0}};
    CddNode* parent;
    {
        CddHandle h(dd_makeNode(0, pairs, 2));
        parent = h;
    }
    // Releasing the parent also released its child, so both are dead but still in the store.
    EXPECT_TRUE(cdd_isDead(dd_regular(parent)));
    EXPECT_TRUE(cdd_isDead(dd_regular(child)));
    expectConsistentStore();
    // Asking again finds the dead parent and revives it, together with its reference on the child.
    CddHandle again(dd_makeNode(0, pairs, 2));
    EXPECT_EQ(again.get(), parent);
    EXPECT_FALSE(cdd_isDead(dd_regular(parent)));
    EXPECT_EQ(dd_refCount(child), 1);
    expectConsistentStore();
}

// Make, hold and release nodes at random until several collections and a
// rehash have happened, checking the whole store after every step.
TEST_F(NodeStore, RandomWorkloadKeepsTheStoreConsistent)
{
    int bools = dd_addBoolLevels(2);  // levels 0, 1
    dd_addClocks(3);                  // levels 2, 3, 4
    ASSERT_EQ(bools, 0);
    collectHookCalls = 0;
    rehashHookCalls = 0;
    dd_setCollectHook(countCollect);
    dd_setRehashHook(countRehash);
    std::mt19937 rng(12345);
    std::vector<CddHandle> held;
    // A child must lie on a greater level number than its parent. pick therefore draws from the
    // terminals and the held nodes below the given level, and complements the choice half the
    // time.
    auto pick = [&](int belowLevel) {
        std::vector<CddNode*> c{dd_false, dd_true};
        for (const CddHandle& h : held)
            if (dd_nodeLevel(h) > belowLevel)
                c.push_back(h);
        CddNode* p = c[rng() % c.size()];
        return rng() % 2 ? dd_not(p) : p;
    };
    std::vector<CddHandle> kept;  // small nodes on one level, enough for a rehash
    for (int step = 0; step < 3000; ++step) {
        if (step % 2 == 0)
            kept.emplace_back(dd_upperBound(4, static_cast<RawBound>(step)));
        // Above 120 held nodes the step is always a removal, which keeps the held set bounded.
        unsigned what = held.size() > 120 ? 9 : rng() % 10;
        if (what < 4) {
            // A large node, so that pages fill and collections run soon.
            int level = 2 + static_cast<int>(rng() % 3);
            const int n = 60;
            std::vector<CddPair> pairs;
            RawBound bound = -200;
            for (int k = 0; k < n; ++k) {
                CddNode* c = pick(level);
                // Neighbouring pairs may not share a child, so a repeated child is complemented to
                // make it differ.
                if (k > 0 && c == pairs.back().child)
                    c = dd_not(c);
                // Bounds rise strictly, by 1 to 5 per pair, and the first is at least -199.
                bound += 1 + static_cast<RawBound>(rng() % 5);
                pairs.push_back(CddPair{c, k + 1 == n ? CDD_INFINITY : bound, 0});
            }
            // The first child must be regular; flipping every child fixes that and keeps
            // neighbours distinct.
            if (dd_isComplement(pairs[0].child))
                for (CddPair& p : pairs)
                    p.child = dd_not(p.child);
            CddNode* node = dd_makeNode(level, pairs.data(), n);
            ASSERT_NE(node, nullptr);
            if (rng() % 4)  // the others stay unreferenced until a sweep
                held.emplace_back(node);
        } else if (what < 6) {
            held.emplace_back(dd_upperBound(2 + static_cast<int>(rng() % 3), static_cast<RawBound>(rng() % 50)));
        } else if (what < 7) {
            int level = static_cast<int>(rng() % 2);
            CddNode* node = dd_makeBoolNode(level, pick(level), pick(level));
            ASSERT_NE(node, nullptr);
            held.emplace_back(node);
        } else if (what < 8 && !held.empty()) {
            // Copying a handle adds a second reference to the same node.
            held.push_back(held[rng() % held.size()]);
        } else if (!held.empty()) {
            // Swapping with the last entry drops one reference without shifting the rest.
            size_t k = rng() % held.size();
            held[k] = held.back();
            held.pop_back();
        }
        expectConsistentStore();
        // Stops at the first inconsistent step and names it, instead of piling up failures from
        // later steps.
        if (HasFailure())
            FAIL() << "at step " << step;
    }
    // These checks prove that the workload really went through several collections and a rehash.
    EXPECT_GE(collectHookCalls, 3);
    EXPECT_GE(rehashHookCalls, 1);
    held.clear();
    kept.clear();
    // With every handle dropped, a final collection must still leave a consistent store.
    dd_collectAll();
    expectConsistentStore();
}

TEST_F(NodeStore, FailedNodeAllocationAnswersNullAndKeepsCounts)
{
    dd_addClocks(3);
    CddHandle child(dd_upperBound(2, 7));
    CddPair pairs[2] = {{child.get(), 3, 0}, {dd_false, CDD_INFINITY, 0}};
    cdd_failAllocationAfter(0);  // the new manager's first page fails
    CddNode* n = dd_makeNode(0, pairs, 2);
    cdd_failAllocationAfter(-1);
    // The failed make answers null and takes no reference on the child, whose count stays at the
    // handle's 1.
    EXPECT_EQ(n, nullptr);
    EXPECT_EQ(dd_refCount(child), 1);
    // The failure left an error status, which is cleared by hand before the store is checked.
    cdd_package.errorStatus = 0;
    expectConsistentStore();
}

}  // namespace
