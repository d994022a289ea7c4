#pragma once
// The fog in-scatter pass: all the light that reaches the camera by a collision in the fog,
// estimated once per cell of a coarser grid than the image and kept in a buffer of two
// levels, which the interactive fog trace (-fogi) adds to its pixels; the trace's own rays
// never collide, they take the fog's transmittance.
//
// The option word (kernels/frame/frame_contract.h, root constant 23) packs the frame's
// parity (bit 0), whether the buffer's history may be used (bit 1), the fine level's cell
// size 2^block (bits 2-3), the coarse level's 2^coarse (bits 4-6), the depth of the pass's
// paths (bits 7-10), 2^samples paths per cell and frame (bits 11-12), which level a
// dispatch writes (bit 13), no coarse level (bit 14) and the glass bit (bit 15).
//
// Each cell holds two banks of four floats, the running mean's colour and its count; a
// frame writes the bank of its parity from the other one (the last frame's) when the
// history is usable and reads it in the trace. The mean runs over at most kHistory frames
// and then blends each new frame in by 1 / kHistory, so that a moving view does not smear.
//
// With the coarse level (the default) the fine level takes the light sample of a collision
// made on the camera ray and the coarse level the path that goes on from it by the phase
// function, and the paths that meet the fog only past a surface (fog_vertex.h): with the
// trace they add up to what the -fog kernels estimate. Without it the fine level takes all.

#include <cstdint>
#include <cstring>

#include "kernels/shading/vec.h"
#include "platform/sgpu/kernel_abi.h"

namespace path::fog {

struct PassOptions {
    std::uint32_t parity = 0, block = 0, coarse = 1, depth = 0, samples = 0;
    bool history = false, coarseLevel = false, paths = true, glass = false;

    static PassOptions fromWord(std::uint32_t w) {
        PassOptions o;
        o.parity = w & 1u;
        o.history = (w & 2u) != 0;
        o.block = (w >> 2) & 3u;
        o.coarse = (w >> 4) & 7u;
        o.depth = (w >> 7) & 15u;
        o.samples = (w >> 11) & 3u;
        o.coarseLevel = (w & (1u << 13)) != 0;
        o.paths = (w & (1u << 14)) == 0;
        o.glass = (w & (1u << 15)) != 0;
        return o;
    }
};

inline constexpr std::uint32_t kCellBytes = 32;
inline constexpr float kHistory = 8;

struct PassView {
    bool on = false;
    PassOptions o;
    std::uint8_t* data = nullptr;
    std::uint64_t cells = 0;
    std::uint32_t fineW = 0, fineH = 0, coarseW = 0, coarseH = 0;

    static std::uint32_t levelSize(std::uint32_t n, std::uint32_t shift) { return (n + (1u << shift) - 1) >> shift; }

    void open(const SgpuView* buffer, const SgpuView* word, std::uint32_t width, std::uint32_t height) {
        if (!buffer || !buffer->data || !word || !word->data || word->size < 4) return;
        std::uint32_t w = 0;
        std::memcpy(&w, word->data, 4);
        o = PassOptions::fromWord(w);
        fineW = levelSize(width, o.block), fineH = levelSize(height, o.block);
        coarseW = levelSize(width, o.coarse), coarseH = levelSize(height, o.coarse);
        data = buffer->data;
        cells = buffer->size / kCellBytes;
        on = cells >= std::uint64_t(fineW) * fineH + std::uint64_t(coarseW) * coarseH;
    }

    // The level this dispatch writes: its grid, cell shift and first cell.
    std::uint32_t gridW() const { return o.coarseLevel ? coarseW : fineW; }
    std::uint32_t gridH() const { return o.coarseLevel ? coarseH : fineH; }
    std::uint32_t shift() const { return o.coarseLevel ? o.coarse : o.block; }
    std::uint64_t first() const { return o.coarseLevel ? std::uint64_t(fineW) * fineH : 0; }

    float* bank(std::uint64_t cell, std::uint32_t parity) const {
        return reinterpret_cast<float*>(data + cell * kCellBytes) + 4 * (parity & 1u);
    }

    // What the pass left for pixel (x, y): the fine cell's, and the coarse cell's with it.
    shading::V3 inscatter(std::uint32_t x, std::uint32_t y) const {
        if (!on) return {};
        const float* f = bank(std::uint64_t(y >> o.block) * fineW + (x >> o.block), o.parity);
        shading::V3 v{f[0], f[1], f[2]};
        if (o.paths) {
            const float* c = bank(std::uint64_t(fineW) * fineH + std::uint64_t(y >> o.coarse) * coarseW + (x >> o.coarse), o.parity);
            v = v + shading::V3{c[0], c[1], c[2]};
        }
        return shading::isFinite(v) ? v : shading::V3{};
    }

    // This frame's mean of cell (cx, cy) of the level being written.
    void write(std::uint32_t cx, std::uint32_t cy, shading::V3 mean) const {
        const std::uint64_t cell = first() + std::uint64_t(cy) * gridW() + cx;
        if (!shading::isFinite(mean)) mean = {};
        const float* last = bank(cell, o.parity ^ 1u);
        const float n = o.history && last[3] >= 1 ? (last[3] + 1 < kHistory ? last[3] + 1 : kHistory) : 1.0f;
        float* out = bank(cell, o.parity);
        const float kept[3] = {n > 1 ? last[0] : 0.0f, n > 1 ? last[1] : 0.0f, n > 1 ? last[2] : 0.0f};
        const float m[3] = {mean.x, mean.y, mean.z};
        for (int c = 0; c < 3; ++c) out[c] = kept[c] + (m[c] - kept[c]) / n;
        out[3] = n;
    }
};

}  // namespace path::fog
