// The relation of a matrix to a packed zone against the relation to the
// decoded matrix, over many random pairs of zones and every packed format.
// The packed forms are written here by an encoder of the test's own, which
// also stores constraint sets the writer never picks (redundant entries,
// every finite entry, pairs out of order, wide indices, the count word), so
// the relation is checked on whatever the reader accepts.
#include "zones/packed.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <random>
#include <utility>
#include <vector>

#include "zones/dbm.h"
#include "zones/zone_test_support.h"

using namespace zonetest;

namespace {

constexpr uint32_t kMaxDim = 12;
constexpr int kPairs = 100000;

// A random closed zone of the system's kind (all clocks >= 0) built with the
// matrix operations: constraints, fixed clock differences, delays, resets.
Matrix randomClosedZone(std::mt19937& rng, uint32_t dim, int32_t scale)
{
    Matrix m = initMatrix(dim);
    if (dim < 2)
        return m;
    std::uniform_int_distribution<uint32_t> clock(0, dim - 1), op(0, 9), steps(0, 3 * dim);
    std::uniform_int_distribution<int32_t> value(-6, 6), reset(0, 4);
    const uint32_t n = steps(rng);
    for (uint32_t s = 0; s < n; ++s) {
        const Matrix before = m;
        const uint32_t i = clock(rng), j = clock(rng);
        const uint32_t which = op(rng);
        bool ok = true;
        if (which == 0) {
            zone_delay(m.data(), dim);
        } else if (which == 1 && i != 0) {
            zone_setClock(m.data(), dim, i, reset(rng) * scale);
        } else if (which == 2 && i != j) {
            // x_i - x_j fixed: a zero cycle in the minimal graph.
            const int32_t c = value(rng) * scale;
            ok = zone_constrain(m.data(), dim, i, j, le(c)) && zone_constrain(m.data(), dim, j, i, le(-c));
        } else if (i != j) {
            int32_t c = value(rng) * scale;
            if (i == 0)
                c = -std::abs(c);
            ok = zone_constrain(m.data(), dim, i, j, (which & 1) ? le(c) : lt(c));
        }
        if (!ok)
            m = before;
    }
    return m;
}

// A closed zone that b relates to: equal, inside, around or across it.
Matrix relatedZone(std::mt19937& rng, const Matrix& a, uint32_t dim, int32_t scale)
{
    Matrix b = a;
    if (dim < 2)
        return b;
    std::uniform_int_distribution<uint32_t> clock(0, dim - 1), kind(0, 5), more(1, 3);
    std::uniform_int_distribution<int32_t> value(-6, 6);
    auto cut = [&](Matrix& m) {
        const uint32_t n = more(rng);
        for (uint32_t s = 0; s < n; ++s) {
            const uint32_t i = clock(rng), j = clock(rng);
            if (i == j)
                continue;
            const Matrix before = m;
            // Near the present bound, so that the cut often changes the zone.
            RawBound bound = at(m, dim, i, j);
            if (bound == ZONE_INFINITY)
                bound = le(value(rng) * scale);
            bound -= static_cast<RawBound>(std::uniform_int_distribution<int32_t>(0, 3)(rng));
            if (i == 0)
                bound = std::min(bound, ZONE_ZERO_BOUND);
            if (!zone_constrain(m.data(), dim, i, j, bound))
                m = before;
        }
    };
    switch (kind(rng)) {
    case 0:
        return randomClosedZone(rng, dim, scale);
    case 1:
        return b;
    case 2:
    case 3:
        cut(b);
        return b;
    case 4: {
        // Wider: a delay or a clock set free.
        if (more(rng) == 1)
            zone_delay(b.data(), dim);
        else
            zone_releaseClock(b.data(), dim, 1 + clock(rng) % (dim - 1));
        return b;
    }
    default: {
        // Across: wider in one direction, cut in another.
        zone_delay(b.data(), dim);
        cut(b);
        return b;
    }
    }
}

bool fitsInt16(RawBound v)
{
    return v == ZONE_INFINITY || (v >= -32768 && v <= 32765);
}
uint32_t int16Of(RawBound v)
{
    return v == ZONE_INFINITY ? 32766u : static_cast<uint32_t>(v) & 0xffffu;
}

// How the encoder writes a sparse form.
struct SparseChoice
{
    int constraints;  // 0 the minimal graph, 1 it plus a few redundant entries, 2 every finite entry
    uint32_t width;   // pair index width code
    bool countWord;   // the count in the word after the header
    bool shuffled;    // pairs out of row-major order
};

// The packed words of a closed, non-empty matrix in the given format, or an
// empty vector when its values do not fit the int16 forms.
std::vector<uint32_t> encode(const Matrix& m, uint32_t dim, uint32_t format, const SparseChoice& c, std::mt19937& rng)
{
    const bool isShort = (format & 1u) != 0;
    std::vector<uint32_t> words;
    auto putValues = [&](const std::vector<RawBound>& values) {
        if (!isShort) {
            for (RawBound v : values)
                words.push_back(static_cast<uint32_t>(v));
            return true;
        }
        for (size_t n = 0; n < values.size(); n += 2) {
            if (!fitsInt16(values[n]) || (n + 1 < values.size() && !fitsInt16(values[n + 1])))
                return false;
            words.push_back(int16Of(values[n]) | (n + 1 < values.size() ? int16Of(values[n + 1]) << 16 : 0u));
        }
        return true;
    };
    if (format <= 1) {
        words.push_back(dim | format << 16);
        std::vector<RawBound> values;
        for (uint32_t i = 0; i < dim; ++i)
            for (uint32_t j = 0; j < dim; ++j)
                if (i != j)
                    values.push_back(at(m, dim, i, j));
        if (!putValues(values))
            return {};
        return words;
    }

    // The stored entries: row-major indices.
    std::vector<uint32_t> stored;
    if (c.constraints == 2) {
        for (uint32_t k = 0; k < dim * dim; ++k)
            if (k / dim != k % dim && m[k] != ZONE_INFINITY)
                stored.push_back(k);
    } else if (dim >= 2) {
        std::vector<uint32_t> bits((dim * dim + 31) / 32);
        zone_minimalGraph(m.data(), dim, bits.data());
        std::bernoulli_distribution extra(0.1);
        for (uint32_t k = 0; k < dim * dim; ++k) {
            const bool marked = (bits[k / 32] >> (k % 32) & 1u) != 0;
            const bool finite = k / dim != k % dim && m[k] != ZONE_INFINITY;
            // A lower bound of 0 is implied by the form itself.
            const bool implied = k < dim && m[k] == ZONE_ZERO_BOUND;
            if ((marked && !implied) || (c.constraints == 1 && finite && extra(rng)))
                stored.push_back(k);
        }
    }
    std::vector<uint32_t> order = stored;
    if (c.shuffled && format >= 6)
        std::shuffle(order.begin(), order.end(), rng);
    const uint32_t count = static_cast<uint32_t>(order.size());
    // The header holds counts below 1024 only.
    const bool countWord = c.countWord || count >= 1024;
    uint32_t header = dim | format << 16;
    if (format >= 6)
        header |= c.width << 19;
    header |= countWord ? 1u << 21 : count << 22;
    words.push_back(header);
    if (countWord)
        words.push_back(count);
    std::vector<RawBound> values;
    for (uint32_t k : order)
        values.push_back(m[k]);
    if (!putValues(values))
        return {};
    if (format <= 5) {
        std::vector<uint32_t> bits((dim * dim + 31) / 32, 0u);
        for (uint32_t k : order)
            bits[k / 32] |= 1u << (k % 32);
        words.insert(words.end(), bits.begin(), bits.end());
        return words;
    }
    const uint32_t w = 4u << c.width, perWord = 32 / (2 * w);
    std::vector<uint32_t> pairs((count + perWord - 1) / perWord, 0u);
    for (uint32_t n = 0; n < count; ++n) {
        const uint32_t i = order[n] / dim, j = order[n] % dim;
        pairs[n / perWord] |= (i | j << w) << ((n % perWord) * 2 * w);
    }
    words.insert(words.end(), pairs.begin(), pairs.end());
    return words;
}

const char* relationName(ZoneRelation r)
{
    static const char* const names[] = {"Different", "Superset", "Subset", "Equal"};
    return names[static_cast<uint32_t>(r) & 3u];
}

}  // namespace

