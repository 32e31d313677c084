#ifndef MODEL_POOLEDSTATE_H
#define MODEL_POOLEDSTATE_H

#include <list>

#include "model/state.h"

// Owners of pooled states for the length of a scope: a state still held when
// the scope ends, also through an exception, goes back to its pool.

class PooledState
{
public:
    explicit PooledState(GlobalState* state) : state(state) {}
    ~PooledState()
    {
        if (state != nullptr)
            state->release();
    }
    PooledState(const PooledState&) = delete;
    PooledState& operator=(const PooledState&) = delete;

    GlobalState* get() const { return state; }
    // Hands the state on; the holder no longer releases it.
    GlobalState* take()
    {
        GlobalState* s = state;
        state = nullptr;
        return s;
    }

private:
    GlobalState* state;
};

struct PooledStates
{
    std::list<GlobalState*> states;

    PooledStates() = default;
    PooledStates(const PooledStates&) = delete;
    PooledStates& operator=(const PooledStates&) = delete;
    ~PooledStates()
    {
        for (GlobalState* s : states)
            s->release();
    }
    GlobalState* takeFront()
    {
        GlobalState* s = states.front();
        states.pop_front();
        return s;
    }
};

#endif
