// Reference versions of the matrix operations for the zone tests: a plain
// Floyd-Warshall closure, random closed zones built with it, and membership
// of points given in quarters of a time unit.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <random>
#include <vector>

#include "zones/bounds.h"
#include "zones/dbm.h"

namespace zonetest {

using Matrix = std::vector<RawBound>;

inline RawBound& at(Matrix& m, uint32_t dim, uint32_t i, uint32_t j)
{
    return m[i * dim + j];
}
inline RawBound at(const Matrix& m, uint32_t dim, uint32_t i, uint32_t j)
{
    return m[i * dim + j];
}

inline RawBound le(int32_t c)
{
    return c * 2 + 1;
}
inline RawBound lt(int32_t c)
{
    return c * 2;
}

inline Matrix initMatrix(uint32_t dim)
{
    Matrix m(dim * dim, ZONE_INFINITY);
    for (uint32_t j = 0; j < dim; ++j)
        m[j] = ZONE_ZERO_BOUND;
    for (uint32_t i = 0; i < dim; ++i)
        m[i * dim + i] = ZONE_ZERO_BOUND;
    return m;
}

// Floyd-Warshall over the encoded bounds, sums in 64 bits without clamping
// (the random constants are small); false when a diagonal entry ends below
// <= 0.
inline bool naiveClose(Matrix& m, uint32_t dim)
{
    for (uint32_t k = 0; k < dim; ++k) {
        for (uint32_t i = 0; i < dim; ++i) {
            for (uint32_t j = 0; j < dim; ++j) {
                const int64_t a = at(m, dim, i, k);
                const int64_t b = at(m, dim, k, j);
                if (a == ZONE_INFINITY || b == ZONE_INFINITY)
                    continue;
                const int64_t s = a + b - ((a | b) & 1);
                if (s < at(m, dim, i, j))
                    at(m, dim, i, j) = static_cast<RawBound>(s);
            }
        }
    }
    for (uint32_t i = 0; i < dim; ++i) {
        if (at(m, dim, i, i) < ZONE_ZERO_BOUND)
            return false;
    }
    return true;
}

inline bool hasNegativeDiagonal(const Matrix& m, uint32_t dim)
{
    for (uint32_t i = 0; i < dim; ++i) {
        if (at(m, dim, i, i) < ZONE_ZERO_BOUND)
            return true;
    }
    return false;
}

// A random bound with value in [lo, hi], strict or not.
inline RawBound randomBound(std::mt19937& rng, int32_t lo, int32_t hi)
{
    std::uniform_int_distribution<int32_t> value(lo, hi);
    std::uniform_int_distribution<int32_t> strict(0, 1);
    const int32_t c = value(rng);
    return strict(rng) ? lt(c) : le(c);
}

// A random non-empty closed zone (all clocks >= 0): the zone_init matrix cut
// by a few random constraints with constants in [lo, hi], sometimes delayed.
inline Matrix randomZone(std::mt19937& rng, uint32_t dim, int32_t lo = -8, int32_t hi = 8)
{
    std::uniform_int_distribution<uint32_t> clock(0, dim - 1);
    std::uniform_int_distribution<int32_t> count(0, static_cast<int32_t>(2 * dim));
    for (;;) {
        Matrix m = initMatrix(dim);
        const int32_t n = count(rng);
        bool ok = true;
        for (int32_t c = 0; c < n && ok; ++c) {
            const uint32_t i = clock(rng);
            const uint32_t j = clock(rng);
            if (i == j)
                continue;
            RawBound b = randomBound(rng, lo, hi);
            // Lower bounds are negative values; keep both signs reachable.
            if (i == 0 && b > 1)
                b = zone_bound(-zone_boundValue(b), !zone_isStrict(b));
            if (b < at(m, dim, i, j))
                at(m, dim, i, j) = b;
            ok = naiveClose(m, dim);
        }
        if (!ok)
            continue;
        if (count(rng) == 0) {
            for (uint32_t i = 1; i < dim; ++i)
                at(m, dim, i, 0) = ZONE_INFINITY;
            naiveClose(m, dim);
        }
        return m;
    }
}

// A bound value near the edge of the encodable range (within a few units of
// +-0x3fffffff, of half of it, or small).
inline int32_t valueNearLimit(std::mt19937& rng)
{
    static const int32_t bases[] = {0x3fffffff, 0x3fffffff, 0x20000000, 0x15555555, 0};
    const int32_t base = bases[std::uniform_int_distribution<int>(0, 4)(rng)];
    return base - std::uniform_int_distribution<int32_t>(1, 4)(rng);
}

// A non-empty zone made by the library's own operations (constraints,
// delays, resets to values near the limit, the past) with bounds near the
// limit, so that its sums saturate: bounds past the range become no bound
// or the lowest bound, as the library holds them.
inline Matrix randomZoneNearLimit(std::mt19937& rng, uint32_t dim)
{
    std::uniform_int_distribution<uint32_t> clock(0, dim - 1);
    std::uniform_int_distribution<int> op(0, 9);
    for (;;) {
        Matrix m = initMatrix(dim);
        bool ok = true;
        const int steps = 1 + op(rng) + op(rng);
        for (int s = 0; s < steps && ok; ++s) {
            const uint32_t i = clock(rng), j = clock(rng);
            const int o = op(rng);
            if (o <= 5 && i != j) {
                int32_t v = valueNearLimit(rng);
                // Upper bounds and differences either way; lower bounds negative.
                if (i == 0 || (j != 0 && op(rng) < 5))
                    v = -v;
                ok = zone_constrain(m.data(), dim, i, j, zone_bound(v, op(rng) < 5));
            } else if (o == 6) {
                zone_delay(m.data(), dim);
            } else if (o == 7 && i != 0) {
                zone_setClock(m.data(), dim, i, op(rng) < 5 ? 0 : std::abs(valueNearLimit(rng)));
            } else if (o == 8) {
                zone_past(m.data(), dim);
            }
        }
        if (ok && !zone_isEmpty(m.data(), dim) && zone_close(m.data(), dim))
            return m;
    }
}

// Membership of a point whose coordinates are given in quarters (q[0] = 0
// for the reference clock).
inline bool containsQuarters(const Matrix& m, uint32_t dim, const std::vector<int32_t>& q)
{
    for (uint32_t i = 0; i < dim; ++i) {
        for (uint32_t j = 0; j < dim; ++j) {
            const RawBound b = at(m, dim, i, j);
            if (b == ZONE_INFINITY)
                continue;
            const int64_t diff = q[i] - q[j];  // in quarters
            const int64_t limit = 4 * static_cast<int64_t>(zone_boundValue(b));
            if (zone_isStrict(b) ? !(diff < limit) : !(diff <= limit))
                return false;
        }
    }
    return true;
}

// Calls f(q) for every point with coordinates 0, 1/4, ..., top in each clock.
template <typename F>
void forEachQuarterPoint(uint32_t dim, int32_t top, F f)
{
    std::vector<int32_t> q(dim, 0);
    const int32_t last = 4 * top;
    for (;;) {
        f(q);
        uint32_t k = 1;
        while (k < dim && q[k] == last) {
            q[k] = 0;
            ++k;
        }
        if (k >= dim)
            return;
        ++q[k];
    }
}

}  // namespace zonetest
