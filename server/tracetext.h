// The reply of a verification: resultLetter ("T", "F", "M") and
// writeTraceText, which writes the lengths of the trace's two parts, then
// every step a replay achieves (the state in minimal form, its edge lines,
// ".") and ".".  The replay comes as a TraceStepper, so the text does not
// depend on how the steps are made.  Used by "modelCheck".
#ifndef SERVER_TRACETEXT_H
#define SERVER_TRACETEXT_H

#include <cstdint>
#include <functional>

class GlobalState;
class Transition;

// "T" satisfied (2), "F" not satisfied (3), "M" maybe (4); any other result
// raises Bug "Internal error".
const char* resultLetter(int32_t result);

// Takes the next step of a replayed trace: false at its end, else sets the
// state reached and the step's null-terminated edges.
using TraceStepper = std::function<bool(const GlobalState*& state, const Transition* const*& edges)>;

// Writes the lengths of the trace's two parts, every step the replay
// achieves (the state in minimal form, its edge lines and "."), then ".".
// The lengths count the trace's steps even when the replay ends early.
void writeTraceText(int32_t firstLength, int32_t secondLength, const TraceStepper& next);

#endif
