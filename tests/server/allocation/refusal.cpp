/*
 * Routes every global operator new and delete form, plus libxml2's and the diagram package's
 * allocation hooks, through one gate that can fail a chosen allocation. While counting is on and
 * no Pause is open, admit gives each allocation the next number, and it fails the one whose number
 * equals refuseNumber. Allocations that succeed raise live, and releases lower it. While tracking
 * is on, each numbered block also sits in an open-addressed table keyed by its address until it is
 * released. All state is in plain globals with no locking. install must run before counting
 * starts, and startCounting restarts the numbers at 0.
 */
#include "server/allocation/refusal.h"

#include <cstdlib>
#include <cstring>
#include <new>

#include <dlfcn.h>
#include <execinfo.h>
#include <unistd.h>

#include <libxml/xmlmemory.h>

#include "diagrams/pages.h"

namespace {

// One thread: plain counters.
bool counting = false;
// Next number to hand out; counted() returns it, so it also equals the allocations numbered since
// startCounting.
long numbered = 0;
// -1 matches no number, because numbers start at 0.
long refuseNumber = -1;
bool refusedOnce = false;
long refusalCount = 0;
long live = 0;
int pauseDepth = 0;
// Caller-owned array; numbers at or past recordCapacity are still counted but not written.
refusal::Allocation* recorded = nullptr;
std::size_t recordCapacity = 0;
long stackNumber = -1;
int stackFd = -1;
// Where the first two refused allocations were made.
void* refusedFrames[2][32];
int refusedDepth[2] = {0, 0};

// Open addressing over block addresses; a slot whose block is null is
// free, one whose number is -2 was freed (kept so that probes go on).
struct Tracked
{
    // A null block marks an empty slot, which ends a probe. A number of -2 marks a freed block,
    // which lets probes pass and can be reused.
    void* block;
    long number;
    std::size_t bytes;
};
constexpr std::size_t trackedSlots = std::size_t(1) << 21;
Tracked* tracked = nullptr;
bool tracking = false;

std::size_t slotOf(const void* block)
{
    // Drops the low four address bits, which alignment makes alike, then scrambles the rest. The
    // shift leaves 21 bits, one index per slot.
    return (reinterpret_cast<uintptr_t>(block) >> 4) * 0x9e3779b97f4a7c15ull >> 43 & (trackedSlots - 1);
}

void track(void* block, long number, std::size_t bytes)
{
    // Linear probing; the first empty or freed slot takes the block.
    for (std::size_t k = slotOf(block);; k = (k + 1) & (trackedSlots - 1)) {
        if (tracked[k].block == nullptr || tracked[k].number == -2) {
            tracked[k] = {block, number, bytes};
            return;
        }
    }
}

void untrack(void* block)
{
    // The walk stops only at a never-used slot, so the -2 marks keep later entries of the chain
    // reachable.
    for (std::size_t k = slotOf(block); tracked[k].block != nullptr; k = (k + 1) & (trackedSlots - 1)) {
        if (tracked[k].block == block && tracked[k].number != -2) {
            tracked[k].number = -2;
            return;
        }
    }
}

long lastNumber = -1;

// The calls that lead to an allocation, as a hash of their return
// addresses: deep enough to tell apart the places that share a container's
// growth, shallow enough that a recursion's depth does not make new places.
uint32_t siteOfCaller()
{
    // Six frames: this file's own three or four, then the allocating calls.
    constexpr int depth = 6;
    void* frames[depth];
    const int n = backtrace(frames, depth);
    uint64_t hash = 0xcbf29ce484222325ull;
    for (int k = 0; k < n; ++k)
        hash = (hash ^ reinterpret_cast<uintptr_t>(frames[k])) * 0x100000001b3ull;
    return static_cast<uint32_t>(hash ^ hash >> 32);
}

// Numbers the allocation and answers whether it may go through.
bool admit(std::size_t bytes)
{
    if (!counting || pauseDepth > 0)
        return true;
    const long number = numbered++;
    // Kept so that noteLive and xmlReallocate can tag the block with the number admit has just
    // given it.
    lastNumber = number;
    if (number == stackNumber && stackFd >= 0) {
        void* frames[64];
        const int depth = backtrace(frames, 64);
        backtrace_symbols_fd(frames, depth, stackFd);
    }
    if (recorded != nullptr && static_cast<std::size_t>(number) < recordCapacity)
        recorded[number] = {bytes > UINT32_MAX ? UINT32_MAX : static_cast<uint32_t>(bytes), siteOfCaller()};
    if (number == refuseNumber) {
        refusedOnce = true;
        // The count still rises past two, so refusals() reports every refusal.
        if (refusalCount < 2)
            refusedDepth[refusalCount] = backtrace(refusedFrames[refusalCount], 32);
        ++refusalCount;
        return false;
    }
    return true;
}

void noteLive(void* block, std::size_t bytes)
{
    ++live;
    // live rises for every block, but a table entry is made only while numbering, the only time
    // lastNumber belongs to this block.
    if (tracking && counting && pauseDepth == 0)
        track(block, lastNumber, bytes);
}

void* allocate(std::size_t bytes)
{
    if (!admit(bytes))
        return nullptr;
    // Asks for 1 byte when 0 is requested, so null means only failure or refusal.
    void* block = std::malloc(bytes == 0 ? 1 : bytes);
    if (block != nullptr)
        noteLive(block, bytes);
    return block;
}

void* allocateAligned(std::size_t bytes, std::align_val_t alignment)
{
    if (!admit(bytes))
        return nullptr;
    const std::size_t a = static_cast<std::size_t>(alignment);
    // aligned_alloc wants a size that is a multiple of the alignment. For example, 40 bytes at
    // alignment 32 becomes 64, and 0 bytes becomes 32.
    const std::size_t rounded = (bytes + a - 1) / a * a;
    void* block = std::aligned_alloc(a, rounded == 0 ? a : rounded);
    if (block != nullptr)
        noteLive(block, bytes);
    return block;
}

void release(void* block)
{
    if (block == nullptr)
        return;
    // Every non-null release lowers live, including blocks allocated before counting began, so
    // callers compare differences rather than absolute values.
    --live;
    if (tracked != nullptr)
        untrack(block);
    std::free(block);
}

void* throwingAllocate(std::size_t bytes)
{
    void* block = allocate(bytes);
    if (block == nullptr)
        throw std::bad_alloc();
    return block;
}

void* throwingAllocateAligned(std::size_t bytes, std::align_val_t alignment)
{
    void* block = allocateAligned(bytes, alignment);
    if (block == nullptr)
        throw std::bad_alloc();
    return block;
}

// libxml2's hooks.
void* xmlAllocate(size_t bytes)
{
    return allocate(bytes);
}

void* xmlReallocate(void* block, size_t bytes)
{
    if (block == nullptr)
        return allocate(bytes);
    // A reallocation is numbered like a new allocation. Refusing it returns null and leaves the
    // old block valid, as a failed realloc would.
    if (!admit(bytes))
        return nullptr;
    if (tracked != nullptr)
        untrack(block);
    void* moved = std::realloc(block, bytes == 0 ? 1 : bytes);
    if (tracked != nullptr && tracking && counting && pauseDepth == 0)
        track(moved != nullptr ? moved : block, lastNumber, bytes);
    return moved;
}

char* xmlDuplicate(const char* text)
{
    const std::size_t length = std::strlen(text) + 1;
    char* copy = static_cast<char*>(allocate(length));
    if (copy != nullptr)
        std::memcpy(copy, text, length);
    return copy;
}

bool diagramGate()
{
    // Numbers a diagram-package block or page with size 0; a refusal makes the gate answer false.
    return admit(0);
}

}  // namespace

