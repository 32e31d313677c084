/*
 * Tests GlobalState, a block holding one state of a fixture-built system: a header followed by
 * location, integer, meta and zone storage. States come from System::allocateState or
 * getInitialState and return to a pool through release, which can hand the same block out again.
 * The tests cover the block layout, recycling, clones, discrete equality and hashing, zone
 * constraints, the zone relation checked against point membership on a grid, and the relation once
 * a cost function is installed.
 */
#include <gtest/gtest.h>

#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "foundation/words.h"
#include "model/errors.h"
#include "model/location.h"
#include "model/process.h"
#include "model/region.h"
#include "model/state.h"
#include "model/system.h"
#include "model_fixture.h"
#include "zones/bounds.h"

namespace {

using StateTest = SystemTest;

TEST_F(StateTest, BlocksAreLaidOutBehindTheHeader)
{
    GlobalState* s = system->allocateState();
    const char* base = reinterpret_cast<const char*>(s);
    EXPECT_EQ(reinterpret_cast<const char*>(s->locations()), base + sizeof(GlobalState));
    EXPECT_EQ(s->integers->getCount(), 2);
    EXPECT_EQ(s->metas->getCount(), 1);
    EXPECT_EQ(s->zone->dim, 3);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(s) % 8, 0u);
    // region::words counts 4-byte words, so the dimension-3 zone spans 40 bytes and must end
    // inside getStateSize bytes.
    const char* end = reinterpret_cast<const char*>(s->zone) + 4 * region::words(3);
    EXPECT_LE(end, base + system->getStateSize());
    EXPECT_EQ(system->getStateSize() % 8, 0);
    EXPECT_EQ(s->storeFlag, 0);
    EXPECT_EQ(s->traceHandle, -1);
    EXPECT_EQ(s->system, system.get());
    s->release();
}

TEST_F(StateTest, ThePoolGivesTheSameBlockBackUnchanged)
{
    // The fixture's initial state holds integers 3 and -2, meta 7, and clocks equal at zero, so
    // entry (1, 2) is 1.
    GlobalState* s = system->getInitialState();
    EXPECT_EQ(s->getLocation(0), process->locations[0]);
    EXPECT_EQ(s->getIntegers()[0], 3);
    EXPECT_EQ(s->getIntegers()[1], -2);
    EXPECT_EQ(s->getMetas()[0], 7);
    EXPECT_EQ(s->zone->at(1, 2), 1);
    s->storeFlag = 1;
    s->traceHandle = 42;
    s->getIntegers()[0] = 9;
    s->release();
    // The next allocation reuses the released block without clearing it, so the edits made just
    // above are still there.
    GlobalState* again = system->allocateState();
    EXPECT_EQ(again, s);
    EXPECT_EQ(again->getIntegers()[0], 9);
    EXPECT_EQ(again->traceHandle, 42);
    again->release();
    // The initial state never inherits the flag and handle of a recycled block.
    GlobalState* initial = system->getInitialState();
    EXPECT_EQ(initial, s);
    EXPECT_EQ(initial->storeFlag, 0);
    EXPECT_EQ(initial->traceHandle, -1);
    // getInitialState also restores the integer values, not just the bookkeeping fields.
    EXPECT_EQ(initial->getIntegers()[0], 3);
    initial->release();
}

