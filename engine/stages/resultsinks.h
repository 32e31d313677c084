// The ends of a search and small stages around them.  StopSink keeps a copy
// of the first goal state and sends STOP (pointing at stopValue) to the
// search that drives it; MinCostSink keeps the cheapest goal instead and
// lowers the search's MINCOST bound; TraceStopSink keeps the TraceHandlePair
// of a liveness witness and stops the search.  CollectSuccessorSink gathers
// CollectedSuccessors for the client's transition list;
// EvaluateClockGuardFilter drops a pair whose clock guards fail;
// JobProgressFilter reports progress to the job.  The checker's
// verification, the liveness searches and EnabledTransitions use them.
#ifndef ENGINE_STAGES_RESULTSINKS_H
#define ENGINE_STAGES_RESULTSINKS_H

#include <cstdint>
#include <utility>
#include <vector>

#include "engine/stages/successorpair.h"
#include "foundation/pipeline.h"
#include "model/state.h"

class AbstractJob;
class PassedWaitingList;
class Transition;

// The trace handles of a witness that the liveness and leads-to detectors
// report: where it begins and where one round of its cycle ends (equal
// handles: no cycle part).
using TraceHandlePair = std::pair<int32_t, int32_t>;

// One enabled transition of a state for the client: the successor state
// (owned by whoever owns the collection) and the edges without their null.
struct CollectedSuccessor
{
    GlobalState* state;
    std::vector<const Transition*> edges;
};

// Collected successors held across calls that may fail: the states still
// in the list (a null one was handed on) go back to their pool with it.
struct CollectedSuccessors
{
    std::vector<CollectedSuccessor> list;

    CollectedSuccessors() = default;
    CollectedSuccessors(const CollectedSuccessors&) = delete;
    CollectedSuccessors& operator=(const CollectedSuccessors&) = delete;
    ~CollectedSuccessors();
};

// Collects the pairs it receives into the caller's vector.
class CollectSuccessorSink : public pipeline::Sink<SuccessorPair>
{
public:
    explicit CollectSuccessorSink(std::vector<CollectedSuccessor>& out) : out(out) {}
    bool push(SuccessorPair* pair) override;

private:
    std::vector<CollectedSuccessor>& out;
};

// Keeps a copy of the first goal state and stops the search that drives it.
class StopSink : public pipeline::PureSink<GlobalState>
{
public:
    // Tells the driver the initial bound at once.
    StopSink(pipeline::Connectable* driver, CostFunction cost);
    ~StopSink() override;
    bool push(GlobalState* state) override;

    // The copy of the goal state found, null before.
    GlobalState* getFound() const { return found; }
    int32_t getBound() const { return bound; }

protected:
    GlobalState* found = nullptr;
    int32_t bound = 0x3fffffff;
    CostFunction cost;
    pipeline::Connectable* driver;
};

// Keeps the cheapest goal state (the first among equal costs) and lets the
// search run to its end, lowering the bound it prunes with.
class MinCostSink : public StopSink
{
public:
    MinCostSink(pipeline::Connectable* driver, CostFunction cost) : StopSink(driver, cost) {}
    bool push(GlobalState* state) override;
};

// Keeps the handles of the first pair reported and stops the search.
class TraceStopSink : public pipeline::PureSink<TraceHandlePair>
{
public:
    explicit TraceStopSink(pipeline::Connectable* driver) : driver(driver) {}
    bool push(TraceHandlePair* pair) override;

    int32_t first = -1;
    int32_t second = -1;
    bool found = false;

private:
    pipeline::Connectable* driver;
};

// Restricts the pair's state by the clock guards of its edges; drops the
// pair when one fails.
class EvaluateClockGuardFilter : public pipeline::AbstractFilter<SuccessorPair, SuccessorPair>
{
public:
    bool push(SuccessorPair* pair) override;
};

// Reports progress to the verification job: the transitions taken so far and
// the waiting states, once per pair.
class JobProgressFilter : public pipeline::AbstractFilter<SuccessorPair, SuccessorPair>
{
public:
    void start() override { count = 0; }
    void setProperty(const char* key, void* value) override;
    bool push(SuccessorPair* pair) override;

private:
    AbstractJob* job = nullptr;
    PassedWaitingList* list = nullptr;
    int32_t count = 0;
};

pipeline::Connectable* createJobProgressFilter();

// The value sent with the STOP key.
extern bool stopValue;

#endif
