#include "engine/stages/successorfilters.h"

#include <iostream>
#include <memory>

#include "engine/stages/propertykeys.h"
#include "engine/stages/reduction.h"
#include "model/errors.h"
#include "model/pooledstate.h"
#include "model/transition.h"
#include "model/verbose.h"

// ---- NewSuccessorFilter

void NewSuccessorFilter::setProperty(const char* key, void* value)
{
    if (key == PropertyKey::SYSTEM) {
        system = static_cast<System*>(value);
    } else if (key == PropertyKey::PRUNING)
        pruning = reinterpret_cast<CostFunction>(value);
    else if (key == PropertyKey::MINCOST) {
        if (value != nullptr)
            mincost = *static_cast<const int32_t*>(value);
    }
    // INFCOST and SUPCOST are accepted and have no effect.
}

bool NewSuccessorFilter::push(SuccessorPair* pair)
{
    GlobalState* s = pair->state;
    const Transition* const* edges = pair->edges;
    // A state not passed on, discarded or left by an error, goes back to the
    // pool with held.
    PooledState held(s);
    try {
        if (!system)
            throw Bug("%s", "The successor stage has no system");
        for (const Transition* const* e = edges; *e != nullptr; ++e)
            if (!(*e)->applyGuard(s))
                return false;
        for (const Transition* const* e = edges; *e != nullptr; ++e)
            s->setLocation((*e)->processIndex, (*e)->target);
        system->applyUpdates(s, edges);
    } catch (const CannotEvaluateExpression& error) {
        if (modelVerbose)
            std::cerr << "State discarded: " << error.what() << std::endl;
        return false;
    }
    if (pruning != nullptr && pruning(s) >= mincost)
        return false;
    held.take();
    return output->push(pair);
}

// ---- TraceStoreFilter

void TraceStoreFilter::setProperty(const char* key, void* value)
{
    if (key == PropertyKey::TRACESTORE)
        store = static_cast<TraceStore*>(value);
}

bool TraceStoreFilter::push(SuccessorPair* pair)
{
    GlobalState* s = pair->state;
    // Without a store nothing is recorded; the source's handle must not
    // stay on the successor.  A store that cannot grow leaves the state
    // to this stage.
    PooledState held(s);
    s->traceHandle = store ? store->store(pair->edges, s->traceHandle) : -1;
    held.take();
    return output->push(pair);
}

// ---- SuccessorToGlobalStateFilter

void SuccessorToGlobalStateFilter::setProperty(const char* key, void* value)
{
    if (key == PropertyKey::SYSTEM)
        system = static_cast<System*>(value);
}

bool SuccessorToGlobalStateFilter::push(SuccessorPair* pair)
{
    GlobalState* s = pair->state;
    const System* owner = system ? system.get() : s->system;
    s->storeFlag = mayStayUnstored(*owner, pair->edges, s) ? 0 : 1;
    return output->push(s);
}

// ---- SUCCESSORWrapperFilter

SUCCESSORWrapperFilter::SUCCESSORWrapperFilter(std::unique_ptr<pipeline::Filter<GlobalState, GlobalState>> held)
    : inner(held.get())
{
    members.add(held.release());
    auto* adapter = new pipeline::FunctionToSinkAdapter<SUCCESSORWrapperFilter, GlobalState>(
        this, &SUCCESSORWrapperFilter::proceed);
    members.add(adapter);
    inner->connect(adapter);
}

bool SUCCESSORWrapperFilter::push(SuccessorPair* pair)
{
    struct Restore
    {
        SuccessorPair*& current;
        SuccessorPair* saved;
        ~Restore() { current = saved; }
    } restore{current, current};
    current = pair;
    return inner->push(pair->state);
}

bool SUCCESSORWrapperFilter::proceed(GlobalState* state)
{
    current->state = state;
    return output->push(current);
}

// ---- DeallocationSink

bool DeallocationSink::push(GlobalState* state)
{
    state->release();
    return true;
}

// ---- factories

pipeline::Connectable* createNewSuccessorFilter()
{
    return new NewSuccessorFilter();
}

pipeline::Connectable* createTraceStoreFilter()
{
    return new TraceStoreFilter();
}

pipeline::Connectable* createDeallocationSink()
{
    return new DeallocationSink();
}

pipeline::Connectable* createSuccessorToGlobalStateFilter()
{
    return new SuccessorToGlobalStateFilter();
}

SUCCESSORWrapperFilter* createSUCCESSORWrapperFilter(pipeline::Filter<GlobalState, GlobalState>* inner)
{
    // The inner stage is taken also when the wrapper cannot be made: the
    // holder is moved into the constructor only once the wrapper's memory is
    // there, and from then on the wrapper's members own it.
    std::unique_ptr<pipeline::Filter<GlobalState, GlobalState>> held(inner);
    return new SUCCESSORWrapperFilter(std::move(held));
}
