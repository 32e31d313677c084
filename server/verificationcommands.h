// "modelCheck": reads one property as a text block, verifies it from the
// model's initial state and answers the result letter and, when the checker
// gives one, the trace replayed from the current state, which ends at the
// first step not enabled there.  A property with errors is answered with
// its first error; one that cannot be evaluated on a reached state with
// "Cannot evaluate property: " and the evaluation message.
#ifndef SERVER_VERIFICATIONCOMMANDS_H
#define SERVER_VERIFICATIONCOMMANDS_H

void handleModelCheck();

#endif
