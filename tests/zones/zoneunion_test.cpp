#include "zones/zoneunion.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <new>
#include <random>
#include <tuple>
#include <vector>

#include "zones/dbm.h"
#include "zones/extrapolation.h"
#include "zones/packed.h"
#include "zones/union_test_support.h"
#include "zones/zone_test_support.h"

using namespace zonetest;

namespace {

// Checks on the quarter-point grid that the pieces are closed, non-empty
// matrices inside the zone and that a point is in some piece exactly when
// want(point) holds.
template <typename Want>
void expectCovers(const std::vector<Matrix>& pieces, const Matrix& zone, uint32_t dim, Want want)
{
    for (const Matrix& p : pieces) {
        Matrix closed = p;
        ASSERT_TRUE(naiveClose(closed, dim));
        ASSERT_EQ(closed, p);
        ASSERT_EQ(zone_relation(zone.data(), p.data(), dim) & ZoneRelation::Superset, ZoneRelation::Superset);
    }
    const int32_t top = 3 * static_cast<int32_t>(dim - 1) + 1;
    int mismatches = 0;
    forEachQuarterPoint(dim, top, [&](const std::vector<int32_t>& q) {
        bool inPiece = false;
        for (const Matrix& p : pieces)
            inPiece = inPiece || containsQuarters(p, dim, q);
        if (inPiece != want(q))
            ++mismatches;
    });
    EXPECT_EQ(mismatches, 0);
}

TEST(ZoneUnion, SubtractingAZoneFromItselfIsEmpty)
{
    std::mt19937 rng(51);
    for (uint32_t dim = 1; dim <= 6; ++dim) {
        Pool pool(dim);
        for (int n = 0; n < 50; ++n) {
            const Matrix a = dim == 1 ? Matrix{ZONE_ZERO_BOUND} : randomZone(rng, dim);
            int ok = 7;
            EXPECT_EQ(zone_subtractZone(a.data(), a.data(), dim, &ok, pool.get()), nullptr);
            EXPECT_EQ(ok, 1);
        }
    }
}

TEST(ZoneUnion, SubtractingADisjointZoneGivesOneCopy)
{
    std::mt19937 rng(52);
    int tried = 0;
    for (uint32_t dim = 2; dim <= 6; ++dim) {
        Pool pool(dim);
        for (int n = 0; n < 50; ++n) {
            Matrix a = randomZone(rng, dim), b = randomZone(rng, dim);
            if (!zone_constrain(a.data(), dim, 1, 0, le(2)) || !zone_constrain(b.data(), dim, 0, 1, le(-3)))
                continue;
            int ok = 0;
            ZoneUnionNode* r = zone_subtractZone(a.data(), b.data(), dim, &ok, pool.get());
            EXPECT_EQ(ok, 1);
            ASSERT_EQ(members(r, dim), std::vector<Matrix>{a});
            pool.giveBack(r);
            ++tried;
        }
    }
    EXPECT_GT(tried, 50);
}

TEST(ZoneUnion, ZoneMinusZoneCoversTheDifference)
{
    std::mt19937 rng(53);
    for (uint32_t dim = 2; dim <= 4; ++dim) {
        Pool pool(dim);
        std::uniform_int_distribution<uint32_t> clock(0, dim - 1);
        for (int n = 0; n < (dim == 4 ? 15 : 40); ++n) {
            SCOPED_TRACE(testing::Message() << "dim " << dim << " case " << n);
            const Matrix a = randomZone(rng, dim, -3, 3);
            // b: a random zone, or a cut into a.
            Matrix b = n % 2 ? randomZone(rng, dim, -3, 3) : a;
            if (n % 2 == 0) {
                for (int c = 0; c < 2; ++c) {
                    const uint32_t i = clock(rng), j = clock(rng);
                    if (i != j)
                        zone_constrain(b.data(), dim, i, j, randomBound(rng, -3, 3));
                }
                if (zone_isEmpty(b.data(), dim))
                    b = a;
            }
            int ok = 0;
            ZoneUnionNode* r = zone_subtractZone(a.data(), b.data(), dim, &ok, pool.get());
            ASSERT_EQ(ok, 1);
            std::vector<uint32_t> bits(1 + dim * dim / 32);
            EXPECT_LE(chainLength(r), zone_minimalGraph(b.data(), dim, bits.data()));
            expectCovers(members(r, dim), a, dim, [&](const std::vector<int32_t>& q) {
                return containsQuarters(a, dim, q) && !containsQuarters(b, dim, q);
            });
            pool.giveBack(r);
        }
    }
}

// A small union of random zones, some cut out of the minuend itself.
std::vector<Matrix> randomUnion(std::mt19937& rng, const Matrix& a, uint32_t dim, int size)
{
    std::vector<Matrix> out;
    std::uniform_int_distribution<uint32_t> clock(0, dim - 1);
    for (int k = 0; k < size; ++k) {
        Matrix b = k % 2 ? randomZone(rng, dim, -3, 3) : a;
        const uint32_t i = clock(rng), j = clock(rng);
        if (i != j && !zone_constrain(b.data(), dim, i, j, randomBound(rng, -3, 3)))
            b = randomZone(rng, dim, -3, 3);
        out.push_back(b);
    }
    return out;
}

// The random cases of the subtractions from and of unions: for dimensions 2
// to 4 (cases4 at 4, cases below), a zone a and a union of one to three
// zones around it (randomUnion), with a pool of the dimension.
template <typename Body>
void forUnionCases(unsigned seed, int cases, int cases4, Body body)
{
    std::mt19937 rng(seed);
    for (uint32_t dim = 2; dim <= 4; ++dim) {
        Pool pool(dim);
        for (int n = 0; n < (dim == 4 ? cases4 : cases); ++n) {
            SCOPED_TRACE(testing::Message() << "dim " << dim << " case " << n);
            const Matrix a = randomZone(rng, dim, -3, 3);
            const std::vector<Matrix> u = randomUnion(rng, a, dim, 1 + n % 3);
            body(rng, pool, dim, n, a, u);
        }
    }
}

TEST(ZoneUnion, ZoneMinusUnionCoversTheDifference)
{
    forUnionCases(54, 30, 12,
                  [](std::mt19937&, Pool& pool, uint32_t dim, int, const Matrix& a, const std::vector<Matrix>& u) {
                      ZoneUnionNode* chain = buildChain(u, dim, pool.get());
                      int ok = 0;
                      ZoneUnionNode* r = zone_subtractUnion(a.data(), chain, dim, &ok, pool.get());
                      pool.giveBack(chain);
                      ASSERT_EQ(ok, 1);
                      expectCovers(members(r, dim), a, dim, [&](const std::vector<int32_t>& q) {
                          return containsQuarters(a, dim, q) && !inAny(u, dim, q);
                      });
                      pool.giveBack(r);
                  });
}

// Checks that the closed pieces after are the union before less sub.
void expectUnionMinus(const std::vector<Matrix>& after, const std::vector<Matrix>& before, const Matrix& sub,
                      uint32_t dim)
{
    expectCovers(after, initMatrix(dim), dim, [&](const std::vector<int32_t>& q) {
        return inAny(before, dim, q) && !containsQuarters(sub, dim, q);
    });
}

TEST(ZoneUnion, UnionMinusZoneInPlace)
{
    forUnionCases(
        55, 30, 12,
        [](std::mt19937& rng, Pool& pool, uint32_t dim, int, const Matrix& a, const std::vector<Matrix>& before) {
            const Matrix sub = randomUnion(rng, a, dim, 1)[0];
            ZoneUnion u{buildChain(before, dim, pool.get()), dim};
            const int result = zone_unionSubtractZone(&u, sub.data(), pool.get());
            const std::vector<Matrix> after = members(u.first, dim);
            pool.giveBack(u.first);
            ASSERT_EQ(result, 0);
            expectUnionMinus(after, before, sub, dim);
        });
}

// Subtracting by the cuts leaves the same set as by the minimal graph, and
// never more pieces than the cuts of the graph: on random unions and
// subtrahends, among them ones cut out of the members, ones that include or
// miss them, and the past of a member (whose cuts are few and many bounds
// derived).
TEST(ZoneUnion, SubtractingByCutsLeavesTheSameSet)
{
    forUnionCases(
        57, 60, 30,
        [](std::mt19937& rng, Pool& pool, uint32_t dim, int n, const Matrix& a, const std::vector<Matrix>& before) {
            Matrix sub = randomUnion(rng, a, dim, 1)[0];
            if (n % 4 == 1)
                zone_past(sub.data(), dim);
            if (n % 4 == 2)
                sub = initMatrix(dim);
            ZoneUnion byCuts{buildChain(before, dim, pool.get()), dim};
            ZoneUnion byGraph{buildChain(before, dim, pool.get()), dim};
            const int cutResult = zone_unionSubtractZoneByCuts(&byCuts, sub.data(), pool.get());
            const int graphResult = zone_unionSubtractZone(&byGraph, sub.data(), pool.get());
            const std::vector<Matrix> cut = members(byCuts.first, dim);
            const std::vector<Matrix> graph = members(byGraph.first, dim);
            pool.giveBack(byCuts.first);
            pool.giveBack(byGraph.first);
            ASSERT_EQ(cutResult, 0);
            ASSERT_EQ(graphResult, 0);
            EXPECT_LE(cut.size(), graph.size() + before.size());
            expectUnionMinus(cut, before, sub, dim);
            expectUnionMinus(graph, before, sub, dim);
        });
}

TEST(ZoneUnion, SubtractUnionBoundaries)
{
    // An empty union takes nothing away, also for a matrix without clocks.
    for (uint32_t dim : {1u, 3u}) {
        Pool pool(dim);
        const Matrix a = dim == 1 ? Matrix{ZONE_ZERO_BOUND} : initMatrix(dim);
        int ok = 0;
        ZoneUnionNode* r = zone_subtractUnion(a.data(), nullptr, dim, &ok, pool.get());
        EXPECT_EQ(ok, 1);
        ASSERT_EQ(members(r, dim), std::vector<Matrix>{a}) << dim;
        pool.giveBack(r);
    }
    // A union that holds the minuend leaves nothing; so does any union at
    // dimension 1.
    std::mt19937 rng(56);
    Pool pool(4);
    const Matrix a = randomZone(rng, 4);
    const std::vector<Matrix> u = {randomZone(rng, 4), initMatrix(4)};
    ZoneUnionNode* chain = buildChain(u, 4, pool.get());
    int ok = 0;
    EXPECT_EQ(zone_subtractUnion(a.data(), chain, 4, &ok, pool.get()), nullptr);
    EXPECT_EQ(ok, 1);
    pool.giveBack(chain);

    Pool one(1);
    const Matrix point{ZONE_ZERO_BOUND};
    ZoneUnionNode* single = zone_nodeFromZone(point.data(), 1, one.get());
    EXPECT_EQ(zone_subtractUnion(point.data(), single, 1, &ok, one.get()), nullptr);
    ZoneUnion pu{single, 1};
    EXPECT_EQ(zone_unionSubtractZone(&pu, point.data(), one.get()), 0);
    EXPECT_EQ(pu.first, nullptr);
    EXPECT_EQ(one.free(), 1u);
}

// An allocator that gives a fixed number of blocks and then none.
int gBlocksLeft = 0;
int gBlocksGiven = 0;
void* limitedAllocate(size_t bytes)
{
    if (gBlocksLeft == 0)
        return nullptr;
    --gBlocksLeft;
    ++gBlocksGiven;
    return ::operator new(bytes, std::nothrow);
}

// The nodes on the free list, each counted once: a node given back twice
// closes a loop, and the count then stops one past bound.
size_t freeNodes(const ZoneNodePool* pool, size_t bound)
{
    size_t n = 0;
    for (const ZoneUnionNode* node = pool->freeList; node != nullptr && n <= bound; node = node->next)
        ++n;
    return n;
}

TEST(ZoneUnion, FailingAllocatorLeavesEveryNodeInThePool)
{
    // x1, x2 in [0, 10] minus two boxes inside it: several pieces per step.
    const uint32_t dim = 3;
    Matrix a = initMatrix(dim);
    ASSERT_TRUE(zone_constrain(a.data(), dim, 1, 0, le(10)));
    ASSERT_TRUE(zone_constrain(a.data(), dim, 2, 0, le(10)));
    using Cut = std::tuple<uint32_t, uint32_t, int32_t>;
    const Cut box1[] = {{1, 0, 6}, {0, 1, -2}, {2, 0, 6}, {0, 2, -2}};
    const Cut box2[] = {{1, 0, 9}, {0, 1, -4}, {2, 0, 4}, {0, 2, -1}};
    Matrix b1 = a, b2 = a;
    for (auto [i, j, c] : box1)
        ASSERT_TRUE(zone_constrain(b1.data(), dim, i, j, le(c)));
    for (auto [i, j, c] : box2)
        ASSERT_TRUE(zone_constrain(b2.data(), dim, i, j, le(c)));

    Pool unionPool(dim);
    ZoneUnionNode* chain = buildChain({b1, b2}, dim, unionPool.get());

    // Each subtraction answers its chain and whether it succeeded; a failed
    // one answers what it leaves its caller to give back.  The in-place ones
    // take the boxes one after the other from a union made in the pool, the
    // second from several members.
    using InPlace = int (*)(ZoneUnion*, const RawBound*, ZoneNodePool*);
    auto inPlace = [&](InPlace subtract) {
        return [&, subtract](ZoneNodePool* pool, int* ok) {
            ZoneUnion u = zone_unionFromZone(a.data(), dim, pool);
            *ok = u.first != nullptr;
            for (const Matrix* b : {&b1, &b2}) {
                if (*ok && subtract(&u, b->data(), pool) < 0)
                    *ok = 0;
            }
            return u.first;
        };
    };
    struct Case
    {
        const char* name;
        std::function<ZoneUnionNode*(ZoneNodePool*, int*)> subtract;
        bool failsEmpty;  // a failure answers no chain
    };
    const Case cases[] = {
        {"zone minus union",
         [&](ZoneNodePool* pool, int* ok) { return zone_subtractUnion(a.data(), chain, dim, ok, pool); }, true},
        {"union minus zone in place", inPlace(zone_unionSubtractZone), false},
        {"union minus zone in place by cuts", inPlace(zone_unionSubtractZoneByCuts), false},
    };
    for (const Case& c : cases) {
        int needed = -1;
        for (int limit = 0; limit < 40 && needed < 0; ++limit) {
            for (int prefilled : {0, 2}) {
                SCOPED_TRACE(testing::Message() << c.name << " limit " << limit << " prefilled " << prefilled);
                Pool pool(dim);
                pool->allocate = limitedAllocate;
                gBlocksLeft = prefilled;
                gBlocksGiven = 0;
                std::vector<ZoneUnionNode*> taken;
                for (int k = 0; k < prefilled; ++k)
                    taken.push_back(zone_poolTake(pool.get()));
                for (ZoneUnionNode* node : taken) {
                    node->next = nullptr;
                    zone_poolGiveBack(pool.get(), node);
                }
                gBlocksLeft = limit;
                int ok = 1;
                ZoneUnionNode* r = c.subtract(pool.get(), &ok);
                ASSERT_TRUE(ok == 0 || ok == 1);
                if (ok == 1 || c.failsEmpty) {
                    EXPECT_EQ(r != nullptr, ok == 1);
                }
                if (r != nullptr)
                    pool.giveBack(r);
                const size_t given = static_cast<size_t>(gBlocksGiven);
                EXPECT_EQ(freeNodes(pool.get(), given), given);
                if (ok == 1 && prefilled == 0)
                    needed = limit;
            }
        }
        EXPECT_GT(needed, 2) << c.name;  // the failures above hit several different steps
    }
    unionPool.giveBack(chain);
}

TEST(ZoneUnion, PoolRecyclesNodes)
{
    Pool pool(5);
    EXPECT_EQ(pool->nodeBytes, sizeof(ZoneUnionNode) + 25 * sizeof(RawBound));
    const Matrix z = initMatrix(5);
    ZoneUnion u = zone_unionFromZone(z.data(), 5, pool.get());
    ASSERT_NE(u.first, nullptr);
    EXPECT_EQ(u.first->next, nullptr);
    EXPECT_EQ(members(u.first, 5), std::vector<Matrix>{z});
    ZoneUnionNode* node = u.first;
    zone_poolGiveBack(pool.get(), node);
    EXPECT_EQ(zone_poolTake(pool.get()), node);
    EXPECT_EQ(pool.free(), 0u);
    node->next = nullptr;
    zone_poolGiveBack(pool.get(), node);

    // A large matrix (over 200 words) is copied whole.
    Pool big(20);
    std::mt19937 rng(57);
    const Matrix m = randomZone(rng, 20);
    int ok = 0;
    ZoneUnionNode* copy = zone_nodeCopy(m.data(), 20, &ok, big.get());
    ASSERT_NE(copy, nullptr);
    EXPECT_EQ(members(copy, 20), std::vector<Matrix>{m});
    big.giveBack(copy);

    // Out of memory: null, and ok cleared by the copy.
    Pool none(2);
    none->allocate = [](size_t) -> void* { return nullptr; };
    ok = 1;
    EXPECT_EQ(zone_nodeCopy(z.data(), 2, &ok, none.get()), nullptr);
    EXPECT_EQ(ok, 0);
    EXPECT_EQ(zone_unionFromZone(z.data(), 2, none.get()).first, nullptr);
}

TEST(ZoneUnion, ExtrapolationsApplyToEveryMember)
{
    std::mt19937 rng(58);
    const uint32_t dim = 4;
    Pool pool(dim);
    const std::vector<Matrix> zones = {randomZone(rng, dim), randomZone(rng, dim), randomZone(rng, dim)};
    const std::vector<int32_t> lower = {0, 2, ZONE_INACTIVE_CLOCK, 5};
    const std::vector<int32_t> upper = {0, 3, 1, 4};
    struct Variant
    {
        void (*chain)(ZoneUnionNode*, uint32_t, const int32_t*, const int32_t*);
        void (*single)(RawBound*, uint32_t, const int32_t*, const int32_t*);
    };
    const Variant variants[] = {
        {[](ZoneUnionNode* f, uint32_t d, const int32_t* l, const int32_t*) { zone_unionNormaliseMax(f, d, l); },
         [](RawBound* m, uint32_t d, const int32_t* l, const int32_t*) { zone_normaliseMax(m, d, l); }},
        {[](ZoneUnionNode* f, uint32_t d, const int32_t* l, const int32_t*) {
             zone_unionNormaliseMaxDiagonal(f, d, l);
         },
         [](RawBound* m, uint32_t d, const int32_t* l, const int32_t*) { zone_normaliseMaxDiagonal(m, d, l); }},
        {zone_unionNormaliseLU, zone_normaliseLU},
        {zone_unionNormaliseLUDiagonal, zone_normaliseLUDiagonal},
    };
    for (const Variant& v : variants) {
        ZoneUnionNode* chain = buildChain(zones, dim, pool.get());
        v.chain(chain, dim, lower.data(), upper.data());
        std::vector<Matrix> want = zones;
        for (Matrix& m : want)
            v.single(m.data(), dim, lower.data(), upper.data());
        EXPECT_EQ(members(chain, dim), want);
        pool.giveBack(chain);
    }
}

}  // namespace

namespace {

TEST(ZoneUnion, DimensionsBeyondTheFrameBuffers)
{
    const uint32_t dim = ZONE_FRAME_DIM + 2;
    Pool pool(dim);
    Matrix a = initMatrix(dim);
    ASSERT_TRUE(zone_constrain(a.data(), dim, dim - 1, 0, le(9)));
    Matrix b = a;
    ASSERT_TRUE(zone_constrain(b.data(), dim, dim - 1, 0, le(5)));
    int ok = 0;
    EXPECT_EQ(zone_subtractZone(a.data(), a.data(), dim, &ok, pool.get()), nullptr);
    EXPECT_EQ(ok, 1);
    // a minus b: the one piece 5 < x_last <= 9.
    ZoneUnionNode* r = zone_subtractZone(a.data(), b.data(), dim, &ok, pool.get());
    ASSERT_EQ(chainLength(r), 1u);
    EXPECT_EQ(r->matrix()[dim - 1], lt(-5));
    EXPECT_EQ(r->matrix()[(dim - 1) * dim], le(9));
    pool.giveBack(r);
}

}  // namespace
