/*
 * Records each search step as one entry of consecutive cells in chunked arrays: the parent's
 * handle stored in a pointer cell, then the step's edges and their null. A handle is the index of
 * an entry's first cell over all chunks. settle reports whether the newest entry's state was kept,
 * and an entry only refused is overwritten by the next store. Traces walk parent handles
 * backwards, prepending entries to an MTSTrace that reads its edges from the store; ConcatTrace
 * plays one trace after another.
 */
#include "engine/stages/tracestore.h"

#include <algorithm>
#include <cstdint>
#include <iterator>
#include <limits>
#include <new>

#include "model/errors.h"

namespace {

// The parent handle shares the entry's pointer array, so an entry is one contiguous run of cells.
const Transition* encodeHandle(int32_t handle)
{
    return reinterpret_cast<const Transition*>(static_cast<intptr_t>(handle));
}

int32_t decodeHandle(const Transition* cell)
{
    return static_cast<int32_t>(reinterpret_cast<intptr_t>(cell));
}

}  // namespace

// ---- NullTraceStore

int32_t NullTraceStore::store(const Transition* const*, int32_t)
{
    return -1;
}

ObjectHandle<Trace> NullTraceStore::getTrace(int32_t)
{
    return ObjectHandle<Trace>(new NullTrace());
}

ObjectHandle<Trace> NullTraceStore::createTrace(int32_t, int32_t)
{
    return ObjectHandle<Trace>(new NullTrace());
}

// ---- MemoryTraceStore

int32_t MemoryTraceStore::store(const Transition* const* edges, int32_t parent)
{
    // Example: two edges give length 4 (parent, e0, e1, null). With no edge array the entry is the
    // parent cell alone.
    size_t length = 1;
    if (edges != nullptr) {
        while (edges[length - 1] != nullptr)
            ++length;
        ++length;
    }
    // The newest entry goes again when its states were all refused.
    if (newest >= 0 && newestRefused && !newestKept) {
        // The rollback sets the back chunk's used to the newest entry's offset and moves total
        // back to it. This works because that entry was the last one stored.
        Chunk& back = chunks.back();
        back.used = newest - back.start;
        total = newest;
    }
    // Clearing newest makes the rollback happen at most once and makes settle ignore older
    // handles.
    newest = -1;
    // Handles are 32-bit cell indices.
    if (static_cast<size_t>(total) + length > static_cast<size_t>(std::numeric_limits<int32_t>::max()))
        throw std::bad_alloc();
    // An entry never spans two chunks, because cell() hands out one contiguous pointer per entry.
    if (chunks.empty() || static_cast<size_t>(chunks.back().used) + length > chunks.back().capacity) {
        // A chunk emptied by a refused entry is reused, else a new one.
        if (chunks.empty() || chunks.back().used != 0 || chunks.back().capacity < length) {
            // Chunks double from a small first one, so that a small
            // search holds a small store.
            const size_t next = chunks.empty() ? firstChunkCells : std::min(chunkCells, 2 * chunks.back().capacity);
            const size_t capacity = std::max(next, length);
            chunks.push_back(Chunk{total, 0, capacity, std::make_unique<const Transition*[]>(capacity)});
        }
        chunks.back().start = total;
    }
    Chunk& back = chunks.back();
    const int32_t handle = total;
    const Transition** out = back.cells.get() + back.used;
    out[0] = encodeHandle(parent);
    if (edges != nullptr)
        for (size_t k = 0; k + 1 < length; ++k)
            out[k + 1] = edges[k];
    back.used += static_cast<int32_t>(length);
    total += static_cast<int32_t>(length);
    // The new entry starts neither kept nor refused; settle decides whether it stays.
    newest = handle;
    newestKept = false;
    newestRefused = false;
    return handle;
}

void MemoryTraceStore::settle(int32_t handle, bool kept)
{
    // Once kept, an entry stays even if later refused, since the rollback needs refused and not
    // kept.
    if (handle != newest || handle < 0)
        return;
    if (kept)
        newestKept = true;
    else
        newestRefused = true;
}

