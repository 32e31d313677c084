// Hand-made cases of the matrix operations: boundaries, empty marks, bounds
// near the ends of the value range, and the small operations.
#include "zones/dbm.h"

#include <gtest/gtest.h>

#include <iterator>
#include <random>
#include <vector>

#include "zones/zone_test_support.h"

using namespace zonetest;

namespace {

constexpr RawBound INF = ZONE_INFINITY;

TEST(ZoneMatrixCases, InitAndSmallDimensions)
{
    Matrix m(9, 77);
    zone_init(m.data(), 3);
    EXPECT_EQ(m, (Matrix{1, 1, 1, INF, 1, INF, INF, INF, 1}));
    EXPECT_TRUE(zone_isInit(m.data(), 3));
    EXPECT_TRUE(zone_close(m.data(), 3));
    EXPECT_EQ(m, initMatrix(3));

    // A single entry: closure, intersection and relation have nothing to do.
    RawBound one[1] = {ZONE_ZERO_BOUND};
    RawBound other[1] = {-5};
    EXPECT_TRUE(zone_close(one, 1));
    EXPECT_TRUE(zone_intersect(one, other, 1));
    EXPECT_EQ(one[0], ZONE_ZERO_BOUND);
    EXPECT_EQ(zone_relation(one, other, 1), ZoneRelation::Equal);
    EXPECT_TRUE(zone_hasNoUpperBounds(one, 1));
}

TEST(ZoneMatrixCases, ConstrainBoundaries)
{
    // Equal or looser bounds change nothing.
    Matrix m = initMatrix(2);
    at(m, 2, 1, 0) = le(5);
    const Matrix before = m;
    EXPECT_TRUE(zone_constrain(m.data(), 2, 1, 0, le(5)));
    EXPECT_TRUE(zone_constrain(m.data(), 2, 1, 0, le(6)));
    EXPECT_EQ(m, before);

    // x1 < 0 contradicts x1 >= 0: marked empty.
    m = initMatrix(2);
    EXPECT_FALSE(zone_constrain(m.data(), 2, 1, 0, lt(0)));
    EXPECT_EQ(at(m, 2, 1, 1), -1);
    EXPECT_TRUE(zone_isEmpty(m.data(), 2));

    // x1 <= 0 leaves x1 = 0.
    m = initMatrix(2);
    EXPECT_TRUE(zone_constrain(m.data(), 2, 1, 0, le(0)));
    EXPECT_EQ(m, (Matrix{1, 1, 1, 1}));
    EXPECT_FALSE(zone_isEmpty(m.data(), 2));
}

TEST(ZoneMatrixCases, ConstrainAllStopsAtContradictionAndMarksEmpty)
{
    Matrix m = initMatrix(3);
    const Matrix before = m;
    EXPECT_TRUE(zone_constrainAll(m.data(), 3, nullptr, 0));
    EXPECT_EQ(m, before);

    // x1 <= 2, then x1 >= 3 (contradiction), then x2 <= 1 (never applied).
    const ZoneConstraint cs[] = {{1, 0, le(2)}, {0, 1, le(-3)}, {2, 0, le(1)}};
    EXPECT_FALSE(zone_constrainAll(m.data(), 3, cs, 3));
    EXPECT_TRUE(zone_isEmpty(m.data(), 3));
    EXPECT_EQ(at(m, 3, 2, 0), INF);
    // No closure ran: (2, 1) was not derived from x1 <= 2.
    EXPECT_EQ(at(m, 3, 2, 1), INF);

    // A contradiction met by zone_tighten directly.
    m = initMatrix(3);
    uint32_t bits[1] = {0};
    EXPECT_TRUE(zone_tighten(m.data(), 3, 2, 0, le(4), bits));
    EXPECT_EQ(bits[0], 0b101u);
    EXPECT_FALSE(zone_tighten(m.data(), 3, 0, 2, le(-5), bits));
    EXPECT_TRUE(zone_isEmpty(m.data(), 3));
    EXPECT_EQ(bits[0], 0b101u);

    // Through a clock map: constraint clocks 1 and 2 name matrix clocks 2, 1.
    m = initMatrix(3);
    const int32_t map[] = {0, 2, 1};
    const ZoneConstraint mapped[] = {{1, 0, le(7)}};
    EXPECT_TRUE(zone_constrainAllMapped(m.data(), 3, map, mapped, 1));
    EXPECT_EQ(at(m, 3, 2, 0), le(7));
    EXPECT_EQ(at(m, 3, 1, 0), INF);
}

TEST(ZoneMatrixCases, IntersectMarksEmpty)
{
    Matrix a = initMatrix(2), b = initMatrix(2);
    at(a, 2, 1, 0) = le(2);   // x1 <= 2
    at(b, 2, 0, 1) = lt(-2);  // x1 > 2
    EXPECT_FALSE(zone_intersect(a.data(), b.data(), 2));
    EXPECT_TRUE(zone_isEmpty(a.data(), 2));
}

TEST(ZoneMatrixCases, SetClockZeroOnInit)
{
    Matrix m = initMatrix(3);
    zone_setClock(m.data(), 3, 2, 0);
    EXPECT_EQ(at(m, 3, 2, 0), 1);
    EXPECT_EQ(at(m, 3, 0, 2), 1);
    for (uint32_t j = 0; j < 3; ++j) {
        if (j != 2) {
            EXPECT_EQ(at(m, 3, 2, j), at(m, 3, 0, j)) << j;
        }
    }
    for (uint32_t i = 0; i < 3; ++i) {
        if (i != 2) {
            EXPECT_EQ(at(m, 3, i, 2), at(m, 3, i, 0)) << i;
        }
    }
}

TEST(ZoneMatrixCases, RelationWithDelayedCopy)
{
    Matrix m = initMatrix(3);
    ASSERT_TRUE(zone_constrain(m.data(), 3, 1, 0, le(4)));
    Matrix delayed = m;
    zone_delay(delayed.data(), 3);
    EXPECT_EQ(zone_relation(m.data(), m.data(), 3), ZoneRelation::Equal);
    EXPECT_EQ(zone_relation(m.data(), delayed.data(), 3), ZoneRelation::Subset);
    EXPECT_EQ(zone_relation(delayed.data(), m.data(), 3), ZoneRelation::Superset);
    EXPECT_FALSE(zone_hasNoUpperBounds(m.data(), 3));
    EXPECT_TRUE(zone_hasNoUpperBounds(delayed.data(), 3));
}

TEST(ZoneMatrixCases, WeakenUpperBounds)
{
    // Non-strict bounds only: bit for bit unchanged.
    Matrix m = initMatrix(3);
    ASSERT_TRUE(zone_constrain(m.data(), 3, 1, 0, le(4)));
    ASSERT_TRUE(zone_constrain(m.data(), 3, 1, 2, lt(1)));
    Matrix before = m;
    zone_weakenUpperBounds(m.data(), 3);
    EXPECT_EQ(m, before);

    // x1 < 4, x2 - x1 <= 0: both upper bounds made <= 4, closed again.
    m = initMatrix(3);
    ASSERT_TRUE(zone_constrain(m.data(), 3, 1, 0, lt(4)));
    ASSERT_TRUE(zone_constrain(m.data(), 3, 2, 1, le(0)));
    ASSERT_EQ(at(m, 3, 2, 0), lt(4));
    zone_weakenUpperBounds(m.data(), 3);
    EXPECT_EQ(at(m, 3, 1, 0), le(4));
    EXPECT_EQ(at(m, 3, 2, 0), le(4));
    Matrix ref = m;
    ASSERT_TRUE(naiveClose(ref, 3));
    EXPECT_EQ(m, ref);
}

TEST(ZoneMatrixCases, HullIsTheEntrywiseMaximum)
{
    std::mt19937 rng(21);
    for (int n = 0; n < 200; ++n) {
        const uint32_t dim = 2 + n % 4;
        Matrix a = randomZone(rng, dim);
        const Matrix b = randomZone(rng, dim);
        Matrix want = a;
        for (size_t k = 0; k < want.size(); ++k)
            want[k] = std::max(want[k], b[k]);
        const Matrix aIn = a;
        zone_hull(a.data(), b.data(), dim);
        EXPECT_EQ(a, want);
        Matrix closed = a;
        ASSERT_TRUE(naiveClose(closed, dim));
        EXPECT_EQ(closed, a);
        EXPECT_EQ(zone_relation(a.data(), aIn.data(), dim) & ZoneRelation::Superset, ZoneRelation::Superset);
    }
}

TEST(ZoneMatrixCases, NegativeCycleIsEmpty)
{
    Matrix m = initMatrix(3);
    at(m, 3, 1, 2) = le(-1);  // x1 - x2 <= -1
    at(m, 3, 2, 1) = le(0);   // x2 - x1 <= 0
    EXPECT_FALSE(zone_close(m.data(), 3));
    m = initMatrix(3);
    at(m, 3, 1, 2) = le(-1);
    at(m, 3, 2, 1) = le(1);  // a zero cycle is fine
    EXPECT_TRUE(zone_close(m.data(), 3));
}

// Bounds near the ends of the value range: sums stay inside the range,
// become no bound above it, and never wrap into a false emptiness.
TEST(ZoneMatrixCases, BoundsNearTheEndsOfTheRange)
{
    const int32_t big = 0x3ffffffe;
    // x1 - x2 <= big, x2 <= big: x1 <= 2 * big is beyond the range, so no
    // upper bound for x1 (a wrapped sum would make the zone empty).
    Matrix m = initMatrix(3);
    ASSERT_TRUE(zone_constrain(m.data(), 3, 1, 2, le(big)));
    ASSERT_TRUE(zone_constrain(m.data(), 3, 2, 0, le(big)));
    EXPECT_EQ(at(m, 3, 1, 0), INF);
    EXPECT_FALSE(zone_isEmpty(m.data(), 3));
    Matrix closed = m;
    EXPECT_TRUE(zone_close(closed.data(), 3));
    EXPECT_EQ(closed, m);

    // x1 >= big, x2 - x1 >= big: the lower bound of x2 clamps to the lowest
    // bound instead of wrapping to a positive word.
    m = initMatrix(3);
    ASSERT_TRUE(zone_constrain(m.data(), 3, 0, 1, le(-big)));
    ASSERT_TRUE(zone_constrain(m.data(), 3, 1, 2, le(-big)));
    EXPECT_EQ(at(m, 3, 0, 2), ZONE_MIN_BOUND);
    EXPECT_FALSE(zone_isEmpty(m.data(), 3));

    // x1 = big exactly is not empty; x1 <= big with x1 > big is.
    m = initMatrix(2);
    ASSERT_TRUE(zone_constrain(m.data(), 2, 1, 0, le(big)));
    EXPECT_TRUE(zone_constrain(m.data(), 2, 0, 1, le(-big)));
    EXPECT_FALSE(zone_constrain(m.data(), 2, 0, 1, lt(-big)));

    // The lowest bound contradicts even an absent opposite bound.
    m = initMatrix(2);
    EXPECT_FALSE(zone_constrain(m.data(), 2, 1, 0, ZONE_MIN_BOUND));
    EXPECT_EQ(zone_bound(-0x3fffffff, true), ZONE_MIN_BOUND);
    EXPECT_EQ(zone_bound(0x3fffffff, true), INF);
    EXPECT_EQ(zone_bound(big, true), ZONE_MAX_FINITE);

    // Resets to values at the ends of the range.
    m = initMatrix(3);
    zone_setClock(m.data(), 3, 1, big);
    EXPECT_EQ(at(m, 3, 1, 0), ZONE_MAX_FINITE);
    EXPECT_EQ(at(m, 3, 0, 1), le(-big));
    zone_setClock(m.data(), 3, 2, big);
    EXPECT_EQ(at(m, 3, 1, 2), ZONE_ZERO_BOUND);
    EXPECT_FALSE(zone_isEmpty(m.data(), 3));
    zone_setClock(m.data(), 3, 2, 0x7fffffff);
    EXPECT_EQ(at(m, 3, 2, 0), INF);

    // The sum helper at its extremes.
    EXPECT_EQ(zone_addBounds(ZONE_MAX_FINITE, ZONE_MAX_FINITE), INF);
    EXPECT_EQ(zone_addBounds(ZONE_MIN_BOUND, ZONE_MIN_BOUND), ZONE_MIN_BOUND);
    EXPECT_EQ(zone_addBounds(ZONE_MAX_FINITE, ZONE_MIN_BOUND), -2);
    EXPECT_EQ(zone_complement(ZONE_MIN_BOUND), INF);
    EXPECT_FALSE(zone_contradicts(INF, INF));
}

// The add range ends one word inside +-ZONE_ADD_LIMIT; there the sums of the
// fast paths are zone_addBounds's, and so are those of a lane, whose sum with
// no bound wraps without overflowing.
TEST(ZoneMatrixCases, SumsInTheAddRange)
{
    const RawBound edge = ZONE_ADD_LIMIT - 1;
    EXPECT_TRUE(zone_inAddRange(edge));
    EXPECT_TRUE(zone_inAddRange(-edge));
    EXPECT_FALSE(zone_inAddRange(ZONE_ADD_LIMIT));
    EXPECT_FALSE(zone_inAddRange(-ZONE_ADD_LIMIT));
    EXPECT_FALSE(zone_inAddRange(INF));
    EXPECT_FALSE(zone_inAddRange(ZONE_MIN_BOUND));
    const RawBound values[] = {-edge, -edge + 1, -3, -2, -1, 0, 1, 2, 3, edge - 1, edge};
    for (RawBound a : values) {
        for (RawBound b : values) {
            EXPECT_EQ(zone_addInRange(a, b), zone_addBounds(a, b)) << a << " " << b;
            EXPECT_EQ(zone_addInRangeLane(a, b), zone_addBounds(a, b)) << a << " " << b;
            EXPECT_EQ(zone_addBoundsUnclamped(a, b), zone_addBounds(a, b)) << a << " " << b;
        }
        zone_addInRangeLane(a, INF);
    }
    EXPECT_EQ(zone_addBoundsUnclamped(ZONE_MAX_FINITE, ZONE_MAX_FINITE), int64_t{2} * ZONE_MAX_FINITE - 1);
}

// The sanitizer build checks the operands of every sum of the add range and
// ends the process on one outside it, naming the place.
TEST(ZoneMatrixCasesDeathTest, AnOperandOutsideTheAddRangeEndsTheProcess)
{
#ifndef ZONE_CHECK_ADD_RANGE
    GTEST_SKIP() << "only the sanitizer build checks the operands";
#else
    const char* message = "do not both lie inside \\+-1073741823, the range where sums need no clamp";
    EXPECT_DEATH(zone_addInRange(ZONE_ADD_LIMIT, 0), message);
    EXPECT_DEATH(zone_addInRange(0, -ZONE_ADD_LIMIT), message);
    EXPECT_DEATH(zone_addInRange(INF, 1), message);
    EXPECT_DEATH(zone_addInRangeLane(INF, 0), message);
    EXPECT_DEATH(zone_addInRangeLane(0, ZONE_MAX_FINITE), message);
#endif
}

TEST(ZoneMatrixCases, SmallOperations)
{
    // All clocks 0 but x2 >= 0.
    Matrix m(9);
    zone_setZeroExcept(m.data(), 3, 2);
    EXPECT_EQ(m, (Matrix{1, 1, 1, 1, 1, 1, INF, INF, 1}));
    Matrix closed = m;
    EXPECT_TRUE(naiveClose(closed, 3));
    EXPECT_EQ(closed, m);
    EXPECT_FALSE(zone_isInit(m.data(), 3));

    // x1 in [2, 5], x2 in [0, 3]: drop x1's lower bound, its upper bounds.
    m = initMatrix(3);
    ASSERT_TRUE(zone_constrain(m.data(), 3, 1, 0, le(5)));
    ASSERT_TRUE(zone_constrain(m.data(), 3, 0, 1, le(-2)));
    ASSERT_TRUE(zone_constrain(m.data(), 3, 2, 0, le(3)));
    Matrix d = m;
    zone_dropLowerBound(d.data(), 3, 1);
    EXPECT_EQ(at(d, 3, 0, 1), ZONE_ZERO_BOUND);
    EXPECT_EQ(at(d, 3, 2, 1), at(d, 3, 2, 0));
    d = m;
    zone_dropUpperBounds(d.data(), 3);
    EXPECT_EQ(d, (Matrix{1, le(-2), 1, INF, 1, INF, INF, INF, 1}));

    // Shift x1 by 3: [5, 8].
    d = m;
    zone_shiftClock(d.data(), 3, 1, 3);
    EXPECT_EQ(at(d, 3, 1, 0), le(8));
    EXPECT_EQ(at(d, 3, 0, 1), le(-5));
    EXPECT_TRUE(zone_close(d.data(), 3));

    // Points: integer and real.
    const int32_t inside[] = {0, 3, 1}, outside[] = {0, 6, 1};
    EXPECT_TRUE(zone_containsPoint(inside, m.data(), 3));
    EXPECT_FALSE(zone_containsPoint(outside, m.data(), 3));
    const double real[] = {0, 5.0 + 1e-12, 0.5}, far[] = {0, 5.001, 0.5};
    EXPECT_TRUE(zone_containsRealPoint(real, m.data(), 3));
    EXPECT_FALSE(zone_containsRealPoint(far, m.data(), 3));

    // A single closure pass; may-intersect sees a direct contradiction.
    Matrix open = initMatrix(3);
    at(open, 3, 1, 2) = le(1);
    at(open, 3, 2, 0) = le(2);
    EXPECT_TRUE(zone_closeThrough(open.data(), 3, 2));
    EXPECT_EQ(at(open, 3, 1, 0), le(3));
    Matrix low = initMatrix(3);
    ASSERT_TRUE(zone_constrain(low.data(), 3, 0, 1, lt(-5)));  // x1 > 5
    EXPECT_FALSE(zone_mayIntersect(m.data(), low.data(), 3));
    EXPECT_TRUE(zone_mayIntersect(m.data(), initMatrix(3).data(), 3));
}

}  // namespace

