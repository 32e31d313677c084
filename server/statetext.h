#ifndef SERVER_STATETEXT_H
#define SERVER_STATETEXT_H

#include <vector>

struct CollectedSuccessor;
class GlobalState;
class System;
class Transition;

// The text forms in which states and edges travel between client and
// server.  A state text has three sections, each ended by ".": one location
// number per process, the zone as groups (i, j, w, ".") with w the bound
// x_i - x_j written as 2c (at most c) or 2c + 1 (below c), and one value per
// integer variable.  An edge is its process index and its 1-based number.

// Writes the state on the server output, its zone in full (every finite
// bound) or in the minimal constraint form.
void writeState(const GlobalState* state, bool minimal);

// Writes the state in the form the current zone format option selects.
void writeState(const GlobalState* state);

// Reads a state text into a fresh state of the system's pool.  Malformed
// text raises ProtocolError; the fresh state is then returned to the pool.
// An empty zone is accepted.
GlobalState* readState(System& system);

// Reads an edge reference (two request lines: process index, 1-based edge
// number).  Indices outside the system raise ProtocolError.
const Transition* readEdge(const System& system);

// Reads an edge count, that many edge references and the line "." that ends
// the request; answers the edges followed by a null entry.
std::vector<const Transition*> readEdgeList(const System& system);

// One edge line per edge of a null-terminated array.
void writeEdges(const Transition* const* edges);

// The state text, the edge lines and "." of one step or one successor.
void writeStep(const GlobalState* state, const Transition* const* edges, bool minimal);

// One enabled transition for the client: its state in the current zone
// format, its edge lines and ".".
void writeCollectedSuccessor(const CollectedSuccessor& successor);

#endif
