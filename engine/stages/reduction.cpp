#include "engine/stages/reduction.h"

#include "model/system.h"

Reduction reductionOption = Reduction::None;

bool mayStayUnstored(const System& system, const Transition* const* edges, const GlobalState* state)
{
    // Conservative reduction skips only committed states; aggressive ones any
    // state.  A state whose step entered a marked location may close a cycle,
    // so it is always stored.
    if (reductionOption == Reduction::None)
        return false;
    if (reductionOption == Reduction::Conservative && !system.hasCommittedLocation(state))
        return false;
    return system.noMarkedLocationEntered(edges, state);
}
