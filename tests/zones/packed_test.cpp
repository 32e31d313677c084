#include "zones/packed.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <new>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "zones/dbm.h"
#include "zones/zone_test_support.h"

using namespace zonetest;

namespace {

constexpr RawBound INF = ZONE_INFINITY;

// Blocks from the heap, filled with a pattern so that a word the writer
// forgets shows; each request's size is recorded.
struct RecordingAllocator
{
    std::vector<std::unique_ptr<int32_t[]>> blocks;
    std::vector<uint32_t> sizes;
    bool fail = false;

    static int32_t* allocate(uint32_t nwords, void* context)
    {
        auto* self = static_cast<RecordingAllocator*>(context);
        if (self->fail)
            return nullptr;
        self->blocks.emplace_back(new int32_t[nwords]);
        self->sizes.push_back(nwords);
        for (uint32_t k = 0; k < nwords; ++k)
            self->blocks.back()[k] = static_cast<int32_t>(0xa5a5a5a5u);
        return self->blocks.back().get();
    }
    static void deallocate(int32_t*, uint32_t, void*) { ADD_FAILURE() << "writer deallocated"; }

    const uint32_t* pack(const Matrix& m, uint32_t dim, bool minimal, bool allowShort, uint32_t offset = 0)
    {
        const uint32_t* block = zone_pack(m.data(), dim, minimal, allowShort, this, allocate, deallocate, offset);
        return block + offset;
    }
    uint32_t lastSize() const { return sizes.back(); }
};

uint32_t formatOf(const uint32_t* packed)
{
    return packed[0] >> 16 & 7u;
}

// The size in words that the header describes.
uint32_t describedSize(const uint32_t* p)
{
    const uint32_t h = p[0], dim = h & 0xffffu, format = formatOf(p);
    if (dim < 2 && format == 0)
        return 1;
    const bool isShort = format & 1u;
    auto v = [isShort](uint32_t n) { return isShort ? (n + 1) / 2 : n; };
    if (format <= 1)
        return 1 + v(dim * (dim - 1));
    const bool large = h >> 21 & 1u;
    const uint32_t count = large ? p[1] : h >> 22;
    if (format >= 6 && count == 0)
        return 1;
    if (format <= 5)
        return 1 + large + v(count) + (dim * dim + 31) / 32;
    const uint32_t width = h >> 19 & 3u;
    const uint32_t indexWords = width == 0 ? (count + 3) / 4 : width == 1 ? (count + 1) / 2 : count;
    return 1 + large + v(count) + indexWords;
}

// Random zones, now and then with constants too large for 16 bits.
Matrix randomPackZone(std::mt19937& rng, uint32_t dim)
{
    if (dim == 1)
        return Matrix{ZONE_ZERO_BOUND};
    if (std::uniform_int_distribution<int>(0, 3)(rng) == 0)
        return randomZone(rng, dim, -40000, 40000);
    return randomZone(rng, dim);
}

struct Flags
{
    bool minimal;
    bool allowShort;
};
const Flags kFlags[] = {{false, false}, {false, true}, {true, false}, {true, true}};

TEST(PackedZone, PackThenUnpackGivesTheZone)
{
    std::mt19937 rng(41);
    RecordingAllocator alloc;
    int formats[8] = {};
    for (uint32_t dim = 1; dim <= 10; ++dim) {
        for (int n = 0; n < 120; ++n) {
            const Matrix zone = randomPackZone(rng, dim);
            for (const Flags& f : kFlags) {
                SCOPED_TRACE(testing::Message() << "dim " << dim << " case " << n << " minimal " << f.minimal
                                                << " short " << f.allowShort);
                const uint32_t offset = static_cast<uint32_t>(n % 3);
                const uint32_t* p = alloc.pack(zone, dim, f.minimal, f.allowShort, offset);
                ASSERT_EQ(alloc.lastSize(), offset + describedSize(p));
                ASSERT_EQ(zone_packedWords(p), describedSize(p));
                ++formats[formatOf(p)];
                // Dimension 2 has forms of its own.
                if (dim > 2) {
                    if (!f.minimal) {
                        ASSERT_LE(formatOf(p), 1u);
                    }
                    if (!f.allowShort) {
                        ASSERT_EQ(formatOf(p) & 1u, 0u);
                    }
                }
                Matrix out(dim * dim, 12345);
                ASSERT_EQ(zone_unpack(out.data(), p), dim);
                ASSERT_EQ(out, zone);
                if (f.minimal) {
                    // The same words from a graph the caller computed.
                    std::vector<uint32_t> graph(dim * dim / 32 + 1);
                    zone_minimalGraph(zone.data(), dim, graph.data());
                    const uint32_t size = alloc.lastSize();
                    const uint32_t* q = zone_packWithGraph(zone.data(), dim, graph.data(), f.allowShort, &alloc,
                                                           alloc.allocate, alloc.deallocate, 0);
                    ASSERT_EQ(alloc.lastSize(), size - offset);
                    ASSERT_EQ(std::vector<uint32_t>(q, q + size - offset), std::vector<uint32_t>(p, p + size - offset));
                }
            }
        }
        alloc.blocks.clear();
    }
    for (uint32_t f : {0u, 1u, 4u, 5u, 6u, 7u})
        EXPECT_GT(formats[f], 0) << "format " << f << " never written";
}

TEST(PackedZone, RelationToPackedAgreesWithRelation)
{
    std::mt19937 rng(42);
    RecordingAllocator alloc;
    for (uint32_t dim = 1; dim <= 7; ++dim) {
        std::uniform_int_distribution<uint32_t> clock(0, dim - 1);
        for (int n = 0; n < 150; ++n) {
            const Matrix a = randomPackZone(rng, dim);
            Matrix b = n % 3 == 0 ? randomPackZone(rng, dim) : a;
            if (n % 3 == 2 && dim > 1) {
                // a sub- or superset of a: one more constraint on either side.
                const uint32_t i = clock(rng), j = clock(rng);
                if (i != j) {
                    at(b, dim, i, j) = std::min(at(b, dim, i, j), randomBound(rng, -8, 8));
                    if (!naiveClose(b, dim))
                        b = a;
                }
            }
            for (int order = 0; order < 2; ++order) {
                const Matrix& x = order ? b : a;
                const Matrix& y = order ? a : b;
                const ZoneRelation want = zone_relation(x.data(), y.data(), dim);
                const ZoneRelation wantNoScratch = (want & ZoneRelation::Subset) == ZoneRelation::Subset
                                                       ? ZoneRelation::Subset
                                                       : ZoneRelation::Different;
                for (const Flags& f : kFlags) {
                    SCOPED_TRACE(testing::Message() << "dim " << dim << " case " << n << " minimal " << f.minimal);
                    const uint32_t* p = alloc.pack(y, dim, f.minimal, f.allowShort);
                    Matrix scratch(dim * dim);
                    EXPECT_EQ(zone_relationToPacked(x.data(), dim, p, scratch.data()), want);
                    EXPECT_EQ(zone_includedInPacked(x.data(), dim, p), wantNoScratch == ZoneRelation::Subset);
                    EXPECT_EQ(zone_relationToPackedLazily(x.data(), dim, p, scratch.data()),
                              wantNoScratch == ZoneRelation::Subset ? ZoneRelation::Subset : want);
                }
            }
        }
        alloc.blocks.clear();
    }
}

TEST(PackedZone, RelationToPackedOfOtherDimensions)
{
    RecordingAllocator alloc;
    const Matrix one{ZONE_ZERO_BOUND};
    const uint32_t* p1 = alloc.pack(one, 1, true, true);
    ASSERT_EQ(p1[0], 1u);
    RawBound scratch[9];
    EXPECT_EQ(zone_relationToPacked(one.data(), 1, p1, scratch), ZoneRelation::Equal);
    EXPECT_TRUE(zone_includedInPacked(one.data(), 1, p1));
    const Matrix three = initMatrix(3);
    EXPECT_EQ(zone_relationToPacked(three.data(), 3, p1, scratch), ZoneRelation::Different);
    const uint32_t* p3 = alloc.pack(three, 3, false, false);
    EXPECT_EQ(zone_relationToPacked(one.data(), 1, p3, scratch), ZoneRelation::Different);
    const Matrix two = initMatrix(2);
    EXPECT_FALSE(zone_includedInPacked(two.data(), 2, p3));
}

// Rebuilds a zone from the marked constraints alone.
Matrix fromGraph(const Matrix& zone, uint32_t dim, const std::vector<uint32_t>& bits, size_t skip)
{
    Matrix m(dim * dim, INF);
    for (uint32_t i = 0; i < dim; ++i)
        at(m, dim, i, i) = ZONE_ZERO_BOUND;
    for (size_t k = 0; k < m.size(); ++k) {
        if (k != skip && (bits[k / 32] >> (k % 32) & 1u))
            m[k] = zone[k];
    }
    naiveClose(m, dim);
    return m;
}

TEST(PackedZone, MinimalGraphClosesBackAndIsMinimal)
{
    std::mt19937 rng(43);
    int withZeroCycles = 0;
    for (uint32_t dim = 1; dim <= 7; ++dim) {
        for (int n = 0; n < 150; ++n) {
            Matrix zone = randomPackZone(rng, dim);
            if (n % 5 == 0 && dim >= 3) {
                // Force a zero cycle: x1 - x2 fixed.
                if (zone_constrain(zone.data(), dim, 1, 2, le(2)) && zone_constrain(zone.data(), dim, 2, 1, le(-2)))
                    ++withZeroCycles;
                else
                    zone = initMatrix(dim);
            }
            std::vector<uint32_t> bits((dim * dim + 31) / 32 + 1, 0xffffffffu);
            const uint32_t count = zone_minimalGraph(zone.data(), dim, bits.data());
            uint32_t set = 0;
            for (size_t k = 0; k < dim * dim; ++k)
                set += bits[k / 32] >> (k % 32) & 1u;
            ASSERT_EQ(count, set);
            if (dim < 2)
                continue;
            ASSERT_EQ(fromGraph(zone, dim, bits, SIZE_MAX), zone) << "dim " << dim << " case " << n;
            for (size_t k = 0; k < dim * dim; ++k) {
                if (bits[k / 32] >> (k % 32) & 1u) {
                    ASSERT_NE(fromGraph(zone, dim, bits, k), zone)
                        << "dim " << dim << " case " << n << ": entry " << k << " is redundant";
                }
            }
        }
    }
    EXPECT_GT(withZeroCycles, 10);
}

// Dimension 64 with 1024 kept constraints: clocks 1..32 pairwise within 1 of
// each other (992 constraints) and each at most 10 (32 more); clocks 33..63
// unconstrained.  The bit matrix form wins; the count moves to word 1.
// The minimal graph by its definition: classes of clocks with fixed
// differences (the smallest clock represents each), every finite (c, k)
// between representatives kept unless a third representative e has
// (c, k) >= (c, e) + (e, k), and each class as a cycle.
std::vector<bool> definedGraph(const Matrix& z, uint32_t dim)
{
    std::vector<bool> keep(dim * dim, false);
    std::vector<uint32_t> rep(dim, dim);
    for (uint32_t p = 0; p < dim; ++p) {
        if (rep[p] != dim)
            continue;
        rep[p] = p;
        uint32_t last = p;
        for (uint32_t q = p + 1; q < dim; ++q) {
            const RawBound pq = at(z, dim, p, q), qp = at(z, dim, q, p);
            if (rep[q] == dim && pq != INF && qp != INF && zone_boundValue(pq) == -zone_boundValue(qp)) {
                rep[q] = p;
                keep[last * dim + q] = true;
                last = q;
            }
        }
        if (last != p)
            keep[last * dim + p] = true;
    }
    for (uint32_t c = 0; c < dim; ++c)
        for (uint32_t k = 0; k < dim; ++k) {
            if (rep[c] != c || rep[k] != k || c == k || at(z, dim, c, k) == INF)
                continue;
            bool redundant = false;
            for (uint32_t e = 0; e < dim && !redundant; ++e) {
                const RawBound ce = at(z, dim, c, e), ek = at(z, dim, e, k);
                redundant = rep[e] == e && e != c && e != k && ce != INF && ek != INF &&
                            at(z, dim, c, k) >= zone_addBounds(ce, ek);
            }
            keep[c * dim + k] = !redundant;
        }
    return keep;
}

// Wide zones around a point, some differences fixed and many bounds absent:
// the graph found over bit sets (up to 64 clocks) and by the plain loops
// (beyond) is the defined one.
TEST(PackedZone, MinimalGraphOfWideZonesIsTheDefinedOne)
{
    std::mt19937 rng(44);
    auto pick = [&](int n) { return std::uniform_int_distribution<int>(0, n - 1)(rng); };
    std::vector<uint32_t> dims;
    for (uint32_t dim = 3; dim <= 24; ++dim)
        dims.push_back(dim);
    for (uint32_t dim : {31u, 32u, 33u, 63u, 64u, 65u, 70u})
        dims.push_back(dim);
    int zeroCycles = 0;
    for (uint32_t dim : dims) {
        for (int n = 0; n < 8; ++n) {
            std::vector<int32_t> point(dim, 0);
            for (uint32_t i = 1; i < dim; ++i)
                point[i] = pick(6) == 0 ? point[i - 1] : pick(40);
            Matrix zone(dim * dim);
            for (uint32_t i = 0; i < dim; ++i)
                for (uint32_t j = 0; j < dim; ++j) {
                    const int32_t slack = pick(3) == 0 ? 0 : 1 + pick(30);
                    const bool absent = i != 0 && pick(3) != 0;
                    at(zone, dim, i, j) = i == j       ? ZONE_ZERO_BOUND
                                          : absent     ? INF
                                          : slack == 0 ? le(point[i] - point[j])
                                                       : (pick(2) ? lt : le)(point[i] - point[j] + slack);
                }
            ASSERT_TRUE(naiveClose(zone, dim));
            std::vector<uint32_t> bits((dim * dim + 31) / 32 + 1, 0xffffffffu);
            const uint32_t count = zone_minimalGraph(zone.data(), dim, bits.data());
            const std::vector<bool> want = definedGraph(zone, dim);
            uint32_t wantCount = 0;
            for (size_t k = 0; k < want.size(); ++k) {
                ASSERT_EQ((bits[k / 32] >> (k % 32) & 1u) != 0, want[k])
                    << "dim " << dim << " case " << n << " entry " << k;
                wantCount += want[k] ? 1 : 0;
            }
            EXPECT_EQ(count, wantCount);
            for (uint32_t i = 1; i < dim; ++i)
                zeroCycles +=
                    zone_boundValue(at(zone, dim, i, i - 1)) == -zone_boundValue(at(zone, dim, i - 1, i)) ? 1 : 0;
        }
    }
    EXPECT_GT(zeroCycles, 100);
}

// Wide zones near the range limit: those whose sums may have saturated
// keep every finite bound, the others the defined graph; the graph's count
// is its number of bits.
TEST(PackedZone, MinimalGraphOfWideZonesNearTheLimit)
{
    std::mt19937 rng(45);
    int saturated = 0, plain = 0;
    for (uint32_t dim : {12u, 17u, 31u, 32u, 33u, 40u, 63u, 64u, 65u}) {
        for (int n = 0; n < 24; ++n) {
            const Matrix zone = randomZoneNearLimit(rng, dim);
            const bool everyFinite = zone_mayHaveSaturated(zone.data(), dim);
            (everyFinite ? saturated : plain) += 1;
            std::vector<uint32_t> bits((dim * dim + 31) / 32 + 1, 0xffffffffu);
            const uint32_t count = zone_minimalGraph(zone.data(), dim, bits.data());
            const std::vector<bool> defined = definedGraph(zone, dim);
            uint32_t wantCount = 0;
            for (size_t k = 0; k < dim * dim; ++k) {
                const bool want = everyFinite ? k / dim != k % dim && zone[k] != INF : defined[k];
                ASSERT_EQ((bits[k / 32] >> (k % 32) & 1u) != 0, want)
                    << "dim " << dim << " case " << n << " entry " << k;
                wantCount += want ? 1 : 0;
            }
            EXPECT_EQ(count, wantCount);
        }
    }
    EXPECT_GT(saturated, 20);
    EXPECT_GT(plain, 10);
}

TEST(PackedZone, LargeCountFixture)
{
    const uint32_t dim = 64;
    Matrix zone = initMatrix(dim);
    for (uint32_t i = 1; i <= 32; ++i) {
        at(zone, dim, i, 0) = le(10);
        for (uint32_t j = 1; j <= 32; ++j) {
            if (i != j)
                at(zone, dim, i, j) = le(1);
        }
    }
    ASSERT_TRUE(naiveClose(zone, dim));
    std::vector<uint32_t> bits(dim * dim / 32);
    // 1024 kept and the 63 lower bounds x_i >= 0, which the writer drops.
    ASSERT_EQ(zone_minimalGraph(zone.data(), dim, bits.data()), 1024u + 63u);

    RecordingAllocator alloc;
    struct Case
    {
        bool allowShort;
        uint32_t format;
        uint32_t words;
    };
    // Full: 1 + 4032 (or 2016) words; bit matrix: 1 + 1 + 1024 (or 512) + 128;
    // pairs: 1 + 1 + 1024 (or 512) + 512.
    const Case cases[] = {{false, 4, 1154}, {true, 5, 642}};
    for (const Case& c : cases) {
        const uint32_t* p = alloc.pack(zone, dim, true, c.allowShort);
        EXPECT_EQ(formatOf(p), c.format);
        EXPECT_EQ(alloc.lastSize(), c.words);
        EXPECT_EQ(zone_packedWords(p), c.words);
        EXPECT_EQ(p[0], dim | c.format << 16 | 1u << 21);
        EXPECT_EQ(p[1], 1024u);
        Matrix out(dim * dim);
        ASSERT_EQ(zone_unpack(out.data(), p), dim);
        EXPECT_EQ(out, zone);
    }
}

TEST(PackedZone, SmallCasesAndFormats)
{
    RecordingAllocator alloc;
    // Dimension 2, only x >= 0: one word, the zone_init zone.
    const uint32_t* p = alloc.pack(initMatrix(2), 2, false, false);
    EXPECT_EQ(p[0], 0x60002u);
    EXPECT_EQ(alloc.lastSize(), 1u);
    Matrix out(4);
    zone_unpack(out.data(), p);
    EXPECT_EQ(out, initMatrix(2));

    // Dimension 2 otherwise: the full form, int16 even without allowShort.
    Matrix two = initMatrix(2);
    at(two, 2, 1, 0) = le(3);
    p = alloc.pack(two, 2, false, false);
    EXPECT_EQ(p[0], 0x10002u);
    EXPECT_EQ(p[1], 1u | static_cast<uint32_t>(le(3)) << 16);
    at(two, 2, 1, 0) = le(20000);
    p = alloc.pack(two, 2, true, true);
    EXPECT_EQ(p[0], 2u);
    EXPECT_EQ(alloc.lastSize(), 3u);

    // Dimension 1: the header alone.
    EXPECT_EQ(*alloc.pack(Matrix{ZONE_ZERO_BOUND}, 1, true, true), 1u);

    // Dimension 3 with small entries: int16 forms only with allowShort.
    Matrix three = initMatrix(3);
    ASSERT_TRUE(zone_constrain(three.data(), 3, 1, 0, le(4)));
    ASSERT_TRUE(zone_constrain(three.data(), 3, 1, 2, lt(2)));
    ASSERT_TRUE(zone_constrain(three.data(), 3, 0, 2, le(-1)));
    for (const Flags& f : kFlags) {
        p = alloc.pack(three, 3, f.minimal, f.allowShort);
        EXPECT_EQ(formatOf(p) & 1u, f.allowShort ? 1u : 0u);
        Matrix o(9);
        zone_unpack(o.data(), p);
        EXPECT_EQ(o, three);
    }

    // Entries each below 32766 whose OR is not: the int32 forms.
    Matrix wide = initMatrix(3);
    ASSERT_TRUE(zone_constrain(wide.data(), 3, 1, 0, 0x3fff));
    ASSERT_TRUE(zone_constrain(wide.data(), 3, 2, 0, 0x4001));
    for (const Flags& f : kFlags) {
        p = alloc.pack(wide, 3, f.minimal, f.allowShort);
        EXPECT_EQ(formatOf(p) & 1u, 0u);
        Matrix o(9);
        zone_unpack(o.data(), p);
        EXPECT_EQ(o, wide);
    }

    // The zone_init zone in the minimal form: one word, pairs with count 0.
    p = alloc.pack(initMatrix(5), 5, true, true);
    EXPECT_EQ(p[0], 5u | 0x60000u);
    Matrix o5(25);
    zone_unpack(o5.data(), p);
    EXPECT_EQ(o5, initMatrix(5));
    EXPECT_TRUE(zone_includedInPacked(three.data(), 3, alloc.pack(initMatrix(3), 3, true, true)));

    // A matrix against itself in the full form.
    p = alloc.pack(three, 3, false, true);
    RawBound scratch[9];
    EXPECT_EQ(zone_relationToPacked(three.data(), 3, p, scratch), ZoneRelation::Equal);
    EXPECT_TRUE(zone_includedInPacked(three.data(), 3, p));
}

TEST(PackedZone, PairFormsAtEveryIndexWidth)
{
    // A few constraints in a large matrix: the pair form wins.  Dimensions
    // 16 and 17 straddle the 4-bit and 8-bit indices.
    RecordingAllocator alloc;
    for (uint32_t dim : {16u, 17u, 200u, 255u}) {
        Matrix zone = initMatrix(dim);
        ASSERT_TRUE(zone_constrain(zone.data(), dim, dim - 1, 0, le(7)));
        ASSERT_TRUE(zone_constrain(zone.data(), dim, 0, 1, le(-3)));
        ASSERT_TRUE(zone_constrain(zone.data(), dim, dim - 1, dim - 2, lt(2)));
        for (bool allowShort : {false, true}) {
            const uint32_t* p = alloc.pack(zone, dim, true, allowShort);
            EXPECT_EQ(formatOf(p), 6u + (allowShort ? 1u : 0u)) << dim;
            EXPECT_EQ(p[0] >> 19 & 3u, dim <= 16 ? 0u : 1u) << dim;
            EXPECT_EQ(p[0] >> 22, 3u) << dim;
            Matrix out(dim * dim);
            zone_unpack(out.data(), p);
            EXPECT_EQ(out, zone) << dim;
        }
    }
}

TEST(PackedZone, FailedAllocationRaisesBadAlloc)
{
    RecordingAllocator alloc;
    alloc.fail = true;
    const Matrix m = initMatrix(4);
    EXPECT_THROW(alloc.pack(m, 4, true, true), std::bad_alloc);
    EXPECT_THROW(alloc.pack(m, 4, false, false), std::bad_alloc);
    EXPECT_THROW(alloc.pack(Matrix{1}, 1, false, false), std::bad_alloc);
}

// Headers that cannot be decoded end the process with status 2 and the
// exact message on standard error.
TEST(PackedZoneDeathTest, UndecodableHeadersAreFatal)
{
    const std::string read = ZONE_FATAL_READ;
    const std::string relation = ZONE_FATAL_RELATION;
    EXPECT_EQ(read, "\033[1;31mVORLAK 3.5.2 fatal error: invalid encoded DBM to read\033[0;0m\n");
    EXPECT_EQ(relation, "\033[1;31mVORLAK 3.5.2 fatal error: invalid encoded DBM to compute "
                        "relation with\033[0;0m\n");
    struct Case
    {
        const char* what;
        uint32_t header;
    };
    const Case cases[] = {
        {"format 2", 3u | 2u << 16},
        {"format 3", 3u | 3u << 16},
        {"dimension 256", 256u},
        {"width code 3", 3u | 6u << 16 | 3u << 19 | 1u << 22},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        uint32_t packed[64] = {c.header};
        RawBound out[256 * 4];
        const uint32_t dim = c.header & 0xffffu;
        std::vector<RawBound> dbm(dim * dim, ZONE_ZERO_BOUND);
        EXPECT_EXIT(zone_unpack(out, packed), testing::ExitedWithCode(2), testing::Matcher<const std::string&>(read));
        std::vector<RawBound> scratch(dbm.size() + 1);
        EXPECT_EXIT(zone_relationToPacked(dbm.data(), dim, packed, scratch.data()), testing::ExitedWithCode(2),
                    testing::Matcher<const std::string&>(relation));
        EXPECT_EXIT(zone_includedInPacked(dbm.data(), dim, packed), testing::ExitedWithCode(2),
                    testing::Matcher<const std::string&>(relation));
    }
}

}  // namespace

