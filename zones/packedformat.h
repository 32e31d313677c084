// The word format of packed zones, for the files of zones/ that read and
// write it (not part of the library's interface): the header word's fields
// and formats, the value widths, readHeader and the walks over the stored
// constraints of a sparse form (forEachStored*); the bit matrices and
// WordBuffer come from zones/bitset.h.  Everything here has internal linkage
// in each file that includes it, so that each compiles and inlines it as its
// own.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>

#include "zones/bitset.h"
#include "zones/bounds.h"
#include "zones/minimalgraph.h"
#include "zones/packed.h"

namespace {

constexpr uint32_t kMaxPackedDim = 255;
constexpr uint32_t kFrameGraphWords = zone_graphWords(ZONE_FRAME_DIM);
constexpr uint32_t kShortInfinity = 32766;

constexpr uint32_t kFullInt32 = 0;
constexpr uint32_t kFullInt16 = 1;
constexpr uint32_t kBitsInt32 = 4;
constexpr uint32_t kPairsInt32 = 6;
constexpr uint32_t kShortFlag = 1;  // added to a format: int16 values
constexpr uint32_t kLargeCount = 1024;

// A header word as the zone_packed* accessors read it; a count of
// kLargeCount or more is flagged, to be written in the next word.
constexpr uint32_t headerWord(uint32_t dim, uint32_t format, uint32_t width = 0, uint32_t count = 0)
{
    return dim | format << 16 | width << 19 | (count >= kLargeCount ? 1u << 21 : count << 22);
}

inline uint32_t toShort(RawBound e)
{
    return e == ZONE_INFINITY ? kShortInfinity : (static_cast<uint32_t>(e) & 0xffffu);
}

inline RawBound fromShort(uint32_t half)
{
    return half == kShortInfinity ? ZONE_INFINITY : static_cast<int16_t>(half);
}

inline uint32_t valueWords(uint32_t n, bool isShort)
{
    return isShort ? (n + 1) / 2 : n;
}

// The words of a pair index of count pairs at a width code.
inline uint32_t pairIndexWords(uint32_t count, uint32_t width)
{
    return width == 0 ? (count + 3) / 4 : width == 1 ? (count + 1) / 2 : count;
}

// Writes values one by one, int32 or two int16 per word (low half first).
class ValueWriter
{
public:
    ValueWriter(uint32_t* out, bool isShort) : out_(out), short_(isShort) {}
    void put(RawBound e)
    {
        if (!short_) {
            *out_++ = static_cast<uint32_t>(e);
        } else if (!high_) {
            *out_ = toShort(e);
            high_ = true;
        } else {
            *out_++ |= toShort(e) << 16;
            high_ = false;
        }
    }
    // One past the last word written.
    uint32_t* end() const { return high_ ? out_ + 1 : out_; }

private:
    uint32_t* out_;
    bool short_;
    bool high_ = false;
};

inline RawBound readValue(const uint32_t* values, uint32_t n, bool isShort)
{
    if (!isShort)
        return static_cast<RawBound>(values[n]);
    const uint32_t word = values[n >> 1];
    return fromShort((n & 1) ? word >> 16 : word & 0xffffu);
}
struct Header
{
    uint32_t dim;
    uint32_t format;
    uint32_t width;
    uint32_t count;
    const uint32_t* payload;
};

// Decodes the header; ends the process on one that cannot be read.
inline Header readHeader(const uint32_t* packed, const char* fatalMessage)
{
    const uint32_t h = packed[0];
    Header r;
    r.dim = zone_packedDim(h);
    r.format = zone_packedFormat(h);
    r.width = zone_packedWidth(h);
    if (r.format == 2 || r.format == 3 || r.dim > kMaxPackedDim || r.width == 3)
        zone_fatal(fatalMessage);
    r.payload = packed + 1;
    r.count = 0;
    if (r.format >= kBitsInt32) {
        if (zone_packedHasCountWord(h))
            r.count = *r.payload++;
        else
            r.count = zone_packedCount(h);
    }
    return r;
}

// Calls f(row, column, value) for every stored constraint of a pair form
// with the given value size and index width, in stored order, until f
// answers false.
template <bool Short, uint32_t Width, typename F>
void forEachStoredPair(const Header& h, F f)
{
    constexpr uint32_t w = 4u << Width;
    constexpr uint32_t perWord = 32 / (2 * w);
    constexpr uint32_t mask = (1u << w) - 1;
    const uint32_t* values = h.payload;
    const uint32_t* index = values + valueWords(h.count, Short);
    // Whole chunks of four first, whose pairs and value halves sit at
    // places fixed when compiled.
    constexpr uint32_t chunk = 4;
    uint32_t n = 0;
    for (; n + chunk <= h.count; n += chunk) {
        for (uint32_t c = 0; c < chunk; ++c) {
            const uint32_t pair = index[(n + c) / perWord] >> ((c % perWord) * 2 * w);
            const RawBound v = Short ? fromShort((c & 1) ? values[(n + c) / 2] >> 16 : values[(n + c) / 2] & 0xffffu)
                                     : static_cast<RawBound>(values[n + c]);
            if (!f(pair & mask, (pair >> w) & mask, v))
                return;
        }
    }
    for (; n < h.count; ++n) {
        const uint32_t pair = index[n / perWord] >> ((n % perWord) * 2 * w);
        if (!f(pair & mask, (pair >> w) & mask, readValue(values, n, Short)))
            return;
    }
}

// forEachStoredPair for the value size and index width of the header.
template <typename F>
void forEachStoredPairOf(const Header& h, F f)
{
    switch ((h.format & kShortFlag) << 2 | h.width) {
    case 0:
        return forEachStoredPair<false, 0>(h, f);
    case 1:
        return forEachStoredPair<false, 1>(h, f);
    case 2:
        return forEachStoredPair<false, 2>(h, f);
    case 4:
        return forEachStoredPair<true, 0>(h, f);
    case 5:
        return forEachStoredPair<true, 1>(h, f);
    default:
        return forEachStoredPair<true, 2>(h, f);
    }
}

// Calls f(entry index, value) for every stored constraint of a sparse form,
// in stored order, until f answers false.
template <typename F>
void forEachStored(const Header& h, F f)
{
    const bool isShort = (h.format & kShortFlag) != 0;
    const uint32_t* values = h.payload;
    const uint32_t* index = values + valueWords(h.count, isShort);
    if (h.format < kPairsInt32) {
        const uint32_t words = zone_graphWords(h.dim);
        uint32_t n = 0;
        for (uint32_t w = 0; w < words && n < h.count; ++w) {
            uint32_t bits = index[w];
            while (bits != 0 && n < h.count) {
                const size_t k = static_cast<size_t>(w) * 32 + std::countr_zero(bits);
                bits &= bits - 1;
                if (!f(k, readValue(values, n++, isShort)))
                    return;
            }
        }
        return;
    }
    const size_t dim = h.dim;
    forEachStoredPairOf(h, [&](uint32_t i, uint32_t j, RawBound v) { return f(i * dim + j, v); });
}

// Calls f(row, column, value) for every stored constraint of a sparse form,
// in stored order: the row and column of the entry index a pair makes.  A
// corrupt index may name a row at or past the dimension; callers skip
// those.
template <typename F>
void forEachStoredEntry(const Header& h, F f)
{
    const uint32_t dim = h.dim;
    if (dim == 0)
        return;
    if (h.format < kPairsInt32) {
        forEachStored(h, [&](size_t k, RawBound v) {
            f(static_cast<uint32_t>(k / dim), static_cast<uint32_t>(k % dim), v);
            return true;
        });
        return;
    }
    forEachStoredPairOf(h, [&](uint32_t i, uint32_t j, RawBound v) {
        if (j >= dim) {
            i += j / dim;
            j %= dim;
        }
        f(i, j, v);
        return true;
    });
}

}  // namespace
