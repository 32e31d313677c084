#include "zones/extrapolation.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <iterator>
#include <random>
#include <vector>

#include "zones/dbm.h"
#include "zones/zone_test_support.h"

using namespace zonetest;

namespace {

constexpr RawBound INF = ZONE_INFINITY;
constexpr int32_t OFF = ZONE_INACTIVE_CLOCK;

using Vector = std::vector<int32_t>;

// Constants 0..6 with the occasional inactive clock; entry 0 is 0.
Vector randomConstants(std::mt19937& rng, uint32_t dim)
{
    Vector v(dim, 0);
    for (uint32_t k = 1; k < dim; ++k) {
        const int32_t c = std::uniform_int_distribution<int32_t>(-1, 6)(rng);
        v[k] = c < 0 ? OFF : c;
    }
    return v;
}

struct Variant
{
    const char* name;
    void (*apply)(Matrix&, uint32_t, const Vector&, const Vector&);
};

const Variant kVariants[] = {
    {"max", [](Matrix& m, uint32_t d, const Vector& l, const Vector&) { zone_normaliseMax(m.data(), d, l.data()); }},
    {"max diagonal",
     [](Matrix& m, uint32_t d, const Vector& l, const Vector&) { zone_normaliseMaxDiagonal(m.data(), d, l.data()); }},
    {"lu", [](Matrix& m, uint32_t d, const Vector& l,
              const Vector& u) { zone_normaliseLU(m.data(), d, l.data(), u.data()); }},
    {"lu diagonal", [](Matrix& m, uint32_t d, const Vector& l,
                       const Vector& u) { zone_normaliseLUDiagonal(m.data(), d, l.data(), u.data()); }},
};

TEST(ZoneExtrapolation, WidensClosesAndIsStable)
{
    std::mt19937 rng(31);
    for (uint32_t dim = 2; dim <= 6; ++dim) {
        for (int n = 0; n < 300; ++n) {
            const Matrix zone = randomZone(rng, dim);
            const Vector lower = randomConstants(rng, dim);
            const Vector upper = randomConstants(rng, dim);
            for (const Variant& v : kVariants) {
                SCOPED_TRACE(testing::Message() << v.name << ", dim " << dim << ", case " << n);
                Matrix m = zone;
                v.apply(m, dim, lower, upper);
                // Includes the input: no entry got tighter.
                for (size_t k = 0; k < m.size(); ++k)
                    ASSERT_GE(m[k], zone[k]) << "entry " << k;
                Matrix closed = m;
                ASSERT_TRUE(naiveClose(closed, dim));
                ASSERT_EQ(closed, m);
                Matrix again = m;
                v.apply(again, dim, lower, upper);
                ASSERT_EQ(again, m);
            }
        }
    }
}

// With lower = upper = max the lower/upper variants are the maximal-constant
// ones, bit for bit.
TEST(ZoneExtrapolation, LowerUpperWithEqualVectorsIsMax)
{
    std::mt19937 rng(32);
    for (uint32_t dim = 2; dim <= 6; ++dim) {
        for (int n = 0; n < 300; ++n) {
            const Matrix zone = randomZone(rng, dim);
            const Vector max = randomConstants(rng, dim);
            Matrix a = zone, b = zone;
            zone_normaliseMaxDiagonal(a.data(), dim, max.data());
            zone_normaliseLUDiagonal(b.data(), dim, max.data(), max.data());
            ASSERT_EQ(a, b) << "diagonal, dim " << dim << ", case " << n;
            a = zone, b = zone;
            zone_normaliseMax(a.data(), dim, max.data());
            zone_normaliseLU(b.data(), dim, max.data(), max.data());
            ASSERT_EQ(a, b) << "classic, dim " << dim << ", case " << n;
        }
    }
}

TEST(ZoneExtrapolation, LowerBoundAboveTheConstant)
{
    // x1 in [7, 9], x2 in [0, 1]; max 5 for x1: x1 > 5 with no upper bound.
    Matrix m = initMatrix(3);
    ASSERT_TRUE(zone_constrain(m.data(), 3, 1, 0, le(9)));
    ASSERT_TRUE(zone_constrain(m.data(), 3, 0, 1, le(-7)));
    ASSERT_TRUE(zone_constrain(m.data(), 3, 2, 0, le(1)));
    const Vector max = {0, 5, 3};
    for (const Variant& v : kVariants) {
        SCOPED_TRACE(v.name);
        Matrix r = m;
        v.apply(r, 3, max, max);
        EXPECT_EQ(at(r, 3, 0, 1), lt(-5));
        EXPECT_EQ(at(r, 3, 1, 0), INF);
        EXPECT_EQ(at(r, 3, 2, 0), le(1));
    }
}

TEST(ZoneExtrapolation, WithinTheConstantsNothingChanges)
{
    // Not closed on purpose ((1, 0) could be 3 through x2): no closure runs.
    Matrix m = initMatrix(3);
    at(m, 3, 1, 0) = le(4);
    at(m, 3, 1, 2) = le(1);
    at(m, 3, 2, 0) = lt(2);
    at(m, 3, 0, 1) = le(-1);
    const Vector max = {0, 4, 4};
    for (const Variant& v : kVariants) {
        SCOPED_TRACE(v.name);
        Matrix r = m;
        v.apply(r, 3, max, max);
        EXPECT_EQ(r, m);
    }
}

TEST(ZoneExtrapolation, InactiveClockIsReleasedWithoutClosure)
{
    // x1 in [2, 3], x2 - x1 <= 1, and x2 - x3 <= 1 with x3 <= 2 left open
    // ((2, 0) could be 3), so a closure would show.
    Matrix m = initMatrix(4);
    at(m, 4, 1, 0) = le(3);
    at(m, 4, 0, 1) = le(-2);
    at(m, 4, 2, 1) = le(1);
    at(m, 4, 2, 3) = le(1);
    at(m, 4, 3, 0) = le(2);
    const Vector max4 = {0, OFF, 9, 9};
    zone_normaliseMax(m.data(), 4, max4.data());
    Matrix want = initMatrix(4);
    at(want, 4, 2, 3) = le(1);
    at(want, 4, 3, 0) = le(2);
    at(want, 4, 3, 1) = le(2);
    EXPECT_EQ(m, want);

    // The diagonal variant releases it too (and closes).
    Matrix d = initMatrix(3);
    ASSERT_TRUE(zone_constrain(d.data(), 3, 1, 0, le(3)));
    ASSERT_TRUE(zone_constrain(d.data(), 3, 0, 1, le(-2)));
    const Vector max = {0, OFF, 9};
    zone_normaliseMaxDiagonal(d.data(), 3, max.data());
    EXPECT_EQ(d, initMatrix(3));
}

TEST(ZoneExtrapolation, SmallDimensionsAndExtremeConstants)
{
    RawBound one[1] = {ZONE_ZERO_BOUND};
    const int32_t zero[1] = {0};
    zone_normaliseMax(one, 1, zero);
    zone_normaliseMaxDiagonal(one, 1, zero);
    zone_normaliseLU(one, 1, zero, zero);
    zone_normaliseLUDiagonal(one, 1, zero, zero);
    EXPECT_EQ(one[0], ZONE_ZERO_BOUND);

    // Constants at and beyond the ends of the range negate without
    // overflowing; x1 >= 0x3ffffffe stays within a constant that large.
    const int32_t big = 0x3ffffffe;
    Matrix m = initMatrix(3);
    ASSERT_TRUE(zone_constrain(m.data(), 3, 0, 1, le(-big)));
    ASSERT_TRUE(zone_constrain(m.data(), 3, 2, 0, le(5)));
    const Vector extremes[] = {{0, big, INT32_MAX}, {0, INT32_MAX, INT32_MIN}, {0, INT32_MIN, big}};
    for (const Vector& c : extremes) {
        for (const Variant& v : kVariants) {
            SCOPED_TRACE(v.name);
            Matrix r = m;
            v.apply(r, 3, c, c);
            for (size_t k = 0; k < r.size(); ++k)
                EXPECT_GE(r[k], m[k]);
            EXPECT_FALSE(zone_isEmpty(r.data(), 3));
        }
    }
    Matrix r = m;
    zone_normaliseMax(r.data(), 3, extremes[0].data());
    EXPECT_EQ(r, m);
}

}  // namespace

