/*
 * Property tests for the diagram operations. Random zones are combined by and, or, minus and xor.
 * The resulting diagram, its reduction, fused apply-reduce, interval merging, restriction,
 * if-then-else and renaming are then evaluated at every point of a half-integer grid and compared
 * with direct zone membership. RandomSet keeps the zones and operations beside the diagram so the
 * oracle can replay the same combination, and expectSameSet counts the grid points where the two
 * disagree. Further tests look into package internals: live node counts, apply cache slots,
 * messages on stderr, injected allocation failures and collections during walks.
 */
#include <gtest/gtest.h>

#include <random>
#include <string>

#include "diagrams/handle.h"
#include "diagrams/ops.h"
#include "oracle.h"
#include "walker.h"

namespace {

using namespace oracle;

// Points are doubled, so clocks run 0, 1/2, ..., 7. With four clocks and point[0] fixed at 0,
// forEachPoint visits 15^3 = 3375 points.
constexpr int TOP = 14;  // grid points up to 7 in halves

class Operations : public CddPackageTest
{
protected:
    void SetUp() override
    {
        CddPackageTest::SetUp();
        // Four clocks give the six clock-pair levels that the level maps and flag arrays of six
        // entries below rely on. The assertion stops the test unless the call returns 4.
        ASSERT_EQ(dd_addClocks(4), 4);
    }
};

enum class Combine { And, Or, Minus, Xor };

// Only And and Xor reach dd_apply. Or is built by De Morgan from complements, and Minus is And
// with the complemented second operand. The return after the switch is reached only for a value
// outside the enum.
CddNode* combine(CddNode* a, CddNode* b, Combine op)
{
    switch (op) {
    case Combine::And:
        return dd_apply(a, b, CddOp::And);
    case Combine::Or:
        return dd_not(dd_apply(dd_not(a), dd_not(b), CddOp::And));
    case Combine::Minus:
        return dd_apply(a, dd_not(b), CddOp::And);
    case Combine::Xor:
        return dd_apply(a, b, CddOp::Xor);
    }
    return nullptr;
}

// The boolean mirror of the diagram combine, used by the oracle. Its cases must match those of the
// diagram version one for one.
bool combine(bool a, bool b, Combine op)
{
    switch (op) {
    case Combine::And:
        return a && b;
    case Combine::Or:
        return a || b;
    case Combine::Minus:
        return a && !b;
    case Combine::Xor:
        return a != b;
    }
    return false;
}

// A random combination of random zones, with its membership test.
struct RandomSet
{
    // zones[k] is folded into the running result with ops[k - 1], so ops always holds one entry
    // fewer than zones.
    uint32_t dim;
    std::vector<Matrix> zones;
    std::vector<Combine> ops;
    CddHandle diagram;
    CddHandle before;  // the diagram before the last step
    Combine lastOp = Combine::And;

