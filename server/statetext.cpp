#include "server/statetext.h"

#include <cstdint>
#include <ostream>
#include <string>

#include "engine/resultsinks.h"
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

// Returns a half-read state to the pool unless it was handed out.
class PendingState
{
public:
    explicit PendingState(GlobalState* state) : state(state) {}
    ~PendingState()
    {
        if (state != nullptr)
            state->release();
    }
    PendingState(const PendingState&) = delete;
    PendingState& operator=(const PendingState&) = delete;
    GlobalState* get() const { return state; }
    GlobalState* handOut()
    {
        GlobalState* s = state;
        state = nullptr;
        return s;
    }

private:
    GlobalState* state;
};

int32_t clockIndex(const std::string& line)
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

GlobalState* readState(System& system)
{
    PendingState pending(system.allocateState());
    GlobalState* state = pending.get();
    // A recycled block must not carry the flag or trace of its last use.
    state->storeFlag = 0;
    state->traceHandle = -1;
    state->metas->setInitialValues(VariableInfo::metas());
    Zone* zone = state->zone;
    const uint32_t dim = static_cast<uint32_t>(zone->dim);
    zone_init(zone->raw(), dim);

    for (int p = 0; p < system.getProcessCount(); ++p) {
        const int32_t number = parseInteger(readRequestLine());
        if (number < 0)
            throw ProtocolError("%s", "Bad control state");
        const Process* process = system.getProcess(p);
        if (number >= process->getLocationCount())
            throw ProtocolError("%s", "State inconsistent with current system");
        state->setLocation(p, process->locations[static_cast<size_t>(number)]);
    }
    expectTerminator("No terminating . after control state");

    for (;;) {
        const std::string line = readRequestLine();
        if (line == ".")
            break;
        const int32_t i = clockIndex(line);
        const int32_t j = clockIndex(readRequestLine());
        const int32_t w = parseInteger(readRequestLine());
        zone->at(i, j) = w ^ 1;
        expectTerminator("No terminating . after constraint");
    }
    // An empty zone is a state the client may ask about: keep it.
    (void)zone_close(zone->raw(), dim);

    int32_t* values = state->getIntegers();
    for (int v = 0; v < state->integers->getCount(); ++v)
        values[v] = parseInteger(readRequestLine());
    expectTerminator("No terminating . after integer assignment");
    return pending.handOut();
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
    const int32_t count = parseInteger(readRequestLine());
    if (count < 0)
        throw ProtocolError("%s", "Bad edge count");
    std::vector<const Transition*> edges;
    for (int32_t k = 0; k < count; ++k)
        edges.push_back(readEdge(system));
    edges.push_back(nullptr);
    expectTerminator("End of request expected");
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
