#include <cstring>

#include "foundation/words.h"

namespace {

// The mixing step of the lookup2 hash, on unsigned values with logical shifts.
inline void mix(uint32_t& a, uint32_t& b, uint32_t& c)
{
    a -= b;
    a -= c;
    a ^= c >> 13;
    b -= c;
    b -= a;
    b ^= a << 8;
    c -= a;
    c -= b;
    c ^= b >> 13;
    a -= b;
    a -= c;
    a ^= c >> 12;
    b -= c;
    b -= a;
    b ^= a << 16;
    c -= a;
    c -= b;
    c ^= b >> 5;
    a -= b;
    a -= c;
    a ^= c >> 3;
    b -= c;
    b -= a;
    b ^= a << 10;
    c -= a;
    c -= b;
    c ^= b >> 15;
}

}  // namespace

uint32_t util_hashWords(const uint32_t* words, uint32_t n, uint32_t seed)
{
    uint32_t a = 0x9e3779b9u;
    uint32_t b = 0x9e3779b9u + n;
    uint32_t c = seed;
    const uint32_t* p = words;
    uint32_t r = n;

    while (r >= 9) {
        a += p[0];
        b += p[1];
        c += p[2];
        mix(a, b, c);
        a += p[3];
        b += p[4];
        c += p[5];
        mix(a, b, c);
        a += p[6];
        b += p[7];
        c += p[8];
        mix(a, b, c);
        p += 9;
        r -= 9;
    }

    // The tail is taken in groups from the back: 6-7, then 3-5, then 0-2.
    if (r >= 7) {
        if (r == 8)
            b += p[7];
        a += p[6];
        mix(a, b, c);
    }
    if (r >= 4) {
        if (r >= 6)
            c += p[5];
        if (r >= 5)
            b += p[4];
        a += p[3];
        mix(a, b, c);
    }
    if (r >= 1) {
        if (r >= 3)
            c += p[2];
        if (r >= 2)
            b += p[1];
        a += p[0];
        mix(a, b, c);
    }
    return c;
}

void util_copyWords(int32_t* dst, const int32_t* src, uint32_t n)
{
    if (n & 1) {
        *dst++ = *src++;
    }
    for (n >>= 1; n > 0; --n) {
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
