// Memory for the diagram package: plain blocks and 64 KB pages aligned to
// 64 KB, so that a node's page (and through it its manager) is found from the
// node's address.  All of the package's memory comes through here, which lets
// tests make an allocation fail.
#pragma once

#include <cstddef>
#include <cstdint>

struct CddManager;

inline constexpr size_t CDD_PAGE_BYTES = 0x10000;

struct CddPage
{
    CddPage* next;      // next page of the same manager
    CddManager* owner;  // the manager whose nodes live here
};

inline CddPage* cdd_pageOf(const void* node)
{
    return reinterpret_cast<CddPage*>(reinterpret_cast<uintptr_t>(node) & ~uintptr_t(CDD_PAGE_BYTES - 1));
}

void* cdd_allocate(size_t bytes);  // null when memory runs out
void* cdd_allocateZeroed(size_t bytes);
void* cdd_reallocate(void* block, size_t bytes);  // null keeps the old block
void cdd_free(void* block);
CddPage* cdd_allocatePage();
void cdd_freePage(CddPage* page);

// Test hook: the allocation after the next n succeeds fails (n < 0: none).
void cdd_failAllocationAfter(long n);
// Test hook: asked before every allocation, which fails when it answers
// false (null: none), so that a test's own count of the process's
// allocations can include the package's.
void cdd_setAllocationGate(bool (*gate)());
