// Scoped owners of pooled states: PooledState holds one state, PooledStates
// a list of them; whatever they still hold when the scope ends, also
// through an exception, goes back to its pool with release.  A state goes
// from one owner to the next by its holder, moved: PooledStates::add and
// moveToBack take it from the holder only once the list has room, so that
// it is never held twice nor by no one (the rule and its patterns:
// engine/README.md, "Ownership across calls that may allocate").  take and
// takeFront hand a state to a callee that takes it whole (a stage's push).
// Used wherever states are held across calls that may throw (the formulas
// of tctl.cpp, the system's initial state, the engine's stages and
// checkers, the server's simulation commands and its Job), so that no error
// path needs a catch to give a state back.  Header only.
#ifndef MODEL_POOLEDSTATE_H
#define MODEL_POOLEDSTATE_H

#include <list>
#include <utility>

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
    // The state moves with its holder; the one moved from holds nothing.
    PooledState(PooledState&& other) noexcept : state(other.take()) {}
    PooledState& operator=(PooledState&& other) noexcept
    {
        if (this != &other) {
            if (state != nullptr)
                state->release();
            state = other.take();
        }
        return *this;
    }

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

// A list that owns its states.  What goes in comes by its holder
// (add(std::move(held))) or fresh from a clone; the rule is written in
// engine/README.md, "Ownership across calls that may allocate".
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
    // Takes the held state once the list has room for it; when the list
    // cannot grow, held keeps it.
    void add(PooledState&& held);
    // Takes a state that no holder has (one just made, as by clone): when
    // the list cannot grow, the state goes back to its pool before the
    // failure leaves.  A held state goes in by its holder, never by this.
    void add(GlobalState* fresh)
    {
        PooledState held(fresh);
        add(std::move(held));
    }
    GlobalState* takeFront()
    {
        GlobalState* s = states.front();
        states.pop_front();
        return s;
    }
};

// Appends the held state to a list whose states another owner releases: the
// list's node is made while held still has the state, so when it cannot be
// made the state stays with held.
inline void moveToBack(std::list<GlobalState*>& list, PooledState&& held)
{
    list.push_back(held.get());
    held.take();
}

inline void PooledStates::add(PooledState&& held)
{
    moveToBack(states, std::move(held));
}

#endif
