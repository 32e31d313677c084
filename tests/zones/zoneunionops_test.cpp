/*
 * Checks the union-of-zones operations against brute force: each random union is built as a node
 * chain from a Pool, changed by the operation under test, read back with members, and compared
 * point by point on a grid with the set its matrices describe. forRandomCases draws the cases and
 * expectPoints does the grid comparison. Every chain goes back to its Pool after use, so nodes are
 * reused within a test. The memberwise test matches each union operation against the matrix
 * operation applied to every member in order. The last test makes allocation fail at each step in
 * turn and checks the inputs and the pool's node count afterwards.
 */
#include "zones/zoneunionops.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <new>
#include <random>
#include <vector>

#include "zones/union_test_support.h"
#include "zones/zone_test_support.h"

using namespace zonetest;

namespace {

using Points = std::vector<std::vector<int32_t>>;

// Lists the grid on which sets are compared; coordinates are in quarter units, as the check of x1
// <= 2 against q[1] <= 8 below shows, so the grid can tell a strict bound from a non-strict one.
Points gridPoints(uint32_t dim)
{
    Points out;
    forEachQuarterPoint(dim, 3 * static_cast<int32_t>(dim - 1) + 1,
                        [&](const std::vector<int32_t>& q) { out.push_back(q); });
    return out;
}

// Random unions of one to three zones, some overlapping.
std::vector<Matrix> randomZones(std::mt19937& rng, uint32_t dim, int size)
{
    std::vector<Matrix> out;
    for (int k = 0; k < size; ++k)
        out.push_back(randomZone(rng, dim, -3, 3));
    return out;
}

// Runs body(dim, u, v, z) on random unions u and v and a random zone z.
template <typename Body>
void forRandomCases(uint32_t seed, Body body)
{
    // The fixed seed makes the cases repeat from run to run. For n from 0 to 8 the sizes 1 + n % 3
    // and 1 + (n / 3) % 3 go through all nine pairs of one to three members, and later cases
    // repeat that cycle.
    std::mt19937 rng(seed);
    for (uint32_t dim = 2; dim <= 3; ++dim) {
        for (int n = 0; n < 25; ++n) {
            SCOPED_TRACE(testing::Message() << "dim " << dim << " case " << n);
            body(dim, randomZones(rng, dim, 1 + n % 3), randomZones(rng, dim, 1 + (n / 3) % 3),
                 randomZone(rng, dim, -3, 3));
        }
    }
}

template <typename Want>
void expectPoints(const std::vector<Matrix>& got, uint32_t dim, Want want)
{
    // Counting mismatches and checking once keeps a wrong case to one failure instead of one per
    // grid point.
    int mismatches = 0;
    for (const std::vector<int32_t>& q : gridPoints(dim)) {
        if (inAny(got, dim, q) != want(q))
            ++mismatches;
    }
    EXPECT_EQ(mismatches, 0);
}

TEST(ZoneUnionOps, IntersectionsAndConstraints)
{
    // Each part builds the chain afresh from u, because the operations change a in place, and
    // hands its nodes back to the pool before a is reassigned.
    forRandomCases(61, [](uint32_t dim, const std::vector<Matrix>& u, const std::vector<Matrix>& v, const Matrix& z) {
        Pool pool(dim);
        ZoneUnion a{buildChain(u, dim, pool.get()), dim};
        // There is no result to check here; the grid must show exactly the points of u that are
        // also in z.
        zone_unionIntersectZone(&a, z.data(), pool.get());
        expectPoints(members(a.first, dim), dim,
                     [&](const std::vector<int32_t>& q) { return inAny(u, dim, q) && containsQuarters(z, dim, q); });
        pool.giveBack(a.first);

        a = ZoneUnion{buildChain(u, dim, pool.get()), dim};
        const ZoneUnion b{buildChain(v, dim, pool.get()), dim};
        // A result of 0 marks success; b is only read, so both chains are handed back afterwards.
        ASSERT_EQ(zone_unionIntersectUnion(&a, b, pool.get()), 0);
        expectPoints(members(a.first, dim), dim,
                     [&](const std::vector<int32_t>& q) { return inAny(u, dim, q) && inAny(v, dim, q); });
        pool.giveBack(a.first);
        pool.giveBack(b.first);

        // x1 <= 2 on every member, with the same constraint in a batch.
        for (int batch = 0; batch < 2; ++batch) {
            a = ZoneUnion{buildChain(u, dim, pool.get()), dim};
            // Both forms must cut the same set: the single constraint x1 - x0 <= 2 on cell (1, 0),
            // and a batch of one ZoneConstraint holding it. In quarter units the bound 2 is 8.
            const ZoneConstraint c{1, 0, le(2)};
            if (batch)
                zone_unionConstrainAll(&a, &c, 1, pool.get());
            else
                zone_unionConstrain(&a, 1, 0, le(2), pool.get());
            expectPoints(members(a.first, dim), dim,
                         [&](const std::vector<int32_t>& q) { return inAny(u, dim, q) && q[1] <= 8; });
            pool.giveBack(a.first);
        }
    });
}

TEST(ZoneUnionOps, DifferencesInclusionAndEquality)
{
    forRandomCases(62, [](uint32_t dim, const std::vector<Matrix>& u, const std::vector<Matrix>& v, const Matrix& z) {
        Pool pool(dim);
        const ZoneUnion a{buildChain(u, dim, pool.get()), dim};
        const ZoneUnion b{buildChain(v, dim, pool.get()), dim};
        int ok = 0;
        // The differences build new chains from the pool and report success through ok; a and b
        // are left as they are and are reused by every later call.
        ZoneUnion d = zone_unionMinusZone(a, z.data(), &ok, pool.get());
        ASSERT_EQ(ok, 1);
        expectPoints(members(d.first, dim), dim,
                     [&](const std::vector<int32_t>& q) { return inAny(u, dim, q) && !containsQuarters(z, dim, q); });
        pool.giveBack(d.first);

        d = zone_unionMinusUnion(a, b, &ok, pool.get());
        ASSERT_EQ(ok, 1);
        expectPoints(members(d.first, dim), dim,
                     [&](const std::vector<int32_t>& q) { return inAny(u, dim, q) && !inAny(v, dim, q); });
        pool.giveBack(d.first);

        // Inclusion and relation against the grid.
        bool uInV = true, vInU = true, zInU = true, uInZ = true;
        // Inclusion is decided by the grid alone: for example, u lies within v when no grid point
        // is in u and outside v.
        for (const std::vector<int32_t>& q : gridPoints(dim)) {
            const bool inU = inAny(u, dim, q), inV = inAny(v, dim, q);
            const bool inZ = containsQuarters(z, dim, q);
            uInV = uInV && (!inU || inV);
            vInU = vInU && (!inV || inU);
            zInU = zInU && (!inZ || inU);
            uInZ = uInZ && (!inU || inZ);
        }
        EXPECT_EQ(zone_unionIsSubset(a, b, &ok, pool.get()), uInV);
        EXPECT_EQ(zone_unionEquals(a, b, &ok, pool.get()), uInV && vInU);
        EXPECT_TRUE(zone_unionEquals(a, a, &ok, pool.get()));
        // The relation packs two bits: 1 when z lies within the union and 2 when the union lies
        // within z, so 3 means equal sets and 0 means neither.
        EXPECT_EQ(static_cast<uint32_t>(zone_unionRelationToZone(a, z.data(), &ok, pool.get())),
                  (zInU ? 1u : 0u) | (uInZ ? 2u : 0u));
        ASSERT_EQ(ok, 1);
        pool.giveBack(a.first);
        pool.giveBack(b.first);
    });
}

TEST(ZoneUnionOps, ReductionsKeepThePoints)
{
    forRandomCases(63, [](uint32_t dim, const std::vector<Matrix>& u, const std::vector<Matrix>& v, const Matrix&) {
        Pool pool(dim);
        // Duplicates and members inside others: u, v and v's first again.
        std::vector<Matrix> all = u;
        all.insert(all.end(), v.begin(), v.end());
        // Having v[0] twice guarantees at least one member that the reduction must drop, which the
        // EXPECT_LT below relies on.
        all.push_back(v[0]);
        ZoneUnion a{buildChain(all, dim, pool.get()), dim};
        Matrix hull(dim * dim);
        // The hull is taken before any reduction, through a second ZoneUnion that shares a's
        // chain, and is used at the end.
        ASSERT_TRUE(zone_unionHull(ZoneUnion{a.first, dim}, hull.data()));

        zone_unionReduce(&a, pool.get());
        const std::vector<Matrix> reduced = members(a.first, dim);
        EXPECT_LT(reduced.size(), all.size());
        expectPoints(reduced, dim, [&](const std::vector<int32_t>& q) { return inAny(all, dim, q); });
        // After zone_unionReduce no member may be a superset of another; the mask rejects any
        // relation that carries every Superset bit.
        for (size_t i = 0; i < reduced.size(); ++i) {
            for (size_t j = 0; j < reduced.size(); ++j) {
                if (i != j) {
                    EXPECT_NE(zone_relation(reduced[i].data(), reduced[j].data(), dim) & ZoneRelation::Superset,
                              ZoneRelation::Superset);
                }
            }
        }
        // zone_unionReduceByUnion may drop further members, so only the point set is checked, not
        // the count.
        ASSERT_EQ(zone_unionReduceByUnion(&a, pool.get()), 0);
        const std::vector<Matrix> minimal = members(a.first, dim);
        expectPoints(minimal, dim, [&](const std::vector<int32_t>& q) { return inAny(all, dim, q); });
        pool.giveBack(a.first);

        // Adding with pruning: the hull swallows every member, unless one of
        // them is the hull already, and then nothing changes.
        a = ZoneUnion{buildChain(all, dim, pool.get()), dim};
        ASSERT_EQ(zone_unionAddReduced(&a, hull.data(), pool.get()), 0);
        // When the hull is already a member, adding it changes nothing, so the members still equal
        // all; reducing then leaves only the hull.
        if (zone_unionHasZone(a, hull.data()) && zone_unionCount(a) > 1) {
            EXPECT_EQ(members(a.first, dim), all);
            zone_unionReduce(&a, pool.get());
        }
        EXPECT_EQ(members(a.first, dim), std::vector<Matrix>{hull});
        // u[0] lies within the hull, so adding it with pruning keeps a single member.
        ASSERT_EQ(zone_unionAddReduced(&a, u[0].data(), pool.get()), 0);
        EXPECT_EQ(zone_unionCount(a), 1u);
        pool.giveBack(a.first);
    });
}

TEST(ZoneUnionOps, MemberwiseOperationsAndTests)
{
    std::mt19937 rng(64);
    const uint32_t dim = 4;
    Pool pool(dim);
    const std::vector<Matrix> zones = randomZones(rng, dim, 3);
    struct Op
    {
        const char* name;
        void (*onUnion)(ZoneUnion*);
        void (*onMatrix)(RawBound*, uint32_t);
    };
    // Each entry pairs a union operation with the matrix operation on the same clocks and values.
    const Op ops[] = {
        {"delay", zone_unionDelay, zone_delay},
        {"past", zone_unionPast, zone_past},
        {"set", [](ZoneUnion* u) { zone_unionSetClock(u, 2, 3); },
         [](RawBound* m, uint32_t d) { zone_setClock(m, d, 2, 3); }},
        {"release", [](ZoneUnion* u) { zone_unionReleaseClock(u, 1); },
         [](RawBound* m, uint32_t d) { zone_releaseClock(m, d, 1); }},
        {"copy", [](ZoneUnion* u) { zone_unionCopyClock(u, 1, 3); },
         [](RawBound* m, uint32_t d) { zone_copyClock(m, d, 1, 3); }},
        {"shift", [](ZoneUnion* u) { zone_unionShiftClock(u, 3, 2); },
         [](RawBound* m, uint32_t d) { zone_shiftClock(m, d, 3, 2); }},
        {"sum", [](ZoneUnion* u) { zone_unionSetClockSum(u, 2, 1, 4); },
         [](RawBound* m, uint32_t d) { zone_setClockSum(m, d, 2, 1, 4); }},
    };
    for (const Op& op : ops) {
        ZoneUnion u{buildChain(zones, dim, pool.get()), dim};
        op.onUnion(&u);
        std::vector<Matrix> want = zones;
        for (Matrix& m : want)
            op.onMatrix(m.data(), dim);
        // The union operation must equal the matrix operation on every member, in chain order,
        // with no member removed or merged.
        EXPECT_EQ(members(u.first, dim), want) << op.name;
        pool.giveBack(u.first);
    }

    // Counting, membership, copying with node reuse, the hull.
    ZoneUnion u{buildChain(zones, dim, pool.get()), dim};
    EXPECT_EQ(zone_unionCount(u), 3u);
    EXPECT_TRUE(zone_unionHasZone(u, zones[1].data()));
    EXPECT_FALSE(zone_unionHasZone(ZoneUnion{nullptr, dim}, zones[0].data()));
    ZoneUnion copy{buildChain({initMatrix(dim)}, dim, pool.get()), dim};
    ZoneUnionNode* reused = copy.first;
    // Copying into a one-node chain must reuse that node for the first member, so copy.first stays
    // the same.
    ASSERT_EQ(zone_unionCopy(&copy, u, pool.get()), 0);
    EXPECT_EQ(copy.first, reused);
    EXPECT_EQ(members(copy.first, dim), zones);
    ZoneUnion shorter{buildChain({zones[2]}, dim, pool.get()), dim};
    const size_t freeBefore = pool.free();
    ASSERT_EQ(zone_unionCopy(&copy, shorter, pool.get()), 0);
    EXPECT_EQ(members(copy.first, dim), std::vector<Matrix>{zones[2]});
    // Copying one member over three hands the two leftover nodes back to the pool.
    EXPECT_EQ(pool.free(), freeBefore + 2);
    Matrix hull(dim * dim);
    ASSERT_TRUE(zone_unionHull(u, hull.data()));
    // The expected hull is the loosest bound of each cell across the members, that is, the
    // cellwise maximum of the raw words.
    Matrix want = zones[0];
    for (const Matrix& z : zones)
        for (size_t k = 0; k < want.size(); ++k)
            want[k] = std::max(want[k], z[k]);
    EXPECT_EQ(hull, want);
    // An empty union has no hull, and the call reports false.
    EXPECT_FALSE(zone_unionHull(ZoneUnion{nullptr, dim}, hull.data()));

    // Adding the zero and the zone_init zones; the tests over a union.
    ZoneUnion w{nullptr, dim};
    ASSERT_EQ(zone_unionAddZero(&w, pool.get()), 0);
    // The zero zone holds only the origin, so a point with x1 = 5 is outside it until the
    // zone_init member is added.
    const int32_t origin[] = {0, 0, 0, 0}, later[] = {0, 5, 1, 2};
    EXPECT_TRUE(zone_unionContainsPoint(w, origin));
    EXPECT_FALSE(zone_unionContainsPoint(w, later));
    // The zero zone bounds every clock from above.
    EXPECT_FALSE(zone_unionHasNoUpperBounds(w));
    ASSERT_EQ(zone_unionAddInit(&w, pool.get()), 0);
    EXPECT_TRUE(zone_unionContainsPoint(w, later));
    EXPECT_TRUE(zone_unionMayIntersect(w, zones[0].data()));
    Matrix far = initMatrix(dim);
    // Cell (0, 1) at <= -20 means x0 - x1 <= -20, that is, x1 is at least 20; the zero zone, with
    // x1 = 0, cannot meet this.
    ASSERT_TRUE(zone_constrain(far.data(), dim, 0, 1, le(-20)));
    ZoneUnion zero{nullptr, dim};
    ASSERT_EQ(zone_unionAddZero(&zero, pool.get()), 0);
    EXPECT_FALSE(zone_unionMayIntersect(zero, far.data()));
    zone_unionDelay(&w);
    // After delay, neither member bounds any clock from above.
    EXPECT_TRUE(zone_unionHasNoUpperBounds(w));
    for (ZoneUnion* x : {&u, &copy, &shorter, &w, &zero})
        pool.giveBack(x->first);
}

// Exhausted memory at every possible step: the union operations that need
// nodes leave their inputs as documented and every node taken in the pool.
int gBlocksLeft = 0;
int gBlocksGiven = 0;
// Hands out gBlocksLeft blocks, counting each one in gBlocksGiven, then returns nullptr for every
// later request, so allocation fails at a chosen step.
void* limitedAllocate(size_t bytes)
{
    if (gBlocksLeft == 0)
        return nullptr;
    --gBlocksLeft;
    ++gBlocksGiven;
    return ::operator new(bytes, std::nothrow);
}

TEST(ZoneUnionOps, ExhaustedMemory)
{
    std::mt19937 rng(65);
    const uint32_t dim = 3;
    const std::vector<Matrix> u = randomZones(rng, dim, 3), v = randomZones(rng, dim, 2);
    Pool inputs(dim);
    // The inputs live in a pool with no limit, so only the operations under test meet the failing
    // allocator.
    const ZoneUnion a{buildChain(u, dim, inputs.get()), dim};
    const ZoneUnion b{buildChain(v, dim, inputs.get()), dim};
    // Limits 0 to 11 make allocation fail at each successive node request in turn.
    for (int limit = 0; limit < 12; ++limit) {
        SCOPED_TRACE(testing::Message() << "limit " << limit);
        Pool pool(dim);
        pool->allocate = limitedAllocate;
        gBlocksGiven = 0;

        gBlocksLeft = limit;
        int ok = 1;
        ZoneUnion d = zone_unionMinusUnion(a, b, &ok, pool.get());
        if (!ok) {
            EXPECT_EQ(d.first, nullptr);
        }
        pool.giveBack(d.first);
        // Every block the allocator gave out must be back in the pool after giveBack, whether or
        // not the call succeeded.
        EXPECT_EQ(pool.free(), static_cast<size_t>(gBlocksGiven));

        gBlocksLeft = limit;
        ZoneUnion x{nullptr, dim};
        // gBlocksLeft is not reset here, so the copy and the intersection below share whatever
        // remains of the limit.
        const int copied = zone_unionCopy(&x, a, pool.get());
        if (copied == 0) {
            EXPECT_EQ(members(x.first, dim), u);
            const std::vector<Matrix> before = members(x.first, dim);
            // A negative result means the intersection failed, and x must then keep its members.
            if (zone_unionIntersectUnion(&x, b, pool.get()) < 0) {
                EXPECT_EQ(members(x.first, dim), before);
            }
        }
        pool.giveBack(x.first);
        EXPECT_EQ(pool.free(), static_cast<size_t>(gBlocksGiven));
    }
    inputs.giveBack(a.first);
    inputs.giveBack(b.first);
}

}  // namespace
