// The simulation commands over the current checker: "startState" (read
// against the checker there is, so a refused request keeps the earlier
// start state; an empty zone is refused), "getInitialState",
// "getTransitions" (the combinations of the state as given, undelayed, then
// its deadlocked parts, judged inside the invariants of its locations; an
// empty zone has neither) and "getSuccessor" (the step a one-step trace
// replay takes: the edges must be one combination the state offers after
// the delay its invariants allow, by the rule of
// engine/checkers/enabledtransitions.h).  shownInitialState and
// writeShownState make the body of the initial-state reply.
#ifndef SERVER_SIMULATIONCOMMANDS_H
#define SERVER_SIMULATIONCOMMANDS_H

class GlobalState;
class System;

// The parts of the simulation replies that depend only on the compiled
// model.

// The state "getInitialState" shows: a copy of the initial state, delayed
// unless a process is in an urgent or committed location or an urgent
// synchronisation is enabled, then restricted by the invariants of its
// locations; null when the invariants do not hold.  The caller owns the
// copy.  An invariant whose bound the zones cannot hold raises before
// anything is written.
GlobalState* shownInitialState(System& system, const GlobalState* initial);
// Writes the state text of a shown state, or the line "." for null.
void writeShownState(const GlobalState* shown);

// The simulation commands over the current checker.  Each reads its whole
// request before it writes "ok".
void handleStartState();
void handleGetInitialState();
void handleGetTransitions();
void handleGetSuccessor();

#endif
