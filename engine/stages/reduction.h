// The state-space reduction: the process-wide Reduction the checker sets
// when it is built (None until then) and mayStayUnstored, the one rule for
// a state the passed list need not keep: under the conservative reduction a
// committed state, under the aggressive one any state, unless it has no
// step or its step entered a location marked by Process::analyse (such a
// state may close a cycle).  The successor-to-state stage, the liveness
// search and the expansion stage ask it.
#ifndef ENGINE_STAGES_REDUCTION_H
#define ENGINE_STAGES_REDUCTION_H

#include <cstdint>

// The state-space reduction; the values are those of the client's option.
enum class Reduction : int32_t { None = 0, Conservative = 1, Aggressive = 2 };

// The process-wide reduction of the current checker; the checker sets it when
// it is built, the stages that decide which states are stored read it.
extern Reduction reductionOption;

class GlobalState;
class System;
class Transition;

// Whether the state reached by the step over edges may stay out of the passed
// list under the current reduction.
bool mayStayUnstored(const System& system, const Transition* const* edges, const GlobalState* state);

#endif
