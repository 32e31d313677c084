#ifndef SERVER_MODELCOMMANDS_H
#define SERVER_MODELCOMMANDS_H

#include <vector>

#include "modellang/diagnostics.h"

namespace KLOB {
class TimedAutomataSystem;
}

// The model commands' shared parts: diagnostic records and "syntaxCheck".

// Writes each record as its kind, its location path, its source position
// (four integers), its message and ".", one line each.
void writeDiagnostics(const char* kind, const std::vector<KLOB::Diagnostic>& records);

// The listing of a model without errors: the integer variables and the
// clocks of the compiled tables on one line each (every name followed by a
// blank; the time clock left out), one block per process, and ".".
void writeModelListing(KLOB::TimedAutomataSystem& model);

// "syntaxCheck": reads an XML model as a text block, answers its errors and
// warnings and, for a model without errors, its processes.  The model is
// always discarded; the server's state is left as it was.
void handleSyntaxCheck();

#endif