TEST(PackedZoneRelation, SparseAndFullFormsAnswerAsTheDecodedMatrix)
{
    std::mt19937 rng(20261215);
    std::array<long, 4> seen{};
    std::array<long, 8> formats{};
    long settledByRowZero = 0;
    int failures = 0;
    Matrix scratch(kMaxDim * kMaxDim), decoded(kMaxDim * kMaxDim);
    for (int n = 0; n < kPairs && failures < 10; ++n) {
        const uint32_t dim = 1 + static_cast<uint32_t>(n) % kMaxDim;
        // Now and then constants beyond the int16 forms.
        const int32_t scale = n % 17 == 0 ? 20000 : 1;
        const Matrix a = randomClosedZone(rng, dim, scale);
        const Matrix b = relatedZone(rng, a, dim, scale);
        for (int side = 0; side < 2; ++side) {
            const Matrix& x = side ? b : a;
            const Matrix& y = side ? a : b;
            // x's minimal graph, computed by the first comparison that needs
            // it and used by the others.
            std::vector<uint32_t> graphBits((dim * dim + 31) / 32 + 1, 0u), freshBits(graphBits);
            ZoneGraphCache graph{graphBits.data(), false};
            for (uint32_t format : {0u, 1u, 4u, 5u, 6u, 7u}) {
                const SparseChoice choice{static_cast<int>(rng() % 3), static_cast<uint32_t>(rng() % 3), rng() % 8 == 0,
                                          rng() % 2 == 0};
                const std::vector<uint32_t> p = encode(y, dim, format, choice, rng);
                if (p.empty())
                    continue;
                ++formats[format];
                zone_unpack(decoded.data(), p.data());
                if (!std::equal(y.begin(), y.end(), decoded.begin())) {
                    ADD_FAILURE() << "the test's encoding does not decode back, dim " << dim << " format " << format;
                    ++failures;
                    continue;
                }
                const ZoneRelation want = zone_relation(x.data(), decoded.data(), dim);
                const ZoneRelation got = zone_relationToPacked(x.data(), dim, p.data(), scratch.data());
                const ZoneRelation wantInside = (want & ZoneRelation::Subset) == ZoneRelation::Subset
                                                    ? ZoneRelation::Subset
                                                    : ZoneRelation::Different;
                const ZoneRelation gotInside =
                    zone_includedInPacked(x.data(), dim, p.data()) ? ZoneRelation::Subset : ZoneRelation::Different;
                const ZoneRelation gotLazily = zone_relationToPackedLazily(x.data(), dim, p.data(), scratch.data());
                const ZoneRelation gotOverGraph =
                    zone_relationToPackedOverGraph(x.data(), dim, p.data(), scratch.data(), &graph, false);
                const ZoneRelation gotOverGraphLazily =
                    zone_relationToPackedOverGraph(x.data(), dim, p.data(), scratch.data(), &graph, true);
                // Row 0 before a graph not yet computed.
                ZoneRelation gotRowZeroFirst[2];
                for (bool lazily : {false, true}) {
                    ZoneGraphCache fresh{freshBits.data(), false};
                    fresh.rowZeroFirst = true;
                    gotRowZeroFirst[lazily] =
                        zone_relationToPackedOverGraph(x.data(), dim, p.data(), scratch.data(), &fresh, lazily);
                    settledByRowZero += fresh.rowZeroSettled;
                }
                ++seen[static_cast<uint32_t>(want)];
                if (got != want || gotInside != wantInside || gotOverGraph != want || gotOverGraphLazily != gotLazily ||
                    gotRowZeroFirst[0] != want || gotRowZeroFirst[1] != gotLazily ||
                    gotLazily != (wantInside == ZoneRelation::Subset ? wantInside : want)) {
                    ADD_FAILURE() << "pair " << n << " side " << side << " dim " << dim << " format " << format
                                  << " constraints " << choice.constraints << ": want " << relationName(want)
                                  << ", got " << relationName(got) << " (without scratch " << relationName(gotInside)
                                  << ", lazily " << relationName(gotLazily) << ", over the graph "
                                  << relationName(gotOverGraph) << ", lazily over the graph "
                                  << relationName(gotOverGraphLazily) << ", row 0 first "
                                  << relationName(gotRowZeroFirst[0]) << ", lazily " << relationName(gotRowZeroFirst[1])
                                  << ")";
                    ++failures;
                }
            }
        }
    }
    // Every relation and every format came up often.
    for (uint32_t r = 0; r < 4; ++r)
        EXPECT_GT(seen[r], 20000) << relationName(static_cast<ZoneRelation>(r));
    for (uint32_t f : {0u, 1u, 4u, 5u, 6u, 7u})
        EXPECT_GT(formats[f], 150000) << "format " << f;
    EXPECT_GT(settledByRowZero, 10000);
}

