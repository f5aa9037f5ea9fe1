// SPDX-License-Identifier: MIT
#pragma once

// Which variant of a transform runs: the CRC-32, SHA-256 and keystream XOR
// each have CPU-specific variants. The best one this CPU runs is chosen on
// first use; tests and benchmarks may force another.

#include <atomic>

namespace digest {

template <typename Impl, typename Fn>
class VariantChoice {
public:
    // variant: the function of an Impl (nullptr where this build has none);
    // available: whether this CPU runs it; best: the one to use.
    constexpr VariantChoice(Fn (*variant)(Impl), bool (*available)(Impl), Impl (*best)())
        : m_variant(variant), m_available(available), m_best(best)
    {
    }

    // The function in use.
    Fn fn()
    {
        Fn f = m_fn.load(std::memory_order_relaxed);
        if (f != nullptr) return f;
        use_best();
        return m_fn.load(std::memory_order_relaxed);
    }

    Impl impl()
    {
        fn();
        return m_impl.load(std::memory_order_relaxed);
    }

    // False when this CPU (or this build) cannot run impl.
    bool set(Impl impl)
    {
        const Fn f = m_variant(impl);
        if (f == nullptr || !m_available(impl)) return false;
        m_impl.store(impl, std::memory_order_relaxed);
        m_fn.store(f, std::memory_order_relaxed);
        return true;
    }

    void use_best() { set(m_best()); }

private:
    Fn (*m_variant)(Impl);
    bool (*m_available)(Impl);
    Impl (*m_best)();
    std::atomic<Fn> m_fn{nullptr};
    std::atomic<Impl> m_impl{};
};

}  // namespace digest
