/*
 * Times the engine's zone normalisation and clock reduction stages, plus a whole verification with
 * a difference bound. Before each benchmark NormFixture builds one process over clocks x, y, z and
 * w: a ring of eight locations whose invariants, guards and resets are made by constraint. run
 * connects a stage from one of the create functions to the Drop sink, gives it the system and a
 * NormalisationInfo, and starts it. It then pushes one clone of a prepared state per timed run,
 * and finally finishes and deletes the stage. TearDown releases the system and clears the global
 * tables.
 */
#include <benchmark/benchmark.h>

#include <set>
#include <string>
#include <vector>

#include "engine/stages/clockreduction.h"
#include "engine/stages/differencenormalisation.h"
#include "engine/stages/localnormalisation.h"
#include "engine/stages/propertykeys.h"
#include "model/expression.h"
#include "model/location.h"
#include "model/process.h"
#include "model/state.h"
#include "model/system.h"
#include "model/tables.h"
#include "model/tctl.h"
#include "model/transition.h"
#include "whole_check.h"
#include "zones/dbm.h"

namespace {

// Builds a constraint on clocks i and j, giving the bound both as a constant expression and twice
// as a plain number. Clock 0 is kept out of the clock sets, so constraint(1, 0, 10, false) has the
// sets {1} and {}.
TCTLHandle constraint(int i, int j, int bound, bool strict)
{
    std::set<int32_t> ci;
    std::set<int32_t> cj;
    if (i != 0)
        ci.insert(i);
    if (j != 0)
        cj.insert(j);
    ObjectHandle<Expression> b(new Constant(bound));
    return TCTLHandle(
        new ClockExpr(ClockConstraint(ObjectHandle<Expression>(new Constant(i)),
                                      ObjectHandle<Expression>(new Constant(j)), b, strict, ci, cj, bound, bound)));
}

// One process, a ring of locations over four clocks with guards, invariants
// and one difference constraint; the stage is pushed states with a wide zone.
class NormFixture : public benchmark::Fixture
{
public:
    void SetUp(const benchmark::State&) override
    {
        clearModelTables();
        // t(0) comes first, so x, y, z and w are clocks 1 to 4 and zones have dimension 5.
        for (const char* name : {"t(0)", "x", "y", "z", "w"})
            ClockInfo::addClock(name);
        const int n = 8;
        system = ObjectHandle<System>(new System(1, n));
        ObjectHandle<Process> p(new Process(n, "P"));
        for (int l = 0; l < n; ++l)
            p->setLocation(l, system->locations.add(0, l, "L", false, false));
        for (int l = 0; l < n; ++l) {
            // Location l's invariant bounds clock 1 + l % 4 against clock 0 by 10 + l; location 5
            // bounds clock 2 by 15.
            p->locations[static_cast<size_t>(l)]->setInvariant(constraint(1 + l % 4, 0, 10 + l, false), "");
            ObjectHandle<Transition> t(new Transition());
            t->source = p->locations[static_cast<size_t>(l)];
            t->target = p->locations[static_cast<size_t>((l + 1) % n)];
            t->setSync(ObjectHandle<Expression>(new Constant(0)), {}, "");
            // Only the first edge compares two clocks, 1 and 2, strictly by 3. Every other edge l
            // bounds clock 0 against clock 1 + (l + 1) % 4 strictly by -l, so edge 3 uses clock 1
            // and -3.
            t->setGuard(ObjectHandle<Expression>(new Constant(1)),
                        l == 0 ? constraint(1, 2, 3, true) : constraint(0, 1 + (l + 1) % 4, -l, true), "");
            t->setUpdate(ObjectHandle<Expression>(new Constant(0)), "");
            // Edge l passes clock 1 + (l + 2) % 4 as its second clock set, so edge 0 gives clock 3
            // and edge 2 gives clock 1.
            t->setClockSets({}, {1 + (l + 2) % 4});
            p->addTransition(t);
        }
        p->initial = p->locations[0];
        system->setProcess(0, p);
    }
    void TearDown(const benchmark::State&) override
    {
        system.reset();
        clearModelTables();
    }