TEST(PackedZoneRelation, WideZonesAtAndAboveTheFrameOfConstraints)
{
    // n clocks bounded by 10 with pairwise differences of at most 1 keep
    // n * n constraints: 1024 at n = 32, beyond the rows' frame at n = 33.
    const uint32_t dim = 64;
    for (uint32_t n : {32u, 33u}) {
        Matrix zone = initMatrix(dim);
        for (uint32_t i = 1; i <= n; ++i) {
            at(zone, dim, i, 0) = le(10);
            for (uint32_t j = 1; j <= n; ++j)
                if (i != j)
                    at(zone, dim, i, j) = le(1);
        }
        ASSERT_TRUE(naiveClose(zone, dim));
        Matrix tighter = zone, wider = zone, across = zone;
        ASSERT_TRUE(zone_constrain(tighter.data(), dim, 1, 0, le(5)));
        zone_delay(wider.data(), dim);
        zone_delay(across.data(), dim);
        ASSERT_TRUE(zone_constrain(across.data(), dim, 0, 2, le(-3)));
        struct Case
        {
            const Matrix* matrix;
            ZoneRelation relation;
        };
        const Case cases[] = {{&zone, ZoneRelation::Equal},
                              {&tighter, ZoneRelation::Subset},
                              {&wider, ZoneRelation::Superset},
                              {&across, ZoneRelation::Different}};
        std::vector<uint32_t> block;
        for (bool allowShort : {false, true}) {
            const uint32_t* p = zone_pack(
                zone.data(), dim, true, allowShort, &block,
                [](uint32_t words, void* context) {
                    auto* b = static_cast<std::vector<uint32_t>*>(context);
                    b->assign(words, 0);
                    return reinterpret_cast<int32_t*>(b->data());
                },
                [](int32_t*, uint32_t, void*) {}, 0);
            ASSERT_EQ(p[0] >> 16 & 7u, allowShort ? 5u : 4u);
            ASSERT_EQ(p[1], n * n);
            Matrix out(dim * dim), scratch(dim * dim);
            zone_unpack(out.data(), p);
            EXPECT_EQ(out, zone) << n;
            for (const Case& c : cases) {
                EXPECT_EQ(zone_relation(c.matrix->data(), zone.data(), dim), c.relation) << n;
                EXPECT_EQ(zone_relationToPacked(c.matrix->data(), dim, p, scratch.data()), c.relation)
                    << n << " " << relationName(c.relation);
            }
        }
    }
}

