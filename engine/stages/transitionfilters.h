// The transition stages: a state to one SuccessorPair per enabled edge
// combination (internal edges, binary synchronisations, broadcasts; data
// guards only, the committed rule applied; none when the state's PRUNING
// cost reaches MINCOST).  NewTransitionFilter passes them on one late, the
// pushed state with the last one; CollectingTransitionFilter collects them
// first for RandomTransitionFilter (a pseudo-random cyclic order),
// PriorityTransitionFilter and RandomPriorityTransitionFilter (the random
// ones in transitionfilters_random.cpp).  Every push keeps its working
// storage per nesting depth, so a stage further down may push into it
// again; start must run for the current system before the first push.
#ifndef ENGINE_STAGES_TRANSITIONFILTERS_H
#define ENGINE_STAGES_TRANSITIONFILTERS_H

#include <cstdint>
#include <deque>
#include <list>
#include <memory>
#include <utility>
#include <vector>

#include "engine/stages/successorpair.h"
#include "foundation/object.h"
#include "foundation/pipeline.h"
#include "model/pooledstate.h"
#include "model/state.h"
#include "model/system.h"
#include "model/transition.h"
#include "zones/zoneunion.h"

// Buffers for nested calls of one stage: each nesting depth gets its own,
// made once and reused, so a push entered again from further down the
// pipeline never shares working storage with the push it interrupts.
template <class T>
class ScratchStack
{
public:
    class Lease
    {
    public:
        explicit Lease(ScratchStack& owner) : owner(owner)
        {
            if (owner.depth == owner.items.size())
                owner.items.push_back(std::make_unique<T>());
            item = owner.items[owner.depth++].get();
        }
        ~Lease() { --owner.depth; }
        Lease(const Lease&) = delete;
        Lease& operator=(const Lease&) = delete;
        T& get() { return *item; }

    private:
        ScratchStack& owner;
        T* item;
    };

private:
    std::vector<std::unique_ptr<T>> items;
    size_t depth = 0;
};

// Enumerates the enabled edge combinations of a state: internal edges,
// binary synchronisations and broadcasts; only data guards are tested, and
// committed locations restrict what may fire.
class AbstractTransitionFilter : public pipeline::AbstractFilter<GlobalState, SuccessorPair>
{
public:
    // Sizes the working storage from the current system and channel table.
    void start() override;
    void finish() override {}
    void setProperty(const char* key, void* value) override;

    // Calls emit once per enabled combination; the edges array is owned by
    // this call and reused for the next combination.
    virtual void enumerate(GlobalState* state);
    virtual void emit(GlobalState* state, const Transition* const* edges) = 0;

protected:
    ObjectHandle<System> system;
    uint32_t processCount = 0;
    uint32_t channelCount = 0;
    // Edges of one state on one channel in one direction, at most.
    uint32_t channelCapacity = 0;
    // Outgoing edges of one location, at most.
    uint32_t receiverCapacity = 0;
    int32_t mincost = 0x3fffffff;
    CostFunction pruning = nullptr;

private:
    // Per channel id (entry 0 unused): 1 for a broadcast channel.
    std::vector<uint8_t> broadcasts;
    struct Workspace
    {
        // One list per synchronisation value v, at slot channelCount + v:
        // the senders of channel c at channelCount + c, its receivers at
        // channelCount - c, so that an edge finds its list without a branch
        // on the direction.  channelCapacity entries per list.
        std::vector<uint32_t> counts;
        std::vector<const Transition*> lists;
        std::vector<const Transition*> output;
        // Broadcast receivers grouped by process, receiverCapacity slots each.
        std::vector<const Transition*> groups;
        std::vector<uint32_t> groupSize;
        std::vector<uint32_t> choice;
        // The start whose sizes the vectors have; 0 for none.
        uint64_t sizedFor = 0;
    };
    ScratchStack<Workspace> workspaces;
    // Counts the starts from 1, so that a workspace is sized once per start
    // (and once before any).
    uint64_t starts = 1;

    // Sizes w for the system of the last start, when not yet done, and
    // clears its counts.
    void prepare(Workspace& w) const;
    // The combinations on one channel; it must have a sender.
    void synchronise(GlobalState* state, Workspace& w, uint32_t channel, bool committedMode);
};

// Passes the combinations on as they are found, one late, so that the pushed
// state itself travels with the last one and only the others are clones.
class NewTransitionFilter : public AbstractTransitionFilter
{
public:
    // Sizes the pending buffer of an outermost push as well.
    void start() override;
    bool push(GlobalState* state) override;
    void emit(GlobalState* state, const Transition* const* edges) override;
    // While *flag holds, no further combination of the state under way is
    // passed on: an owner that has its answer sets it.
    void passWhileNot(const bool* flag) { enough = flag; }

private:
    bool stopped() const { return enough != nullptr && *enough; }

    // The edge buffer of the push in progress; entry 0 null means nothing is
    // pending.
    const Transition** pending = nullptr;
    const bool* enough = nullptr;
    ScratchStack<std::vector<const Transition*>> buffers;
};

// Collects every combination of a state first and lets a subclass choose.
class CollectingTransitionFilter : public AbstractTransitionFilter
{
public:
    bool push(GlobalState* state) override;
    void emit(GlobalState* state, const Transition* const* edges) override;
    // Called once per pushed state with all its combinations in the front
    // frame; the state is moved in, so the call owns it whole.
    virtual void select(PooledState state) = 0;

protected:
    using Frame = std::deque<EdgeCombination>;
    // The front frame belongs to the push in progress.
    std::list<Frame> frames;
};

// Passes the collected combinations on in a pseudo-random cyclic order.
class RandomTransitionFilter : public CollectingTransitionFilter
{
public:
    void select(PooledState state) override;

private:
    // The pairs of one push, per nesting depth, kept between pushes.
    ScratchStack<std::vector<SuccessorPair>> pairStack;
};

// A combination fires only where no combination of higher priority can.
class PriorityTransitionFilter : public CollectingTransitionFilter
{
public:
    PriorityTransitionFilter();
    ~PriorityTransitionFilter() override;
    // Sizes the zone pool for the clocks of the current system.
    void start() override;
    void select(PooledState state) override;
    // Hands one surviving state and its edges on.
    virtual void pass(PooledState state, const Transition* const* edges);

protected:
    ZoneNodePool pool;
    uint32_t dim = 0;  // of the pool's zones; 0 before start
};

// As the priority stage, with the survivors passed on in random order.
class RandomPriorityTransitionFilter : public PriorityTransitionFilter
{
public:
    void select(PooledState state) override;
    void pass(PooledState state, const Transition* const* edges) override;

private:
    std::vector<std::pair<GlobalState*, const Transition* const*>> survivors;
};

pipeline::Connectable* createNewTransitionFilter();
pipeline::Connectable* createRandomTransitionFilter();

#endif
