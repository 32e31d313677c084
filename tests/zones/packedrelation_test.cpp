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
    uint32_t header = dim | format << 16;
    if (format >= 6)
        header |= c.width << 19;
    header |= c.countWord ? 1u << 21 : count << 22;
    words.push_back(header);
    if (c.countWord)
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
            std::vector<uint32_t> graphBits((dim * dim + 31) / 32 + 1, 0u);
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
                ++seen[static_cast<uint32_t>(want)];
                if (got != want || gotInside != wantInside || gotOverGraph != want || gotOverGraphLazily != gotLazily ||
                    gotLazily != (wantInside == ZoneRelation::Subset ? wantInside : want)) {
                    ADD_FAILURE() << "pair " << n << " side " << side << " dim " << dim << " format " << format
                                  << " constraints " << choice.constraints << ": want " << relationName(want)
                                  << ", got " << relationName(got) << " (without scratch " << relationName(gotInside)
                                  << ", lazily " << relationName(gotLazily) << ", over the graph "
                                  << relationName(gotOverGraph) << ", lazily over the graph "
                                  << relationName(gotOverGraphLazily) << ")";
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
