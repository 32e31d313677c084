#ifndef ENGINE_CHECKEROPTIONS_H
#define ENGINE_CHECKEROPTIONS_H

#include <cstdint>

// The values of the options as the client sends them.  They cross the
// protocol as integers, so they are named constants rather than enums.
namespace Representation {
constexpr int32_t Dbm = 0;
constexpr int32_t MinimalConstraint = 1;
constexpr int32_t BitState = 2;
constexpr int32_t ConvexHull = 3;
// Added to a representation: the passed list keeps the states in passed mode.
constexpr int32_t PassedModeFlag = 0x10;
} // namespace Representation

namespace SearchOrder {
constexpr int32_t BreadthFirst = 0;
constexpr int32_t DepthFirst = 1;
constexpr int32_t RandomDepthFirst = 2;
} // namespace SearchOrder

namespace TraceOption {
constexpr int32_t None = 0;
constexpr int32_t Some = 1;
constexpr int32_t Shortest = 2;
constexpr int32_t Fastest = 3;
} // namespace TraceOption

namespace NormalisationOption {
constexpr int32_t Automatic = 0;
constexpr int32_t Difference = 1;
constexpr int32_t Local = 2;
constexpr int32_t LowerUpper = 3;
} // namespace NormalisationOption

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
