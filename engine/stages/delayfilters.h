// The delay stages.  DelayFilter lets time pass unless delayForbidden (an
// urgent or committed location, or an enabled urgent synchronisation), then
// restricts the zone by the invariants and drops a state where they cannot
// hold.  PricedDelayFilter is the variant for cost rates, whose delay the
// state operations lack: a state that may delay raises a Bug.  The
// reachability chain, the expansion stage and trace replays use
// DelayFilter; delayForbidden is also the rule of the deadlock predicate,
// the liveness stages and the server's initial-state reply.
#ifndef ENGINE_STAGES_DELAYFILTERS_H
#define ENGINE_STAGES_DELAYFILTERS_H

#include <cstdint>

#include "foundation/object.h"
#include "foundation/pipeline.h"
#include "model/state.h"
#include "model/system.h"

// Lets time pass in a state unless an urgent or committed location or an
// enabled urgent synchronisation forbids it, then restricts the zone by the
// invariants of the current locations; a state whose invariants cannot hold
// is dropped.
class DelayFilter : public pipeline::AbstractFilter<GlobalState, GlobalState>
{
public:
    void setProperty(const char* key, void* value) override;
    bool push(GlobalState* state) override;

private:
    ObjectHandle<System> system;
};

// The variant for cost rates.  Its delay is not available in the state
// operations, so a state that may delay ends the search with that error.
class PricedDelayFilter : public pipeline::AbstractFilter<GlobalState, GlobalState>
{
public:
    void setProperty(const char* key, void* value) override;
    bool push(GlobalState* state) override;

private:
    ObjectHandle<System> system;
    int32_t processCount = 0;
};

// Delay is forbidden in the state (the tests run in this order and stop at
// the first that holds).
bool delayForbidden(GlobalState* state);

pipeline::Connectable* createDelayFilter();
pipeline::Connectable* createPricedDelayFilter();

#endif
