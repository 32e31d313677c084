#include "server/simulationcommands.h"

#include <ostream>

#include "model/state.h"
#include "model/system.h"
#include "server/lineio.h"
#include "server/statetext.h"

void writeInitialStateReply(System& system, const GlobalState* initial)
{
    GlobalState* state = initial->clone();
    // Time may not pass in the state the client starts from when an urgent
    // or committed location or an urgent synchronisation forbids it.
    if (!system.hasUrgentLocation(state) && system.countCommitted(state) == 0 &&
        !system.hasUrgentSyncEnabled(state))
        state->delay();
    if (system.checkInvariants(state))
        writeState(state);
    else
        serverOutput() << ".\n";
    state->release();
}
