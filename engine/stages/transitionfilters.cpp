/*
 * Turns a state into its enabled edge combinations and hands them down the pipeline. enumerate
 * sorts each process's outgoing edges by synchronisation value: value 0 is an internal edge,
 * tested and emitted at once; others go into per-channel sender and receiver lists. synchronise
 * then pairs those lists (binary) or walks every choice of one receiver per other process
 * (broadcast). Working storage is leased per nesting depth from a ScratchStack and resized only
 * after a new start. The subclasses differ in what emit does: pass on one late, or collect per
 * push and let select choose, by priority over the state's zone.
 */
#include "engine/stages/transitionfilters.h"

#include <algorithm>
#include <iostream>
#include <new>

#include "engine/stages/propertykeys.h"
#include "model/errors.h"
#include "model/expression.h"
#include "model/location.h"
#include "model/pooledstate.h"
#include "model/process.h"
#include "model/region.h"
#include "model/tables.h"
#include "model/verbose.h"
#include "zones/zoneunionops.h"

// ---- AbstractTransitionFilter

void AbstractTransitionFilter::setProperty(const char* key, void* value)
{
    // Keys are compared by address, so a caller must pass the PropertyKey constants themselves;
    // equal text under another pointer is ignored.
    if (key == PropertyKey::SYSTEM)
        system = static_cast<System*>(value);
    else if (key == PropertyKey::MINCOST) {
        // A null MINCOST value keeps the bound set before.
        if (value != nullptr)
            mincost = *static_cast<const int32_t*>(value);
    } else if (key == PropertyKey::PRUNING)
        pruning = reinterpret_cast<CostFunction>(value);
}

void AbstractTransitionFilter::start()
{
    // Without a system, processCount is 0 and the loop below does nothing.
    processCount = system ? static_cast<uint32_t>(system->getProcessCount()) : 0;
    channelCount = static_cast<uint32_t>(ChannelInfo::size());
    channelCapacity = 0;
    receiverCapacity = 0;
    for (uint32_t p = 0; p < processCount; ++p) {
        const Process* process = system->getProcess(static_cast<int>(p));
        size_t most = 0;
        if (process != nullptr)
            for (const auto& edges : process->outgoing)
                most = std::max(most, edges.size());
        // A channel list holds edges of one location per process, so the sum of each process's
        // largest outgoing list bounds it; maxima of 3 and 5 give channelCapacity 8 and
        // receiverCapacity 5.
        channelCapacity += static_cast<uint32_t>(most);
        receiverCapacity = std::max(receiverCapacity, static_cast<uint32_t>(most));
    }
    broadcasts.assign(static_cast<size_t>(channelCount) + 1, 0);
    for (uint32_t c = 1; c <= channelCount; ++c)
        broadcasts[c] = ChannelInfo::byId(static_cast<int>(c)).broadcast ? 1 : 0;
    // A new start number makes every existing workspace stale, so prepare resizes each one on its
    // next lease.
    ++starts;
    // The working storage of an outermost push is made here, not per push.
    ScratchStack<Workspace>::Lease lease(workspaces);
    prepare(lease.get());
}

void AbstractTransitionFilter::prepare(Workspace& w) const
{
    // Sized once per start (in start, or by the first push of a nesting
    // depth); a push only clears the counts.
    if (w.sizedFor != starts) {
        // One slot per value from -channelCount to channelCount; with 3 channels there are 7
        // slots, v = -3 at slot 0 and v = 3 at slot 6.
        const size_t slots = 2 * static_cast<size_t>(channelCount) + 1;
        w.counts.assign(slots, 0);
        w.lists.assign(slots * channelCapacity, nullptr);
        // One edge per process plus the null; at least 3 because the broadcast path writes index 2
        // after every channel, even with fewer than two processes.
        w.output.assign(std::max<size_t>(processCount + 1, 3), nullptr);
        w.groups.assign(static_cast<size_t>(processCount) * receiverCapacity, nullptr);
        w.groupSize.assign(processCount, 0);
        w.choice.assign(processCount, 0);
        w.sizedFor = starts;
    }
    // Only counts need clearing: a list is read only up to its count.
    std::fill(w.counts.begin(), w.counts.end(), 0);
}

