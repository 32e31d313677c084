// The 32-bit word hash used by every hashed structure, and the word-array
// copy, fill and comparison helpers.
#pragma once

#include <cstdint>

namespace util_detail {

// One third of the mixing step of the lookup2 hash, on unsigned values with
// logical shifts.
template <int A, int B, int C>
inline void hashMixRound(uint32_t& a, uint32_t& b, uint32_t& c)
{
    a -= b;
    a -= c;
    a ^= c >> A;
    b -= c;
    b -= a;
    b ^= a << B;
    c -= a;
    c -= b;
    c ^= b >> C;
}

// The mixing step of the lookup2 hash.
inline void hashMix(uint32_t& a, uint32_t& b, uint32_t& c)
{
    hashMixRound<13, 8, 13>(a, b, c);
    hashMixRound<12, 16, 5>(a, b, c);
    hashMixRound<3, 10, 15>(a, b, c);
}

}  // namespace util_detail

// The hash of util_hashWords over n words that word(k), k = 0 .. n - 1,
// gives one by one: for words that are not stored side by side.
template <typename Word>
inline uint32_t util_hashWordsOf(Word word, uint32_t n, uint32_t seed)
{
    using util_detail::hashMix;
    uint32_t a = 0x9e3779b9u;
    uint32_t b = 0x9e3779b9u + n;
    uint32_t c = seed;
    uint32_t p = 0;
    uint32_t r = n;

    while (r >= 9) {
        a += word(p);
        b += word(p + 1);
        c += word(p + 2);
        hashMix(a, b, c);
        a += word(p + 3);
        b += word(p + 4);
        c += word(p + 5);
        hashMix(a, b, c);
        a += word(p + 6);
        b += word(p + 7);
        c += word(p + 8);
        hashMix(a, b, c);
        p += 9;
        r -= 9;
    }

    // The tail is taken in groups from the back: 6-7, then 3-5, then 0-2.
    if (r >= 7) {
        if (r == 8)
            b += word(p + 7);
        a += word(p + 6);
        hashMix(a, b, c);
    }
    if (r >= 4) {
        if (r >= 6)
            c += word(p + 5);
        if (r >= 5)
            b += word(p + 4);
        a += word(p + 3);
        hashMix(a, b, c);
    }
    if (r >= 1) {
        if (r >= 3)
            c += word(p + 2);
        if (r >= 2)
            b += word(p + 1);
        a += word(p);
        hashMix(a, b, c);
    }
    return c;
}

// Hash of n words, seeded; chain hashes by passing one result as the next
// seed.  Zero words answer the seed unchanged.
uint32_t util_hashWords(const uint32_t* words, uint32_t n, uint32_t seed);

// Same hash over signed words (zones, value vectors): the bit patterns count.
inline uint32_t util_hashWords(const int32_t* words, uint32_t n, uint32_t seed)
{
    return util_hashWords(reinterpret_cast<const uint32_t*>(words), n, seed);
}

// Copies n words from src to dst; the ranges must not overlap.
void util_copyWords(int32_t* dst, const int32_t* src, uint32_t n);

// Copies the n words of a matrix: the word loop below 200 words, the
// system's block copy from 200 words on, where it is faster.
void util_copyMatrixWords(int32_t* dst, const int32_t* src, uint32_t n);

// Sets n words of dst to value.
void util_fillWords(int32_t* dst, uint32_t n, int32_t value);

// True when the n words of a and b are equal one by one (true for n = 0).
bool util_equalWords(const int32_t* a, const int32_t* b, uint32_t n);
