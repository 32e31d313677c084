/*
 * Implements the debugging printers: each stream printer writes one value or array, and each FILE
 * form wraps the handle in a stream and calls the stream form through onFile. Bit printers go
 * least significant bit first and put a colour code before every bit, and difference printers mark
 * values against a second value. util_printSize turns a byte count into a short form with a unit,
 * which util_printSizeLine uses for labelled lines.
 */
#include "foundation/debug.h"

#include "foundation/streambuffer.h"

#include <cstdint>
#include <ostream>
#include <utility>

namespace {

// Runs a stream printer on a file handle.
template <typename Print>
void onFile(FILE* file, Print&& print)
{
    io::FileStreamBuffer buffer(file);
    std::ostream out(&buffer);
    std::forward<Print>(print)(out);
}

void printBitsMarked(std::ostream& out, uint32_t word, uint32_t differs)
{
    // A colour code goes before every bit, not only where the colour changes. A bit that differs
    // is red; otherwise bits 0 to 3 of each byte use the reset colour and bits 4 to 7 blue. The
    // closing reset keeps later text uncoloured.
    for (unsigned bit = 0; bit < 32; ++bit) {
        if ((differs >> bit) & 1u) {
            out << io::colourRed;
        } else {
            out << ((bit % 8) < 4 ? io::colourReset : io::colourBlue);
        }
        out << (((word >> bit) & 1u) ? '1' : '0');
    }
    out << io::colourReset;
}

void printWordsDiffLine(std::ostream& out, const int32_t* a, const int32_t* b, uint32_t n)
{
    for (uint32_t i = 0; i < n; ++i) {
        // Only a word that differs is wrapped in bold red and a reset, so equal words print plain.
        if (a[i] != b[i]) {
            out << io::colourBoldRed << ' ' << a[i] << io::colourReset;
        } else {
            out << ' ' << a[i];
        }
    }
}

}  // namespace

void util_printSize(std::ostream& out, uint64_t bytes)
{
    if (bytes < 1000) {
        out << bytes << 'B';
        return;
    }
    static const char* const units[] = {"kB", "MB", "GB", "TB"};
    // Divide until the value before the last division is below 1024000;
    // terabytes are the largest unit.
    unsigned divisions = 0;
    uint64_t unit = 1;
    uint64_t value = bytes;
    uint64_t before;
    do {
        before = value;
        value /= 1024;
        unit *= 1024;
        ++divisions;
    } while (before >= 1024000 && divisions < 4);
    // The remainder is taken in 1/1024ths of the unit, which is 0 to 1023, then rounded to tenths.
    // For 2,000,000 the remainder of 951,424 makes 929, and (929 + 50) / 100 = 9, giving 1.9MB;
    // 1536 bytes give 1.5kB.
    uint64_t tenths = ((bytes - value * unit) / (unit / 1024) + 50) / 100;
    // The rounded remainder reaches 10 from 950 upwards, and that carries into the whole part.
    if (tenths >= 10) {
        // 1000 bytes are 1.0kB, not 0.10kB.
        value += 1;
        tenths = 0;
    }
    // divisions is 1 to 4 here, so units always has the entry; above the terabyte range only the
    // whole part grows.
    out << value << '.' << tenths << units[divisions - 1];
}

void util_printSize(FILE* file, uint64_t bytes)
{
    onFile(file, [&](std::ostream& out) { util_printSize(out, bytes); });
}

void util_printSizeLine(std::ostream& out, const char* label, uint64_t bytes)
{
    out << label << ": " << bytes << 'B';
    // Counts from 1000 to 1024 get no short form here, although util_printSize would give them
    // one.
    if (bytes > 1024) {
        out << "\t= ";
        util_printSize(out, bytes);
    }
    out << '\n';
}

void util_printSizeLine(FILE* file, const char* label, uint64_t bytes)
{
    onFile(file, [&](std::ostream& out) { util_printSizeLine(out, label, bytes); });
}

