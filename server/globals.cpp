#include "server/globals.h"

#include "engine/checkers/modelchecker.h"
#include "model/errors.h"
#include "model/state.h"
#include "modellang/interpreter.h"
#include "modellang/system.h"

KLOB::TimedAutomataSystem* currentModel = nullptr;
std::string currentModelError;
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

void dropSearchAfterExhaustion()
{
    if (currentChecker)
        currentChecker->abandonSearch();
}

void ensureChecker()
{
    if (currentChecker)
        return;
    if (currentModel == nullptr)
        throw ProtocolError("%s", "No system received");
    if (!currentModelError.empty())
        throw InputError(currentModelError.c_str());
    // Faults of the model's own values (an initialiser out of its range, a
    // division by zero, a size or range that cannot be evaluated) are the
    // model's error; everything else keeps its kind.
    try {
        ObjectHandle<ModelChecker> checker(new ModelChecker(currentModel, checkerOptions));
        currentState = checker->getInitialState();
        currentChecker = checker;
    } catch (const TableLimitExceeded& e) {
        // The failed compilation left nothing current, and the model stays:
        // refused, not recorded, as other options (fastest traces add a
        // clock) may let the next checker hold it.
        throw SystemException("%s", e.what());
    } catch (const CannotEvaluateExpression& e) {
        currentModelError = e.what();
    } catch (const NestingTooDeep& e) {
        currentModelError = e.what();
    } catch (const KLOB::InterpreterException&) {
        currentModelError = "The model cannot be compiled: a size or range cannot be evaluated";
    } catch (const KLOB::UndefinedRangeException&) {
        currentModelError = "The model cannot be compiled: a size or range cannot be evaluated";
    }
    if (!currentModelError.empty())
        throw InputError(currentModelError.c_str());
}

void resetServerGlobals()
{
    resetChecker();
    currentModelError.clear();
    checkerOptions = CheckerOptions();
    zoneFormat = 1;
    normaliseFlag = false;
    storeFlag = false;
}
