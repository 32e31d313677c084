#include "server/globals.h"

KLOB::TimedAutomataSystem* currentModel = nullptr;
GlobalState* currentState = nullptr;
CheckerOptions checkerOptions;
int32_t zoneFormat = 1;
bool normaliseFlag = false;
bool storeFlag = false;

void resetChecker()
{
    // No checker is built yet: there is nothing to drop.
}

void resetServerGlobals()
{
    resetChecker();
    checkerOptions = CheckerOptions();
    zoneFormat = 1;
    normaliseFlag = false;
    storeFlag = false;
}
