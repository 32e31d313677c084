#ifndef ENGINE_LISTS_RANDOM_H
#define ENGINE_LISTS_RANDOM_H

#include <cstdint>

// The one source of pseudo-random numbers of the engine.  It reproduces the
// sequence of the C library's lrand48() when nothing has seeded it, so runs
// answer the same on every machine; nothing here seeds it either.
namespace engine_random {

// The next number of the sequence, in [0, 2^31).
int32_t next();

// Puts the generator back to its initial state (for tests that need a known
// position in the sequence).
void reset();

}  // namespace engine_random

#endif
