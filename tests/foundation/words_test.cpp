/*
 * Checks the word helpers: the word hash against a plain reference written here, and the copy,
 * fill and equality helpers against buffers with guard words. The reference keeps three words a, b
 * and c and adds input words into them three at a time, mixing after each three. It takes full
 * nine-word rounds first, then the remaining zero to eight words, and returns c as the hash.
 */
#include "foundation/words.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <vector>

namespace {

// A second, deliberately plain rendering of the hash: the nine-word rounds
// as three groups of three, the tail as groups taken from the back.

struct State
{
    uint32_t a, b, c;
};

// Runs the nine table steps in order. Each step subtracts two words from the target and xors in
// one of them shifted left or right.
void mixState(State& s)
{
    const struct
    {
        int target;
        int x;
        int y;
        int shift;
        bool left;
    } steps[] = {
        {0, 1, 2, 13, false}, {1, 2, 0, 8, true},  {2, 0, 1, 13, false}, {0, 1, 2, 12, false}, {1, 2, 0, 16, true},
        {2, 0, 1, 5, false},  {0, 1, 2, 3, false}, {1, 2, 0, 10, true},  {2, 0, 1, 15, false},
    };
    // Lets the table indices 0, 1 and 2 name a, b and c.
    uint32_t* v[3] = {&s.a, &s.b, &s.c};
    for (const auto& st : steps) {
        // t -= x; t -= y; t ^= y shifted
        *v[st.target] -= *v[st.x];
        *v[st.target] -= *v[st.y];
        *v[st.target] ^= st.left ? (*v[st.y] << st.shift) : (*v[st.y] >> st.shift);
    }
}

uint32_t referenceHash(const std::vector<uint32_t>& k, uint32_t seed)
{
    const uint32_t n = static_cast<uint32_t>(k.size());
    // The word count enters through b and the seed through c.
    State s{0x9e3779b9u, 0x9e3779b9u + n, seed};
    size_t i = 0;
    while (k.size() - i >= 9) {
        for (int group = 0; group < 3; ++group) {
            s.a += k[i];
            s.b += k[i + 1];
            s.c += k[i + 2];
            mixState(s);
            i += 3;
        }
    }
    const size_t r = k.size() - i;
    // Groups from the back: first index of the group and how many words.
    const struct
    {
        size_t first;
        size_t minimum;
    } groups[] = {{6, 7}, {3, 4}, {0, 1}};
    for (const auto& g : groups) {
        if (r < g.minimum) {
            continue;
        }
        uint32_t* slot[3] = {&s.a, &s.b, &s.c};
        for (size_t j = 0; j < 3; ++j) {
            if (g.first + j < r) {
                *slot[j] += k[i + g.first + j];
            }
        }
        mixState(s);
    }
    return s.c;
}

std::vector<uint32_t> wordsOf(uint32_t n)
{
    std::vector<uint32_t> w(n);
    // A fixed start makes the words repeatable, so a shorter list is always a prefix of a longer
    // one.
    uint32_t x = 0x12345678u;
    for (auto& v : w) {
        x = x * 1103515245u + 12345u;
        v = x;
    }
    return w;
}

TEST(HashWords, MatchesTheReferenceForEveryTailAndRoundCount)
{
    for (uint32_t seed : {0u, 1u, 0xdeadbeefu}) {
        // Lengths 0 to 20 reach two full rounds and every tail length from 0 to 8.
        for (uint32_t n = 0; n <= 20; ++n) {
            const auto w = wordsOf(n);
            EXPECT_EQ(referenceHash(w, seed), util_hashWords(w.data(), n, seed)) << "n=" << n << " seed=" << seed;
            // The same words handed over one by one, stored back to front.
            const std::vector<uint32_t> reversed(w.rbegin(), w.rend());
            // The accessor reads the reversed copy from its far end, so index k still gives w[k],
            // and the accessor form must hash the same.
            EXPECT_EQ(referenceHash(w, seed),
                      util_hashWordsOf([&reversed, n](uint32_t k) { return reversed[n - 1 - k]; }, n, seed))
                << "n=" << n << " seed=" << seed;
        }
    }
}

TEST(HashWords, ZeroWordsAnswerTheSeed)
{
    for (uint32_t seed : {0u, 1u, 0x9e3779b9u, 0xffffffffu}) {
        EXPECT_EQ(seed, util_hashWords(static_cast<const uint32_t*>(nullptr), 0, seed));
    }
}

TEST(HashWords, SeedAndEveryWordEnterTheValue)
{
    const auto w = wordsOf(20);
    // These lengths cover a tail alone, one round alone, a round with a tail, and two rounds with
    // a tail.
    for (uint32_t n : {1u, 8u, 9u, 10u, 20u}) {
        const uint32_t h = util_hashWords(w.data(), n, 0);
        EXPECT_NE(h, util_hashWords(w.data(), n, 1)) << n;
        for (uint32_t i = 0; i < n; ++i) {
            auto changed = w;
            // Flipping the lowest bit of any one word must change the value.
            changed[i] ^= 1u;
            EXPECT_NE(h, util_hashWords(changed.data(), n, 0)) << "n=" << n << " word " << i;
        }
    }
}

TEST(HashWords, NineWordsAreOneRoundWithoutTail)
{
    // Nine words: three add-and-mix steps and nothing after them, so the
    // value does not depend on any word past the ninth.
    auto w = wordsOf(10);
    const uint32_t h = util_hashWords(w.data(), 9, 7);
    w[9] = ~w[9];
    EXPECT_EQ(h, util_hashWords(w.data(), 9, 7));
    State s{0x9e3779b9u, 0x9e3779b9u + 9, 7};
    for (int i = 0; i < 9; i += 3) {
        s.a += w[i];
        s.b += w[i + 1];
        s.c += w[i + 2];
        mixState(s);
    }
    EXPECT_EQ(s.c, h);
}

TEST(HashWords, SignedWordsHashTheirBitPatterns)
{
    // Each signed value has the same bit pattern as the unsigned value beside it.
    const int32_t s[] = {-1, 0, 0x7fffffff, INT32_MIN};
    const uint32_t u[] = {0xffffffffu, 0u, 0x7fffffffu, 0x80000000u};
    EXPECT_EQ(util_hashWords(u, 4, 3), util_hashWords(s, 4, 3));
}

TEST(WordArrays, CopyAndFillTouchExactlyNWords)
{
    constexpr int32_t guard = -7;
    // Around the steps of sixteen words, with the odd first word or not.
    for (uint32_t n : {0u, 1u, 2u, 3u, 8u, 9u, 15u, 16u, 17u, 18u, 31u, 32u, 33u, 121u, 199u, 200u, 201u}) {
        std::vector<int32_t> src(n);
        for (uint32_t i = 0; i < n; ++i) {
            src[i] = static_cast<int32_t>(i * 3 + 1);
        }
        // One guard word on each side catches any write before or after the n words.
        std::vector<int32_t> dst(n + 2, guard);
        util_copyWords(dst.data() + 1, src.data(), n);
        EXPECT_EQ(guard, dst.front()) << n;
        EXPECT_EQ(guard, dst.back()) << n;
        EXPECT_TRUE(std::equal(src.begin(), src.end(), dst.begin() + 1)) << n;

        std::vector<int32_t> matrix(n + 2, guard);
        util_copyMatrixWords(matrix.data() + 1, src.data(), n);
        // The matrix copy must leave the same words as the plain copy, guards included.
        EXPECT_EQ(dst, matrix) << n;

        std::vector<int32_t> filled(n + 2, guard);
        util_fillWords(filled.data() + 1, n, 42);
        EXPECT_EQ(guard, filled.front()) << n;
        EXPECT_EQ(guard, filled.back()) << n;
        for (uint32_t i = 0; i < n; ++i) {
            EXPECT_EQ(42, filled[i + 1]) << n;
        }
    }
}

TEST(WordArrays, EqualWordsFindsADifferenceAnywhere)
{
    EXPECT_TRUE(util_equalWords(nullptr, nullptr, 0));
    // Lengths around the eight-word blocks, a difference at each position.
    for (uint32_t n : {1u, 7u, 8u, 9u, 16u, 17u}) {
        std::vector<int32_t> a(n), b(n);
        for (uint32_t i = 0; i < n; ++i) {
            a[i] = b[i] = static_cast<int32_t>(i) - 4;
        }
        EXPECT_TRUE(util_equalWords(a.data(), b.data(), n)) << n;
        for (uint32_t i = 0; i < n; ++i) {
            // Flips the sign bit of word i. A prefix of i words ends before that word and still
            // compares equal, and the word is restored before the next position.
            b[i] ^= INT32_MIN;
            EXPECT_FALSE(util_equalWords(a.data(), b.data(), n)) << "n=" << n << " at " << i;
            EXPECT_TRUE(util_equalWords(a.data(), b.data(), i)) << "prefix " << i;
            b[i] = a[i];
        }
    }
}

}  // namespace