namespace refusal {

void install()
{
    // backtrace loads its unwinder on first use: before any count.
    void* frames[4];
    // Warms up backtrace here, so that its first-use allocations are not numbered inside admit or
    // siteOfCaller.
    backtrace(frames, 4);
    xmlMemSetup(release, xmlAllocate, xmlReallocate, xmlDuplicate);
    cdd_setAllocationGate(diagramGate);
}

void startCounting(Allocation* record, std::size_t capacity)
{
    // refuseNumber and live are left as they are, so refuseAt may be called either before or after
    // this.
    numbered = 0;
    refusedOnce = false;
    refusalCount = 0;
    recorded = record;
    recordCapacity = capacity;
    counting = true;
}

void stopCounting()
{
    counting = false;
    recorded = nullptr;
    recordCapacity = 0;
}

void refuseAt(long number)
{
    refuseNumber = number;
}

bool refusedWithin(const char* function)
{
    for (long r = 0; r < refusalCount && r < 2; ++r) {
        for (int k = 0; k < refusedDepth[r]; ++k) {
            Dl_info info;
            // dladdr names only symbols in the dynamic symbol table, so the function must be
            // exported to be found.
            if (dladdr(refusedFrames[r][k], &info) != 0 && info.dli_sname != nullptr &&
                std::strcmp(info.dli_sname, function) == 0)
                return true;
        }
    }
    return false;
}

long counted()
{
    return numbered;
}

bool refused()
{
    return refusedOnce;
}

long refusals()
{
    return refusalCount;
}

long liveBlocks()
{
    return live;
}

void trackBlocks(bool on)
{
    // calloc zeroes the table, so every slot starts empty. Turning tracking off keeps the entries
    // so that forEachTracked can list them.
    if (on && tracked == nullptr)
        tracked = static_cast<Tracked*>(std::calloc(trackedSlots, sizeof(Tracked)));
    tracking = on;
}

void forEachTracked(void (*visit)(long number, std::size_t bytes, void* context), void* context)
{
    if (tracked == nullptr)
        return;
    // Blocks are visited in slot order, not allocation order.
    for (std::size_t k = 0; k < trackedSlots; ++k)
        if (tracked[k].block != nullptr && tracked[k].number != -2)
            visit(tracked[k].number, tracked[k].bytes, context);
}

void printStackAt(long number, int fd)
{
    stackNumber = number;
    stackFd = fd;
}

Pause::Pause()
{
    // A counter rather than a flag, so Pause objects can nest.
    ++pauseDepth;
}

Pause::~Pause()
{
    --pauseDepth;
}

}  // namespace refusal

