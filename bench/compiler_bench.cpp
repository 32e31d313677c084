// Compiling loaded models and running the compiled code.
#include <benchmark/benchmark.h>

#include <memory>
#include <string>

#include "modellang/diagnostics.h"
#include "modellang/loader.h"
#include "modellang/system.h"
#include "model/commonbuilder.h"
#include "model/system.h"
#include "model/tables.h"
#include "model/transition.h"

namespace {

// n processes of a template with a guard, a synchronisation and an update.
std::string network(int n)
{
    // One template with a guard, a synchronisation and an update, followed by n instances and the
    // system line that lists them.
    std::string text = "chan c[4]; int[0,100] g; int a[8];\n"
                       "process T(const int id) { clock x; int[0,9] v;\n"
                       "  state A { x <= 10 }, B; init A;\n"
                       "  trans A -> B { guard x >= 2 && v < 9 && a[id % 8] == 0; sync c[id % 4]!; "
                       "assign v++, x = 0, g = (g + id) % 100; },\n"
                       "        B -> A { sync c[id % 4]?; assign a[id % 8] = v; }; }\n";
    std::string system = "system";
    for (int k = 0; k < n; ++k) {
        // Process k gets id k, so ids wrap onto the arrays. With n = 10, processes 0, 4 and 8
        // share c[0], and 0 and 8 share a[0].
        text += "P" + std::to_string(k) + " = T(" + std::to_string(k) + ");\n";
        // The first name takes no comma, so for n = 2 the last line reads "system P0, P1;".
        system += (k == 0 ? " P" : ", P") + std::to_string(k);
    }
    return text + system + ";";
}

void BM_CompileNetwork(benchmark::State& state)
{
    // The text is generated once, outside the loop; only loading and compiling repeat.
    std::string text = network(static_cast<int>(state.range(0)));
    for (auto _ : state) {
        // Clearing the global tables and loading run with the clock paused, so only the building
        // is timed, and every run loads into tables cleared just before it.
        state.PauseTiming();
        clearModelTables();
        auto model = std::make_unique<KLOB::TimedAutomataSystem>();
        KLOB::ErrorCollector errors;
        KLOB::loadModelText(text.c_str(), &errors, model.get(), true);
        state.ResumeTiming();
        ObjectHandle<CommonBuilder> builder(new CommonBuilder(model.get()));
        ObjectHandle<System> system = builder->build();
        benchmark::DoNotOptimize(system.get());
        // Releasing the system, the builder and the model is also untimed, in that order.
        state.PauseTiming();
        system.reset();
        builder.reset();
        model.reset();
        state.ResumeTiming();
    }
}
BENCHMARK(BM_CompileNetwork)->Arg(10)->Arg(100);

void BM_RunCompiledUpdate(benchmark::State& state)
{
    // Setup is untimed: four processes are loaded and built once, and only the one update runs in
    // the loop.
    clearModelTables();
    std::string text = network(4);
    auto model = std::make_unique<KLOB::TimedAutomataSystem>();
    KLOB::ErrorCollector errors;
    KLOB::loadModelText(text.c_str(), &errors, model.get(), true);
    ObjectHandle<CommonBuilder> builder(new CommonBuilder(model.get()));
    ObjectHandle<System> system = builder->build();
    GlobalState* s = system->getInitialState();
    // This is the second transition of the process at index 1, in the order getTransitions gives
    // them.
    const Transition& edge = *system->getProcess(1)->getTransitions()[1];
    // Every run updates the same state without resetting it, so each run starts from the values
    // the previous one left.
    for (auto _ : state)
        edge.applyUpdate(s);
    s->release();
}
BENCHMARK(BM_RunCompiledUpdate);

}  // namespace
