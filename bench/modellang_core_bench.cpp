/*
 * Times the model language's expression handles: building and releasing a long left-nested sum,
 * printing one, and finding the range of the last constant in a chain. Every expression uses the
 * one source position here. The sums are built on a symbol x added to a fresh scope, and the chain
 * is built on the globals of a fresh system.
 */
#include <benchmark/benchmark.h>

#include <string>

#include "modellang/interpreter.h"
#include "modellang/system.h"

using namespace KLOB;

namespace {
const SourcePosition here{1, 1, 1, 2};

ExpressionHandle longSum(const SymbolHandle& x, int terms)
{
    // Builds x + 1 + 2 + ... + (terms - 1) nested to the left, every node of type int; terms = 3
    // gives (x + 1) + 2.
    ExpressionHandle sum = ExpressionHandle::createIdentifier(here, x);
    for (int i = 1; i < terms; ++i)
        sum = ExpressionHandle::createBinary(here, KindPlus, sum, ExpressionHandle::createConstant(here, i),
                                             TypeHandle::intBase());
    return sum;
}
}

// Building and releasing a long sum, as the parser does for long guards.
static void BM_BuildAndReleaseSum(benchmark::State& state)
{
    ScopeHandle scope = ScopeHandle::createScope();
    SymbolHandle x = scope.addSymbol("x", TypeHandle::intBase(), nullptr);
    for (auto _ : state) {
        // The sum leaves scope at the end of each iteration, so both building and releasing are
        // timed.
        ExpressionHandle sum = longSum(x, int(state.range(0)));
        benchmark::DoNotOptimize(sum);
    }
}
BENCHMARK(BM_BuildAndReleaseSum)->Arg(1000)->Arg(100000);

static void BM_PrintSum(benchmark::State& state)
{
    ScopeHandle scope = ScopeHandle::createScope();
    SymbolHandle x = scope.addSymbol("x", TypeHandle::intBase(), nullptr);
    // The sum is built once, outside the loop, so only toString is timed.
    ExpressionHandle sum = longSum(x, int(state.range(0)));
    for (auto _ : state)
        benchmark::DoNotOptimize(sum.toString());
}
BENCHMARK(BM_PrintSum)->Arg(1000)->Arg(10000)->Arg(30000)->Arg(100000);

// A chain of constants, each defined from the previous one twice.
static void BM_ConstantChain(benchmark::State& state)
{
    TimedAutomataSystem system;
    TypeHandle constInt = TypeHandle::intBase().setPrefix(true, PrefixConstant);
    SymbolHandle previous =
        system.addVariable(&system.getGlobals(), constInt, "c0", ExpressionHandle::createConstant(here, 1))->symbol;
    for (int i = 1; i < state.range(0); ++i) {
        ExpressionHandle p = ExpressionHandle::createIdentifier(here, previous);
        // c_i = (c_{i-1} + c_{i-1}) - c_{i-1}, so every constant equals 1. Each one names the one
        // before three times, so read without sharing, c_i would expand to 3^i leaves.
        ExpressionHandle twice =
            ExpressionHandle::createBinary(here, KindMinus, ExpressionHandle::createBinary(here, KindPlus, p, p), p);
        std::string name = "c";
        name += std::to_string(i);
        previous = system.addVariable(&system.getGlobals(), constInt, name, twice)->symbol;
    }
    ExpressionHandle last = ExpressionHandle::createIdentifier(here, previous);
    for (auto _ : state) {
        // A new evaluator is made each run, so no range found in one run is reused in the next.
        RangeEvaluator ranges(system);
        benchmark::DoNotOptimize(ranges.rangeOf(last));
    }
}
BENCHMARK(BM_ConstantChain)->Arg(40)->Arg(1000);
