#include <cctype>
#include <ostream>
#include <climits>
#include <iostream>

#include "model/errors.h"
#include "server/lineio.h"

namespace {
std::istream* input = &std::cin;
std::ostream* output = &std::cout;
}

std::istream& serverInput()
{
    return *input;
}
std::ostream& serverOutput()
{
    return *output;
}

void setServerStreams(std::istream& in, std::ostream& out)
{
    input = &in;
    output = &out;
}

bool readLine(std::string& line, std::size_t limit)
{
    line.clear();
    std::istream& in = serverInput();
    std::streambuf* buf = in.rdbuf();
    bool any = false;
    for (;;) {
        int c = buf->sbumpc();
        if (c == std::char_traits<char>::eof()) {
            in.setstate(std::ios::eofbit);
            return any;
        }
        any = true;
        if (c == '\n')
            return true;
        if (line.size() < limit)
            line.push_back(static_cast<char>(c));
    }
}

std::string readRequestLine()
{
    std::string line;
    readLine(line, requestLineLimit);
    return line;
}

int readChar()
{
    std::istream& in = serverInput();
    std::streambuf* buf = in.rdbuf();
    int c;
    do {
        c = buf->sbumpc();
        if (c == std::char_traits<char>::eof()) {
            in.setstate(std::ios::eofbit);
            return c;
        }
    } while (c == '\r');
    return c;
}

bool readTextBlock(std::ostream& text)
{
    const int eof = std::char_traits<char>::eof();
    int window[3];
    for (int& c : window) {
        c = readChar();
        if (c == eof)
            return false;
    }
    // Gathered first and written at once: a model may be megabytes long.
    std::string block;
    while (!(window[0] == '\n' && window[1] == '.' && window[2] == '\n')) {
        block.push_back(static_cast<char>(window[0]));
        window[0] = window[1];
        window[1] = window[2];
        window[2] = readChar();
        if (window[2] == eof) {
            text.write(block.data(), static_cast<std::streamsize>(block.size()));
            return false;
        }
    }
    block.push_back('\n');
    text.write(block.data(), static_cast<std::streamsize>(block.size()));
    return true;
}

int32_t parseInteger(const std::string& line)
{
    // Not read up to a NUL byte: a line holding one is malformed.
    if (line.find('\0') != std::string::npos)
        throw ProtocolError("Bad integer value");
    std::size_t i = 0;
    while (i < line.size() && std::isspace(static_cast<unsigned char>(line[i])))
        ++i;
    bool negative = false;
    if (i < line.size() && (line[i] == '+' || line[i] == '-'))
        negative = line[i++] == '-';
    if (i >= line.size() || !std::isdigit(static_cast<unsigned char>(line[i])))
        throw ProtocolError("Bad integer value");
    // Accumulate the magnitude in 64 bits; anything beyond 32 bits is refused.
    int64_t magnitude = 0;
    while (i < line.size() && std::isdigit(static_cast<unsigned char>(line[i]))) {
        magnitude = magnitude * 10 + (line[i++] - '0');
        if (magnitude > int64_t(INT32_MAX) + 1)
            throw ProtocolError("Bad integer value");
    }
    int64_t value = negative ? -magnitude : magnitude;
    if (value > INT32_MAX)
        throw ProtocolError("Bad integer value");
    return static_cast<int32_t>(value);
}

bool parseBoolean(char c)
{
    switch (c) {
    case 'T':
    case '1':
        return true;
    case 'F':
    case '0':
        return false;
    default:
        throw ProtocolError("Protocol violation: T, F, 0 or 1 expected");
    }
}

bool parseBoolean(const std::string& value)
{
    if (value.empty() || value.find('\0') != std::string::npos)
        return parseBoolean('\0');
    return parseBoolean(value[0]);
}

void writeErrorReply(const char* message)
{
    std::string text(message);
    for (char& c : text)
        if (c == '\n')
            c = ' ';
    serverOutput() << "error\n" << text << "\n.\n";
}
