/*
 * Exercises the region functions on raw zones, where index 0 is the zero reference and entry (i,
 * j) bounds clock i minus clock j. A bound is stored as twice its constant, plus one when
 * non-strict, so x <= 2 is 5 and x < 5 is 10. The tests pin down that encoding along with
 * initialisation, constraining, intersection, inclusion, weakening, printing and in-place
 * construction.
 */
#include <gtest/gtest.h>

#include <sstream>

#include "model/errors.h"
#include "model/region.h"
#include "model_fixture.h"
#include "zones/bounds.h"

namespace {

class RegionTest : public ModelTest
{
protected:
    void SetUp() override
    {
        ModelTest::SetUp();
        addClocks({"x", "y"});
    }
};

TEST_F(RegionTest, InitialZoneWithAndWithoutTheTimeClock)
{
    Zone* z = region::allocate(3, false);
    region::setInitial(z);
    // A fresh initial zone has every entry 1, the raw form of <= 0, so all clocks are zero and
    // equal.
    for (int k = 0; k < 9; ++k)
        EXPECT_EQ(z->raw()[k], 1) << k;

    // With clock 2 as the time clock, setInitial leaves its differences from the other clocks
    // unbounded above, while entry (0, 2) still keeps it at least zero.
    ClockInfo::tauClock = 2;
    region::setInitial(z);
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j)
            EXPECT_EQ(z->at(i, j), (i == 2 && j != 2) ? ZONE_INFINITY : 1) << i << "," << j;
    region::free(z);
}

TEST_F(RegionTest, ConstraintsEncodeTheirBoundsWithClamping)
{
    struct Case
    {
        int bound;
        bool strict;
        bool nonEmpty;
        RawBound upper;  // entry (1, 0) afterwards
    };
    // Each case expects raw 2*bound+1 when non-strict and 2*bound when strict; x < 0 contradicts x
    // >= 0 and empties the zone.
    const Case cases[] = {
        {5, true, true, 10},
        {5, false, true, 11},
        {0, false, true, 1},
        {0, true, false, 0},
        {0x3fffffff, false, true, ZONE_INFINITY},  // too large to encode: no bound
        {-0x3fffffff, false, false, ZONE_MIN_BOUND},
    };
    for (const Case& c : cases) {
        Zone* z = region::allocate(3, true);
        EXPECT_EQ(region::constrain(z, 1, 0, c.bound, c.strict), c.nonEmpty) << c.bound;
        if (c.nonEmpty) {
            EXPECT_EQ(z->at(1, 0), c.upper) << c.bound;
        }
        region::free(z);
    }
}

TEST_F(RegionTest, ConstrainEqualFixesAClock)
{
    Zone* z = region::allocate(3, true);
    EXPECT_TRUE(region::constrainEqual(z, 2, 4));
    // y == 4 becomes y <= 4 at (2, 0), raw 9, and -y <= -4 at (0, 2), raw -7; asking for y == 5
    // afterwards contradicts this and fails.
    EXPECT_EQ(z->at(2, 0), 9);
    EXPECT_EQ(z->at(0, 2), -7);
    EXPECT_FALSE(region::constrainEqual(z, 2, 5));
    region::free(z);
}

TEST_F(RegionTest, IntersectingContradictingZonesMarksRawZero)
{
    Zone* a = region::allocate(3, true);
    Zone* b = region::allocate(3, true);
    ASSERT_TRUE(region::constrain(a, 1, 0, 2, false));   // x <= 2
    ASSERT_TRUE(region::constrain(b, 0, 1, -3, false));  // x >= 3
    Zone* c = region::clone(a);
    EXPECT_TRUE(region::equals(a, c));
    EXPECT_FALSE(region::intersect(a, b));
    // The failed intersection leaves entry (0, 0) at raw 0, meaning 0 - 0 < 0, which no point
    // satisfies.
    EXPECT_EQ(a->raw()[0], 0);
    // Intersecting a zone with itself keeps it non-empty and unchanged: x <= 2 is still 5.
    EXPECT_TRUE(region::intersect(c, c));
    EXPECT_EQ(c->at(1, 0), 5);
    region::free(a);
    region::free(b);
    region::free(c);
}

TEST_F(RegionTest, RelationAndEquality)
{
    Zone* a = region::allocate(3, true);
    Zone* b = region::allocate(3, true);
    ASSERT_TRUE(region::constrain(a, 1, 0, 2, false));
    // relation(a, b) is read from a's side: a's extra x <= 2 makes it a Subset of the
    // unconstrained b.
    EXPECT_EQ(region::relation(a, b), ZoneRelation::Subset);
    EXPECT_EQ(region::relation(b, a), ZoneRelation::Superset);
    EXPECT_EQ(region::relation(a, a), ZoneRelation::Equal);
    Zone* small = region::allocate(2, true);
    // A zone of dimension 2 does not compare equal to one of dimension 3.
    EXPECT_FALSE(region::equals(small, b));
    Zone* weak = region::cloneWeakened(a);
    EXPECT_TRUE(region::equals(weak, a));  // non-strict already
    ASSERT_TRUE(region::constrain(a, 2, 0, 3, true));
    Zone* weak2 = region::cloneWeakened(a);
    // Weakening turns the strict y < 3, raw 6, into y <= 3, raw 7.
    EXPECT_EQ(weak2->at(2, 0), 7);
    for (Zone* z : {a, b, small, weak, weak2})
        region::free(z);
}

TEST_F(RegionTest, PrintsConstraintsInRowOrder)
{
    Zone* z = region::allocate(3, false);
    region::setInitial(z);
    std::ostringstream initial;
    // Row-0 entries still at 1, which only say a clock is at least 0, are left out; the rest print
    // row by row, (1, 0), (1, 2), (2, 0), (2, 1).
    region::print(z, initial);
    EXPECT_EQ(initial.str(), "x<=0, x-y<=0, y<=0, y-x<=0");

    Zone* w = region::allocate(3, true);
    ASSERT_TRUE(region::constrain(w, 0, 1, 0, true));    // x > 0
    ASSERT_TRUE(region::constrain(w, 0, 2, -2, false));  // y >= 2
    ASSERT_TRUE(region::constrain(w, 1, 2, 4, true));    // x - y < 4
    std::ostringstream out;
    region::print(w, out);
    EXPECT_EQ(out.str(), "x>0, y>=2, x-y<4");
    std::ostringstream one;
    // Raw 7 is the non-strict bound 3 on y - x.
    region::printConstraint(one, 2, 1, 7);
    EXPECT_EQ(one.str(), "y-x<=3");
    region::free(z);
    region::free(w);
}

TEST_F(RegionTest, ConstructInPlaceAndRefuseWideZones)
{
    // Nine entries plus one header word, which holds the dimension as block[0] shows.
    EXPECT_EQ(region::words(3), 10);
    // construct builds the zone in caller storage and returns a null pointer when given none.
    EXPECT_EQ(region::construct(3, true, nullptr), nullptr);
    int32_t block[10];
    Zone* z = region::construct(3, true, block);
    EXPECT_EQ(block[0], 3);
    EXPECT_EQ(z->at(1, 0), ZONE_INFINITY);
    EXPECT_EQ(z->at(0, 1), ZONE_ZERO_BOUND);
    EXPECT_THROW(region::allocate(256, true), RuntimeError);
    // Big zones copy by block.
    Zone* big = region::allocate(20, true);
    Zone* copy = region::clone(big);
    EXPECT_TRUE(region::equals(big, copy));
    region::free(big);
    region::free(copy);
    // free accepts a null pointer.
    region::free(nullptr);
}

}  // namespace
