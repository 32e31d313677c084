// Encoded clock-difference bounds: x_i - x_j <= c is (c << 1) | 1 and
// x_i - x_j < c is c << 1, so a smaller word is a tighter bound.
//
// Values are kept inside +-0x3fffffff: a bound value at or above 0x3fffffff
// is no bound (ZONE_INFINITY) and one at or below -0x3fffffff is the lowest
// bound, which contradicts every finite opposite bound.  Every helper that adds or
// negates works in 64 bits and clamps into that range, so no input wraps and
// no finite sum turns into ZONE_INFINITY except by that rule; only the sums of
// the add range (zone_addInRange below) are formed in 32 bits, where no clamp
// is needed.
#pragma once

#include <cstdint>
#include <source_location>

#ifdef ZONE_CHECK_ADD_RANGE
#include <cstdio>
#include <cstdlib>
#endif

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

// Bound of a path of two steps, both finite, before the clamp: the values
// add and the sum is non-strict only when both are.  Exact in 64 bits for
// every pair of finite bounds.
inline constexpr int64_t zone_addBoundsUnclamped(RawBound a, RawBound b)
{
    return static_cast<int64_t>(a) + b - ((a | b) & 1);
}

// Bound of a path of two steps, both finite, clamped into the range.
inline constexpr RawBound zone_addBounds(RawBound a, RawBound b)
{
    return zone_clampBound(zone_addBoundsUnclamped(a, b));
}

// The add range: raw words strictly inside +-ZONE_ADD_LIMIT, finite bounds
// whose values lie below 2^29 either way.  Two bounds of the add range add
// in 32 bits to a bound between ZONE_MIN_BOUND and ZONE_MAX_FINITE, which
// zone_addBounds would not clamp; every fast path of the library adds its
// bounds with zone_addInRange on that ground.
inline constexpr int32_t ZONE_ADD_LIMIT = 0x3fffffff;
// The loosest bound of the add range, < 0x1fffffff; its negation is the
// tightest.  A sum of two bounds of the add range lies within twice these.
inline constexpr RawBound ZONE_ADD_MAX = ZONE_ADD_LIMIT - 1;
static_assert(2 * ZONE_ADD_MAX <= ZONE_MAX_FINITE && -2 * ZONE_ADD_MAX >= ZONE_MIN_BOUND,
              "two bounds of the add range add to a bound the clamp leaves");
// b + ZONE_ADD_OFFSET, formed in unsigned words, is at most
// 2 * ZONE_ADD_OFFSET exactly for the bounds of the add range.
inline constexpr uint32_t ZONE_ADD_OFFSET = ZONE_ADD_MAX;
inline constexpr bool zone_inAddRange(RawBound b)
{
    return static_cast<uint32_t>(b) + ZONE_ADD_OFFSET <= 2 * ZONE_ADD_OFFSET;
}

// The sanitizer build (ZONE_CHECK_ADD_RANGE) tests the operands of every sum
// of the add range and ends the process, naming the place, on one outside it.
#ifdef ZONE_CHECK_ADD_RANGE
[[noreturn]] inline void zone_addRangeFailed(RawBound a, RawBound b, const std::source_location& at)
{
    std::fprintf(stderr,
                 "%s:%u: %s: the bounds %d and %d do not both lie inside +-%d, the range where sums need no clamp\n",
                 at.file_name(), static_cast<unsigned>(at.line()), at.function_name(), a, b, ZONE_ADD_LIMIT);
    std::fflush(stderr);
    std::abort();
}
#endif

// zone_addBounds of two bounds of the add range, in 32 bits.  The caller
// knows both operands are in it (tested, or bounded by the way they were
// made).
inline RawBound zone_addInRange(RawBound a, RawBound b,
                                [[maybe_unused]] std::source_location at = std::source_location::current())
{
#ifdef ZONE_CHECK_ADD_RANGE
    if (!zone_inAddRange(a) || !zone_inAddRange(b))
        zone_addRangeFailed(a, b, at);
#endif
    return a + b - ((a | b) & 1);
}

// zone_addInRange for a lane of a loop without branches, whose word the
// caller drops when b is ZONE_INFINITY: formed in unsigned words, so that
// such a sum wraps instead of overflowing.  a is of the add range, b of it
// or ZONE_INFINITY.
inline RawBound zone_addInRangeLane(RawBound a, RawBound b,
                                    [[maybe_unused]] std::source_location at = std::source_location::current())
{
#ifdef ZONE_CHECK_ADD_RANGE
    if (!zone_inAddRange(a) || (!zone_inAddRange(b) && b != ZONE_INFINITY))
        zone_addRangeFailed(a, b, at);
#endif
    return static_cast<RawBound>(static_cast<uint32_t>(a) + static_cast<uint32_t>(b) -
                                 static_cast<uint32_t>((a | b) & 1));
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