// Zones whose sums saturate (bounds near the edge of the range, clocks fixed
// near it): packed in every form they unpack to themselves, and both the
// minimal graph and the whole matrix close back to the zone, as the state
// text reader closes what it reads.
TEST(PackedZone, ZonesNearTheLimitRoundTrip)
{
    std::mt19937 rng(47);
    RecordingAllocator alloc;
    int saturated = 0;
    for (uint32_t dim = 2; dim <= 6; ++dim) {
        for (int n = 0; n < 3000; ++n) {
            const Matrix zone = randomZoneNearLimit(rng, dim);
            SCOPED_TRACE(testing::Message() << "dim " << dim << " case " << n);
            for (RawBound e : zone)
                saturated += e == ZONE_MIN_BOUND ? 1 : 0;
            for (const Flags& f : kFlags) {
                const uint32_t* p = alloc.pack(zone, dim, f.minimal, f.allowShort);
                Matrix out(dim * dim, 12345);
                ASSERT_EQ(zone_unpack(out.data(), p), dim);
                ASSERT_EQ(out, zone) << "minimal " << f.minimal << " short " << f.allowShort;
            }
            alloc.blocks.clear();
            std::vector<uint32_t> bits((dim * dim + 31) / 32 + 1, 0u);
            zone_minimalGraph(zone.data(), dim, bits.data());
            for (bool whole : {false, true}) {
                Matrix back = initMatrix(dim);
                for (size_t k = 0; k < zone.size(); ++k)
                    if (whole ? zone[k] != INF : (bits[k / 32] >> (k % 32) & 1u) != 0)
                        back[k] = zone[k];
                ASSERT_TRUE(zone_close(back.data(), dim));
                ASSERT_EQ(back, zone) << (whole ? "every finite entry" : "the minimal graph");
            }
        }
    }
    EXPECT_GT(saturated, 100);
}

