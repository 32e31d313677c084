// Reading the client's requests and writing replies.  All protocol input
// comes through serverInput() and all protocol output goes through
// serverOutput(); tests point them at string streams.  A command line is
// cut at 18 characters and a request line at 98, the rest of a longer line
// discarded; integers are read as "%d" reads them, and one beyond 32 bits
// is refused ("Bad integer value").  An error reply never carries a raw
// newline of its message.  Every handler reads and writes through here.
//
// Memory may run out at any allocation, so a reply is composed whole before
// the client sees any of it (ReplyComposition), request lines are read
// without allocating, and a request names its parts (expectRequest) so
// that what its handler did not read before memory ran out is skipped
// (skipUnreadRequest) and the next command is read where the client sent it.
#ifndef SERVER_LINEIO_H
#define SERVER_LINEIO_H

#include <cstdint>
#include <iosfwd>
#include <string>
#include <string_view>

std::istream& serverInput();
// Where a handler writes: the reply being composed, or the client's stream
// when no composition is open.
std::ostream& serverOutput();
// The client's stream itself.
std::ostream& clientOutput();
void setServerStreams(std::istream& in, std::ostream& out);

// While one lives, serverOutput() collects the reply; commit() sends it to
// the client whole.  Destroyed without commit, the reply is dropped.  The
// reply is held in fixed-size chunks, deflated beyond the first
// (replybuffer.h), so growing it copies nothing and it needs no more than
// its own size and a constant; memory that runs out raises std::bad_alloc,
// in commit() too, and then nothing of the reply has been written.
class ReplyComposition
{
public:
    ReplyComposition();
    ~ReplyComposition();
    ReplyComposition(const ReplyComposition&) = delete;
    ReplyComposition& operator=(const ReplyComposition&) = delete;
    void commit();
};

// Longest command line and request line the server reads; the rest of a
// longer physical line is discarded.
constexpr std::size_t commandLineLimit = 18;
constexpr std::size_t requestLineLimit = 98;

// Reads one physical line without its newline into a buffer of at least
// `limit` characters, keeping at most `limit` of them; length is what was
// kept.  Answers false only at end of input with nothing read, so a last
// line without a newline is still seen.  Allocates nothing.
bool readLine(char* buffer, std::size_t limit, std::size_t& length);

// A request line of at most requestLineLimit characters; at end of input the
// line is empty.  The text stays valid until the next request line is read.
std::string_view readRequestLine();

// The next input character with carriage returns skipped; at end of input
// answers the last character read (and the stream reports its end).
int readChar();

// Copies the text block that follows a command, up to the line ".", into
// `text` followed by one newline; false when the input ends first.  When
// memory runs out on the way, the rest of the block is read and dropped
// before std::bad_alloc leaves.
bool readTextBlock(std::string& text);

// The parts of a request that follow its command line, in order.
enum class RequestPart : uint8_t {
    None,
    TextBlock,    // text up to the line "."
    OptionLines,  // lines up to the line "."
    StateText,    // three sections, each ended by "."
    EdgeList,     // a count, two lines per edge, "."
};

// The handler's request has these parts; the readers tick each off when
// they have read it.  What a handler holds while it reads (a state, a node)
// passes by a type that owns it, so that a part that runs out of memory
// loses nothing (engine/README.md, "Ownership across calls that may
// allocate"; a reply composed before it is written is its third pattern).
void expectRequest(RequestPart first, RequestPart second = RequestPart::None);
void requestPartRead(RequestPart part);
// Nothing of the request is left to skip (an error that leaves its lines to
// be read as commands).
void forgetUnreadRequest();
// Reads and drops the parts of the request not read yet.  Allocates nothing.
void skipUnreadRequest();

// The decimal integer at the start of a request line, as "%d" reads it; a
// line holding a NUL byte is refused ("Bad integer value").
int32_t parseInteger(std::string_view line);

// "T"/"1" true, "F"/"0" false.
bool parseBoolean(char c);
// The same for the first character of a value; a value holding a NUL byte
// is refused as a bad character is.
bool parseBoolean(std::string_view value);

// Writes "error", the message with newlines turned into blanks, and ".".
// Allocates nothing, so it can answer an exhausted memory.
void writeErrorReply(const char* message);
// The same with a prefix before the message.
void writeErrorReply(const char* prefix, const char* message);

#endif
