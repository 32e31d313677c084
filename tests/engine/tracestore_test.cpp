/*
 * Tests the trace stores and the traces they hand out. A MemoryTraceStore keeps each entry as a
 * parent handle followed by a null-terminated edge list, in consecutive pointer-sized cells, and
 * the handle of an entry is the index of its first cell. getTrace replays the path from the root
 * to a handle, and createTrace gives the steps after an ancestor; both return Trace cursors driven
 * by reset, atEnd, current and next. The tests also cover the null store and null traces,
 * concatenation, reuse of a newest entry that settle refused, and how the chunks of cells grow.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/stages/tracestore.h"
#include "model/errors.h"
#include "model/transition.h"

namespace {

// Edge pointers only serve as distinct addresses here.
const Transition* fake(int k)
{
    // The array has eight slots, so k must lie in 0..7. Static storage keeps each address stable
    // across calls and across tests.
    static Transition edges[8];
    return &edges[k];
}

// Replays a trace into a list of steps, each the null-terminated array that current() returns,
// without its terminator. reset comes first, so a trace already walked is replayed from its start;
// the cursor is left at the end.
std::vector<std::vector<const Transition*>> steps(const ObjectHandle<Trace>& trace)
{
    std::vector<std::vector<const Transition*>> out;
    for (trace->reset(); !trace->atEnd(); trace->next()) {
        std::vector<const Transition*> step;
        for (const Transition* const* e = trace->current(); *e != nullptr; ++e)
            step.push_back(*e);
        out.push_back(step);
    }
    return out;
}

// A store holding the root (0), a one-edge step from it (1) and further
// entries; the tree is root -> 1 -> 4 -> 8 and root -> 11.
class MemoryStoreTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        store = ObjectHandle<MemoryTraceStore>(new MemoryTraceStore());
        const Transition* one[] = {fake(1), nullptr};
        const Transition* two[] = {fake(2), fake(3), nullptr};
        const Transition* three[] = {fake(4), fake(5), fake(6), nullptr};
        // The expected handles give this layout: the root takes one cell (0), and an entry with n
        // edges takes n + 2 cells for parent, edges and terminator. So the one-edge entry is 1..3,
        // the two-edge entry 4..7, the one-edge entry again 8..10 and the three-edge entry 11..15,
        // 16 cells in all.
        root = store->store(nullptr, -1);
        h1 = store->store(one, root);
        h2 = store->store(two, h1);
        // The local edge arrays end with SetUp, so the tests below rely on the store holding its
        // own copy of each edge list.
        h3 = store->store(one, h2);
        other = store->store(three, root);
    }
    ObjectHandle<MemoryTraceStore> store;
    int32_t root, h1, h2, h3, other;
};

TEST_F(MemoryStoreTest, HandlesAreCellIndicesAndCellsHoldParentThenEdges)
{
    EXPECT_EQ(root, 0);
    EXPECT_EQ(h1, 1);
    EXPECT_EQ(h2, 4);
    EXPECT_EQ(h3, 8);
    EXPECT_EQ(other, 11);
    // 16 is the first unused cell, so it is the smallest handle out of range.
    EXPECT_EQ(store->cellCount(), 16);
    EXPECT_EQ(store->parentOf(0), -1);
    EXPECT_EQ(store->parentOf(1), 0);
    EXPECT_EQ(store->edgesOf(1)[0], fake(1));
    EXPECT_EQ(store->edgesOf(1)[1], nullptr);
}

TEST_F(MemoryStoreTest, GetTraceListsTheStepsFromTheRoot)
{
    using Steps = std::vector<std::vector<const Transition*>>;
    const struct
    {
        int32_t handle;
        Steps expected;
    } cases[] = {
        {0, {}},
        {1, {{fake(1)}}},
        {4, {{fake(1)}, {fake(2), fake(3)}}},
        {8, {{fake(1)}, {fake(2), fake(3)}, {fake(1)}}},
        {11, {{fake(4), fake(5), fake(6)}}},
        {-1, {}},
        {16, {}},
        {1000, {}},
    };
    // Handles -1, 16 and 1000 name no entry and give an empty trace rather than an error.
    for (const auto& c : cases) {
        ObjectHandle<Trace> trace = store->getTrace(c.handle);
        EXPECT_EQ(trace->length(), static_cast<int>(c.expected.size())) << c.handle;
        EXPECT_EQ(steps(trace), c.expected) << c.handle;
        // Replaying twice gives the same steps.
        EXPECT_EQ(steps(trace), c.expected) << c.handle;
    }
}

TEST_F(MemoryStoreTest, CreateTraceListsTheStepsAfterFrom)
{
    using Steps = std::vector<std::vector<const Transition*>>;
    const struct
    {
        int32_t from, to;
        Steps expected;
    } cases[] = {
        {0, 8, {{fake(1)}, {fake(2), fake(3)}, {fake(1)}}},
        {1, 8, {{fake(2), fake(3)}, {fake(1)}}},
        {4, 8, {{fake(1)}}},
        {1, 1, {}},
        {1, -1, {}},
        {16, 8, {}},
        {1, 16, {}},
    };
    // from must lie on the path from the root to to. from == to, to == -1 and a handle at or past
    // 16 give an empty trace; the off-path pairs in the next test throw.
    for (const auto& c : cases) {
        ObjectHandle<Trace> trace = store->createTrace(c.from, c.to);
        EXPECT_EQ(trace->length(), static_cast<int>(c.expected.size())) << c.from << " " << c.to;
        EXPECT_EQ(steps(trace), c.expected) << c.from << " " << c.to;
    }
}

TEST_F(MemoryStoreTest, CreateTraceFromOffThePathIsABug)
{
    // In each pair from is off the root-to-to path: a sibling branch, a descendant of to, and an
    // entry below another branch.
    for (auto pair : {std::pair<int32_t, int32_t>{other, h3}, {h3, h1}, {h2, other}}) {
        try {
            store->createTrace(pair.first, pair.second);
            // Reached only if createTrace threw no Bug.
            ADD_FAILURE() << pair.first << " " << pair.second;
        } catch (const Bug& error) {
            EXPECT_STREQ(error.what(), "Invalid arguments in call to MemoryTraceStore::createTrace");
        }
    }
}

TEST(TraceStore, FirstEntriesOfANewStore)
{
    ObjectHandle<MemoryTraceStore> store(new MemoryTraceStore());
    const Transition* e[] = {fake(1), nullptr};
    EXPECT_EQ(store->store(nullptr, -1), 0);
    EXPECT_EQ(store->store(e, 0), 1);
    // The root takes cell 0 and the one-edge entry cells 1 to 3, so the next entry starts at 4.
    EXPECT_EQ(store->cellCount(), 4);
    EXPECT_EQ(store->parentOf(0), -1);
    EXPECT_EQ(store->parentOf(1), 0);
    EXPECT_EQ(store->edgesOf(1)[0], fake(1));
    EXPECT_EQ(store->edgesOf(1)[1], nullptr);
    EXPECT_EQ(store->store(e, 1), 4);

    EXPECT_EQ(store->getTrace(0)->length(), 0);
    ObjectHandle<Trace> t = store->getTrace(1);
    ASSERT_EQ(t->length(), 1);
    EXPECT_EQ(t->current()[0], fake(1));
    EXPECT_EQ(t->current()[1], nullptr);
    t->next();
    // A one-step trace reaches its end after a single next.
    EXPECT_TRUE(t->atEnd());
}

TEST(TraceStore, TraceKeepsItsStoreAlive)
{
    ObjectHandle<Trace> trace;
    {
        ObjectHandle<TraceStore> store(new MemoryTraceStore());
        const Transition* e[] = {fake(7), nullptr};
        store->store(nullptr, -1);
        // The store handle goes out of scope at the end of this block, before the trace is read.
        trace = store->getTrace(store->store(e, 0));
    }
    // The step is still readable after the store handle is gone, so the trace must keep the store
    // alive itself.
    ASSERT_EQ(trace->length(), 1);
    EXPECT_EQ(trace->current()[0], fake(7));
}

TEST(TraceStore, NullStoreKeepsNothing)
{
    ObjectHandle<TraceStore> store(new NullTraceStore());
    const Transition* e[] = {fake(1), nullptr};
    // Every store call returns -1. Each trace, whatever handles it was asked for, has no steps and
    // a current array holding only the terminator.
    EXPECT_EQ(store->store(nullptr, -1), -1);
    EXPECT_EQ(store->store(e, -1), -1);
    for (ObjectHandle<Trace> t :
         {store->getTrace(-1), store->getTrace(0), store->createTrace(-1, -1), store->createTrace(0, 5)}) {
        EXPECT_EQ(t->length(), 0);
        EXPECT_TRUE(t->atEnd());
        EXPECT_EQ(t->current()[0], nullptr);
    }
}

TEST(Traces, OneStepAndNullTraces)
{
    const Transition* e[] = {fake(1), fake(2), nullptr};
    ObjectHandle<Trace> one(new OneStepTrace(e));
    EXPECT_EQ(one->length(), 1);
    EXPECT_EQ(steps(one), (std::vector<std::vector<const Transition*>>{{fake(1), fake(2)}}));
    // Walking the single step leaves the trace at its end, and next at the end keeps it there.
    EXPECT_TRUE(one->atEnd());
    one->next();
    EXPECT_TRUE(one->atEnd());

    ObjectHandle<Trace> none(new NullTrace());
    none->reset();
    EXPECT_TRUE(none->atEnd());
    EXPECT_EQ(none->length(), 0);
    EXPECT_EQ(none->current()[0], nullptr);
}

TEST(Traces, ConcatenationJoinsOnlyNonEmptyParts)
{
    ObjectHandle<MemoryTraceStore> store(new MemoryTraceStore());
    const Transition* a[] = {fake(1), nullptr};
    const Transition* b[] = {fake(2), nullptr};
    const Transition* c[] = {fake(3), nullptr};
    store->store(nullptr, -1);
    const int32_t h1 = store->store(a, 0);
    const int32_t h2 = store->store(b, h1);
    ObjectHandle<Trace> twoSteps = store->getTrace(h2);
    ObjectHandle<Trace> oneStep(new OneStepTrace(c));
    ObjectHandle<Trace> empty(new NullTrace());

    // When either part has length 0, the other handle comes back as it is, with no new object.
    EXPECT_EQ(concatenateTraces(empty, oneStep), oneStep);
    EXPECT_EQ(concatenateTraces(oneStep, empty), oneStep);
    EXPECT_EQ(concatenateTraces(empty, empty), empty);

    // Two non-empty parts give a new trace: the first part's steps, then the second's.
    ObjectHandle<Trace> joined = concatenateTraces(twoSteps, oneStep);
    EXPECT_NE(joined, twoSteps);
    EXPECT_EQ(joined->length(), 3);
    EXPECT_EQ(steps(joined), (std::vector<std::vector<const Transition*>>{{fake(1)}, {fake(2)}, {fake(3)}}));
    EXPECT_TRUE(joined->atEnd());
    joined->next();
    EXPECT_TRUE(joined->atEnd());
    // Past the end, current yields only the terminator.
    EXPECT_EQ(joined->current()[0], nullptr);
}

TEST(Traces, ConcatenationBuiltDirectlyOverAnEmptyPartSkipsIt)
{
    const Transition* c[] = {fake(3), nullptr};
    ObjectHandle<Trace> oneStep(new OneStepTrace(c));
    ObjectHandle<Trace> empty(new NullTrace());
    for (auto parts : {std::pair{empty, oneStep}, std::pair{oneStep, empty}}) {
        // A ConcatTrace built directly, without concatenateTraces, still steps over an empty part
        // on its own.
        ObjectHandle<Trace> joined(new ConcatTrace(parts.first, parts.second));
        EXPECT_EQ(steps(joined), (std::vector<std::vector<const Transition*>>{{fake(3)}}));
    }
    ObjectHandle<Trace> nothing(new ConcatTrace(empty, empty));
    nothing->reset();
    EXPECT_TRUE(nothing->atEnd());
}

}  // namespace

namespace {

TEST(MemoryTraceStoreKeeping, TheNewestEntryGoesWhenEveryStateOfItWasRefused)
{
    ObjectHandle<MemoryTraceStore> store(new MemoryTraceStore());
    const Transition* one[] = {fake(1), nullptr};
    const Transition* two[] = {fake(2), fake(3), nullptr};
    EXPECT_EQ(store->store(nullptr, -1), 0);
    // Before the cases run, the root is the newest entry, so it is settled as kept.
    store->settle(0, true);
    struct Case
    {
        const char* name;
        std::vector<bool> settles;  // the list's answers for the entry's states
        bool stays;
    };
    // An entry stays if any settle for it answered true, or if it was never settled. The next
    // store reuses its handle only when every answer was false.
    const std::vector<Case> cases = {
        {"refused", {false}, false},
        {"kept", {true}, true},
        {"split, first part refused", {false, true}, true},
        {"split, second part refused", {true, false}, true},
        {"split, both refused", {false, false}, false},
        {"never offered to a list", {}, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const int32_t h = store->store(one, 0);
        for (bool kept : c.settles)
            store->settle(h, kept);
        const int32_t next = store->store(two, 0);
        // When next == h, the refused entry's cells were taken over, and parent and edges read
        // back as the new entry.
        EXPECT_EQ(next == h, !c.stays);
        EXPECT_EQ(store->parentOf(next), 0);
        EXPECT_EQ(store->edgesOf(next)[1], fake(3));
        // Keeping next makes it the newest kept entry, so the following case starts from a kept
        // one.
        store->settle(next, true);
        // Settling an older entry changes nothing.
        if (c.stays)
            store->settle(h, false);
    }
    // In the first case h is 1 and its replacement takes cell 1. So handle 1 is a kept one-step
    // path, and a child of it replays as two steps.
    EXPECT_EQ(steps(store->getTrace(store->store(one, 1))).size(), 2u);
}

TEST(MemoryTraceStoreKeeping, EntriesNeverMoveAcrossChunks)
{
    ObjectHandle<MemoryTraceStore> store(new MemoryTraceStore());
    const Transition* two[] = {fake(2), fake(3), nullptr};
    int32_t parent = store->store(nullptr, -1);
    const int32_t first = store->store(two, parent);
    // The address of the first entry's edges is taken before many more cells are written. The
    // later check shows it never moves.
    const Transition* const* pinned = store->edgesOf(first);
    std::vector<int32_t> handles;
    // Each chained entry takes 4 cells, so this writes 12 * chunkCells cells across many chunks.
    // first is a sibling off the root, not part of the chain.
    for (size_t k = 0; k < 3 * MemoryTraceStore::chunkCells; ++k) {
        parent = store->store(two, parent);
        handles.push_back(parent);
    }
    EXPECT_EQ(store->edgesOf(first), pinned);
    EXPECT_EQ(pinned[0], fake(2));
    // Handles stay cell indices counted from 0, entries whole in a chunk.
    for (size_t k = 1; k < handles.size(); ++k) {
        EXPECT_EQ(store->parentOf(handles[k]), handles[k - 1]);
        EXPECT_EQ(store->edgesOf(handles[k])[1], fake(3));
        EXPECT_EQ(store->edgesOf(handles[k])[2], nullptr);
    }
    // The last entry has a parent, two edges and a terminator, so the cell count is its handle
    // plus 4.
    EXPECT_EQ(store->cellCount(), handles.back() + 4);
    // The chain hangs directly off the root, so the last handle's trace has one step per chained
    // entry.
    EXPECT_EQ(store->getTrace(handles.back())->length(), static_cast<int>(handles.size()));
}

// The cells take what the entries need: a few entries a small chunk, many
// chunks that double up to their full size, an entry longer than that a
// chunk of its own.
TEST(MemoryTraceStoreKeeping, ChunksGrowWithTheEntries)
{
    ObjectHandle<MemoryTraceStore> store(new MemoryTraceStore());
    const Transition* two[] = {fake(2), fake(3), nullptr};
    int32_t parent = store->store(nullptr, -1);
    store->store(two, parent);
    const size_t cell = sizeof(const Transition*);
    // Two entries, five cells in all, must fit in at most 4096 bytes.
    EXPECT_LE(store->bytes(), 4096u);
    while (static_cast<size_t>(store->cellCount()) < 16 * MemoryTraceStore::chunkCells)
        parent = store->store(two, parent);
    const size_t used = static_cast<size_t>(store->cellCount()) * cell;
    EXPECT_GE(store->bytes(), used);
    // The slack beyond the used cells stays within two full chunks.
    EXPECT_LE(store->bytes(), used + 2 * MemoryTraceStore::chunkCells * cell);

    // This entry needs 2 * chunkCells + 2 cells, more than a full chunk, and must still read back
    // as one contiguous edge list with its parent.
    std::vector<const Transition*> longer(2 * MemoryTraceStore::chunkCells, fake(4));
    longer.push_back(nullptr);
    const int32_t h = store->store(longer.data(), parent);
    EXPECT_EQ(store->edgesOf(h)[longer.size() - 2], fake(4));
    EXPECT_EQ(store->edgesOf(h)[longer.size() - 1], nullptr);
    EXPECT_EQ(store->parentOf(h), parent);
}

}  // namespace
