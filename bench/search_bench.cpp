// The per-state work of a search on a 6-process model (timed counters):
// edge enumeration, successor computation and delay with normalisation.
#include <benchmark/benchmark.h>

#include <deque>
#include <memory>
#include <vector>

#include "engine/stages/delayfilters.h"
#include "engine/checkers/modelchecker.h"
#include "engine/stages/differencenormalisation.h"
#include "engine/stages/propertykeys.h"
#include "engine/stages/successorfilters.h"
#include "engine/stages/successorpair.h"
#include "engine/stages/transitionfilters.h"
#include "families/counters.h"
#include "model/state.h"
#include "model/system.h"
#include "modellang/diagnostics.h"
#include "modellang/loader.h"
#include "modellang/system.h"

namespace {

// Counts each successor pair and releases the pair's state at once, so no state outlives its push.
class ReleasePairs : public pipeline::PureSink<SuccessorPair>
{
public:
    bool push(SuccessorPair* pair) override
    {
        ++count;
        pair->state->release();
        return true;
    }
    int64_t count = 0;
};

class ReleaseStates : public pipeline::PureSink<GlobalState>
{
public:
    bool push(GlobalState* state) override
    {
        ++count;
        state->release();
        return true;
    }
    int64_t count = 0;
};

// Keeps every state it receives without releasing it; SetUp turns these into the pool, which
// TearDown releases.
class Collect : public pipeline::PureSink<GlobalState>
{
public:
    bool push(GlobalState* state) override
    {
        states.push_back(state);
        return true;
    }
    std::vector<GlobalState*> states;
};

// The model, compiled, and up to 256 of its delayed, normalised states in
// breadth-first order.
class SearchFixture : public benchmark::Fixture
{
public:
    void SetUp(const benchmark::State&) override
    {
        model = std::make_unique<KLOB::TimedAutomataSystem>();
        KLOB::ErrorCollector errors;
        const std::string xml = families::countersModel(6, 5, true);
        if (!KLOB::loadXmlBuffer(xml.c_str(), &errors, model.get(), true))
            throw std::runtime_error("model does not load");
        vorlak = std::make_unique<VorlakSystem>(model.get(), false, false, false);
        vorlak->activate();
        system = vorlak->getSystem();

        NewTransitionFilter transitions;
        NewSuccessorFilter successors;
        SuccessorToGlobalStateFilter toState;
        Collect collect;
        // Every stage gets the same system and normalisation info before it is connected and
        // started.
        configure(transitions);
        configure(successors);
        configure(toState);
        configure(delay);
        configure(normalisation);
        transitions.connect(&successors);
        successors.connect(&toState);
        toState.connect(&delay);
        delay.connect(&normalisation);
        normalisation.connect(&collect);
        transitions.start();
        successors.start();
        toState.start();
        delay.start();
        normalisation.start();
        // The initial state enters at the delay stage, so it is delayed and normalised like every
        // state collected after it.
        GlobalState* initial = vorlak->getInitialState();
        delay.push(initial);
        // A breadth-first walk over the growing vector. It ends when every collected state has
        // been expanded, or once 256 or more are held, since one push may add several.
        for (size_t next = 0; next < collect.states.size() && collect.states.size() < 256; ++next)
            transitions.push(collect.states[next]->clone());
        pool = collect.states;
    }
    void TearDown(const benchmark::State&) override
    {
        for (GlobalState* s : pool)
            s->release();
        pool.clear();
        // Released in the reverse order of creation: system came from vorlak, which was built over
        // model.
        system.reset();
        vorlak.reset();
        model.reset();
    }
    void configure(pipeline::Connectable& stage)
    {
        stage.setProperty(PropertyKey::SYSTEM, system.get());
        stage.setProperty(PropertyKey::EXPRESSION_INFO, &info);
    }

    std::unique_ptr<KLOB::TimedAutomataSystem> model;
    std::unique_ptr<VorlakSystem> vorlak;
    ObjectHandle<System> system;
    NormalisationInfo info;
    DelayFilter delay;
    NormalisationFilter normalisation;
    std::vector<GlobalState*> pool;
};

// Times edge enumeration alone over the whole pool, each pass pushing a fresh clone of every pool
// state.
BENCHMARK_F(SearchFixture, Enumeration)(benchmark::State& state)
{
    NewTransitionFilter transitions;
    ReleasePairs sink;
    configure(transitions);
    transitions.connect(&sink);
    transitions.start();
    for (auto _ : state)
        for (GlobalState* s : pool)
            transitions.push(s->clone());
    // A rate counter: iterations times pool size, divided by the elapsed time, gives states
    // handled per second.
    state.counters["states/s"] =
        benchmark::Counter(static_cast<double>(state.iterations() * pool.size()), benchmark::Counter::kIsRate);
    // Average pairs per pass over the pool: for example, 5000 pairs in total over 10 iterations
    // gives 500.
    state.counters["combinations"] = static_cast<double>(sink.count) / static_cast<double>(state.iterations());
}

// Adds successor computation to the enumeration, so the difference from Enumeration is the
// successor cost.
BENCHMARK_F(SearchFixture, Successors)(benchmark::State& state)
{
    NewTransitionFilter transitions;
    NewSuccessorFilter successors;
    ReleasePairs sink;
    configure(transitions);
    configure(successors);
    transitions.connect(&successors);
    successors.connect(&sink);
    transitions.start();
    successors.start();
    for (auto _ : state)
        for (GlobalState* s : pool)
            transitions.push(s->clone());
    state.counters["states/s"] =
        benchmark::Counter(static_cast<double>(state.iterations() * pool.size()), benchmark::Counter::kIsRate);
}

BENCHMARK_F(SearchFixture, DelayAndNormalisation)(benchmark::State& state)
{
    ReleaseStates sink;
    // The member normalisation stage was left connected to SetUp's local Collect, so it is pointed
    // at a releasing sink before any push.
    normalisation.connect(&sink);
    normalisation.start();
    for (auto _ : state)
        for (GlobalState* s : pool)
            delay.push(s->clone());
    state.counters["states/s"] =
        benchmark::Counter(static_cast<double>(state.iterations() * pool.size()), benchmark::Counter::kIsRate);
}

}  // namespace
