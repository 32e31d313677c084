/*
 * Checks the text written by the debug printers for byte sizes, bit patterns, arrays and bit sets,
 * and by io::FileStreamBuffer. Two helpers capture output, one from a std::ostream and one through
 * a temporary file from a FILE*, so one expected string checks both overloads of a printer.
 * coloured builds the expected colour codes from short patterns.
 */
#include "foundation/debug.h"
#include "foundation/streambuffer.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <functional>
#include <ostream>
#include <sstream>
#include <string>

namespace {

// Runs the printer on a string stream and returns everything it wrote.
std::string printed(const std::function<void(std::ostream&)>& print)
{
    std::ostringstream out;
    print(out);
    return out.str();
}

std::string printedOnFile(const std::function<void(FILE*)>& print)
{
    // The C library removes this file when it is closed. If it cannot be opened, the test is
    // marked failed and goes on, and the empty result also fails the caller's comparison.
    FILE* file = std::tmpfile();
    if (file == nullptr) {
        ADD_FAILURE() << "no temporary file";
        return "";
    }
    print(file);
    // Writing left the position at the end, so reading must start again from the beginning.
    std::rewind(file);
    std::string text;
    for (int ch; (ch = std::fgetc(file)) != EOF;) {
        text += static_cast<char>(ch);
    }
    std::fclose(file);
    return text;
}

TEST(PrintSize, Table)
{
    struct Case
    {
        uint64_t bytes;
        const char* text;
    };
    // Units step up once the value reaches 1000 of the current unit, but each step divides by
    // 1024. So 1023999 bytes is 999.999kB, shown as 1000.0kB, while 1024000 bytes is exactly
    // 1000kB and moves on to 0.977MB, shown as 1.0MB. Plain bytes have no fraction, and 2^60 bytes
    // is 2^20 TB.
    const Case cases[] = {
        {0, "0B"},
        {999, "999B"},
        {1000, "1.0kB"},  // the rounded fraction carries
        {1023, "1.0kB"},
        {1024, "1.0kB"},
        {1500, "1.5kB"},
        {1023999, "1000.0kB"},
        {1024000, "1.0MB"},
        {1048576, "1.0MB"},
        {1572864, "1.5MB"},
        {16777216, "16.0MB"},
        {4294967295u, "4.0GB"},
        {5368709120u, "5.0GB"},
        {3298534883328u, "3.0TB"},
        {uint64_t(1) << 60, "1048576.0TB"},  // terabytes are the largest unit
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.text, printed([&](std::ostream& o) { util_printSize(o, c.bytes); })) << c.bytes;
    }
}

TEST(PrintSize, LineAddsTheShortFormAboveOneKilobyte)
{
    struct Case
    {
        uint64_t bytes;
        const char* text;
    };
    // The tab and the short form appear only above 1024 bytes: 1024 prints the bytes alone, and
    // 1025 adds 1.0kB.
    const Case cases[] = {
        {0, "Label: 0B\n"},
        {1024, "Label: 1024B\n"},
        {1025, "Label: 1025B\t= 1.0kB\n"},
        {1536, "Label: 1536B\t= 1.5kB\n"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.text, printed([&](std::ostream& o) { util_printSizeLine(o, "Label", c.bytes); }));
        EXPECT_EQ(c.text, printedOnFile([&](FILE* f) { util_printSizeLine(f, "Label", c.bytes); }));
    }
}

// Expected colour text from a short pattern: r reset, b blue, R red, X bold red.
std::string coloured(const std::string& pattern)
{
    std::string out;
    for (char ch : pattern) {
        switch (ch) {
        case 'r':
            out += "\033[0;0m";
            break;
        case 'b':
            out += "\033[0;34m";
            break;
        case 'R':
            out += "\033[0;31m";
            break;
        case 'X':
            out += "\033[1;31m";
            break;
        default:
            out += ch;
        }
    }
    return out;
}

// One byte of zero bits: the four low bits in the reset colour, then the four high bits in blue.
const std::string zeroByte = "r0r0r0r0b0b0b0b0";

TEST(PrintBits, GroupsOfEightWithTheUpperHalfBlue)
{
    // Bits run from the least significant upward with no separators, and one reset code ends the
    // word. So 0xf1 shows as 1000 then 1111, and the top byte 0x80 shows as 0000 0001.
    EXPECT_EQ(coloured("r1r0r0r0b1b1b1b1" + zeroByte + zeroByte + "r0r0r0r0b0b0b0b1" + "r"),
              printed([](std::ostream& o) { util_printBits(o, 0x800000f1u); }));
    // Bit 1 differs from b; it is red instead of its group colour.
    EXPECT_EQ(coloured("r1R0r0r0b0b0b0b0" + zeroByte + zeroByte + "r0r0r0r0b0b0R0b0" + "r"),
              printed([](std::ostream& o) { util_printBitsDiff(o, 0x1u, 0x40000003u); }));
    EXPECT_EQ(coloured("r0r0r0r0b0b0b0b0" + zeroByte + zeroByte + zeroByte + "r"),
              printedOnFile([](FILE* f) { util_printBitsDiff(f, 0u, 0u); }));
}

