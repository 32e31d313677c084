#include "engine/checkers/liveness.h"

#include <algorithm>
#include <climits>
#include <cstdint>

#include "engine/lists/passedlist.h"
#include "engine/stages/propertykeys.h"
#include "engine/stages/reduction.h"
#include "engine/stages/successorfilters.h"
#include "model/pooledstate.h"
#include "model/region.h"
#include "zones/bounds.h"
#include "zones/dbm.h"

// ---- Step

Step::Step(GlobalState* state, const Transition* const* edges) : state(state)
{
    assignEdges(edges);
}

Step::Step(const Step& other) : state(other.state)
{
    assignEdges(other.edges());
}

Step& Step::operator=(const Step& other)
{
    if (this != &other) {
        state = other.state;
        assignEdges(other.edges());
    }
    return *this;
}

Step::Step(Step&& other) noexcept : state(other.state), owned(std::move(other.owned))
{
    inlineEdges[0] = other.inlineEdges[0];
    inlineEdges[1] = other.inlineEdges[1];
}

Step& Step::operator=(Step&& other) noexcept
{
    if (this != &other) {
        state = other.state;
        inlineEdges[0] = other.inlineEdges[0];
        inlineEdges[1] = other.inlineEdges[1];
        owned = std::move(other.owned);
    }
    return *this;
}

void Step::assignEdges(const Transition* const* edges)
{
    size_t count = 0;
    while (edges != nullptr && edges[count] != nullptr) {
        ++count;
    }
    if (count <= 1) {
        inlineEdges[0] = count == 1 ? edges[0] : nullptr;
        inlineEdges[1] = nullptr;
        owned.reset();
        return;
    }
    std::unique_ptr<const Transition*[]> copy(new const Transition*[count + 1]);
    std::copy(edges, edges + count + 1, copy.get());
    owned = std::move(copy);
}

// ---- FrontStack

FrontStack::FrontStack(size_t bucketCount)
{
    index.reserve(std::max<size_t>(bucketCount, 1));
}

namespace {

int32_t upperPart(const Zone* zone, int c)
{
    const RawBound raw = zone->at(c, 0);
    return raw >= ZONE_INFINITY ? INT32_MAX : raw >> 1;
}

int32_t lowerPart(const Zone* zone, int c)
{
    // x0 - xc <= -lower; the shift keeps the sign.
    return -(zone->at(0, c) >> 1);
}

}  // namespace

void FrontStack::push(const Step& step, size_t mark)
{
    path.push_back(Entry{step, mark, {}});
    GlobalState* state = step.state;
    if (state == nullptr) {
        return;
    }
    const size_t at = path.size() - 1;
    const int dim = state->zone->dim;
    try {
        // Room for every key first: placing one records it at once.
        Entry& entry = path.back();
        entry.keys.reserve(static_cast<size_t>(dim > 0 ? dim - 1 : 0));
        Group& group = index[state];
        if (group.byUpper.size() < static_cast<size_t>(dim)) {
            group.byUpper.resize(static_cast<size_t>(dim));
        }
        group.positions.push_back(at);
        for (int c = 1; c < dim; ++c) {
            entry.keys.push_back(group.byUpper[static_cast<size_t>(c)].emplace(upperPart(state->zone, c), at));
        }
    } catch (...) {
        dropTop(state);
        throw;
    }
}

void FrontStack::dropTop(const GlobalState* state)
{
    Entry& entry = path.back();
    if (state != nullptr) {
        auto group = index.find(state);
        if (group != index.end()) {
            for (size_t k = 0; k < entry.keys.size(); ++k) {
                group->second.byUpper[k + 1].erase(entry.keys[k]);
            }
            std::vector<size_t>& positions = group->second.positions;
            if (!positions.empty() && positions.back() == path.size() - 1) {
                positions.pop_back();
            }
            if (positions.empty()) {
                index.erase(group);
            }
        }
    }
    path.pop_back();
}

Step FrontStack::pop()
{
    while (!path.empty()) {
        GlobalState* state = path.back().step.state;
        Step step = std::move(path.back().step);
        dropTop(state);
        if (state != nullptr) {
            return step;
        }
    }
    return Step();
}

