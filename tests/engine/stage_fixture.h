#ifndef TESTS_ENGINE_STAGE_FIXTURE_H
#define TESTS_ENGINE_STAGE_FIXTURE_H

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "engine/lists/pwlist.h"
#include "engine/stages/reduction.h"
#include "engine/stages/successorpair.h"
#include "foundation/pipeline.h"
#include "model/model_fixture.h"
#include "model/transition.h"
#include "model/verbose.h"
#include "zones/bounds.h"

// Small compiled systems built by hand for the stage tests.  Clocks are the
// reference clock, x (1) and y (2); integers a (index 0, 0..5, initially 0)
// and b (index 1, 0..5, initially 0).
class StageTest : public ModelTest
{
protected:
    using Loc = HandLocation;

    void SetUp() override
    {
        ModelTest::SetUp();
        // A checker built by an earlier test of the program sets the
        // process-wide reduction; the stages here expect none.
        reductionOption = Reduction::None;
        addClocks({"x", "y"});
        VariableInfo::integers().add("a", 0, 5, 0);
        VariableInfo::integers().add("b", 0, 5, 0);
    }
    void TearDown() override
    {
        processes.clear();
        system.reset();
        modelVerbose = false;
        reductionOption = Reduction::None;
        ModelTest::TearDown();
    }

    // One process per entry, its initial location first.
    void build(const std::vector<std::vector<Loc>>& processLocations)
    {
        system = buildByHand(processLocations, processes);
    }

    // An edge; sync is +id for a send, -id for a receive, 0 for none.
    const Transition* edge(int p, int from, int to, int sync, ObjectHandle<Expression> guard = constant(1),
                           TCTLHandle clockGuard = TCTLHandle(),
                           ObjectHandle<Expression> update = ObjectHandle<Expression>())
    {
        Process* process = processes[static_cast<size_t>(p)].get();
        ObjectHandle<Transition> t(new Transition());
        t->source = process->locations[static_cast<size_t>(from)];
        t->target = process->locations[static_cast<size_t>(to)];
        std::set<int> channels;
        if (sync != 0)
            channels.insert(sync);
        t->setSync(constant(sync), channels, "sync");
        t->setGuard(guard, clockGuard ? clockGuard : clockExpr(0, 0, 0, false), "guard");
        t->setUpdate(update, "update");
        process->addTransition(t);
        return t.get();
    }

    // Numbers the edges and analyses the processes.
    void finish()
    {
        for (size_t p = 0; p < processes.size(); ++p)
            system->setProcess(static_cast<int>(p), processes[p]);
        system->analyseProcesses();
    }

    // The two-process system of the stage tests:
    //   channels 1 c (binary), 2 b (broadcast), 3 u (urgent);
    //   P0: A (initial, x <= 5), B (committed), C, D;
    //       e[0] A->B internal, guard a == 0, update a := 1
    //       e[1] A->C c!
    //       e[2] A->D b!
    //       e[3] B->A internal, update x := 0
    //       e[4] C->A u!
    //   P1: E (initial, y <= 10), F, G (urgent, y <= 3);
    //       f[0] E->F c?, clock guard y >= 2
    //       f[1] E->E b?, guard a <= 1, update b := b + 1
    //       f[2] F->E u?, guard b == 0
    void buildTwoProcess()
    {
        ChannelInfo::addChannel(false, false, "c", 0);
        ChannelInfo::addChannel(false, true, "b", 0);
        ChannelInfo::addChannel(true, false, "u", 0);
        Loc A{"A", false, false, clockExpr(1, 0, 5, false)};
        Loc B{"B", true, false, TCTLHandle()};
        Loc C{"C"};
        Loc D{"D"};
        Loc E{"E", false, false, clockExpr(2, 0, 10, false)};
        Loc F{"F"};
        Loc G{"G", false, true, clockExpr(2, 0, 3, false)};
        build({{A, B, C, D}, {E, F, G}});
        e.push_back(edge(0, 0, 1, 0, intIs(0, 0), TCTLHandle(), assign(0, 1)));
        e.push_back(edge(0, 0, 2, 1));
        e.push_back(edge(0, 0, 3, 2));
        e.push_back(edge(0, 1, 0, 0, constant(1), TCTLHandle(), resetClock(1)));
        e.push_back(edge(0, 2, 0, 3));
        f.push_back(edge(1, 0, 1, -1, constant(1), clockExpr(0, 2, -2, false)));
        f.push_back(edge(1, 0, 0, -2, function([](PublicState* s) { return s->getIntegers()[0] <= 1; }), TCTLHandle(),
                         function([](PublicState* s) { return ++s->getIntegers()[1]; })));
        f.push_back(edge(1, 1, 0, -3, intIs(1, 0)));
        finish();
    }

