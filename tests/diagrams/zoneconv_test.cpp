#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <random>
#include <vector>

#include "diagrams/handle.h"
#include "diagrams/store.h"
#include "oracle.h"
#include "walker.h"
#include "zones/zone_test_support.h"

namespace {

using namespace oracle;

constexpr int TOP = 14;

class ZoneConversion : public CddPackageTest
{
protected:
    void SetUp() override
    {
        CddPackageTest::SetUp();
        ASSERT_EQ(dd_addClocks(4), 4);
    }
};

TEST_F(ZoneConversion, FromZoneAgreesWithMembership)
{
    std::mt19937 rng(21);
    for (int trial = 0; trial < 60; ++trial) {
        uint32_t dim = 1 + trial % 4;
        Matrix z = randomZone(rng, dim);
        CddHandle d(z.data(), dim);
        int wrong = 0;
        forEachPoint(dim, TOP, [&](const Point& p) { wrong += evaluate(d, p) != inZone(z, dim, p); });
        EXPECT_EQ(wrong, 0) << "trial " << trial;
        CddHandle full = zoneByIntervals(z, dim);
        EXPECT_TRUE(dd_equivalent(d, full)) << "trial " << trial;
        EXPECT_TRUE(dd_containsZone(d, z.data(), dim)) << "trial " << trial;
    }
}

TEST_F(ZoneConversion, ZoneWithoutConstraintsIsTrue)
{
    RawBound z[1] = {ZONE_ZERO_BOUND};
    EXPECT_EQ(dd_fromZone(z, 1), dd_true);
}

TEST_F(ZoneConversion, OneClockBetweenOneAndThree)
{
    Matrix z(4);
    zone_init(z.data(), 2);
    ASSERT_TRUE(zone_constrain(z.data(), 2, 1, 0, 7));   // x1 <= 3
    ASSERT_TRUE(zone_constrain(z.data(), 2, 0, 1, -1));  // x1 >= 1
    CddNode* d = dd_fromZone(z.data(), 2);
    EXPECT_FALSE(dd_isComplement(d));
    EXPECT_EQ(dd_nodeLevel(d), 0);
    int n = 0;
    const CddPair* pairs = dd_nodePairs(d, &n);
    ASSERT_EQ(n, 3);
    EXPECT_EQ(pairs[0].child, dd_false);
    EXPECT_EQ(pairs[0].bound, 2);
    EXPECT_EQ(pairs[1].child, dd_true);
    EXPECT_EQ(pairs[1].bound, 7);
    EXPECT_EQ(pairs[2].child, dd_false);
    EXPECT_EQ(pairs[2].bound, CDD_INFINITY);
    EXPECT_EQ(dd_nodeCount(d), 1);
}

TEST_F(ZoneConversion, ExtractingTheZoneOfAZoneGivesItBack)
{
    std::mt19937 rng(23);
    for (int trial = 0; trial < 40; ++trial) {
        uint32_t dim = 2 + trial % 3;
        Matrix z = randomZone(rng, dim);
        CddHandle d(z.data(), dim);
        Matrix out(dim * dim, 0);
        EXPECT_EQ(dd_extractZone(d, out.data(), dim), dd_false) << "trial " << trial;
        EXPECT_EQ(out, z) << "trial " << trial;
    }
}

// Apply over zones converted with dd_fromZone, then the set taken apart
// zone by zone with dd_extractZone: the extracted zones lie in the set and
// together cover it.
TEST_F(ZoneConversion, UnionsAndDifferencesTakenApartByExtraction)
{
    std::mt19937 rng(29);
    for (int trial = 0; trial < 40; ++trial) {
        uint32_t dim = 2 + trial % 3;
        std::vector<Matrix> zones{randomZone(rng, dim)};
        std::vector<bool> minus;
        CddHandle set(zones[0].data(), dim);
        for (int k = 1; k < 2 + trial % 4; ++k) {
            zones.push_back(randomZone(rng, dim));
            minus.push_back(rng() % 3 == 0);
            CddHandle z(zones.back().data(), dim);
            set = minus.back() ? dd_apply(set, dd_not(z), CddOp::And)
                               : dd_not(dd_apply(dd_not(set), dd_not(z), CddOp::And));
        }
        auto contains = [&](const Point& p) {
            bool in = inZone(zones[0], dim, p);
            for (size_t k = 1; k < zones.size(); ++k)
                in = minus[k - 1] ? in && !inZone(zones[k], dim, p) : in || inZone(zones[k], dim, p);
            return in;
        };
        int wrong = 0;
        forEachPoint(dim, TOP, [&](const Point& p) { wrong += evaluate(set, p) != contains(p); });
        EXPECT_EQ(wrong, 0) << "trial " << trial;

        CddHandle rest = dd_reduce(set);
        std::vector<Matrix> parts;
        while (rest.get() != dd_false && parts.size() < 200) {
            ASSERT_TRUE(allPathsFeasible(rest, dim));
            Matrix part(dim * dim);
            CddHandle remaining = dd_extractZone(rest, part.data(), dim);
            rest = dd_reduce(remaining);
            parts.push_back(part);
        }
        EXPECT_EQ(rest.get(), dd_false) << "trial " << trial;
        forEachPoint(dim, TOP, [&](const Point& p) {
            bool covered = false;
            for (const Matrix& part : parts)
                covered = covered || inZone(part, dim, p);
            wrong += covered != contains(p);
        });
        EXPECT_EQ(wrong, 0) << "trial " << trial;
        if (HasFailure())
            FAIL() << "trial " << trial;
    }
    expectConsistentStore();
}

// Membership in 64 bits of a point given in doubled clock values.
bool withinWide(int64_t v, RawBound b)
{
    if (b == ZONE_INFINITY)
        return true;
    const int64_t c = 2 * static_cast<int64_t>(b >> 1);
    return (b & 1) ? v <= c : v < c;
}

bool inZoneWide(const Matrix& z, uint32_t dim, const std::vector<int64_t>& p)
{
    for (uint32_t i = 0; i < dim; ++i)
        for (uint32_t j = 0; j < dim; ++j)
            if (i != j && !withinWide(p[i] - p[j], z[i * dim + j]))
                return false;
    return true;
}

bool evaluateWide(CddNode* x, const std::vector<int64_t>& p)
{
    while (!dd_isTerminal(x)) {
        const bool c = dd_isComplement(x);
        const CddLevel* lv = dd_getLevel(dd_nodeLevel(x));
        int n = 0;
        const CddPair* pairs = dd_nodePairs(x, &n);
        const int64_t v = p[static_cast<size_t>(lv->i)] - p[static_cast<size_t>(lv->j)];
        int k = 0;
        while (!withinWide(v, pairs[k].bound))
            ++k;
        x = c ? dd_not(pairs[k].child) : pairs[k].child;
    }
    return x == dd_true;
}

// Points near the zone's own constants: each clock at one of them (or a
// unit either way, or halfway) or at one of them from an earlier clock.
std::vector<int64_t> pointNear(std::mt19937& rng, const Matrix& z, uint32_t dim)
{
    std::vector<int64_t> values = {0, 1, 2};
    for (RawBound b : z)
        if (b != ZONE_INFINITY) {
            const int64_t v = 2 * std::abs(static_cast<int64_t>(b >> 1));
            for (int64_t d = -2; d <= 2; ++d)
                values.push_back(v + d);
        }
    auto pick = [&](size_t n) { return static_cast<size_t>(rng() % n); };
    std::vector<int64_t> p(dim, 0);
    for (uint32_t k = 1; k < dim; ++k) {
        const int64_t v = values[pick(values.size())];
        p[k] = pick(3) == 0 ? v : p[pick(k)] + (pick(2) ? v : -v);
        if (p[k] < 0)
            p[k] = -p[k];
    }
    return p;
}

// Zones whose sums saturated, as the zone library closes them: the diagram
// holds the zone's points, and only those but where a lower end of
// x_i - x_j (i > j) past the range starts early, at x_i - x_j > 0x3ffffffe:
// a diagram holds no interval above the loosest finite bound.  Extracting
// it gives the zone back so widened, nothing left; without such an end,
// the zone itself.
TEST_F(ZoneConversion, ZonesNearTheLimitConvertBothWays)
{
    std::mt19937 rng(31);
    int inside = 0, outside = 0, widened = 0;
    for (int trial = 0; trial < 3000; ++trial) {
        const uint32_t dim = 2 + static_cast<uint32_t>(trial % 3);
        const Matrix z = zonetest::randomZoneNearLimit(rng, dim);
        SCOPED_TRACE(testing::Message() << "trial " << trial);
        Matrix wide = z;
        for (uint32_t i = 1; i < dim; ++i)
            for (uint32_t j = 0; j < i; ++j)
                if (wide[j * dim + i] < ZONE_MIN_BOUND + 2)
                    wide[j * dim + i] = zone_complement(ZONE_MAX_FINITE);
        const bool early = wide != z;
        widened += early ? 1 : 0;
        ASSERT_TRUE(zone_close(wide.data(), dim));
        CddHandle d(z.data(), dim);
        for (int n = 0; n < 100; ++n) {
            const std::vector<int64_t> p = pointNear(rng, z, dim);
            const bool in = inZoneWide(z, dim, p);
            const bool got = evaluateWide(d, p);
            ASSERT_TRUE(got || !in) << p[1] << " " << p[dim - 1];
            ASSERT_EQ(got, inZoneWide(wide, dim, p)) << p[1] << " " << p[dim - 1];
            (in ? inside : outside) += 1;
        }
        Matrix out(dim * dim, 0);
        CddHandle rest = dd_extractZone(d, out.data(), dim);
        EXPECT_EQ(rest.get(), dd_false);
        ASSERT_EQ(out, wide);
        if (!early) {
            ASSERT_EQ(out, z);
        }
    }
    EXPECT_GT(inside, 10000);
    EXPECT_GT(outside, 10000);
    EXPECT_GT(widened, 10);
}

}  // namespace

