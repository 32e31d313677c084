#include "engine/stages/expansion.h"

#include <algorithm>
#include <chrono>
#include <iostream>
#include <limits>

#include "engine/stages/deadlock.h"
#include "engine/stages/normalisationinfo.h"
#include "engine/stages/propertykeys.h"
#include "engine/stages/reduction.h"
#include "model/errors.h"
#include "model/pooledstate.h"
#include "model/region.h"
#include "model/transition.h"

// ---- QueryFilter

void QueryFilter::setProperty(const char* key, void* value)
{
    if (key != PropertyKey::EXPRESSION)
        return;
    disjuncts.clear();
    whole = TCTLHandle();
    ordered.reset();
    formula = static_cast<TCTLExpression*>(value);
    if (value == nullptr)
        return;
    if (!normalForm(*formula, disjuncts, propertyDisjunctLimit)) {
        // Too many disjuncts to list: the formula keeps its own shape.
        whole = formula;
        splitting = false;
        return;
    }
    splitting = std::any_of(disjuncts.begin(), disjuncts.end(),
                            [](const std::vector<TCTLHandle>& d) { return splitsZones(d); });
}

namespace {

// Whether a disjunct holds on s, as testing its conjuncts in order would
// answer (the first that fails or raises an error decides), with its
// discrete conjuncts decided first: a disjunct that fails on them needs no
// zone.  narrow is called before a clock conjunct narrows s.
template <class Narrow>
bool disjunctHolds(const std::vector<TCTLHandle>& conjuncts, GlobalState* s, Narrow narrow)
{
    size_t failed = conjuncts.size();
    bool raised = false;
    for (size_t k = 0; k < conjuncts.size(); ++k) {
        if (conjuncts[k]->getKind() != TCTL_ADAPTOR)
            continue;
        try {
            if (conjuncts[k]->evaluate(s))
                continue;
        } catch (const CannotEvaluateExpression&) {
            raised = true;
        }
        failed = k;
        break;
    }
    // A discrete conjunct that fails decides unless a clock conjunct before
    // it would: one that fails changes nothing, one that raises comes first.
    if (failed < conjuncts.size() && !raised && !clockMayRaiseBefore(conjuncts, failed))
        return false;
    if (failed < conjuncts.size()) {
        // The clock conjuncts before it on a copy: the state stays as it
        // came for the caller to tell whether an error is the property's.
        PooledState copy(s->clone());
        for (size_t k = 0; k < failed; ++k)
            if (conjuncts[k]->getKind() != TCTL_ADAPTOR && !conjuncts[k]->evaluate(copy.get()))
                return false;
        // Tested again so that the error passes on as it came.
        if (raised)
            conjuncts[failed]->evaluate(s);
        return false;
    }
    for (const TCTLHandle& c : conjuncts) {
        if (c->getKind() == TCTL_ADAPTOR)
            continue;
        narrow();
        if (!c->evaluate(s))
            return false;
    }
    return true;
}

}  // namespace

bool QueryFilter::orderedFormRaises(GlobalState* s)
{
    const TCTLDisjuncts* form = ordered.of(*formula, propertyDisjunctLimit);
    if (form == nullptr)
        return !splitInOrder(*formula, s).raises.empty();
    for (const std::vector<TCTLHandle>& conjunction : *form) {
        PooledStates parts;
        parts.add(s->clone());
        filterInOrder(conjunction, parts.states);
    }
    return false;
}

bool QueryFilter::push(GlobalState* s)
{
    PooledState release(s);
    if (whole) {
        // The formula in its own order: an error passes on where the order
        // meets it on the state, and the parts where it holds are passed on.
        OrderedSplit split = splitInOrder(*whole, s);
        if (!split.raises.empty()) {
            PooledState probe(s->clone());
            split.raises.front().raiser->evaluate(probe.get());
        }
        PooledStates parts;
        insertZonesOf(std::move(split.holds), *s, parts.states, parts.states.end());
        for (GlobalState* p : parts.states)
            output->push(p);
        return true;
    }
    if (disjuncts.empty())
        return true;
    // A disjunct that raises an error holds nowhere when the property in
    // its own order raises none on the state (zone: the state's zone as it
    // came, when s is narrowed): the property does not reach the failing
    // conjunct there, so other disjuncts decide.  Asked once a state.
    bool ownOrderTested = false;
    auto notReached = [&](const Zone* zone) {
        if (ownOrderTested)
            return true;
        PooledState probe(s->clone());
        if (zone != nullptr)
            region::assign(probe.get()->zone, zone);
        // Errors of the property's own order pass on.
        if (orderedFormRaises(probe.get()))
            return false;
        ownOrderTested = true;
        return true;
    };
    if (splitting) {
        // A deadlock conjunct may leave several zones: one pass per part.
        for (const std::vector<TCTLHandle>& conjunction : disjuncts) {
            PooledStates parts;
            parts.add(s->clone());
            // An evaluation error passes on; the holder releases the parts.
            // The sink does not keep what it is shown.
            if (!runExcusing([&] { filterConjunction(conjunction, parts.states); },
                             [&] { return notReached(nullptr); }))
                continue;
            for (GlobalState* p : parts.states)
                output->push(p);
        }
        return true;
    }
    // The zone as it came, copied when a disjunct first narrows it and put
    // back after each disjunct that did: most disjuncts of a large property
    // fail on a discrete condition before any clock condition is tested.
    struct Saved
    {
        Zone* zone = nullptr;
        ~Saved()
        {
            if (zone != nullptr)
                region::free(zone);
        }
    } saved;
    for (size_t k = 0; k < disjuncts.size(); ++k) {
        const bool last = k + 1 == disjuncts.size();
        bool narrowed = false;
        auto narrow = [&] {
            if (!last && saved.zone == nullptr)
                saved.zone = region::clone(s->zone);
            narrowed = true;
        };
        // Evaluation errors pass: the state is released above.  The last
        // disjunct narrows the state without a copy: an error there is
        // asked about on what is left.
        bool holds = false;
        runExcusing([&] { holds = disjunctHolds(disjuncts[k], s, narrow); }, [&] { return notReached(saved.zone); });
        if (holds)
            output->push(s);
        if (narrowed && !last)
            region::assign(s->zone, saved.zone);
    }
    return true;
}