GlobalState* FrontStack::find(GlobalState* successor, LoopDetector& detector)
{
    auto found = index.find(successor);
    if (found == index.end()) {
        return nullptr;
    }
    const Group& group = found->second;
    const Zone* zone = successor->zone;
    const uint32_t dim = static_cast<uint32_t>(zone->dim);
    // The clock that starts latest in the successor rules out the most path
    // states: only those whose clock may still reach it can meet it.
    int best = 0;
    int32_t bestLower = 0;
    for (int c = 1; c < zone->dim && static_cast<size_t>(c) < group.byUpper.size(); ++c) {
        const int32_t lower = lowerPart(zone, c);
        if (lower > bestLower) {
            best = c;
            bestLower = lower;
        }
    }
    std::vector<size_t> candidates;
    if (best == 0) {
        candidates.assign(group.positions.begin(), group.positions.end());
    } else {
        const ByBound& byUpper = group.byUpper[static_cast<size_t>(best)];
        for (auto it = byUpper.lower_bound(bestLower); it != byUpper.end(); ++it) {
            candidates.push_back(it->second);
        }
        std::sort(candidates.begin(), candidates.end());
    }
    // Newest first.
    for (size_t k = candidates.size(); k-- > 0;) {
        const size_t at = candidates[k];
        GlobalState* candidate = path[at].step.state;
        if (!zone_mayIntersect(zone->raw(), candidate->zone->raw(), dim)) {
            continue;
        }
        Zone* meet = region::clone(zone);
        const bool meets = region::intersect(meet, candidate->zone);
        region::free(meet);
        if (!meets) {
            continue;
        }
        // The path above the candidate, bottom first.
        std::vector<PathStep> above;
        above.reserve(path.size() - at - 1);
        for (size_t e = at + 1; e < path.size(); ++e) {
            if (path[e].step.state != nullptr) {
                above.push_back(PathStep{path[e].step.state, path[e].step.edges()});
            }
        }
        if (detector.loopTest(candidate, above)) {
            return candidate;
        }
    }
    return nullptr;
}

// ---- BackFrontFilter

BackFrontFilter::~BackFrontFilter()
{
    // Pending states were never taken: back to their pool.
    for (Step& step : pending) {
        if (step.state != nullptr) {
            step.state->release();
        }
    }
}

void BackFrontFilter::setProperty(const char* key, void* value)
{
    if (key == PropertyKey::SYSTEM) {
        system = static_cast<System*>(value);
    } else if (key == PropertyKey::PASSEDLIST) {
        passed = static_cast<PassedList*>(value);
    }
}

bool BackFrontFilter::push(SuccessorPair* pair)
{
    // The state is ours from here, also when the list cannot grow.
    PooledState held(pair->state);
    pending.emplace_back(pair->state, pair->edges);
    held.take();
    return true;
}

bool BackFrontFilter::get(Step& out)
{
    for (;;) {
        // Backtrack: an entry whose successors have all been taken leaves
        // the path.
        while (!frontStack->empty() && frontStack->topMark() == pending.size()) {
            Step done = frontStack->pop();
            if (done.state != nullptr) {
                done.state->release();
            }
        }
        if (pending.empty()) {
            return false;
        }
        out = pending.back();
        pending.pop_back();
        GlobalState* state = out.state;

        bool accept;
        if (mayStayUnstored(*state->system, out.edges(), state)) {
            // No cycle can close here, so the state need not be remembered.
            accept = true;
        } else {
            // Held while the list may run out of memory.
            PooledState held(state);
            accept = passed == nullptr || passed->push(state);
            held.take();
        }
        if (!accept) {
            state->release();
            out.state = nullptr;
            continue;
        }
        // A path that cannot grow leaves the state to nobody else.
        PooledState onPath(state);
        frontStack->push(out, pending.size());
        onPath.take();
        return true;
    }
}

// ---- LivenessChecker

