// SHA-256 throughput over buffers of several sizes, fed the way the idblock
// builder feeds it (DoHash256: pieces of at most 256 KiB).

#include <benchmark/benchmark.h>

#include "bench_data.h"

#include <cstdint>
#include <vector>

#include "digest/sha2.h"
#include "idblock/new_idb.h"

namespace {

void BM_Sha256(benchmark::State& state)
{
    std::vector<unsigned char> data = buffer_of(static_cast<std::size_t>(state.range(0)));
    unsigned char digest[32];
    for (auto _ : state) {
        sha256(digest, data.data(), data.size());
        benchmark::DoNotOptimize(digest);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * state.range(0));
}
BENCHMARK(BM_Sha256)->Arg(1 << 10)->Arg(64 << 10)->Arg(16 << 20);

void BM_DoHash256(benchmark::State& state)
{
    std::vector<unsigned char> data = buffer_of(static_cast<std::size_t>(state.range(0)));
    unsigned char digest[32];
    for (auto _ : state) {
        DoHash256(digest, data.data(), data.size());
        benchmark::DoNotOptimize(digest);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * state.range(0));
}
BENCHMARK(BM_DoHash256)->Arg(16 << 20);

}  // namespace

BENCHMARK_MAIN();
