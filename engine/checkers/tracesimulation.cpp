/*
 * Replays a trace through a small stage chain that buildChain wires: successor stage, then
 * SuccessorToGlobalStateFilter, then delay, then an adapter that calls the owner's collect.
 * TraceSimulation keeps the current states in a list and, at each step, pushes those whose edges
 * are enabled through the chain; survivors return through collect at the back of that list.
 * TraversableTraceSimulation runs every step inside its constructor, one level per step, and
 * records each state with the index of its parent record. delayIntoZone is a separate helper that
 * computes how far a concrete clock valuation must be delayed.
 */
#include "engine/checkers/tracesimulation.h"

#include <algorithm>

#include "engine/stages/propertykeys.h"
#include "engine/stages/successorfilters.h"
#include "foundation/scopeguard.h"
#include "model/pooledstate.h"
#include "model/region.h"
#include "model/tables.h"

namespace {

// The chain every replay uses: successor stage -> successor to state ->
// delay -> the owner's collector.  The stages join the collection, which
// owns them; an absent configured stage leaves its pointer null.
template <class Owner>
void buildChain(FilterConfiguration* configuration, pipeline::ConnectableCollection& stages, Owner* owner,
                System* system, pipeline::Filter<SuccessorPair, SuccessorPair>*& successorStage,
                pipeline::Filter<GlobalState, GlobalState>*& delayStage,
                pipeline::FunctionToSinkAdapter<Owner, GlobalState>*& collector)
{
    // With no configuration, neither the delay nor the successor stage exists, so step pushes
    // nothing and every current state is released.
    if (configuration != nullptr) {
        delayStage = configuration->createAs<pipeline::Filter<GlobalState, GlobalState>>(StageName::delay);
        if (delayStage != nullptr) {
            stages.add(delayStage);
        }
        successorStage =
            configuration->createAs<pipeline::Filter<SuccessorPair, SuccessorPair>>(StageName::newSuccessor);
        if (successorStage != nullptr) {
            stages.add(successorStage);
        }
    }
    auto* toState = new SuccessorToGlobalStateFilter();
    stages.add(toState);
    collector = new pipeline::FunctionToSinkAdapter<Owner, GlobalState>(owner, &Owner::collect);
    stages.add(collector);

    // Properties are set and the stages started before any connect call; the collector receives
    // SYSTEM as well.
    stages.setPropertyAll(PropertyKey::SYSTEM, system);
    stages.startAll();

    // A missing stage is skipped: the chain goes straight to the next one.
    pipeline::Sink<GlobalState>* afterState = collector;
    if (delayStage != nullptr) {
        delayStage->connect(collector);
        afterState = delayStage;
    }
    // The links are made from the collector backwards, so each stage already points at an existing
    // successor.
    toState->connect(afterState);
    if (successorStage != nullptr) {
        successorStage->connect(toState);
    }
}

}  // namespace

TraceSimulation::TraceSimulation(ObjectHandle<Trace> trace, ObjectHandle<System> system, GlobalState* initial,
                                 FilterConfiguration* configuration)
    : trace(std::move(trace)), system(std::move(system))
{
    // Rewinds the trace so the replay starts at its first step.
    this->trace->reset();
    buildChain(configuration, stages, this, this->system.get(), successorStage, delayStage, collector);
    enabled = std::make_unique<EnabledTransitions>(this->system);
    // The clone is what enters the chain; if the delay stage drops it, the list stays empty and
    // atEnd is true at once.
    GlobalState* start = initial->clone();
    if (delayStage != nullptr) {
        delayStage->push(start);
    } else {
        collect(start);
    }
}

TraceSimulation::~TraceSimulation()
{
    for (GlobalState* state : states) {
        state->release();
    }
    states.clear();
    stages.deleteAll();
}

GlobalState* TraceSimulation::getState() const
{
    return states.empty() ? nullptr : states.front();
}

bool TraceSimulation::atEnd() const
{
    return states.empty() || trace->atEnd();
}

const Transition* const* TraceSimulation::step()
{
    // Read before the pushes and returned after trace->next(), so the caller sees the edges of the
    // step just taken.
    const Transition* const* edges = trace->current();
    // States that arrive during the pushes go behind the old ones and belong
    // to the next step.
    for (size_t old = states.size(); old > 0; --old) {
        // Through a bound the zones cannot hold, or when no successor is
        // found, the state is no one's: held gives it back.
        PooledState held(states.front());
        states.pop_front();
        // find fills combination, whose data pointer goes into the pair. If find fails, held
        // returns the state to the pool at the end of the iteration, and take hands ownership to
        // the successor stage.
        if (successorStage != nullptr && enabled->find(held.get(), edges, combination)) {
            SuccessorPair pair{held.take(), combination.data()};
            successorStage->push(&pair);
        }
    }
    trace->next();
    return edges;
}

