#include "engine/lists/random.h"

#include <cstdlib>

#include <gtest/gtest.h>

// The platform's own lrand48 is the reference sequence.  Its unseeded state
// is all zeros; seed48 with zeros puts it there whatever ran before.
TEST(Random, FollowsUnseededLrand48)
{
    unsigned short zero[3] = {0, 0, 0};
    seed48(zero);
    engine_random::reset();
    for (int i = 0; i < 100000; ++i) {
        long expected = lrand48();
        ASSERT_EQ(engine_random::next(), expected) << "draw " << i;
    }
}

TEST(Random, ResetRestartsTheSequence)
{
    engine_random::reset();
    int32_t first = engine_random::next();
    int32_t second = engine_random::next();
    engine_random::reset();
    EXPECT_EQ(engine_random::next(), first);
    EXPECT_EQ(engine_random::next(), second);
    EXPECT_GE(first, 0);
}

TEST(Random, FirstDrawsOfTheSequence)
{
    // 48-bit LCG from state 0: x' = 0x5DEECE66D * x + 0xB, high 31 bits.
    engine_random::reset();
    const int32_t expected[] = {0, 2116118, 89401895};
    for (int32_t value : expected)
        EXPECT_EQ(engine_random::next(), value);
}
