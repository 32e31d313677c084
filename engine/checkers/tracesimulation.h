// Trace replays.  TraceSimulation replays a Trace from a start state with
// the registry's delay and new-successor stages (none of the run's
// normalisation), taking a step only where its edges are enabled together
// (enabledtransitions.h), so a replay from another start ends at the first
// impossible step.  TraversableTraceSimulation builds the tree of every
// state a trace reaches; delayIntoZone moves a concrete valuation into a
// zone (only tests use these two yet).  The checker's successor and trace
// simulations, and through them the server's trace replies, replay traces.
#ifndef ENGINE_CHECKERS_TRACESIMULATION_H
#define ENGINE_CHECKERS_TRACESIMULATION_H

#include <cstdint>
#include <list>
#include <memory>
#include <vector>

#include "engine/checkers/enabledtransitions.h"
#include "engine/checkers/filterconfiguration.h"
#include "engine/stages/successorpair.h"
#include "engine/stages/tracestore.h"
#include "foundation/object.h"
#include "foundation/pipeline.h"
#include "model/state.h"
#include "model/system.h"
#include "zones/bounds.h"

class Transition;

// Replays a trace from a start state with the search's own delay and
// successor stages, so every intermediate state of a trace can be shown and
// the successor over chosen edges computed.  Only the delay and the
// new-successor stages come from the configuration; the run's other
// replaced stages (its normalisation) take no part in a replay.
class TraceSimulation : public base::Object
{
public:
    // initial stays with the caller; a delayed clone of it is the first
    // current state (none when its invariants cannot hold).
    TraceSimulation(ObjectHandle<Trace> trace, ObjectHandle<System> system, GlobalState* initial,
                    FilterConfiguration* configuration);
    ~TraceSimulation() override;
    TraceSimulation(const TraceSimulation&) = delete;
    TraceSimulation& operator=(const TraceSimulation&) = delete;

    // The first current state, null when none is left.
    GlobalState* getState() const;
    bool atEnd() const;
    // Applies the trace's current step to every current state in which its
    // edges are enabled together (the rule of the client's transition list);
    // a state where they are not is dropped, so an impossible step ends the
    // replay.  Called only while not at the end.
    const Transition* const* step();
    // Where the chain delivers its states.
    bool collect(GlobalState* state);

private:
    ObjectHandle<Trace> trace;
    ObjectHandle<System> system;
    pipeline::ConnectableCollection stages;
    pipeline::Filter<SuccessorPair, SuccessorPair>* successorStage = nullptr;
    pipeline::Filter<GlobalState, GlobalState>* delayStage = nullptr;
    pipeline::Filter<SuccessorPair, GlobalState>* toState = nullptr;
    pipeline::FunctionToSinkAdapter<TraceSimulation, GlobalState>* collector = nullptr;
    std::list<GlobalState*> states;
    std::unique_ptr<EnabledTransitions> enabled;
    // The step's edges in enumerated order, alive during its pushes.
    std::vector<const Transition*> combination;
};

// The tree of every state that a trace reaches from a start state, each
// record naming the record it came from; a step is taken only where its
// edges are enabled together.
class TraversableTraceSimulation : public base::Object
{
public:
    struct Record
    {
        int32_t parent;
        const Transition* const* edges;
        GlobalState* state;
    };

    TraversableTraceSimulation(ObjectHandle<Trace> trace, GlobalState* initial, FilterConfiguration* configuration);
    ~TraversableTraceSimulation() override;
    TraversableTraceSimulation(const TraversableTraceSimulation&) = delete;
    TraversableTraceSimulation& operator=(const TraversableTraceSimulation&) = delete;

    const std::vector<Record>& getRecords() const { return records; }

    bool collect(GlobalState* state);

private:
    // Gives every recorded state back to its pool.
    void releaseRecords();

    ObjectHandle<Trace> trace;
    std::vector<Record> records;
    size_t nextToExpand = 0;
    size_t levelEnd = 0;
    int32_t currentParent = -1;
    const Transition* const* currentEdges = nullptr;
};

// The delay after which the concrete clock valuation (values indexed by
// clock, 0 the reference) lies in the zone; the values are moved on by it
// when it is positive.
long double delayIntoZone(const Zone* zone, float* values);

#endif
