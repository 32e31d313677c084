// Bit sets over 32-bit words and 64-bit masks, and WordBuffer, the word
// buffer they are kept in, for the files of zones/ (not part of the
// library's interface): the minimal graph marks its constraints with them
// and the packed format stores them.  Internal linkage in each file that
// includes it, as in zones/packedformat.h.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace {

// The number of set bits, in a few steps of plain arithmetic (without
// -mpopcnt std::popcount is a library call).
inline uint32_t bitCount(uint32_t word)
{
    word = word - ((word >> 1) & 0x55555555u);
    word = (word & 0x33333333u) + ((word >> 2) & 0x33333333u);
    word = (word + (word >> 4)) & 0x0f0f0f0fu;
    return (word * 0x01010101u) >> 24;
}

inline bool testBit(const uint32_t* bits, size_t k)
{
    return (bits[k >> 5] >> (k & 31) & 1u) != 0;
}
inline void setBit(uint32_t* bits, size_t k)
{
    bits[k >> 5] |= 1u << (k & 31);
}
inline void clearBit(uint32_t* bits, size_t k)
{
    bits[k >> 5] &= ~(1u << (k & 31));
}

// Bit k of a set of up to 64 clocks.
inline uint64_t bitOf(uint32_t k)
{
    return uint64_t{1} << k;
}

// A word buffer in the frame up to a size, on the heap beyond it (only
// dimensions the zone record does not allow need the heap).
template <uint32_t N>
class WordBuffer
{
public:
    explicit WordBuffer(size_t n)
    {
        if (n > N) [[unlikely]] {
            heap_.resize(n);
            data_ = heap_.data();
        }
    }
    uint32_t* data() { return data_; }

private:
    uint32_t frame_[N];
    std::vector<uint32_t> heap_;
    uint32_t* data_ = frame_;
};

}  // namespace
