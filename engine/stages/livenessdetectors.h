// The detectors of the liveness search, each reporting a witness as a
// TraceHandlePair: LoopDetector (a successor that closes a cycle with a
// state on the current path, found through LoopPath, which the search's
// front stack implements), DeadlockDetector (a successor part of which is
// deadlocked while its future stays in the property; it holds no diagram
// between pushes) and UnboundednessDetector (a successor in which time can
// pass for ever).  LivenessChecker wires them behind its repeater.
#ifndef ENGINE_STAGES_LIVENESSDETECTORS_H
#define ENGINE_STAGES_LIVENESSDETECTORS_H

#include <cstdint>
#include <list>
#include <utility>
#include <vector>

#include "diagrams/handle.h"
#include "engine/stages/restricteddelay.h"
#include "engine/stages/resultsinks.h"
#include "engine/stages/successorpair.h"
#include "foundation/object.h"
#include "foundation/pipeline.h"
#include "model/tctl.h"

class GlobalState;
class System;
class Transition;

// One state of the search path with the edges that led into it.
struct PathStep
{
    GlobalState* state;
    const Transition* const* edges;
};

class LoopDetector;

// What the loop detector needs of the search's current path.
class LoopPath
{
public:
    virtual ~LoopPath() = default;
    // Walks the path states with the successor's discrete part, newest first;
    // for each whose zone meets the successor's, asks detector.loopTest with
    // that state and the path above it.  Answers the first state for which
    // the test holds, or null.
    virtual GlobalState* find(GlobalState* successor, LoopDetector& detector) = 0;
};

// Reports a successor that closes a cycle with a state on the current path:
// (handle of that path state, handle of the successor).
class LoopDetector : public pipeline::AbstractFilter<SuccessorPair, TraceHandlePair>
{
public:
    // The path must outlive the detector.
    explicit LoopDetector(LoopPath* path);

    void setProperty(const char* key, void* value) override;
    bool push(SuccessorPair* pair) override;

    // Whether the current successor, reached from the top of the path, can go
    // round the cycle through entry for ever.  above holds the path states
    // over entry, bottom first, each with the edges leading into it from the
    // state below.
    bool loopTest(GlobalState* entry, const std::vector<PathStep>& above);

private:
    ObjectHandle<System> system;
    LoopPath* path;
    GlobalState* current = nullptr;
    const Transition* const* currentEdges = nullptr;
};

// Reports a successor part of which is deadlocked while its future stays in
// the property: (handle, handle) of the successor.  The negated property's
// filter tests the right side of a disjunction also where its left holds,
// and the whole future, also past where the property first fails; when that
// raises an error the property is followed in its own order instead: the
// restricted delay finds where time leads from the successor while the
// property holds, and the rest of the future violates it.  Errors met on
// that way pass on.
class DeadlockDetector : public pipeline::CompoundFilter<SuccessorPair, TraceHandlePair>
{
public:
    DeadlockDetector();

    void setProperty(const char* key, void* value) override;
    bool push(SuccessorPair* pair) override;
    bool collect(SuccessorPair* successor);

private:
    bool process();
    // Replaces out with the parts of the future of current (delayed when it
    // delays, within the invariants) that time reaches from current only
    // through a valuation where the property fails.
    void violatingInOrder(bool delays, std::list<GlobalState*>& out);

    // Takes what the inner restricted delay lets through.
    struct Reached : pipeline::Sink<SuccessorPair>
    {
        bool push(SuccessorPair* pair) override;
        std::list<GlobalState*>* into = nullptr;
    };

    ObjectHandle<System> system;
    TCTLHandle negated;
    // The property's own delay, for the parts of the future it reaches.
    RestrictedDelayFilter within;
    Reached reached;
    pipeline::Sink<GlobalState>* entry = nullptr;
    CddHandle accumulator;
    GlobalState* current = nullptr;
};

// Reports a successor in which time can pass for ever: (handle, handle).
class UnboundednessDetector : public pipeline::AbstractFilter<SuccessorPair, TraceHandlePair>
{
public:
    void setProperty(const char* key, void* value) override;
    bool push(SuccessorPair* pair) override;

private:
    ObjectHandle<System> system;
};

#endif