    static ObjectHandle<Expression> intIs(int k, int32_t value)
    {
        return function([k, value](PublicState* s) { return s->getIntegers()[k] == value ? 1 : 0; });
    }
    static ObjectHandle<Expression> assign(int k, int32_t value)
    {
        return function([k, value](PublicState* s) { return s->getIntegers()[k] = value; });
    }
    static ObjectHandle<Expression> resetClock(int clock)
    {
        return function([clock](PublicState* s) {
            s->setClock(clock, 0);
            return 0;
        });
    }

    // A state with the given locations (local numbers) and integers; its zone
    // is the initial one (every clock 0).
    GlobalState* state(const std::vector<int>& locations, const std::vector<int32_t>& ints = {})
    {
        GlobalState* s = system->getInitialState();
        for (size_t p = 0; p < locations.size(); ++p)
            s->setLocation(static_cast<int>(p), processes[p]->locations[static_cast<size_t>(locations[p])]);
        for (size_t k = 0; k < ints.size(); ++k)
            s->getIntegers()[k] = ints[k];
        return s;
    }

    // The local location numbers of a state.
    static std::vector<int> where(const GlobalState* s)
    {
        std::vector<int> out;
        for (int p = 0; p < s->processCount; ++p)
            out.push_back(s->getLocation(p)->number);
        return out;
    }

    // True when the next state taken from the pool is s, which shows that s
    // was the last state returned; the state taken goes back.
    bool lastReleased(const GlobalState* s)
    {
        GlobalState* next = system->allocateState();
        next->release();
        return next == s;
    }

    ObjectHandle<System> system;
    std::vector<ObjectHandle<Process>> processes;
    std::vector<const Transition*> e;
    std::vector<const Transition*> f;
};

// Keeps every pair pushed into it: the state (owned, released at the end)
// and a copy of the edges.
class PairRecorder : public pipeline::PureSink<SuccessorPair>
{
public:
    ~PairRecorder() override
    {
        for (GlobalState* s : states)
            s->release();
    }
    bool push(SuccessorPair* pair) override
    {
        states.push_back(pair->state);
        std::vector<const Transition*> copy;
        for (const Transition* const* t = pair->edges; *t != nullptr; ++t)
            copy.push_back(*t);
        edges.push_back(copy);
        return answer;
    }
    std::vector<GlobalState*> states;
    std::vector<std::vector<const Transition*>> edges;
    bool answer = true;
};

// Keeps every state pushed into it (owned, released at the end).
class StateRecorder : public pipeline::PureSink<GlobalState>
{
public:
    ~StateRecorder() override
    {
        for (GlobalState* s : states)
            s->release();
    }
    bool push(GlobalState* s) override
    {
        states.push_back(s);
        return answer;
    }
    std::vector<GlobalState*> states;
    bool answer = true;
};

// A reference to a copy of a state, as the expansion stage reads a passed
// state.
class FixedReference : public GlobalStateReference
{
public:
    using GlobalStateReference::release;
    explicit FixedReference(const GlobalState* s) : s(s) {}
    void get(GlobalState* into) override { into->copy(s); }
    void release(bool) override {}
    const GlobalState* s;
};

#endif
