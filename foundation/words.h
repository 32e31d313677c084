// The 32-bit word hash used by every hashed structure, and the word-array
// copy, fill and comparison helpers.
#pragma once

#include <cstdint>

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
