#include "engine/checkers/reachability.h"

#include <memory>

#include "engine/stages/expansion.h"
#include "engine/stages/propertykeys.h"
#include "engine/lists/sortingfilter.h"
#include "engine/stages/successorfilters.h"
#include "model/pooledstate.h"

// The fork whose branches are given when the chain is wired.
class ReachabilityFilter::Fork : public pipeline::IfThenElseFork<GlobalState>
{
public:
    Fork() : pipeline::IfThenElseFork<GlobalState>(nullptr, nullptr) {}
    void setBranches(pipeline::Sink<GlobalState>* thenBranch, pipeline::Sink<GlobalState>* elseBranch)
    {
        then = thenBranch;
        otherwise = elseBranch;
    }
    bool push(GlobalState* state) override
    {
        // The list only looks at the state: until it has answered, the
        // state is the fork's, also when the list runs out of memory.
        PooledState held(state);
        const bool fresh = condition->push(state);
        held.take();
        if (fresh) {
            ++stored;
            return then->push(state);
        }
        return otherwise->push(state);
    }
    int64_t stored = 0;
};

namespace {

template <class T>
T* typed(pipeline::Connectable* stage)
{
    T* result = dynamic_cast<T*>(stage);
    if (result == nullptr) {
        delete stage;
    }
    return result;
}

}  // namespace

ReachabilityFilter::ReachabilityFilter(FilterConfiguration* configuration)
{
    // A stage the registry cannot give ends the construction: the stages
    // made so far are deleted with it.
    try {
        using StateStage = pipeline::Filter<GlobalState, GlobalState>;
        using PairStage = pipeline::Filter<SuccessorPair, SuccessorPair>;
        clockReduction = own(configuration->createAs<StateStage>(StageName::clockReduction));
        // Without its extrapolation a search may never end.
        normalisation = own(configuration->requireAs<StateStage>(StageName::normalisation));
        expansion = own(typed<pipeline::Filter<GlobalStateReference, GlobalState>>(createExpansionFilter()));
        delay = own(configuration->createAs<StateStage>(StageName::delay));
        query = own(typed<StateStage>(createQueryFilter()));
        successors = own(configuration->createAs<PairStage>(StageName::newSuccessor));
        transitions =
            own(configuration->requireAs<pipeline::Filter<GlobalState, SuccessorPair>>(StageName::newTransition));
        progress = own(configuration->createAs<PairStage>(StageName::progress));
        traceStore = own(configuration->createAs<PairStage>(StageName::tracestore));
        fork = own(new Fork());
        deallocation = own(configuration->requireAs<pipeline::PureSink<GlobalState>>(StageName::deallocation));
        successorToState =
            own(typed<pipeline::Filter<SuccessorPair, GlobalState>>(createSuccessorToGlobalStateFilter()));
        sorting = own(createSortingFilter());
        observer = own(new pipeline::ObservableFilter<GlobalState>(sorting));
    } catch (...) {
        members.deleteAll();
        throw;
    }
}

ReachabilityFilter::~ReachabilityFilter()
{
    members.deleteAll();
}

void ReachabilityFilter::setProperty(const char* key, void* value)
{
    if (key == PropertyKey::STOP) {
        stop = true;
    } else if (key == PropertyKey::SILENT) {
        silent = *static_cast<bool*>(value);
    } else if (key == PropertyKey::REUSE) {
        reuse = *static_cast<bool*>(value);
    } else if (key == PropertyKey::SORT) {
        sort = *static_cast<bool*>(value);
    } else if (key == PropertyKey::SYSTEM) {
        system = static_cast<System*>(value);

    } else if (key == PropertyKey::PWLISTFACTORY) {
        if (list == nullptr && value != nullptr) {
            auto factory = reinterpret_cast<PassedWaitingList* (*)()>(value);
            list = factory();
            members.add(list);
            setProperty(PropertyKey::PWLIST, list);
        }
    }
    members.setPropertyAll(key, value);
}

void ReachabilityFilter::start()
{
    // Links from the end of the chain back, so that an absent stage is
    // skipped by pointing its predecessor at the next present one.
    pipeline::Sink<GlobalState>* afterQuery = output;
    if (query != nullptr) {
        query->connect(output);
        afterQuery = query;
    }
    // The fork: the list decides; new states go to the query, known ones
    // back to the pool.
    fork->setBranches(afterQuery, deallocation);
    fork->connect(list);

    pipeline::Sink<GlobalState>* next = fork;
    if (normalisation != nullptr) {
        normalisation->connect(next);
        next = normalisation;
    }
    if (clockReduction != nullptr) {
        clockReduction->connect(next);
        next = clockReduction;
    }
    if (delay != nullptr) {
        delay->connect(next);
        next = delay;
    }
    delayEntry = next;
    if (sort && sorting != nullptr) {
        sorting->connect(next);
        next = sorting;
    }
    successorToState->connect(next);

    pipeline::Sink<SuccessorPair>* pairs = successorToState;
    if (traceStore != nullptr) {
        traceStore->connect(pairs);
        pairs = traceStore;
    }
    if (successors != nullptr) {
        successors->connect(pairs);
        pairs = successors;
    }
    if (!silent && progress != nullptr) {
        progress->connect(pairs);
        pairs = progress;
    }
    transitions->connect(pairs);

    if (sort && observer != nullptr) {
        observer->connect(transitions);
        input = observer;
    } else {
        input = transitions;
    }

    expansionInput = nullptr;
    if (reuse && expansion != nullptr) {
        expansion->connect(afterQuery);
        expansionInput = expansion;
    }
    fork->stored = 0;
    explored = 0;
    members.startAll();
}

int64_t ReachabilityFilter::getStoredCount() const
{
    return fork->stored;
}

bool ReachabilityFilter::push(GlobalState* state)
{
    stop = false;
    if (state != nullptr) {
        list->clear();
        GlobalState* copy = state->clone();
        copy->storeFlag = 1;
        delayEntry->push(copy);
    } else if (expansionInput != nullptr) {
        // Held by an owner: a property that cannot be evaluated on a
        // passed state leaves the loop by an exception.
        std::unique_ptr<pipeline::PureSource<GlobalStateReference*>> passed(list->enumerate());
        if (passed) {
            GlobalStateReference* reference = nullptr;
            while (!stop && passed->get(reference)) {
                expansionInput->push(reference);
            }
        }
    }
    GlobalStateReference* reference = nullptr;
    while (!stop && list->get(reference)) {
        // Held: marking the state explored may run out of memory.
        PooledState copy(system->allocateState());
        reference->get(copy.get());
        reference->release(copy.get()->storeFlag == 0);
        ++explored;
        input->push(copy.take());
    }
    return true;
}

ReachabilityFilter* createReachabilityFilter(FilterConfiguration* configuration)
{
    return new ReachabilityFilter(configuration);
}
