// The buffer a reply is composed in before it goes out (ReplyComposition,
// lineio.h).  A reply that fits one chunk (replyChunkBytes) is kept as it
// is, in a chunk kept from one reply to the next, so it allocates nothing.
// A longer one, a trace, is deflated chunk by chunk as it grows into a list
// of fixed-size chunks, so it needs no doubled copy and less than its own
// size; zlib works in one block (its arena) taken with the first deflated
// chunk.  writeTo inflates it and writes it out; everything it needs is
// made before the first byte goes out, so memory that runs out leaves
// nothing of the reply written.
#ifndef SERVER_REPLYBUFFER_H
#define SERVER_REPLYBUFFER_H

#include <cstddef>
#include <iosfwd>
#include <streambuf>

constexpr std::size_t replyChunkBytes = (std::size_t(64) << 10) - sizeof(void*);
// zlib's deflate and inflate states with their windows, and room to spare.
constexpr std::size_t replyArenaBytes = std::size_t(128) << 10;
// A 4 KiB window and small tables keep zlib's states in the arena; level 1
// is fast, and the state texts of a trace repeat within the window.
constexpr int replyDeflateLevel = 1;
constexpr int replyWindowBits = 12;
constexpr int replyMemoryLevel = 6;

// Where the chunks and the arena of a composed reply come from: operator
// new unless a test makes it run out (a source that answers null).  Null
// restores it.
using ReplyChunkSource = void* (*)(std::size_t bytes);
void setReplyChunkSource(ReplyChunkSource source);

class ReplyBuffer : public std::streambuf
{
public:
    ReplyBuffer() = default;
    ReplyBuffer(const ReplyBuffer&) = delete;
    ReplyBuffer& operator=(const ReplyBuffer&) = delete;
    ~ReplyBuffer() override;

    // Back to no text: what a long reply took is given back, the first
    // chunk is kept.
    void empty();
    // Writes the text composed so far.  Raises std::bad_alloc, with nothing
    // written, when the end of the deflated text cannot be stored.
    void writeTo(std::ostream& out);

protected:
    int_type overflow(int_type c) override;

private:
    struct Chunk;
    struct Deflated;

    // Deflates the staged text (to its end when finish).
    void deflateStaged(bool finish);

    // The chunk the text is written into.
    Chunk* staging = nullptr;
    // A reply longer than one chunk: its deflated text and zlib's state.
    Deflated* deflated = nullptr;
};

#endif
