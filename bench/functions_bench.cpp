// The differential test of random functions (tests/model/functioncheck.h)
// on many more programs than the unit tests run: every program is compiled
// and read through an update, guards, an invariant and properties, and
// compared with the test's own interpreter.  A disagreement stops the run
// with the seed and the difference.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <string>

#include "model/functioncheck.h"

namespace {

void BM_RandomFunctionsAgree(benchmark::State& state)
{
    const uint32_t programs = static_cast<uint32_t>(state.range(0));
    randomfunctions::Tally tally;
    for (auto _ : state) {
        // Seeds past those of the unit tests.
        for (uint32_t seed = 100000; seed < 100000 + programs; ++seed) {
            randomfunctions::Check check(seed, tally);
            std::string failure = check.run();
            if (!failure.empty()) {
                state.SkipWithError(("seed " + std::to_string(seed) + ": " + failure).c_str());
                clearModelTables();
                return;
            }
        }
    }
    clearModelTables();
    state.counters["programs"] = tally.programs;
    state.counters["updates"] = tally.updates;
    state.counters["failing updates"] = tally.updateErrors;
    state.counters["guards"] = tally.guards;
    state.counters["invariants"] = tally.invariants;
    state.counters["properties"] = tally.properties;
    state.counters["refusals"] = tally.refusals;
    state.SetItemsProcessed(static_cast<int64_t>(tally.programs));
}
BENCHMARK(BM_RandomFunctionsAgree)->Arg(20000)->Iterations(1)->Unit(benchmark::kSecond);

}  // namespace
