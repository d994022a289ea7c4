#pragma once
// Importance sampling of an environment table: Walker's alias method in Vose's arrangement
// over luminance times solid angle, mixed with 1 % uniform sampling by solid angle.

#include <cstdint>
#include <memory>
#include <new>
#include <type_traits>
#include <utility>
#include <vector>

namespace sky {

// An allocator whose vectors grow without writing what they grow by: for storage that is
// written in full afterwards, where zeroing it first would only be a second write.
template <class T>
struct UnwrittenAllocator : std::allocator<T> {
    template <class U>
    struct rebind {
        using other = UnwrittenAllocator<U>;
    };
    UnwrittenAllocator() = default;
    template <class U>
    UnwrittenAllocator(const UnwrittenAllocator<U>&) noexcept {}
    template <class U>
    void construct(U* p) noexcept(std::is_nothrow_default_constructible_v<U>) {
        ::new (static_cast<void*>(p)) U;
    }
    template <class U, class... Args>
    void construct(U* p, Args&&... args) {
        ::new (static_cast<void*>(p)) U(std::forward<Args>(args)...);
    }
};

// An alias table's words: one 16-byte entry per texel (alias, threshold, pdf per steradian,
// 0) as 32-bit words. Its build writes every word.
using AliasWords = std::vector<std::uint32_t, UnwrittenAllocator<std::uint32_t>>;

AliasWords buildEnvironmentAliasTable(const std::vector<float>& table);

}  // namespace sky
