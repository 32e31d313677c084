// Extrapolations: widen a closed zone so that bounds beyond the largest
// constant a clock is compared with are relaxed, which makes the number of
// zones a search meets finite.
//
// Bound vectors hold one int32 per clock, indexed like the matrix; entry 0
// (the reference clock) must be 0.  ZONE_INACTIVE_CLOCK marks a clock that is
// compared with no constant.  Each function works in place on a closed
// matrix and leaves it closed; the closure runs only when an entry changed.
#pragma once

#include <cstdint>

#include "zones/bounds.h"

// The bound-vector entry of a clock compared with no constant.
inline constexpr int32_t ZONE_INACTIVE_CLOCK = -0x3fffffff;

// Classic extrapolation by maximal constants.
void zone_normaliseMax(RawBound* dbm, uint32_t dim, const int32_t* max);
// Diagonal variant by maximal constants.
void zone_normaliseMaxDiagonal(RawBound* dbm, uint32_t dim, const int32_t* max);
// Classic extrapolation by maximal lower and upper constants.
void zone_normaliseLU(RawBound* dbm, uint32_t dim, const int32_t* lower, const int32_t* upper);
// Diagonal variant by maximal lower and upper constants.
void zone_normaliseLUDiagonal(RawBound* dbm, uint32_t dim, const int32_t* lower, const int32_t* upper);
