// Watches libxml2 while one document is read.  libxml2 answers an
// exhausted memory like any fault of the document (no reader, a read that
// fails, a missing attribute or name) and prints a message on standard
// error; the watch tells the two apart.  It routes libxml2's allocations
// through functions that note a failure, and holds libxml2's messages back
// until the read is over: after a failed allocation they are dropped and the
// read raises std::bad_alloc, otherwise they go to standard error as
// libxml2 wrote them.
#ifndef MODELLANG_LIBXMLWATCH_H
#define MODELLANG_LIBXMLWATCH_H

#include <cstddef>
#include <cstdio>

namespace KLOB {

class LibxmlWatch
{
public:
    // Raises std::bad_alloc when there is no room to hold the messages.
    LibxmlWatch();
    // Restores libxml2's message stream; held messages are dropped.
    ~LibxmlWatch();
    LibxmlWatch(const LibxmlWatch&) = delete;
    LibxmlWatch& operator=(const LibxmlWatch&) = delete;

    // Raises std::bad_alloc when memory ran out; otherwise writes the held
    // messages on standard error.
    void finish();

private:
    std::FILE* held = nullptr;
    char* text = nullptr;
    std::size_t length = 0;
};

}  // namespace KLOB

#endif
