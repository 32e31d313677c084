/*
 * Implements the word allocators: the default pair over new[] and delete[], callbacks that forward
 * to a DataAllocator given as context, and DataAllocator itself. Pool words are handed out from a
 * cursor in the newest pool. A released block goes onto the free list of its requested size, with
 * its first 8 bytes holding the link, and that list is used first. When the newest pool cannot
 * hold a block, its leftover words go onto a free list and a new pool follows, usually twice the
 * size of the last. Blocks larger than a pool are separate heap blocks on a doubly linked list, so
 * each can be freed on its own.
 */
#include "foundation/allocator.h"

#include "foundation/debug.h"
#include "foundation/streambuffer.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <ostream>

int32_t* util_newWords(uint32_t nwords, void*)
{
    return new int32_t[nwords];
}

void util_deleteWords(int32_t* block, uint32_t, void*)
{
    delete[] block;
}

const WordAllocator util_defaultWordAllocator = {nullptr, util_newWords, util_deleteWords};

int32_t* util_poolAllocate(uint32_t nwords, void* context)
{
    return static_cast<DataAllocator*>(context)->allocate(nwords);
}

void util_poolDeallocate(int32_t* block, uint32_t nwords, void* context)
{
    static_cast<DataAllocator*>(context)->deallocate(block, nwords);
}

// Every block has at least two words after rounding, which gives room for one link only when
// pointers are 8 bytes.
static_assert(sizeof(void*) == 8, "pool blocks keep 8-byte links");
// Pools and blocks use even counts of words, so a pool's leftover is even and, when not zero, has
// room for a link.
static_assert(DataAllocator::poolWords % 2 == 0, "pool leftovers stay even");

// poolWords_ is declared before nextPoolWords_, so it is set when the clamp reads it. Example:
// poolSize 7 and firstPoolSize 9 give a largest pool of 6 words, and the first pool is also 6
// because 8 is clamped down.
DataAllocator::DataAllocator(uint32_t poolSize, uint32_t firstPoolSize)
    : freeLists_(initialTableSize, nullptr), poolWords_(poolSize < 2 ? 2 : poolSize & ~1u),
      nextPoolWords_(firstPoolSize == 0 ? poolWords_ : std::clamp(firstPoolSize & ~1u, 2u, poolWords_))
{
    // The first pool is made here, so pools_ is never null afterwards, which reset relies on.
    addPool(0);
}

DataAllocator::~DataAllocator()
{
    releaseAllLarge();
    for (Pool* pool = pools_; pool != nullptr;) {
        Pool* previous = pool->previous;
        ::operator delete(pool);
        pool = previous;
    }
}

// memcpy copies the link's bytes, so no pointer is read through an int32_t lvalue.
int32_t* DataAllocator::nextOf(int32_t* block)
{
    int32_t* next;
    std::memcpy(&next, block, sizeof next);
    return next;
}

void DataAllocator::setNext(int32_t* block, int32_t* next)
{
    std::memcpy(block, &next, sizeof next);
}

void DataAllocator::addPool(uint32_t words)
{
    // words is even and at most poolWords_, so the doubling ends.
    uint64_t size = nextPoolWords_;
    // Example: with a next size of 2, a request of 10 words and a largest size of 64, the size
    // goes 2, 4, 8, 16; this pool gets 16 words and the next one 32.
    while (size < words)
        size = std::min<uint64_t>(2 * size, poolWords_);
    // Every member update follows this call, so a throwing operator new leaves the allocator as it
    // was; the 16-byte Pool header keeps the words after it 8-byte aligned.
    void* raw = ::operator new(sizeof(Pool) + size * sizeof(int32_t));
    Pool* pool = new (raw) Pool{pools_, size};
    pools_ = pool;
    ++poolCount_;
    pooledWords_ += size;
    nextPoolWords_ = static_cast<uint32_t>(std::min<uint64_t>(2 * size, poolWords_));
    // The old pool's remaining words must already be on a free list, or they are not used again.
    cursor_ = poolWordsOf(pool);
    end_ = cursor_ + size;
}

int32_t* DataAllocator::allocateLarge(uint32_t nwords)
{
    // A failed request changes nothing.
    void* raw = ::operator new(sizeof(Large) + size_t(nwords) * sizeof(int32_t));
    // A new large block goes to the head of the list, and its header sits just before the words
    // returned.
    Large* block = new (raw) Large{nullptr, large_};
    if (large_ != nullptr) {
        large_->previous = block;
    }
    large_ = block;
    ++largeCount_;
    return reinterpret_cast<int32_t*>(block + 1);
}

void DataAllocator::releaseLarge(int32_t* words)
{
    // The header lies one Large before the words, the reverse of allocateLarge.
    Large* block = reinterpret_cast<Large*>(words) - 1;
    if (block->previous != nullptr) {
        block->previous->next = block->next;
    } else {
        large_ = block->next;
    }
    if (block->next != nullptr) {
        block->next->previous = block->previous;
    }
    --largeCount_;
    ::operator delete(block);
}

void DataAllocator::releaseAllLarge()
{
    while (large_ != nullptr) {
        releaseLarge(reinterpret_cast<int32_t*>(large_ + 1));
    }
}

