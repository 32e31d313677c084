#ifndef TESTS_ENGINE_LISTS_FIXTURE_H
#define TESTS_ENGINE_LISTS_FIXTURE_H

#include <gtest/gtest.h>

#include <initializer_list>
#include <string>
#include <vector>

#include "engine/stages/propertykeys.h"
#include "model/model_fixture.h"
#include "model/location.h"
#include "model/process.h"
#include "model/region.h"
#include "model/state.h"
#include "model/system.h"
#include "model/tables.h"
#include "zones/dbm.h"

// A clock constraint x_i - x_j <= bound (or < bound).
struct Bound
{
    int i;
    int j;
    int bound;
    bool strict;
};

// One process P with locations L0, L1 and L2, clocks x and y (and
// extraClocks more, set by a fixture's constructor), integers a (0..3) and
// b (0..3) and a meta variable m.  States are made by hand.
class ListsTest : public ModelTest
{
protected:
    void SetUp() override
    {
        ModelTest::SetUp();
        std::vector<std::string> clocks{"x", "y"};
        for (int c = 0; c < extraClocks; ++c)
            clocks.push_back("z" + std::to_string(c));
        addClocks(clocks);
        VariableInfo::integers().add("a", 0, 3, 0);
        VariableInfo::integers().add("b", 0, 3, 0);
        VariableInfo::metas().add("m", 0, 100, 0);
        system = buildOneProcess({"L0", "L1", "L2"}, process);
    }
    void TearDown() override
    {
        for (GlobalState* s : made)
            s->release();
        made.clear();
        process.reset();
        system.reset();
        ModelTest::TearDown();
    }

    // A state at location loc with a = a, b = b, m = meta and the zone
    // x, y >= 0 restricted by the bounds; released by TearDown.
    GlobalState* state(int loc, int a, int b, std::initializer_list<Bound> bounds, int meta = 0)
    {
        GlobalState* s = system->allocateState();
        s->setLocation(0, system->locations.at(loc));
        s->integers->set(0, a);
        s->integers->set(1, b);
        s->metas->set(0, meta);
        s->storeFlag = 1;
        s->traceHandle = -1;
        zone_init(s->zone->raw(), static_cast<uint32_t>(s->zone->dim));
        for (const Bound& c : bounds)
            EXPECT_TRUE(region::constrain(s->zone, c.i, c.j, c.bound, c.strict));
        made.push_back(s);
        return s;
    }
    // A block to retrieve states into; released by TearDown.
    GlobalState* blank()
    {
        GlobalState* s = system->allocateState();
        made.push_back(s);
        return s;
    }
    void configure(pipeline::Connectable& stage)
    {
        stage.setProperty(PropertyKey::SYSTEM, system.get());
        stage.start();
    }

    int extraClocks = 0;
    ObjectHandle<System> system;
    ObjectHandle<Process> process;
    std::vector<GlobalState*> made;
};

// x <= n.
inline Bound upper(int clock, int n)
{
    return Bound{clock, 0, n, false};
}
// x >= n.
inline Bound lower(int clock, int n)
{
    return Bound{0, clock, -n, false};
}

#endif
