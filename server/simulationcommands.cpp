#include "server/simulationcommands.h"

#include <list>
#include <ostream>
#include <vector>

#include "engine/stages/deadlock.h"
#include "engine/stages/delayfilters.h"
#include "engine/checkers/modelchecker.h"
#include "engine/stages/resultsinks.h"
#include "engine/stages/tracestore.h"

#include "model/errors.h"
#include "model/pooledstate.h"
#include "model/state.h"
#include "model/system.h"
#include "server/globals.h"
#include "server/lineio.h"
#include "server/statetext.h"

GlobalState* shownInitialState(System& system, const GlobalState* initial)
{
    PooledState state(initial->clone());
    // Time may not pass in the state the client starts from when an urgent
    // or committed location or an urgent synchronisation forbids it.
    if (!delayForbidden(state.get()))
        state.get()->delay();
    return system.checkInvariants(state.get()) ? state.take() : nullptr;
}

void writeShownState(const GlobalState* shown)
{
    if (shown != nullptr)
        writeState(shown);
    else
        serverOutput() << ".\n";
}

void handleStartState()
{
    expectRequest(RequestPart::StateText);
    // The text is read against the checker there is, so a refused request
    // leaves it and the earlier start state as they were.
    const bool fresh = !currentChecker;
    ensureChecker();
    const StateText text = readStateText(*currentChecker->getSystem());
    if (text.empty)
        throw ProtocolError("%s", "Start state has an empty zone");
    // A fresh checker, so the replayed traces start from a clean search.
    if (!fresh) {
        resetChecker();
        ensureChecker();
    }
    ObjectHandle<System> system = currentChecker->getSystem();
    GlobalState* state = makeState(*system, text);
    // Replays need the trace handle of the initial state it replaces.
    state->traceHandle = currentState->traceHandle;
    currentState->release();
    currentState = state;
    serverOutput() << "ok\n.\n";
}

void handleGetInitialState()
{
    ensureChecker();
    ObjectHandle<System> system = currentChecker->getSystem();
    PooledState initial(currentChecker->getInitialState());
    PooledState shown(shownInitialState(*system, initial.get()));
    serverOutput() << "ok\n";
    writeShownState(shown.get());
}

void handleGetTransitions()
{
    expectRequest(RequestPart::StateText);
    ensureChecker();
    ObjectHandle<System> system = currentChecker->getSystem();
    PooledState source(readState(*system));
    std::ostream& out = serverOutput();
    if (hasEmptyZone(source.get())) {
        out << "ok\n.\n";
        return;
    }
    // Everything is computed before "ok": a step that fails on the model's
    // values is answered with the error reply alone.
    CollectedSuccessors successors;
    currentChecker->getTransitions(source.get(), successors.list);
    // The parts of the state in which nothing can ever happen.
    CDDDeadlockExpr deadlock(system);
    PooledStates parts;
    parts.add(std::move(source));
    deadlock.filter(parts.states);
    out << "ok\n";
    for (CollectedSuccessor& successor : successors.list) {
        writeCollectedSuccessor(successor);
        successor.state->release();
        successor.state = nullptr;
    }
    for (GlobalState* part : parts.states) {
        writeState(part);
        out << ".\n";
    }
    out << ".\n";
}

void handleGetSuccessor()
{
    expectRequest(RequestPart::StateText, RequestPart::EdgeList);
    ensureChecker();
    ObjectHandle<System> system = currentChecker->getSystem();
    PooledState source(readState(*system));
    std::vector<const Transition*> edges = readEdgeList(*system);
    std::ostream& out = serverOutput();
    // The step a replayed trace would take from this state: the replay alone
    // decides whether the edges are enabled together after the source's
    // delay, so the two never disagree.
    ObjectHandle<Trace> step(new OneStepTrace(edges.data()));
    PooledState successor(currentChecker->getSuccessor(source.get(), step));
    out << "ok\n";
    if (successor.get() != nullptr)
        writeState(successor.get());
    out << ".\n";
}
