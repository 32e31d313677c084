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
// filter tests the right side of a disjunction also where its left holds;
// when that raises an error the violating parts are found again with the
// form that keeps the property's order (guardedNormalForm), whose errors
// pass on.
class DeadlockDetector : public pipeline::CompoundFilter<SuccessorPair, TraceHandlePair>
{
public:
    DeadlockDetector();

    void setProperty(const char* key, void* value) override;
    bool push(SuccessorPair* pair) override;
    bool collect(SuccessorPair* successor);

private:
    bool process();
    // The parts of the future of current (delayed when it delays) where the
    // property fails, found in the property's order; false when that form
    // would be too large.
    bool violatingInOrder(bool delays, std::list<GlobalState*>& out);

    ObjectHandle<System> system;
    TCTLHandle negated;
    // The ordered form of negated, made at the first error.
    OrderedForm ordered;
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
