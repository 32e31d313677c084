/*
 * Ends of a search and two pass-through stages. The sinks keep a clone of a goal state or a
 * witness's handles and signal their driver through setProperty: STOP to end the search, MINCOST
 * to lower its pruning bound. The filters either drop a pair whose guards fail or count the pair
 * for the job, then pass it on unchanged.
 */
#include "engine/stages/resultsinks.h"

#include "engine/stages/job.h"
#include "engine/stages/propertykeys.h"
#include "engine/lists/pwlist.h"
#include "model/pooledstate.h"
#include "model/transition.h"

// The driver receives this variable's address with STOP, so it must outlive every push.
bool stopValue = true;

// ---- CollectSuccessorSink

CollectedSuccessors::~CollectedSuccessors()
{
    for (CollectedSuccessor& successor : list)
        if (successor.state != nullptr)
            successor.state->release();
}

bool CollectSuccessorSink::push(SuccessorPair* pair)
{
    // The state stays held while the edges are copied, since push_back may throw. take() runs only
    // once the item is in out, which then owns the state.
    PooledState held(pair->state);
    CollectedSuccessor item{pair->state, {}};
    for (const Transition* const* e = pair->edges; *e != nullptr; ++e)
        item.edges.push_back(*e);
    out.push_back(std::move(item));
    held.take();
    return true;
}

// ---- StopSink

StopSink::StopSink(pipeline::Connectable* driver, CostFunction cost) : cost(cost), driver(driver)
{
    if (driver != nullptr)
        driver->setProperty(PropertyKey::MINCOST, &bound);
}

StopSink::~StopSink()
{
    if (found != nullptr)
        found->release();
}

bool StopSink::push(GlobalState* state)
{
    // The driver finishes the push in progress before it stops, so more goal
    // states may arrive (one per disjunct that holds): the first one stays.
    if (found == nullptr) {
        found = state->clone();
        if (cost != nullptr)
            bound = cost(state);
    }
    // STOP is sent on every push, also after the first goal has been kept.
    if (driver != nullptr)
        driver->setProperty(PropertyKey::STOP, &stopValue);
    return true;
}

// ---- MinCostSink

bool MinCostSink::push(GlobalState* state)
{
    // Without a cost function every goal costs 0. The strict < keeps the first of equal costs:
    // from the initial bound, a goal of cost 5 replaces it, a later 5 is ignored, and a 3 replaces
    // the 5.
    const int32_t c = cost != nullptr ? cost(state) : 0;
    if (c < bound) {
        bound = c;
        // The driver gets the lowered bound as soon as it changes.
        if (driver != nullptr)
            driver->setProperty(PropertyKey::MINCOST, &bound);
        if (found != nullptr)
            found->release();
        found = state->clone();
    }
    return true;
}

// ---- TraceStopSink

bool TraceStopSink::push(TraceHandlePair* pair)
{
    first = pair->first;
    second = pair->second;
    found = true;
    if (driver != nullptr)
        driver->setProperty(PropertyKey::STOP, &stopValue);
    return true;
}

// ---- EvaluateClockGuardFilter

bool EvaluateClockGuardFilter::push(SuccessorPair* pair)
{
    // Held: a guard whose bound the zones cannot hold raises.
    PooledState held(pair->state);
    for (const Transition* const* e = pair->edges; *e != nullptr; ++e)
        if (!(*e)->applyGuard(pair->state))
            return false;
    // The pair goes on only once every guard has held. A false guard returns false and leaves held
    // to release the state.
    held.take();
    return output->push(pair);
}

// ---- JobProgressFilter

void JobProgressFilter::setProperty(const char* key, void* value)
{
    if (key == PropertyKey::JOB)
        job = static_cast<AbstractJob*>(value);
    else if (key == PropertyKey::PWLIST)
        list = static_cast<PassedWaitingList*>(value);
}

bool JobProgressFilter::push(SuccessorPair* pair)
{
    // count is reset by start(), so it counts the pairs of the current run.
    ++count;
    if (job != nullptr) {
        job->reportExplored(count);
        if (list != nullptr)
            job->reportWaiting(list->size());
    }
    return output->push(pair);
}

pipeline::Connectable* createJobProgressFilter()
{
    return new JobProgressFilter();
}
