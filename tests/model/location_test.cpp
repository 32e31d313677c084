/*
 * Checks the location layer: a LocationTable refuses capacities above 65535 and returns null from
 * add once full, and a ChannelSet packs channels 32 to a word and matches one side's send with the
 * other's receive. A copied or assigned ControlState takes its identity but keeps no invariant
 * expression or channel sets of the source. The static counts of committed and urgent locations
 * follow every construction, copy, assignment, setter and destruction.
 */
#include <gtest/gtest.h>

#include <iterator>
#include <list>
#include <random>
#include <sstream>

#include "model/errors.h"
#include "model/location.h"
#include "model/tctl.h"
#include "model_fixture.h"

namespace {

using LocationTest = ModelTest;

TEST_F(LocationTest, TableCapacityIsLimitedTo65535)
{
    // 65535 is accepted, so the limit is inclusive; 65536 must throw before FAIL is reached.
    LocationTable accepted(65535);
    try {
        LocationTable refused(65536);
        FAIL();
    } catch (const RuntimeError& e) {
        EXPECT_STREQ(e.what(), "Cannot handle systems with more than 65535 locations");
    }
    LocationTable small(3);
    ControlState* first = small.add(0, 0, "A", true, false);
    EXPECT_EQ(first->id, 0);
    small.add(0, 1, "B", false, true);
    ControlState* third = small.add(1, 0, "C", false, false);
    // The table was made for three locations, so a fourth add returns nullptr and the size stays
    // 3; ids follow the order of adding.
    EXPECT_EQ(small.add(1, 1, "D", false, false), nullptr);
    EXPECT_EQ(small.size(), 3);
    EXPECT_EQ(small.at(0), first);
    EXPECT_EQ(third->id, 2);
    EXPECT_EQ(third->process, 1);
    EXPECT_TRUE(first->isCommitted());
    EXPECT_TRUE(small.at(1)->isUrgent());
}

TEST_F(LocationTest, ChannelSetWords)
{
    struct Case
    {
        int channels;
        int words;
    };
    // The word count is the channel count divided by 32, rounded up: 33 channels need 2 words, 65
    // need 3, and 0 needs none.
    const Case cases[] = {{0, 0}, {1, 1}, {32, 1}, {33, 2}, {64, 2}, {65, 3}};
    for (const Case& c : cases)
        EXPECT_EQ(ChannelSet(c.channels).wordCount(), c.words) << c.channels;

    ChannelSet a(33);
    ChannelSet b(33);
    EXPECT_FALSE(a.any());
    a.addSend(32);  // channel 33
    // Channel index 32 is bit 0 of the second word, so word 1 reads 1 and word 0 stays empty.
    EXPECT_EQ(a.sendWord(1), 1u);
    EXPECT_EQ(a.sendWord(0), 0u);
    EXPECT_TRUE(a.any());
    EXPECT_FALSE(a.canSynchronise(b));
    b.addSend(32);
    EXPECT_FALSE(a.canSynchronise(b));  // both send
    b.addReceive(32);
    // Now a's send on 32 meets b's receive on 32, in either order of the call.
    EXPECT_TRUE(a.canSynchronise(b));
    EXPECT_TRUE(b.canSynchronise(a));
    b.removeReceive(32);
    b.removeSend(32);
    EXPECT_FALSE(b.any());
    b.addReceive(0);
    // b receives only on channel 0 while a sends only on 32, so nothing matches.
    EXPECT_FALSE(a.canSynchronise(b));
}

TEST_F(LocationTest, CopiesCarryTheIdentityOnly)
{
    ChannelInfo::addChannel(false, false, "c", 0);
    addClocks({"x"});
    ControlState original(4, 1, 2, "A", true, false);
    original.resetChannelSets();
    original.allChannels.addSend(0);
    original.setInvariant(clockExpr(1, 0, 3, false), "x<=3");
    std::ostringstream out;
    original.printInvariant(out);
    EXPECT_EQ(out.str(), "{ x<=3}\n");

    ControlState copy(original);
    EXPECT_EQ(copy.id, 4);
    EXPECT_EQ(copy.number, 2);
    EXPECT_EQ(copy.invariantText, "x<=3");
    // The copy keeps the invariant text but no invariant expression, and its channel sets have no
    // words.
    EXPECT_FALSE(copy.invariant);
    EXPECT_EQ(copy.allChannels.wordCount(), 0);

    ControlState assigned(0, 0, 0, "B", false, true);
    assigned.setInvariant(clockExpr(1, 0, 5, false), "x<=5");
    TCTLExpression* kept = assigned.invariant.get();
    assigned = original;
    EXPECT_EQ(assigned.name, "A");
    EXPECT_TRUE(assigned.isCommitted());
    EXPECT_FALSE(assigned.isUrgent());
    // Assignment copies name, flags and text but keeps the target's own invariant object.
    EXPECT_EQ(assigned.invariant.get(), kept);
    EXPECT_EQ(assigned.invariantText, "x<=3");
}

// Random runs of constructions, copies, assignments, setters and
// destructions: the live counts are those of a recount of the locations
// the run holds, on top of those that existed before.
TEST_F(LocationTest, LiveFlagCountsFollowEveryChange)
{
    // The counts are static and other locations may be alive already, so the test compares against
    // these starting values.
    const uint32_t committedBefore = ControlState::committedLocations();
    const uint32_t urgentBefore = ControlState::urgentLocations();
    std::mt19937 random(37);
    auto pick = [&](int n) { return std::uniform_int_distribution<int>(0, n - 1)(random); };
    std::list<ControlState> held;
    auto at = [&](int k) {
        auto i = held.begin();
        std::advance(i, k);
        return i;
    };
    for (int step = 0; step < 2000; ++step) {
        const int size = static_cast<int>(held.size());
        // An empty list can only grow; otherwise values 0 to 5 pick a step, 5 falling to the
        // erase.
        switch (size == 0 ? 0 : pick(6)) {
        case 0:
            held.emplace_back(step, 0, 0, "L", pick(2) == 0, pick(3) == 0);
            break;
        case 1:
            held.push_back(*at(pick(size)));
            break;
        case 2:
            *at(pick(size)) = *at(pick(size));
            break;
        case 3:
            at(pick(size))->setCommitted(pick(2) == 0);
            break;
        case 4:
            at(pick(size))->setUrgent(pick(2) == 0);
            break;
        default:
            held.erase(at(pick(size)));
            break;
        }
        uint32_t committed = 0;
        uint32_t urgent = 0;
        for (const ControlState& l : held) {
            committed += l.isCommitted() ? 1 : 0;
            urgent += l.isUrgent() ? 1 : 0;
        }
        ASSERT_EQ(ControlState::committedLocations(), committedBefore + committed) << "step " << step;
        ASSERT_EQ(ControlState::urgentLocations(), urgentBefore + urgent) << "step " << step;
    }
    held.clear();
    EXPECT_EQ(ControlState::committedLocations(), committedBefore);
    EXPECT_EQ(ControlState::urgentLocations(), urgentBefore);
    // A table's locations count while the table lives.
    {
        LocationTable table(2);
        table.add(0, 0, "C", true, false);
        table.add(0, 1, "U", false, true);
        EXPECT_EQ(ControlState::committedLocations(), committedBefore + 1);
        EXPECT_EQ(ControlState::urgentLocations(), urgentBefore + 1);
    }
    EXPECT_EQ(ControlState::committedLocations(), committedBefore);
    EXPECT_EQ(ControlState::urgentLocations(), urgentBefore);
}

}  // namespace
