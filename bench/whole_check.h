// Whole verifications for the benchmarks: checkEachIteration loads a model
// once and checks one property per iteration (with some trace), ending the
// benchmark on another verdict than the expected one (header only).
#ifndef BENCH_WHOLE_CHECK_H
#define BENCH_WHOLE_CHECK_H

#include <benchmark/benchmark.h>

#include <string>

#include "engine/test_job.h"  // tests/engine
#include "engine/checkers/modelchecker.h"
#include "model/propertybuilder.h"
#include "modellang/diagnostics.h"
#include "modellang/loader.h"
#include "modellang/system.h"

// Loads the model and checks the property once per iteration, with some
// trace; another verdict than the expected one ends the benchmark.
inline void checkEachIteration(benchmark::State& state, const std::string& xml, const std::string& property,
                               JobResult expected, int representation = 1)
{
    KLOB::TimedAutomataSystem loaded;
    KLOB::ErrorCollector errors;
    if (!KLOB::loadXmlBuffer(xml.c_str(), &errors, &loaded, true) || errors.hasErrors()) {
        state.SkipWithError("the model does not load");
        return;
    }
    CheckerOptions options;
    options.trace = 1;
    options.representation = representation;
    ModelChecker checker(&loaded, options);
    ObjectHandle<PropertyBuilder> builder = checker.createPropertyBuilder();
    builder->readText(property.c_str());
    if (builder->hasErrors() || builder->getProperties().size() != 1) {
        state.SkipWithError("the property does not compile");
        return;
    }
    const PropertyEntry entry = builder->getProperties().front();
    for (auto _ : state) {
        TestJob job(&checker, entry);
        checker.check(&job);
        if (job.result != expected) {
            state.SkipWithError(("unexpected verdict " + std::to_string(job.result)).c_str());
            return;
        }
    }
}

#endif
