// Encoded clock-difference bounds: x_i - x_j <= c is (c << 1) | 1 and
// x_i - x_j < c is c << 1, so a smaller word is a tighter bound.
//
// Values are kept inside +-0x3fffffff: a bound value at or above 0x3fffffff
// is no bound (ZONE_INFINITY) and one at or below -0x3fffffff is the lowest
// bound, which contradicts every finite opposite bound.  Every helper that adds or
// negates works in 64 bits and clamps into that range, so no input wraps and
// no finite sum turns into ZONE_INFINITY except by that rule.
#pragma once

#include <cstdint>

using RawBound = int32_t;

// The bound <= 0: every diagonal entry of a non-empty matrix.
inline constexpr RawBound ZONE_ZERO_BOUND = 1;
// The bound < infinity: the entry of an absent bound.
inline constexpr RawBound ZONE_INFINITY = 0x7ffffffe;
// The loosest finite bound, <= 0x3ffffffe.
inline constexpr RawBound ZONE_MAX_FINITE = 0x7ffffffd;
// The tightest bound, < -0x3fffffff, where sums below the range saturate;
// it contradicts every finite opposite bound.
inline constexpr RawBound ZONE_MIN_BOUND = -0x7ffffffe;
// Bound values at or above this are no bound.
inline constexpr int32_t ZONE_VALUE_LIMIT = 0x3fffffff;

// A raw word from a 64-bit computation, clamped into the bound range:
// anything above the loosest finite bound is ZONE_INFINITY, anything below
// the tightest bound is the tightest bound.
inline constexpr RawBound zone_clampBound(int64_t raw)
{
    if (raw > ZONE_MAX_FINITE)
        return ZONE_INFINITY;
    if (raw < ZONE_MIN_BOUND)
        return ZONE_MIN_BOUND;
    return static_cast<RawBound>(raw);
}

// The encoded bound of a value, with the clamp of the value range.
inline constexpr RawBound zone_bound(int64_t value, bool nonStrict)
{
    if (value >= ZONE_VALUE_LIMIT)
        return ZONE_INFINITY;
    if (value <= -ZONE_VALUE_LIMIT)
        return ZONE_MIN_BOUND;
    return static_cast<RawBound>(value * 2 + (nonStrict ? 1 : 0));
}

// The bound value (the strictness bit dropped).
inline constexpr int32_t zone_boundValue(RawBound b)
{
    return b >> 1;
}

inline constexpr bool zone_isStrict(RawBound b)
{
    return (b & 1) == 0;
}

inline constexpr bool zone_isFinite(RawBound b)
{
    return b < ZONE_INFINITY;
}

// Bound of a path of two steps, both finite: the values add and the sum is
// non-strict only when both are.
inline constexpr RawBound zone_addBounds(RawBound a, RawBound b)
{
    return zone_clampBound(static_cast<int64_t>(a) + b - ((a | b) & 1));
}

// True when a bound a on (i, j) and a bound b on (j, i) leave nothing: their
// sum is below ZONE_ZERO_BOUND, that is b <= 1 - a.  No bound contradicts
// nothing, not even the lowest bound, which the closure holds beside it.
inline constexpr bool zone_contradicts(RawBound a, RawBound b)
{
    return a != ZONE_INFINITY && b != ZONE_INFINITY && static_cast<int64_t>(a) + b <= 1;
}

// The bound of the complement: the constraint (i, j, r) negated is
// (j, i, zone_complement(r)).
inline constexpr RawBound zone_complement(RawBound r)
{
    return zone_clampBound(1 - static_cast<int64_t>(r));
}

// Matrices up to this dimension keep their touched-clock sets and graph bit
// matrices in fixed buffers in the frame; the zone record limits dimensions
// to 255.
inline constexpr uint32_t ZONE_FRAME_DIM = 256;
