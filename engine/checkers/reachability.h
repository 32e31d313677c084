// The forward search.  ReachabilityFilter owns the chain of stages shown in
// engine/README.md ("How a state flows"), the passed/waiting list it makes
// with the PWLISTFACTORY, and the fork that asks the list whether a state
// is new; it drives the loop itself.  New states go through the query stage
// to the output, a result sink, which ends the search by sending STOP.
// Pushing a state starts afresh from it; pushing null continues the last
// exploration, offering the passed states to the new property first (with
// REUSE).  Its counts of stored and explored states feed the statistics.
#ifndef ENGINE_CHECKERS_REACHABILITY_H
#define ENGINE_CHECKERS_REACHABILITY_H

#include <cstdint>

#include "engine/checkers/filterconfiguration.h"
#include "engine/lists/pwlist.h"
#include "engine/stages/successorpair.h"
#include "foundation/object.h"
#include "foundation/pipeline.h"
#include "model/state.h"
#include "model/system.h"

class SortingFilter;

// The forward search: owns the successor chain, the passed/waiting list and
// the fork that offers every new state to the list, and drives the loop
// itself.  Every new state goes through the property query to the output;
// a sink ends the search by sending STOP.  Pushing null continues the last
// exploration (the passed states are offered to the new property first).
class ReachabilityFilter : public pipeline::CompoundFilter<GlobalState, GlobalState>
{
public:
    explicit ReachabilityFilter(FilterConfiguration* configuration);
    ~ReachabilityFilter() override;
    ReachabilityFilter(const ReachabilityFilter&) = delete;
    ReachabilityFilter& operator=(const ReachabilityFilter&) = delete;

    void start() override;
    void setProperty(const char* key, void* value) override;
    bool push(GlobalState* state) override;

    PassedWaitingList* getList() const { return list; }
    // States the list stored and states taken from it to be expanded, since
    // the last start (for the statistics line of the benchmarks).
    int64_t getStoredCount() const;
    int64_t getExploredCount() const { return explored; }
    // Whether the optional stages were made (for inspection).
    bool hasProgressStage() const { return progress != nullptr; }

private:
    // Adds a made stage to the members; answers it.
    template <class T>
    T* own(T* stage)
    {
        if (stage != nullptr) {
            members.add(stage);
        }
        return stage;
    }

    PassedWaitingList* list = nullptr;
    ObjectHandle<System> system;
    bool silent = true;
    bool reuse = false;
    pipeline::Sink<GlobalState>* input = nullptr;
    // Where the start state enters: the delay stage, or what follows it.
    pipeline::Sink<GlobalState>* delayEntry = nullptr;
    pipeline::Sink<GlobalStateReference>* expansionInput = nullptr;
    bool stop = false;
    bool sort = false;
    int64_t explored = 0;

    pipeline::Filter<GlobalState, GlobalState>* clockReduction = nullptr;
    pipeline::Filter<GlobalState, GlobalState>* normalisation = nullptr;
    pipeline::Filter<GlobalStateReference, GlobalState>* expansion = nullptr;
    pipeline::Filter<GlobalState, GlobalState>* delay = nullptr;
    pipeline::Filter<GlobalState, GlobalState>* query = nullptr;
    // The new-successor stage: a pair of source and edges to its successor.
    pipeline::Filter<SuccessorPair, SuccessorPair>* successors = nullptr;
    // The new-transition stage: a state to its enabled edge combinations.
    pipeline::Filter<GlobalState, SuccessorPair>* transitions = nullptr;
    pipeline::Filter<SuccessorPair, SuccessorPair>* progress = nullptr;
    pipeline::Filter<SuccessorPair, SuccessorPair>* traceStore = nullptr;
    class Fork;
    Fork* fork = nullptr;
    pipeline::Sink<GlobalState>* deallocation = nullptr;
    pipeline::Filter<SuccessorPair, GlobalState>* successorToState = nullptr;
    SortingFilter* sorting = nullptr;
    pipeline::ObservableFilter<GlobalState>* observer = nullptr;
};

ReachabilityFilter* createReachabilityFilter(FilterConfiguration* configuration);

#endif
