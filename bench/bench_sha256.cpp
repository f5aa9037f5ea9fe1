// SPDX-License-Identifier: MIT
// SHA-256 throughput for each compression variant this CPU runs, over
// buffers of several sizes, and fed the way the idblock builder feeds it
// (DoHash256: pieces of at most 256 KiB). Compare with
// `openssl speed -evp sha256` on the same machine.

#include <benchmark/benchmark.h>

#include "digest/fixed_api.h"
#include "bench_data.h"
#include "bench_variants.h"

#include <cstdint>
#include <vector>

#include "digest/sha2.h"
#include "idblock/new_idb.h"

namespace {

void BM_Sha256(benchmark::State& state, digest::Sha256Impl impl)
{
    digest::set_sha256_impl(impl);
    std::vector<unsigned char> data = buffer_of(static_cast<std::size_t>(state.range(0)));
    unsigned char digest[32];
    for (auto _ : state) {
        sha256(digest, data.data(), data.size());
        benchmark::DoNotOptimize(digest);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * state.range(0));
    digest::use_best_sha256_impl();
}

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

int main(int argc, char** argv)
{
    register_variants("BM_Sha256", digest::kSha256Impls, digest::sha256_impl_available, digest::sha256_impl_name,
                      BM_Sha256, {1 << 10, 16 << 10, 16 << 20});
    return run_benchmarks(argc, argv);
}
