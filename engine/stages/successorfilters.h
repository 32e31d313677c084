// The successor stages.  NewSuccessorFilter applies a pair's edges to its
// state (clock guards, locations, updates, pruning by cost; a state whose
// update cannot be evaluated is dropped), TraceStoreFilter records the step,
// SuccessorToGlobalStateFilter sets the store flag by mayStayUnstored
// (reduction.h) and passes the bare state on, SUCCESSORWrapperFilter lets a
// stage over states work on pairs, and DeallocationSink gives states back
// to the pool.  The registry and the searches' own chains make them with
// the factories below.
#ifndef ENGINE_STAGES_SUCCESSORFILTERS_H
#define ENGINE_STAGES_SUCCESSORFILTERS_H

#include <cstdint>
#include <memory>

#include "engine/stages/successorpair.h"
#include "engine/stages/tracestore.h"
#include "foundation/object.h"
#include "foundation/pipeline.h"
#include "model/expression.h"
#include "model/state.h"
#include "model/system.h"

// Turns a pair's source state into its successor in place: clock guards,
// location change, the system's before-update, the edges' updates, the
// after-update, then pruning by cost.
class NewSuccessorFilter : public pipeline::AbstractFilter<SuccessorPair, SuccessorPair>
{
public:
    void setProperty(const char* key, void* value) override;
    bool push(SuccessorPair* pair) override;

private:
    ObjectHandle<System> system;
    CostFunction pruning = nullptr;
    int32_t mincost = 0x3fffffff;
};

// Records each step in the trace store; the state's handle then names the
// new entry, whose parent is the handle the state carried from its source.
class TraceStoreFilter : public pipeline::AbstractFilter<SuccessorPair, SuccessorPair>
{
public:
    void setProperty(const char* key, void* value) override;
    bool push(SuccessorPair* pair) override;

private:
    ObjectHandle<TraceStore> store;
};

// Decides whether the passed list keeps the successor (its store flag) by the
// reduction option, and passes the state on without its edges.
class SuccessorToGlobalStateFilter : public pipeline::AbstractFilter<SuccessorPair, GlobalState>
{
public:
    void setProperty(const char* key, void* value) override;
    bool push(SuccessorPair* pair) override;

private:
    ObjectHandle<System> system;
};

// Lets a stage over plain states work on pairs: every state the inner stage
// emits goes on with the edges of the pair that came in.
class SUCCESSORWrapperFilter : public pipeline::CompoundFilter<SuccessorPair, SuccessorPair>
{
public:
    // Takes ownership of inner, also when the construction fails.
    explicit SUCCESSORWrapperFilter(std::unique_ptr<pipeline::Filter<GlobalState, GlobalState>> inner);
    bool push(SuccessorPair* pair) override;
    // Called for every state the inner stage emits.
    bool proceed(GlobalState* state);

private:
    pipeline::Filter<GlobalState, GlobalState>* inner;
    SuccessorPair* current = nullptr;
};

// Returns every state to its pool.
class DeallocationSink : public pipeline::PureSink<GlobalState>
{
public:
    bool push(GlobalState* state) override;
};

pipeline::Connectable* createNewSuccessorFilter();
pipeline::Connectable* createTraceStoreFilter();
pipeline::Connectable* createDeallocationSink();
pipeline::Connectable* createSuccessorToGlobalStateFilter();
SUCCESSORWrapperFilter* createSUCCESSORWrapperFilter(pipeline::Filter<GlobalState, GlobalState>* inner);

#endif