    // Folds left to right in the same order randomSet builds the diagram. For zones A, B, C with
    // ops Or, Minus, a point is in the set when it is in (A or B) and not in C.
    bool contains(const Point& p) const
    {
        bool in = inZone(zones[0], dim, p);
        for (size_t k = 1; k < zones.size(); ++k)
            in = combine(in, inZone(zones[k], dim, p), ops[k - 1]);
        return in;
    }
};

RandomSet randomSet(std::mt19937& rng, uint32_t dim, int zoneCount)
{
    RandomSet s{dim, {}, {}, CddHandle(), CddHandle()};
    s.zones.push_back(randomZone(rng, dim));
    s.diagram = zoneByIntervals(s.zones[0], dim);
    for (int k = 1; k < zoneCount; ++k) {
        s.zones.push_back(randomZone(rng, dim));
        // rng() % 4 picks one of the four enum values in declaration order.
        Combine op = static_cast<Combine>(rng() % 4);
        s.ops.push_back(op);
        CddHandle z = zoneByIntervals(s.zones.back(), dim);
        // The running diagram is saved before it is overwritten, so a test can redo only the final
        // step. With zoneCount 1, before stays an empty handle and lastOp stays And.
        s.before = s.diagram;
        s.lastOp = op;
        s.diagram = combine(s.diagram, z, op);
    }
    return s;
}

void expectSameSet(CddNode* x, const RandomSet& s, const char* what)
{
    // Every disagreeing grid point is counted, not just the first, so the failure message shows
    // how far the diagram is off.
    int wrong = 0;
    forEachPoint(s.dim, TOP, [&](const Point& p) {
        if (evaluate(x, p) != s.contains(p))
            ++wrong;
    });
    EXPECT_EQ(wrong, 0) << what << " disagrees at " << wrong << " points";
}

TEST_F(Operations, ApplyAndReduceAgreeWithZoneMembership)
{
    std::mt19937 rng(7);
    // Requiring more than 30 of 60 mixed trials keeps the agreement checks from passing on
    // trivially empty or full sets.
    int mixed = 0;  // trials whose set is neither empty nor everything
    for (int trial = 0; trial < 60; ++trial) {
        // Dimensions cycle through 2..4 and zone counts through 2..6.
        uint32_t dim = 2 + trial % 3;
        RandomSet s = randomSet(rng, dim, 2 + trial % 5);
        int in = 0, out = 0;
        forEachPoint(dim, TOP, [&](const Point& p) { (s.contains(p) ? in : out)++; });
        mixed += in > 0 && out > 0;
        expectSameSet(s.diagram, s, "apply");
        CddHandle r = dd_reduce(s.diagram);
        expectSameSet(r, s, "reduce");
        EXPECT_TRUE(allPathsFeasible(r, dim));
        // A reduced diagram keeps every feasible interval: reducing it again
        // changes nothing.
        EXPECT_EQ(dd_reduce(r), r.get());
        // Stops at the first failing trial and reports its index, instead of repeating failures
        // for later trials.
        if (HasFailure())
            FAIL() << "trial " << trial;
    }
    EXPECT_GT(mixed, 30);
    expectConsistentStore();
}

TEST_F(Operations, ApplyReduceEqualsReduceOfApply)
{
    std::mt19937 rng(11);
    for (int trial = 0; trial < 40; ++trial) {
        uint32_t dim = 2 + trial % 3;
        RandomSet s = randomSet(rng, dim, 3 + trial % 3);
        // Rebuilds the last operand from its stored matrix, so the final step can be redone with
        // dd_applyReduce.
        CddHandle z = zoneByIntervals(s.zones.back(), dim);
        CddNode *a = s.before, *b = z;
        CddHandle fused;
        // Mirrors combine case for case, with the fused operation in place of dd_apply.
        switch (s.lastOp) {
        case Combine::And:
            fused = dd_applyReduce(a, b, CddOp::And);
            break;
        case Combine::Or:
            fused = dd_not(dd_applyReduce(dd_not(a), dd_not(b), CddOp::And));
            break;
        case Combine::Minus:
            fused = dd_applyReduce(a, dd_not(b), CddOp::And);
            break;
        case Combine::Xor:
            fused = dd_applyReduce(a, b, CddOp::Xor);
            break;
        }
        expectSameSet(fused, s, "applyReduce");
        EXPECT_TRUE(allPathsFeasible(fused, dim));
        CddHandle reduced = dd_reduce(s.diagram);
        // Checked by equivalence rather than by pointer, since only set equality between the fused
        // and the two-step results is required.
        EXPECT_TRUE(dd_equivalent(fused, reduced));
        if (HasFailure())
            FAIL() << "trial " << trial;
    }
}

TEST_F(Operations, MergeIntervalsKeepsTheSetWithNoMoreEdges)
{
    std::mt19937 rng(13);
    for (int trial = 0; trial < 30; ++trial) {
        uint32_t dim = 2 + trial % 3;
        RandomSet s = randomSet(rng, dim, 2 + trial % 4);
        CddHandle merged = dd_mergeIntervals(s.diagram);
        expectSameSet(merged, s, "mergeIntervals");
        EXPECT_TRUE(dd_equivalent(merged, s.diagram));
        // Merging may join adjacent intervals but must never add edges.
        EXPECT_LE(dd_edgeCount(merged), dd_edgeCount(s.diagram));
        if (HasFailure())
            FAIL() << "trial " << trial;
    }
}

TEST_F(Operations, ComplementaryOperandsMakeNoNode)
{
    CddHandle a = dd_interval(0, 3, 9);
    auto live = [] {
        // Sums the live counters of the boolean manager and of every manager present for indices
        // 2..maxPairs.
        int n = cdd_package.boolManager->live;
        for (int k = 2; k <= cdd_package.maxPairs; ++k)
            if (cdd_package.managers[k])
                n += cdd_package.managers[k]->live;
        return n;
    };
    // Equal totals before and after show that these applies, each decided by complement, equality
    // or a terminal operand, allocate no node.
    int before = live();
    EXPECT_EQ(dd_apply(a, dd_not(a), CddOp::And), dd_false);
    EXPECT_EQ(dd_apply(a, dd_not(a), CddOp::Xor), dd_true);
    EXPECT_EQ(dd_apply(a, a, CddOp::Xor), dd_false);
    EXPECT_EQ(dd_apply(a, dd_true, CddOp::And), a.get());
    EXPECT_EQ(dd_apply(dd_true, a, CddOp::Xor), dd_not(a));
    EXPECT_EQ(live(), before);
}

TEST_F(Operations, BothOperandOrdersShareOneCacheEntry)
{
    CddHandle a = dd_interval(0, 3, 9);
    CddHandle b = dd_upperBound(1, 11);
    // Counts cache slots whose first operand is set.
    auto inUse = [] {
        int n = 0;
        for (int k = 0; k < cdd_package.cacheSize; ++k)
            n += cdd_package.applyCache[k].a != nullptr;
        return n;
    };
    CddHandle ab = dd_apply(a, b, CddOp::And);
    int entries = inUse();
    EXPECT_GE(entries, 1);
    // Swapping the operands must hit the same slot: same result, and no new slot in use.
    EXPECT_EQ(dd_apply(b, a, CddOp::And), ab.get());
    EXPECT_EQ(inUse(), entries);
    // The slot stores the operand with the smaller key first, whichever order the call used.
    CddNode* lo = cdd_key(a) < cdd_key(b) ? a.get() : b.get();
    CddNode* hi = lo == a.get() ? b.get() : a.get();
    const CddCacheEntry& e = cdd_applySlot(lo, hi, CddOp::And);
    EXPECT_EQ(e.a, lo);
    EXPECT_EQ(e.b, hi);
    EXPECT_EQ(e.result, ab.get());
}

TEST_F(Operations, ContradictionAcrossLevelsIsRemovedByReduce)
{
    // x1 <= 1, x2 - x1 <= 0, x2 > 1
    CddHandle c1 = dd_pairBound(1, 0, 3);
    CddHandle c2 = dd_pairBound(2, 1, 1);
    CddHandle c3 = dd_not(dd_pairBound(2, 0, 3));
    CddHandle x = dd_apply(c1, c2, CddOp::And);
    x = dd_apply(x, c3, CddOp::And);
    // Each constraint is satisfiable on its own level, so the conjunction is not the false
    // terminal. Only reduce, which combines the bounds along a path, finds that x1 <= 1, x2 <= x1
    // and x2 > 1 cannot all hold.
    EXPECT_NE(x.get(), dd_false);
    EXPECT_EQ(dd_reduce(x), dd_false);
    EXPECT_FALSE(allPathsFeasible(x, 3));
}

// A child shared by two intervals of its parent, reduced on both paths.
TEST_F(Operations, SharedChildKeepsEveryFeasibleInterval)
{
    // Levels: 0 = (1,0), 1 = (2,0), 2 = (2,1), 3 = (3,0), 4 = (3,1), 5 = (3,2).
    CddHandle diff = dd_interval(2, 1, 3);   // 0 < x2 - x1 <= 1
    CddHandle third = dd_interval(4, 3, 7);  // 1 < x3 - x1 <= 3
    CddHandle shared = dd_apply(diff, third, CddOp::And);
    struct Case
    {
        const char* name;
        RawBound upper;  // x2 <= upper, above the shared node's parent
        bool changes;
    };
    // On x1 <= 2 and on x1 > 4 the shared node is feasible either way, unless
    // x2 is kept below what its lower interval needs.
    for (Case c : {Case{"free", CDD_INFINITY, false}, Case{"x2 <= 20", 41, false}, Case{"x2 <= 3", 7, true}}) {
        // The parent is built directly so that one child sits under two intervals: x1 <= 2 and x1
        // > 4, with false for 2 < x1 <= 4.
        CddPair pairs[3] = {{shared.get(), 5, 0}, {dd_false, 9, 0}, {shared.get(), CDD_INFINITY, 0}};
        CddHandle parent = cdd_makeNormalised(0, pairs, 3);
        CddHandle top = parent;
        if (c.upper != CDD_INFINITY) {
            // Level 1 is x2 - x0. Raw 7 gives x2 <= 3, and on the x1 > 4 branch the shared node
            // needs x2 > x1 > 4, so that interval becomes infeasible and reduce must change the
            // diagram. Raw 41 gives x2 <= 20, which leaves both branches feasible.
            CddHandle bound = dd_upperBound(1, c.upper);
            top = dd_apply(parent, bound, CddOp::And);
        }
        CddHandle r = dd_reduce(top);
        if (c.changes)
            EXPECT_NE(r.get(), top.get()) << c.name;
        else
            EXPECT_EQ(r.get(), top.get()) << c.name;
        EXPECT_TRUE(allPathsFeasible(r, 4)) << c.name;
        EXPECT_EQ(dd_reduce(r), r.get()) << c.name;
        int wrong = 0;
        // Compares the reduced diagram with the unreduced one, so reduction must keep the set
        // exactly.
        forEachPoint(4, TOP, [&](const Point& p) { wrong += evaluate(r, p) != evaluate(top, p); });
        EXPECT_EQ(wrong, 0) << c.name;
    }
}

TEST_F(Operations, IntervalBuildersCoverTheirValues)
{
    struct Case
    {
        int i, j;
        RawBound lower, upper;
    };
    // The cases cover a missing lower bound, an infinite upper bound, a pair with i < j, and equal
    // bounds. Raw 6 as both lower and upper gives v >= 3 and v < 3, which is empty.
    for (Case c : {Case{1, 0, CDD_NO_LOWER, 5}, Case{1, 0, 2, CDD_INFINITY}, Case{2, 1, -3, 4}, Case{1, 2, 1, 7},
                   Case{0, 3, CDD_NO_LOWER, 1}, Case{3, 2, 6, 6}}) {
        CddHandle x = dd_pairInterval(c.i, c.j, c.lower, c.upper);
        int wrong = 0;
        forEachPoint(4, TOP, [&](const Point& p) {
            int v = p[c.i] - p[c.j];
            // A value is inside when it lies within the upper bound and outside the lower bound,
            // so the interval is open below and closed or open above as the raw bounds say.
            bool expected = within(v, c.upper) && (c.lower == CDD_NO_LOWER || !within(v, c.lower));
            wrong += evaluate(x, p) != expected;
        });
        EXPECT_EQ(wrong, 0) << c.i << "," << c.j << " (" << c.lower << ", " << c.upper << "]";
    }
    EXPECT_EQ(dd_upperBound(0, CDD_INFINITY), dd_true);
    EXPECT_EQ(dd_upperBound(0, CDD_NO_LOWER), dd_false);
    EXPECT_EQ(dd_interval(0, 7, 7), dd_false);
    EXPECT_EQ(dd_pairBound(2, 0, 9), dd_pairInterval(2, 0, CDD_NO_LOWER, 9));
    // The first child of an upper bound is true, so it is handed out
    // complemented over a regular first child.
    CddNode* u = dd_upperBound(0, 5);
    // The returned edge is complemented, and the regular node it points to has false as its first
    // child.
    EXPECT_TRUE(dd_isComplement(u));
    int n = 0;
    EXPECT_EQ(dd_nodePairs(u, &n)[0].child, dd_false);
}

TEST_F(Operations, RestrictIfThenElseAndEquivalence)
{
    std::mt19937 rng(3);
    RandomSet s = randomSet(rng, 3, 3);
    CddHandle cond = dd_pairInterval(2, 1, -2, 3);
    CddHandle other = dd_interval(0, 1, 8);
    CddHandle ite = dd_ifThenElse(cond, s.diagram, other);
    // Level 1 is x2 - x0. Raw 2 as the lower bound gives x2 >= 1 and raw 9 gives x2 <= 4, which is
    // the range checked with p[2] below.
    CddHandle restricted = dd_restrict(s.diagram, 1, 2, 9);
    // Restricting to the whole line must return the very same node.
    EXPECT_EQ(dd_restrict(s.diagram, 1, CDD_NO_LOWER, CDD_INFINITY), s.diagram.get());
    int wrong = 0;
    forEachPoint(3, TOP, [&](const Point& p) {
        bool c = evaluate(cond, p);
        wrong += evaluate(ite, p) != (c ? s.contains(p) : evaluate(other, p));
        bool in = within(p[2], 9) && !within(p[2], 2);
        wrong += evaluate(restricted, p) != (in && s.contains(p));
    });
    EXPECT_EQ(wrong, 0);
    // Equivalence sees through infeasible paths.
    CddHandle c1 = dd_pairBound(1, 0, 3);
    CddHandle c2 = dd_pairBound(2, 1, 1);
    CddHandle both = dd_apply(c1, c2, CddOp::And);
    CddHandle x2big = dd_not(dd_pairBound(2, 0, 3));
    CddHandle empty = dd_apply(both, x2big, CddOp::And);
    EXPECT_TRUE(dd_equivalent(empty, dd_false));
    EXPECT_FALSE(dd_equivalent(both, dd_false));
    EXPECT_TRUE(dd_equivalent(s.diagram, s.diagram));
}

TEST_F(Operations, ReplaceRenamesClocks)
{
    std::mt19937 rng(5);
    RandomSet s = randomSet(rng, 4, 3);
    // Levels stay in place while only clocks 1..3 are rotated.
    int levelMap[6] = {0, 1, 2, 3, 4, 5};
    int clockMap[4] = {0, 2, 3, 1};  // x1 -> x2, x2 -> x3, x3 -> x1
    CddHandle renamed = dd_replace(s.diagram, levelMap, clockMap);
    int wrong = 0;
    forEachPoint(4, TOP, [&](const Point& p) {
        Point q{0, p[2], p[3], p[1]};  // the value of old clock k is p[clockMap[k]]
        wrong += evaluate(renamed, p) != s.contains(q);
    });
    EXPECT_EQ(wrong, 0);
}

TEST_F(Operations, BooleanLevelsCombineWithClockLevels)
{
    // The return value is the first of the two new boolean levels.
    int b = dd_addBoolLevels(2);
    CddHandle v0 = dd_boolVar(b), v1 = dd_boolVar(b + 1);
    CddHandle zone = dd_pairInterval(1, 0, 2, 8);
    CddHandle x = dd_apply(v0, zone, CddOp::And);
    CddHandle onlyV1 = dd_apply(v1, dd_not(v0), CddOp::And);
    // Or by De Morgan: (v0 and zone) or (v1 and not v0).
    x = dd_not(dd_apply(dd_not(x), dd_not(onlyV1), CddOp::And));
    CddHandle r = dd_reduce(x);
    CddHandle fused = dd_not(dd_applyReduce(dd_not(x), dd_not(onlyV1), CddOp::And));
    // The two boolean levels exchanged.
    std::vector<int> levelMap(dd_levelCount());
    for (int l = 0; l < dd_levelCount(); ++l)
        levelMap[l] = l;
    std::swap(levelMap[b], levelMap[b + 1]);
    int clockMap[5] = {0, 1, 2, 3, 4};
    CddHandle swapped = dd_replace(x, levelMap.data(), clockMap);
    int wrong = 0;
    // The loop runs through all four assignments of the two boolean levels.
    for (int bits = 0; bits < 4; ++bits) {
        std::vector<int> booleans(dd_levelCount(), 0);
        booleans[b] = bits & 1;
        booleans[b + 1] = bits >> 1;
        std::vector<int> exchanged = booleans;
        std::swap(exchanged[b], exchanged[b + 1]);
        forEachPoint(2, TOP, [&](const Point& p) {
            // Raw 2 as the lower bound and raw 8 as the upper bound give 1 <= x1 < 4.
            bool expected = (booleans[b] && within(p[1], 8) && !within(p[1], 2)) || (booleans[b + 1] && !booleans[b]);
            wrong += evaluate(x, p, booleans) != expected;
            wrong += evaluate(r, p, booleans) != expected;
            wrong += evaluate(fused, p, booleans) != expected;
            wrong += evaluate(swapped, p, exchanged) != expected;
        });
    }
    EXPECT_EQ(wrong, 0);
    // A boolean variable node has exactly two edges, low and high.
    EXPECT_EQ(dd_edgeCount(v0), 2);
}

TEST_F(Operations, CountsContainmentAndCheck)
{
    CddHandle a = dd_interval(0, 3, 9);  // 3 pairs
    CddHandle b = dd_upperBound(1, 11);  // 2 pairs
    CddHandle ab = dd_apply(a, b, CddOp::And);
    // The two operands lie on different levels with nothing shared, so the conjunction chains
    // them: 2 nodes and 3 + 2 = 5 edges.
    EXPECT_EQ(dd_nodeCount(ab), 2);
    EXPECT_EQ(dd_edgeCount(ab), 5);
    EXPECT_EQ(dd_nodeCount(dd_true), 0);
    testing::internal::CaptureStderr();
    // A null argument returns -18 and prints the error line once per call, as captured below.
    EXPECT_EQ(dd_nodeCount(nullptr), -18);
    EXPECT_EQ(dd_edgeCount(nullptr), -18);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "CDD Error: -18\nCDD Error: -18\n");
    // The marks are cleared again: a second count agrees.
    EXPECT_EQ(dd_nodeCount(ab), 2);