namespace {

// The diagonal extrapolations as their rules read, each ending in the
// checked full closure: the reference for the closure that touches only the
// relaxed columns.
void referenceLUDiagonal(Matrix& m, uint32_t dim, const Vector& lower, const Vector& upper)
{
    std::vector<bool> marked(dim, false);
    bool changed = false;
    for (uint32_t i = 1; i < dim; ++i) {
        const int64_t d = zone_boundValue(at(m, dim, 0, i));
        if (d < -static_cast<int64_t>(lower[i])) {
            marked[i] = true;
            for (uint32_t k = 0; k < dim; ++k)
                at(m, dim, i, k) = INF;
            at(m, dim, i, i) = ZONE_ZERO_BOUND;
            changed = true;
        }
        if (d < -static_cast<int64_t>(upper[i])) {
            at(m, dim, 0, i) = upper[i] >= 0 ? zone_clampBound(-2 * static_cast<int64_t>(upper[i])) : ZONE_ZERO_BOUND;
            for (uint32_t k = 1; k < dim; ++k)
                at(m, dim, k, i) = INF;
            at(m, dim, i, i) = ZONE_ZERO_BOUND;
            changed = true;
        }
    }
    for (uint32_t j = 1; j < dim; ++j)
        for (uint32_t k = 0; k < dim && !marked[j]; ++k)
            if (k != j && at(m, dim, j, k) != INF && zone_boundValue(at(m, dim, j, k)) > lower[j]) {
                at(m, dim, j, k) = INF;
                changed = true;
            }
    if (changed)
        zone_closeChecked(m.data(), dim);
}

// The plain diagonal extrapolation is the lower/upper one with one constant
// per clock for both.
void referenceMaxDiagonal(Matrix& m, uint32_t dim, const Vector& max)
{
    referenceLUDiagonal(m, dim, max, max);
}

// A random closed zone whose constants lie near 0 or near the ends of the
// bound range, and bound vectors to match: clocks far beyond their
// constants, just beyond, just within, and inactive.
struct NearLimits
{
    std::mt19937 rng;
    int32_t base()
    {
        const int32_t near[] = {0, 0x3ffffff0, 0x3fffff00, 1 << 29};
        return near[std::uniform_int_distribution<int>(0, 3)(rng)];
    }
    Matrix zone(uint32_t dim)
    {
        for (;;) {
            Matrix m = initMatrix(dim);
            const int32_t b = base();
            const int n = std::uniform_int_distribution<int>(0, static_cast<int>(3 * dim))(rng);
            for (int c = 0; c < n; ++c) {
                const uint32_t i = std::uniform_int_distribution<uint32_t>(0, dim - 1)(rng);
                const uint32_t j = std::uniform_int_distribution<uint32_t>(0, dim - 1)(rng);
                if (i == j)
                    continue;
                const int32_t value = b + std::uniform_int_distribution<int32_t>(-6, 6)(rng);
                // Lower bounds and differences of either sign.
                const bool negate = i == 0 || (j != 0 && rng() % 2 == 0);
                const RawBound bound = zone_bound(negate ? -static_cast<int64_t>(value) : value, rng() % 2 == 0);
                zone_constrain(m.data(), dim, i, j, bound);
                if (zone_isEmpty(m.data(), dim))
                    break;
            }
            if (zone_isEmpty(m.data(), dim))
                continue;
            if (rng() % 3 == 0)
                zone_delay(m.data(), dim);
            return m;
        }
    }
    Vector constants(uint32_t dim)
    {
        Vector v(dim, 0);
        const int32_t b = base();
        for (uint32_t k = 1; k < dim; ++k) {
            const int r = std::uniform_int_distribution<int>(0, 9)(rng);
            v[k] = r == 0 ? OFF : r == 1 ? 0 : b + std::uniform_int_distribution<int32_t>(-8, 4)(rng);
        }
        return v;
    }
};

// A zone of kind 0 (small constants), 1 (bounds near the limit, saturated
// sums) or 2 (constants near 0 or the ends of the range, as NearLimits').
Matrix zoneOfKind(int kind, std::mt19937& rng, NearLimits& nearLimits, uint32_t dim)
{
    return kind == 0 ? randomZone(rng, dim, -8, 8) : kind == 1 ? randomZoneNearLimit(rng, dim) : nearLimits.zone(dim);
}

// Both diagonal extrapolations of the zone against their references, bit
// for bit; changed counts the zones the LU one changed.
void compareWithReferences(const Matrix& zone, uint32_t dim, const Vector& lower, const Vector& upper, int& changed)
{
    Matrix expected = zone;
    referenceLUDiagonal(expected, dim, lower, upper);
    Matrix got = zone;
    zone_normaliseLUDiagonal(got.data(), dim, lower.data(), upper.data());
    ASSERT_EQ(got, expected) << "lu diagonal";
    changed += got != zone ? 1 : 0;

    expected = zone;
    referenceMaxDiagonal(expected, dim, lower);
    got = zone;
    zone_normaliseMaxDiagonal(got.data(), dim, lower.data());
    ASSERT_EQ(got, expected) << "max diagonal";
}

// True when the diagonal extrapolation by lower (rows) drops an entry of a
// row it does not clear: the case that closes the changed rows alone.
bool dropsInKeptRows(const Matrix& m, uint32_t dim, const Vector& lower)
{
    for (uint32_t j = 1; j < dim; ++j) {
        if (zone_boundValue(at(m, dim, 0, j)) < -static_cast<int64_t>(lower[j]))
            continue;
        for (uint32_t k = 0; k < dim; ++k)
            if (k != j && at(m, dim, j, k) != INF && zone_boundValue(at(m, dim, j, k)) > lower[j])
                return true;
    }
    return false;
}

// Entries dropped from rows the extrapolation keeps close on those rows
// alone; the result must be the full closure's, bit for bit, on zones with
// small constants (where each changed row may lead through another), on
// zones whose sums saturate, and with constants near the ends of the range.
TEST(ZoneExtrapolation, DroppedRowsCloseAsTheFullClosure)
{
    std::mt19937 rng(3316);
    NearLimits nearLimits{std::mt19937(3317)};
    int dropping = 0;
    for (uint32_t dim : {2u, 3u, 4u, 6u, 9u, 12u, 17u, 30u}) {
        for (int n = 0; n < 3000; ++n) {
            SCOPED_TRACE(testing::Message() << "dim " << dim << ", case " << n);
            const int kind = n % 3;
            const Matrix zone = zoneOfKind(kind, rng, nearLimits, dim);
            Vector lower = kind == 2 ? nearLimits.constants(dim) : randomConstants(rng, dim);
            Vector upper = kind == 2 ? nearLimits.constants(dim) : randomConstants(rng, dim);
            if (n % 5 == 0)
                upper = lower;
            dropping += dropsInKeptRows(zone, dim, lower) ? 1 : 0;
            int changed = 0;
            ASSERT_NO_FATAL_FAILURE(compareWithReferences(zone, dim, lower, upper, changed));
        }
    }
    // Many cases took the path of the dropped rows.
    EXPECT_GT(dropping, 8000);
}

// A zone whose closure saturated (x1 and x2 beyond 2^29) holds x3 - x4 > 260
// and x4 >= 6 but only x3 >= 260: freeing x1 and x2 lets the full closure
// find x3 > 266, which a closure of the freed columns alone would miss.
TEST(ZoneExtrapolation, FreeingSaturatedClocksClosesAsTheFullClosure)
{
    const uint32_t dim = 5;
    const Matrix zone = {
        1,   -2147483646, -2147483143, -520,       -11,         //
        INF, 1,           INF,         2147483126, INF,         //
        INF, -2147483145, 1,           -20,        2147483133,  //
        INF, 2147483143,  INF,         1,          INF,         //
        INF, -2147483646, -2147483125, -520,       1,
    };
    const Vector max = {0, 536870906, 536870907, 536870912, 536870914};
    Matrix expected = zone;
    referenceMaxDiagonal(expected, dim, max);
    EXPECT_EQ(at(expected, dim, 0, 3), lt(-266));
    Matrix got = zone;
    zone_normaliseMaxDiagonal(got.data(), dim, max.data());
    EXPECT_EQ(got, expected);
    got = zone;
    zone_normaliseLUDiagonal(got.data(), dim, max.data(), max.data());
    EXPECT_EQ(got, expected);
}

// The closure after a diagonal extrapolation touches only what it changed;
// it must leave the matrix the full closure leaves, bit for bit, also with
// constants and bounds at the ends of the range.
TEST(ZoneExtrapolation, DiagonalClosureAgreesWithTheFullOne)
{
    NearLimits random{std::mt19937(2026)};
    int partial = 0;
    for (uint32_t dim : {2u, 3u, 5u, 8u, 13u, 24u}) {
        for (int n = 0; n < 1500; ++n) {
            SCOPED_TRACE(testing::Message() << "dim " << dim << ", case " << n);
            const Matrix zone = random.zone(dim);
            Vector lower = random.constants(dim);
            Vector upper = random.constants(dim);
            if (n % 4 == 0)
                upper = lower;
            ASSERT_NO_FATAL_FAILURE(compareWithReferences(zone, dim, lower, upper, partial));
        }
    }
    // Most cases changed the zone.
    EXPECT_GT(partial, 4000);
}

// A constant for clock k of the zone: one of the ends of the int32 range,
// the inactive mark, 0 or a small one, or one at a bound of the clock's row
// (rows) or its lower bound (columns), where the tests turn.
int32_t edgeConstant(std::mt19937& rng, const Matrix& zone, uint32_t dim, uint32_t k, bool row)
{
    static const int32_t extremes[] = {
        INT32_MIN,  INT32_MIN + 1, -0x40000000, OFF,        -0x3ffffffe,   -1,       0, 1, 5, 0x1fffffff,
        0x20000000, 0x3ffffffe,    0x3fffffff,  0x40000000, INT32_MAX - 1, INT32_MAX};
    const int pick = std::uniform_int_distribution<int>(0, 2)(rng);
    if (pick == 0)
        return extremes[std::uniform_int_distribution<size_t>(0, std::size(extremes) - 1)(rng)];
    if (pick == 1)
        return std::uniform_int_distribution<int32_t>(0, 6)(rng);
    const uint32_t j = std::uniform_int_distribution<uint32_t>(0, dim - 1)(rng);
    const int64_t value =
        row ? zone_boundValue(at(zone, dim, k, j)) : -static_cast<int64_t>(zone_boundValue(at(zone, dim, 0, k)));
    return static_cast<int32_t>(
        std::clamp<int64_t>(value + std::uniform_int_distribution<int>(-1, 1)(rng), INT32_MIN, INT32_MAX));
}

// Constants at and beyond the ends of the int32 range, the inactive mark, 0
// and constants at the bounds of the zone, on small zones, zones near the
// range limits and zones whose sums saturated: both diagonal extrapolations
// leave what their rules and the full closure leave, bit for bit.
TEST(ZoneExtrapolation, DiagonalWithEdgeConstantsAgreesWithTheRule)
{
    std::mt19937 rng(4242);
    NearLimits nearLimits{std::mt19937(4243)};
    int changed = 0;
    for (uint32_t dim : {2u, 3u, 5u, 11u, 20u}) {
        for (int n = 0; n < 1500; ++n) {
            SCOPED_TRACE(testing::Message() << "dim " << dim << ", case " << n);
            const Matrix zone = zoneOfKind(n % 3, rng, nearLimits, dim);
            Vector lower(dim, 0), upper(dim, 0);
            for (uint32_t k = 1; k < dim; ++k) {
                lower[k] = edgeConstant(rng, zone, dim, k, true);
                upper[k] = edgeConstant(rng, zone, dim, k, false);
            }
            if (n % 7 == 0)
                upper = lower;
            ASSERT_NO_FATAL_FAILURE(compareWithReferences(zone, dim, lower, upper, changed));
        }
    }
    EXPECT_GT(changed, 4000);
}

// Zones whose bounds lie beyond the add range in any row, with constants
// near the limits too, so that only some rows are cleared: the partial
// closures must not run when an entry on entry of a kept row or of row 0
// lies outside the range, and leave what the full closure leaves when only
// cleared rows do.
TEST(ZoneExtrapolation, ZonesOutsideTheAddRangeCloseAsTheFullClosure)
{
    std::mt19937 rng(4245);
    auto constant = [&rng]() {
        return rng() % 6 == 0 ? OFF : valueNearLimit(rng) + std::uniform_int_distribution<int32_t>(-4, 4)(rng);
    };
    int outside = 0;
    int changed = 0;
    for (int n = 0; n < 6000; ++n) {
        const uint32_t dim = 2 + static_cast<uint32_t>(n % 6);
        SCOPED_TRACE(testing::Message() << "dim " << dim << ", case " << n);
        const Matrix zone = randomZoneNearLimit(rng, dim);
        outside += zone_mayHaveSaturated(zone.data(), dim) ? 1 : 0;
        Vector lower(dim, 0), upper(dim, 0);
        for (uint32_t k = 1; k < dim; ++k) {
            lower[k] = constant();
            upper[k] = constant();
        }
        ASSERT_NO_FATAL_FAILURE(compareWithReferences(zone, dim, lower, upper, changed));
    }
    EXPECT_GT(outside, 3000);
}

// Matrices wider than the frame buffers run the rule with the full closure.
TEST(ZoneExtrapolation, DiagonalBeyondTheFrameAgreesWithTheRule)
{
    const uint32_t dim = ZONE_FRAME_DIM + 3;
    std::mt19937 rng(4244);
    std::uniform_int_distribution<uint32_t> clock(0, dim - 1);
    for (int n = 0; n < 4; ++n) {
        SCOPED_TRACE(n);
        Matrix zone = initMatrix(dim);
        for (int c = 0; c < 60; ++c) {
            const uint32_t i = clock(rng), j = clock(rng);
            if (i == j)
                continue;
            Matrix next = zone;
            if (zone_constrain(next.data(), dim, i, j, randomBound(rng, i == 0 ? -9 : -3, i == 0 ? 0 : 9)))
                zone = next;
        }
        if (n % 2 == 1)
            zone_delay(zone.data(), dim);
        Vector lower(dim, 0), upper(dim, 0);
        for (uint32_t k = 1; k < dim; ++k) {
            lower[k] = edgeConstant(rng, zone, dim, k, true);
            upper[k] = edgeConstant(rng, zone, dim, k, false);
        }
        int changed = 0;
        ASSERT_NO_FATAL_FAILURE(compareWithReferences(zone, dim, lower, upper, changed));
        EXPECT_EQ(changed, 1);
    }
}

}  // namespace