// The global allocation functions of the program.
void* operator new(std::size_t bytes)
{
    // The throwing forms turn null, whether from a refusal or a real failure, into std::bad_alloc.
    return throwingAllocate(bytes);
}
void* operator new[](std::size_t bytes)
{
    return throwingAllocate(bytes);
}
void* operator new(std::size_t bytes, const std::nothrow_t&) noexcept
{
    return allocate(bytes);
}
void* operator new[](std::size_t bytes, const std::nothrow_t&) noexcept
{
    return allocate(bytes);
}
void* operator new(std::size_t bytes, std::align_val_t alignment)
{
    return throwingAllocateAligned(bytes, alignment);
}
void* operator new[](std::size_t bytes, std::align_val_t alignment)
{
    return throwingAllocateAligned(bytes, alignment);
}
void* operator new(std::size_t bytes, std::align_val_t alignment, const std::nothrow_t&) noexcept
{
    return allocateAligned(bytes, alignment);
}
void* operator new[](std::size_t bytes, std::align_val_t alignment, const std::nothrow_t&) noexcept
{
    return allocateAligned(bytes, alignment);
}
// All delete forms share release. free is valid for aligned_alloc blocks too, so the aligned forms
// need nothing extra.
void operator delete(void* block) noexcept
{
    release(block);
}
void operator delete[](void* block) noexcept
{
    release(block);
}
void operator delete(void* block, std::size_t) noexcept
{
    release(block);
}
void operator delete[](void* block, std::size_t) noexcept
{
    release(block);
}
void operator delete(void* block, const std::nothrow_t&) noexcept
{
    release(block);
}
void operator delete[](void* block, const std::nothrow_t&) noexcept
{
    release(block);
}
void operator delete(void* block, std::align_val_t) noexcept
{
    release(block);
}
void operator delete[](void* block, std::align_val_t) noexcept
{
    release(block);
}
void operator delete(void* block, std::size_t, std::align_val_t) noexcept
{
    release(block);
}
void operator delete[](void* block, std::size_t, std::align_val_t) noexcept
{
    release(block);
}
void operator delete(void* block, std::align_val_t, const std::nothrow_t&) noexcept
{
    release(block);
}
void operator delete[](void* block, std::align_val_t, const std::nothrow_t&) noexcept
{
    release(block);
}