TEST_F(StateTest, CopiesClonesAndDiscreteEquality)
{
    GlobalState* s = system->getInitialState();
    s->traceHandle = 5;
    s->storeFlag = 1;
    ASSERT_TRUE(region::constrain(s->zone, 1, 0, 4, false));
    // clone copies the bookkeeping fields too, so the trace handle and store flag match along with
    // equality and the discrete hash.
    GlobalState* c = s->clone();
    EXPECT_TRUE(c->equals(s));
    EXPECT_EQ(c->traceHandle, 5);
    EXPECT_EQ(c->storeFlag, 1);
    EXPECT_EQ(c->hashDiscrete(), s->hashDiscrete());

    // cloneDiscrete carries the trace handle as well; only discrete equality is checked for it.
    GlobalState* d = s->cloneDiscrete();
    EXPECT_TRUE(d->equalsDiscrete(s));
    EXPECT_EQ(d->traceHandle, 5);

    // Meta values are not part of the discrete state.
    c->getMetas()[0] = 99;
    EXPECT_TRUE(c->equalsDiscrete(s));
    // With equal discrete parts the relation follows the zones: Equal here, then Superset once c
    // is delayed, which leaves its zone unbounded.
    EXPECT_EQ(c->relation(s), ZoneRelation::Equal);
    c->delay();
    EXPECT_EQ(c->relation(s), ZoneRelation::Superset);
    EXPECT_TRUE(c->isUnbounded());
    EXPECT_FALSE(s->isUnbounded());

    c->getIntegers()[1] = 4;
    EXPECT_FALSE(c->equalsDiscrete(s));
    EXPECT_NE(c->hashDiscrete(), s->hashDiscrete());
    // A differing integer, and later a differing location with the integers restored, make the
    // relation Different although c's zone includes s's.
    EXPECT_EQ(c->relation(s), ZoneRelation::Different);
    c->setLocation(0, process->locations[1]);
    c->getIntegers()[1] = s->getIntegers()[1];
    EXPECT_EQ(c->relation(s), ZoneRelation::Different);

    // cloneInto copies into caller storage of getStateWords int32 words plus two spare ones.
    std::vector<int32_t> block(static_cast<size_t>(system->getStateWords()) + 2);
    GlobalState* in = s->cloneInto(block.data());
    EXPECT_TRUE(in->equals(s));
    EXPECT_THROW(s->pricedDelay(), Bug);

    for (GlobalState* x : {s, c, d})
        x->release();
}

// The discrete hash over a copy of the ids: one hash over them, then one
// over the integer values.
uint32_t referenceHashDiscrete(const GlobalState* s)
{
    // The ids are gathered into a contiguous vector so util_hashWords takes them in one call from
    // seed 0; that result then seeds the hash of the integer words.
    std::vector<uint32_t> ids;
    for (int p = 0; p < s->processCount; ++p)
        ids.push_back(static_cast<uint32_t>(s->getLocation(p)->id));
    const uint32_t seed = util_hashWords(ids.data(), static_cast<uint32_t>(ids.size()), 0);
    return util_hashWords(s->integers->getValues(), static_cast<uint32_t>(s->integers->getCount()), seed);
}

// Random location vectors and integer values, with none, one and several
// integers, from one process to more than 64.
TEST_F(ModelTest, DiscreteHashIsTheHashOfIdsThenIntegers)
{
    // A fixed seed gives the same locations and values on every run.
    std::mt19937 random(31);
    auto pick = [&](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(random); };
    for (int integers : {0, 1, 3})
        for (int processCount : {1, 2, 9, 10, 64, 65, 100}) {
            // Tables are cleared for each combination, so the clock and the integers are
            // registered again from scratch.
            clearTables();
            addClocks({"x"});
            for (int k = 0; k < integers; ++k)
                VariableInfo::integers().add("i" + std::to_string(k), -1000, 1000, 0);
            // Every process gets one to four locations, named L<n> with n counting down.
            std::vector<std::vector<HandLocation>> shape(static_cast<size_t>(processCount));
            for (auto& locations : shape)
                for (int n = pick(1, 4); n > 0; --n)
                    locations.push_back(HandLocation("L" + std::to_string(n)));
            std::vector<ObjectHandle<Process>> processes;
            // buildAndSetByHand fills processes, which setRandomLocations uses afterwards.
            ObjectHandle<System> system = buildAndSetByHand(shape, processes);
            for (int trial = 0; trial < 50; ++trial) {
                GlobalState* s = system->getInitialState();
                setRandomLocations(s, processes, random);
                for (int k = 0; k < integers; ++k)
                    s->getIntegers()[k] = pick(-1000, 1000);
                EXPECT_EQ(s->hashDiscrete(), referenceHashDiscrete(s))
                    << processCount << " processes, " << integers << " integers";
                s->release();
            }
        }
}

