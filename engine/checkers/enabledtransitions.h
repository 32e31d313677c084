// EnabledTransitions, the one rule of which edge combinations a state
// offers: those the new-transition stage enumerates whose clock guards
// leave part of the zone; a state with an empty zone offers nothing.  The
// client's transition list, the successor over chosen edges (find) and every
// trace replay ask it, so they cannot disagree.  It runs a transition and a
// clock-guard stage of its own, not the registry's.
#ifndef ENGINE_CHECKERS_ENABLEDTRANSITIONS_H
#define ENGINE_CHECKERS_ENABLEDTRANSITIONS_H

#include <memory>
#include <vector>

#include "engine/stages/resultsinks.h"
#include "foundation/object.h"
#include "foundation/pipeline.h"
#include "model/state.h"
#include "model/system.h"

class Transition;

// The one rule of which edge combinations a state offers: those the
// transition stage enumerates (each edge leaves its process's current
// location, its data guard holds, one edge per process, matching
// synchronisation, the committed rule) whose clock guards leave part of the
// zone.  The client's list of transitions, the successor over chosen edges
// and every trace replay ask this rule, so they cannot disagree.  A state
// with an empty zone offers nothing.
class EnabledTransitions
{
public:
    explicit EnabledTransitions(const ObjectHandle<System>& system);
    ~EnabledTransitions();
    EnabledTransitions(const EnabledTransitions&) = delete;
    EnabledTransitions& operator=(const EnabledTransitions&) = delete;

    // Appends every combination with the state restricted by its clock
    // guards, in the order enumerated; the states belong to the caller.
    // The state itself stays with the caller, undelayed.
    void collect(GlobalState* state, std::vector<CollectedSuccessor>& out);

    // Whether the null-terminated edges, in any order, are exactly one of
    // the combinations the state offers; when so, combination holds them in
    // the enumerated order (the sender first) with a null behind.
    bool find(GlobalState* state, const Transition* const* edges, std::vector<const Transition*>& combination);

private:
    void releaseCollected();

    ObjectHandle<System> system;
    pipeline::ConnectableCollection stages;
    pipeline::Sink<GlobalState>* entry = nullptr;
    std::vector<CollectedSuccessor> collected;
    std::unique_ptr<CollectSuccessorSink> sink;
};

#endif