namespace {

// naiveClose on constraints of many clocks whose cycle is negative may sum
// past 32 bits: a zone is taken when the library's closure keeps it too.
bool closesToAZone(Matrix& m, uint32_t dim)
{
    if (!naiveClose(m, dim))
        return false;
    for (uint32_t i = 0; i < dim; ++i)
        if (at(m, dim, i, i) != ZONE_ZERO_BOUND)
            return false;
    Matrix again = m;
    return zone_close(again.data(), dim) && again == m;
}

// randomZone, retried where its closure summed past 32 bits.
Matrix wideRandomZone(std::mt19937& rng, uint32_t dim)
{
    for (;;) {
        Matrix m = randomZone(rng, dim);
        if (closesToAZone(m, dim))
            return m;
    }
}

// A zone of the kind a token ring makes: station clocks (every third)
// whose differences are bounded both ways around the ring, now and then
// broken; clocks reset with a station, fixed to it or bounded from it
// alone; upper bounds on a few stations and lower bounds on some clocks;
// the rest bounded by nothing but x >= 0.  Most clocks bound nothing
// themselves, as the extrapolations leave a ring.
Matrix ringZone(std::mt19937& rng, uint32_t dim, int32_t scale)
{
    std::uniform_int_distribution<int32_t> value(0, 40), signedValue(-40, 40), pick(0, 5);
    std::vector<uint32_t> ring;
    for (uint32_t c = 2; c < dim; c += 3)
        ring.push_back(c);
    for (;;) {
        Matrix m = initMatrix(dim);
        auto tighten = [&](uint32_t i, uint32_t j, RawBound b) { at(m, dim, i, j) = std::min(at(m, dim, i, j), b); };
        for (size_t a = 0; a < ring.size(); ++a) {
            if (pick(rng) == 0)
                continue;
            const uint32_t i = ring[a], j = ring[(a + 1) % ring.size()];
            const int32_t low = signedValue(rng) * scale, high = low + value(rng) * scale;
            tighten(i, j, zone_bound(high, pick(rng) != 0));
            tighten(j, i, zone_bound(-low, pick(rng) != 0));
        }
        for (uint32_t c = 1; c < dim; ++c) {
            const uint32_t r = ring[rng() % ring.size()];
            if (c == r)
                continue;
            switch (pick(rng)) {
            case 0:
                // Reset with the station: equal to it.
                tighten(c, r, le(0));
                tighten(r, c, le(0));
                break;
            case 1:
                // Reset after it, and bounded from it alone.
                tighten(r, c, le(value(rng) * scale));
                break;
            case 2:
                tighten(0, c, le(-value(rng) * scale));
                break;
            default:
                break;
            }
        }
        for (uint32_t r : ring)
            if (pick(rng) == 0)
                tighten(r, 0, le((40 + value(rng)) * scale));
        if (closesToAZone(m, dim))
            return m;
    }
}

// A zone over a few random constraints among many clocks.
Matrix sparseZone(std::mt19937& rng, uint32_t dim, int32_t scale)
{
    std::uniform_int_distribution<uint32_t> clock(0, dim - 1), count(1, dim / 2);
    std::uniform_int_distribution<int32_t> value(-30, 30);
    for (;;) {
        Matrix m = initMatrix(dim);
        const uint32_t n = count(rng);
        for (uint32_t s = 0; s < n; ++s) {
            const uint32_t i = clock(rng), j = clock(rng);
            if (i == j)
                continue;
            int32_t c = value(rng) * scale;
            if (i == 0)
                c = -std::abs(c);
            at(m, dim, i, j) = std::min(at(m, dim, i, j), zone_bound(c, rng() % 2 == 0));
        }
        if (closesToAZone(m, dim))
            return m;
    }
}

// A zone related to one near the range limit, by the library's operations
// alone: itself, cut near one of its bounds, delayed, a clock set free, or
// another such zone.
Matrix relatedNearLimit(std::mt19937& rng, const Matrix& a, uint32_t dim)
{
    Matrix b = a;
    const uint32_t i = rng() % dim, j = rng() % dim;
    switch (rng() % 5) {
    case 0:
        return b;
    case 1: {
        // A single constraint's closure may leave sums that saturated to
        // be closed again.
        const RawBound e = at(b, dim, i, j);
        if (i != j && e != ZONE_INFINITY && e > ZONE_MIN_BOUND + 4 &&
            !(zone_constrain(b.data(), dim, i, j, e - 2) && zone_close(b.data(), dim)))
            b = a;
        return b;
    }
    case 2:
        zone_delay(b.data(), dim);
        return b;
    case 3:
        zone_releaseClock(b.data(), dim, 1 + i % (dim - 1));
        return b;
    default:
        return randomZoneNearLimit(rng, dim);
    }
}

// The pair form (int32 values) of the given constraints, in their order.
std::vector<uint32_t> pairForm(uint32_t dim, const std::vector<std::pair<uint32_t, RawBound>>& stored)
{
    const uint32_t width = dim <= 16 ? 0 : 1, w = 4u << width, perWord = 32 / (2 * w);
    const uint32_t count = static_cast<uint32_t>(stored.size());
    std::vector<uint32_t> words{dim | 6u << 16 | width << 19 | count << 22};
    for (const auto& s : stored)
        words.push_back(static_cast<uint32_t>(s.second));
    std::vector<uint32_t> pairs((count + perWord - 1) / perWord, 0u);
    for (uint32_t n = 0; n < count; ++n)
        pairs[n / perWord] |= (stored[n].first / dim | stored[n].first % dim << w) << ((n % perWord) * 2 * w);
    words.insert(words.end(), pairs.begin(), pairs.end());
    return words;
}

}  // namespace

