/*
 * Tests the process-wide model tables (clocks, channels, integer and meta variables) and the value
 * vectors that hold a state's integers. The tables are static and shared, so every index a test
 * checks depends on the order of adds since the last reset. Each test therefore starts and ends
 * with the shared reset, and no test sees another's entries.
 */
#include <gtest/gtest.h>

#include <functional>
#include <sstream>

#include "model/errors.h"
#include "model/tables.h"

namespace {

class TablesTest : public ::testing::Test
{
protected:
    // Both hooks reset, because leftovers from a failing test would shift every index the next
    // test expects.
    void SetUp() override { clearModelTables(); }
    void TearDown() override { clearModelTables(); }
};

// The one reset the checker, the tests and the benchmarks share.
TEST_F(TablesTest, ClearModelTablesEmptiesEveryTable)
{
    ClockInfo::addClock("t(0)");
    // tauClock keeps the index addClock returns (1 here), so the reset must also set it back to -1
    // on its own.
    ClockInfo::tauClock = ClockInfo::addClock("#tau");
    ChannelInfo::addChannel(false, false, "c", 0);
    VariableInfo::integers().add("a", 0, 3, 0);
    VariableInfo::metas().add("m", 0, 3, 0);
    clearModelTables();
    EXPECT_EQ(ClockInfo::size(), 0);
    EXPECT_EQ(ClockInfo::tauClock, -1);
    EXPECT_EQ(ChannelInfo::size(), 0);
    EXPECT_EQ(VariableInfo::integers().size(), 0);
    EXPECT_EQ(VariableInfo::metas().size(), 0);
}

TEST_F(TablesTest, ClocksNumberFromZeroAndFindTheFirstOfDuplicates)
{
    EXPECT_EQ(ClockInfo::addClock("t(0)"), 0);
    EXPECT_EQ(ClockInfo::addClock("x"), 1);
    // A duplicate name is accepted and gets a new index; find returns the lowest match, 1 not 2.
    EXPECT_EQ(ClockInfo::addClock("x"), 2);
    EXPECT_EQ(ClockInfo::find("x"), 1);
    EXPECT_EQ(ClockInfo::find("y"), -1);
    std::ostringstream out;
    ClockInfo::print(out);
    EXPECT_EQ(out.str(), "ClockInfo:\n  Clock #0  t(0) (0)\n  Clock #1  x (1)\n  Clock #2  x (2)\n");
    // removeClock must throw Bug with its signature in the message; FAIL fires only if the call
    // returns.
    try {
        ClockInfo::removeClock(1);
        FAIL();
    } catch (const Bug& e) {
        EXPECT_STREQ(e.what(), "NI: static void ClockInfo::removeClock(int)");
    }
}

TEST_F(TablesTest, MoreThan255ClocksAreRefused)
{
    // With 255 clocks stored, the next add throws RuntimeError and size stays 255, so the refused
    // clock is not kept.
    for (int i = 0; i < 255; ++i)
        ClockInfo::addClock("c" + std::to_string(i));
    EXPECT_THROW(ClockInfo::addClock("one too many"), RuntimeError);
    EXPECT_EQ(ClockInfo::size(), 255);
}

TEST_F(TablesTest, ChannelsStartAtOneAndCountUrgentOnes)
{
    std::ostringstream empty;
    ChannelInfo::print(empty);
    EXPECT_EQ(empty.str(), "Number of channels: 0\n  ");
    EXPECT_EQ(ChannelInfo::urgentCount, 0);

    // Channel ids start at 1; a true first flag counts toward urgentCount (b and c give 2), and
    // the second flag sets broadcast (only c).
    EXPECT_EQ(ChannelInfo::addChannel(false, false, "a", 0), 1);
    EXPECT_EQ(ChannelInfo::addChannel(true, false, "b", 0), 2);
    EXPECT_EQ(ChannelInfo::addChannel(true, true, "c", 0), 3);
    EXPECT_EQ(ChannelInfo::urgentCount, 2);
    EXPECT_TRUE(ChannelInfo::byId(3).broadcast);
    std::ostringstream out;
    ChannelInfo::print(out);
    EXPECT_EQ(out.str(), "Number of channels: 3\n  a (false, 1)\n  b (true, 2)\n  c (true, 3)\n  ");
    // clear alone also sets urgentCount back to 0.
    ChannelInfo::clear();
    EXPECT_EQ(ChannelInfo::urgentCount, 0);
    EXPECT_EQ(ChannelInfo::size(), 0);
}

TEST_F(TablesTest, VariableTablesRefuseDuplicatesAndBadIndicesEachOnItsOwn)
{
    VariableInfo& ints = VariableInfo::integers();
    VariableInfo& metas = VariableInfo::metas();
    // add returns the index within its own table; the fourth argument is the initial value, later
    // read back as initial.
    EXPECT_EQ(ints.add("i", -3, 7, 0), 0);
    EXPECT_EQ(ints.add("j", 0, 1, 1), 1);
    // A name may stand in both tables, but only once in each.
    EXPECT_EQ(metas.add("i", 0, 5, 0), 0);
    EXPECT_EQ(metas.add("#depth", 0, 0x7fffffff, 0), 1);

    struct Case
    {
        const char* what;
        std::function<void()> call;
        const char* message;
    };
    // Each call must throw RuntimeError with the given message; a call that returns is reported by
    // its label. at accepts only 0 to size-1, so both -1 and 2 fail.
    const Case cases[] = {
        {"duplicate integer", [&] { ints.add("j", 0, 1, 0); }, "Duplicate variables added to VariableInfo."},
        {"duplicate meta", [&] { metas.add("#depth", 0, 1, 0); }, "Duplicate variables added to VariableInfo."},
        {"index -1", [&] { ints.at(-1); }, "Index out of range in VariableInfo."},
        {"index size", [&] { ints.at(2); }, "Index out of range in VariableInfo."},
        {"absent name", [&] { metas.get("nope"); }, "Index out of range in VariableInfo."},
    };
    for (const Case& c : cases) {
        try {
            c.call();
            ADD_FAILURE() << c.what;
        } catch (const RuntimeError& e) {
            EXPECT_STREQ(e.what(), c.message) << c.what;
        }
    }
    // The refused adds left the table as it was: two entries, j still with initial 1.
    EXPECT_EQ(ints.size(), 2);
    EXPECT_EQ(ints.get("j").initial, 1);
    std::ostringstream out;
    ints.print(out);
    EXPECT_EQ(out.str(), "Variable i (0)\n  Domain: [-3, 7] = 0\nVariable j (1)\n  Domain: [0, 1] = 1\n");
}

TEST_F(TablesTest, ValueVectorsInitialiseCopyCompareAndPrint)
{
    VariableInfo& ints = VariableInfo::integers();
    ints.add("a", 0, 9, 4);
    ints.add("b", 0, 9, 5);
    ints.add("c", 0, 9, 6);

    // One header word holding the count plus one word per value gives 4 for 3 values; block[0]
    // becomes 3.
    EXPECT_EQ(ValueVector::words(3), 4);
    EXPECT_EQ(ValueVector::construct(3, nullptr), nullptr);
    int32_t block[4] = {0, 0, 0, 0};
    ValueVector* v = ValueVector::construct(3, block);
    EXPECT_EQ(block[0], 3);
    // The initial values 4, 5 and 6 fill the words after the header, in table order.
    v->setInitialValues(ints);
    EXPECT_EQ(block[1], 4);
    EXPECT_EQ(block[3], 6);

    ValueVector* w = ValueVector::allocate(3);
    w->copy(v);
    EXPECT_TRUE(w->equals(v));
    w->set(2, 7);
    EXPECT_FALSE(w->equals(v));

    // Only as many values as the receiving vector holds are compared.
    int32_t shortBlock[4] = {0, 0, 0, 99};
    // s holds two values, so copy fills only two, and s->equals(w) compares only 4 and 5; w,
    // holding three, does not match s.
    ValueVector* s = ValueVector::construct(2, shortBlock);
    s->copy(v);
    EXPECT_TRUE(s->equals(w));
    EXPECT_FALSE(w->equals(s));

    std::ostringstream out;
    w->print(out, ints);
    EXPECT_EQ(out.str(), "a=4 b=5 c=7 ");
    // free is also called with null.
    ValueVector::free(w);
    ValueVector::free(nullptr);
}

}  // namespace
