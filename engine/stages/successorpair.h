// SuccessorPair, the item the successor stages pass along: a state and the
// edges that fire together.  The state belongs to the receiving stage; the
// edge array belongs to the pusher and is valid only during the push.  The
// transition, successor, trace-store, restricted-delay and detector stages
// and the searches exchange it.  Header only.
#ifndef ENGINE_STAGES_SUCCESSORPAIR_H
#define ENGINE_STAGES_SUCCESSORPAIR_H

class GlobalState;
class Transition;

// The item between successor stages: a state and the zero-terminated array
// of the edges that fire together (an internal edge alone; the sender, then
// the receiver; or the broadcast sender, then one receiver per taking part
// process in increasing process index).  The state belongs to the stage that
// receives the push; the edge array belongs to the pusher and is valid only
// during the push, so a stage that keeps edges copies them.
struct SuccessorPair
{
    GlobalState* state;
    const Transition* const* edges;
};

#endif