TEST_F(StateTest, ConstrainAndSetClockGoThroughTheZone)
{
    GlobalState* s = system->getInitialState();
    // Before the delay both clocks are zero, so x >= 2 below could not hold.
    s->delay();
    const ZoneConstraint one[1] = {{1, 0, zone_bound(6, true)}};
    EXPECT_TRUE(s->constrain(one, 1));
    const ZoneConstraint two[2] = {{0, 1, zone_bound(-2, true)}, {2, 0, zone_bound(3, false)}};
    EXPECT_TRUE(s->constrain(two, 2));
    // Raw -3 encodes 0 - x <= -2, the lower bound x >= 2.
    EXPECT_EQ(s->zone->at(0, 1), -3);
    s->setClock(1, 0);
    // With x reset to zero, the next constraint, a positive lower bound on x, empties the zone.
    EXPECT_EQ(s->zone->at(1, 0), 1);
    const ZoneConstraint none[1] = {{0, 1, zone_bound(-1, false)}};
    EXPECT_FALSE(s->constrain(none, 1));
    s->release();
}

// Points of a grid of sixths cover integers, halves and every region of two
// clocks with small constants.
bool contains(const Zone* z, int x6, int y6)
{
    // p holds the point in sixths, with the reference clock at 0. Each finite raw bound b scales
    // to 6*(b>>1), and its low bit picks <= or <. For example b = 5 is x <= 2 with limit 12, so x6
    // = 12 lies inside and 13 outside.
    const int p[3] = {0, x6, y6};
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j) {
            const RawBound b = z->at(i, j);
            if (b >= ZONE_INFINITY)
                continue;
            const int64_t limit = 6 * static_cast<int64_t>(b >> 1);
            const int diff = p[i] - p[j];
            if ((b & 1) ? diff > limit : diff >= limit)
                return false;
        }
    return true;
}

TEST_F(StateTest, RelationAgreesWithPointMembershipOfRandomZones)
{
    std::mt19937 random(7);
    std::uniform_int_distribution<int> clock(0, 2);
    std::uniform_int_distribution<int> value(-4, 4);
    std::uniform_int_distribution<int> count(0, 3);
    int seen[4] = {0, 0, 0, 0};
    GlobalState* a = system->getInitialState();
    GlobalState* b = system->getInitialState();
    for (int round = 0; round < 400; ++round) {
        // b shares some of a's constraints, so inclusions are frequent.
        zone_init(a->zone->raw(), 3);
        zone_init(b->zone->raw(), 3);
        bool ok = true;
        // a gets one to four random constraints with constants in -4..4; draws with i == j are
        // skipped.
        const int n = count(random) + 1;
        for (int k = 0; k < n && ok; ++k) {
            int i = clock(random);
            int j = clock(random);
            if (i == j)
                continue;
            const int v = value(random);
            const bool strict = (random() & 1) != 0;
            ok = region::constrain(a->zone, i, j, v, strict);
            // About two thirds of them are copied into b, about half of those loosened by one, so
            // b often includes a.
            if (ok && (random() % 3) != 0)
                ok = region::constrain(b->zone, i, j, v + static_cast<int>(random() % 2), strict);
        }
        // Then up to three unrelated constraints narrow b, which makes a often include b.
        for (int k = count(random); k > 0 && ok; --k) {
            int i = clock(random);
            int j = clock(random);
            if (i != j)
                ok = region::constrain(b->zone, i, j, value(random), (random() & 1) != 0);
        }
        // Rounds in which either zone became empty are dropped.
        if (!ok)
            continue;
        bool aInB = true;
        bool bInA = true;
        // The grid spans 0..96 sixths, clock values 0 to 16; the outer loop stops early once
        // neither inclusion can still hold.
        for (int x = 0; x <= 96 && (aInB || bInA); ++x)
            for (int y = 0; y <= 96; ++y) {
                const bool inA = contains(a->zone, x, y);
                const bool inB = contains(b->zone, x, y);
                aInB = aInB && (!inA || inB);
                bInA = bInA && (!inB || inA);
            }
        // Bit 1 means b lies in a and bit 2 means a lies in b, so a->relation(b) should be
        // Different 0, Superset 1, Subset 2 or Equal 3.
        const ZoneRelation expected = static_cast<ZoneRelation>((bInA ? 1u : 0u) | (aInB ? 2u : 0u));
        ASSERT_EQ(a->relation(b), expected) << "round " << round;
        ++seen[static_cast<int>(expected)];
    }
    // Each of the four outcomes must occur more than five times, so the generator reaches every
    // case.
    for (int r = 0; r < 4; ++r)
        EXPECT_GT(seen[r], 5) << r;
    a->release();
    b->release();
}