bool TraceSimulation::collect(GlobalState* state)
{
    // If push_back throws, held gives the state back.
    PooledState held(state);
    states.push_back(state);
    held.take();
    return true;
}

TraversableTraceSimulation::TraversableTraceSimulation(ObjectHandle<Trace> trace, GlobalState* initial,
                                                       FilterConfiguration* configuration)
    : trace(std::move(trace))
{
    // The destructor does not run when the construction raises (a bound the
    // zones cannot hold): the states recorded so far go back here.
    ScopeGuard recorded([this] { releaseRecords(); });
    // The chain lives only while the tree is built.
    pipeline::ConnectableCollection stages;
    pipeline::Filter<SuccessorPair, SuccessorPair>* successorStage = nullptr;
    pipeline::Filter<GlobalState, GlobalState>* delayStage = nullptr;
    pipeline::FunctionToSinkAdapter<TraversableTraceSimulation, GlobalState>* collector = nullptr;
    buildChain(configuration, stages, this, initial->system, successorStage, delayStage, collector);

    EnabledTransitions enabled(ObjectHandle<System>(initial->system));
    std::vector<const Transition*> combination;

    GlobalState* start = initial->clone();
    if (delayStage != nullptr) {
        delayStage->push(start);
    } else {
        collect(start);
    }
    this->trace->reset();
    while (!this->trace->atEnd()) {
        currentEdges = this->trace->current();
        // Fixing levelEnd before the pushes keeps this step's successors, appended beyond it, for
        // the next step. For example, start record 0 expands into records 1 and 2, and the next
        // step then expands 1 and 2.
        levelEnd = records.size();
        for (size_t index = nextToExpand; index < levelEnd; ++index) {
            // Set before each push so collect records the expanded record as parent.
            currentParent = static_cast<int32_t>(index);
            if (successorStage != nullptr && enabled.find(records[index].state, currentEdges, combination)) {
                // The record keeps its own state; the clone is consumed by the chain.
                SuccessorPair pair{records[index].state->clone(), combination.data()};
                successorStage->push(&pair);
            }
        }
        nextToExpand = levelEnd;
        this->trace->next();
    }
    // On success the destructor takes over releasing the records.
    recorded.dismiss();
}

TraversableTraceSimulation::~TraversableTraceSimulation()
{
    releaseRecords();
}

void TraversableTraceSimulation::releaseRecords()
{
    for (Record& record : records)
        record.state->release();
}

bool TraversableTraceSimulation::collect(GlobalState* state)
{
    PooledState held(state);
    records.push_back(Record{currentParent, currentEdges, state});
    held.take();
    return true;
}

long double delayIntoZone(const Zone* zone, float* values)
{
    const long double none = 1073741824.0L;  // 2^30: no upper bound
    // Clock 0 is the reference, so the loops start at 1; only clocks known both to ClockInfo and
    // to the zone are read.
    const int clocks = std::min(ClockInfo::size(), static_cast<int>(zone->dim));
    long double d = 0;
    bool lowerStrict = false;
    long double m = none;
    bool upperStrict = true;
    // d becomes the largest gap up to a lower bound and m the smallest gap up to an upper bound.
    // Raw bounds carry the value in bits above bit 0, and bit 0 clear marks a strict bound. d
    // starts at 0, so it never goes negative.
    for (int i = 1; i < clocks; ++i) {
        const long double v = values[i];
        const RawBound lowerRaw = zone->at(0, i);
        const long double lowerGap = -static_cast<long double>(lowerRaw >> 1) - v;
        const bool lowerIsStrict = (lowerRaw & 1) == 0;
        if (lowerGap > d) {
            d = lowerGap;
            lowerStrict = lowerIsStrict;
        } else if (lowerGap == d && lowerIsStrict) {
            lowerStrict = true;
        }
        const RawBound upperRaw = zone->at(i, 0);
        const bool upperInfinite = upperRaw >= ZONE_INFINITY;
        const long double upperGap = upperInfinite ? none : static_cast<long double>(upperRaw >> 1) - v;
        const bool upperIsStrict = upperInfinite || (upperRaw & 1) == 0;
        if (upperGap < m) {
            m = upperGap;
            upperStrict = upperIsStrict;
        } else if (upperGap == m && upperIsStrict) {
            upperStrict = true;
        }
    }
    // A strict lower bound cannot be met exactly, so the delay moves inside the interval. For v=1,
    // x>2 and x<3: d=1, m=2, w=1, and d becomes 1.5. With x<=5 instead: w=3, and d becomes 2.
    if (lowerStrict) {
        const long double w = m - d;
        if (w <= 1) {
            d = upperStrict ? d + w / 2 : d + w;
        } else {
            d = d + 1;
        }
    }
    if (d > 0) {
        for (int i = 1; i < clocks; ++i) {
            values[i] = static_cast<float>(values[i] + d);
        }
    }
    return d;
}