TEST(PrintBits, WordArrays)
{
    const uint32_t a[] = {1u, 0u};
    const uint32_t b[] = {0u, 0u};
    const std::string one = "r1r0r0r0b0b0b0b0" + zeroByte + zeroByte + zeroByte + "r";
    const std::string oneRed = "R1r0r0r0b0b0b0b0" + zeroByte + zeroByte + zeroByte + "r";
    const std::string zero = zeroByte + zeroByte + zeroByte + zeroByte + "r";
    const std::string zeroRed = "R0r0r0r0b0b0b0b0" + zeroByte + zeroByte + zeroByte + "r";
    // Words are joined by one space with no final newline, and a count of zero prints nothing at
    // all.
    EXPECT_EQ(coloured(one + " " + zero), printed([&](std::ostream& o) { util_printBitWords(o, a, 2); }));
    EXPECT_EQ("", printed([&](std::ostream& o) { util_printBitWords(o, a, 0); }));
    // The diff form prints each array on its own line and marks the differing bit 0 of word 0 in
    // red on both lines.
    EXPECT_EQ(coloured(oneRed + " " + zero + "\n" + zeroRed + " " + zero + "\n"),
              printed([&](std::ostream& o) { util_printBitWordsDiff(o, a, b, 2); }));
}

TEST(PrintArrays, ValuesAndDifferences)
{
    const void* pointers[] = {nullptr, reinterpret_cast<const void*>(uintptr_t(4096))};
    const double doubles[] = {1.5, -2.0};
    const int32_t a[] = {1, 2, -3};
    const int32_t b[] = {1, 5, -3};
    const uint32_t bits[] = {5u, 1u};
    const uint32_t none[] = {0u};

    struct Case
    {
        std::string text;
        std::function<void(std::ostream&)> print;
    };
    // A null pointer prints as 0 and -2.0 prints as -2. The diff form has no count; it puts the
    // bold red code before the unequal element's space and a reset after it. A bit set lists the
    // indices of set bits across all the words, where bit 0 of word 1 counts as 32, and its count
    // is the number of words.
    const Case cases[] = {
        {"(2)[ 0 4096 ]", [&](std::ostream& o) { util_printPointers(o, pointers, 2); }},
        {"(0)[ ]", [&](std::ostream& o) { util_printPointers(o, pointers, 0); }},
        {"(2)[ 1.5 -2 ]", [&](std::ostream& o) { util_printDoubles(o, doubles, 2); }},
        {coloured("[ 1X 2r -3 ]\n[ 1X 5r -3 ]\n"), [&](std::ostream& o) { util_printArraysDiff(o, a, b, 3); }},
        {"[ ]\n[ ]\n", [&](std::ostream& o) { util_printArraysDiff(o, a, b, 0); }},
        {"(2){ 0 2 32 }", [&](std::ostream& o) { util_printBitSet(o, bits, 2); }},
        {"(1){ }", [&](std::ostream& o) { util_printBitSet(o, none, 1); }},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.text, printed(c.print));
    }
    EXPECT_EQ("(2){ 0 2 32 }", printedOnFile([&](FILE* f) { util_printBitSet(f, bits, 2); }));
    EXPECT_EQ("(2)[ 1.5 -2 ]", printedOnFile([&](FILE* f) { util_printDoubles(f, doubles, 2); }));
}

TEST(FileStreamBuffer, WritesThroughToTheHandle)
{
    EXPECT_EQ("line 1\nx=42\n", printedOnFile([](FILE* f) {
                  io::FileStreamBuffer buffer(f);
                  std::ostream out(&buffer);
                  out << "line " << 1 << '\n' << "x=" << 42 << std::endl;
                  EXPECT_TRUE(out.good());
              }));
}

TEST(FileStreamBuffer, AFailingHandleMakesTheStreamBad)
{
    // The file is opened only for reading, so the write through the buffer fails and the stream is
    // expected to report bad.
    FILE* file = std::fopen("/dev/null", "r");
    ASSERT_NE(nullptr, file);
    {
        io::FileStreamBuffer buffer(file);
        std::ostream out(&buffer);
        out << 'x';
        EXPECT_TRUE(out.bad());
    }
    std::fclose(file);
}

}  // namespace
