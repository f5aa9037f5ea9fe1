// SPDX-License-Identifier: MIT
#pragma once

// What every benchmark program over CPU-specific variants does in main():
// registers a benchmark for each variant this CPU runs, then runs them with
// the command line's options.

#include <benchmark/benchmark.h>

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <string>

// Registers bench(state, impl) as "<family>/<variant name>" for each of
// impls the CPU runs, once for each size.
template <typename Impl, std::size_t N>
void register_variants(const std::string& family, const Impl (&impls)[N], bool (*available)(Impl),
                       const char* (*name)(Impl), void (*bench)(benchmark::State&, Impl),
                       std::initializer_list<std::int64_t> sizes)
{
    for (const Impl impl : impls) {
        if (!available(impl)) continue;
        auto* registered = benchmark::RegisterBenchmark((family + "/" + name(impl)).c_str(), bench, impl);
        for (const std::int64_t size : sizes) registered->Arg(size);
    }
}

// Runs the registered benchmarks; 1 for an option it does not know.
inline int run_benchmarks(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