// Wide zones decode row by row over their stored constraints, with plain
// sums where no path can leave the range and clamped ones where it might:
// both decode to the zone and compare as the matrices do.  Ladders (clocks
// whose differences are bounded both ways, as in a token ring) make the
// long label-correcting walks; constants up to 2^22 and zones near the
// limit take the clamped sums.
TEST(PackedZone, WideZonesDecodeAndCompareAsTheirMatrices)
{
    std::mt19937 rng(53);
    RecordingAllocator alloc;
    auto ladder = [&](uint32_t dim, int32_t spread) {
        for (;;) {
            Matrix m = initMatrix(dim);
            std::uniform_int_distribution<int32_t> value(0, spread);
            bool ok = true;
            for (uint32_t i = 1; i + 1 < dim && ok; ++i) {
                const int32_t low = value(rng), high = low + value(rng);
                at(m, dim, i, i + 1) = std::min(at(m, dim, i, i + 1), zone_bound(high, true));
                at(m, dim, i + 1, i) = std::min(at(m, dim, i + 1, i), zone_bound(-low, rng() % 2 == 0));
                ok = naiveClose(m, dim);
            }
            if (ok && rng() % 2 == 0) {
                at(m, dim, dim - 1, 0) = std::min(at(m, dim, dim - 1, 0), zone_bound(value(rng) * 4, true));
                ok = naiveClose(m, dim);
            }
            if (ok)
                return m;
        }
    };
    for (uint32_t dim : {12u, 13u, 17u, 24u, 33u, 40u}) {
        for (int n = 0; n < 60; ++n) {
            const int kind = n % 5;
            Matrix a = kind == 0   ? randomZone(rng, dim)
                       : kind == 1 ? randomZone(rng, dim, -(1 << 22), 1 << 22)
                       : kind == 2 ? randomZoneNearLimit(rng, dim)
                       : kind == 3 ? ladder(dim, 40)
                                   : ladder(dim, 1 << 22);
            Matrix b = a;
            const uint32_t i = 1 + rng() % (dim - 1), j = rng() % dim;
            // One more constraint on a closed matrix leaves it empty exactly
            // when it contradicts the opposite entry; otherwise a subset.
            const RawBound extra = zone_bound(rng() % 50, true);
            if (i != j && kind != 2 && !zone_contradicts(extra, at(b, dim, j, i))) {
                at(b, dim, i, j) = std::min(at(b, dim, i, j), extra);
                ASSERT_TRUE(naiveClose(b, dim));
            }
            for (int order = 0; order < 2; ++order) {
                const Matrix& x = order ? b : a;
                const Matrix& y = order ? a : b;
                SCOPED_TRACE(testing::Message() << "dim " << dim << " case " << n << " order " << order);
                for (bool allowShort : {false, true}) {
                    const uint32_t* p = alloc.pack(y, dim, true, allowShort);
                    Matrix out(dim * dim, 12345);
                    ASSERT_EQ(zone_unpack(out.data(), p), dim);
                    ASSERT_EQ(out, y);
                    Matrix scratch(dim * dim);
                    std::vector<uint32_t> bits((dim * dim + 31) / 32 + 1, 0u);
                    ZoneGraphCache graph{bits.data(), false};
                    const ZoneRelation want = zone_relation(x.data(), y.data(), dim);
                    EXPECT_EQ(zone_relationToPacked(x.data(), dim, p, scratch.data()), want);
                    EXPECT_EQ(zone_relationToPackedOverGraph(x.data(), dim, p, scratch.data(), &graph, false), want);
                }
            }
            alloc.blocks.clear();
        }
    }
}

