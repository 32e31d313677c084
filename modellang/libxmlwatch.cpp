#include "modellang/libxmlwatch.h"

#include <cstdlib>
#include <new>

#include <libxml/xmlerror.h>
#include <libxml/xmlmemory.h>

namespace KLOB {

namespace {

// The functions libxml2 allocated with before the watch was first set up;
// the watch's own call them, so memory is freed by the allocator it came
// from whatever was installed first.
xmlFreeFunc innerFree = nullptr;
xmlMallocFunc innerMalloc = nullptr;
xmlReallocFunc innerRealloc = nullptr;
xmlStrdupFunc innerStrdup = nullptr;

bool failed = false;

void* watchedMalloc(size_t bytes)
{
    void* block = innerMalloc(bytes);
    if (block == nullptr)
        failed = true;
    return block;
}

void* watchedRealloc(void* block, size_t bytes)
{
    void* moved = innerRealloc(block, bytes);
    if (moved == nullptr && bytes != 0)
        failed = true;
    return moved;
}

char* watchedStrdup(const char* text)
{
    char* copy = innerStrdup(text);
    if (copy == nullptr)
        failed = true;
    return copy;
}

void installOnce()
{
    if (innerMalloc != nullptr)
        return;
    xmlMemGet(&innerFree, &innerMalloc, &innerRealloc, &innerStrdup);
    xmlMemSetup(innerFree, watchedMalloc, watchedRealloc, watchedStrdup);
}

}  // namespace

LibxmlWatch::LibxmlWatch()
{
    installOnce();
    failed = false;
    // libxml2's default printer writes to the context it is given; a
    // stream in memory holds the messages.  Without room for it, libxml2's
    // messages would go to standard error: memory has run out already.
    held = open_memstream(&text, &length);
    if (held == nullptr)
        throw std::bad_alloc();
    xmlSetGenericErrorFunc(held, nullptr);
}

LibxmlWatch::~LibxmlWatch()
{
    xmlSetGenericErrorFunc(nullptr, nullptr);
    // libxml2 keeps a copy of its last error (message, file and context
    // strings) until the next one: nothing of a read outlives it.
    xmlResetLastError();
    std::fclose(held);
    std::free(text);
}

void LibxmlWatch::finish()
{
    if (failed)
        throw std::bad_alloc();
    std::fflush(held);
    if (length > 0) {
        std::fwrite(text, 1, length, stderr);
        std::fflush(stderr);
    }
}

}  // namespace KLOB
