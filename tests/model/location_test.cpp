#include <gtest/gtest.h>

#include <sstream>

#include "model/errors.h"
#include "model/location.h"
#include "model/tctl.h"
#include "model_fixture.h"

namespace {

using LocationTest = ModelTest;

TEST_F(LocationTest, TableCapacityIsLimitedTo65535)
{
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
    EXPECT_EQ(small.add(1, 1, "D", false, false), nullptr);
    EXPECT_EQ(small.size(), 3);
    EXPECT_EQ(small.at(0), first);
    EXPECT_EQ(third->id, 2);
    EXPECT_EQ(third->process, 1);
    EXPECT_TRUE(first->committed);
    EXPECT_TRUE(small.at(1)->urgent);
}

TEST_F(LocationTest, ChannelSetWords)
{
    struct Case
    {
        int channels;
        int words;
    };
    const Case cases[] = {{0, 0}, {1, 1}, {32, 1}, {33, 2}, {64, 2}, {65, 3}};
    for (const Case& c : cases)
        EXPECT_EQ(ChannelSet(c.channels).wordCount(), c.words) << c.channels;

    ChannelSet a(33);
    ChannelSet b(33);
    EXPECT_FALSE(a.any());
    a.addSend(32);  // channel 33
    EXPECT_EQ(a.sendWord(1), 1u);
    EXPECT_EQ(a.sendWord(0), 0u);
    EXPECT_TRUE(a.any());
    EXPECT_FALSE(a.canSynchronise(b));
    b.addSend(32);
    EXPECT_FALSE(a.canSynchronise(b));  // both send
    b.addReceive(32);
    EXPECT_TRUE(a.canSynchronise(b));
    EXPECT_TRUE(b.canSynchronise(a));
    b.removeReceive(32);
    b.removeSend(32);
    EXPECT_FALSE(b.any());
    b.addReceive(0);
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
    EXPECT_FALSE(copy.invariant);
    EXPECT_EQ(copy.allChannels.wordCount(), 0);

    ControlState assigned(0, 0, 0, "B", false, true);
    assigned.setInvariant(clockExpr(1, 0, 5, false), "x<=5");
    TCTLExpression* kept = assigned.invariant.get();
    assigned = original;
    EXPECT_EQ(assigned.name, "A");
    EXPECT_TRUE(assigned.committed);
    EXPECT_FALSE(assigned.urgent);
    EXPECT_EQ(assigned.invariant.get(), kept);
    EXPECT_EQ(assigned.invariantText, "x<=3");
}

}  // namespace
