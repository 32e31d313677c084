// Job, the server's verification request handed to the checker: one
// property of the compiled system, always verified from the system's own
// initial state.  It keeps the result and the two trace parts for the
// reply, reports no progress, and lives for one "modelCheck".
#ifndef SERVER_VERIFICATIONJOB_H
#define SERVER_VERIFICATIONJOB_H

#include <cstdint>

#include "engine/stages/job.h"
#include "engine/stages/tracestore.h"
#include "foundation/object.h"
#include "modellang/expression.h"

class GlobalState;
class System;

// The server's verification request: one property of the compiled system.
// It lives for one request; its trace parts are released with it.
class Job : public AbstractJob
{
public:
    Job(const ObjectHandle<System>& system, int32_t type, const KLOB::ExpressionHandle& expression);

    void setTrace(const ObjectHandle<Trace>& first, const ObjectHandle<Trace>& second) override;
    void setResult(JobResult result) override;
    int32_t getType() override;
    KLOB::ExpressionHandle getExpression() override;
    // Progress is not reported to the client.
    void reportExplored(int32_t count) override;
    void reportWaiting(int32_t size) override;
    // The system's initial state: a verification never starts elsewhere.
    void getInitialState(GlobalState* out) override;
    // Raises ProtocolError with the message as its text.
    void error(const char* message) override;

    int32_t getResult() const { return result; }
    const ObjectHandle<Trace>& getFirstTrace() const { return firstTrace; }
    const ObjectHandle<Trace>& getSecondTrace() const { return secondTrace; }

private:
    ObjectHandle<System> system;
    int32_t type;
    KLOB::ExpressionHandle expression;
    ObjectHandle<Trace> firstTrace;
    ObjectHandle<Trace> secondTrace;
    int32_t result = 0;
};

#endif
