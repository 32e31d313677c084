/*
 * Tests the active clock reduction filter on a hand-built system of one process with locations A,
 * B, C and clocks x, y, z, w numbered 1 to 4. The filter computes per location which clocks still
 * matter, from invariants, guards, resets and the property. Pushing a state then frees the other
 * clocks in the zone handed to the sink, except the time clock named by ClockInfo::tauClock.
 */
#include <gtest/gtest.h>

#include <vector>

#include "engine/stages/clockreduction.h"
#include "engine/stages/propertykeys.h"
#include "norm_fixture.h"
#include "zones/bounds.h"

namespace {

using namespace normtest;

// Clocks x, y, z, w.  P: A -> B (no reset), B (x <= 5), C -[x := 0]-> B,
// C -[y > 1, x := 0]-> A.  The property compares z; w is the time clock.
class ClockReduction : public HandBuilt
{
protected:
    void SetUp() override
    {
        HandBuilt::SetUp();
        addClocks({"x", "y", "z", "w"});
        makeSystem({{"A", "B", "C"}});
        location(0, 1)->setInvariant(clockExpr(1, 0, 5, false), "x<=5");
        edge(0, 0, 1, noGuard());
        edge(0, 2, 1, noGuard(), {1});
        // The guard is 0 - y < -1, that is y > 1; both edges leaving C reset clock 1, x.
        edge(0, 2, 0, clockExpr(0, 2, -1, true), {1});
        finishSystem();
        property = NormalisationInfo();  // sized for the clocks just added
        // Recording z < 4 marks clock 3 as compared by the property, and the cases below expect it
        // active in every location.
        clockExpr(3, 0, 4, true)->accept(property);
        filter.connect(&sink);
        filter.setProperty(PropertyKey::SYSTEM, system.get());
        filter.setProperty(PropertyKey::EXPRESSION_INFO, &property);
    }
    void TearDown() override
    {
        sink.clear();
        // tauClock is static, so the value set by InactiveClocksAreFreed is put back here before
        // another test starts.
        ClockInfo::tauClock = -1;
        HandBuilt::TearDown();
    }

    NormalisationInfo property;
    ActiveClockReductionFilter filter;
    CollectSink sink;
};

TEST_F(ClockReduction, ActiveSetsPerLocation)
{
    filter.start();
    struct Case
    {
        const char* name;
        int location;
        unsigned clock;
        bool active;
    };
    // x is active at A only because it is read at B and A -> B does not reset it; y is read only
    // by the guard leaving C.
    const std::vector<Case> cases = {
        {"invariant clock in its location", 1, 1, true},
        {"invariant clock flows back over an edge without reset", 0, 1, true},
        {"every edge leaving C resets x", 2, 1, false},
        {"guard clock in the source of the guarded edge", 2, 2, true},
        {"guard clock does not flow back over nothing", 1, 2, false},
        {"property clock everywhere (A)", 0, 3, true},
        {"property clock everywhere (B)", 1, 3, true},
        {"property clock everywhere (C)", 2, 3, true},
        {"clock compared nowhere", 0, 4, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(filter.activeIn(location(0, c.location)->id).count(c.clock) != 0, c.active);
    }
}

TEST_F(ClockReduction, InactiveClocksAreFreed)
{
    struct Case
    {
        const char* name;
        int location;
        int tau;
        std::vector<unsigned> freed;
    };
    const std::vector<Case> cases = {
        {"at A y and w are dead", 0, -1, {2, 4}},
        {"at C x and w are dead", 2, -1, {1, 4}},
        {"the time clock is never freed", 2, 4, {1}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ClockInfo::tauClock = c.tau;
        // start runs again in each case, after tauClock is set, since the expected freed sets
        // differ with it.
        filter.start();
        // Every clock equal to 3.
        std::vector<ZoneConstraint> zone;
        // le(k, 0, 3) bounds clock k above by 3 and le(0, k, -3) below by 3, pinning each clock to
        // 3.
        for (int k = 1; k <= 4; ++k) {
            zone.push_back(le(k, 0, 3));
            zone.push_back(le(0, k, -3));
        }
        GlobalState* s = state({c.location}, zone);
        EXPECT_TRUE(filter.push(s));
        ASSERT_EQ(sink.states.size(), 1u);
        const Zone* z = sink.states[0]->zone;
        for (unsigned k = 1; k <= 4; ++k) {
            const bool freed = std::find(c.freed.begin(), c.freed.end(), k) != c.freed.end();
            // A freed clock loses both bounds: its upper entry becomes infinity and its lower one
            // the zero bound.
            EXPECT_EQ(z->at(static_cast<int>(k), 0), freed ? ZONE_INFINITY : le(static_cast<int>(k), 0, 3).bound)
                << "clock " << k;
            EXPECT_EQ(z->at(0, static_cast<int>(k)), freed ? ZONE_ZERO_BOUND : le(0, static_cast<int>(k), -3).bound)
                << "clock " << k;
        }
        sink.clear();
    }
}

TEST_F(ClockReduction, NothingIsFreedBeforeStart)
{
    // Without start no active sets exist, so y keeps its bounds at A, although after start it is
    // dead there.
    GlobalState* s = state({0}, {le(2, 0, 3), le(0, 2, -3)});
    filter.push(s);
    ASSERT_EQ(sink.states.size(), 1u);
    EXPECT_EQ(sink.states[0]->zone->at(2, 0), le(2, 0, 3).bound);
}

}  // namespace
