/*
 * Tests the passed lists, which answer a push with true for a state they do not yet hold and false
 * for one they already know, across the three kinds the factories build. It also tests the
 * bit-state list's size property, the state hash, and the paged bit table under the bit-state
 * list. Each list test builds a list with make, wires it with the fixture's configure, then pushes
 * states from the fixture's state helper and checks each answer. A bit-state list needs a nonzero
 * size before start.
 */
#include "engine/lists/passedlist.h"

#include <algorithm>
#include <memory>
#include <vector>

#include "lists_fixture.h"

namespace {

class PassedListTest : public ListsTest
{
protected:
    // Kind 0 builds the DBM list, 1 the convex-hull list, and any other value the bit-state list;
    // the unique_ptr takes ownership of the raw pointer the factory returns.
    std::unique_ptr<PassedList> make(int kind)
    {
        PassedList* list = kind == 0   ? createDBMPassedList()
                           : kind == 1 ? createConvexHullPassedList()
                                       : createBitStatePassedList();
        return std::unique_ptr<PassedList>(list);
    }
};

TEST_F(PassedListTest, SameStateTwiceIsNewThenKnown)
{
    for (int kind : {0, 1, 2}) {
        SCOPED_TRACE(kind);
        auto list = make(kind);
        configure(*list);
        EXPECT_TRUE(list->push(state(0, 1, 0, {upper(1, 2)})));
        // An identical state is known; a state whose first argument differs is new; after clear
        // the first state is new again.
        EXPECT_FALSE(list->push(state(0, 1, 0, {upper(1, 2)})));
        EXPECT_TRUE(list->push(state(1, 1, 0, {upper(1, 2)})));
        list->clear();
        EXPECT_TRUE(list->push(state(0, 1, 0, {upper(1, 2)})));
    }
}

TEST_F(PassedListTest, IncludedZoneIsNotNewForExactSets)
{
    struct Case
    {
        int kind;
        bool includedIsNew;
        bool containingIsNew;
    } cases[] = {{0, false, true}, {1, false, true}, {2, true, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.kind);
        auto list = make(c.kind);
        configure(*list);
        EXPECT_TRUE(list->push(state(0, 0, 0, {upper(1, 4)})));
        EXPECT_EQ(list->push(state(0, 0, 0, {upper(1, 2)})), c.includedIsNew);
        EXPECT_EQ(list->push(state(0, 0, 0, {upper(1, 6)})), c.containingIsNew);
    }
}

TEST_F(PassedListTest, BitStateSizeChanges)
{
    struct Case
    {
        int32_t newSize;
        bool secondPushIsNew;  // the first state pushed again after restart
    } cases[] = {{65536, false}, {1024, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.newSize);
        BitStatePassedList list;
        list.start();
        EXPECT_TRUE(list.push(state(0, 0, 0, {})));
        list.finish();
        int32_t n = c.newSize;
        list.setProperty(PropertyKey::PASSEDSIZE, &n);
        EXPECT_EQ(list.getSize(), static_cast<uint32_t>(c.newSize));
        list.start();
        EXPECT_EQ(list.push(state(0, 0, 0, {})), c.secondPushIsNew);
    }
}

TEST_F(PassedListTest, BitStateOfOneBitKnowsEverythingAfterTheFirst)
{
    BitStatePassedList list;
    int32_t one = 1;
    list.setProperty(PropertyKey::PASSEDSIZE, &one);
    list.start();
    EXPECT_TRUE(list.push(state(0, 0, 0, {})));
    // With one bit, every hash lands on the same bit, so once the first push sets it, every later
    // state is reported known, whatever its locations, integers or zone.
    for (int a = 0; a < 4; ++a)
        EXPECT_FALSE(list.push(state(2, a, 3, {upper(1, a)})));
}

TEST_F(PassedListTest, BitStateWithoutSizeIsRefused)
{
    BitStatePassedList list;
    int32_t zero = 0;
    list.setProperty(PropertyKey::PASSEDSIZE, &zero);
    EXPECT_ANY_THROW(list.start());
}

TEST_F(PassedListTest, StateHashCoversLocationsIntegersAndZoneButNotMetas)
{
    // Only the fifth argument differs in the first comparison and the hash stays equal; a change
    // in the location, the integer or the zone each changes it.
    const uint32_t h = hashState(state(0, 1, 2, {upper(1, 3)}, 5));
    EXPECT_EQ(hashState(state(0, 1, 2, {upper(1, 3)}, 6)), h);
    EXPECT_NE(hashState(state(1, 1, 2, {upper(1, 3)}, 5)), h);
    EXPECT_NE(hashState(state(0, 1, 3, {upper(1, 3)}, 5)), h);
    EXPECT_NE(hashState(state(0, 1, 2, {upper(1, 4)}, 5)), h);
}

// A bit table holds a directory and the pages of the bits set, whatever its
// size: the bits at both ends and in the middle, page edges included, are
// set alone, and clearing gives the pages back.
TEST(BitTable, HoldsOnlyThePagesOfItsSetBits)
{
    const uint32_t page = 1u << BitTable::pageShift;
    const size_t pageBytes = page / 8;
    for (uint32_t size : {1u, 33u, page, page + 1, 3 * page - 1, 134217728u, 0xffffffffu}) {
        SCOPED_TRACE(size);
        BitTable table(size);
        table.allocate();
        const size_t directory = table.heldBytes();
        // Right after allocate, only the directory is held, and it never exceeds one pointer per
        // page of the full 32-bit range.
        EXPECT_LE(directory, size_t{(0xffffffffu >> BitTable::pageShift) + 1} * sizeof(void*));
        // For size 1 all three bits are 0. The neighbour 0 - 1 wraps to 0xffffffff, which the near
        // < size check drops, or which the bits check drops when size is 0xffffffff.
        const std::vector<uint32_t> bits{0, size / 2, size - 1};
        std::vector<uint32_t> others;
        for (uint32_t b : bits)
            for (uint32_t near : {b - 1, b + 1, b ^ 32, b ^ page})
                if (near < size && std::find(bits.begin(), bits.end(), near) == bits.end())
                    others.push_back(near);
        for (uint32_t b : bits)
            EXPECT_FALSE(table.test(b)) << b;
        for (uint32_t b : bits)
            table.set(b);
        for (uint32_t b : bits)
            EXPECT_TRUE(table.test(b)) << b;
        for (uint32_t b : others)
            EXPECT_FALSE(table.test(b)) << b;
        EXPECT_GT(table.heldBytes(), directory);
        // The three set bits touch at most three pages, one each.
        EXPECT_LE(table.heldBytes(), directory + 3 * pageBytes);
        table.clear();
        EXPECT_EQ(table.heldBytes(), directory);
        for (uint32_t b : bits)
            EXPECT_FALSE(table.test(b)) << b;
    }
    // The default table of the bit-state searches starts small.
    BitTable standard(134217728u);
    standard.allocate();
    EXPECT_LE(standard.heldBytes(), 65536u);
}

}  // namespace
