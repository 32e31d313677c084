// The engine's one source of pseudo-random numbers: the sequence of the C
// library's lrand48() when nothing has seeded it (a 48-bit linear
// congruential generator from state 0), so runs answer the same on every
// machine.  Nothing seeds it; reset is for tests.  The priority order's
// random tie-breaks and the random transition stages draw from it.
#ifndef ENGINE_LISTS_RANDOM_H
#define ENGINE_LISTS_RANDOM_H

#include <cstdint>

namespace engine_random {

// The next number of the sequence, in [0, 2^31).
int32_t next();

// Puts the generator back to its initial state (for tests that need a known
// position in the sequence).
void reset();

}  // namespace engine_random

#endif
