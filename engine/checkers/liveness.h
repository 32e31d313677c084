// The depth-first search for E[] (A<> as its negation, and the second half
// of leads-to).  LivenessChecker runs the transition, successor and
// trace-store stages, the restricted delay and the normalisation, then the
// back front and the loop, deadlock and unboundedness detectors; the first
// witness, a TraceHandlePair, goes to the output.  FrontStack is the current
// path (the LoopPath of the loop detector), indexed by discrete part and,
// within one, by each clock's upper bound; BackFrontFilter holds the
// successors still to take and asks the passed list.  After STOP nothing
// more is expanded or reported, and a later push does not resume the search
// (start clears STOP).
#ifndef ENGINE_CHECKERS_LIVENESS_H
#define ENGINE_CHECKERS_LIVENESS_H

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <unordered_map>
#include <vector>

#include "engine/checkers/filterconfiguration.h"
#include "engine/stages/livenessdetectors.h"
#include "engine/stages/restricteddelay.h"
#include "engine/stages/resultsinks.h"
#include "engine/stages/successorpair.h"
#include "foundation/object.h"
#include "foundation/pipeline.h"
#include "model/state.h"
#include "model/system.h"

class PassedList;
class Transition;

// A state of the depth-first search with the edges that led into it.  One
// edge or none is kept inline; a longer array is copied into an owned block.
class Step
{
public:
    Step() = default;
    Step(GlobalState* state, const Transition* const* edges);
    Step(const Step& other);
    Step& operator=(const Step& other);
    // Moves allocate nothing: popping the path never needs memory.
    Step(Step&& other) noexcept;
    Step& operator=(Step&& other) noexcept;
    ~Step() = default;

    const Transition* const* edges() const { return owned ? owned.get() : inlineEdges; }

    GlobalState* state = nullptr;

private:
    void assignEdges(const Transition* const* edges);

    const Transition* inlineEdges[2] = {nullptr, nullptr};
    std::unique_ptr<const Transition*[]> owned;
};

// The states on the current depth-first path, indexed by their discrete
// part so that a successor is compared only with path states of the same
// locations and integer values.
class FrontStack : public base::Object, public LoopPath
{
public:
    // bucketCount: the discrete parts the index is first made for; it
    // grows with the path, so a small search keeps a small index.
    explicit FrontStack(size_t bucketCount = 64);
    ~FrontStack() override = default;
    FrontStack(const FrontStack&) = delete;
    FrontStack& operator=(const FrontStack&) = delete;

    // Puts the step on top; mark is the size of the pending list when it
    // was pushed.  When memory runs out on the way the stack is left as it
    // was.
    void push(const Step& step, size_t mark);
    // The top step, unlinked (a step with null state when empty).
    Step pop();
    bool empty() const { return path.empty(); }
    size_t size() const { return path.size(); }
    // The pending-list size recorded with the top entry.
    size_t topMark() const { return path.back().mark; }

    GlobalState* find(GlobalState* successor, LoopDetector& detector) override;

private:
    using ByBound = std::multimap<int32_t, size_t>;
    struct Entry
    {
        Step step;
        size_t mark;
        // Where the entry sits in its group's bound indexes, per clock.
        std::vector<ByBound::iterator> keys;
    };
    // The path states of one discrete part.
    struct Group
    {
        // Path positions, oldest first.
        std::vector<size_t> positions;
        // Per clock (entry 0 unused), the positions by the integer part of
        // the clock's upper bound: a zone whose clock starts above it cannot
        // meet those states.
        std::vector<ByBound> byUpper;
    };
    struct DiscreteHash
    {
        size_t operator()(const GlobalState* s) const { return s->hashDiscrete(); }
    };
    struct DiscreteEqual
    {
        bool operator()(const GlobalState* a, const GlobalState* b) const { return a->equalsDiscrete(b); }
    };

    // Takes the top entry out of the index, as far as it got there, and off
    // the path.  Allocates nothing.
    void dropTop(const GlobalState* state);

    // Bottom first.
    std::vector<Entry> path;
    // Keyed by the oldest state of each group, which leaves the path last.
    std::unordered_map<const GlobalState*, Group, DiscreteHash, DiscreteEqual> index;
};

// The depth-first stack of successors still to be taken, and the choice of
// the next path state: it backtracks the front stack, decides by the
// reduction option whether the passed list remembers the state, and puts the
// state on the path.
class BackFrontFilter : public pipeline::Buffer<SuccessorPair, Step>
{
public:
    explicit BackFrontFilter(FrontStack* frontStack) : frontStack(frontStack) {}
    ~BackFrontFilter() override;
    BackFrontFilter(const BackFrontFilter&) = delete;
    BackFrontFilter& operator=(const BackFrontFilter&) = delete;

    void setProperty(const char* key, void* value) override;
    // Takes the state.
    bool push(SuccessorPair* pair) override;
    bool get(Step& out) override;
    int size() override { return 0; }

private:
    FrontStack* frontStack;
    // Newest first.
    std::vector<Step> pending;
    PassedList* passed = nullptr;
    ObjectHandle<System> system;
};

// Decides whether some run stays in the property for ever: a depth-first
// search over the states where it holds, with a detector for cycles on the
// path, for states where time can pass for ever and for deadlocked parts.
// The first witness, a pair of trace handles, goes to the output.
class LivenessChecker : public pipeline::CompoundFilter<GlobalState, TraceHandlePair>
{
public:
    explicit LivenessChecker(FilterConfiguration* configuration);
    ~LivenessChecker() override;
    LivenessChecker(const LivenessChecker&) = delete;
    LivenessChecker& operator=(const LivenessChecker&) = delete;

    void setProperty(const char* key, void* value) override;
    void start() override;
    bool push(GlobalState* initial) override;

private:
    bool forward(TraceHandlePair* witness);

    ObjectHandle<FrontStack> frontStack;
    bool stop = false;
    BackFrontFilter* backFront = nullptr;
    // The new-transition stage: a state to its enabled edge combinations.
    pipeline::Filter<GlobalState, SuccessorPair>* transitions = nullptr;
    // The new-successor stage: a pair of source and edges to its successor.
    pipeline::Filter<SuccessorPair, SuccessorPair>* successors = nullptr;
    pipeline::Filter<SuccessorPair, SuccessorPair>* traceStore = nullptr;
    RestrictedDelayFilter* restrictedDelay = nullptr;
    pipeline::Filter<SuccessorPair, SuccessorPair>* normalisation = nullptr;
    LoopDetector* loopDetector = nullptr;
    DeadlockDetector* deadlockDetector = nullptr;
    UnboundednessDetector* unboundednessDetector = nullptr;
    pipeline::Repeater<SuccessorPair>* repeater = nullptr;
    PassedList* passed = nullptr;
    pipeline::FunctionToSinkAdapter<LivenessChecker, TraceHandlePair>* report = nullptr;
};

LivenessChecker* createLivenessChecker(FilterConfiguration* configuration);

#endif
