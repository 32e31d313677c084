// Counts the heap allocations of the process and refuses one of them on
// purpose.  The program that links refusal.cpp replaces the global
// allocation functions, gives libxml2 counting functions through its own
// allocator hooks and gates the diagram package's blocks and pages, so that
// every allocation a session makes has a number.  Numbers count from
// startCounting; the allocation whose number refuseAt names fails (operator
// new throws std::bad_alloc, the C hooks answer null) and every other one
// goes through.  Live blocks are those of operator new and libxml2 not yet
// freed.
#ifndef TESTS_SERVER_ALLOCATION_REFUSAL_H
#define TESTS_SERVER_ALLOCATION_REFUSAL_H

#include <cstddef>
#include <cstdint>

namespace refusal {

// Hands libxml2 and the diagram package the counting functions; call it
// before anything uses libxml2.
void install();

// What is recorded of one allocation: its size, and a hash of the calls
// that made it (equal for allocations made by the same calls).
struct Allocation
{
    uint32_t bytes;
    uint32_t site;
};

// Numbers the allocations from 0 from here on, and records each one when
// record is not null (capacity entries at most).
void startCounting(Allocation* record = nullptr, std::size_t capacity = 0);
void stopCounting();

// The allocation of this number fails (-1: none).  Called again after a
// refusal, it names a second one.
void refuseAt(long number);

// Allocations numbered since startCounting.
long counted();

// The refusal has happened.
bool refused();

// Refusals since startCounting.
long refusals();

// A refused allocation (the first or the second) was made, at some depth,
// by the function of that (exported) name.
bool refusedWithin(const char* function);

// Blocks of operator new and libxml2 allocated and not yet freed.
long liveBlocks();

// For finding what a run loses: while on, every numbered block is kept in
// a table until freed, and forEachTracked lists the ones still there.
void trackBlocks(bool on);
void forEachTracked(void (*visit)(long number, std::size_t bytes, void* context), void* context);

// The call stack of the allocation of this number goes to file descriptor
// fd when it is made (-1: none).
void printStackAt(long number, int fd);

// Allocations inside are neither numbered nor refused: the test's own
// bookkeeping while a session runs.
class Pause
{
public:
    Pause();
    ~Pause();
    Pause(const Pause&) = delete;
    Pause& operator=(const Pause&) = delete;
};

}  // namespace refusal

#endif
