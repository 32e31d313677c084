/*
 * Moves protocol bytes between the client and the handlers, reading without allocating. Input is
 * taken a character at a time from the input stream's buffer into fixed arrays. Output goes
 * straight to the client stream, or, while a ReplyComposition lives, into the shared Reply buffer,
 * which commit copies out whole. pendingParts is a two-slot queue of what the current request
 * still holds: expectRequest fills it, the readers tick parts off as they finish, and
 * skipUnreadRequest consumes whatever is left. Error replies are written character by character,
 * so they can still be sent after memory ran out.
 */
#include <cctype>
#include <climits>
#include <cstring>
#include <iostream>
#include <ostream>
#include <streambuf>

#include "model/errors.h"
#include "server/lineio.h"
#include "server/replybuffer.h"

namespace {
std::istream* input = &std::cin;
std::ostream* output = &std::cout;

// Collects a reply. With badbit in the stream's exception mask, an exception thrown by the buffer
// during a write, such as std::bad_alloc, leaves the write rather than only marking the stream
// bad.
struct Reply
{
    ReplyBuffer buffer;
    std::ostream stream{&buffer};
    bool composing = false;
    Reply() { stream.exceptions(std::ios::badbit); }
};

Reply& reply()
{
    static Reply r;
    return r;
}

// The front slot is the next part expected; None in front means nothing is left to skip.
RequestPart pendingParts[2] = {RequestPart::None, RequestPart::None};

// The request line reader's own buffer: reading a line allocates nothing.
char requestLine[requestLineLimit + 1];
}  // namespace

std::istream& serverInput()
{
    return *input;
}

std::ostream& serverOutput()
{
    Reply& r = reply();
    return r.composing ? r.stream : *output;
}

std::ostream& clientOutput()
{
    return *output;
}

void setServerStreams(std::istream& in, std::ostream& out)
{
    input = &in;
    output = &out;
}

ReplyComposition::ReplyComposition()
{
    Reply& r = reply();
    r.buffer.empty();
    // Drops a badbit left by a write that failed in an earlier composition, so this reply can be
    // written.
    r.stream.clear();
    r.composing = true;
}

ReplyComposition::~ReplyComposition()
{
    Reply& r = reply();
    // This also runs after commit, when the buffer is already empty; without a commit, this is
    // what drops the reply.
    r.composing = false;
    r.buffer.empty();
}

void ReplyComposition::commit()
{
    Reply& r = reply();
    r.buffer.writeTo(*output);
    r.buffer.empty();
}

bool readLine(char* buffer, std::size_t limit, std::size_t& length)
{
    length = 0;
    std::istream& in = serverInput();
    std::streambuf* buf = in.rdbuf();
    bool any = false;
    for (;;) {
        int c = buf->sbumpc();
        if (c == std::char_traits<char>::eof()) {
            in.setstate(std::ios::eofbit);
            // True when a last line has no newline: "quit" followed by end of input gives true
            // with length 4, and only the next call answers false.
            return any;
        }
        any = true;
        if (c == '\n')
            return true;
        // Characters past the limit are still consumed, so the next read starts on the following
        // line; a carriage return is kept like any other character.
        if (length < limit)
            buffer[length++] = static_cast<char>(c);
    }
}

std::string_view readRequestLine()
{
    std::size_t length = 0;
    // readLine's answer is dropped: at end of input the length stays 0 and the view is empty. The
    // buffer is shared with the skip functions, so any later skip overwrites the text too.
    readLine(requestLine, requestLineLimit, length);
    return std::string_view(requestLine, length);
}

int readChar()
{
    std::istream& in = serverInput();
    std::streambuf* buf = in.rdbuf();
    int c;
    // Carriage returns are dropped so that CRLF line ends still match the "\n.\n" terminator of a
    // text block.
    do {
        c = buf->sbumpc();
        if (c == std::char_traits<char>::eof()) {
            in.setstate(std::ios::eofbit);
            return c;
        }
    } while (c == '\r');
    return c;
}

