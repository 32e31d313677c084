// The verification request as the checker sees it.  AbstractJob gives the
// property (its type an int32_t holding a PropertyType of
// model/propertybuilder.h, and its parsed expression) and the initial state,
// and takes the result (a JobResult), the two-part trace and the progress
// counts.  The server's Job implements it.  Header only.
#ifndef ENGINE_STAGES_JOB_H
#define ENGINE_STAGES_JOB_H

#include <cstdint>

#include "engine/stages/tracestore.h"
#include "foundation/object.h"
#include "modellang/expression.h"

class GlobalState;

enum JobResult : int32_t { JOB_CHECKING = 1, JOB_SATISFIED = 2, JOB_NOT_SATISFIED = 3, JOB_MAYBE = 4 };

// One verification request as the checker sees it: it reads the property and
// the initial state from the job and reports the result, the trace and the
// progress into it.
class AbstractJob : public base::Object
{
public:
    // The diagnostic trace in two parts.
    virtual void setTrace(const ObjectHandle<Trace>& first, const ObjectHandle<Trace>& second) = 0;
    virtual void setResult(JobResult result) = 0;
    // A PropertyType (model/propertybuilder.h).
    virtual int32_t getType() = 0;
    // The property as parsed.
    virtual KLOB::ExpressionHandle getExpression() = 0;
    // Progress: transitions taken so far.
    virtual void reportExplored(int32_t count) = 0;
    // Progress: states waiting.
    virtual void reportWaiting(int32_t size) = 0;
    // Fills out with the state the verification starts from.
    virtual void getInitialState(GlobalState* out) = 0;
    // A request that cannot be checked.
    virtual void error(const char* message) = 0;
};

#endif
