/*
 * Word-array helpers: the array hash hands each word to the header's word-at-a-time template. Copy
 * and compare unroll into blocks of eight, and the matrix copy chooses between the word loop and
 * memcpy by size.
 */
#include <cstring>

#include "foundation/words.h"

uint32_t util_hashWords(const uint32_t* words, uint32_t n, uint32_t seed)
{
    // The lambda reads word k straight from the array, so this and util_hashWordsOf over the same
    // words give the same hash.
    return util_hashWordsOf([words](uint32_t k) { return words[k]; }, n, seed);
}

void util_copyWords(int32_t* dst, const int32_t* src, uint32_t n)
{
    // An odd count copies one word first so the rest is whole pairs: n = 37 copies 1 word, then 18
    // pairs as two blocks of eight (32 words) and 2 single pairs (4 words).
    if (n & 1) {
        *dst++ = *src++;
    }
    uint32_t pairs = n >> 1;
    // Eight pairs a step while eight remain: the compiler moves them as
    // four vector words.
    for (; pairs >= 8; pairs -= 8) {
        for (int k = 0; k < 16; ++k)
            dst[k] = src[k];
        dst += 16;
        src += 16;
    }
    for (; pairs > 0; --pairs) {
        dst[0] = src[0];
        dst[1] = src[1];
        dst += 2;
        src += 2;
    }
}

void util_fillWords(int32_t* dst, uint32_t n, int32_t value)
{
    for (; n > 0; --n) {
        *dst++ = value;
    }
}

bool util_equalWords(const int32_t* a, const int32_t* b, uint32_t n)
{
    // Blocks of eight keep the loop branch off the per-word path.
    for (; n >= 8; n -= 8, a += 8, b += 8) {
        // The OR of the eight XORs is zero only when every pair of words in the block matches.
        if (((a[0] ^ b[0]) | (a[1] ^ b[1]) | (a[2] ^ b[2]) | (a[3] ^ b[3]) | (a[4] ^ b[4]) | (a[5] ^ b[5]) |
             (a[6] ^ b[6]) | (a[7] ^ b[7])) != 0) {
            return false;
        }
    }
    for (; n > 0; --n) {
        if (*a++ != *b++) {
            return false;
        }
    }
    return true;
}

void util_copyMatrixWords(int32_t* dst, const int32_t* src, uint32_t n)
{
    if (n < 200)
        util_copyWords(dst, src, n);
    else
        std::memcpy(dst, src, static_cast<size_t>(n) * sizeof(int32_t));
}
