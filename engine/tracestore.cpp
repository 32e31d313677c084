/*
 * Stores trace entries in one flat vector of cells and turns chains of them into traces. An entry
 * is its parent's handle encoded as a cell, then its edges and a null cell; its handle is the
 * index of its first cell, so handles grow with each store and a valid parent lies before its
 * child. getTrace and createTrace walk the parent links backwards and prepend each entry, so the
 * trace comes out in forward order, and each MTSTrace holds a handle to the store and reads edges
 * through edgesOf. ConcatTrace plays one trace and then another, and NullTraceStore keeps nothing
 * and gives only null traces.
 */
#include "engine/tracestore.h"

#include <cstdint>
#include <limits>
#include <new>

#include "model/errors.h"

namespace {

// Parent handles share the cell vector with edge pointers, so a handle is kept as a pointer's
// integer value; decodeHandle reverses it, which lets parentOf find the -1 of a root.
const Transition* encodeHandle(int32_t handle)
{
    return reinterpret_cast<const Transition*>(static_cast<intptr_t>(handle));
}

int32_t decodeHandle(const Transition* cell)
{
    return static_cast<int32_t>(reinterpret_cast<intptr_t>(cell));
}

} // namespace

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
    // Example: for edges {a, b, null} the loop stops at length 3 and the increment makes it 4,
    // which is the parent cell, a, b and the null terminator; null edges store the parent cell
    // alone.
    size_t length = 1;
    if (edges != nullptr)
    {
        while (edges[length - 1] != nullptr)
            ++length;
        ++length;
    }
    // Handles are 32-bit cell indices.
    if (cells.size() + length > static_cast<size_t>(std::numeric_limits<int32_t>::max()))
        throw std::bad_alloc();
    const int32_t handle = static_cast<int32_t>(cells.size());
    cells.push_back(encodeHandle(parent));
    if (edges != nullptr)
        for (size_t k = 0; k + 1 < length; ++k)
            cells.push_back(edges[k]);
    return handle;
}

int32_t MemoryTraceStore::parentOf(int32_t handle) const
{
    return decodeHandle(cells[static_cast<size_t>(handle)]);
}

const Transition* const* MemoryTraceStore::edgesOf(int32_t handle) const
{
    return cells.data() + handle + 1;
}

ObjectHandle<Trace> MemoryTraceStore::getTrace(int32_t handle)
{
    if (handle < 0 || handle >= cellCount())
        return ObjectHandle<Trace>(new NullTrace());
    MTSTrace* trace = new MTSTrace(ObjectHandle<MemoryTraceStore>(this));
    // result owns the trace before the walk, so when a Bug is thrown below, the handle releases
    // the trace and it is deleted.
    ObjectHandle<Trace> result(trace);
    // The entry whose parent is -1 is never prepended, so the trace starts at that entry's child;
    // a handle that is itself such an entry gives an empty trace.
    for (int32_t e = handle; parentOf(e) != -1;)
    {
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
    if (from == to || to < 0 || from >= cellCount() || to >= cellCount())
        return ObjectHandle<Trace>(new NullTrace());
    MTSTrace* trace = new MTSTrace(ObjectHandle<MemoryTraceStore>(this));
    ObjectHandle<Trace> result(trace);
    // The walk goes from to back to from, and from is not included; a from that is not an ancestor
    // of to reaches a parent of -1 and throws.
    for (int32_t e = to; e != from;)
    {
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
    reset();
}

void ConcatTrace::reset()
{
    first->reset();
    second->reset();
    part = Part::First;
    // Skipping parts that are already at their end means current never reads from an empty first
    // trace.
    skipFinished();
}

void ConcatTrace::skipFinished()
{
    // The second test sees the part set by the first, so one call passes over both parts when both
    // are empty.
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
    switch (part)
    {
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
    // An empty side returns the other handle itself, so that trace object is shared, not wrapped.
    if (a->length() == 0)
        return b;
    if (b->length() == 0)
        return a;
    return ObjectHandle<Trace>(new ConcatTrace(a, b));
}