void AbstractTransitionFilter::enumerate(GlobalState* s)
{
    // A state whose pruning cost reaches mincost yields no combination at all.
    if (pruning != nullptr && pruning(s) >= mincost)
        return;
    // The working storage is sized by start for one system.
    if (!system || s->processCount != static_cast<int>(processCount) ||
        ChannelInfo::size() != static_cast<int>(channelCount))
        throw Bug("Transition stage not started for the current system");

    const bool committedMode = system->hasCommittedLocation(s);

    ScratchStack<Workspace>::Lease lease(workspaces);
    Workspace& w = lease.get();
    prepare(w);

    // Kept in locals: the calls into the model below could change any
    // memory as far as the compiler knows.
    uint32_t* const counts = w.counts.data();
    const Transition** const lists = w.lists.data();
    const int64_t channels = channelCount;
    const uint32_t capacity = channelCapacity;
    const ControlState* const* at = s->locations();
    const ObjectHandle<Process>* processes = system->processes.data();
    for (uint32_t p = 0; p < processCount; ++p) {
        const ControlState* location = at[p];
        const Process* process = processes[p].get();
        for (const ObjectHandle<Transition>& handle : process->outgoing[static_cast<size_t>(location->number)]) {
            const Transition* e = handle.get();
            int64_t v = 0;
            try {
                v = e->syncValue(s);
            } catch (const CannotEvaluateExpression& error) {
                if (modelVerbose)
                    std::cerr << "Cannot evaluate synchronisation: " << error.what() << std::endl;
                continue;
            }
            // One unsigned test for -channels <= v <= channels.
            const uint64_t slot = static_cast<uint64_t>(v + channels);
            // With channels = 3, v = -4 gives -1, which wraps to the largest uint64_t and fails
            // the test.
            if (slot > static_cast<uint64_t>(2 * channels))
                throw Bug("Synchronisation value %lld outside the channel table", static_cast<long long>(v));
            if (v != 0) {
                uint32_t& n = counts[slot];
                // More edges than start measured means the system changed without a new start.
                if (n >= capacity)
                    throw Bug("Transition stage not started for the current system");
                lists[slot * capacity + n++] = e;
            } else {
                // While some process is committed, an internal edge may fire only from a committed
                // location.
                if (committedMode && !location->isCommitted())
                    continue;
                if (e->isEnabled(s)) {
                    w.output[0] = e;
                    w.output[1] = nullptr;
                    // output is reused for the next combination, so emit must copy what it keeps.
                    emit(s, w.output.data());
                }
            }
        }
    }

    // Most channels have no sender in a state: they cost no call.
    for (uint32_t c = 1; c <= channelCount; ++c)
        if (counts[channelCount + c] != 0)
            synchronise(s, w, c, committedMode);
}

namespace {

// Drops the disabled edges of a list; the last one moves into each gap.
uint32_t keepEnabled(const Transition** list, uint32_t count, GlobalState* s)
{
    // k is not advanced after a move, so the edge moved into the gap is tested too; [a, b, c] with
    // a disabled becomes [c, b] with count 2.
    for (uint32_t k = 0; k < count;) {
        if (list[k]->isEnabled(s))
            ++k;
        else
            list[k] = list[--count];
    }
    return count;
}

}  // namespace

