#include "zones/dbm.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <iterator>
#include <random>
#include <vector>

#include "zones/zone_test_support.h"

using namespace zonetest;

namespace {

constexpr int kZonesPerDim = 300;

// Compares an operation's result with the reference: the same emptiness
// answer; a non-empty result equal to the reference closure; an empty one
// marked by a negative diagonal entry.
void expectSameResult(bool got, const Matrix& m, bool want, const Matrix& ref, uint32_t dim)
{
    ASSERT_EQ(got, want);
    if (want)
        EXPECT_EQ(m, ref);
    else
        EXPECT_TRUE(hasNegativeDiagonal(m, dim));
}

// zone_constrain against the entry tightened and the reference closure.
void expectConstrainAsReference(Matrix m, uint32_t dim, uint32_t i, uint32_t j, RawBound b)
{
    Matrix ref = m;
    if (b < at(ref, dim, i, j))
        at(ref, dim, i, j) = b;
    const bool want = naiveClose(ref, dim);
    const bool got = zone_constrain(m.data(), dim, i, j, b);
    expectSameResult(got, m, want, ref, dim);
}

TEST(ZoneMatrix, ConstrainEqualsEntrywiseThenClosure)
{
    std::mt19937 rng(11);
    for (uint32_t dim = 2; dim <= 6; ++dim) {
        std::uniform_int_distribution<uint32_t> clock(0, dim - 1);
        for (int n = 0; n < kZonesPerDim; ++n) {
            Matrix m = randomZone(rng, dim);
            const uint32_t i = clock(rng), j = clock(rng);
            expectConstrainAsReference(m, dim, i, j, randomBound(rng, -8, 8));
        }
    }
}

// Wide matrices close a new constraint with a prepared row where the sums
// need no clamping, and entry by entry where one might (large constants).
TEST(ZoneMatrix, ConstrainWideEqualsEntrywiseThenClosure)
{
    std::mt19937 rng(13);
    for (uint32_t dim : {15u, 16u, 17u, 24u, 33u}) {
        std::uniform_int_distribution<uint32_t> clock(0, dim - 1);
        for (int n = 0; n < 200; ++n) {
            // Bounds around a point, so that the zone holds it and closes
            // without a negative cycle; the constraint then cuts near it.
            const int32_t range = n % 4 == 3 ? 1 << 12 : 8;
            std::uniform_int_distribution<int32_t> coordinate(0, range), slack(0, 3);
            std::vector<int32_t> point(dim, 0);
            for (uint32_t k = 1; k < dim; ++k)
                point[k] = coordinate(rng);
            Matrix m = initMatrix(dim);
            for (uint32_t a = 0; a < dim; ++a)
                for (uint32_t c = 0; c < dim; ++c)
                    if (a != c && rng() % 3 == 0) {
                        // Strict only with room above the point.
                        const int32_t room = slack(rng);
                        at(m, dim, a, c) = zone_bound(point[a] - point[c] + room, room == 0 || rng() % 2 == 0);
                    }
            ASSERT_TRUE(naiveClose(m, dim));
            const uint32_t i = clock(rng), j = clock(rng);
            const RawBound b = randomBound(rng, -range, range);
            // The reference closes without clamping, so no negative cycle:
            // a contradicting bound is the small matrices' case.
            if (i == j || zone_contradicts(b, at(m, dim, j, i)))
                continue;
            expectConstrainAsReference(m, dim, i, j, b);
        }
    }
}

TEST(ZoneMatrix, ConstrainAllEqualsEntrywiseThenClosure)
{
    std::mt19937 rng(12);
    for (uint32_t dim = 2; dim <= 6; ++dim) {
        std::uniform_int_distribution<uint32_t> clock(0, dim - 1);
        std::uniform_int_distribution<uint32_t> count(0, 4);
        for (int n = 0; n < kZonesPerDim; ++n) {
            Matrix m = randomZone(rng, dim);
            std::vector<ZoneConstraint> cs(count(rng));
            Matrix ref = m;
            for (ZoneConstraint& c : cs) {
                c = {static_cast<int32_t>(clock(rng)), static_cast<int32_t>(clock(rng)), randomBound(rng, -8, 8)};
                if (c.bound < at(ref, dim, c.i, c.j))
                    at(ref, dim, c.i, c.j) = c.bound;
            }
            const bool want = naiveClose(ref, dim);
            const bool got = zone_constrainAll(m.data(), dim, cs.data(), static_cast<uint32_t>(cs.size()));
            expectSameResult(got, m, want, ref, dim);
        }
    }
}

TEST(ZoneMatrix, IntersectEqualsEntrywiseMinimumThenClosure)
{
    std::mt19937 rng(13);
    for (uint32_t dim = 2; dim <= 6; ++dim) {
        for (int n = 0; n < kZonesPerDim; ++n) {
            Matrix a = randomZone(rng, dim);
            const Matrix b = randomZone(rng, dim);
            Matrix ref = a;
            for (size_t k = 0; k < ref.size(); ++k)
                ref[k] = std::min(ref[k], b[k]);
            const bool want = naiveClose(ref, dim);
            const bool got = zone_intersect(a.data(), b.data(), dim);
            expectSameResult(got, a, want, ref, dim);
        }
    }
}

// The clock operations on random closed zones against their entrywise
// meaning followed by a full closure.
TEST(ZoneMatrix, ClockOperationsEqualEntrywiseThenClosure)
{
    std::mt19937 rng(14);
    for (uint32_t dim = 2; dim <= 6; ++dim) {
        std::uniform_int_distribution<uint32_t> clock(1, dim - 1);
        std::uniform_int_distribution<int32_t> value(0, 8);
        for (int n = 0; n < kZonesPerDim; ++n) {
            const Matrix zone = randomZone(rng, dim);
            const uint32_t k = clock(rng);
            const int32_t v = value(rng);

            Matrix m = zone, ref = zone;
            zone_delay(m.data(), dim);
            for (uint32_t i = 1; i < dim; ++i)
                at(ref, dim, i, 0) = ZONE_INFINITY;
            ASSERT_TRUE(naiveClose(ref, dim));
            EXPECT_EQ(m, ref) << "delay, dim " << dim;

            m = zone, ref = zone;
            zone_past(m.data(), dim);
            for (uint32_t i = 1; i < dim; ++i)
                at(ref, dim, 0, i) = ZONE_ZERO_BOUND;
            ASSERT_TRUE(naiveClose(ref, dim));
            EXPECT_EQ(m, ref) << "past, dim " << dim;

            // Reset and release: the other clocks keep their projection
            // (the closed matrix without row and column k), x_k is set or
            // only bounded below by 0.
            Matrix freed = zone;
            for (uint32_t i = 0; i < dim; ++i) {
                if (i != k)
                    at(freed, dim, k, i) = at(freed, dim, i, k) = ZONE_INFINITY;
            }
            m = zone, ref = freed;
            zone_setClock(m.data(), dim, k, v);
            at(ref, dim, k, 0) = le(v);
            at(ref, dim, 0, k) = le(-v);
            ASSERT_TRUE(naiveClose(ref, dim));
            EXPECT_EQ(m, ref) << "set x" << k << " := " << v << ", dim " << dim;

            m = zone, ref = freed;
            zone_releaseClock(m.data(), dim, k);
            at(ref, dim, 0, k) = ZONE_ZERO_BOUND;
            ASSERT_TRUE(naiveClose(ref, dim));
            EXPECT_EQ(m, ref) << "release x" << k << ", dim " << dim;

            // x_k := x_j + v, and x_k := x_j (v = 0) as a copy.
            const uint32_t j = std::uniform_int_distribution<uint32_t>(0, dim - 1)(rng);
            if (j != k) {
                m = zone, ref = freed;
                zone_setClockSum(m.data(), dim, k, j, v);
                at(ref, dim, k, j) = le(v);
                at(ref, dim, j, k) = le(-v);
                ASSERT_TRUE(naiveClose(ref, dim));
                EXPECT_EQ(m, ref) << "x" << k << " := x" << j << " + " << v;

                m = zone, ref = freed;
                zone_copyClock(m.data(), dim, k, j);
                at(ref, dim, k, j) = at(ref, dim, j, k) = ZONE_ZERO_BOUND;
                ASSERT_TRUE(naiveClose(ref, dim));
                EXPECT_EQ(m, ref) << "x" << k << " := x" << j;
            }
        }
    }
}

// The reset as one loop over row and column k together, the way it was
// written before the reset to 0 copied the column and the row apart.
void referenceSetClock(RawBound* dbm, uint32_t dim, uint32_t k, int32_t value)
{
    RawBound* rowK = dbm + static_cast<size_t>(k) * dim;
    if (value == 0) {
        for (uint32_t m = 0; m < dim; ++m) {
            rowK[m] = dbm[m];
            dbm[static_cast<size_t>(m) * dim + k] = dbm[static_cast<size_t>(m) * dim];
        }
        rowK[0] = ZONE_ZERO_BOUND;
        dbm[k] = ZONE_ZERO_BOUND;
        rowK[k] = ZONE_ZERO_BOUND;
        return;
    }
    auto shifted = [](RawBound b, int64_t twice) {
        return b == ZONE_INFINITY ? ZONE_INFINITY : zone_clampBound(b + twice);
    };
    const int64_t twice = 2 * static_cast<int64_t>(value);
    rowK[0] = zone_clampBound(twice + 1);
    dbm[k] = zone_clampBound(1 - twice);
    for (uint32_t m = 1; m < dim; ++m) {
        rowK[m] = shifted(dbm[m], twice);
        RawBound* rowM = dbm + static_cast<size_t>(m) * dim;
        rowM[k] = shifted(rowM[0], -twice);
    }
    rowK[k] = ZONE_ZERO_BOUND;
}

// Every clock of closed zones, zones near the range limits, empty ones and
// raw matrices of any words, at even and odd dimensions: the same words.
TEST(ZoneMatrix, SetClockAgreesWithTheOneLoopReset)
{
    std::mt19937 rng(23);
    const RawBound words[] = {ZONE_INFINITY, ZONE_MAX_FINITE, ZONE_MIN_BOUND, ZONE_ZERO_BOUND, 0, -1, -7, 2, 9,
                              0x3ffffffe,    -0x3ffffffe};
    auto pick = [&](int n) { return std::uniform_int_distribution<int>(0, n - 1)(rng); };
    for (uint32_t dim = 1; dim <= 20; ++dim) {
        for (int n = 0; n < 40; ++n) {
            Matrix zone;
            switch (n % 4) {
            case 0:
                zone = randomZone(rng, dim);
                break;
            case 1:
                zone = randomZoneNearLimit(rng, dim);
                break;
            case 2:
                // Empty: a negative diagonal somewhere.
                zone = randomZone(rng, dim);
                at(zone, dim, static_cast<uint32_t>(pick(static_cast<int>(dim))),
                   static_cast<uint32_t>(pick(static_cast<int>(dim)))) = -1;
                at(zone, dim, 0, 0) = pick(2) ? -1 : ZONE_ZERO_BOUND;
                break;
            default:
                zone.resize(dim * dim);
                for (RawBound& b : zone)
                    b = words[pick(static_cast<int>(std::size(words)))];
                break;
            }
            const int32_t values[] = {0, 0, 3, std::abs(valueNearLimit(rng))};
            for (uint32_t k = 0; k < dim; ++k)
                for (int32_t v : values) {
                    Matrix m = zone, ref = zone;
                    zone_setClock(m.data(), dim, k, v);
                    referenceSetClock(ref.data(), dim, k, v);
                    ASSERT_EQ(m, ref) << "x" << k << " := " << v << ", dim " << dim << ", case " << n % 4;
                }
        }
    }
}

TEST(ZoneMatrix, CloseAgreesWithReferenceAndIsIdempotent)
{
    std::mt19937 rng(15);
    for (uint32_t dim = 1; dim <= 6; ++dim) {
        for (int n = 0; n < kZonesPerDim; ++n) {
            // An arbitrary matrix: diagonal <= 0, random or absent entries.
            Matrix m(dim * dim);
            for (uint32_t i = 0; i < dim; ++i) {
                for (uint32_t j = 0; j < dim; ++j) {
                    const bool absent = std::uniform_int_distribution<int>(0, 2)(rng) == 0;
                    at(m, dim, i, j) = i == j ? ZONE_ZERO_BOUND : absent ? ZONE_INFINITY : randomBound(rng, -8, 8);
                }
            }
            Matrix ref = m;
            const bool want = naiveClose(ref, dim);
            ASSERT_EQ(zone_close(m.data(), dim), want);
            if (!want)
                continue;
            EXPECT_EQ(m, ref);
            const Matrix once = m;
            EXPECT_TRUE(zone_close(m.data(), dim));
            EXPECT_EQ(m, once);
        }
    }
}

// One pass of the closure as the checked loop makes it.
bool checkedPass(Matrix& m, uint32_t dim, uint32_t k)
{
    for (uint32_t i = 0; i < dim; ++i) {
        if (i == k)
            continue;
        const RawBound ik = at(m, dim, i, k);
        for (uint32_t j = 0; j < dim && ik != ZONE_INFINITY; ++j) {
            const RawBound kj = at(m, dim, k, j);
            if (kj != ZONE_INFINITY)
                at(m, dim, i, j) = std::min(at(m, dim, i, j), zone_addBounds(ik, kj));
        }
        if (at(m, dim, i, i) < ZONE_ZERO_BOUND)
            return false;
    }
    return true;
}

// zone_closePair as the checked loops make it.
void checkedClosePair(Matrix& m, uint32_t dim, uint32_t i, uint32_t j)
{
    const RawBound d = at(m, dim, i, j);
    if (dim < 3 || d == ZONE_INFINITY)
        return;
    auto relax = [&](uint32_t row, RawBound through) {
        for (uint32_t c = 0; c < dim; ++c)
            if (at(m, dim, j, c) != ZONE_INFINITY)
                at(m, dim, row, c) = std::min(at(m, dim, row, c), zone_addBounds(through, at(m, dim, j, c)));
    };
    relax(i, d);
    for (uint32_t r = 0; r < dim; ++r) {
        if (at(m, dim, r, i) == ZONE_INFINITY)
            continue;
        const RawBound rj = zone_addBounds(at(m, dim, r, i), d);
        if (rj < at(m, dim, r, j)) {
            at(m, dim, r, j) = rj;
            relax(r, rj);
        }
    }
}

// The closure with branch-free passes against the checked loop, bit for bit
// (emptied matrices included), on matrices whose bounds lie near the ends of
// the range where the branch-free pass may run: consistent ones around a
// point far from the origin, the same with rows that bound nothing (as the
// extrapolations leave them) and odd diagonals, and arbitrary ones over the
// boundary values.
TEST(ZoneMatrix, FastClosureAgreesWithTheCheckedLoop)
{
    std::mt19937 rng(17);
    const RawBound edge = 0x3fffffff;
    const RawBound special[] = {ZONE_INFINITY,
                                ZONE_MAX_FINITE,
                                ZONE_MIN_BOUND,
                                edge,
                                edge - 1,
                                edge - 2,
                                edge + 1,
                                -edge,
                                -edge + 1,
                                -edge + 2,
                                -edge - 1,
                                0,
                                1,
                                2,
                                -1,
                                -2,
                                7,
                                -8};
    auto pick = [&](int n) { return std::uniform_int_distribution<int>(0, n - 1)(rng); };
    int nonEmpty = 0, emptied = 0, pairs = 0;
    for (uint32_t dim = 1; dim <= 64; ++dim) {
        const int count = dim <= 16 ? 60 : 12;
        for (int n = 0; n < count; ++n) {
            Matrix m(dim * dim);
            if (n % 3 != 2) {
                // Around a point with coordinates up to 2^29: differences
                // reach the edge of the range, a slack moves them across.
                std::vector<int64_t> point(dim, 0);
                for (uint32_t i = 1; i < dim; ++i)
                    point[i] = std::uniform_int_distribution<int64_t>(0, int64_t{1} << 29)(rng);
                for (uint32_t i = 0; i < dim; ++i)
                    for (uint32_t j = 0; j < dim; ++j) {
                        if (i == j) {
                            at(m, dim, i, j) = ZONE_ZERO_BOUND;
                            continue;
                        }
                        const int64_t slack =
                            pick(4) == 0 ? std::uniform_int_distribution<int64_t>(0, 1 << 28)(rng) : pick(3);
                        const int64_t raw = 2 * (point[i] - point[j] + slack) + 1;
                        at(m, dim, i, j) = pick(5) == 0 ? ZONE_INFINITY : zone_clampBound(raw);
                    }
                if (n % 3 == 1) {
                    const RawBound diagonals[] = {-1, 0, 2, 3, ZONE_INFINITY};
                    for (uint32_t i = 0; i < dim; ++i) {
                        if (pick(3) == 0)
                            for (uint32_t j = 0; j < dim; ++j)
                                if (j != i)
                                    at(m, dim, i, j) = ZONE_INFINITY;
                        if (pick(10) == 0)
                            at(m, dim, i, i) = diagonals[pick(std::size(diagonals))];
                    }
                }
            } else {
                for (uint32_t i = 0; i < dim; ++i)
                    for (uint32_t j = 0; j < dim; ++j)
                        at(m, dim, i, j) = i == j         ? ZONE_ZERO_BOUND
                                           : pick(3) == 0 ? ZONE_INFINITY
                                                          : special[pick(std::size(special))];
            }
            // One pass, and the passes over a random set of pivots.
            const uint32_t pivot = static_cast<uint32_t>(pick(static_cast<int>(dim)));
            Matrix one = m, oneChecked = m;
            ASSERT_EQ(zone_closeThrough(one.data(), dim, pivot), checkedPass(oneChecked, dim, pivot));
            ASSERT_EQ(one, oneChecked) << dim << " " << n;
            std::vector<uint32_t> touched((dim + 31) / 32, 0u);
            Matrix some = m, someChecked = m;
            bool someWant = true;
            for (uint32_t k = 0; k < dim; ++k)
                if (pick(2) == 0) {
                    touched[k / 32] |= 1u << (k % 32);
                    someWant = someWant && checkedPass(someChecked, dim, k);
                }
            ASSERT_EQ(zone_closeTouched(some.data(), dim, touched.data()), someWant) << dim << " " << n;
            ASSERT_EQ(some, someChecked) << dim << " " << n;

            Matrix checked = m;
            const bool want = zone_closeChecked(checked.data(), dim);
            ASSERT_EQ(zone_close(m.data(), dim), want) << dim << " " << n;
            ASSERT_EQ(m, checked) << dim << " " << n;
            ++(want ? nonEmpty : emptied);
            for (int attempt = 0; attempt < 4 && want && dim >= 3; ++attempt) {
                // One entry of the closed matrix tightened, closure restored.
                // (An entry well below the range limits, or a boundary value.)
                const uint32_t i = static_cast<uint32_t>(pick(static_cast<int>(dim)));
                const uint32_t j = (i + 1 + static_cast<uint32_t>(pick(static_cast<int>(dim) - 1))) % dim;
                const RawBound b = pick(2) == 0 ? special[pick(std::size(special))]
                                                : zone_clampBound(int64_t{at(m, dim, i, j)} - 1 - pick(1 << 20));
                // Now and then one that contradicts (j, i): the negative cycle
                // rewrites row j as the checked loops do.
                if (b < at(m, dim, i, j) && (attempt % 2 == 1 || !zone_contradicts(b, at(m, dim, j, i)))) {
                    Matrix pair = m;
                    at(pair, dim, i, j) = b;
                    Matrix pairChecked = pair;
                    zone_closePair(pair.data(), dim, i, j);
                    checkedClosePair(pairChecked, dim, i, j);
                    ASSERT_EQ(pair, pairChecked) << dim << " " << n;
                    ++pairs;
                }
            }
        }
    }
    // Both kinds of outcome occur often enough to mean something.
    EXPECT_GT(nonEmpty, 500);
    EXPECT_GT(emptied, 500);
    EXPECT_GT(pairs, 300);
}

// Meets the upper bounds one zone_constrain each (into `each`, answering
// `want`) and at once, which must agree bit for bit.
void upperBoundsAsOneAtATime(const Matrix& m, uint32_t dim, const std::vector<uint32_t>& clocks,
                             const std::vector<RawBound>& values, Matrix& each, bool& want)
{
    const uint32_t bounds = static_cast<uint32_t>(clocks.size());
    Matrix once = m;
    each = m;
    want = true;
    for (uint32_t k = 0; k < bounds && want; ++k)
        want = zone_constrain(each.data(), dim, clocks[k], 0, values[k]);
    ASSERT_EQ(zone_constrainUpperBounds(once.data(), dim, clocks.data(), values.data(), bounds), want);
    ASSERT_EQ(once, each);
}

// Upper bounds met at once against one zone_constrain each, bit for bit
// (emptied matrices included).  Closed zones around a point near the origin
// or far from it (differences across the edge of the add range), zones the
// library builds near the range limits, delayed or not; bounds around the
// point (some contradict the zone, some are looser than its own), around
// the zone's own bound, near the range limits, with repeated clocks, and
// now and then more than one pass takes.
TEST(ZoneMatrix, UpperBoundsAtOnceAgreeWithOneAtATime)
{
    std::mt19937 rng(19);
    auto pick = [&](int n) { return std::uniform_int_distribution<int>(0, n - 1)(rng); };
    const RawBound special[] = {ZONE_MAX_FINITE, ZONE_MIN_BOUND, 0x7ffffffc,  0x3fffffff, 0x3ffffffe, 0x3ffffffd,
                                -0x3ffffffe,     -0x3fffffff,    -0x7ffffffc, 0,          1,          2};
    int together = 0, far = 0, emptied = 0, long_ = 0;
    for (uint32_t dim = 2; dim <= 40; ++dim) {
        const int count = dim <= 12 ? 120 : 30;
        for (int n = 0; n < count; ++n) {
            const int kind = n % 5;
            std::vector<int64_t> point(dim, 0);
            Matrix m;
            if (kind == 3) {
                m = randomZoneNearLimit(rng, dim);
            } else {
                // The last kind lets clocks go below 0, which no state does
                // but the library allows.
                const int64_t range = kind == 2 || (kind == 4 && pick(2) == 0) ? int64_t{1} << 29 : 12;
                for (uint32_t i = 1; i < dim; ++i)
                    point[i] = std::uniform_int_distribution<int64_t>(kind == 4 ? -range : 0, range)(rng);
                m = Matrix(dim * dim);
                for (uint32_t i = 0; i < dim; ++i)
                    for (uint32_t j = 0; j < dim; ++j) {
                        // Row 0 holds every lower bound, else at most x_j >= 0.
                        const int64_t slack =
                            pick(4) == 0 ? std::uniform_int_distribution<int64_t>(0, range / 4)(rng) : pick(3);
                        const RawBound b = zone_clampBound(2 * (point[i] - point[j] + slack) + (slack == 0 || pick(2)));
                        at(m, dim, i, j) = i == j         ? ZONE_ZERO_BOUND
                                           : i == 0       ? (kind == 4 ? b : std::min(b, ZONE_ZERO_BOUND))
                                           : pick(3) == 0 ? ZONE_INFINITY
                                                          : b;
                    }
                ASSERT_TRUE(zone_close(m.data(), dim));
            }
            if (pick(2) == 0)
                zone_delay(m.data(), dim);
            // Every fourth set of bounds may cut below the point and empty
            // the zone; the others keep it.
            const bool mayEmpty = pick(4) == 0;
            const uint32_t bounds =
                n % 29 == 5 ? 65 + static_cast<uint32_t>(pick(70)) : 1 + static_cast<uint32_t>(pick(8));
            std::vector<uint32_t> clocks;
            std::vector<RawBound> values;
            int tightening = 0;
            for (uint32_t k = 0; k < bounds; ++k) {
                uint32_t c = 1 + static_cast<uint32_t>(pick(static_cast<int>(dim) - 1));
                if (k > 0 && pick(4) == 0)
                    c = clocks[static_cast<size_t>(pick(static_cast<int>(k)))];
                const RawBound own = at(m, dim, c, 0);
                // Around the point, or above the lower bound where none is known.
                const int64_t base = kind == 3 ? 1 - int64_t{zone_boundValue(at(m, dim, 0, c))} : point[c];
                const int64_t above = mayEmpty ? pick(7) - 3 : pick(6);
                RawBound u;
                switch (pick(6)) {
                case 0:
                case 1:
                case 2:
                    u = zone_bound(base + above, above == 0 || pick(2) == 0);
                    break;
                case 3:
                    u = own == ZONE_INFINITY ? zone_bound(base + above + 1, true)
                                             : zone_clampBound(int64_t{own} + pick(5) - (mayEmpty ? 2 : 0));
                    break;
                case 4:
                    u = zone_bound(mayEmpty ? (pick(2) == 0 ? 1 : -1) * valueNearLimit(rng)
                                            : std::max<int64_t>(valueNearLimit(rng), base + above),
                                   pick(2) == 0);
                    break;
                default:
                    u = special[pick(std::size(special))];
                    if (!mayEmpty && u < 0x3ffffffd)
                        u = zone_bound(base + above, true);
                }
                clocks.push_back(c);
                values.push_back(u);
                tightening += u < own ? 1 : 0;
            }
            Matrix each;
            bool want;
            ASSERT_NO_FATAL_FAILURE(upperBoundsAsOneAtATime(m, dim, clocks, values, each, want)) << dim << " " << n;
            if (!want)
                ++emptied;
            else if (tightening >= 2) {
                ++together;
                far += kind == 2 ? 1 : 0;
                long_ += bounds > 64 ? 1 : 0;
            }
        }
    }
    // Each kind of outcome occurs often enough to mean something.
    EXPECT_GT(together, 700);
    EXPECT_GT(far, 100);
    EXPECT_GT(emptied, 350);
    EXPECT_GT(long_, 20);
}

// The invariants after a delay: zones whose clocks were reset one after
// another (every difference known within a little slack, the way a network
// of processes leaves them) or built near the range limits, delayed, then
// several upper bounds at once (now and then more than one pass takes),
// strict and not, around each clock's value, across the add range,
// repeated, or cutting below the zone; bit for bit one zone_constrain each,
// emptied matrices included, at every dimension up to 40 (rows of every
// length modulo the vector width), also with the delay made on the way.
TEST(ZoneMatrix, UpperBoundsAfterDelayAgreeWithOneAtATime)
{
    std::mt19937 rng(23);
    auto pick = [&](int n) { return std::uniform_int_distribution<int>(0, n - 1)(rng); };
    int together = 0, emptied = 0, wide = 0;
    for (uint32_t dim = 1; dim <= 40; ++dim) {
        for (int n = 0; n < 60; ++n) {
            const int kind = n % 4;
            std::vector<int64_t> point(dim, 0);
            Matrix m;
            if (kind == 3) {
                m = randomZoneNearLimit(rng, dim);
            } else {
                // Resets at increasing times: x_i - x_j within [d - slack, d].
                const int64_t step = kind == 2 ? int64_t{1} << 28 : 5;
                for (uint32_t i = 1; i < dim; ++i)
                    point[i] = std::uniform_int_distribution<int64_t>(0, step)(rng) + (pick(3) == 0 ? 0 : point[i - 1]);
                m = initMatrix(dim);
                for (uint32_t i = 0; i < dim; ++i)
                    for (uint32_t j = 0; j < dim; ++j) {
                        if (i == j)
                            continue;
                        const int64_t slack = pick(3);
                        const RawBound b = zone_clampBound(2 * (point[i] - point[j] + slack) + (slack == 0 || pick(2)));
                        at(m, dim, i, j) = i == 0 ? std::min(b, ZONE_ZERO_BOUND) : pick(6) == 0 ? ZONE_INFINITY : b;
                    }
                ASSERT_TRUE(zone_close(m.data(), dim));
            }
            const Matrix before = m;
            zone_delay(m.data(), dim);
            const bool mayEmpty = pick(4) == 0;
            const uint32_t bounds = dim == 1      ? 0
                                    : n % 23 == 7 ? 65 + static_cast<uint32_t>(pick(70))
                                                  : 1 + static_cast<uint32_t>(pick(static_cast<int>(dim) + 4));
            std::vector<uint32_t> clocks;
            std::vector<RawBound> values;
            for (uint32_t k = 0; k < bounds; ++k) {
                const uint32_t c = k > 0 && pick(5) == 0 ? clocks[static_cast<size_t>(pick(static_cast<int>(k)))]
                                                         : 1 + static_cast<uint32_t>(pick(static_cast<int>(dim) - 1));
                const int64_t low = 1 - int64_t{zone_boundValue(at(m, dim, 0, c))};
                const int64_t above = mayEmpty ? pick(7) - 3 : pick(9);
                RawBound u;
                switch (pick(5)) {
                case 0:
                    u = zone_bound(std::max<int64_t>(valueNearLimit(rng), low + above), pick(2) == 0);
                    break;
                case 1:
                    u = zone_bound(low + above + (int64_t{1} << 29), pick(2) == 0);
                    break;
                default:
                    u = zone_bound(std::max<int64_t>(low, point[c]) + above, above <= 0 || pick(2) == 0);
                }
                clocks.push_back(c);
                values.push_back(u);
            }
            Matrix each;
            bool want;
            ASSERT_NO_FATAL_FAILURE(upperBoundsAsOneAtATime(m, dim, clocks, values, each, want)) << dim << " " << n;
            // The delay made in the same pass.
            Matrix delayed = before;
            ASSERT_EQ(zone_delayConstrainUpperBounds(delayed.data(), dim, clocks.data(), values.data(), bounds), want)
                << dim << " " << n;
            ASSERT_EQ(delayed, each) << dim << " " << n;
            if (!want)
                ++emptied;
            else if (bounds >= 2)
                ++together;
            wide += want && kind == 2 ? 1 : 0;
        }
    }
    EXPECT_GT(together, 1000);
    EXPECT_GT(emptied, 200);
    EXPECT_GT(wide, 300);
}

// Pairs of related and unrelated zones; inclusion must agree with the points
// of a quarter-unit grid, fine and wide enough that every region of up to
// three clocks has a point on it, so strictness shows.
TEST(ZoneMatrix, RelationAgreesWithSampledPoints)
{
    std::mt19937 rng(16);
    int seen[4] = {0, 0, 0, 0};
    for (uint32_t dim = 2; dim <= 4; ++dim) {
        std::uniform_int_distribution<uint32_t> clock(0, dim - 1);
        for (int n = 0; n < 60; ++n) {
            const Matrix a = randomZone(rng, dim, -3, 3);
            Matrix b;
            switch (n % 4) {
            case 0:
                b = randomZone(rng, dim, -3, 3);
                break;
            case 1:
                b = a;
                break;
            default: {
                // b: a under one more constraint, or its strict/non-strict twin.
                b = a;
                const uint32_t i = clock(rng), j = clock(rng);
                if (i != j) {
                    at(b, dim, i, j) = std::min(at(b, dim, i, j), randomBound(rng, -3, 3));
                    if (!naiveClose(b, dim))
                        b = a;
                }
                break;
            }
            }
            // The closed matrices' constants stay below 3 * (dim - 1).
            const int32_t top = 3 * static_cast<int32_t>(dim - 1) + 1;
            bool aInB = true, bInA = true;
            forEachQuarterPoint(dim, top, [&](const std::vector<int32_t>& q) {
                const bool inA = containsQuarters(a, dim, q);
                const bool inB = containsQuarters(b, dim, q);
                if (inA && !inB)
                    aInB = false;
                if (inB && !inA)
                    bInA = false;
            });
            const uint32_t want = (bInA ? 1u : 0u) | (aInB ? 2u : 0u);
            const ZoneRelation got = zone_relation(a.data(), b.data(), dim);
            EXPECT_EQ(static_cast<uint32_t>(got), want) << "dim " << dim << " case " << n;
            ++seen[want];
            // Swapped arguments swap the bits.
            const uint32_t swapped = ((want & 1u) << 1) | ((want & 2u) >> 1);
            EXPECT_EQ(static_cast<uint32_t>(zone_relation(b.data(), a.data(), dim)), swapped);
            ++seen[swapped];
        }
    }
    for (int r = 0; r < 4; ++r)
        EXPECT_GT(seen[r], 0) << "relation " << r << " never arose";
}

}  // namespace

