/*
 * Routes every package allocation through mayAllocate, which asks the optional test gate and then
 * a one-shot failure countdown before calling the C allocator. Pages use aligned_alloc with size
 * and alignment both 64 KB, so that cdd_pageOf can mask a node's address. Freeing is never gated.
 */
#include "diagrams/pages.h"

#include <cstdlib>
#include <cstring>

namespace {

long failCountdown = -1;
bool (*allocationGate)() = nullptr;

bool mayAllocate()
{
    if (allocationGate != nullptr && !allocationGate())
        return false;
    if (failCountdown < 0)
        return true;
    // A countdown of 2 lets two allocations through, fails the third and then disarms. A refusal
    // by the gate uses up no count.
    if (failCountdown == 0) {
        failCountdown = -1;
        return false;
    }
    --failCountdown;
    return true;
}

}  // namespace

void cdd_failAllocationAfter(long n)
{
    failCountdown = n;
}

void cdd_setAllocationGate(bool (*gate)())
{
    allocationGate = gate;
}

void* cdd_allocate(size_t bytes)
{
    return mayAllocate() ? std::malloc(bytes) : nullptr;
}

void* cdd_allocateZeroed(size_t bytes)
{
    return mayAllocate() ? std::calloc(1, bytes) : nullptr;
}

void* cdd_reallocate(void* block, size_t bytes)
{
    return mayAllocate() ? std::realloc(block, bytes) : nullptr;
}

void cdd_free(void* block)
{
    std::free(block);
}

CddPage* cdd_allocatePage()
{
    if (!mayAllocate())
        return nullptr;
    return static_cast<CddPage*>(std::aligned_alloc(CDD_PAGE_BYTES, CDD_PAGE_BYTES));
}

void cdd_freePage(CddPage* page)
{
    std::free(page);
}