void AbstractTransitionFilter::synchronise(GlobalState* s, Workspace& w, uint32_t c, bool committedMode)
{
    const size_t sendSlot = static_cast<size_t>(channelCount) + c;
    const size_t receiveSlot = static_cast<size_t>(channelCount) - c;
    const Transition** senders = w.lists.data() + sendSlot * channelCapacity;
    const Transition** receivers = w.lists.data() + receiveSlot * channelCapacity;
    // Receivers are filtered first, so a binary channel with no enabled receiver never evaluates
    // its senders' guards.
    const uint32_t R = keepEnabled(receivers, w.counts[receiveSlot], s);
    const bool broadcast = broadcasts[c] != 0;
    // A broadcast goes on without receivers: its sender then fires alone.
    if (!broadcast && R == 0)
        return;
    const uint32_t S = keepEnabled(senders, w.counts[sendSlot], s);
    auto committedAt = [s](int process) { return s->getLocation(process)->isCommitted(); };
    const Transition** output = w.output.data();

    if (!broadcast) {
        for (uint32_t i = 0; i < S; ++i)
            for (uint32_t j = 0; j < R; ++j) {
                const Transition* e1 = senders[i];
                const Transition* e2 = receivers[j];
                // An edge cannot synchronise with an edge of its own process.
                if (e2->processIndex == e1->processIndex)
                    continue;
                // In committed mode at least one of the two processes must be committed.
                if (committedMode && !committedAt(e1->processIndex) && !committedAt(e2->processIndex))
                    continue;
                output[0] = e1;
                output[1] = e2;
                output[2] = nullptr;
                emit(s, output);
            }
        return;
    }

    for (uint32_t i = 0; i < S; ++i) {
        const Transition* e1 = senders[i];
        // Groups are rebuilt per sender, because the sender's own process must be left out.
        std::fill(w.groupSize.begin(), w.groupSize.end(), 0);
        for (uint32_t j = 0; j < R; ++j) {
            const Transition* e2 = receivers[j];
            const uint32_t q = static_cast<uint32_t>(e2->processIndex);
            if (e2->processIndex == e1->processIndex)
                continue;
            if (w.groupSize[q] >= receiverCapacity)
                throw Bug("Transition stage not started for the current system");
            w.groups[static_cast<size_t>(q) * receiverCapacity + w.groupSize[q]++] = e2;
        }
        std::fill(w.choice.begin(), w.choice.end(), 0);
        for (;;) {
            uint32_t n = 0;
            output[n++] = e1;
            // The combination passes the committed rule when any process taking part is committed.
            bool committedTaking = committedAt(e1->processIndex);
            for (uint32_t q = 0; q < processCount; ++q)
                if (w.groupSize[q] > 0) {
                    output[n++] = w.groups[static_cast<size_t>(q) * receiverCapacity + w.choice[q]];
                    committedTaking = committedTaking || committedAt(static_cast<int>(q));
                }
            output[n] = nullptr;
            if (!committedMode || committedTaking)
                emit(s, output);
            // The odometer: the lowest process advances fastest.
            uint32_t q = 0;
            for (; q < processCount; ++q) {
                if (w.groupSize[q] == 0)
                    continue;
                if (++w.choice[q] < w.groupSize[q])
                    break;
                w.choice[q] = 0;
            }
            if (q == processCount)
                break;
        }
    }
    output[2] = nullptr;
}

// ---- NewTransitionFilter

void NewTransitionFilter::start()
{
    // Also sizes the pending buffer of the outermost depth.
    AbstractTransitionFilter::start();
    ScratchStack<std::vector<const Transition*>>::Lease lease(buffers);
    lease.get().assign(std::max<size_t>(processCount + 1, 3), nullptr);
}

bool NewTransitionFilter::push(GlobalState* s)
{
    // Held before the lease and its buffer are made: the push takes the
    // state whole.  Without a transition, or through an error, the state
    // goes back to the pool with held.
    PooledState held(s);
    ScratchStack<std::vector<const Transition*>>::Lease lease(buffers);
    std::vector<const Transition*>& buffer = lease.get();
    buffer.assign(std::max<size_t>(processCount + 1, 3), nullptr);
    // Restores the interrupted push's pending pointer on every exit, thrown errors included, so a
    // nested push into this stage leaves the outer buffer in place.
    struct Restore
    {
        const Transition**& pending;
        const Transition** saved;
        ~Restore() { pending = saved; }
    } restore{pending, pending};
    // The buffer was just filled with nulls, so nothing is pending yet.
    pending = buffer.data();
    enumerate(s);
    // The last combination travels with the pushed state itself; with none, or when stopped, held
    // gives the state back to the pool.
    if (pending[0] != nullptr && !stopped()) {
        SuccessorPair pair{held.take(), pending};
        output->push(&pair);
    }
    return true;
}

void NewTransitionFilter::emit(GlobalState* s, const Transition* const* edges)
{
    if (stopped())
        return;
    // The previous combination goes on with a clone, since the state itself is kept for the last
    // one; for A, B, C two clones carry A and B and the state carries C.
    if (pending[0] != nullptr) {
        SuccessorPair pair{s->clone(), pending};
        output->push(&pair);
    }
    // Copies up to and including the null, as enumerate reuses its array.
    size_t k = 0;
    do
        pending[k] = edges[k];
    while (edges[k++] != nullptr);
}