void DataAllocator::ensureTable(uint32_t nwords)
{
    if (nwords >= freeLists_.size()) {
        freeLists_.resize(size_t(nwords) + tableSlack, nullptr);
    }
}

void DataAllocator::makeTableRoom(uint32_t nwords)
{
    // Doubling keeps a run of ever larger sizes linear.
    const size_t need = size_t(nwords) + tableSlack;
    // Example: a capacity of 145 and a request of 200 words need 208 entries; 290 are reserved, so
    // later sizes up to 281 need no new room.
    if (need > freeLists_.capacity())
        freeLists_.reserve(std::max(need, 2 * freeLists_.capacity()));
}

void DataAllocator::push(int32_t* block, uint32_t nwords)
{
    setNext(block, freeLists_[nwords]);
    freeLists_[nwords] = block;
}

int32_t* DataAllocator::allocate(uint32_t nwords)
{
    if (nwords == 0) {
        return nullptr;
    }
    if (nwords > poolWords_) {
        return allocateLarge(nwords);
    }
    // Lists are kept per requested size, so requests of 5 and 6 words use separate lists although
    // both take 6 words.
    if (nwords >= freeLists_.size()) {
        // The room for the list this block goes back to is made now, so that
        // its release (from destructors too) allocates nothing; a failure
        // here changes nothing.
        makeTableRoom(nwords);
    } else if (freeLists_[nwords] != nullptr) {
        int32_t* block = freeLists_[nwords];
        freeLists_[nwords] = nextOf(block);
        return block;
    }
    const uint32_t words = occupiedWords(nwords);
    if (uint32_t(end_ - cursor_) < words) {
        // The rest of the pool goes onto the list of its own size; every
        // step leaves the allocator consistent if the next one throws.
        const uint32_t left = uint32_t(end_ - cursor_);
        // left is even and, when above zero, at least 2, so the leftover holds a link and can
        // later serve a request of exactly left words.
        if (left > 0) {
            ensureTable(left);
            push(cursor_, left);
            cursor_ = end_;
        }
        // addPool gets the rounded size, which is at most poolWords_, so the new pool always has
        // room for this block.
        addPool(words);
    }
    int32_t* block = cursor_;
    cursor_ += words;
    return block;
}

void DataAllocator::deallocate(int32_t* block, uint32_t nwords)
{
    if (nwords == 0 || block == nullptr) {
        return;
    }
    if (nwords > poolWords_) {
        releaseLarge(block);
        return;
    }
    // The room for the block's list was made when the block was handed
    // out, so growing the table here allocates nothing; a size without room
    // did not come from allocate, and its words stay unused in their pool.
    if (nwords >= freeLists_.size()) {
        if (size_t(nwords) + tableSlack > freeLists_.capacity())
            return;
        ensureTable(nwords);
    }
    push(block, nwords);
}

void DataAllocator::reset()
{
    // The walk starts below the newest pool, which stays and is rewound; the table keeps its size
    // and capacity.
    for (Pool* pool = pools_->previous; pool != nullptr;) {
        Pool* previous = pool->previous;
        pooledWords_ -= pool->words;
        ::operator delete(pool);
        --poolCount_;
        pool = previous;
    }
    pools_->previous = nullptr;
    cursor_ = poolWordsOf(pools_);
    end_ = cursor_ + pools_->words;
    releaseAllLarge();
    std::fill(freeLists_.begin(), freeLists_.end(), nullptr);
}

void DataAllocator::printStats(std::ostream& out) const
{
    const uint64_t wordBytes = sizeof(int32_t);
    uint64_t freeBytes = 0;
    // Each free block counts its occupied words, and leftovers pushed by allocate count their full
    // size. Large blocks are not part of pooledWords_, so all these figures cover pool memory
    // only.
    for (size_t size = 1; size < freeLists_.size(); ++size) {
        for (int32_t* block = freeLists_[size]; block != nullptr; block = nextOf(block)) {
            freeBytes += occupiedWords(uint32_t(size)) * wordBytes;
        }
    }
    const uint64_t total = pooledWords_ * wordBytes;
    const uint64_t rest = uint64_t(end_ - cursor_) * wordBytes;

    out << "DataAllocator stats: " << poolCount_ << " pools allocated\n";
    util_printSizeLine(out, "Total memory             ", total);
    util_printSizeLine(out, "Memory allocated         ", total - freeBytes - rest);
    util_printSizeLine(out, "Available in current pool", rest);
    util_printSizeLine(out, "Deallocated available    ", freeBytes);
    out << "Details of deallocated memory:";
    for (size_t size = 1; size < freeLists_.size(); ++size) {
        uint64_t bytes = 0;
        for (int32_t* block = freeLists_[size]; block != nullptr; block = nextOf(block)) {
            bytes += occupiedWords(uint32_t(size)) * wordBytes;
        }
        if (bytes > 0) {
            out << " [" << size << "]=";
            util_printSize(out, bytes);
        }
    }
    out << '\n';
}

void DataAllocator::printStats(FILE* file) const
{
    io::FileStreamBuffer buffer(file);
    std::ostream out(&buffer);
    printStats(out);
}
