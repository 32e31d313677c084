#include "engine/lists/random.h"

namespace engine_random {

namespace {
constexpr uint64_t multiplier = 0x5DEECE66DULL;
constexpr uint64_t increment = 0xB;
constexpr uint64_t mask = (1ULL << 48) - 1;
// The C library's generator starts from an all-zero state until it is
// seeded (its first answer is 0); 0x1234ABCD330E would be the state after
// srand48(0x1234ABCD), which is not the unseeded sequence.
constexpr uint64_t initial = 0;

uint64_t state = initial;
}  // namespace

int32_t next()
{
    state = (state * multiplier + increment) & mask;
    return static_cast<int32_t>(state >> 17);
}

void reset()
{
    state = initial;
}

}  // namespace engine_random