// Sparse forms of stored constraints that no zone_pack wrote: chains bounded
// both ways (as token rings leave them, so that the core takes clocks out),
// random differences, constants up to 2^22 (whose paths may not add
// without a clamp) and contradicting sets, in random order; and some chains
// again with a clock bounded by itself below <= 0, which contradicts on its
// own.  zone_unpack leaves the matrix of the plain reader,
// zone_unpackByClosure, bit for bit, and that is the closure of zone_init
// with the constraints.
TEST(PackedZone, HandBuiltSparseFormsDecodeAsTheirClosure)
{
    // Packs the entries of want other than zone_init's, in an order drawn
    // from order, and checks both readers against Floyd-Warshall; empty
    // tells whether the constraints contradict each other.
    auto decode = [](const Matrix& want, uint32_t dim, std::mt19937& order, bool& empty) {
        // The pair form: int32 values, then the index pairs.
        std::vector<std::pair<uint32_t, RawBound>> stored;
        for (uint32_t k = 0; k < dim * dim; ++k)
            if (at(want, dim, k / dim, k % dim) != initMatrix(dim)[k])
                stored.emplace_back(k, want[k]);
        std::shuffle(stored.begin(), stored.end(), order);
        const uint32_t count = static_cast<uint32_t>(stored.size());
        ASSERT_LT(count, 1024u);
        const uint32_t width = dim <= 16 ? 0 : 1, w = 4u << width, perWord = 32 / (2 * w);
        std::vector<uint32_t> packed(1 + count + (count + perWord - 1) / perWord, 0u);
        packed[0] = dim | 6u << 16 | width << 19 | count << 22;
        for (uint32_t e = 0; e < count; ++e) {
            const uint32_t i = stored[e].first / dim, j = stored[e].first % dim;
            packed[1 + e] = static_cast<uint32_t>(stored[e].second);
            packed[1 + count + e / perWord] |= (i | j << w) << (e % perWord * 2 * w);
        }
        ASSERT_EQ(zone_packedWords(packed.data()), packed.size());
        Matrix fast(dim * dim, 12345), plain(dim * dim, 54321);
        ASSERT_EQ(zone_unpack(fast.data(), packed.data()), dim);
        ASSERT_EQ(zone_unpackByClosure(plain.data(), packed.data()), dim);
        ASSERT_EQ(fast, plain);
        // Floyd-Warshall in 64 bits, stopped after the pivot that shows
        // a negative cycle, before the sums around it grow.
        std::vector<int64_t> paths(want.begin(), want.end());
        empty = false;
        for (uint32_t k = 0; k < dim && !empty; ++k) {
            for (uint32_t i = 0; i < dim; ++i)
                for (uint32_t j = 0; j < dim; ++j) {
                    const int64_t a = paths[i * dim + k], b = paths[k * dim + j];
                    if (a != INF && b != INF)
                        paths[i * dim + j] = std::min(paths[i * dim + j], a + b - ((a | b) & 1));
                }
            for (uint32_t i = 0; i < dim; ++i)
                empty = empty || paths[i * dim + i] < ZONE_ZERO_BOUND;
        }
        if (empty) {
            ASSERT_TRUE(hasNegativeDiagonal(plain, dim));
        } else {
            ASSERT_EQ(std::vector<int64_t>(plain.begin(), plain.end()), paths);
        }
    };
    std::mt19937 rng(59);
    // The clocks bounded by themselves, drawn apart from the other cases.
    std::mt19937 selfRng(61);
    int contradicting = 0;
    int selfBound = 0;
    for (uint32_t dim : {12u, 16u, 17u, 26u, 40u}) {
        for (int n = 0; n < 200; ++n) {
            SCOPED_TRACE(testing::Message() << "dim " << dim << " case " << n);
            const int kind = n % 4;
            const int32_t spread = kind == 2 ? 1 << 22 : 30;
            Matrix want = initMatrix(dim);
            auto put = [&](uint32_t i, uint32_t j, RawBound b) {
                // No entry twice, and no lower bound weaker than x >= 0 (a
                // sparse form implies that one).
                if (i != j && at(want, dim, i, j) == (i == 0 ? ZONE_ZERO_BOUND : INF) && (i != 0 || b <= 0))
                    at(want, dim, i, j) = b;
            };
            std::uniform_int_distribution<uint32_t> clock(0, dim - 1);
            if (kind == 0 || kind == 3) {
                for (uint32_t i = 1; i + 1 < dim; ++i) {
                    const int32_t low = std::uniform_int_distribution<int32_t>(0, spread)(rng);
                    put(i, i + 1, zone_bound(low + std::uniform_int_distribution<int32_t>(0, spread)(rng), true));
                    put(i + 1, i, zone_bound(-low, rng() % 2 == 0));
                }
                put(dim - 1, 0, randomBound(rng, 0, spread));
            }
            const uint32_t extra = kind == 0 ? 2 : dim + rng() % (2 * dim);
            for (uint32_t e = 0; e < extra; ++e) {
                const uint32_t i = clock(rng), j = clock(rng);
                put(i, j, i == 0 ? randomBound(rng, -spread, 0) : randomBound(rng, kind == 3 ? -spread : 0, spread));
            }
            bool empty = false;
            ASSERT_NO_FATAL_FAILURE(decode(want, dim, rng, empty));
            contradicting += empty ? 1 : 0;
            if ((kind == 0 || kind == 3) && n % 8 >= 4) {
                // Only a hand-built form stores an entry (i, i).  On a chain
                // with few other constraints, a first clock of the chain,
                // which the core takes out; else any clock.
                SCOPED_TRACE("a clock bounded by itself");
                const uint32_t i = 1 + selfRng() % (kind == 0 ? 2 : dim - 1);
                const int32_t value = -static_cast<int32_t>(selfRng() % 3);
                Matrix self = want;
                at(self, dim, i, i) = zone_bound(value, value < 0 && selfRng() % 2 == 0);
                ASSERT_NO_FATAL_FAILURE(decode(self, dim, selfRng, empty));
                ASSERT_TRUE(empty);
                ++selfBound;
            }
        }
    }
    EXPECT_GT(contradicting, 50);
    EXPECT_EQ(selfBound, 250);
}
