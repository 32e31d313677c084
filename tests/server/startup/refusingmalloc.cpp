// Preloaded into the built server by run.sh: numbers the heap allocations
// the server makes from the first statement of main to the greeting (its
// first write on standard output), and refuses some of them as the
// environment says:
//   VORLAK_REFUSE=N         the allocation numbered N alone (from 0);
//   VORLAK_REFUSE_FROM=N    that one and every later one, as memory that
//                           has run out;
//   neither                 none; at the greeting the count goes to
//                           standard error as "allocations before the
//                           greeting: K".
//   VORLAK_REFUSE_ROOM=1    besides, before main, every block of 64 KiB or
//                           more: the room the C++ runtime keeps for the
//                           exceptions it cannot allocate, so that memory
//                           running out leaves none to be made, as under an
//                           address-space cap.
// Everything is handed to the C library's own functions; nothing here
// allocates.
#include <cerrno>
#include <cstddef>
#include <cstdlib>

#include <dlfcn.h>
#include <sys/syscall.h>
#include <unistd.h>

extern "C" {
void* __libc_malloc(size_t bytes);
void* __libc_calloc(size_t count, size_t bytes);
void* __libc_realloc(void* block, size_t bytes);
void* __libc_memalign(size_t alignment, size_t bytes);
}

namespace {

using Main = int (*)(int, char**, char**);
using StartMain = int (*)(Main, int, char**, void (*)(), void (*)(), void (*)(), void*);

Main serverMain = nullptr;
bool counting = false;
bool inMain = false;
long numbered = 0;
long refuseAt = -1;
bool refuseLater = false;
bool refuseRoom = false;

void writeAll(int fd, const char* text, size_t length)
{
    while (length > 0) {
        const long n = syscall(SYS_write, fd, text, length);
        if (n <= 0)
            return;
        text += n;
        length -= static_cast<size_t>(n);
    }
}

void reportCount()
{
    char line[64] = "allocations before the greeting: ";
    size_t at = 33;
    char digits[24];
    size_t count = 0;
    long n = numbered;
    do {
        digits[count++] = static_cast<char>('0' + n % 10);
        n /= 10;
    } while (n > 0);
    while (count > 0)
        line[at++] = digits[--count];
    line[at++] = '\n';
    writeAll(2, line, at);
}

// Read at the first allocation, which may come before this library's own
// constructors run.
bool setUpDone = false;
void setUp()
{
    if (setUpDone)
        return;
    setUpDone = true;
    refuseRoom = std::getenv("VORLAK_REFUSE_ROOM") != nullptr;
    if (const char* only = std::getenv("VORLAK_REFUSE")) {
        refuseAt = std::atol(only);
    } else if (const char* from = std::getenv("VORLAK_REFUSE_FROM")) {
        refuseAt = std::atol(from);
        refuseLater = true;
    }
}

// Whether the allocation of that size being made is refused.
bool refused(size_t bytes)
{
    setUp();
    if (!inMain && refuseRoom && bytes >= (size_t(64) << 10)) {
        errno = ENOMEM;
        return true;
    }
    if (!counting)
        return false;
    const long n = numbered++;
    if (n == refuseAt || (refuseLater && n > refuseAt)) {
        errno = ENOMEM;
        return true;
    }
    return false;
}

int countedMain(int argc, char** argv, char** environment)
{
    inMain = true;
    counting = true;
    return serverMain(argc, argv, environment);
}

}  // namespace

// The C library's start calls main through here.
extern "C" int __libc_start_main(Main main, int argc, char** argv, void (*init)(), void (*fini)(), void (*loaderFini)(),
                                 void* stackEnd)
{
    serverMain = main;
    const auto start = reinterpret_cast<StartMain>(dlsym(RTLD_NEXT, "__libc_start_main"));
    return start(countedMain, argc, argv, init, fini, loaderFini, stackEnd);
}

extern "C" ssize_t write(int fd, const void* text, size_t length)
{
    if (fd == 1 && counting) {
        counting = false;
        // Nothing refused: the count is the run's report.
        if (refuseAt < 0)
            reportCount();
    }
    return syscall(SYS_write, fd, text, length);
}

extern "C" void* malloc(size_t bytes)
{
    return refused(bytes) ? nullptr : __libc_malloc(bytes);
}

extern "C" void* calloc(size_t count, size_t bytes)
{
    return refused(count * bytes) ? nullptr : __libc_calloc(count, bytes);
}

extern "C" void* realloc(void* block, size_t bytes)
{
    return refused(bytes) ? nullptr : __libc_realloc(block, bytes);
}

extern "C" void* memalign(size_t alignment, size_t bytes)
{
    return refused(bytes) ? nullptr : __libc_memalign(alignment, bytes);
}

extern "C" void* aligned_alloc(size_t alignment, size_t bytes)
{
    return refused(bytes) ? nullptr : __libc_memalign(alignment, bytes);
}

extern "C" int posix_memalign(void** out, size_t alignment, size_t bytes)
{
    if (refused(bytes))
        return ENOMEM;
    void* block = __libc_memalign(alignment, bytes);
    if (block == nullptr)
        return ENOMEM;
    *out = block;
    return 0;
}
