/*
 * Times the model core on a hand-built model of one process with one location. It covers the
 * bytecode interpreter running a guard and an update, cloning and releasing states, the relation
 * of two zones, and the hash of a state's discrete part. Model clears the global tables, declares
 * clocks and integers, builds the system and a variable table, and makes a Program over that
 * table. Its destructor releases these in reverse order and clears the tables again. Each
 * benchmark takes its states from the system and releases them before Model is destroyed.
 */
#include <benchmark/benchmark.h>

#include <vector>

#include "model/location.h"
#include "model/process.h"
#include "model/program.h"
#include "model/region.h"
#include "model/system.h"
#include "model/tables.h"
#include "modellang/symbols.h"

namespace {

// One process of one location over clocks x, y and integers a, b.
struct Model
{
    Model()
    {
        clearModelTables();
        ClockInfo::addClock("t(0)");
        ClockInfo::addClock("x");
        ClockInfo::addClock("y");
        VariableInfo::integers().add("a", 0, 1000, 0);
        // b ranges down to -1000, so the update's b = b - 1 starting from 0 stays in range.
        VariableInfo::integers().add("b", -1000, 1000, 0);
        system = ObjectHandle<System>(new System(1, 1));
        ObjectHandle<Process> p(new Process(1, "P"));
        p->setLocation(0, system->locations.add(0, 0, "A", false, false));
        p->initial = p->locations[0];
        system->setProcess(0, p);
        table = ObjectHandle<VariableTable>(new VariableTable());
        KLOB::SymbolHandle none;
        table->addConstant(nullptr, none, 0);
        table->addClock(nullptr, none, 1);
        table->addRegular(nullptr, none, 0);
        table->addRegular(nullptr, none, 1);
        program = ObjectHandle<Program>(new Program(table));
    }
    ~Model()
    {
        // program was made from table, so it is released before the table, and both are released
        // before the system.
        program.reset();
        table.reset();
        system.reset();
        clearModelTables();
    }
    ObjectHandle<System> system;
    ObjectHandle<VariableTable> table;
    ObjectHandle<Program> program;
};

// A data guard and an update: a < 500 && b >= -3, then a = a + 1, b = b - 1.
void BM_InterpretGuardAndUpdate(benchmark::State& state)
{
    Model m;
    Program& p = *m.program;
    const int32_t guard = p.reserve(0);
    // The guard pushes slot 2 and loads its value, then pushes 500, and OP_LT tests a < 500. Next
    // come -3 and then the value of slot 3, so OP_LE reads -3 <= b, and OP_AND joins the two
    // tests.
    for (int32_t w : std::vector<int32_t>{OP_LINE, 3, OP_PUSH, 2, OP_LOADVAR, OP_PUSH, 500, OP_LT, OP_PUSH, -3, OP_PUSH,
                                          3, OP_LOADVAR, OP_LE, OP_AND, OP_HALT})
        p.emit(w);
    const int32_t update = p.reserve(0);
    // Each assignment pushes a slot number and then that slot's value, adds 1 or the negated 1,
    // and OP_ASSIGN stores the sum into the slot. OP_POP drops the first assignment's result.
    for (int32_t w : std::vector<int32_t>{OP_PUSH,    2,         OP_PUSH, 2,         OP_LOADVAR, OP_PUSH,   1,
                                          OP_PLUS,    OP_ASSIGN, OP_POP,  OP_PUSH,   3,          OP_PUSH,   3,
                                          OP_LOADVAR, OP_PUSH,   1,       OP_UMINUS, OP_PLUS,    OP_ASSIGN, OP_HALT})
        p.emit(w);
    GlobalState* s = m.system->getInitialState();
    for (auto _ : state) {
        // a and b go back to 0 every run, so the guard holds and the update always takes them to 1
        // and -1.
        s->getIntegers()[0] = 0;
        s->getIntegers()[1] = 0;
        benchmark::DoNotOptimize(runProgram(p, s, guard));
        benchmark::DoNotOptimize(runProgram(p, s, update));
    }
    s->release();
}
BENCHMARK(BM_InterpretGuardAndUpdate);

// Taking a state from the pool, copying one into it and giving it back.
void BM_StateCloneRelease(benchmark::State& state)
{
    Model m;
    GlobalState* s = m.system->getInitialState();
    for (auto _ : state) {
        // The clone comes from the system's state pool and goes back to it in the same run.
        GlobalState* c = s->clone();
        benchmark::DoNotOptimize(c);
        c->release();
    }
    s->release();
}
BENCHMARK(BM_StateCloneRelease);

void BM_StateRelation(benchmark::State& state)
{
    Model m;
    GlobalState* a = m.system->getInitialState();
    // a's zone is delayed, and b is a copy with clock 1 bounded against clock 0 by 5, not
    // strictly, so the two zones differ.
    a->delay();
    GlobalState* b = a->clone();
    region::constrain(b->zone, 1, 0, 5, false);
    for (auto _ : state)
        benchmark::DoNotOptimize(a->relation(b));
    a->release();
    b->release();
}
BENCHMARK(BM_StateRelation);

void BM_StateHash(benchmark::State& state)
{
    Model m;
    GlobalState* a = m.system->getInitialState();
    for (auto _ : state)
        benchmark::DoNotOptimize(a->hashDiscrete());
    a->release();
}
BENCHMARK(BM_StateHash);

}  // namespace
