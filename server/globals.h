// The server's state, one set for the whole process: the current model
// (the last one received without errors), why its initial state cannot be
// made (currentModelError), the checker built on demand over it, the
// current state traces are replayed from (a block of the checker's pool,
// given back before the checker goes) and the options, which hold until a
// client changes them and are copied into every new checker.  Only
// ensureChecker makes the checker and only resetChecker drops it.  The
// handlers read and change this state; resetServerGlobals puts all of it
// but the current model back for tests.
#ifndef SERVER_GLOBALS_H
#define SERVER_GLOBALS_H

#include <cstdint>
#include <string>

#include "engine/checkers/checkeroptions.h"
#include "foundation/object.h"

namespace KLOB {
class TimedAutomataSystem;
}
class GlobalState;
class ModelChecker;

// The last model received without errors.
extern KLOB::TimedAutomataSystem* currentModel;
// Why the initial state of currentModel cannot be made (empty when it
// can): every command that needs a checker answers it, until a new model
// is loaded.
extern std::string currentModelError;
// The checker over currentModel, built on demand and dropped by
// resetChecker.
extern ObjectHandle<ModelChecker> currentChecker;
// The state from which traces are replayed (a copy owned by the server,
// from the checker's pool).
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

// After memory ran out: drops the checker's kept search, which the request
// may have left half updated; the checker and the current state stay.
void dropSearchAfterExhaustion();

// Builds the checker over currentModel with a copy of checkerOptions and
// sets currentState to its initial state, unless a checker exists.  Raises
// ProtocolError "No system received" when there is no model, and InputError
// with currentModelError when the model's initial state cannot be made (the
// first failure records it).  A checker the options or the model's size
// refuse (InvalidOptionsException, or SystemException with the table
// limit's message) leaves no checker and the model current.
void ensureChecker();

// Puts every global back to its initial value (for tests).
void resetServerGlobals();

#endif
