#pragma once
// Conveniences for kernel modules written in C++: thread iteration over a group
// range, bounds-checked buffer access and typed root constants. Header only; a
// kernel module includes this and kernel_abi.h and nothing else of the device.

#include <cstdint>
#include <cstring>

#include "platform/sgpu/kernel_abi.h"

namespace sgpu_kernel {

struct Thread {
    std::uint32_t id[3];    // dispatch thread id
    std::uint32_t group[3]; // group id
    std::uint32_t local[3]; // thread id within the group
    std::uint32_t localIndex;
};

// Calls fn(const Thread&) for every thread of the groups in range, group by group,
// threads of one group in order (so a group's threads may share state through the caller).
template <typename Fn>
inline void forEachThread(const SgpuDispatch* d, const SgpuGroupRange* g, Fn&& fn) {
    Thread t;
    for (std::uint32_t gz = g->begin[2]; gz < g->end[2]; ++gz)
        for (std::uint32_t gy = g->begin[1]; gy < g->end[1]; ++gy)
            for (std::uint32_t gx = g->begin[0]; gx < g->end[0]; ++gx) {
                t.group[0] = gx;
                t.group[1] = gy;
                t.group[2] = gz;
                t.localIndex = 0;
                for (std::uint32_t lz = 0; lz < d->groupSize[2]; ++lz)
                    for (std::uint32_t ly = 0; ly < d->groupSize[1]; ++ly)
                        for (std::uint32_t lx = 0; lx < d->groupSize[0]; ++lx, ++t.localIndex) {
                            t.local[0] = lx;
                            t.local[1] = ly;
                            t.local[2] = lz;
                            t.id[0] = gx * d->groupSize[0] + lx;
                            t.id[1] = gy * d->groupSize[1] + ly;
                            t.id[2] = gz * d->groupSize[2] + lz;
                            fn(static_cast<const Thread&>(t));
                        }
            }
}

// The views of the manifest's binding i (count as the manifest declares).
inline const SgpuView* binding(const SgpuDispatch* d, std::uint32_t i) { return d->bindings[i]; }

// Elements of type T in a buffer view (0 for null views).
template <typename T>
inline std::uint64_t elementCount(const SgpuView* v) {
    return v && v->data ? v->size / sizeof(T) : 0;
}

// Reads element i, or T{} outside the view (as a null or out-of-range read gives zero).
template <typename T>
inline T load(const SgpuView* v, std::uint64_t i) {
    T out{};
    if (i < elementCount<T>(v)) std::memcpy(&out, v->data + i * sizeof(T), sizeof(T));
    return out;
}

// Writes element i; writes outside the view are dropped.
template <typename T>
inline void store(const SgpuView* v, std::uint64_t i, const T& value) {
    if (i < elementCount<T>(v)) std::memcpy(v->data + i * sizeof(T), &value, sizeof(T));
}

// Root constants or a constant buffer as a record (zero-filled past the bound bytes).
template <typename T>
inline T constants(const SgpuView* v) {
    T out{};
    if (v && v->data) std::memcpy(&out, v->data, v->size < sizeof(T) ? v->size : sizeof(T));
    return out;
}

} // namespace sgpu_kernel
