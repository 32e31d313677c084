#ifndef ENGINE_CHECKEROPTIONS_H
#define ENGINE_CHECKEROPTIONS_H

#include <cstdint>

// The verification options a checker is built with, copied by value into
// every checker.  Eight 32-bit words.
struct CheckerOptions
{
    int32_t representation = 1;  // 0 DBM, 1 minimal-constraint DBM, 2 bit-state, 3 convex hull; bit 0x10 passed mode
    int32_t order = 0;           // 0 breadth-first, 1 depth-first, 2 random depth-first
    int32_t trace = 0;           // 0 none, 1 some, 2 shortest, 3 fastest
    int32_t reduction = 1;       // 0 none, 1 conservative, 2 aggressive
    int32_t passedListSize = 134217728;  // bit-state table size in bits
    int32_t spare = 0;
    uint8_t verbose = 0;
    uint8_t reuse = 0;
    uint8_t progress = 0;
    uint8_t sweepLine = 0;
    int32_t normalisation = 0;   // 0 automatic, 1 difference, 2 local, 3 lower/upper
};

static_assert(sizeof(CheckerOptions) == 8 * sizeof(int32_t), "eight 32-bit words");

#endif
