#ifndef SERVER_VERIFICATIONCOMMANDS_H
#define SERVER_VERIFICATIONCOMMANDS_H

// "modelCheck": reads one property as a text block, verifies it from the
// model's initial state and answers the result letter and, when the checker
// gives one, the trace replayed from the current state.
void handleModelCheck();

#endif