// Wide sparse zones (12 to 60 clocks: token rings, ladders of few
// constraints, zones near the range limit) in the writer's forms and the
// test's own: decoded bit for bit to the zone, and every relation to them
// as the relation to the zone.  Forms whose constraints contradict each
// other decode as the plain closure of their constraints leaves them.
TEST(PackedZoneRelation, WideSparseZonesDecodeAndAnswerAsTheirMatrices)
{
    std::mt19937 rng(20260311);
    std::array<long, 4> seen{};
    int failures = 0, contradictions = 0, decodedContradictions = 0;
    long wideSettledByRowZero = 0;
    const uint32_t dims[] = {12, 13, 17, 24, 32, 38, 41, 60};
    std::vector<uint32_t> block;
    auto packInto = [&](const Matrix& m, uint32_t dim, bool allowShort) {
        return zone_pack(
            m.data(), dim, true, allowShort, &block,
            [](uint32_t words, void* context) {
                auto* b = static_cast<std::vector<uint32_t>*>(context);
                b->assign(words, 0);
                return reinterpret_cast<int32_t*>(b->data());
            },
            [](int32_t*, uint32_t, void*) {}, 0);
    };
    for (int n = 0; n < 2000 && failures < 10; ++n) {
        const uint32_t dim = dims[n % 8];
        const int kind = n / 8 % 5;
        // Constants of 2^16 and more make sums the decoding clamps.
        const int32_t scale = n % 7 == 0 ? 1 << 16 : n % 3 == 0 ? 1000 : 1;
        const Matrix a = kind == 0   ? ringZone(rng, dim, scale)
                         : kind == 1 ? ringZone(rng, dim, 1)
                         : kind == 2 ? sparseZone(rng, dim, scale)
                         : kind == 3 ? randomZoneNearLimit(rng, dim)
                                     : wideRandomZone(rng, dim);
        const Matrix b = kind == 3 ? relatedNearLimit(rng, a, dim) : relatedZone(rng, a, dim, scale);
        Matrix scratch(dim * dim), decoded(dim * dim);
        for (int side = 0; side < 2; ++side) {
            const Matrix& x = side ? b : a;
            const Matrix& y = side ? a : b;
            std::vector<uint32_t> graphBits((dim * dim + 31) / 32 + 1, 0u);
            ZoneGraphCache graph{graphBits.data(), false};
            for (int form = 0; form < 4; ++form) {
                std::vector<uint32_t> p;
                if (form < 2) {
                    const uint32_t* q = packInto(y, dim, form == 1);
                    p.assign(q, q + zone_packedWords(q));
                } else {
                    const SparseChoice choice{form == 2 ? 1 : 2, 1 + static_cast<uint32_t>(rng() % 2), rng() % 4 == 0,
                                              rng() % 2 == 0};
                    p = encode(y, dim, 6 + static_cast<uint32_t>(rng() % 2), choice, rng);
                    if (p.empty())
                        continue;
                }
                SCOPED_TRACE(testing::Message() << "case " << n << " dim " << dim << " side " << side << " form "
                                                << form << " header " << std::hex << p[0]);
                zone_unpack(decoded.data(), p.data());
                if (decoded != y) {
                    ADD_FAILURE() << "decodes to another matrix";
                    ++failures;
                    continue;
                }
                const ZoneRelation want = zone_relation(x.data(), y.data(), dim);
                const ZoneRelation wantLazily =
                    (want & ZoneRelation::Subset) == ZoneRelation::Subset ? ZoneRelation::Subset : want;
                ++seen[static_cast<uint32_t>(want)];
                const ZoneRelation got[] = {
                    zone_relationToPacked(x.data(), dim, p.data(), scratch.data()),
                    zone_relationToPackedLazily(x.data(), dim, p.data(), scratch.data()),
                    zone_relationToPackedOverGraph(x.data(), dim, p.data(), scratch.data(), &graph, false),
                    zone_relationToPackedOverGraph(x.data(), dim, p.data(), scratch.data(), &graph, true)};
                // Row 0 before a graph not yet computed.
                ZoneRelation rowZeroFirst[2];
                for (bool lazily : {false, true}) {
                    std::vector<uint32_t> freshBits(graphBits.size(), 0u);
                    ZoneGraphCache fresh{freshBits.data(), false};
                    fresh.rowZeroFirst = true;
                    rowZeroFirst[lazily] =
                        zone_relationToPackedOverGraph(x.data(), dim, p.data(), scratch.data(), &fresh, lazily);
                    wideSettledByRowZero += fresh.rowZeroSettled;
                }
                const ZoneRelation wanted[] = {want, wantLazily, want, wantLazily};
                for (int r = 0; r < 4; ++r) {
                    if (got[r] != wanted[r]) {
                        ADD_FAILURE() << "relation " << r << ": want " << relationName(wanted[r]) << ", got "
                                      << relationName(got[r]);
                        ++failures;
                    }
                }
                for (int lazily = 0; lazily < 2; ++lazily) {
                    if (rowZeroFirst[lazily] != wanted[2 + lazily]) {
                        ADD_FAILURE() << "row 0 first, lazily " << lazily << ": want "
                                      << relationName(wanted[2 + lazily]) << ", got "
                                      << relationName(rowZeroFirst[lazily]);
                        ++failures;
                    }
                }
            }
        }

        // A stored constraint pulled below its opposite path: the
        // constraints contradict each other.
        std::vector<std::pair<uint32_t, RawBound>> stored;
        for (uint32_t k = 0; k < dim * dim; ++k)
            if (k / dim != k % dim && a[k] != ZONE_INFINITY && (k >= dim || a[k] != ZONE_ZERO_BOUND))
                stored.emplace_back(k, a[k]);
        std::shuffle(stored.begin(), stored.end(), rng);
        stored.resize(std::min<size_t>(stored.size(), 3 * dim));
        bool contradicted = false;
        for (auto& s : stored) {
            const uint32_t i = s.first / dim, j = s.first % dim;
            const RawBound back = at(a, dim, j, i);
            if (back == ZONE_INFINITY || back <= -(1 << 28) || back >= 1 << 28)
                continue;
            s.second = 1 - back - 2;
            contradicted = true;
            break;
        }
        const std::vector<uint32_t> p = pairForm(dim, stored);
        Matrix want = initMatrix(dim);
        for (const auto& s : stored)
            want[s.first] = s.second;
        zone_close(want.data(), dim);
        zone_unpack(decoded.data(), p.data());
        EXPECT_EQ(decoded, want) << "case " << n << " dim " << dim;
        // A matrix within every stored constraint is compared with that
        // closure; one that breaks one is settled by the stored constraints.
        bool within = true, inside = true;
        for (const auto& s : stored) {
            within = within && s.second <= b[s.first];
            inside = inside && s.second >= b[s.first];
        }
        for (uint32_t j = 1; j < dim; ++j)
            inside = inside && b[j] <= ZONE_ZERO_BOUND;
        contradictions += contradicted ? 1 : 0;
        decodedContradictions += contradicted && within ? 1 : 0;
        const ZoneRelation expected = within   ? zone_relation(b.data(), want.data(), dim)
                                      : inside ? ZoneRelation::Subset
                                               : ZoneRelation::Different;
        EXPECT_EQ(zone_relationToPacked(b.data(), dim, p.data(), scratch.data()), expected)
            << "case " << n << " dim " << dim;
        // Over the graph, row 0 first or not, alike even where the stored
        // constraints contradict each other.
        for (bool lazily : {false, true}) {
            ZoneRelation over[2];
            for (bool first : {false, true}) {
                std::vector<uint32_t> bits((dim * dim + 31) / 32 + 1, 0u);
                ZoneGraphCache graph{bits.data(), false};
                graph.rowZeroFirst = first;
                over[first] = zone_relationToPackedOverGraph(b.data(), dim, p.data(), scratch.data(), &graph, lazily);
            }
            EXPECT_EQ(over[1], over[0]) << "case " << n << " dim " << dim << " lazily " << lazily;
        }
    }
    EXPECT_GT(contradictions, 800);
    EXPECT_GT(decodedContradictions, 400);
    EXPECT_GT(wideSettledByRowZero, 100);
    for (uint32_t r = 0; r < 4; ++r)
        EXPECT_GT(seen[r], 2000) << relationName(static_cast<ZoneRelation>(r));
}