    void run(benchmark::State& state, pipeline::Connectable* made)
    {
        // The stage is used both as a Connectable and, through this cast, as a filter of states.
        // Both pointers name one object, which is deleted once at the end.
        auto* filter = dynamic_cast<pipeline::Filter<GlobalState, GlobalState>*>(made);
        NormalisationInfo info;
        Drop drop;
        filter->connect(&drop);
        // The sink and the properties are set before start, and info stays on this frame until the
        // stage is finished and deleted.
        made->setProperty(PropertyKey::SYSTEM, system.get());
        made->setProperty(PropertyKey::EXPRESSION_INFO, &info);
        made->start();
        GlobalState* base = system->getInitialState();
        // base is set to the initial zone of dimension 5 and then constrained twice through the
        // raw calls. Every run pushes a clone, so the stage never receives base itself.
        zone_init(base->zone->raw(), 5);
        zone_constrain(base->zone->raw(), 5, 0, 1, -2 * 40);
        zone_constrain(base->zone->raw(), 5, 2, 1, -2 * 15);
        int l = 0;
        for (auto _ : state) {
            GlobalState* s = base->clone();
            // The location cycles round the ring as l % 8, so successive pushes meet each
            // location's bounds in turn.
            s->setLocation(0, system->getProcess(0)->locations[static_cast<size_t>(l++ % 8)]);
            filter->push(s);
        }
        base->release();
        // The stage is finished after base is released and before it is deleted.
        made->finish();
        delete made;
    }

    // Drop ends the pipeline: it releases every state it receives and reports success.
    class Drop : public pipeline::PureSink<GlobalState>
    {
    public:
        bool push(GlobalState* s) override
        {
            s->release();
            return true;
        }
    };

    ObjectHandle<System> system;
};

BENCHMARK_F(NormFixture, DifferenceNormalisation)(benchmark::State& state)
{
    run(state, createNormalisationFilter());
}

BENCHMARK_F(NormFixture, LocalNormalisation)(benchmark::State& state)
{
    run(state, createLocalNormalisationFilter());
}

BENCHMARK_F(NormFixture, LULocalNormalisation)(benchmark::State& state)
{
    run(state, createLULocalNormalisationFilter());
}

BENCHMARK_F(NormFixture, ActiveClockReduction)(benchmark::State& state)
{
    run(state, createActiveClockReductionFilter());
}

// A (x <= 3) -[x >= 3, y = 0]-> B -[x - y <= n]-> C and B -[y = 1]-> B, the
// whole verification of E<> P.C (not satisfied).  Nothing writes n, so the
// difference bound is collected at its initial value alone, whatever range
// the argument declares (its upper end; 0 for a plain int).
void BM_DifferenceBoundNothingWrites(benchmark::State& state)
{
    const int upper = static_cast<int>(state.range(0));
    // Argument 0 selects a plain int; any other value gives int[0, upper], so 1000 gives
    // "int[0,1000] n;".
    const std::string n = upper == 0 ? "int n;" : "int[0," + std::to_string(upper) + "] n;";
    const std::string xml = "<?xml version=\"1.0\"?>\n<nta><declaration>clock x, y; " + n +
                            "</declaration><template><name>P</name>"
                            "<location id=\"a\"><name>A</name><label kind=\"invariant\">x &lt;= 3</label></location>"
                            "<location id=\"b\"><name>B</name></location>"
                            "<location id=\"c\"><name>C</name></location><init ref=\"a\"/>"
                            "<transition><source ref=\"a\"/><target ref=\"b\"/><label kind=\"guard\">x &gt;= 3"
                            "</label><label kind=\"assignment\">y = 0</label></transition>"
                            "<transition><source ref=\"b\"/><target ref=\"c\"/><label kind=\"guard\">x - y &lt;= n"
                            "</label></transition>"
                            "<transition><source ref=\"b\"/><target ref=\"b\"/><label kind=\"assignment\">y = 1"
                            "</label></transition></template><system>system P;</system></nta>\n";
    // Each iteration runs the whole check and expects the verdict "not satisfied".
    checkEachIteration(state, xml, "E<> P.C", JOB_NOT_SATISFIED);
}
BENCHMARK(BM_DifferenceBoundNothingWrites)->Arg(1000)->Arg(8000)->Arg(0)->Unit(benchmark::kMillisecond);

}  // namespace