    // Containment of zones: 2 <= x1 <= 4 and x2 <= 5 inside ab.
    Matrix z(9);
    // Raw 9 gives x1 <= 4, raw -3 on (0,1) gives x1 >= 2, and raw 11 gives x2 <= 5. This zone lies
    // inside 1 < x1 <= 4 and x2 <= 5.
    zone_init(z.data(), 3);
    ASSERT_TRUE(zone_constrain(z.data(), 3, 1, 0, 9));
    ASSERT_TRUE(zone_constrain(z.data(), 3, 0, 1, -3));
    ASSERT_TRUE(zone_constrain(z.data(), 3, 2, 0, 11));
    EXPECT_TRUE(dd_containsZone(ab, z.data(), 3));
    zone_init(z.data(), 3);
    ASSERT_TRUE(zone_constrain(z.data(), 3, 1, 0, 9));
    // With only x1 <= 4, x1 can be 0, which lies outside the lower interval of a.
    EXPECT_FALSE(dd_containsZone(ab, z.data(), 3));
    EXPECT_TRUE(dd_containsZone(dd_true, z.data(), 3));
    EXPECT_FALSE(dd_containsZone(dd_false, z.data(), 3));
    // A level whose clocks are not both below the dimension.
    EXPECT_FALSE(dd_containsZone(ab, z.data(), 2));