namespace {

// A zone over 255 clocks whose differences are all bounded by 1: every pair
// is in its minimal graph, so a path of its diagram crosses all 32385
// levels.  Apply, reduce, apply-reduce and extraction walk it without
// exhausting the call stack.
TEST(DeepDiagrams, AllPairsOf255Clocks)
{
    ASSERT_EQ(dd_startPackage(64, 10000, 10000), 0);
    dd_setCollectHook(nullptr);
    dd_setRehashHook(nullptr);
    const uint32_t dim = 255;
    dd_addClocks(static_cast<int>(dim));
    {
        std::vector<RawBound> z(dim * dim);
        zone_init(z.data(), dim);
        for (uint32_t i = 1; i < dim; ++i)
            zone_constrain(z.data(), dim, i, 0, 21);  // x_i <= 10
        for (uint32_t i = 1; i < dim; ++i)
            for (uint32_t j = 1; j < dim; ++j)
                if (i != j)
                    zone_constrain(z.data(), dim, i, j, 3);  // x_i - x_j <= 1
        std::vector<RawBound> high = z, low = z;
        ASSERT_TRUE(zone_constrain(high.data(), dim, 0, 1, -9));  // x1 >= 5
        ASSERT_TRUE(zone_constrain(low.data(), dim, 1, 0, 10));   // x1 < 5
        CddHandle a(z.data(), dim), b(high.data(), dim);
        EXPECT_EQ(dd_nodeCount(a), 32385);
        CddHandle d = dd_apply(a, dd_not(b), CddOp::And);
        CddHandle r = dd_reduce(d);
        CddHandle fused = dd_applyReduce(a, dd_not(b), CddOp::And);
        ASSERT_NE(fused.get(), nullptr);
        std::vector<RawBound> out(dim * dim);
        CddHandle rest = dd_extractZone(r, out.data(), dim);
        EXPECT_EQ(rest.get(), dd_false);
        EXPECT_EQ(out, low);
        rest = dd_extractZone(fused, out.data(), dim);
        EXPECT_EQ(dd_reduce(rest), dd_false);
        EXPECT_EQ(out, low);
    }
    dd_stopPackage();
}

}  // namespace
