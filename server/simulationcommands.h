#ifndef SERVER_SIMULATIONCOMMANDS_H
#define SERVER_SIMULATIONCOMMANDS_H

class GlobalState;
class System;

// The parts of the simulation replies that depend only on the compiled
// model.

// The body of "getInitialState": a copy of the initial state, delayed
// unless a process is in an urgent or committed location or an urgent
// synchronisation is enabled, then restricted by the invariants of its
// locations; writes its state text, or the line "." when the invariants do
// not hold.  The copy goes back to the pool.
void writeInitialStateReply(System& system, const GlobalState* initial);

#endif
