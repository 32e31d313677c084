// Word allocators: a record of callbacks through which packed zones get their
// blocks of 32-bit words, the default one over the heap, and a pool allocator
// of word blocks with one free list per block size.
#pragma once

#include <cstdint>
#include <cstdio>
#include <iosfwd>
#include <vector>

struct WordAllocator
{
    void* context;
    int32_t* (*allocate)(uint32_t nwords, void* context);
    void (*deallocate)(int32_t* block, uint32_t nwords, void* context);
};

// A new array of nwords words (new[]; the caller may free it with delete[]).
int32_t* util_newWords(uint32_t nwords, void* context);
// Deletes an array from util_newWords; a null block is ignored.
void util_deleteWords(int32_t* block, uint32_t nwords, void* context);

// The default word allocator: context null, util_newWords, util_deleteWords.
extern const WordAllocator util_defaultWordAllocator;

// Pool word blocks: allocation and release are constant-time pointer
// operations; memory goes back to the heap only by reset or destruction.
// Blocks are 8-byte aligned and occupy an even number of words, so that a
// released block always has room for the pointer-sized free-list link.
// A block larger than a pool is a heap block of its own, kept on a list of
// its own and freed when it is released, by reset or by destruction.  Pools
// may start small and double up to their full size, so that a few blocks
// cost a small pool.
class DataAllocator
{
public:
    // Usable words of one pool by default.
    static constexpr uint32_t poolWords = 4194304;
    static constexpr uint32_t initialTableSize = 145;

    // poolSize: usable words of the largest pool, even and at least 2;
    // firstPoolSize: of the first (rounded down to even, at least 2, at most
    // poolSize; 0 takes poolSize).  Each new pool doubles the last, up to
    // poolSize, and more when a block needs it.
    explicit DataAllocator(uint32_t poolSize = poolWords, uint32_t firstPoolSize = 0);
    ~DataAllocator();
    DataAllocator(const DataAllocator&) = delete;
    DataAllocator& operator=(const DataAllocator&) = delete;

    // Null for 0 words; otherwise the newest released block of that size,
    // fresh words of the newest pool, or for more words than a pool holds a
    // block of its own.  A size beyond the free-list table makes room in the
    // table for that size + 8 entries first, so that the block's release
    // needs no memory.
    int32_t* allocate(uint32_t nwords);
    // Puts the block, which allocate handed out, on the free list of its
    // size, the table grown to that size + 8 entries when it is not below
    // it; nothing for 0 words or a null block.  Allocates nothing, so it
    // may run from destructors.
    void deallocate(int32_t* block, uint32_t nwords);
    // Keeps the newest pool (emptied), frees the others, empties the lists.
    void reset();

    void printStats(std::ostream& out) const;
    void printStats(FILE* file) const;

    // Number of free-list entries (one per block size below it).
    uint32_t tableSize() const { return static_cast<uint32_t>(freeLists_.size()); }
    // Entries the table can take without memory of its own.
    size_t tableRoom() const { return freeLists_.capacity(); }
    uint32_t poolCount() const { return poolCount_; }
    // Usable words of every pool held.
    uint64_t pooledWords() const { return pooledWords_; }
    // Blocks larger than a pool now held.
    uint32_t largeCount() const { return largeCount_; }

private:
    struct Pool
    {
        Pool* previous;
        uint64_t words;  // usable words after this header
    };
    // The header of a block larger than a pool; two links keep the block
    // 8-byte aligned.
    struct Large
    {
        Large* previous;
        Large* next;
    };

    static uint32_t occupiedWords(uint32_t nwords) { return (nwords + 1) & ~1u; }
    static int32_t* poolWordsOf(Pool* pool) { return reinterpret_cast<int32_t*>(pool + 1); }
    static int32_t* nextOf(int32_t* block);
    static void setNext(int32_t* block, int32_t* next);

    // A new pool with room for at least words words.
    void addPool(uint32_t words);
    // Sizes past a new largest one that a grown table also covers: one
    // figure for the growth and for the room made beforehand.
    static constexpr size_t tableSlack = 8;
    void ensureTable(uint32_t nwords);
    void makeTableRoom(uint32_t nwords);
    void push(int32_t* block, uint32_t nwords);
    int32_t* allocateLarge(uint32_t nwords);
    void releaseLarge(int32_t* block);
    void releaseAllLarge();

    std::vector<int32_t*> freeLists_;
    Pool* pools_ = nullptr;
    int32_t* cursor_ = nullptr;
    int32_t* end_ = nullptr;
    uint32_t poolCount_ = 0;
    uint32_t poolWords_;
    uint32_t nextPoolWords_;
    uint64_t pooledWords_ = 0;
    Large* large_ = nullptr;
    uint32_t largeCount_ = 0;
};

// Word-allocator callbacks over the DataAllocator given as context.
int32_t* util_poolAllocate(uint32_t nwords, void* context);
void util_poolDeallocate(int32_t* block, uint32_t nwords, void* context);
