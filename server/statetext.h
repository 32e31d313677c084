// The text forms in which states and edges travel between client and
// server.  A state text has three sections, each ended by ".": one location
// number per process, the zone as groups (i, j, w, ".") with w the bound
// x_i - x_j written as 2c (at most c) or 2c + 1 (below c), and one value per
// integer variable.  An edge is its process index and its 1-based number.
// The readers refuse what the system does not have and bounds the zone
// library cannot hold; a written text never shows the time clock.  The
// simulation commands and the trace text of "modelCheck" use them.
#ifndef SERVER_STATETEXT_H
#define SERVER_STATETEXT_H

#include <cstdint>
#include <vector>

#include "zones/bounds.h"

struct CollectedSuccessor;
class GlobalState;
class System;
class Transition;

// Writes the state on the server output, its zone in full (every finite
// bound) or in the minimal constraint form.
void writeState(const GlobalState* state, bool minimal);

// Writes the state in the form the current zone format option selects.
void writeState(const GlobalState* state);

// A state text read and checked against a system, not yet in a state
// block: the location numbers, the closed zone (dim * dim bounds, every
// clock at least 0) and the integer values.
struct StateText
{
    std::vector<int32_t> locations;
    uint32_t dim = 0;
    std::vector<RawBound> zone;
    std::vector<int32_t> integers;
    // The constraints contradict each other.
    bool empty = false;
};

// Reads a state text.  Malformed text, a location or clock the system does
// not have and a bound that cannot be encoded (infinity aside) raise
// ProtocolError.  The diagonal and the first row are tightened to "<= 0",
// so no clock is negative, and the zone is closed; an empty zone is kept.
StateText readStateText(const System& system);

// A clean state of the system's pool holding the text: the meta variables
// as in the initial state, no trace handle, the store flag set.
GlobalState* makeState(System& system, const StateText& text);

// readStateText, then makeState.
GlobalState* readState(System& system);

// The zone of the state holds no valuation: such a state has no
// transitions, no deadlocked part and no successor.
bool hasEmptyZone(const GlobalState* state);

// Reads an edge reference (two request lines: process index, 1-based edge
// number).  Indices outside the system raise ProtocolError.
const Transition* readEdge(const System& system);

// Reads an edge count (0 up to the number of processes), that many edge
// references and the line "." that ends the request; answers the edges
// followed by a null entry.
std::vector<const Transition*> readEdgeList(const System& system);

// One edge line per edge of a null-terminated array.
void writeEdges(const Transition* const* edges);

// The state text, the edge lines and "." of one step or one successor.
void writeStep(const GlobalState* state, const Transition* const* edges, bool minimal);

// One enabled transition for the client: its state in the current zone
// format, its edge lines and ".".
void writeCollectedSuccessor(const CollectedSuccessor& successor);

#endif