// Cost function for the test below: the state's first meta value, read through a non-const pointer
// since getMetas is called on one.
int metaCost(const GlobalState* s)
{
    return const_cast<GlobalState*>(s)->getMetas()[0];
}

TEST_F(StateTest, CostAwareRelation)
{
    GlobalState* wide = system->getInitialState();
    // wide is delayed, so its zone includes narrow's, which stays at the initial point.
    wide->delay();
    GlobalState* narrow = system->getInitialState();
    struct Case
    {
        bool firstWide;  // the first state's zone includes the second's
        bool equalZones;
        int firstCost;
        int secondCost;
        ZoneRelation expected;
    };
    // With a cost function, a state covers another when its zone includes the other's and its cost
    // is not higher. Equal zones order by cost alone, a wider but costlier state is Different, and
    // so is a narrower but cheaper one.
    const Case cases[] = {
        {false, true, 3, 3, ZoneRelation::Equal},      {false, true, 2, 3, ZoneRelation::Superset},
        {false, true, 4, 3, ZoneRelation::Subset},     {true, false, 3, 3, ZoneRelation::Superset},
        {true, false, 3, 4, ZoneRelation::Superset},   {true, false, 4, 3, ZoneRelation::Different},
        {false, false, 3, 3, ZoneRelation::Subset},    {false, false, 4, 3, ZoneRelation::Subset},
        {false, false, 2, 3, ZoneRelation::Different},
    };
    GlobalState::setCostFunction(metaCost);
    for (const Case& c : cases) {
        // Equal-zone cases clone narrow twice; otherwise firstWide chooses which side gets the
        // wide zone.
        GlobalState* first = c.equalZones ? narrow->clone() : (c.firstWide ? wide->clone() : narrow->clone());
        GlobalState* second = c.equalZones ? narrow->clone() : (c.firstWide ? narrow->clone() : wide->clone());
        first->getMetas()[0] = c.firstCost;
        second->getMetas()[0] = c.secondCost;
        EXPECT_EQ(first->relation(second), c.expected)
            << c.firstWide << c.equalZones << " " << c.firstCost << " " << c.secondCost;
        // getCost calls the installed function, so it returns the meta value just set.
        EXPECT_EQ(GlobalState::getCost(first), c.firstCost);
        first->release();
        second->release();
    }
    GlobalState::setCostFunction(nullptr);
    // Without a cost function getCost yields 0.
    EXPECT_EQ(GlobalState::getCost(wide), 0);
    wide->release();
    narrow->release();
}

TEST_F(StateTest, NoIntegersStillGiveAOneWordVector)
{
    VariableInfo::integers().clear();
    ObjectHandle<System> bare(new System(1, 1));
    GlobalState* s = bare->allocateState();
    EXPECT_EQ(s->integers->getCount(), 0);
    // With the integer table cleared the system has no integers, yet metas start 4 bytes after
    // integers, so the integer vector still takes one word.
    EXPECT_EQ(reinterpret_cast<char*>(s->metas) - reinterpret_cast<char*>(s->integers), 4);
    s->release();
}

}  // namespace
