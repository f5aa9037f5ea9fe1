// Throughput of the two transforms every image byte goes through: the
// CRC-32 of the trailer and the RC4 scrambling (one stream for 471/472
// entries, independent 512-byte blocks for loader entries).

#include <benchmark/benchmark.h>

#include "bench_data.h"

#include <cstdint>
#include <vector>

#include "digest/crc32.h"
#include "digest/rc4.h"

namespace {

void BM_Crc32(benchmark::State& state)
{
    std::vector<unsigned char> data = buffer_of(static_cast<std::size_t>(state.range(0)));
    for (auto _ : state) {
        benchmark::DoNotOptimize(CRC_32(data.data(), static_cast<unsigned int>(data.size())));
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * state.range(0));
}
BENCHMARK(BM_Crc32)->Arg(64 << 10)->Arg(16 << 20);

void BM_Rc4Whole(benchmark::State& state)
{
    std::vector<unsigned char> data = buffer_of(static_cast<std::size_t>(state.range(0)));
    for (auto _ : state) {
        P_RC4(data.data(), static_cast<unsigned int>(data.size()));
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * state.range(0));
}
BENCHMARK(BM_Rc4Whole)->Arg(64 << 10)->Arg(16 << 20);

void BM_Rc4Blocks(benchmark::State& state)
{
    std::vector<unsigned char> data = buffer_of(static_cast<std::size_t>(state.range(0)));
    for (auto _ : state) {
        P_RC4_blocks(data.data(), data.size());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * state.range(0));
}
BENCHMARK(BM_Rc4Blocks)->Arg(64 << 10)->Arg(16 << 20);

}  // namespace

BENCHMARK_MAIN();
