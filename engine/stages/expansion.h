// Stages of the reachability search.  QueryFilter tests the property on
// every new state and passes it on once per disjunct that holds, its zone
// restricted to it (copied once a disjunct's clock condition narrows it, put
// back after each such disjunct); an evaluation error passes on and ends the
// search (a verdict that skipped states would be wrong).  ExpansionFilter
// serves the reuse of a finished search: each passed state goes on, and the
// successors the reduction left unstored are regenerated and go on too.
// NewProgress writes the throughput line to standard error about once a
// second (its clock can be replaced for tests).
#ifndef ENGINE_STAGES_EXPANSION_H
#define ENGINE_STAGES_EXPANSION_H

#include <cstdint>

#include "engine/stages/delayfilters.h"
#include "engine/lists/pwlist.h"
#include "engine/stages/successorfilters.h"
#include "engine/stages/successorpair.h"
#include "engine/stages/transitionfilters.h"
#include "foundation/object.h"
#include "foundation/pipeline.h"
#include "model/state.h"
#include "model/system.h"
#include "model/tctl.h"

// Tests the property on every state and passes the state on once for each
// disjunct that holds, its zone restricted to that disjunct, the discrete
// conjuncts of a disjunct decided before its clock conjuncts (a clock
// conjunct whose bound may raise is tested before a discrete one that fails
// after it); a property with more than propertyDisjunctLimit disjuncts passes
// on the parts of the state where it holds instead.  The output
// must neither keep nor release the state.  A property that cannot be
// evaluated on a state ends the search: the CannotEvaluateExpression passes
// on to the checker's caller (a verdict that skipped states would be wrong).
// A disjunct may test a conjunct that the property's own connectives do not
// reach there (the right side of a disjunction where its left holds): its
// error passes on only when the property, tested in its own order on the
// state, raises one, and then that one.
class QueryFilter : public pipeline::AbstractFilter<GlobalState, GlobalState>
{
public:
    void setProperty(const char* key, void* value) override;
    bool push(GlobalState* state) override;

private:
    // Tests the property's ordered form (guardedNormalForm) on copies of
    // the state: false when it raises nothing; its errors pass on.  When
    // that form would be too large, the property is taken whole in its
    // order (splitInOrder): true when that meets an error.
    bool orderedFormRaises(GlobalState* s);

    TCTLHandle formula;
    TCTLDisjuncts disjuncts;
    // The formula itself when its disjunctive form would be too large; the
    // parts of each state where it holds, taken in its order, are passed on.
    TCTLHandle whole;
    // Whether some disjunct holds a deadlock conjunct, which may cut a zone
    // into several parts; known once the property is set.
    bool splitting = false;
    // The ordered form, made at the first error.
    OrderedForm ordered;
};

// Serves the reuse of a finished search: each stored passed state goes on to
// the output and, under a state-space reduction, the successors that the
// reduction did not store are regenerated and go on too.
class ExpansionFilter : public pipeline::CompoundFilter<GlobalStateReference, GlobalState>
{
public:
    ExpansionFilter();
    void setProperty(const char* key, void* value) override;
    // Starts the inner stages, then wires them.
    void start() override;
    bool push(GlobalStateReference* reference) override;

    // For every combination the inner transition stage finds.
    bool regenerate(SuccessorPair* pair);
    // For every regenerated successor after delay.
    bool forward(GlobalState* state);

private:
    ObjectHandle<System> system;
    NewTransitionFilter* transitions;
    NewSuccessorFilter* successors;
    DelayFilter* delay;
    pipeline::FunctionToSinkAdapter<ExpansionFilter, SuccessorPair>* regenerateAdapter;
    pipeline::FunctionToSinkAdapter<ExpansionFilter, GlobalState>* forwardAdapter;
    SuccessorToGlobalStateFilter* toState;
    TraceStoreFilter* traceStore;
};

// Writes the throughput and the waiting states to standard error about once
// a second.
class NewProgress : public pipeline::AbstractFilter<SuccessorPair, SuccessorPair>
{
public:
    // The wall-clock time as seconds and microseconds.
    using Clock = void (*)(int64_t& seconds, int64_t& microseconds);
    static void wallClock(int64_t& seconds, int64_t& microseconds);

    explicit NewProgress(Clock clock = &wallClock);
    void setProperty(const char* key, void* value) override;
    bool push(SuccessorPair* pair) override;

private:
    PassedWaitingList* waiting = nullptr;
    int32_t count = 0;
    int32_t interval = 1000;
    int64_t lastSeconds = 0;
    int64_t lastMicroseconds = 0;
    Clock clock;
};

pipeline::Connectable* createQueryFilter();
pipeline::Connectable* createExpansionFilter();
pipeline::Connectable* createNewProgress();

#endif
