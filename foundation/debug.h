// Debugging printers: sizes, word arrays, bit patterns and bit sets, with
// terminal colours marking bit groups and differences.  Each printer has a
// stream form and a form on a C file handle.  None of them is protocol output.
#pragma once

#include <cstdint>
#include <cstdio>
#include <iosfwd>

namespace io {

inline constexpr const char* colourBlue = "\033[0;34m";
inline constexpr const char* colourRed = "\033[0;31m";
inline constexpr const char* colourBoldRed = "\033[1;31m";
inline constexpr const char* colourReset = "\033[0;0m";

}  // namespace io

// A size in bytes: "999B" below 1000, else one decimal of kB, MB, GB or TB.
void util_printSize(std::ostream& out, uint64_t bytes);
void util_printSize(FILE* file, uint64_t bytes);

// "label: NB", followed by "\t= " and the short size above 1024 bytes, and
// a newline.
void util_printSizeLine(std::ostream& out, const char* label, uint64_t bytes);
void util_printSizeLine(FILE* file, const char* label, uint64_t bytes);

// The 32 bits of word, least significant first; bits 5 to 8 of every group
// of eight in blue.
void util_printBits(std::ostream& out, uint32_t word);
void util_printBits(FILE* file, uint32_t word);

// The bits of a, those that differ from b in red.
void util_printBitsDiff(std::ostream& out, uint32_t a, uint32_t b);
void util_printBitsDiff(FILE* file, uint32_t a, uint32_t b);

// The bits of n words, separated by blanks.
void util_printBitWords(std::ostream& out, const uint32_t* words, uint32_t n);
void util_printBitWords(FILE* file, const uint32_t* words, uint32_t n);

// Two lines: the words of a marked against b, then those of b against a.
void util_printBitWordsDiff(std::ostream& out, const uint32_t* a, const uint32_t* b, uint32_t n);
void util_printBitWordsDiff(FILE* file, const uint32_t* a, const uint32_t* b, uint32_t n);

// "(n)[ v1 v2 ... ]" with the values in decimal.
void util_printPointers(std::ostream& out, const void* const* values, uint32_t n);
void util_printPointers(FILE* file, const void* const* values, uint32_t n);
void util_printDoubles(std::ostream& out, const double* values, uint32_t n);
void util_printDoubles(FILE* file, const double* values, uint32_t n);

// "[ a... ]\n[ b... ]\n" with the words that differ in bold red.
void util_printArraysDiff(std::ostream& out, const int32_t* a, const int32_t* b, uint32_t n);
void util_printArraysDiff(FILE* file, const int32_t* a, const int32_t* b, uint32_t n);

// "(nwords){ i j ... }": the index of every set bit, word * 32 + bit.
void util_printBitSet(std::ostream& out, const uint32_t* words, uint32_t nwords);
void util_printBitSet(FILE* file, const uint32_t* words, uint32_t nwords);
