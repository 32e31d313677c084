/*
 * Times the engine's passed and waiting lists on states of one small hand-built model. It covers
 * inserting into a DBM state set, pushing into and draining a queue-ordered passed-waiting list,
 * and pushing into a bit-state passed list. Model clears the global tables, declares clocks and
 * integers, builds a four-location process and keeps one state, which make rewrites for each state
 * number. Each list is given its properties before start and is then fed states from make.
 */
#include <benchmark/benchmark.h>

#include <vector>

#include "engine/lists/passedlist.h"
#include "engine/stages/propertykeys.h"
#include "engine/lists/pwlist.h"
#include "engine/lists/stateset.h"
#include "model/location.h"
#include "model/process.h"
#include "model/region.h"
#include "model/system.h"
#include "model/tables.h"
#include "zones/dbm.h"

namespace {

// One process of four locations over clocks x, y, z and integers a, b.
struct Model
{
    Model()
    {
        // The tables are global, so they are cleared first. t(0) is declared first, so x, y and z
        // are clocks 1 to 3 and zones have dimension 4.
        clearModelTables();
        ClockInfo::addClock("t(0)");
        ClockInfo::addClock("x");
        ClockInfo::addClock("y");
        ClockInfo::addClock("z");
        VariableInfo::integers().add("a", 0, 1000000, 0);
        VariableInfo::integers().add("b", 0, 1000, 0);
        system = ObjectHandle<System>(new System(1, 4));
        ObjectHandle<Process> p(new Process(4, "P"));
        const char* names[] = {"A", "B", "C", "D"};
        for (int n = 0; n < 4; ++n)
            p->setLocation(n, system->locations.add(0, n, names[n], false, false));
        p->initial = p->locations[0];
        system->setProcess(0, p);
        state = system->allocateState();
        state->setLocation(0, system->locations.at(0));
        state->storeFlag = 1;
        state->traceHandle = -1;
    }
    ~Model() { state->release(); }

    // State number i: a location, a, b and a zone bounded by i.
    GlobalState* make(int i)
    {
        // Every call rewrites and returns the same state object, so a caller sees only the latest
        // number. For i = 37 this gives location B, a = 2, b = 2, clock 1 bounded against clock 0
        // by 5, and clock 2 bounded strictly against clock 3 by 2.
        state->setLocation(0, system->locations.at(i % 4));
        state->integers->set(0, i / 16);
        state->integers->set(1, i % 7);
        zone_init(state->zone->raw(), 4);
        region::constrain(state->zone, 1, 0, i % 16, false);
        region::constrain(state->zone, 2, 3, i % 5, true);
        return state;
    }

    ObjectHandle<System> system;
    GlobalState* state;
};

void BM_DBMStateSetInsert(benchmark::State& st)
{
    Model m;
    const int n = static_cast<int>(st.range(0));
    for (auto _ : st) {
        // A fresh set is made each run and deleted at its end, so every run inserts n states into
        // an empty set. a = i / 16 stays within its range of 0 to 1000000 even for n = 100000.
        StateSet<void const*>* set = createDBMStateSet();
        set->setProperty(PropertyKey::SYSTEM, m.system.get());
        void const* key = nullptr;
        for (int i = 0; i < n; ++i)
            benchmark::DoNotOptimize(set->insert(m.make(i), false, &key, false));
        delete set;
    }
    st.SetItemsProcessed(st.iterations() * n);
}
BENCHMARK(BM_DBMStateSetInsert)->Arg(1000)->Arg(100000);

void BM_PassedWaitingListPushGet(benchmark::State& st)
{
    Model m;
    const int n = static_cast<int>(st.range(0));
    // This one state, allocated outside the loop, receives each state taken from the list and is
    // released after all runs.
    GlobalState* into = m.system->allocateState();
    for (auto _ : st) {
        PassedWaitingList* list = createSimplePassedWaitingList(OrderKind::Queue, SetKind::Dbm);
        list->setProperty(PropertyKey::SYSTEM, m.system.get());
        list->start();
        for (int i = 0; i < n; ++i)
            list->push(m.make(i));
        GlobalStateReference* ref = nullptr;
        // Drains the list until get returns false; each reference is copied into into and then
        // released.
        while (list->get(ref)) {
            ref->get(into);
            ref->release(false);
        }
        delete list;
    }
    into->release();
    st.SetItemsProcessed(st.iterations() * n);
}
BENCHMARK(BM_PassedWaitingListPushGet)->Arg(10000);

void BM_BitStatePassedList(benchmark::State& st)
{
    Model m;
    BitStatePassedList list;
    // 1 << 24 is 16777216. The list is started once and kept over all runs.
    int32_t bits = 1 << 24;
    list.setProperty(PropertyKey::PASSEDSIZE, &bits);
    list.start();
    int i = 0;
    // i keeps growing across runs, so consecutive pushes get different state numbers.
    for (auto _ : st)
        benchmark::DoNotOptimize(list.push(m.make(i++)));
}
BENCHMARK(BM_BitStatePassedList);

}  // namespace
