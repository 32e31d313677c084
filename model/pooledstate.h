// Scoped owners of pooled states: PooledState holds one state, PooledStates
// a list of them; whatever they still hold when the scope ends, also
// through an exception, goes back to its pool with release.  take and
// takeFront hand a state on, after which the holder no longer releases it;
// PooledStates::add takes one, also when its list cannot grow.
// Used wherever states are held across calls that may throw (the formulas
// of tctl.cpp, the system's initial state, the engine's stages and
// checkers, the server's simulation commands and its Job), so that no error
// path needs a catch to give a state back.  Header only.
#ifndef MODEL_POOLEDSTATE_H
#define MODEL_POOLEDSTATE_H

#include <list>

#include "model/state.h"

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
    // Takes the state: when the list cannot grow, the state goes back to
    // its pool before the failure leaves.
    void add(GlobalState* s)
    {
        try {
            states.push_back(s);
        } catch (...) {
            s->release();
            throw;
        }
    }
    GlobalState* takeFront()
    {
        GlobalState* s = states.front();
        states.pop_front();
        return s;
    }
};

#endif
