// Throughput of the scanner and parser on a large declaration text, with a
// builder that does nothing but answer type names, and of the expression
// builder on long expressions.
#include <benchmark/benchmark.h>

#include <string>

#include "modellang/expressionbuilder.h"
#include "modellang/parser.h"

namespace {

// Only "int" is a type name here, so each generated line starts a declaration only at its leading
// word; every other callback just bumps calls, which keeps building work out of the timing.
class CountingBuilder : public KLOB::AbstractBuilder
{
public:
    bool isTypeName(const char* name) override { return std::string(name) == "int"; }
    void pushNamedType(int32_t, const char*, int32_t) override { ++calls; }
    void declareVariable(const char*, int32_t, bool) override { ++calls; }
    void endVariableDeclaration() override { ++calls; }
    void pushIdentifier(const char*) override { ++calls; }
    void pushInteger(int32_t) override { ++calls; }
    void makeBinary(int32_t) override { ++calls; }
    long calls = 0;
};

void BM_ParseDeclarations(benchmark::State& state)
{
    std::string text;
    for (int i = 0; i < state.range(0); ++i)
        text += "int v" + std::to_string(i) + " = a * " + std::to_string(i) + " + b; // comment\n";
    CountingBuilder builder;
    for (auto _ : state) {
        KLOB::ErrorCollector errors;
        benchmark::DoNotOptimize(KLOB::readModelText(text.c_str(), &builder, &errors, true, KLOB::ParseDeclarations));
    }
    // Iterations times text length, so the report shows parsing throughput in bytes per second.
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(text.size()));
}
BENCHMARK(BM_ParseDeclarations)->Arg(100)->Arg(10000);

void BM_BuildExpression(benchmark::State& state)
{
    KLOB::TimedAutomataSystem model;
    model.addVariable(&model.getGlobals(), KLOB::TypeHandle::intBase(), "x", KLOB::ExpressionHandle());
    std::string text = "x";
    for (int i = 0; i < state.range(0); ++i)
        text += " + x * " + std::to_string(i);
    KLOB::ExpressionBuilder builder(&model);
    for (auto _ : state) {
        KLOB::ErrorCollector errors;
        KLOB::readModelText(text.c_str(), &builder, &errors, true, KLOB::ParseExpression);
        // Each parse leaves its expression on the builder's stack, and popping it keeps the stack
        // at the same depth over all iterations.
        builder.expressionStack().pop();
    }
}
BENCHMARK(BM_BuildExpression)->Arg(1000);

}  // namespace
