// The passed lists of the depth-first liveness searches: push answers
// whether a state is new and remembers it; the state stays the caller's.
// SimplePassedList keeps states in a state set of its own;
// BitStatePassedList keeps one bit per state in a BitTable indexed by
// hashState, the whole-state hash (the discrete hash, then the zone's
// bounds but the time clock's), so two states on one bit make the second look explored.  The
// bit-state passed/waiting list uses BitTable too.  The checker's
// createPassedList makes these lists.
#ifndef ENGINE_LISTS_PASSEDLIST_H
#define ENGINE_LISTS_PASSEDLIST_H

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "engine/lists/stateset.h"
#include "foundation/pipeline.h"
#include "model/state.h"

// Hash of a whole state: the locations' global ids, then the integer values,
// then the zone's bounds row by row.  Meta values do not enter it, nor the
// bounds of the time clock of fastest traces.
uint32_t hashState(const GlobalState* state);

// A table of single bits addressed by state hash.  The memory is taken on
// first use (allocate), so that a table resized before it is used never holds
// the old size's array; even then only a directory of pages is made, and a
// page of bits when one of its bits is first set, so that a small search of
// a large table holds little.
class BitTable
{
public:
    explicit BitTable(uint32_t size) : size_(size) {}

    uint32_t size() const { return size_; }
    bool isAllocated() const { return allocated; }
    // Throws Bug for a size of zero.
    void allocate();
    // A new size drops the array; the same size keeps it and its bits.
    void resize(uint32_t size);
    void clear();
    uint32_t bitOf(const GlobalState* state) const { return hashState(state) % size_; }
    bool test(uint32_t b) const
    {
        const uint32_t* page = pages[b >> pageShift].get();
        return page != nullptr && (page[(b >> 5) & (pageWords - 1)] >> (b % 32) & 1u) != 0;
    }
    void set(uint32_t b)
    {
        std::unique_ptr<uint32_t[]>& page = pages[b >> pageShift];
        if (page == nullptr)
            page = makePage();
        page[(b >> 5) & (pageWords - 1)] |= 1u << (b % 32);
    }
    // The bytes of the directory and the pages made.
    size_t heldBytes() const;
    // Test hook: the page made after the next n fails with std::bad_alloc
    // (n < 0: none), as when memory runs out.
    static void failPageAfter(long n);

    // Bits of one page: 4 kB.
    static constexpr uint32_t pageShift = 15;
    static constexpr uint32_t pageWords = (1u << pageShift) / 32;

private:
    // A zeroed page; the test hook is looked at only here, off the path of
    // a bit whose page exists.
    static std::unique_ptr<uint32_t[]> makePage();

    uint32_t size_;
    std::vector<std::unique_ptr<uint32_t[]>> pages;
    bool allocated = false;
};

// The explored states of the depth-first searches: push answers whether the
// state is new and remembers it; the state stays the caller's.
class PassedList : public pipeline::PureSink<GlobalState>
{
public:
    virtual void clear() = 0;
};

// Explored states as single bits of a bit array indexed by the state hash:
// two states on the same bit make the second look explored.
class BitStatePassedList : public PassedList
{
public:
    void start() override;
    void setProperty(const char* key, void* value) override;
    void clear() override;
    bool push(GlobalState* state) override;

    uint32_t getSize() const { return table.size(); }

private:
    BitTable table{65536};
};

// A passed list over a state set of its own.
class SimplePassedList : public PassedList
{
public:
    // Takes ownership of set.
    explicit SimplePassedList(StateSet<void const*>* set) : set(set) {}
    ~SimplePassedList() override { delete set; }
    SimplePassedList(const SimplePassedList&) = delete;
    SimplePassedList& operator=(const SimplePassedList&) = delete;

    void start() override { set->start(); }
    void finish() override { set->finish(); }
    void setProperty(const char* key, void* value) override { set->setProperty(key, value); }
    void clear() override { set->purge(); }
    bool push(GlobalState* state) override;

private:
    StateSet<void const*>* set;
};

PassedList* createDBMPassedList();
PassedList* createConvexHullPassedList();
PassedList* createBitStatePassedList();

#endif
