/*
 * Runs a private two-stage pipeline, a new-transition filter feeding a clock-guard filter, whose
 * results a CollectSuccessorSink gathers into collected. The constructor wires the stages and
 * makes the transition filter the entry. collect pushes a clone of the state through that entry
 * and then moves what was gathered to the caller. find uses collect and compares each offered
 * combination with the requested edges as sets, sorting both by edgeBefore.
 */
#include "engine/checkers/enabledtransitions.h"

#include <algorithm>

#include "engine/stages/propertykeys.h"
#include "engine/stages/transitionfilters.h"
#include "model/region.h"
#include "model/transition.h"
#include "zones/dbm.h"

namespace {

// Edges in a fixed order for comparing combinations as sets.
bool edgeBefore(const Transition* a, const Transition* b)
{
    // Process index first, then number: edges (2,5) and (1,7) sort with (1,7) first, so equal sets
    // sort to equal vectors.
    if (a->processIndex != b->processIndex)
        return a->processIndex < b->processIndex;
    return a->number < b->number;
}

}  // namespace

EnabledTransitions::EnabledTransitions(const ObjectHandle<System>& system)
    : system(system), sink(new CollectSuccessorSink(collected))
{
    auto* transitions = new NewTransitionFilter();
    stages.add(transitions);
    auto* guards = new EvaluateClockGuardFilter();
    stages.add(guards);
    // The wiring is transitions, then guards, then the sink that fills collected.
    transitions->connect(guards);
    guards->connect(sink.get());
    stages.setPropertyAll(PropertyKey::SYSTEM, this->system.get());
    stages.startAll();
    entry = transitions;
}

EnabledTransitions::~EnabledTransitions()
{
    stages.finishAll();
    releaseCollected();
}

void EnabledTransitions::releaseCollected()
{
    // What an interrupted push left behind.
    for (CollectedSuccessor& successor : collected)
        successor.state->release();
    collected.clear();
}

void EnabledTransitions::collect(GlobalState* state, std::vector<CollectedSuccessor>& out)
{
    const Zone* zone = state->zone;
    // An empty zone returns before anything is pushed, so out stays as it was.
    if (zone_isEmpty(zone->raw(), static_cast<uint32_t>(zone->dim)))
        return;
    // Clears what an earlier interrupted push left, so collected holds only this push's results.
    releaseCollected();
    entry->push(state->clone());
    // Room first: a move that cannot be made would leave a state in both
    // lists.
    out.reserve(out.size() + collected.size());
    for (CollectedSuccessor& successor : collected)
        out.push_back(std::move(successor));
    collected.clear();
}

bool EnabledTransitions::find(GlobalState* state, const Transition* const* edges,
                              std::vector<const Transition*>& combination)
{
    std::vector<const Transition*> wanted;
    for (const Transition* const* e = edges; *e != nullptr; ++e)
        wanted.push_back(*e);
    // An empty edge list matches no combination.
    if (wanted.empty())
        return false;
    std::sort(wanted.begin(), wanted.end(), edgeBefore);

    // Every offered state goes back to the pool, also when memory runs out
    // while they are compared.
    CollectedSuccessors offered;
    collect(state, offered.list);
    bool found = false;
    std::vector<const Transition*> sorted;
    for (CollectedSuccessor& successor : offered.list) {
        // Only combinations of the same length are sorted and compared.
        if (!found && successor.edges.size() == wanted.size()) {
            sorted = successor.edges;
            std::sort(sorted.begin(), sorted.end(), edgeBefore);
            if (sorted == wanted) {
                found = true;
                combination = successor.edges;
                combination.push_back(nullptr);
            }
        }
        // Every offered state is released, matched or not; only the edges are kept.
        successor.state->release();
        successor.state = nullptr;
    }
    return found;
}
