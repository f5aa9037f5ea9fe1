// SPDX-License-Identifier: MIT
// Throughput of the two transforms every image byte goes through: the
// CRC-32 of the trailer (each variant this CPU runs) and the RC4 scrambling
// (one stream for 471/472 entries, independent 512-byte blocks for loader
// entries, both ending in the keystream XOR, each variant this CPU runs).

#include <benchmark/benchmark.h>

#include "bench_data.h"
#include "bench_variants.h"

#include <cstdint>
#include <vector>

#include "digest/crc32.h"
#include "digest/rc4.h"
#include "digest/xor.h"

namespace {

void BM_Crc32(benchmark::State& state, digest::Crc32Impl impl)
{
    digest::set_crc32_impl(impl);
    std::vector<unsigned char> data = buffer_of(static_cast<std::size_t>(state.range(0)));
    for (auto _ : state) {
        benchmark::DoNotOptimize(crc_32_update(0, data.data(), data.size()));
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * state.range(0));
    digest::use_best_crc32_impl();
}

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

// The same keystream continued over 1 MiB pieces, as a streamed pack uses it.
void BM_Rc4Stream(benchmark::State& state)
{
    std::vector<unsigned char> data = buffer_of(1 << 20);
    digest::Rc4Stream stream;
    for (auto _ : state) {
        stream.apply(data.data(), data.size());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * (1 << 20));
}
BENCHMARK(BM_Rc4Stream);

// The keystream XOR every RC4 transform ends in, per variant, over a buffer
// the size of the tool's pieces.
void BM_Xor(benchmark::State& state, digest::XorImpl impl)
{
    digest::set_xor_impl(impl);
    std::vector<unsigned char> data = buffer_of(static_cast<std::size_t>(state.range(0)));
    const std::vector<unsigned char> key = buffer_of(static_cast<std::size_t>(state.range(0)));
    for (auto _ : state) {
        digest::xor_into(data.data(), key.data(), data.size());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * state.range(0));
    digest::use_best_xor_impl();
}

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

int main(int argc, char** argv)
{
    register_variants("BM_Crc32", digest::kCrc32Impls, digest::crc32_impl_available, digest::crc32_impl_name, BM_Crc32,
                      {4 << 10, 64 << 10, 1 << 20, 16 << 20});
    register_variants("BM_Xor", digest::kXorImpls, digest::xor_impl_available, digest::xor_impl_name, BM_Xor,
                      {512, 256 << 10});
    return run_benchmarks(argc, argv);
}
