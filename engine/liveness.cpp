/*
 * Runs a depth-first liveness search in which states flow from a successor pipeline into a
 * back-front filter that holds pending successors and the current path. A loop detector queries
 * that path. Step pairs a state with its null-terminated edge list. FrontStack is the path, and
 * each of its entries is also chained in a hash bucket on the state's discrete part, so find can
 * look up matching states on it. LivenessChecker builds the stages and wires their output in
 * start; push then feeds each state taken from the back front into the successor stages until
 * nothing is pending or a stop property arrives.
 */
#include "engine/liveness.h"

#include <algorithm>

#include "engine/passedlist.h"
#include "engine/propertykeys.h"
#include "engine/reduction.h"
#include "engine/successorfilters.h"
#include "model/region.h"

// ---- Step

Step::Step(GlobalState* state, const Transition* const* edges) : state(state)
{
    // The edge list is copied rather than the caller's pointer kept: zero or one edge goes into
    // the inline pair, longer lists into an owned array.
    assignEdges(edges);
}

Step::Step(const Step& other) : state(other.state)
{
    // The copy gets its own edge storage, since pointing at the other's inline pair would dangle
    // once the other goes.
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

void Step::assignEdges(const Transition* const* edges)
{
    // Counts up to the null terminator, and a null list counts as empty; {a, b, null} gives 2.
    size_t count = 0;
    while (edges != nullptr && edges[count] != nullptr) {
        ++count;
    }
    // The inline pair's second slot stays null as the terminator, and any owned array from an
    // earlier assignment is dropped.
    if (count <= 1) {
        inlineEdges[0] = count == 1 ? edges[0] : nullptr;
        inlineEdges[1] = nullptr;
        owned.reset();
        return;
    }
    // Copies count + 1 pointers so the terminator comes along: 3 pointers for {a, b, null}.
    std::unique_ptr<const Transition*[]> copy(new const Transition*[count + 1]);
    std::copy(edges, edges + count + 1, copy.get());
    owned = std::move(copy);
}

// ---- FrontStack

FrontStack::FrontStack(size_t bucketCount) : buckets(std::max<size_t>(bucketCount, 1), nullptr) {}

FrontStack::~FrontStack()
{
    // The states belong to their pool; only the entries go.
    while (top != nullptr) {
        Entry* entry = top;
        top = entry->down;
        delete entry;
    }
}

void FrontStack::push(const Step& step, size_t mark)
{
    // link points at whichever slot points to the entry (the bucket head or another entry's
    // nextInBucket), so pop can unlink it without walking the bucket.
    const size_t h = step.state->hashDiscrete() % buckets.size();
    Entry* entry = new Entry{top, step, buckets[h], &buckets[h], mark};
    // The old bucket head is now reached through the new entry's nextInBucket, so its link must
    // point there.
    if (entry->nextInBucket != nullptr) {
        entry->nextInBucket->link = &entry->nextInBucket;
    }
    buckets[h] = entry;
    top = entry;
}

Step FrontStack::pop()
{
    // Entries without a state are unlinked, deleted and skipped; an empty Step comes back once the
    // stack runs out.
    while (top != nullptr) {
        Entry* entry = top;
        top = entry->down;
        *entry->link = entry->nextInBucket;
        // With the entry gone, its bucket successor is reached through the entry's old slot.
        if (entry->nextInBucket != nullptr) {
            entry->nextInBucket->link = entry->link;
        }
        Step step = entry->step;
        delete entry;
        if (step.state != nullptr) {
            return step;
        }
    }
    return Step();
}

GlobalState* FrontStack::find(GlobalState* successor, LoopDetector& detector)
{
    // A bucket can also hold states of other hashes, hence the equality test on the discrete part
    // below.
    const size_t h = successor->hashDiscrete() % buckets.size();
    for (Entry* entry = buckets[h]; entry != nullptr; entry = entry->nextInBucket) {
        GlobalState* candidate = entry->step.state;
        if (candidate == nullptr || !candidate->equalsDiscrete(successor)) {
            continue;
        }
        // The zones must overlap; the intersection is taken on a clone, so neither state's zone
        // changes.
        Zone* meet = region::clone(successor->zone);
        const bool meets = region::intersect(meet, candidate->zone);
        region::free(meet);
        if (!meets) {
            continue;
        }
        // The path above the candidate, bottom first.
        std::vector<PathStep> above;
        // Walks from the top down to the candidate, excluding it and leaving out entries without a
        // state.
        for (Entry* e = top; e != entry; e = e->down) {
            if (e->step.state != nullptr) {
                above.push_back(PathStep{e->step.state, e->step.edges()});
            }
        }
        std::reverse(above.begin(), above.end());
        // The first matching candidate the detector accepts is returned; nullptr when none in the
        // bucket is.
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
    // Successors are only collected here; they enter the path when get takes them, the last pushed
    // first.
    pending.emplace_back(pair->state, pair->edges);
    return true;
}

bool BackFrontFilter::get(Step& out)
{
    for (;;) {
        // Backtrack: an entry whose successors have all been taken leaves
        // the path.
        while (!frontStack->empty() && frontStack->topMark() == pending.size()) {
            // An entry's mark is the pending size when it was pushed. Example: pushed with mark 3,
            // its two successors raise pending to 5; once both are taken the size is 3 again and
            // the entry is popped.
            Step done = frontStack->pop();
            if (done.state != nullptr) {
                done.state->release();
            }
        }
        // With nothing pending, the search is over.
        if (pending.empty()) {
            return false;
        }
        out = pending.back();
        pending.pop_back();
        GlobalState* state = out.state;

        bool accept;
        // Option 1 bypasses the passed list only for states with a committed location; any other
        // nonzero option bypasses it for all states, and in both cases only when the edges enter
        // no marked location.
        if (reductionOption != 0 && (reductionOption != 1 || state->system->countCommitted(state) != 0) &&
            state->system->noMarkedLocationEntered(out.edges(), state)) {
            // No cycle can close here, so the state need not be remembered.
            accept = true;
        } else {
            // Without a passed list every state is accepted; otherwise the list's push decides.
            accept = passed == nullptr || passed->push(state);
        }
        if (!accept) {
            // A rejected state is released and cleared from out, so the caller never sees it.
            state->release();
            out.state = nullptr;
            continue;
        }
        // The mark is the pending size after this state was removed, so the entry stays on the
        // path until all its successors have been taken.
        frontStack->push(out, pending.size());
        return true;
    }
}

// ---- LivenessChecker

LivenessChecker::LivenessChecker(FilterConfiguration* configuration) : frontStack(new FrontStack(16536))
{
    // Every stage goes into members, which sets properties on, starts and deletes them together.
    backFront = new BackFrontFilter(frontStack.get());
    members.add(backFront);
    if (configuration != nullptr) {
        // Stages the configuration does not make stay null and are skipped in the wiring below.
        newTransition = configuration->createAs<pipeline::Filter<GlobalState, SuccessorPair>>(StageName::newTransition);
        if (newTransition != nullptr) {
            members.add(newTransition);
        }
        newSuccessor = configuration->createAs<pipeline::Filter<SuccessorPair, SuccessorPair>>(StageName::newSuccessor);
        if (newSuccessor != nullptr) {
            members.add(newSuccessor);
        }
        traceStore = configuration->createAs<pipeline::Filter<SuccessorPair, SuccessorPair>>(StageName::tracestore);
        if (traceStore != nullptr) {
            members.add(traceStore);
        }
    }
    // The delay filter, the detectors and the repeater are always made; only the transition,
    // successor, trace and normalisation stages are optional.
    restrictedDelay = new RestrictedDelayFilter();
    members.add(restrictedDelay);
    pipeline::Filter<GlobalState, GlobalState>* inner = nullptr;
    if (configuration != nullptr) {
        inner = configuration->createAs<pipeline::Filter<GlobalState, GlobalState>>(StageName::normalisation);
    }
    if (inner != nullptr) {
        // The configured normalisation takes states; the wrapper lets it sit in the pipeline of
        // successor pairs.
        normalisation = createSUCCESSORWrapperFilter(inner);
        members.add(normalisation);
    }
    // The loop detector shares the front stack with the back front, so it can search the current
    // path.
    loopDetector = new LoopDetector(frontStack.get());
    members.add(loopDetector);
    deadlockDetector = new DeadlockDetector();
    members.add(deadlockDetector);
    unboundednessDetector = new UnboundednessDetector();
    members.add(unboundednessDetector);
    repeater = new pipeline::Repeater<SuccessorPair>();
    members.add(repeater);

    // newTransition -> newSuccessor -> traceStore -> restrictedDelay ->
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
    if (newSuccessor != nullptr) {
        newSuccessor->connect(next);
        next = newSuccessor;
    }
    if (newTransition != nullptr) {
        newTransition->connect(next);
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
        // Entries are drained here because the stack's own destructor frees entries but not
        // states.
        Step step = frontStack->pop();
        if (step.state != nullptr) {
            step.state->release();
        }
    }
}

void LivenessChecker::setProperty(const char* key, void* value)
{
    // Every key reaches all stages first; the cases below add the checker's own handling.
    members.setPropertyAll(key, value);
    if (key == PropertyKey::STOP) {
        // Tested by push between states, so a stop ends the search once the state in hand has been
        // processed.
        stop = true;
    } else if (key == PropertyKey::EXPRESSION) {
        if (passed != nullptr) {
            // A new expression empties the passed list, discarding the states stored for the
            // previous one.
            passed->clear();
        }
    } else if (key == PropertyKey::PASSEDLISTFACTORY) {
        if (passed == nullptr && value != nullptr) {
            // The value is a function that returns a new passed list. Only the first one is made,
            // and members then owns it. Announcing it under PASSEDLIST hands it to the back front.
            auto factory = reinterpret_cast<PassedList* (*)()>(value);
            passed = factory();
            members.add(passed);
            members.setPropertyAll(PropertyKey::PASSEDLIST, passed);
        }
    }
}

void LivenessChecker::start()
{
    // The detectors report to the checker's output, so that output must be connected before start.
    unboundednessDetector->connect(output);
    deadlockDetector->connect(output);
    loopDetector->connect(output);
    members.startAll();
}

bool LivenessChecker::push(GlobalState* initial)
{
    // Clears any stop left over from an earlier search.
    stop = false;
    const Transition* none = nullptr;
    // The initial state enters as a clone with an edge list holding only the terminator, straight
    // into the delay filter, bypassing the transition and successor stages.
    SuccessorPair start{initial->clone(), &none};
    restrictedDelay->push(&start);
    Step step;
    // Each state taken is cloned into the transition stage, whose successors return through the
    // repeater into the back front's pending list. Without that stage nothing new arrives, and the
    // loop only drains.
    while (!stop && backFront->get(step)) {
        if (newTransition != nullptr) {
            newTransition->push(step.state->clone());
        }
    }
    // Always reports success; the detectors' findings leave through the output.
    return true;
}

LivenessChecker* createLivenessChecker(FilterConfiguration* configuration)
{
    return new LivenessChecker(configuration);
}
