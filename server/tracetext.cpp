/*
 * Maps a verification result to its reply letter and writes a trace as text, pulling one step at a
 * time from the stepper until it answers false.
 */
#include "server/tracetext.h"

#include <ostream>

#include "model/errors.h"
#include "server/lineio.h"
#include "server/statetext.h"

const char* resultLetter(int32_t result)
{
    switch (result) {
    case 2:
        return "T";
    case 3:
        return "F";
    case 4:
        return "M";
    default:
        throw Bug("%s", "Internal error");
    }
}

void writeTraceText(int32_t firstLength, int32_t secondLength, const TraceStepper& next)
{
    std::ostream& out = serverOutput();
    out << firstLength << '\n' << secondLength << '\n';
    const GlobalState* state = nullptr;
    const Transition* const* edges = nullptr;
    // writeStep runs only after a true answer, so the null starting values of state and edges are
    // never written.
    while (next(state, edges))
        writeStep(state, edges, true);
    out << ".\n";
}