void util_printBits(std::ostream& out, uint32_t word)
{
    printBitsMarked(out, word, 0);
}

void util_printBits(FILE* file, uint32_t word)
{
    onFile(file, [&](std::ostream& out) { util_printBits(out, word); });
}

void util_printBitsDiff(std::ostream& out, uint32_t a, uint32_t b)
{
    printBitsMarked(out, a, a ^ b);
}

void util_printBitsDiff(FILE* file, uint32_t a, uint32_t b)
{
    onFile(file, [&](std::ostream& out) { util_printBitsDiff(out, a, b); });
}

void util_printBitWords(std::ostream& out, const uint32_t* words, uint32_t n)
{
    for (uint32_t i = 0; i < n; ++i) {
        if (i > 0) {
            out << ' ';
        }
        util_printBits(out, words[i]);
    }
}

void util_printBitWords(FILE* file, const uint32_t* words, uint32_t n)
{
    onFile(file, [&](std::ostream& out) { util_printBitWords(out, words, n); });
}

void util_printBitWordsDiff(std::ostream& out, const uint32_t* a, const uint32_t* b, uint32_t n)
{
    // The second line swaps the roles, so both lines mark the same differing bit positions in red.
    for (int line = 0; line < 2; ++line) {
        const uint32_t* x = line == 0 ? a : b;
        const uint32_t* y = line == 0 ? b : a;
        for (uint32_t i = 0; i < n; ++i) {
            if (i > 0) {
                out << ' ';
            }
            util_printBitsDiff(out, x[i], y[i]);
        }
        out << '\n';
    }
}

void util_printBitWordsDiff(FILE* file, const uint32_t* a, const uint32_t* b, uint32_t n)
{
    onFile(file, [&](std::ostream& out) { util_printBitWordsDiff(out, a, b, n); });
}

void util_printPointers(std::ostream& out, const void* const* values, uint32_t n)
{
    out << '(' << n << ")[";
    for (uint32_t i = 0; i < n; ++i) {
        // Pointers print as their integer value in decimal.
        out << ' ' << reinterpret_cast<uintptr_t>(values[i]);
    }
    out << " ]";
}

void util_printPointers(FILE* file, const void* const* values, uint32_t n)
{
    onFile(file, [&](std::ostream& out) { util_printPointers(out, values, n); });
}

void util_printDoubles(std::ostream& out, const double* values, uint32_t n)
{
    out << '(' << n << ")[";
    for (uint32_t i = 0; i < n; ++i) {
        out << ' ' << values[i];
    }
    out << " ]";
}

void util_printDoubles(FILE* file, const double* values, uint32_t n)
{
    onFile(file, [&](std::ostream& out) { util_printDoubles(out, values, n); });
}

void util_printArraysDiff(std::ostream& out, const int32_t* a, const int32_t* b, uint32_t n)
{
    out << '[';
    printWordsDiffLine(out, a, b, n);
    out << " ]\n[";
    printWordsDiffLine(out, b, a, n);
    out << " ]\n";
}

void util_printArraysDiff(FILE* file, const int32_t* a, const int32_t* b, uint32_t n)
{
    onFile(file, [&](std::ostream& out) { util_printArraysDiff(out, a, b, n); });
}

void util_printBitSet(std::ostream& out, const uint32_t* words, uint32_t nwords)
{
    out << '(' << nwords << "){";
    for (uint32_t w = 0; w < nwords; ++w) {
        for (unsigned bit = 0; bit < 32; ++bit) {
            if ((words[w] >> bit) & 1u) {
                // The index is computed in 64 bits, so word indices past 2^27 do not wrap.
                out << ' ' << (uint64_t(w) * 32 + bit);
            }
        }
    }
    out << " }";
}

void util_printBitSet(FILE* file, const uint32_t* words, uint32_t nwords)
{
    onFile(file, [&](std::ostream& out) { util_printBitSet(out, words, nwords); });
}