namespace {

// Reads a text block, appending it to `text` while `text` is not null;
// false when the input ends first.  Memory that runs out stops the copy,
// not the read: the block is read to its end and the failure raised then.
bool scanTextBlock(std::string* text)
{
    const int eof = std::char_traits<char>::eof();
    int window[3];
    for (int& c : window) {
        c = readChar();
        if (c == eof)
            return false;
    }
    bool exhausted = false;
    // For "ab\n.\n" the window goes "ab\n", then "b\n.", then "\n.\n": 'a' and 'b' are kept, and
    // the block's final newline is added after the loop.
    while (!(window[0] == '\n' && window[1] == '.' && window[2] == '\n')) {
        if (text != nullptr) {
            try {
                text->push_back(static_cast<char>(window[0]));
            } catch (const std::bad_alloc&) {
                // Copying stops but reading goes on to the terminator, so the input stays aligned
                // with the next command.
                text = nullptr;
                exhausted = true;
            }
        }
        window[0] = window[1];
        window[1] = window[2];
        window[2] = readChar();
        if (window[2] == eof)
            break;
    }
    if (exhausted)
        throw std::bad_alloc();
    if (window[2] == eof)
        return false;
    if (text != nullptr)
        text->push_back('\n');
    return true;
}

void skipLinesUntilTerminator()
{
    std::size_t length = 0;
    while (readLine(requestLine, requestLineLimit, length))
        if (std::string_view(requestLine, length) == ".")
            return;
}

bool skipLines(long count)
{
    std::size_t length = 0;
    for (long k = 0; k < count; ++k)
        if (!readLine(requestLine, requestLineLimit, length))
            return false;
    return true;
}

void skipStateText()
{
    skipLinesUntilTerminator();
    std::size_t length = 0;
    while (readLine(requestLine, requestLineLimit, length)) {
        if (std::string_view(requestLine, length) == ".")
            break;
        // j, the bound and the group's ".".
        if (!skipLines(3))
            return;
    }
    skipLinesUntilTerminator();
}

void skipEdgeList()
{
    std::size_t length = 0;
    if (!readLine(requestLine, requestLineLimit, length))
        return;
    long count = 0;
    // A count line that does not parse ends the skip there. A count of -1 makes 2*count+1
    // negative, so no further line is read.
    try {
        count = parseInteger(std::string_view(requestLine, length));
    } catch (const ProtocolError&) {
        return;
    }
    // Two lines an edge and ".", but no further than the request's own
    // ".": a count the reader would refuse must not take the requests that
    // follow with it.
    for (long k = 0; k < 2 * count + 1; ++k)
        if (!readLine(requestLine, requestLineLimit, length) || std::string_view(requestLine, length) == ".")
            return;
}

}  // namespace

bool readTextBlock(std::string& text)
{
    struct Ticked
    {
        // A destructor, so the part is ticked off even when std::bad_alloc leaves scanTextBlock
        // after the whole block was read; skipUnreadRequest then does not read it again.
        ~Ticked() { requestPartRead(RequestPart::TextBlock); }
    } ticked;
    text.clear();
    return scanTextBlock(&text);
}

void expectRequest(RequestPart first, RequestPart second)
{
    pendingParts[0] = first;
    pendingParts[1] = second;
}

void requestPartRead(RequestPart part)
{
    // A part read out of order is ignored: after expectRequest(TextBlock, OptionLines), reading a
    // TextBlock leaves OptionLines in front.
    if (pendingParts[0] != part)
        return;
    pendingParts[0] = pendingParts[1];
    pendingParts[1] = RequestPart::None;
}

void forgetUnreadRequest()
{
    expectRequest(RequestPart::None);
}

void skipUnreadRequest()
{
    while (pendingParts[0] != RequestPart::None) {
        const RequestPart part = pendingParts[0];
        // Each part is ticked off before it is skipped, so every turn removes one and the loop
        // ends; at end of input the remaining parts are only dropped.
        requestPartRead(part);
        if (serverInput().eof())
            continue;
        switch (part) {
        case RequestPart::None:
            break;
        case RequestPart::TextBlock:
            scanTextBlock(nullptr);
            break;
        case RequestPart::OptionLines:
            skipLinesUntilTerminator();
            break;
        case RequestPart::StateText:
            skipStateText();
            break;
        case RequestPart::EdgeList:
            skipEdgeList();
            break;
        }
    }
}

int32_t parseInteger(std::string_view line)
{
    // Not read up to a NUL byte: a line holding one is malformed.
    if (line.find('\0') != std::string_view::npos)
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
        // Allowing one past INT32_MAX keeps -2147483648 readable as INT32_MIN; 2147483648 passes
        // here and is refused below as a positive value.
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

bool parseBoolean(std::string_view value)
{
    // An empty value, or one holding a NUL, falls to the '\0' case, which throws the same protocol
    // error as a bad character.
    if (value.empty() || value.find('\0') != std::string_view::npos)
        return parseBoolean('\0');
    return parseBoolean(value[0]);
}

namespace {

void writeOneLine(std::ostream& out, const char* text)
{
    for (const char* c = text; *c != '\0'; ++c)
        out.put(*c == '\n' ? ' ' : *c);
}

}  // namespace

void writeErrorReply(const char* message)
{
    writeErrorReply("", message);
}

void writeErrorReply(const char* prefix, const char* message)
{
    // In runGuarded the composition is destroyed before this runs, so the error goes straight to
    // the client stream.
    std::ostream& out = serverOutput();
    out << "error\n";
    writeOneLine(out, prefix);
    writeOneLine(out, message);
    out << "\n.\n";
}
