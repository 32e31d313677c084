// Trace stores and traces.  A TraceStore records each step of a search (its
// edges and the parent's handle) under an int32_t handle, -1 for none.
// NullTraceStore keeps nothing; MemoryTraceStore keeps its cells in chunks
// that never move, a handle being the index of an entry's first cell, and
// lets its newest entry be overwritten (settle) when the list refused every
// state of it.  A Trace (NullTrace, OneStepTrace, MTSTrace, ConcatTrace) is
// a cursor over the steps of a path; concatenateTraces joins two.  The
// checker owns a search's store; the trace-store stage and the lists write
// it, and the server replays its traces.
#ifndef ENGINE_STAGES_TRACESTORE_H
#define ENGINE_STAGES_TRACESTORE_H

#include <cstdint>
#include <forward_list>
#include <memory>
#include <vector>

#include "foundation/object.h"

class Transition;

// A cursor over the steps of a path; each step is the zero-terminated array
// of the edges that fired together.
class Trace : public base::Object
{
public:
    // The cursor goes to the first step.
    virtual void reset() = 0;
    // One step on, unless at the end.
    virtual void next() = 0;
    virtual int length() = 0;
    // The edges of the step under the cursor; asked only while not at the end.
    virtual const Transition* const* current() = 0;
    virtual bool atEnd() = 0;
};

// Records, per explored state, the edges that produced it from which earlier
// state, under an integer handle (-1 for none).
class TraceStore : public base::Object
{
public:
    // edges may be null (the root of a search).
    virtual int32_t store(const Transition* const* edges, int32_t parent) = 0;
    // The steps from the root up to and including handle.
    virtual ObjectHandle<Trace> getTrace(int32_t handle) = 0;
    // The steps after from, up to and including to; from lies on the path
    // from the root to to.
    virtual ObjectHandle<Trace> createTrace(int32_t from, int32_t to) = 0;
    // Tells the store whether a state carrying handle was kept by the
    // passed/waiting list.  The newest entry, when no state with it was kept
    // and one was refused, is overwritten by the next store.
    virtual void settle(int32_t handle, bool kept)
    {
        (void)handle;
        (void)kept;
    }
};

// Keeps nothing: every handle is -1, every trace empty.
class NullTraceStore : public TraceStore
{
public:
    int32_t store(const Transition* const* edges, int32_t parent) override;
    ObjectHandle<Trace> getTrace(int32_t handle) override;
    ObjectHandle<Trace> createTrace(int32_t from, int32_t to) override;
};

// Pointer-sized cells with the entries back to back: the parent's handle,
// then the step's edges up to and including their null (no edge cells for an
// entry stored without edges).  A handle is the index of its entry's first
// cell.  The cells lie in chunks that never move, and an entry never spans
// two chunks, so an entry's edges can be handed out as a real array.  Only
// the newest entry can go again, when the list refused every state of it.
class MemoryTraceStore : public TraceStore
{
public:
    int32_t store(const Transition* const* edges, int32_t parent) override;
    ObjectHandle<Trace> getTrace(int32_t handle) override;
    ObjectHandle<Trace> createTrace(int32_t from, int32_t to) override;
    void settle(int32_t handle, bool kept) override;

    int32_t cellCount() const { return total; }
    // The parent cell of the entry at handle.
    int32_t parentOf(int32_t handle) const;
    // The edge array that follows the parent cell of the entry at handle.
    const Transition* const* edgesOf(int32_t handle) const;
    // Bytes held by the cells.
    size_t bytes() const;

    // Cells of the first chunk and, at most, of the later ones (an entry
    // longer than that has a chunk of its own size).
    static constexpr size_t firstChunkCells = 256;
    static constexpr size_t chunkCells = 8192;

private:
    // A cell holds either a parent handle or an edge pointer.
    struct Chunk
    {
        int32_t start;  // handle of the first cell
        int32_t used;
        size_t capacity;
        std::unique_ptr<const Transition*[]> cells;
    };
    const Transition* const* cell(int32_t handle) const;

    std::vector<Chunk> chunks;
    int32_t total = 0;
    int32_t newest = -1;
    bool newestKept = false;
    bool newestRefused = false;
};

// No steps; its current is an empty edge array.
class NullTrace : public Trace
{
public:
    void reset() override {}
    void next() override {}
    int length() override { return 0; }
    const Transition* const* current() override { return &empty; }
    bool atEnd() override { return true; }

private:
    const Transition* empty = nullptr;
};

// Exactly one step over an edge array that the caller keeps alive.
class OneStepTrace : public Trace
{
public:
    explicit OneStepTrace(const Transition* const* edges) : edges(edges) {}
    void reset() override { done = false; }
    void next() override { done = true; }
    int length() override { return 1; }
    const Transition* const* current() override { return edges; }
    bool atEnd() override { return done; }

private:
    const Transition* const* edges;
    bool done = false;
};

// The entries of a memory store along one path, oldest first.
class MTSTrace : public Trace
{
public:
    explicit MTSTrace(const ObjectHandle<MemoryTraceStore>& store) : store(store) {}
    void reset() override { cursor = entries.begin(); }
    void next() override
    {
        if (cursor != entries.end())
            ++cursor;
    }
    int length() override { return count; }
    const Transition* const* current() override;
    bool atEnd() override { return cursor == entries.end(); }

    // Puts the entry at handle before the steps listed so far.
    void prepend(int32_t handle)
    {
        entries.push_front(handle);
        ++count;
    }

private:
    ObjectHandle<MemoryTraceStore> store;
    std::forward_list<int32_t> entries;
    std::forward_list<int32_t>::iterator cursor = entries.end();
    int count = 0;
    const Transition* empty = nullptr;
};

// The steps of first, then those of second.
class ConcatTrace : public Trace
{
public:
    ConcatTrace(const ObjectHandle<Trace>& first, const ObjectHandle<Trace>& second);
    void reset() override;
    void next() override;
    int length() override { return first->length() + second->length(); }
    const Transition* const* current() override;
    bool atEnd() override { return part == Part::None; }

private:
    enum class Part { First, Second, None };
    // Moves the cursor past parts that have no step left.
    void skipFinished();

    ObjectHandle<Trace> first;
    ObjectHandle<Trace> second;
    Part part = Part::First;
    const Transition* empty = nullptr;
};

// b when a has no step; a when b has none; else both joined.
ObjectHandle<Trace> concatenateTraces(const ObjectHandle<Trace>& a, const ObjectHandle<Trace>& b);

#endif
