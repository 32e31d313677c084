// The minimal constraint graph of a closed matrix, as a dim x dim bit
// matrix: the constraints that the others do not imply, which are enough to
// close back to the zone.  The sparse packed forms store it; subtraction,
// the diagram conversion and the state texts use it on its own.
#pragma once

#include <cstddef>
#include <cstdint>

#include "zones/bounds.h"

// The words of a dim x dim bit matrix, ceil(dim * dim / 32): the graph of
// zone_minimalGraph and the bit-matrix packed forms.
constexpr uint32_t zone_graphWords(uint32_t dim)
{
    return static_cast<uint32_t>((static_cast<uint64_t>(dim) * dim + 31) / 32);
}

// The bit of x_i - x_j in a dim x dim bit matrix: bit k % 32 of word k / 32.
constexpr size_t zone_graphBit(uint32_t dim, size_t i, size_t j)
{
    return i * dim + j;
}

// Marks in a dim x dim bit matrix (zone_graphBit) the constraints of the
// minimal constraint graph of a closed, non-empty matrix; answers their
// number.  bitsOut holds zone_graphWords(dim) words (at least one).
uint32_t zone_minimalGraph(const RawBound* dbm, uint32_t dim, uint32_t* bitsOut);
