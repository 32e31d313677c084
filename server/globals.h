#ifndef SERVER_GLOBALS_H
#define SERVER_GLOBALS_H

#include <cstdint>

#include "engine/checkeroptions.h"

namespace KLOB {
class TimedAutomataSystem;
}
class GlobalState;

// The server's state, one set for the whole process.  The handlers read and
// change it; the options hold until a client changes them.

// The last model received without errors.
extern KLOB::TimedAutomataSystem* currentModel;
// The state from which traces are replayed.
extern GlobalState* currentState;
// Copied into every new checker.
extern CheckerOptions checkerOptions;
// Form of the zone in written states: 0 every bound, 1 the minimal set.
extern int32_t zoneFormat;
// Set by "setOptions"; nothing reads them.
extern bool normaliseFlag;
extern bool storeFlag;

// Drops the current checker and with it the current state, whose block
// belongs to the checker's compiled model.
void resetChecker();

// Puts every global back to its initial value (for tests).
void resetServerGlobals();

#endif