namespace {

// The rows of the zone with a finite entry outside the add range.
std::vector<bool> wideRows(const Matrix& zone, uint32_t dim)
{
    std::vector<bool> wide(dim, false);
    for (uint32_t i = 0; i < dim; ++i)
        for (uint32_t j = 0; j < dim; ++j)
            if (at(zone, dim, i, j) != INF && !zone_inAddRange(at(zone, dim, i, j)))
                wide[i] = true;
    return wide;
}

// Zones near the range limits whose rows beyond the add range are mostly
// those the extrapolation clears (no lower constant, or one below the lower
// bound): the partial closures run when only cleared rows were beyond it
// and must still leave what the rule and the full closure leave, bit for
// bit; with a kept row beyond it the full closure runs.
TEST(ZoneExtrapolation, ClearedRowsBeyondTheAddRangeCloseAsTheFullClosure)
{
    std::mt19937 rng(4246);
    NearLimits nearLimits{std::mt19937(4247)};
    int onlyCleared = 0;
    int changed = 0;
    for (uint32_t dim : {2u, 3u, 4u, 5u, 7u, 11u, 16u, 23u, 40u}) {
        for (int n = 0; n < 1500; ++n) {
            SCOPED_TRACE(testing::Message() << "dim " << dim << ", case " << n);
            const Matrix zone = n % 2 == 0 ? randomZoneNearLimit(rng, dim) : nearLimits.zone(dim);
            const std::vector<bool> wide = wideRows(zone, dim);
            Vector lower = n % 3 == 0 ? nearLimits.constants(dim) : randomConstants(rng, dim);
            Vector upper = n % 3 == 1 ? nearLimits.constants(dim) : randomConstants(rng, dim);
            for (uint32_t k = 1; k < dim; ++k) {
                // Most wide rows are cleared; the odd one is kept.
                if (wide[k] && rng() % 8 != 0)
                    lower[k] = rng() % 2 == 0 ? OFF : -zone_boundValue(at(zone, dim, 0, k)) - 1;
                if (rng() % 4 == 0)
                    upper[k] = lower[k];
            }
            bool keptWide = wide[0];
            for (uint32_t k = 1; k < dim; ++k)
                keptWide |= wide[k] && zone_boundValue(at(zone, dim, 0, k)) >= -static_cast<int64_t>(lower[k]);
            const bool anyWide = std::find(wide.begin(), wide.end(), true) != wide.end();
            onlyCleared += anyWide && !keptWide ? 1 : 0;
            ASSERT_NO_FATAL_FAILURE(compareWithReferences(zone, dim, lower, upper, changed));
        }
    }
    EXPECT_GT(onlyCleared, 1500);
    EXPECT_GT(changed, 8000);
}

}  // namespace
