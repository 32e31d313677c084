/*
 * Measures closure, inclusion tests, packing and unpacking of zone matrices of dimension 5, 10 and
 * 20. openZone builds a reproducible unclosed matrix, and closedZone closes it. Each benchmark
 * prepares its inputs before the timed loop, so only the operation is measured. Packing draws its
 * memory from one ReusedBlock so that heap allocation stays out of the timing.
 */
#include "zones/dbm.h"
#include "zones/packed.h"

#include <benchmark/benchmark.h>

#include <cstdint>
#include <random>
#include <vector>

namespace {

// An unclosed matrix of dimension dim: every clock bounded above and below
// and a few random differences, the same on every run.
std::vector<RawBound> openZone(uint32_t dim)
{
    // Row-major, dim by dim: entry (i, j) sits at i * dim + j, so m[i * dim] is column 0 of row i
    // and m[i] is row 0, column i.
    std::vector<RawBound> m(dim * dim);
    zone_init(m.data(), dim);
    // Seeded with dim, so each dimension yields the same matrix on every run.
    std::mt19937 rng(dim);
    std::uniform_int_distribution<uint32_t> clock(1, dim - 1);
    std::uniform_int_distribution<int32_t> value(0, 20);
    for (uint32_t i = 1; i < dim; ++i) {
        m[i * dim] = zone_bound(40 + value(rng), true);
        // Integer division truncates toward zero: a draw of 13 gives -13 / 4 = -3, so these
        // entries range from 0 down to -5.
        m[i] = zone_bound(-value(rng) / 4, true);
    }
    for (uint32_t n = 0; n < dim; ++n) {
        const uint32_t i = clock(rng), j = clock(rng);
        // Draws with i == j are skipped, so at most dim differences are set and the diagonal keeps
        // what zone_init gave it.
        if (i != j)
            m[i * dim + j] = zone_bound(value(rng), n % 2 == 0);
    }
    return m;
}

std::vector<RawBound> closedZone(uint32_t dim)
{
    std::vector<RawBound> m = openZone(dim);
    zone_close(m.data(), dim);
    return m;
}

void BM_ZoneClose(benchmark::State& state)
{
    const uint32_t dim = static_cast<uint32_t>(state.range(0));
    const std::vector<RawBound> open = openZone(dim);
    std::vector<RawBound> m(open.size());
    for (auto _ : state) {
        // zone_close works on m in place, so the unclosed input is copied back each iteration; m
        // already has the right size, so the copy reuses its storage.
        m = open;
        benchmark::DoNotOptimize(zone_close(m.data(), dim));
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_ZoneClose)->Arg(5)->Arg(10)->Arg(20);

// Equal matrices: the comparison runs over every entry.
void BM_ZoneRelationEqual(benchmark::State& state)
{
    const uint32_t dim = static_cast<uint32_t>(state.range(0));
    const std::vector<RawBound> a = closedZone(dim), b = a;
    for (auto _ : state)
        benchmark::DoNotOptimize(zone_relation(a.data(), b.data(), dim));
}
BENCHMARK(BM_ZoneRelationEqual)->Arg(5)->Arg(10)->Arg(20);

// A matrix and its delayed copy: a subset, found after the whole scan.
void BM_ZoneRelationSubset(benchmark::State& state)
{
    const uint32_t dim = static_cast<uint32_t>(state.range(0));
    const std::vector<RawBound> a = closedZone(dim);
    std::vector<RawBound> b = a;
    zone_delay(b.data(), dim);
    for (auto _ : state)
        benchmark::DoNotOptimize(zone_relation(a.data(), b.data(), dim));
}
BENCHMARK(BM_ZoneRelationSubset)->Arg(5)->Arg(10)->Arg(20);

// One reusable block, so that the heap stays out of the measurement.
struct ReusedBlock
{
    std::vector<int32_t> words;
    // Grows the vector only when a larger block is asked for, so after the first call every
    // allocation returns the same storage.
    static int32_t* allocate(uint32_t nwords, void* context)
    {
        auto* self = static_cast<ReusedBlock*>(context);
        if (self->words.size() < nwords)
            self->words.resize(nwords);
        return self->words.data();
    }
    static void deallocate(int32_t*, uint32_t, void*) {}
};

// range(1): 1 for the minimal forms with short values, 0 for the full form.
void BM_ZonePack(benchmark::State& state)
{
    const uint32_t dim = static_cast<uint32_t>(state.range(0));
    const bool minimal = state.range(1) != 0;
    const std::vector<RawBound> m = closedZone(dim);
    ReusedBlock block;
    for (auto _ : state) {
        benchmark::DoNotOptimize(
            zone_pack(m.data(), dim, minimal, minimal, &block, ReusedBlock::allocate, ReusedBlock::deallocate, 0));
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_ZonePack)->ArgsProduct({{5, 10, 20}, {0, 1}});

void BM_ZoneUnpack(benchmark::State& state)
{
    const uint32_t dim = static_cast<uint32_t>(state.range(0));
    const bool minimal = state.range(1) != 0;
    const std::vector<RawBound> m = closedZone(dim);
    ReusedBlock block;
    const uint32_t* packed =
        zone_pack(m.data(), dim, minimal, minimal, &block, ReusedBlock::allocate, ReusedBlock::deallocate, 0);
    std::vector<RawBound> out(m.size());
    for (auto _ : state) {
        benchmark::DoNotOptimize(zone_unpack(out.data(), packed));
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_ZoneUnpack)->ArgsProduct({{5, 10, 20}, {0, 1}});

}  // namespace
