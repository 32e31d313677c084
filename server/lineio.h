// Reading the client's requests and writing replies.  All protocol input
// comes through serverInput() and all protocol output goes through
// serverOutput(); tests point them at string streams.  A command line is
// cut at 18 characters and a request line at 98, the rest of a longer line
// discarded; integers are read as "%d" reads them, and one beyond 32 bits
// is refused ("Bad integer value").  An error reply never carries a raw
// newline of its message.  Every handler reads and writes through here.
#ifndef SERVER_LINEIO_H
#define SERVER_LINEIO_H

#include <cstdint>
#include <iosfwd>
#include <string>

std::istream& serverInput();
std::ostream& serverOutput();
void setServerStreams(std::istream& in, std::ostream& out);

// Longest command line and request line the server reads; the rest of a
// longer physical line is discarded.
constexpr std::size_t commandLineLimit = 18;
constexpr std::size_t requestLineLimit = 98;

// Reads one physical line without its newline, keeping at most `limit`
// characters.  Answers false only at end of input with nothing read, so a
// last line without a newline is still seen.
bool readLine(std::string& line, std::size_t limit);

// A request line of at most requestLineLimit characters; at end of input the
// line is empty.
std::string readRequestLine();

// The next input character with carriage returns skipped; at end of input
// answers the last character read (and the stream reports its end).
int readChar();

// Copies the text block that follows a command, up to the line ".", into
// `text` followed by one newline; false when the input ends first.
bool readTextBlock(std::ostream& text);

// The decimal integer at the start of a request line, as "%d" reads it; a
// line holding a NUL byte is refused ("Bad integer value").
int32_t parseInteger(const std::string& line);

// "T"/"1" true, "F"/"0" false.
bool parseBoolean(char c);
// The same for the first character of a value; a value holding a NUL byte
// is refused as a bad character is.
bool parseBoolean(const std::string& value);

// Writes "error", the message with newlines turned into blanks, and ".".
void writeErrorReply(const char* message);

#endif
