#include <gtest/gtest.h>

#include <vector>

#include "engine/stages/delayfilters.h"
#include "engine/stages/propertykeys.h"
#include "model/errors.h"
#include "stage_fixture.h"

namespace {

class DelayTest : public StageTest
{};

TEST_F(DelayTest, DelayUnlessForbiddenThenInvariants)
{
    buildTwoProcess();
    const struct
    {
        std::vector<int> locations;
        std::vector<int32_t> ints;
        bool delays;
        // Upper bounds of x and y after the stage (0x3fffffff: none).
        int32_t x, y;
    } cases[] = {
        // A and E: x <= 5 and y <= 10, x = y.
        {{0, 0}, {0, 0}, true, 5, 5},
        // B is committed: no delay, the invariant of E still applies.
        {{1, 0}, {0, 0}, false, 0, 0},
        // G is urgent.
        {{3, 2}, {0, 0}, false, 0, 0},
        // C and F with b == 0: the urgent u! / u? pair is enabled.
        {{2, 1}, {0, 0}, false, 0, 0},
        // b == 1: the receiver's data guard fails, so time may pass.
        {{2, 1}, {0, 1}, true, 0x3fffffff, 0x3fffffff},
        // D and E: only y <= 10.
        {{3, 0}, {0, 0}, true, 10, 10},
    };
    for (const auto& c : cases) {
        GlobalState* s = state(c.locations, c.ints);
        EXPECT_EQ(delayForbidden(s), !c.delays) << ::testing::PrintToString(c.locations);
        StateRecorder out;
        DelayFilter filter;
        filter.setProperty(PropertyKey::SYSTEM, system.get());
        filter.connect(&out);
        EXPECT_TRUE(filter.push(s));
        ASSERT_EQ(out.states.size(), 1u);
        auto upper = [s](int k) {
            const RawBound b = s->zone->at(k, 0);
            return b == ZONE_INFINITY ? 0x3fffffff : zone_boundValue(b);
        };
        EXPECT_EQ(upper(1), c.x) << ::testing::PrintToString(c.locations);
        EXPECT_EQ(upper(2), c.y) << ::testing::PrintToString(c.locations);
    }
}

TEST_F(DelayTest, UrgentStateIsStillRestrictedByItsInvariants)
{
    buildTwoProcess();
    // G is urgent with y <= 3; the zone holds y up to 8.
    GlobalState* s = state({3, 2});
    s->delay();
    ASSERT_TRUE(region::constrain(s->zone, 2, 0, 8, false));
    StateRecorder out;
    DelayFilter filter;
    filter.connect(&out);
    EXPECT_TRUE(filter.push(s));
    ASSERT_EQ(out.states.size(), 1u);
    EXPECT_EQ(s->zone->at(2, 0), zone_bound(3, true));
}

TEST_F(DelayTest, ContradictedInvariantDropsTheState)
{
    buildTwoProcess();
    GlobalState* s = state({0, 0});
    s->delay();
    ASSERT_TRUE(region::constrain(s->zone, 0, 1, -7, false));  // x >= 7 against x <= 5
    StateRecorder out;
    DelayFilter filter;
    filter.connect(&out);
    EXPECT_FALSE(filter.push(s));
    EXPECT_TRUE(out.states.empty());
    EXPECT_TRUE(lastReleased(s));
}

TEST_F(DelayTest, PricedDelayRaisesWhereTimeMayPass)
{
    buildTwoProcess();
    StateRecorder out;
    PricedDelayFilter filter;
    filter.setProperty(PropertyKey::SYSTEM, system.get());
    filter.connect(&out);
    // Committed: behaves as the plain stage.
    EXPECT_TRUE(filter.push(state({1, 0})));
    EXPECT_EQ(out.states.size(), 1u);
    GlobalState* s = state({0, 0});
    try {
        filter.push(s);
        ADD_FAILURE() << "no error";
    } catch (const Bug& error) {
        EXPECT_STREQ(error.what(), "Not implemented");
    }
    EXPECT_TRUE(lastReleased(s));
}

// Every location vector and every value of the integers the urgent guards
// read: the rule is the three tests of the system in their order.
TEST_F(DelayTest, ForbiddenExactlyWhereTheThreeTestsSay)
{
    buildTwoProcess();
    for (int a = 0; a < 4; ++a)
        for (int b = 0; b < 3; ++b)
            for (int32_t k = 0; k < 4; ++k) {
                GlobalState* s = state({a, b}, {k % 2, k / 2});
                const bool expected =
                    system->hasUrgentLocation(s) || system->countCommitted(s) > 0 || system->hasUrgentSyncEnabled(s);
                EXPECT_EQ(delayForbidden(s), expected) << a << " " << b << " " << k;
                s->release();
            }
}

}  // namespace