// Whether a sum may saturate turns on the first raw word at 2^29 either way,
// wherever it lies in the matrix; "no bound" never counts.
TEST(ZoneMatrix, MayHaveSaturatedTellsTheFirstBoundAtTheEdge)
{
    struct Case
    {
        RawBound entry;
        bool saturates;
    };
    const Case cases[] = {
        {0x3ffffffe, false},    {0x3fffffff, true},     {-0x3ffffffe, false},     {-0x3fffffff, true},
        {ZONE_MIN_BOUND, true}, {ZONE_INFINITY, false}, {ZONE_ZERO_BOUND, false},
    };
    for (uint32_t dim : {2u, 3u, 5u, 9u, 17u}) {
        for (const Case& c : cases) {
            for (uint32_t i = 0; i < dim; ++i) {
                for (uint32_t j = 0; j < dim; ++j) {
                    if (i == j)
                        continue;
                    std::vector<RawBound> dbm(static_cast<size_t>(dim) * dim);
                    zone_init(dbm.data(), dim);
                    zone_cell(dbm.data(), dim, i, j) = c.entry;
                    EXPECT_EQ(zone_mayHaveSaturated(dbm.data(), dim), c.saturates)
                        << "dim " << dim << " at (" << i << ", " << j << ") raw " << c.entry;
                }
            }
        }
    }
}

// Inclusion, and inclusion in the past computed without the past, agree
// with the relation of the matrices themselves.
TEST(ZoneMatrix, InclusionAndPastInclusionAgreeWithTheRelation)
{
    std::mt19937 rng(61);
    for (uint32_t dim = 1; dim <= 5; ++dim)
        for (int n = 0; n < 300; ++n) {
            SCOPED_TRACE(testing::Message() << "dim " << dim << " case " << n);
            Matrix a = randomZone(rng, dim, -4, 4);
            Matrix b = n % 3 == 0 ? a : randomZone(rng, dim, -4, 4);
            if (n % 3 == 1)
                zone_delay(b.data(), dim);
            const bool includes =
                (zone_relation(a.data(), b.data(), dim) & ZoneRelation::Superset) == ZoneRelation::Superset;
            EXPECT_EQ(zone_includes(a.data(), b.data(), dim), includes);
            Matrix past = a;
            zone_past(past.data(), dim);
            const bool pastIncludes =
                (zone_relation(past.data(), b.data(), dim) & ZoneRelation::Superset) == ZoneRelation::Superset;
            EXPECT_EQ(zone_pastIncludes(a.data(), b.data(), dim), pastIncludes);
        }
}
