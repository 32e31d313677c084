/*
 * Times unions and differences of zones in the decision-diagram package. Sixteen random nonempty
 * zones are made once from a fixed seed. In each run the first eight are joined into one set and
 * the last eight are subtracted from it, with dd_reduce after every step. The package is started
 * and given its clocks before any zone becomes a handle, and it is stopped after the timed loop.
 */
#include <benchmark/benchmark.h>

#include <random>
#include <vector>

#include "diagrams/handle.h"
#include "zones/dbm.h"

namespace {

std::vector<RawBound> randomZone(std::mt19937& rng, uint32_t dim)
{
    // Retries until all 2 * dim random constraints leave the zone feasible. A pair with i == j is
    // skipped, and bounds run from -10 to 29 because the unsigned rng() % 40 lies in 0 to 39.
    for (;;) {
        std::vector<RawBound> z(dim * dim);
        zone_init(z.data(), dim);
        bool ok = true;
        for (uint32_t c = 0; c < 2 * dim && ok; ++c) {
            uint32_t i = rng() % dim, j = rng() % dim;
            if (i != j)
                ok = zone_constrain(z.data(), dim, i, j, static_cast<RawBound>(rng() % 40) - 10);
        }
        if (ok)
            return z;
    }
}

// A union of zones minus other zones, reduced after every step (unreduced
// combinations grow with their infeasible paths).
void BM_UnionMinusReduce(benchmark::State& state)
{
    const uint32_t dim = static_cast<uint32_t>(state.range(0));
    dd_startPackage(64, 10000, 10000);
    dd_setCollectHook(nullptr);
    dd_setRehashHook(nullptr);
    dd_addClocks(static_cast<int>(dim));
    // The fixed seed gives the same sixteen zones on every benchmark run.
    std::mt19937 rng(1);
    std::vector<std::vector<RawBound>> zones;
    for (int k = 0; k < 16; ++k)
        zones.push_back(randomZone(rng, dim));
    for (auto _ : state) {
        CddHandle set(dd_false);
        for (int k = 0; k < 8; ++k) {
            CddHandle z(zones[k].data(), dim);
            // By De Morgan, not(not set and not z) is set or z, so this adds zone k to the union.
            set = dd_not(dd_apply(dd_not(set), dd_not(z), CddOp::And));
            set = dd_reduce(set);
        }
        for (int k = 8; k < 16; ++k) {
            CddHandle z(zones[k].data(), dim);
            set = dd_apply(set, dd_not(z), CddOp::And);
            set = dd_reduce(set);
        }
        benchmark::DoNotOptimize(set.get());
    }
    dd_stopPackage();
}
BENCHMARK(BM_UnionMinusReduce)->Arg(4)->Arg(8)->Arg(12);

}  // namespace
