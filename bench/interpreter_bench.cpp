// Compound assignments of records through the interpreter, on a compiled
// model.  The counter "allocations/run" counts calls of operator new during
// the timed runs divided by the runs: a run of the interpreter should
// allocate nothing.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdlib>
#include <new>
#include <string>

#include "engine/checkers/modelchecker.h"
#include "model/process.h"
#include "model/state.h"
#include "model/system.h"
#include "model/transition.h"
#include "modellang/diagnostics.h"
#include "modellang/loader.h"
#include "modellang/system.h"

namespace {

uint64_t allocations = 0;

}  // namespace

// Kept out of line, so that no call site sees malloc and free meet a
// new-expression.
[[gnu::noinline]] void* operator new(std::size_t n)
{
    ++allocations;
    if (void* p = std::malloc(n == 0 ? 1 : n))
        return p;
    throw std::bad_alloc();
}

[[gnu::noinline]] void operator delete(void* p) noexcept
{
    std::free(p);
}

[[gnu::noinline]] void operator delete(void* p, std::size_t) noexcept
{
    std::free(p);
}

namespace {

std::string model(const std::string& declarations, const std::string& update)
{
    return "<nta><declaration>" + declarations +
           "</declaration><template><name>P</name><location id=\"a\"><name>A</name></location>"
           "<init ref=\"a\"/><transition><source ref=\"a\"/><target ref=\"a\"/>"
           "<label kind=\"assignment\">" +
           update + "</label></transition></template><system>system P;</system></nta>";
}

// Records of arrays of records: 21 cells per record.
const std::string recordDeclarations = "typedef struct { int[0,100] v; int[0,100] w[4]; } Cell;"
                                       "typedef struct { Cell c[4]; int[0,100] k; } Rec;"
                                       "Rec r; Rec s; Rec t[3];";

// A record nested 40 deep: deeper than the fixed cursors of the interpreter.
std::string deepDeclarations()
{
    std::string text = "typedef struct { int[0,100] v; int[0,100] w; } D0;";
    for (int k = 1; k <= 40; ++k)
        text += "typedef struct { D" + std::to_string(k - 1) + " d; int[0,100] v; } D" + std::to_string(k) + ";";
    return text + "D40 r; D40 s;";
}

void runUpdate(benchmark::State& bench, const std::string& xml)
{
    KLOB::TimedAutomataSystem loaded;
    KLOB::ErrorCollector errors;
    if (!KLOB::loadXmlBuffer(xml.c_str(), &errors, &loaded, true) || errors.hasErrors()) {
        bench.SkipWithError("the model does not load");
        return;
    }
    ObjectHandle<VorlakSystem> compiled(new VorlakSystem(&loaded, false, false, false));
    ObjectHandle<System> system = compiled->getSystem();
    Expression* update = system->getProcess(0)->outgoing[0][0]->update.get();
    GlobalState* state = compiled->getInitialState();
    update->evaluate(state);
    const uint64_t before = allocations;
    for (auto _ : bench)
        benchmark::DoNotOptimize(update->evaluate(state));
    const uint64_t during = allocations - before;
    bench.counters["allocations/run"] =
        static_cast<double>(during) / static_cast<double>(bench.iterations() == 0 ? 1 : bench.iterations());
    state->release();
}

// Three record assignments of 21 cells each per run.
void BM_RecordAssignments(benchmark::State& bench)
{
    runUpdate(bench, model(recordDeclarations, "r = s, t[1] = r, s = t[2]"));
}
BENCHMARK(BM_RecordAssignments);

// One assignment of a record nested 40 deep (the cursors continue on the heap).
void BM_DeepRecordAssignment(benchmark::State& bench)
{
    runUpdate(bench, model(deepDeclarations(), "r = s"));
}
BENCHMARK(BM_DeepRecordAssignment);

}  // namespace