    int flags[6] = {0, 0, 0, 0, 0, 0};
    // The flags mark the levels that involve clock 2: (2,0), (2,1) and (3,2), which are levels 1,
    // 2 and 5.
    dd_clockLevels(flags, 2);
    EXPECT_EQ(std::vector<int>(flags, flags + 6), (std::vector<int>{0, 1, 1, 0, 0, 1}));

    testing::internal::CaptureStderr();
    dd_check(ab);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    // A child whose count was lost is reported.
    CddNode* child = dd_regular(b);
    uint32_t saved = child->info;
    // Clearing the count bits of b's node, which is a child in ab, makes dd_check report it. The
    // saved value is restored so the store is left as it was for the rest of the fixture.
    child->info &= ~CDD_COUNT_MASK;
    testing::internal::CaptureStderr();
    dd_check(ab);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "Invalid CDD\n");
    child->info = saved;
}

TEST_F(Operations, FailedAllocationAnswersNullUpwards)
{
    std::mt19937 rng(17);
    RandomSet s = randomSet(rng, 4, 2);
    CddHandle z = zoneByIntervals(randomZone(rng, 4), 4);
    for (long fail = 0; fail < 6; ++fail) {
        // Flushing first forces apply to recompute and allocate, so each failure point from 0 to 5
        // allocations is actually reached.
        cdd_flushCaches();
        cdd_failAllocationAfter(fail);
        testing::internal::CaptureStderr();
        CddNode* r = dd_apply(s.diagram, dd_not(z), CddOp::And);
        std::string err = testing::internal::GetCapturedStderr();
        // The failure limit is cleared before any assertion, so a failing expectation cannot leave
        // allocation broken for later code.
        cdd_failAllocationAfter(-1);
        if (r)
            continue;  // the failed allocation was not needed
        EXPECT_EQ(err, "CDD Error: -1\n");
        // After a failed apply, the store must still be consistent, with no half-built nodes
        // counted as live.
        expectConsistentStore();
    }
    // The package works on after the failures.
    CddHandle r = dd_apply(s.diagram, dd_not(z), CddOp::And);
    EXPECT_NE(r.get(), nullptr);
    expectConsistentStore();
}

}  // namespace

