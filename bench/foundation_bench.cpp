/*
 * Times the foundation word helpers, which hash, copy and compare arrays of 32-bit words, and
 * times the word allocator with and without a pool. Each benchmark takes its array length from the
 * argument and fills its arrays once, before the timed loop, with words(n). Byte counts are
 * iterations times n times 4, the size of an int32_t.
 */
#include "foundation/allocator.h"
#include "foundation/words.h"

#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

namespace {

std::vector<int32_t> words(int64_t n)
{
    std::vector<int32_t> w(static_cast<size_t>(n));
    for (size_t i = 0; i < w.size(); ++i) {
        // The product wraps in unsigned arithmetic and is truncated to 32 bits, so each index
        // always gets the same spread-out value.
        w[i] = static_cast<int32_t>(i * 2654435761u);
    }
    return w;
}

void BM_HashWords(benchmark::State& state)
{
    const auto w = words(state.range(0));
    uint32_t seed = 0;
    for (auto _ : state) {
        // Each hash is seeded with the previous result, so every call depends on the one before
        // it.
        seed = util_hashWords(w.data(), static_cast<uint32_t>(w.size()), seed);
        benchmark::DoNotOptimize(seed);
    }
    state.SetBytesProcessed(state.iterations() * state.range(0) * 4);
}
BENCHMARK(BM_HashWords)->Arg(4)->Arg(17)->Arg(64)->Arg(256);

void BM_CopyWords(benchmark::State& state)
{
    const auto src = words(state.range(0));
    std::vector<int32_t> dst(src.size());
    for (auto _ : state) {
        util_copyWords(dst.data(), src.data(), static_cast<uint32_t>(src.size()));
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(state.iterations() * state.range(0) * 4);
}
BENCHMARK(BM_CopyWords)->Arg(17)->Arg(64)->Arg(199);

void BM_EqualWords(benchmark::State& state)
{
    const auto a = words(state.range(0));
    // b is a copy of a, so the arrays compared are always equal.
    const auto b = a;
    for (auto _ : state) {
        benchmark::DoNotOptimize(util_equalWords(a.data(), b.data(), static_cast<uint32_t>(a.size())));
    }
    state.SetBytesProcessed(state.iterations() * state.range(0) * 4);
}
BENCHMARK(BM_EqualWords)->Arg(17)->Arg(64)->Arg(256);

void BM_WordAllocator(benchmark::State& state, bool pooled)
{
    DataAllocator pool;
    // The pooled variant passes the local pool as context to the pool functions; the heap variant
    // uses util_defaultWordAllocator.
    const WordAllocator wa =
        pooled ? WordAllocator{&pool, util_poolAllocate, util_poolDeallocate} : util_defaultWordAllocator;
    std::vector<int32_t*> blocks(64);
    for (auto _ : state) {
        for (size_t i = 0; i < blocks.size(); ++i) {
            // Sizes cycle through 8 to 12 words, and each block is freed with the size it was
            // allocated with.
            blocks[i] = wa.allocate(static_cast<uint32_t>(8 + i % 5), wa.context);
        }
        for (size_t i = 0; i < blocks.size(); ++i) {
            wa.deallocate(blocks[i], static_cast<uint32_t>(8 + i % 5), wa.context);
        }
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(blocks.size()));
}
BENCHMARK_CAPTURE(BM_WordAllocator, heap, false);
BENCHMARK_CAPTURE(BM_WordAllocator, pool, true);

}  // namespace
