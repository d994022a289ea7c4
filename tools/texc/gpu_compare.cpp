/*
 * Encodes each selected layer on the CPU and on the GPU, compares the two results block by block,
 * then decodes both and measures each against the source texels. gpuCompare reads one layer at a
 * time into a reused buffer, builds its mip chain and hands it to compareChainEncoders, which
 * times both encoders and updates the counters. Colour layers come first, surface layers after
 * them if the session has a surface source. Errors and times add up over all layers and become
 * figures only in the JSON printed at the end.
 */
#include "tools/texc/gpu_compare.h"

#include "tools/texc/chain_codec.h"
#include "tools/texc/gpu_encoder.h"
#include "tools/texc/layer_encoders.h"
#include "tools/texc/quality_metrics.h"
#include "tools/texc/report_text.h"
#include "tools/texc/session_sources.h"
#include "tools/texc/texc_files.h"

#include <chrono>
#include <cstdio>
#include <cstring>
#include <stdexcept>
#include <string>

namespace texc {
namespace {

using Clock = std::chrono::steady_clock;

// Holds sums of squared error with their sample counts rather than finished figures, so each PSNR
// covers the pooled error of all layers and is not an average of per-layer values.
struct EncoderStats {
    double rgbSum = 0, rgbSamples = 0, alphaSum = 0, alphaSamples = 0, roughSum = 0, roughSamples = 0, encodeMs = 0;
    AngleStats normals;
};

// Totals over all chains of all formats. One differing block costs a chain its identical mark,
// while its other blocks still count as identical.
struct Counters {
    std::uint64_t chains = 0, identicalChains = 0, blocks = 0, identicalBlocks = 0;
};

// Both outputs get the same format, size and layout, levels back to back from the largest, so one
// byte offset names the same block in each. `levels` must not be empty, since its first side sizes
// the chain. A GPU failure throws before any counter moves.
void compareChainEncoders(Counters& n, EncoderStats& cpu, EncoderStats& gpu, int mode0, int modeRest, std::uint32_t format,
                          const std::vector<MipLevel>& levels, EncodedChain& cpuOut, EncodedChain& gpuOut) {
    const std::uint32_t size0 = levels[0].side;
    const std::uint64_t bytes = chainBytes(format, size0, static_cast<std::uint32_t>(levels.size()));
    cpuOut.format = gpuOut.format = format;
    cpuOut.blocks.assign(static_cast<std::size_t>(bytes), 0);
    gpuOut.blocks.assign(static_cast<std::size_t>(bytes), 0);
    auto t0 = Clock::now();
    std::uint64_t offset = 0;
    for (std::size_t i = 0; i < levels.size(); ++i) {
        encodeLevelCpu(i == 0 ? mode0 : modeRest, levels[i].texels.data(), levels[i].side, cpuOut.blocks.data() + offset);
        // A side that is no multiple of 4 still fills whole blocks: sides 8, 4, 2 and 1 give 4 + 1
        // + 1 + 1 = 7 blocks, or 56 bytes at 8 bytes a block.
        const std::uint64_t b = (levels[i].side + 3) / 4;
        offset += b * b * chainBlockBytes(format);
    }
    cpu.encodeMs += std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
    std::vector<GpuLevel> gl;
    for (const MipLevel& l : levels) gl.push_back(GpuLevel{l.texels.data(), l.side});
    // This time includes upload, submission, waiting and readback. The device set-up is not in it,
    // because gpuCompare has already triggered that.
    t0 = Clock::now();
    const bool ok = encodeChainGpu(mode0, modeRest, gl, gpuOut.blocks.data(), gpuOut.blocks.size());
    gpu.encodeMs += std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
    if (!ok) throw std::runtime_error("GPU encode failed");
    ++n.chains;
    const std::size_t block = chainBlockBytes(format);
    bool all = true;
    // Blocks are compared as encoded bytes, so two encodings that decode to the same colours but
    // differ in a bit count as different.
    for (std::size_t at = 0; at < cpuOut.blocks.size(); at += block) {
        ++n.blocks;
        const bool same = std::memcmp(cpuOut.blocks.data() + at, gpuOut.blocks.data() + at, block) == 0;
        n.identicalBlocks += same;
        all = all && same;
    }
    n.identicalChains += all;
}

std::string encoderStats(const char* name, const EncoderStats& s) {
    return std::string("\"") + name + "\": {\"psnr_rgb_allmips\": " + fixed(psnr(s.rgbSum, s.rgbSamples), 4) +
           ", \"psnr_alpha_mip0\": " + fixed(psnr(s.alphaSum, s.alphaSamples), 4) +
           ", \"normal_bc5_mean_deg\": " + fixed(s.normals.mean(), 4) +
           ", \"normal_bc5_p99_deg\": " + fixed(s.normals.percentile(0.99), 4) +
           ", \"normal_bc5_max_deg\": " + fixed(s.normals.max, 4) +
           ", \"rough_bc4_psnr\": " + fixed(psnr(s.roughSum, s.roughSamples), 4) +
           ", \"encode_ms\": " + fixed(s.encodeMs, 4) + "}";
}

// Channel i is byte i from the low end: for 0x80402010, channel 1 is 0x20 = 32. The result is
// signed so that differences may go below zero.
int ch(std::uint32_t t, int i) { return static_cast<int>((t >> (8 * i)) & 0xFF); }

}  // namespace

int gpuCompare(const std::filesystem::path& session, std::uint32_t layerLimit) {
    if (!gpuEncoderAvailable()) {
        std::fprintf(stderr, "gpu-compare: no GPU encoder: %s\n", gpuEncoderError().c_str());
        return 1;
    }
    const MaterialsSource m = readMaterialsSource(session);
    SurfaceSource sf;
    const bool haveSurface = readSurfaceSource(session, m, sf);
    const std::uint32_t s = m.size;
    // A limit of 0 means no limit, and one above the layer count has no effect: with 10 layers, 0
    // and 12 both give 10, and 4 gives 4.
    const std::uint32_t layers = layerLimit != 0 && layerLimit < m.layers ? layerLimit : m.layers;
    Counters n;
    EncoderStats cpu, gpu;
    std::uint64_t normalLayers = 0, roughLayers = 0;
    std::vector<std::uint32_t> texels(std::size_t(s) * s);
    // Overwrites `texels` with layer i, stored as s * s words after the layers before it. The
    // offset is computed in 64 bits: at side 2048 a layer takes 16 MiB, so layer 256 already
    // starts 4 GiB in.
    auto read = [&](const std::filesystem::path& path, std::uint64_t offset, std::uint32_t i) {
        const ReadHandle file = openForRead(path);
        readAt(file, offset + std::uint64_t(s) * s * 4 * i, texels.data(), texels.size() * 4);
    };
    for (std::uint32_t i = 0; i < layers; ++i) {
        read(m.path, m.dataOffset, i);
        // One texel with alpha below 255 sends the whole chain to BC3; only a fully opaque layer
        // is encoded as BC1.
        bool opaque = true;
        for (std::uint32_t t : texels) opaque = opaque && (t >> 24) == 255;
        const std::vector<MipLevel> levels = buildMipChain(texels, s, true, true);
        EncodedChain c, g;
        const int mode = opaque ? kModeBc1 : kModeBc3;
        compareChainEncoders(n, cpu, gpu, mode, mode, opaque ? kBc1 : kBc3, levels, c, g);
        // Colour error is taken over every level, each against the source level of the same size,
        // so large levels weigh more by their texel count. Alpha error is taken from level 0
        // alone, opaque layers included.
        for (std::uint32_t j = 0; j < levels.size(); ++j) {
            const std::vector<std::uint32_t> dc = decodeLevel(c, s, j), dg = decodeLevel(g, s, j);
            const std::vector<std::uint32_t>& src = levels[j].texels;
            for (std::size_t k = 0; k < src.size(); ++k) {
                for (int q = 0; q < 3; ++q) {
                    const double a = ch(dc[k], q) - ch(src[k], q), b = ch(dg[k], q) - ch(src[k], q);
                    cpu.rgbSum += a * a;
                    gpu.rgbSum += b * b;
                }
                cpu.rgbSamples += 3;
                gpu.rgbSamples += 3;
                if (j == 0) {
                    const double a = ch(dc[k], 3) - ch(src[k], 3), b = ch(dg[k], 3) - ch(src[k], 3);
                    cpu.alphaSum += a * a;
                    gpu.alphaSum += b * b;
                    cpu.alphaSamples += 1;
                    gpu.alphaSamples += 1;
                }
            }
        }
    }
    // Bit 0 of a layer's flags asks for the BC5 comparison, bit 1 for the BC4 one, and a layer may
    // have both. With neither, it is skipped before its texels are read.
    for (std::uint32_t i = 0; haveSurface && i < layers; ++i) {
        const std::uint32_t flags = sf.flags[i];
        if ((flags & 3) == 0) continue;
        read(sf.path, sf.dataOffset, i);
        const std::vector<MipLevel> levels = buildMipChain(texels, s, false, false);
        if (flags & 1) {
            EncodedChain c, g;
            compareChainEncoders(n, cpu, gpu, kModeBc5, kModeBc5, kBc5, renormalisedLevels(levels), c, g);
            const std::vector<std::uint32_t> dc = decodeLevel(c, s, 0), dg = decodeLevel(g, s, 0);
            for (std::size_t k = 0; k < levels[0].texels.size(); ++k) {
                // The reference normal comes from the level as it was before renormalisedLevels,
                // while the decoded ones are rebuilt from the two channels that BC5 stores.
                const Normal src = normalFromXyz(levels[0].texels[k]);
                cpu.normals.add(angleDegrees(src, normalFromXy(dc[k])));
                gpu.normals.add(angleDegrees(src, normalFromXy(dg[k])));
            }
            ++normalLayers;
        }
        if (flags & 2) {
            EncodedChain c, g;
            compareChainEncoders(n, cpu, gpu, kModeBc4, kModeBc4, kBc4, levels, c, g);
            const std::vector<std::uint32_t> dc = decodeLevel(c, s, 0), dg = decodeLevel(g, s, 0);
            for (std::size_t k = 0; k < levels[0].texels.size(); ++k) {
                // The BC4 mode encodes the source's alpha, but the decoded value comes back in
                // channel 0, hence the different channel numbers.
                const double a = ch(levels[0].texels[k], 3);
                cpu.roughSum += (a - ch(dc[k], 0)) * (a - ch(dc[k], 0));
                gpu.roughSum += (a - ch(dg[k], 0)) * (a - ch(dg[k], 0));
                cpu.roughSamples += 1;
                gpu.roughSamples += 1;
            }
            ++roughLayers;
        }
    }
    // With no blocks compared the percentage is given as 0, which avoids a division by zero.
    std::string text = "{\n\"session\": \"" + jsonEscape(reportPath(narrow(session))) + "\", \"adapter\": \"" +
                        jsonEscape(gpuAdapterName()) + "\", \"size\": " + std::to_string(s) +
                        ", \"layers\": " + std::to_string(layers) + ", \"normal_layers\": " + std::to_string(normalLayers) +
                        ", \"roughness_layers\": " + std::to_string(roughLayers) + ",\n\"chains\": " + std::to_string(n.chains) +
                        ", \"identical_chains\": " + std::to_string(n.identicalChains) + ", \"blocks\": " +
                        std::to_string(n.blocks) + ", \"identical_blocks\": " + std::to_string(n.identicalBlocks) +
                        ", \"identical_pct\": " +
                        fixed(n.blocks ? static_cast<double>(n.identicalBlocks) * 100.0 / static_cast<double>(n.blocks) : 0.0, 4) +
                        ",\n" + encoderStats("cpu", cpu) + ",\n" + encoderStats("gpu", gpu) + "\n}\n";
    std::fwrite(text.data(), 1, text.size(), stdout);
    std::fflush(stdout);
    return 0;
}

}  // namespace texc
