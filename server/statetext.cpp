#include "server/statetext.h"

#include <algorithm>
#include <cstdint>
#include <ostream>
#include <string>

#include "engine/stages/resultsinks.h"
#include "model/errors.h"
#include "model/process.h"
#include "model/region.h"
#include "model/state.h"
#include "model/system.h"
#include "model/tables.h"
#include "model/transition.h"
#include "server/globals.h"
#include "server/lineio.h"
#include "zones/dbm.h"

namespace {

void expectTerminator(const char* message)
{
    if (readRequestLine() != ".")
        throw ProtocolError("%s", message);
}

int32_t clockIndex(std::string_view line)
{
    const int32_t index = parseInteger(line);
    if (index < 0)
        throw ProtocolError("%s", "Bad constraint");
    if (index >= ClockInfo::size())
        throw ProtocolError("%s", "State inconsistent with current system");
    return index;
}

}  // namespace

void writeState(const GlobalState* state, bool minimal)
{
    state->write(serverOutput(), minimal);
}

void writeState(const GlobalState* state)
{
    if (zoneFormat != 0 && zoneFormat != 1)
        throw Bug("%s", "Invalid zone format");
    writeState(state, zoneFormat == 1);
}

StateText readStateText(const System& system)
{
    StateText text;
    // Everything the text fills is made before its first line is read: a
    // request that runs out of memory is then skipped whole.
    const uint32_t dim = static_cast<uint32_t>(ClockInfo::size());
    text.locations.reserve(static_cast<size_t>(system.getProcessCount()));
    text.zone.assign(static_cast<size_t>(dim) * dim, ZONE_INFINITY);
    text.integers.reserve(static_cast<size_t>(VariableInfo::integers().size()));
    for (int p = 0; p < system.getProcessCount(); ++p) {
        const int32_t number = parseInteger(readRequestLine());
        if (number < 0)
            throw ProtocolError("%s", "Bad control state");
        if (number >= system.getProcess(p)->getLocationCount())
            throw ProtocolError("%s", "State inconsistent with current system");
        text.locations.push_back(number);
    }
    expectTerminator("No terminating . after control state");

    text.dim = dim;
    RawBound* zone = text.zone.data();
    zone_init(zone, dim);
    for (;;) {
        const std::string_view line = readRequestLine();
        if (line == ".")
            break;
        // Read before the next line replaces the text.
        const int32_t i = clockIndex(line);
        const int32_t j = clockIndex(readRequestLine());
        const RawBound bound = parseInteger(readRequestLine()) ^ 1;
        // Only raw bounds the zone library itself holds, the lowest bound
        // its sums saturate to included, so that every text the server
        // writes reads back; a word past them would be changed silently or
        // wrap in the arithmetic.
        if (bound != ZONE_INFINITY && (bound > ZONE_MAX_FINITE || bound < ZONE_MIN_BOUND))
            throw ProtocolError("%s", "State inconsistent with current system");
        zone_cell(zone, dim, static_cast<size_t>(i), static_cast<size_t>(j)) = bound;
        expectTerminator("No terminating . after constraint");
    }
    // No clock is negative, whatever the text says about x_0 - x_j or x_i -
    // x_i: the loops over zones rely on it.
    for (uint32_t k = 0; k < dim; ++k) {
        zone[k] = std::min(zone[k], ZONE_ZERO_BOUND);
        RawBound& diagonal = zone_cell(zone, dim, k, k);
        diagonal = std::min(diagonal, ZONE_ZERO_BOUND);
    }
    if (dim > 0 && !zone_close(zone, dim)) {
        text.empty = true;
        // The closure stops at the first contradiction; mark the matrix as
        // empty where every test looks.
        zone[0] = ZONE_ZERO_BOUND - 1;
    }

    for (int v = 0; v < VariableInfo::integers().size(); ++v)
        text.integers.push_back(parseInteger(readRequestLine()));
    expectTerminator("No terminating . after integer assignment");
    requestPartRead(RequestPart::StateText);
    return text;
}

GlobalState* makeState(System& system, const StateText& text)
{
    // The initial state gives the meta variables their start values.
    GlobalState* state = system.getInitialState();
    state->storeFlag = 1;
    state->traceHandle = -1;
    for (int p = 0; p < system.getProcessCount(); ++p) {
        const Process* process = system.getProcess(p);
        state->setLocation(p, process->locations[static_cast<size_t>(text.locations[static_cast<size_t>(p)])]);
    }
    std::copy(text.zone.begin(), text.zone.end(), state->zone->raw());
    int32_t* values = state->getIntegers();
    for (size_t v = 0; v < text.integers.size(); ++v)
        values[v] = text.integers[v];
    return state;
}

GlobalState* readState(System& system)
{
    return makeState(system, readStateText(system));
}

bool hasEmptyZone(const GlobalState* state)
{
    const Zone* zone = state->zone;
    return zone_isEmpty(zone->raw(), static_cast<uint32_t>(zone->dim));
}

const Transition* readEdge(const System& system)
{
    const int32_t processIndex = parseInteger(readRequestLine());
    const int32_t edgeNumber = parseInteger(readRequestLine());
    if (processIndex < 0 || processIndex >= system.getProcessCount())
        throw ProtocolError("%s", "Edge inconsistent with current system");
    const auto& edges = system.getProcess(processIndex)->getTransitions();
    if (edgeNumber < 1 || static_cast<size_t>(edgeNumber) > edges.size())
        throw ProtocolError("%s", "Edge inconsistent with current system");
    return edges[static_cast<size_t>(edgeNumber - 1)].get();
}

std::vector<const Transition*> readEdgeList(const System& system)
{
    // At most one edge per process, and the null entry.
    std::vector<const Transition*> edges;
    edges.reserve(static_cast<size_t>(system.getProcessCount()) + 1);
    const int32_t count = parseInteger(readRequestLine());
    // More edges than processes can never fire together.
    if (count < 0 || count > system.getProcessCount())
        throw ProtocolError("%s", "Bad edge count");
    for (int32_t k = 0; k < count; ++k)
        edges.push_back(readEdge(system));
    edges.push_back(nullptr);
    expectTerminator("End of request expected");
    requestPartRead(RequestPart::EdgeList);
    return edges;
}

void writeEdges(const Transition* const* edges)
{
    std::ostream& out = serverOutput();
    for (; *edges != nullptr; ++edges)
        (*edges)->write(out);
}

void writeStep(const GlobalState* state, const Transition* const* edges, bool minimal)
{
    writeState(state, minimal);
    writeEdges(edges);
    serverOutput() << ".\n";
}

void writeCollectedSuccessor(const CollectedSuccessor& successor)
{
    writeState(successor.state);
    std::ostream& out = serverOutput();
    for (const Transition* edge : successor.edges)
        edge->write(out);
    out << ".\n";
}
