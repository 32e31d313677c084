/*
 * Checks that region::toCdd turns zones into decision diagrams holding exactly the zone's points.
 * The fixture registers clocks x and y, starts the diagram package with three clocks, matching the
 * zone dimension 3, and stops it in TearDown, so every CddHandle has to be made and dropped
 * between those calls.
 */
#include <gtest/gtest.h>

#include "diagrams/cdd.h"
#include "diagrams/handle.h"
#include "model/region.h"
#include "model_fixture.h"

namespace {

class RegionCddTest : public ModelTest
{
protected:
    void SetUp() override
    {
        ModelTest::SetUp();
        addClocks({"x", "y"});
        ASSERT_EQ(dd_startPackage(64, 1000, 1000), 0);
        ASSERT_EQ(dd_addClocks(3), 3);
    }
    void TearDown() override
    {
        dd_stopPackage();
        ModelTest::TearDown();
    }
};

TEST_F(RegionCddTest, ZonesBecomeDiagrams)
{
    Zone* z = region::allocate(3, true);
    {
        CddHandle all = region::toCdd(z);
        EXPECT_TRUE(dd_containsZone(all, z->raw(), 3));
        ASSERT_TRUE(region::constrain(z, 1, 0, 4, false));
        ASSERT_TRUE(region::constrain(z, 1, 2, 1, true));
        // d encodes x <= 4 and x - y < 1, so a zone that only bounds x by 5 has points outside it.
        CddHandle d = region::toCdd(z);
        EXPECT_FALSE(dd_equivalent(d, all));
        EXPECT_TRUE(dd_containsZone(d, z->raw(), 3));
        EXPECT_TRUE(dd_equivalent(d, CddHandle(z->raw(), 3)));
        Zone* wider = region::allocate(3, true);
        ASSERT_TRUE(region::constrain(wider, 1, 0, 5, false));
        EXPECT_FALSE(dd_containsZone(d, wider->raw(), 3));
        region::free(wider);
    }
    region::free(z);
}

}  // namespace