LivenessChecker::LivenessChecker(FilterConfiguration* configuration) : frontStack(new FrontStack())
{
    backFront = new BackFrontFilter(frontStack.get());
    members.add(backFront);
    if (configuration != nullptr) {
        // Without its transition and successor stages the search would
        // explore nothing and answer as if it had: a stage the registry
        // cannot give ends the construction.
        try {
            transitions =
                configuration->requireAs<pipeline::Filter<GlobalState, SuccessorPair>>(StageName::newTransition);
            members.add(transitions);
            successors =
                configuration->requireAs<pipeline::Filter<SuccessorPair, SuccessorPair>>(StageName::newSuccessor);
            members.add(successors);
        } catch (...) {
            members.deleteAll();
            throw;
        }
        traceStore = configuration->createAs<pipeline::Filter<SuccessorPair, SuccessorPair>>(StageName::tracestore);
        if (traceStore != nullptr) {
            members.add(traceStore);
        }
    }
    restrictedDelay = new RestrictedDelayFilter();
    members.add(restrictedDelay);
    if (configuration != nullptr) {
        // Nor may a search without its extrapolation be started: it may
        // never end.
        pipeline::Filter<GlobalState, GlobalState>* inner = nullptr;
        try {
            inner = configuration->requireAs<pipeline::Filter<GlobalState, GlobalState>>(StageName::normalisation);
        } catch (...) {
            members.deleteAll();
            throw;
        }
        normalisation = createSUCCESSORWrapperFilter(inner);
        members.add(normalisation);
    }
    loopDetector = new LoopDetector(frontStack.get());
    members.add(loopDetector);
    deadlockDetector = new DeadlockDetector();
    members.add(deadlockDetector);
    unboundednessDetector = new UnboundednessDetector();
    members.add(unboundednessDetector);
    repeater = new pipeline::Repeater<SuccessorPair>();
    members.add(repeater);
    report = new pipeline::FunctionToSinkAdapter<LivenessChecker, TraceHandlePair>(this, &LivenessChecker::forward);
    members.add(report);

    // transitions -> successors -> traceStore -> restrictedDelay ->
    // normalisation -> repeater, skipping what is absent.
    pipeline::Sink<SuccessorPair>* next = repeater;
    if (normalisation != nullptr) {
        normalisation->connect(next);
        next = normalisation;
    }
    restrictedDelay->connect(next);
    next = restrictedDelay;
    if (traceStore != nullptr) {
        traceStore->connect(next);
        next = traceStore;
    }
    if (successors != nullptr) {
        successors->connect(next);
        next = successors;
    }
    if (transitions != nullptr) {
        transitions->connect(next);
    }
    // The repeater serves its newest sink first: connected in reverse, so
    // the back front gets every pair first and the unboundedness test last.
    repeater->connect(unboundednessDetector);
    repeater->connect(deadlockDetector);
    repeater->connect(loopDetector);
    repeater->connect(backFront);
}

LivenessChecker::~LivenessChecker()
{
    // The stages go first: the loop detector refers to the front stack.
    members.deleteAll();
    // A stopped search leaves its path behind; its states go back to the
    // pool instead of waiting for the system to go.
    while (!frontStack->empty()) {
        Step step = frontStack->pop();
        if (step.state != nullptr) {
            step.state->release();
        }
    }
}

void LivenessChecker::setProperty(const char* key, void* value)
{
    members.setPropertyAll(key, value);
    if (key == PropertyKey::STOP) {
        stop = true;
    } else if (key == PropertyKey::EXPRESSION) {
        if (passed != nullptr) {
            passed->clear();
        }
    } else if (key == PropertyKey::PASSEDLISTFACTORY) {
        if (passed == nullptr && value != nullptr) {
            auto factory = reinterpret_cast<PassedList* (*)()>(value);
            passed = factory();
            members.add(passed);
            members.setPropertyAll(PropertyKey::PASSEDLIST, passed);
        }
    }
}

void LivenessChecker::start()
{
    stop = false;
    unboundednessDetector->connect(report);
    deadlockDetector->connect(report);
    loopDetector->connect(report);
    members.startAll();
}

bool LivenessChecker::forward(TraceHandlePair* witness)
{
    // After STOP the successors of the state in hand still pass the
    // detectors: the first witness stays the one reported.
    if (stop || output == nullptr) {
        return true;
    }
    return output->push(witness);
}

bool LivenessChecker::push(GlobalState* initial)
{
    // A stopped search stays stopped: its path and pending successors belong
    // to the run that found the witness.
    if (stop) {
        return true;
    }
    const Transition* none = nullptr;
    SuccessorPair start{initial->clone(), &none};
    restrictedDelay->push(&start);
    Step step;
    while (!stop && backFront->get(step)) {
        if (transitions != nullptr) {
            transitions->push(step.state->clone());
        }
    }
    return true;
}

LivenessChecker* createLivenessChecker(FilterConfiguration* configuration)
{
    return new LivenessChecker(configuration);
}
