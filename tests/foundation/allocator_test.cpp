#include "foundation/allocator.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <new>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

namespace {

constexpr uint32_t P = DataAllocator::poolWords;

TEST(WordAllocator, DefaultAllocatorUsesTheHeap)
{
    const WordAllocator& wa = util_defaultWordAllocator;
    EXPECT_EQ(nullptr, wa.context);
    int32_t* block = wa.allocate(5, wa.context);
    ASSERT_NE(nullptr, block);
    for (int i = 0; i < 5; ++i) {
        block[i] = i;
    }
    wa.deallocate(block, 5, wa.context);
    wa.deallocate(nullptr, 5, wa.context);

    // Blocks are plain arrays: the array form of delete frees them too.
    int32_t* other = util_newWords(3, nullptr);
    other[2] = 1;
    delete[] other;
}

TEST(WordAllocator, PoolCallbacksForwardToTheContext)
{
    DataAllocator pool;
    const WordAllocator wa = {&pool, util_poolAllocate, util_poolDeallocate};
    int32_t* block = wa.allocate(3, wa.context);
    ASSERT_NE(nullptr, block);
    wa.deallocate(block, 3, wa.context);
    EXPECT_EQ(block, pool.allocate(3));
}

TEST(DataAllocator, ZeroWordsAndNullBlocksDoNothing)
{
    DataAllocator pool;
    EXPECT_EQ(nullptr, pool.allocate(0));
    int32_t* first = pool.allocate(4);
    pool.deallocate(first, 0);
    pool.deallocate(nullptr, 4);
    pool.deallocate(nullptr, 1000);
    EXPECT_EQ(DataAllocator::initialTableSize, pool.tableSize());
    EXPECT_NE(first, pool.allocate(4));
}

TEST(DataAllocator, ReleasedBlocksComeBackNewestFirst)
{
    struct Case
    {
        uint32_t words;
    };
    for (Case c : {Case{1}, Case{2}, Case{3}, Case{144}, Case{145}, Case{1000}}) {
        DataAllocator pool;
        int32_t* a = pool.allocate(c.words);
        int32_t* b = pool.allocate(c.words);
        ASSERT_NE(a, b);
        pool.deallocate(a, c.words);
        pool.deallocate(b, c.words);
        EXPECT_EQ(b, pool.allocate(c.words)) << c.words;
        EXPECT_EQ(a, pool.allocate(c.words)) << c.words;
        EXPECT_NE(a, pool.allocate(c.words)) << c.words;
    }
}

TEST(DataAllocator, OneWordBlocksHoldTheirLinkWithoutTouchingNeighbours)
{
    // A released one-word block keeps a pointer-sized link; it must not spill
    // into the block allocated after it.
    DataAllocator pool;
    int32_t* blocks[4];
    for (int i = 0; i < 4; ++i) {
        blocks[i] = pool.allocate(1);
        *blocks[i] = 100 + i;
    }
    pool.deallocate(blocks[0], 1);
    pool.deallocate(blocks[2], 1);
    EXPECT_EQ(101, *blocks[1]);
    EXPECT_EQ(103, *blocks[3]);
    EXPECT_EQ(blocks[2], pool.allocate(1));
    EXPECT_EQ(blocks[0], pool.allocate(1));
}

TEST(DataAllocator, BlocksAreAlignedAndDisjoint)
{
    DataAllocator pool;
    uintptr_t previousEnd = 0;
    for (uint32_t words : {1u, 3u, 2u, 7u, 1u, 64u, 5u}) {
        int32_t* block = pool.allocate(words);
        const auto at = reinterpret_cast<uintptr_t>(block);
        EXPECT_EQ(0u, at % 8) << words;
        EXPECT_GE(at, previousEnd) << words;
        previousEnd = at + words * sizeof(int32_t);
    }
}

// Releasing grows the table; the room for it is made when a block of the
// size is handed out, so that the release, which destructors make,
// allocates nothing.
TEST(DataAllocator, ReleasingGrowsTheTableToSizePlusEightInRoomMadeBeforehand)
{
    struct Case
    {
        uint32_t words;
        uint32_t table;
    };
    const Case cases[] = {{100, 145}, {144, 145}, {145, 153}, {200, 208}};
    for (const Case& c : cases) {
        DataAllocator pool;
        EXPECT_EQ(145u, pool.tableSize());
        int32_t* block = pool.allocate(c.words);
        EXPECT_GE(pool.tableRoom(), c.table) << c.words;
        const size_t room = pool.tableRoom();
        pool.deallocate(block, c.words);
        EXPECT_EQ(room, pool.tableRoom()) << c.words;
        EXPECT_EQ(c.table, pool.tableSize()) << c.words;
        EXPECT_EQ(block, pool.allocate(c.words)) << c.words;
    }
}

TEST(DataAllocator, PoolLeftoverGoesToItsOwnFreeList)
{
    // The first request leaves `left` words in the pool; the second does not
    // fit, opens a new pool, and the leftover comes back for its size.
    struct Case
    {
        uint32_t first;
        uint32_t second;
        uint32_t left;
        uint32_t table;
    };
    const Case cases[] = {
        {P - 10, 12, 10, 145}, {P - 11, 12, 10, 145},  // blocks occupy an even number of words
        {P - 2, 4, 2, 145},    {P - 300, 301, 300, 308}, {P - 6, P, 6, 145},
    };
    for (const Case& c : cases) {
        DataAllocator pool;
        int32_t* start = pool.allocate(c.first);
        int32_t* fresh = pool.allocate(c.second);
        EXPECT_EQ(2u, pool.poolCount()) << c.first;
        EXPECT_EQ(c.table, pool.tableSize()) << c.first;
        EXPECT_EQ(start + (P - c.left), pool.allocate(c.left)) << c.first;
        fresh[c.second - 1] = 1;
        start[c.first - 1] = 1;
    }
}

TEST(DataAllocator, ExactFitNeedsNoNewPool)
{
    DataAllocator pool;
    int32_t* block = pool.allocate(P);
    block[0] = block[P - 1] = 3;
    EXPECT_EQ(1u, pool.poolCount());
    pool.allocate(1);
    EXPECT_EQ(2u, pool.poolCount());
}

TEST(DataAllocator, BlocksLargerThanAPoolStandAlone)
{
    // Pools of 64 words: 65 and more words are blocks of their own, freed on
    // release (never free-listed), by reset and by destruction.
    DataAllocator pool(64);
    int32_t* before = pool.allocate(2);
    int32_t* a = pool.allocate(65);
    int32_t* b = pool.allocate(1000);
    int32_t* c = pool.allocate(64);  // still fits a pool
    EXPECT_EQ(2u, pool.largeCount());
    EXPECT_EQ(2u, pool.poolCount());
    EXPECT_EQ(0u, reinterpret_cast<uintptr_t>(a) % 8);
    EXPECT_EQ(0u, reinterpret_cast<uintptr_t>(b) % 8);
    for (uint32_t k = 0; k < 65; ++k)
        a[k] = int32_t(k);
    for (uint32_t k = 0; k < 1000; ++k)
        b[k] = -int32_t(k);
    c[63] = 7;
    EXPECT_EQ(64, a[64]);
    EXPECT_EQ(-999, b[999]);
    // Releasing in either order unlinks; the table does not grow for them.
    pool.deallocate(a, 65);
    EXPECT_EQ(1u, pool.largeCount());
    EXPECT_EQ(DataAllocator::initialTableSize, pool.tableSize());
    int32_t* d = pool.allocate(65);
    pool.deallocate(b, 1000);
    pool.deallocate(d, 65);
    EXPECT_EQ(0u, pool.largeCount());
    // Small blocks go on as before.
    pool.deallocate(before, 2);
    EXPECT_EQ(before, pool.allocate(2));
    // Live large blocks at reset and at destruction are freed (the leak
    // checker watches this).
    pool.allocate(100);
    pool.allocate(200);
    pool.reset();
    EXPECT_EQ(0u, pool.largeCount());
    pool.allocate(300);

    DataAllocator standard;
    int32_t* big = standard.allocate(P + 1);
    big[P] = 1;
    EXPECT_EQ(1u, standard.largeCount());
    EXPECT_EQ(1u, standard.poolCount());
}

TEST(DataAllocator, ResetKeepsTheNewestPoolAndEmptiesTheLists)
{
    DataAllocator pool;
    pool.allocate(P - 4);
    int32_t* second = pool.allocate(100);  // opens the second pool
    int32_t* other = pool.allocate(8);
    pool.deallocate(other, 8);
    pool.deallocate(pool.allocate(300), 300);
    ASSERT_EQ(2u, pool.poolCount());

    pool.reset();
    EXPECT_EQ(1u, pool.poolCount());
    EXPECT_EQ(308u, pool.tableSize());
    // The lists are empty: 8 words come fresh from the start of the kept pool.
    EXPECT_EQ(second, pool.allocate(8));
    EXPECT_EQ(second + 8, pool.allocate(4));

    // Reset twice and destroy: every pool is freed exactly once.
    pool.reset();
    pool.reset();
    EXPECT_EQ(second, pool.allocate(1));
}

std::string statsOf(const DataAllocator& pool)
{
    std::ostringstream out;
    pool.printStats(out);
    return out.str();
}

TEST(DataAllocator, StatisticsText)
{
    DataAllocator pool;
    int32_t* three = pool.allocate(3);
    pool.allocate(100);
    pool.deallocate(three, 3);
    int32_t* a = pool.allocate(200);
    int32_t* b = pool.allocate(200);
    pool.deallocate(a, 200);
    pool.deallocate(b, 200);
    // 4 + 100 + 2 * 200 words taken, 4 + 400 of them free again.
    EXPECT_EQ("DataAllocator stats: 1 pools allocated\n"
              "Total memory             : 16777216B\t= 16.0MB\n"
              "Memory allocated         : 400B\n"
              "Available in current pool: 16775200B\t= 16.0MB\n"
              "Deallocated available    : 1616B\t= 1.6kB\n"
              "Details of deallocated memory: [3]=16B [200]=1.6kB\n",
              statsOf(pool));

    DataAllocator fresh;
    EXPECT_EQ("DataAllocator stats: 1 pools allocated\n"
              "Total memory             : 16777216B\t= 16.0MB\n"
              "Memory allocated         : 0B\n"
              "Available in current pool: 16777216B\t= 16.0MB\n"
              "Deallocated available    : 0B\n"
              "Details of deallocated memory:\n",
              statsOf(fresh));
}

TEST(DataAllocator, StatisticsOnAFileHandle)
{
    DataAllocator pool;
    pool.allocate(P - 2);
    pool.allocate(8);
    FILE* file = std::tmpfile();
    ASSERT_NE(nullptr, file);
    pool.printStats(file);
    std::rewind(file);
    std::string text;
    for (int ch; (ch = std::fgetc(file)) != EOF;) {
        text += static_cast<char>(ch);
    }
    std::fclose(file);
    EXPECT_EQ(statsOf(pool), text);
    EXPECT_NE(std::string::npos, text.find("2 pools allocated"));
    EXPECT_NE(std::string::npos, text.find("Total memory             : 33554432B\t= 32.0MB\n"));
    EXPECT_NE(std::string::npos, text.find(" [2]=8B\n"));
}

TEST(DataAllocator, PoolsDoubleFromTheFirstSizeToTheLargest)
{
    // Requests in turn and the pooled words after each: a pool opens when a
    // request does not fit the rest of the newest one (which goes onto the
    // free list of its size), twice as large as the last, larger still when
    // the request needs it, never above the largest size; beyond that a
    // block stands alone.
    struct Case
    {
        uint32_t poolSize;
        uint32_t firstSize;
        uint64_t firstPooled;
        std::vector<uint32_t> requests;
        std::vector<uint64_t> pooled;
    };
    const Case cases[] = {
        {64, 8, 8, {8, 2, 16, 40, 64, 64, 65}, {8, 24, 56, 120, 184, 248, 248}},
        {64, 4, 4, {30, 30, 40}, {36, 100, 164}},  // a request skips sizes
        {64, 7, 6, {6, 1}, {6, 18}},               // sizes stay even
        {64, 1, 2, {1, 1, 3}, {2, 6, 14}},
        {64, 100, 64, {64, 1}, {64, 128}},  // no first pool above the largest
        {64, 0, 64, {64, 1}, {64, 128}},    // 0: every pool full-sized
        {P, 1024, 1024, {1024, P, 1}, {1024, 1024 + P, 1024 + 2 * uint64_t{P}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.poolSize << " " << c.firstSize);
        DataAllocator pool(c.poolSize, c.firstSize);
        EXPECT_EQ(pool.pooledWords(), c.firstPooled);
        EXPECT_EQ(pool.poolCount(), 1u);
        std::vector<std::pair<int32_t*, uint32_t>> blocks;
        for (size_t k = 0; k < c.requests.size(); ++k) {
            int32_t* block = pool.allocate(c.requests[k]);
            // Every word is usable, and blocks are disjoint.
            for (uint32_t w = 0; w < c.requests[k]; ++w)
                block[w] = int32_t(k);
            blocks.emplace_back(block, c.requests[k]);
            EXPECT_EQ(pool.pooledWords(), c.pooled[k]) << k;
        }
        for (size_t k = 0; k < blocks.size(); ++k)
            for (uint32_t w = 0; w < blocks[k].second; ++w)
                ASSERT_EQ(blocks[k].first[w], int32_t(k)) << k;
    }

    // Reset keeps the newest pool whole; the next pool doubles on from there.
    DataAllocator pool(64, 8);
    pool.allocate(8);
    int32_t* second = pool.allocate(10);  // opens a pool of 16
    pool.reset();
    EXPECT_EQ(pool.pooledWords(), 16u);
    EXPECT_EQ(pool.allocate(16), second);
    pool.allocate(1);
    EXPECT_EQ(pool.pooledWords(), 48u);
    EXPECT_NE(std::string::npos, statsOf(pool).find("2 pools allocated\nTotal memory             : 192B\n"));
}

}  // namespace