const Transition* const* MemoryTraceStore::cell(int32_t handle) const
{
    // Most lookups are of recent entries.
    if (!chunks.empty() && handle >= chunks.back().start)
        return chunks.back().cells.get() + (handle - chunks.back().start);
    // Chunk starts ascend, so upper_bound finds the first chunk starting after handle, and the
    // chunk before it holds the entry. Example: starts 0, 64, 192 and handle 100 give the chunk at
    // 64, offset 36. handle must be at least 0.
    auto after =
        std::upper_bound(chunks.begin(), chunks.end(), handle, [](int32_t h, const Chunk& c) { return h < c.start; });
    const Chunk& c = *std::prev(after);
    return c.cells.get() + (handle - c.start);
}

int32_t MemoryTraceStore::parentOf(int32_t handle) const
{
    return decodeHandle(*cell(handle));
}

const Transition* const* MemoryTraceStore::edgesOf(int32_t handle) const
{
    return cell(handle) + 1;
}

size_t MemoryTraceStore::bytes() const
{
    // Counts reserved capacity, not the cells in use.
    size_t n = chunks.capacity() * sizeof(Chunk);
    for (const Chunk& c : chunks)
        n += c.capacity * sizeof(const Transition*);
    return n;
}

ObjectHandle<Trace> MemoryTraceStore::getTrace(int32_t handle)
{
    if (handle < 0 || handle >= cellCount())
        return ObjectHandle<Trace>(new NullTrace());
    MTSTrace* trace = new MTSTrace(ObjectHandle<MemoryTraceStore>(this));
    ObjectHandle<Trace> result(trace);
    // Entries from handle back to the first one whose parent is -1 are prepended. That last entry
    // is not included, so a handle whose parent is -1 gives an empty trace.
    for (int32_t e = handle; parentOf(e) != -1;) {
        trace->prepend(e);
        const int32_t parent = parentOf(e);
        // Parents always lie before their children; anything else is not an
        // entry of this store and would never end the walk.
        if (parent < 0 || parent >= e)
            throw Bug("Invalid handle in call to MemoryTraceStore::getTrace");
        e = parent;
    }
    trace->reset();
    return result;
}

ObjectHandle<Trace> MemoryTraceStore::createTrace(int32_t from, int32_t to)
{
    // Example: from 10, to 30, parent(30)=18, parent(18)=10 gives the trace 18, 30. from itself is
    // excluded. Parents strictly decrease, so a from that is not an ancestor ends in the Bug.
    if (from == to || to < 0 || from >= cellCount() || to >= cellCount())
        return ObjectHandle<Trace>(new NullTrace());
    MTSTrace* trace = new MTSTrace(ObjectHandle<MemoryTraceStore>(this));
    ObjectHandle<Trace> result(trace);
    for (int32_t e = to; e != from;) {
        const int32_t parent = parentOf(e);
        if (parent < 0 || parent >= e)
            throw Bug("Invalid arguments in call to MemoryTraceStore::createTrace");
        trace->prepend(e);
        e = parent;
    }
    trace->reset();
    return result;
}

// ---- MTSTrace

const Transition* const* MTSTrace::current()
{
    if (cursor == entries.end())
        return &empty;
    return store->edgesOf(*cursor);
}

// ---- ConcatTrace

ConcatTrace::ConcatTrace(const ObjectHandle<Trace>& first, const ObjectHandle<Trace>& second)
    : first(first), second(second)
{
    // reset sets part to the first trace that still has steps.
    reset();
}

void ConcatTrace::reset()
{
    first->reset();
    second->reset();
    part = Part::First;
    skipFinished();
}

void ConcatTrace::skipFinished()
{
    // An empty first trace falls through to the second within the same call.
    if (part == Part::First && first->atEnd())
        part = Part::Second;
    if (part == Part::Second && second->atEnd())
        part = Part::None;
}

void ConcatTrace::next()
{
    if (part == Part::None)
        return;
    (part == Part::First ? first : second)->next();
    skipFinished();
}

const Transition* const* ConcatTrace::current()
{
    switch (part) {
    case Part::First:
        return first->current();
    case Part::Second:
        return second->current();
    case Part::None:
        break;
    }
    return &empty;
}

ObjectHandle<Trace> concatenateTraces(const ObjectHandle<Trace>& a, const ObjectHandle<Trace>& b)
{
    // A trace without steps is dropped, and the other handle is returned without a wrapper.
    if (a->length() == 0)
        return b;
    if (b->length() == 0)
        return a;
    return ObjectHandle<Trace>(new ConcatTrace(a, b));
}
