// The front door for a whole model: read it from one kind of source into a
// loaded model, type-check it when reading found no error, and answer
// whether it is free of errors.  Every diagnostic goes to the collector;
// a caller passes a fresh collector per model.
#pragma once

#include <cstdio>

#include "modellang/diagnostics.h"
#include "modellang/expression.h"
#include "modellang/system.h"

namespace KLOB {

bool loadXmlBuffer(const char* xml, ErrorCollector* errors, TimedAutomataSystem* system, bool newSyntax);
bool loadXmlFile(const char* fileName, ErrorCollector* errors, TimedAutomataSystem* system, bool newSyntax);
bool loadModelText(const char* text, ErrorCollector* errors, TimedAutomataSystem* system, bool newSyntax);
bool loadModelFile(FILE* file, ErrorCollector* errors, TimedAutomataSystem* system, bool newSyntax);

// Makes what every load shares and would otherwise make on first use: the
// base types and libxml2's own tables.  A server calls it before its first
// request, so that no request that runs out of memory leaves them half made.
void prepareLoading();

// One expression over the model's global declarations, typed when it was
// read without error; the empty handle when nothing was read.
ExpressionHandle loadExpression(const char* text, ErrorCollector* errors, TimedAutomataSystem* system, bool newSyntax);

}  // namespace KLOB