// ---- ExpansionFilter

ExpansionFilter::ExpansionFilter()
{
    members.add(transitions = new NewTransitionFilter());
    members.add(successors = new NewSuccessorFilter());
    members.add(delay = new DelayFilter());
    members.add(regenerateAdapter = new pipeline::FunctionToSinkAdapter<ExpansionFilter, SuccessorPair>(
                    this, &ExpansionFilter::regenerate));
    members.add(forwardAdapter =
                    new pipeline::FunctionToSinkAdapter<ExpansionFilter, GlobalState>(this, &ExpansionFilter::forward));
    members.add(toState = new SuccessorToGlobalStateFilter());
    members.add(traceStore = new TraceStoreFilter());
}

void ExpansionFilter::setProperty(const char* key, void* value)
{
    if (key == PropertyKey::SYSTEM)
        system = static_cast<System*>(value);
    members.setPropertyAll(key, value);
}

void ExpansionFilter::start()
{
    members.startAll();
    transitions->connect(regenerateAdapter);
    successors->connect(traceStore);
    traceStore->connect(toState);
    toState->connect(delay);
    delay->connect(forwardAdapter);
}

bool ExpansionFilter::push(GlobalStateReference* reference)
{
    if (!system)
        throw Bug("Expansion stage without a system");
    PooledState s(system->allocateState());
    reference->get(s.get());
    if (reductionOption != Reduction::None)
        transitions->push(s.get()->clone());
    return output->push(s.take());
}

bool ExpansionFilter::regenerate(SuccessorPair* pair)
{
    GlobalState* t = pair->state;
    for (const Transition* const* e = pair->edges; *e != nullptr; ++e)
        t->setLocation((*e)->processIndex, (*e)->target);
    // Only the successors that the successor-to-state stage leaves unstored:
    // the stored ones are in the passed list already.
    if (!mayStayUnstored(*system, pair->edges, t)) {
        t->release();
        return false;
    }
    return successors->push(pair);
}

bool ExpansionFilter::forward(GlobalState* state)
{
    // Held while its successors are made: a guard may raise.
    PooledState held(state);
    transitions->push(state->clone());
    return output->push(held.take());
}

// ---- NewProgress

void NewProgress::wallClock(int64_t& seconds, int64_t& microseconds)
{
    const auto now = std::chrono::system_clock::now().time_since_epoch();
    const int64_t micros = std::chrono::duration_cast<std::chrono::microseconds>(now).count();
    seconds = micros / 1000000;
    microseconds = micros % 1000000;
}

NewProgress::NewProgress(Clock clock) : clock(clock)
{
    clock(lastSeconds, lastMicroseconds);
}

void NewProgress::setProperty(const char* key, void* value)
{
    if (key == PropertyKey::PWLIST)
        waiting = static_cast<PassedWaitingList*>(value);
}

bool NewProgress::push(SuccessorPair* pair)
{
    if (count == interval) {
        int64_t seconds = 0;
        int64_t microseconds = 0;
        clock(seconds, microseconds);
        const float dt = static_cast<float>(microseconds - lastMicroseconds) / 1000000.0f +
                         static_cast<float>(seconds - lastSeconds);
        lastSeconds = seconds;
        lastMicroseconds = microseconds;
        if (dt > 0) {
            const float exact = static_cast<float>(count) / dt;
            // A rate beyond 32 bits is reported as the largest one.
            const int32_t rate =
                exact >= 2147483520.0f ? std::numeric_limits<int32_t>::max() : static_cast<int32_t>(exact);
            std::cerr << "Throughput: " << rate << " states/sec, "
                      << "Load: " << (waiting != nullptr ? waiting->size() : 0) << " states" << std::string(20, ' ')
                      << '\r';
            interval = rate;
        }
        count = 0;
    }
    ++count;
    return output->push(pair);
}

// ---- factories

pipeline::Connectable* createQueryFilter()
{
    return new QueryFilter();
}

pipeline::Connectable* createExpansionFilter()
{
    return new ExpansionFilter();
}

pipeline::Connectable* createNewProgress()
{
    return new NewProgress();
}