namespace {

// Many combinations built and dropped, so that collections run inside the
// walks of apply and reduce: every answer still agrees with the oracle.
TEST_F(Operations, CollectionsInsideWalksKeepResultsIntact)
{
    std::mt19937 rng(31);
    int start = cdd_package.collections;
    // Runs at least 100 trials and at most 400. Between those limits it stops once five or more
    // collections have happened.
    for (int trial = 0; trial < 400 && (trial < 100 || cdd_package.collections - start < 5); ++trial) {
        RandomSet s = randomSet(rng, 4, 6);
        CddHandle r = dd_reduce(s.diagram);
        int wrong = 0;
        // The smaller grid, 9^3 = 729 points with four clocks, keeps the many trials cheap.
        forEachPoint(4, 8, [&](const Point& p) {
            bool in = s.contains(p);
            wrong += evaluate(s.diagram, p) != in;
            wrong += evaluate(r, p) != in;
        });
        EXPECT_EQ(wrong, 0) << "trial " << trial;
        // Checking the whole store only every 50 trials keeps the run affordable.
        if (trial % 50 == 0)
            expectConsistentStore();
        if (HasFailure())
            FAIL() << "trial " << trial;
    }
    EXPECT_GE(cdd_package.collections - start, 5);
    expectConsistentStore();
}

}  // namespace
