/*
 * Supplies what a checker run asks of the server and keeps what the run hands back. The result and
 * the two trace parts are read after check returns.
 */
#include "server/verificationjob.h"

#include "model/errors.h"
#include "model/pooledstate.h"
#include "model/state.h"
#include "model/system.h"

Job::Job(const ObjectHandle<System>& system, int32_t type, const KLOB::ExpressionHandle& expression)
    : system(system), type(type), expression(expression)
{}

void Job::setTrace(const ObjectHandle<Trace>& first, const ObjectHandle<Trace>& second)
{
    firstTrace = first;
    secondTrace = second;
}

void Job::setResult(JobResult value)
{
    result = value;
}

int32_t Job::getType()
{
    return type;
}

KLOB::ExpressionHandle Job::getExpression()
{
    return expression;
}

void Job::reportExplored(int32_t) {}

void Job::reportWaiting(int32_t) {}

void Job::getInitialState(GlobalState* out)
{
    // Copied into out, so every check starts from the system's initial state, never from the
    // server's current one.
    PooledState initial(system->getInitialState());
    out->copy(initial.get());
}

void Job::error(const char* message)
{
    throw ProtocolError("%s", message);
}