// Beyond the frame buffers (the zone record stops at 255 clocks) the batch
// operations close fully and give the same results.
TEST(ZoneMatrixCases, DimensionsBeyondTheFrameBuffers)
{
    const uint32_t dim = ZONE_FRAME_DIM + 2;
    Matrix a = initMatrix(dim);
    ASSERT_TRUE(zone_constrain(a.data(), dim, dim - 1, 0, le(9)));
    ASSERT_TRUE(zone_constrain(a.data(), dim, 1, dim - 1, le(-2)));
    Matrix one = a, batch = a;
    const ZoneConstraint cs[] = {{static_cast<int32_t>(dim - 2), 1, lt(1)}, {2, 0, le(4)}};
    for (const ZoneConstraint& c : cs)
        ASSERT_TRUE(zone_constrain(one.data(), dim, c.i, c.j, c.bound));
    ASSERT_TRUE(zone_constrainAll(batch.data(), dim, cs, 2));
    EXPECT_EQ(batch, one);

    const uint32_t clocks[] = {dim - 1, 2, 1, dim - 1};
    const RawBound uppers[] = {le(7), lt(5), le(3), le(8)};
    Matrix upper = a;
    one = a;
    for (size_t k = 0; k < std::size(clocks); ++k)
        ASSERT_TRUE(zone_constrain(one.data(), dim, clocks[k], 0, uppers[k]));
    ASSERT_TRUE(zone_constrainUpperBounds(upper.data(), dim, clocks, uppers, 4));
    EXPECT_EQ(upper, one);

    Matrix b = initMatrix(dim);
    ASSERT_TRUE(zone_constrain(b.data(), dim, dim - 2, dim - 1, le(0)));
    Matrix both = a;
    ASSERT_TRUE(zone_intersect(both.data(), b.data(), dim));
    Matrix ref = a;
    for (size_t k = 0; k < ref.size(); ++k)
        ref[k] = std::min(ref[k], b[k]);
    ASSERT_TRUE(zone_close(ref.data(), dim));
    EXPECT_EQ(both, ref);
}
