#include "server/globals.h"

#include "engine/modelchecker.h"
#include "model/errors.h"
#include "model/state.h"
#include "modellang/system.h"

KLOB::TimedAutomataSystem* currentModel = nullptr;
ObjectHandle<ModelChecker> currentChecker;
GlobalState* currentState = nullptr;
CheckerOptions checkerOptions;
int32_t zoneFormat = 1;
bool normaliseFlag = false;
bool storeFlag = false;

void resetChecker()
{
    if (!currentChecker)
        return;
    // The state belongs to the pool of the checker's compiled model: give it
    // back while that pool still exists.
    if (currentState != nullptr)
        currentState->release();
    currentState = nullptr;
    currentChecker = nullptr;
}

void ensureChecker()
{
    if (currentChecker)
        return;
    if (currentModel == nullptr)
        throw ProtocolError("%s", "No system received");
    ObjectHandle<ModelChecker> checker(new ModelChecker(currentModel, checkerOptions));
    currentState = checker->getInitialState();
    currentChecker = checker;
}

void resetServerGlobals()
{
    resetChecker();
    checkerOptions = CheckerOptions();
    zoneFormat = 1;
    normaliseFlag = false;
    storeFlag = false;
}
