#include "server/replybuffer.h"

#include <cstdint>
#include <new>
#include <ostream>

#include <zlib.h>

#include "model/errors.h"

namespace {

void* chunkFromHeap(std::size_t bytes)
{
    return ::operator new(bytes);
}

ReplyChunkSource chunkSource = chunkFromHeap;

void* take(std::size_t bytes)
{
    void* block = chunkSource(bytes);
    if (block == nullptr)
        throw std::bad_alloc();
    return block;
}

// zlib's allocations, from the arena: they cannot fail part way through a
// reply that is being written.  Freed all at once with the arena.
struct Arena
{
    unsigned char* block;
    std::size_t used;
};

voidpf arenaAllocate(voidpf opaque, uInt items, uInt size)
{
    Arena& arena = *static_cast<Arena*>(opaque);
    const std::size_t bytes = (std::size_t(items) * size + 15) & ~std::size_t(15);
    if (bytes > replyArenaBytes - arena.used)
        return Z_NULL;
    void* at = arena.block + arena.used;
    arena.used += bytes;
    return at;
}

void arenaFree(voidpf, voidpf) {}

}  // namespace

void setReplyChunkSource(ReplyChunkSource source)
{
    chunkSource = source != nullptr ? source : chunkFromHeap;
}

struct ReplyBuffer::Chunk
{
    Chunk* next;
    char text[replyChunkBytes];
};

struct ReplyBuffer::Deflated
{
    // Its chunks and its arena go with it.
    ~Deflated()
    {
        for (Chunk* chunk = first; chunk != nullptr;) {
            Chunk* next = chunk->next;
            ::operator delete(chunk);
            chunk = next;
        }
        ::operator delete(arena.block);
    }

    // Made in a block from take; ends the same way.
    static void discard(Deflated* deflated)
    {
        deflated->~Deflated();
        ::operator delete(deflated);
    }

    Arena arena{nullptr, 0};
    z_stream stream{};
    Chunk* first = nullptr;
    Chunk* last = nullptr;
    // Deflated bytes in the last chunk.
    std::size_t lastUsed = 0;
};

ReplyBuffer::~ReplyBuffer()
{
    empty();
    ::operator delete(staging);
}

void ReplyBuffer::empty()
{
    if (deflated != nullptr) {
        Deflated::discard(deflated);
        deflated = nullptr;
    }
    if (staging != nullptr)
        setp(staging->text, staging->text + replyChunkBytes);
    else
        setp(nullptr, nullptr);
}

ReplyBuffer::int_type ReplyBuffer::overflow(int_type c)
{
    if (c == traits_type::eof())
        return traits_type::not_eof(c);
    if (staging == nullptr) {
        staging = static_cast<Chunk*>(take(sizeof(Chunk)));
        staging->next = nullptr;
    } else {
        if (deflated == nullptr) {
            // The reply outgrows one chunk: from here on it is deflated.
            // Current only once its stream is set up.
            Deflated* made = new (take(sizeof(Deflated))) Deflated;
            try {
                made->arena.block = static_cast<unsigned char*>(take(replyArenaBytes));
            } catch (...) {
                Deflated::discard(made);
                throw;
            }
            z_stream& z = made->stream;
            z.zalloc = arenaAllocate;
            z.zfree = arenaFree;
            z.opaque = &made->arena;
            if (deflateInit2(&z, replyDeflateLevel, Z_DEFLATED, replyWindowBits, replyMemoryLevel,
                             Z_DEFAULT_STRATEGY) != Z_OK) {
                Deflated::discard(made);
                throw std::bad_alloc();
            }
            deflated = made;
        }
        deflateStaged(false);
    }
    setp(staging->text, staging->text + replyChunkBytes);
    *pptr() = static_cast<char>(c);
    pbump(1);
    return c;
}

void ReplyBuffer::deflateStaged(bool finish)
{
    z_stream& z = deflated->stream;
    z.next_in = reinterpret_cast<Bytef*>(pbase());
    z.avail_in = static_cast<uInt>(pptr() - pbase());
    for (;;) {
        if (deflated->last == nullptr || deflated->lastUsed == replyChunkBytes) {
            Chunk* chunk = static_cast<Chunk*>(take(sizeof(Chunk)));
            chunk->next = nullptr;
            if (deflated->last != nullptr)
                deflated->last->next = chunk;
            else
                deflated->first = chunk;
            deflated->last = chunk;
            deflated->lastUsed = 0;
        }
        z.next_out = reinterpret_cast<Bytef*>(deflated->last->text + deflated->lastUsed);
        z.avail_out = static_cast<uInt>(replyChunkBytes - deflated->lastUsed);
        const int result = deflate(&z, finish ? Z_FINISH : Z_NO_FLUSH);
        deflated->lastUsed = replyChunkBytes - z.avail_out;
        if (result == Z_STREAM_END)
            break;
        if (result != Z_OK && result != Z_BUF_ERROR)
            throw Bug("The reply cannot be deflated (zlib %d)", result);
        // Z_NO_FLUSH: all input taken and room left means it is all held.
        if (!finish && z.avail_in == 0 && z.avail_out != 0)
            break;
    }
    setp(pbase(), epptr());
}

void ReplyBuffer::writeTo(std::ostream& out)
{
    if (deflated == nullptr) {
        if (staging != nullptr)
            out.write(pbase(), pptr() - pbase());
        return;
    }
    // Everything that may fail comes before the first byte goes out: the
    // end of the deflated text, then inflate's state, from the arena.
    deflateStaged(true);
    z_stream& z = deflated->stream;
    deflateEnd(&z);
    deflated->arena.used = 0;
    z = z_stream{};
    z.zalloc = arenaAllocate;
    z.zfree = arenaFree;
    z.opaque = &deflated->arena;
    if (inflateInit2(&z, replyWindowBits) != Z_OK)
        throw std::bad_alloc();
    Chunk* next = deflated->first;
    z.avail_in = 0;
    for (int result = Z_OK; result != Z_STREAM_END;) {
        if (z.avail_in == 0 && next != nullptr) {
            z.next_in = reinterpret_cast<Bytef*>(next->text);
            z.avail_in = static_cast<uInt>(next == deflated->last ? deflated->lastUsed : replyChunkBytes);
            next = next->next;
        }
        z.next_out = reinterpret_cast<Bytef*>(staging->text);
        z.avail_out = static_cast<uInt>(replyChunkBytes);
        result = inflate(&z, Z_NO_FLUSH);
        out.write(staging->text, static_cast<std::streamsize>(replyChunkBytes - z.avail_out));
        const bool stuck = result == Z_BUF_ERROR && z.avail_in == 0 && next == nullptr;
        if (stuck || (result != Z_OK && result != Z_STREAM_END && result != Z_BUF_ERROR))
            throw Bug("The reply cannot be inflated (zlib %d)", result);
    }
    // The staged text was deflated: the chunk holds none of it now.
    setp(staging->text, staging->text + replyChunkBytes);
}