// ---- CollectingTransitionFilter

bool CollectingTransitionFilter::push(GlobalState* s)
{
    // Held before the frame is made: the push takes the state whole.
    PooledState held(s);
    // The front frame belongs to this push; a nested push puts its own frame in front and erases
    // it before returning, and list iterators stay valid meanwhile.
    frames.emplace_front();
    struct Drop
    {
        std::list<Frame>& frames;
        std::list<Frame>::iterator frame;
        // Releases every collected combination and erases this push's frame, also when enumerate
        // or select throws.
        ~Drop()
        {
            for (EdgeCombination& c : *frame)
                c.release();
            frames.erase(frame);
        }
    } drop{frames, frames.begin()};
    enumerate(s);
    select(std::move(held));
    return true;
}

void CollectingTransitionFilter::emit(GlobalState*, const Transition* const* edges)
{
    // The front frame is the one of the push in progress.
    frames.front().emplace_back(edges);
}

// ---- PriorityTransitionFilter

// The pool is sized in start: the clock table may not exist yet when the
// stage is made.
PriorityTransitionFilter::PriorityTransitionFilter() : pool(zone_poolFor(1)) {}

void PriorityTransitionFilter::start()
{
    CollectingTransitionFilter::start();
    // The old pool is freed and remade for the current clock count, at least 1.
    zone_poolFreeAll(&pool);
    dim = static_cast<uint32_t>(std::max(1, ClockInfo::size()));
    pool = zone_poolFor(dim);
}

PriorityTransitionFilter::~PriorityTransitionFilter()
{
    zone_poolFreeAll(&pool);
}

void PriorityTransitionFilter::pass(PooledState t, const Transition* const* edges)
{
    SuccessorPair pair{t.take(), edges};
    output->push(&pair);
}

void PriorityTransitionFilter::select(PooledState held)
{
    GlobalState* const s = held.get();
    Frame& frame = frames.front();
    // Groups of equal priority are then handled in sorted order, and stable_sort keeps the
    // enumeration order within a group.
    std::stable_sort(frame.begin(), frame.end(), EdgeCombination::higherPriority);
    if (static_cast<uint32_t>(s->zone->dim) != dim) {
        throw Bug("Priority stage started for zones of dimension %u, given one of dimension %d",
                  static_cast<unsigned>(dim), s->zone->dim);
    }
    // covered gathers the zones already taken by earlier groups; it starts empty, so the first
    // group sees the whole zone.
    ZoneUnion covered{nullptr, dim};
    struct GiveBack
    {
        ZoneNodePool* pool;
        ZoneUnionNode*& chain;
        ~GiveBack()
        {
            if (chain != nullptr)
                zone_poolGiveBack(pool, chain);
        }
    } coveredBack{&pool, covered.first};

    for (size_t i = 0; i < frame.size();) {
        size_t end = i;
        while (end < frame.size() && frame[end].getPriority() == frame[i].getPriority())
            ++end;
        int ok = 1;
        // remaining is computed once per group, so combinations of one group never hide each
        // other, only later groups.
        ZoneUnionNode* remaining = zone_subtractUnion(s->zone->raw(), covered.first, dim, &ok, &pool);
        GiveBack remainingBack{&pool, remaining};
        // ok 0 reports that the pool ran out of nodes.
        if (!ok)
            throw std::bad_alloc();
        for (size_t c = i; c < end; ++c)
            for (const ZoneUnionNode* z = remaining; z != nullptr; z = z->next) {
                // Held: a guard whose bound the zones cannot hold raises.
                PooledState t(s->cloneDiscrete());
                region::copyRaw(t.get()->zone, z->matrix(), static_cast<int>(dim));
                // A piece the guards make empty is dropped; t gives its state back to the pool.
                if (!frame[c].applyGuards(t.get()))
                    continue;
                // The guarded piece joins covered, so later groups cannot fire there.
                if (zone_unionAdd(&covered, t.get()->zone->raw(), &pool) < 0)
                    throw std::bad_alloc();
                pass(std::move(t), frame[c].getEdges());
            }
        i = end;
    }
}

// ---- factories

pipeline::Connectable* createNewTransitionFilter()
{
    // The caller owns the new stage.
    return new NewTransitionFilter();
}