// A pair whose column index lies past the dimension (the 4-bit indices of
// 12 clocks reach 15) names the entry row * dim + column when decoded.
TEST(PackedZoneRelation, PairIndicesPastTheDimensionNameTheirEntry)
{
    const uint32_t dim = 12;
    for (uint32_t column = 12; column < 16; ++column) {
        // x_3 <= 5 through the pair (3, 0) and the corrupt pair (2, column).
        const uint32_t entry = 2 * dim + column;
        const std::vector<uint32_t> p{dim | 6u << 16 | 2u << 22, static_cast<uint32_t>(le(5)),
                                      static_cast<uint32_t>(le(7)), 3u | 0u << 4 | (2u | column << 4) << 8};
        Matrix want = initMatrix(dim);
        at(want, dim, 3, 0) = le(5);
        want[entry] = std::min(want[entry], le(7));
        ASSERT_TRUE(naiveClose(want, dim));
        Matrix decoded(dim * dim);
        zone_unpack(decoded.data(), p.data());
        EXPECT_EQ(decoded, want) << column;
    }
}

// Directed rings of clocks, each bounded from the next one only (chains a
// decoding may take apart clock by clock), with clocks bounded from ring
// clocks alone hanging off them and now and then an upper bound: whether
// the ring's constraints sum to below 0 (they contradict each other), to 0
// (the ring's clocks keep fixed differences) or above, the decoded matrix
// is the plain closure of the constraints.
TEST(PackedZoneRelation, DirectedRingsDecodeAsTheirClosure)
{
    std::mt19937 rng(20260312);
    struct Case
    {
        uint32_t dim, ring;
        int32_t sum;  // of the ring's bound values
    };
    const Case cases[] = {{12, 3, -1}, {12, 3, 0},   {12, 11, 5}, {17, 11, -1}, {17, 16, 0},
                          {24, 20, 3}, {41, 40, -1}, {41, 40, 0}, {41, 13, 7}};
    int contradicting = 0, consistent = 0;
    for (const Case& c : cases) {
        for (int n = 0; n < 40; ++n) {
            // Ring clocks 1..ring, each x_r - x_next <= value, strict now
            // and then; the values sum to c.sum.
            std::vector<std::pair<uint32_t, RawBound>> stored;
            int32_t left = c.sum;
            bool strict = false;
            for (uint32_t r = 1; r <= c.ring; ++r) {
                const uint32_t next = r == c.ring ? 1 : r + 1;
                const int32_t value = r == c.ring ? left : static_cast<int32_t>(rng() % 41) - 20;
                left -= r == c.ring ? 0 : value;
                const bool isStrict = rng() % 4 == 0;
                strict = strict || isStrict;
                stored.emplace_back(r * c.dim + next, isStrict ? lt(value) : le(value));
            }
            for (uint32_t j = c.ring + 1; j < c.dim; ++j)
                if (rng() % 2 == 0)
                    stored.emplace_back((1 + rng() % c.ring) * c.dim + j, le(static_cast<int32_t>(rng() % 21) - 10));
            if (rng() % 2 == 0)
                stored.emplace_back((1 + rng() % c.ring) * c.dim, le(static_cast<int32_t>(rng() % 50)));
            std::sort(stored.begin(), stored.end());
            Matrix want = initMatrix(c.dim);
            for (const auto& s : stored)
                want[s.first] = s.second;
            // A ring below 0 always contradicts; the others may with the
            // bounds around them.
            const bool closes = zone_close(want.data(), c.dim);
            (closes ? consistent : contradicting) += 1;
            if (c.sum < 0 || (c.sum == 0 && strict)) {
                EXPECT_FALSE(closes) << c.dim << " " << c.ring << " " << n;
            }
            Matrix decoded(c.dim * c.dim);
            zone_unpack(decoded.data(), pairForm(c.dim, stored).data());
            EXPECT_EQ(decoded, want) << c.dim << " " << c.ring << " " << n;
        }
    }
    EXPECT_GT(contradicting, 100);
    EXPECT_GT(consistent, 100);
}
