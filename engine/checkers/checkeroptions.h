// The verification options of a checker: CheckerOptions, eight 32-bit words
// as the client set them, copied by value into every checker, and the named
// values of its fields (Representation, SearchOrder, TraceOption,
// NormalisationOption).  The server's "setOptions" fills them; ModelChecker
// and its list factories read them.  Header only.
#ifndef ENGINE_CHECKERS_CHECKEROPTIONS_H
#define ENGINE_CHECKERS_CHECKEROPTIONS_H

#include <cstdint>

#include "engine/stages/reduction.h"

// The values of the options as the client sends them.  They cross the
// protocol as integers, so they are named constants rather than enums.
namespace Representation {
constexpr int32_t Dbm = 0;
constexpr int32_t MinimalConstraint = 1;
constexpr int32_t BitState = 2;
constexpr int32_t ConvexHull = 3;
// Added to a representation: the passed list keeps the states in passed mode.
constexpr int32_t PassedModeFlag = 0x10;
// Whether the list factories can build a search's list for it (a value with
// PassedModeFlag cannot; simulation works with any value).
constexpr bool isSearchable(int32_t representation)
{
    return representation >= Dbm && representation <= ConvexHull;
}
}  // namespace Representation

namespace SearchOrder {
constexpr int32_t BreadthFirst = 0;
constexpr int32_t DepthFirst = 1;
constexpr int32_t RandomDepthFirst = 2;
}  // namespace SearchOrder

namespace TraceOption {
constexpr int32_t None = 0;
constexpr int32_t Some = 1;
constexpr int32_t Shortest = 2;
constexpr int32_t Fastest = 3;
}  // namespace TraceOption

namespace NormalisationOption {
constexpr int32_t Automatic = 0;
constexpr int32_t Difference = 1;
constexpr int32_t Local = 2;
constexpr int32_t LowerUpper = 3;
// The last named kind: a new kind takes the next value and Last names it.
constexpr int32_t Last = LowerUpper;
// The range check: whether the value names a kind (chooseExtrapolation
// leaves the registry's default for one that does not).
constexpr bool isNamed(int32_t kind)
{
    return kind >= Automatic && kind <= Last;
}
}  // namespace NormalisationOption

// The verification options a checker is built with, copied by value into
// every checker.  Eight 32-bit words.
struct CheckerOptions
{
    int32_t representation = Representation::MinimalConstraint;  // maybe with PassedModeFlag
    int32_t order = SearchOrder::BreadthFirst;
    int32_t trace = TraceOption::None;
    int32_t reduction = static_cast<int32_t>(Reduction::Conservative);
    int32_t passedListSize = 134217728;  // bit-state table size in bits
    int32_t spare = 0;
    uint8_t verbose = 0;
    uint8_t reuse = 0;
    uint8_t progress = 0;
    uint8_t sweepLine = 0;
    int32_t normalisation = NormalisationOption::Automatic;
};

static_assert(sizeof(CheckerOptions) == 8 * sizeof(int32_t), "eight 32-bit words");

#endif
