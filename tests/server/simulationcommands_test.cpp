/*
 * Checks the initial state as a client sees it. The fixture's system's initial state goes through
 * shownInitialState and is written by writeShownState into a string stream. Between cases, the
 * first location of the fixture's process is made committed or urgent, or is given an invariant.
 * TearDown restores the standard streams and sets zoneFormat back to 1.
 */
#include <gtest/gtest.h>

#include <iostream>
#include <sstream>
#include <string>

#include "model/location.h"
#include "model/pooledstate.h"
#include "server/globals.h"
#include "server/lineio.h"
#include "server/simulationcommands.h"
#include "tests/model/model_fixture.h"
#include "tests/server/statetexts.h"

namespace {

class InitialStateReply : public SystemTest
{
protected:
    void SetUp() override
    {
        SystemTest::SetUp();
        setServerStreams(in, out);
    }
    void TearDown() override
    {
        setServerStreams(std::cin, std::cout);
        zoneFormat = 1;
        SystemTest::TearDown();
    }
    ControlState* initialLocation() { return process->locations[0]; }
    std::string reply()
    {
        // The state is rebuilt on each call, so the location flags set just before take effect.
        // out.str("") drops the output of earlier calls.
        PooledState initial(system->getInitialState());
        PooledState shown(shownInitialState(*system, initial.get()));
        out.str("");
        writeShownState(shown.get());
        return out.str();
    }
    std::istringstream in;
    std::ostringstream out;
};

// The fixture's clocks.
constexpr int32_t x = 1;
constexpr int32_t y = 2;

// In location A with a = 3, b = -2: the zone x = y = 0, or x = y after a
// delay; x <= 4 once the invariant holds.
const std::string undelayed = stateText({0}, {atMost(0, x, 0), atMost(x, y, 0), atMost(y, 0, 0)}, {3, -2});
const std::string delayed = stateText({0}, {atMost(0, x, 0), atMost(x, y, 0), atMost(y, x, 0)}, {3, -2});
const std::string delayedToFour =
    stateText({0}, {atMost(0, x, 0), atMost(x, 0, 4), atMost(x, y, 0), atMost(y, x, 0)}, {3, -2});

TEST_F(InitialStateReply, DelayedUnlessUrgentOrCommittedThenInvariants)
{
    struct Case
    {
        const char* name;
        bool committed;
        bool urgent;
        TCTLHandle invariant;
        std::string expected;
    };
    // Each case sets all three of committed, urgent and invariant, so nothing carries over from
    // the case before. When the invariant cannot hold, the reply is only ".".
    const Case cases[] = {
        {"plain", false, false, TCTLHandle(), delayed},
        {"committed", true, false, TCTLHandle(), undelayed},
        {"urgent", false, true, TCTLHandle(), undelayed},
        {"invariant bounds the delay", false, false, clockExpr(1, 0, 4, false), delayedToFour},
        {"invariant fails", true, false, clockExpr(0, 1, -1, false), ".\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        initialLocation()->setCommitted(c.committed);
        initialLocation()->setUrgent(c.urgent);
        initialLocation()->setInvariant(c.invariant, "");
        EXPECT_EQ(reply(), c.expected);
    }
}

}  // namespace
