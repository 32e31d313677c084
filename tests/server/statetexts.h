// State texts for the server tests, written from their parts in the form the
// server prints and reads: one location number per process and ".", one
// group i, j, w, "." per constraint x_i - x_j ~ c with w = 2c for "<= c" and
// 2c + 1 for "< c", then ".", one value per integer variable and ".".  The
// tests spell a request or an expected reply as its parts with stateText;
// malformed texts stay literals.  Independent of the server code on purpose:
// it is what that code's output is compared with.
#ifndef TESTS_SERVER_STATETEXTS_H
#define TESTS_SERVER_STATETEXTS_H

#include <cstdint>
#include <string>
#include <vector>

// One constraint as the text carries it; w is the number on its third line.
struct TextConstraint
{
    int32_t i;
    int32_t j;
    int64_t w;
};

// x_i - x_j <= c.
inline TextConstraint atMost(int32_t i, int32_t j, int32_t c)
{
    return {i, j, 2 * static_cast<int64_t>(c)};
}

// x_i - x_j < c.
inline TextConstraint below(int32_t i, int32_t j, int32_t c)
{
    return {i, j, 2 * static_cast<int64_t>(c) + 1};
}

inline std::string stateText(const std::vector<int32_t>& locations, const std::vector<TextConstraint>& constraints,
                             const std::vector<int32_t>& values)
{
    std::string text;
    for (int32_t location : locations)
        text += std::to_string(location) + "\n";
    text += ".\n";
    for (const TextConstraint& c : constraints)
        text += std::to_string(c.i) + "\n" + std::to_string(c.j) + "\n" + std::to_string(c.w) + "\n.\n";
    text += ".\n";
    for (int32_t value : values)
        text += std::to_string(value) + "\n";
    text += ".\n";
    return text;
}

#endif
