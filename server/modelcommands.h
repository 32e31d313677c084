// The model commands "syntaxCheck" and "newXMLSystem2" and their shared
// parts: writeDiagnostics (five lines per error or warning record: kind,
// location path, source position, message, ".") and writeModelListing (the
// integer variables and clocks of the compiled tables, the time clock left
// out, then one block per process).  The model of "syntaxCheck" is always
// discarded.  "newXMLSystem2" drops the checker, keeps the previous model
// when the new one has errors, and otherwise builds the new checker before
// it writes anything, so every failure is the one reply of the request.
#ifndef SERVER_MODELCOMMANDS_H
#define SERVER_MODELCOMMANDS_H

#include <vector>

#include "modellang/diagnostics.h"

namespace KLOB {
class TimedAutomataSystem;
}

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

// "newXMLSystem2": reads an XML model as a text block and answers as
// "syntaxCheck"; a model without errors becomes current, its checker is
// built at once and its compiled tables are listed.  A model with errors
// leaves the previous one current.
void handleNewXMLSystem2();

#endif
