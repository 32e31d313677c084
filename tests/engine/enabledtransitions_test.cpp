/*
 * Checks `EnabledTransitions` on a two-process model where P and Q can synchronise on `c` or each
 * move alone under a guard. `find` is given a null-terminated list of edges and must report
 * exactly the combinations that are enabled, returning them null-terminated in process order.
 * `collect` must offer nothing once the zone has become empty.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "checker_fixture.h"
#include "engine/checkers/enabledtransitions.h"
#include "model/process.h"
#include "model/region.h"
#include "model/tables.h"
#include "zones/dbm.h"

namespace {

// P sends on c (a --c!--> b) or moves on n == 1 (a --> b); Q receives
// (q0 --c?--> q1) and has an internal edge (q0 --> q1, x >= 3).
const std::string modelText = xmlModel("chan c; int n; clock x;",
                                       {R"(<template><name>P</name>
  <location id="a"><name>a</name></location>
  <location id="b"><name>b</name></location>
  <init ref="a"/>
  <transition><source ref="a"/><target ref="b"/><label kind="synchronisation">c!</label></transition>
  <transition><source ref="a"/><target ref="b"/><label kind="guard">n == 1</label></transition>
</template>)",
                                        R"(<template><name>Q</name>
  <location id="q0"><name>q0</name></location>
  <location id="q1"><name>q1</name></location>
  <init ref="q0"/>
  <transition><source ref="q0"/><target ref="q1"/><label kind="synchronisation">c?</label></transition>
  <transition><source ref="q0"/><target ref="q1"/><label kind="guard">x &gt;= 3</label></transition>
</template>)"},
                                       "system P, Q;");

// Each test starts from the checker's initial state, built in `SetUp` and released in `TearDown`
// before the base teardown runs.
class EnabledTransitionsTest : public CheckerTest
{
protected:
    void SetUp() override
    {
        load(modelText);
        makeChecker(CheckerOptions());
        start = checker->getInitialState();
    }
    void TearDown() override
    {
        start->release();
        CheckerTest::TearDown();
    }
    // Returns the k-th transition of a process in declaration order, so (0,0) is `c!`, (0,1) is
    // the `n == 1` edge, (1,0) is `c?` and (1,1) is the `x >= 3` edge.
    const Transition* edge(int process, int k)
    {
        return checker->getSystem()->getProcess(process)->getTransitions()[static_cast<size_t>(k)].get();
    }
    GlobalState* start = nullptr;
};

}  // namespace

// Only the full sender–receiver pair is enabled, whatever order it is listed in. A single half of
// the pair, a repeated edge, two edges of one process, an extra edge and an empty list are all
// rejected.
TEST_F(EnabledTransitionsTest, FindsExactlyTheListedCombinations)
{
    EnabledTransitions rule(checker->getSystem());
    const Transition* send = edge(0, 0);
    const Transition* guarded = edge(0, 1);
    const Transition* receive = edge(1, 0);
    const Transition* late = edge(1, 1);
    struct Case
    {
        const char* name;
        std::vector<const Transition*> edges;
        std::vector<const Transition*> taken;  // empty: not enabled
    };
    const std::vector<Case> cases = {
        {"sender and receiver", {send, receive}, {send, receive}},
        {"receiver first", {receive, send}, {send, receive}},
        {"send alone", {send}, {}},
        {"data guard false", {guarded}, {}},
        {"clock guard outside the zone", {late}, {}},
        {"same edge twice", {send, send}, {}},
        {"two edges of one process", {send, guarded}, {}},
        {"a listed pair and one more", {send, receive, late}, {}},
        {"no edge", {}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<const Transition*> edges = c.edges;
        // `find` reads the edges up to a null terminator, so the "no edge" case passes just the
        // terminator.
        edges.push_back(nullptr);
        std::vector<const Transition*> combination;
        const bool found = rule.find(start, edges.data(), combination);
        EXPECT_EQ(found, !c.taken.empty());
        if (found) {
            std::vector<const Transition*> expected = c.taken;
            // A found combination also ends in a null entry, and it is sorted by process:
            // "receiver first" still yields send then receive.
            expected.push_back(nullptr);
            EXPECT_EQ(combination, expected);
        }
    }
}

TEST_F(EnabledTransitionsTest, AnEmptyZoneOffersNothing)
{
    EnabledTransitions rule(checker->getSystem());
    GlobalState* empty = start->clone();
    // After the delay, x is unbounded, so the synchronisation and Q's `x >= 3` edge give the 2
    // successors. The `n == 1` edge stays disabled because n is 0.
    empty->delay();
    std::vector<CollectedSuccessor> offered;
    rule.collect(empty, offered);
    EXPECT_EQ(offered.size(), 2u);
    for (CollectedSuccessor& s : offered)
        s.state->release();
    offered.clear();
    // x <= 1 and x >= 3.
    region::constrain(empty->zone, 1, 0, 1, false);
    empty->zone->at(0, 1) = zone_bound(-3, true);
    // Closing this contradictory zone reports it as empty. The test stops here unless that holds,
    // so the empty `collect` below really tests an empty zone.
    ASSERT_FALSE(zone_close(empty->zone->raw(), static_cast<uint32_t>(empty->zone->dim)));
    rule.collect(empty, offered);
    EXPECT_TRUE(offered.empty());
    empty->release();
}
