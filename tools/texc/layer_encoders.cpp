#include "tools/texc/layer_encoders.h"

#include "image/bc_codec.h"
#include "tools/texc/chain_encoder.h"
#include "tools/texc/layer_digest.h"
#include "tools/texc/reuse_index.h"
#include "tools/texc/start_gate_wait.h"

#include <algorithm>
#include <chrono>
#include <cmath>

namespace texc {
namespace {

using Clock = std::chrono::steady_clock;

std::uint8_t byteOf(std::uint32_t t, int shift) { return static_cast<std::uint8_t>(t >> shift); }

// Looks the key up and copies the stored chains; false when there is nothing (usable) to copy.
bool tryReuse(bool albedo, std::uint64_t key, std::uint32_t size, std::size_t expectedChains, LayerResult& r) {
    ReuseIndex* index = activeReuseIndex();
    if (!index) return false;
    const auto& map = albedo ? index->albedo : index->surface;
    const auto it = map.find(key);
    if (it == map.end() || it->second.size() != expectedChains) return false;
    if (!readReusedLayers(index->path, size, it->second, r)) return false;
    r.reused = true;
    ++index->reused;
    return true;
}

}  // namespace

LayerResult encodeAlbedoLayer(std::span<const std::uint32_t> texels, std::uint32_t size, std::uint32_t layer,
                              const Options& o) {
    waitStartGate();
    LayerResult r;
    r.layer = layer;
    const std::size_t count = static_cast<std::size_t>(size) * size;
    const auto t0 = Clock::now();
    r.contentHash = layerDigest(texels.data(), std::min(texels.size(), count) * 4, kLayerSeed);
    const auto t1 = Clock::now();
    r.readMs = msBetween(t0, t1);

    if (tryReuse(true, albedoReuseKey(r.contentHash, size, o.albedo), size, 1, r)) {
        r.format = r.chains[0].format;
        r.flags = r.chains[0].flags;
        r.opaque = (r.flags & 1) != 0;
        r.encodeMs = msBetween(t1, Clock::now());
        return r;
    }

    bool opaque = true;
    std::uint64_t covered = 0, transparent = 0;
    double transparentSum = 0;
    for (std::size_t i = 0; i < count && i < texels.size(); ++i) {
        const std::uint32_t t = texels[i];
        const std::uint32_t a = t >> 24;
        opaque = opaque && a == 255;
        covered += a >= 128;
        if (a == 0) {
            ++transparent;
            transparentSum += (static_cast<double>(byteOf(t, 0)) + byteOf(t, 8) + byteOf(t, 16)) / 3.0;
        }
    }
    r.opaque = opaque;
    const std::vector<MipLevel> levels = buildMipChain(texels, size, true, true);
    const auto t2 = Clock::now();
    r.mipMs = msBetween(t1, t2);

    EncodedChain chain;
    if (o.albedo == kAlbedoBc3) {
        encodeChain(kModeBc3, kBc3, levels, chain);
        chain.flags = opaque ? 1 : 0;
    } else if (opaque) {
        encodeChain(kModeBc1, kBc1, levels, chain);
        chain.flags = 1;
    } else if (o.albedo == kAlbedoBc1a) {
        encodeChain(kModeBc1, kBc1, levels, chain, kModeBc1Alpha);
        chain.flags = 4;
    } else {
        encodeChain(kModeBc3, kBc3, levels, chain);
        chain.flags = 0;
    }
    r.format = chain.format;
    r.flags = chain.flags;
    const auto t3 = Clock::now();
    r.encodeMs = msBetween(t2, t3);

    r.coverage = static_cast<double>(covered) / static_cast<double>(count);
    r.transparentRgbMean = transparent ? transparentSum / static_cast<double>(transparent) : -1.0;

    if (o.analyze) {
        for (std::uint32_t m = 0; m < levels.size(); ++m) {
            const std::vector<std::uint32_t> decoded = decodeLevel(chain, size, m);
            const std::vector<std::uint32_t>& source = levels[m].texels;
            double sum = 0, alphaSum = 0;
            for (std::size_t i = 0; i < decoded.size() && i < source.size(); ++i) {
                for (int s = 0; s < 24; s += 8) {
                    const double d = static_cast<double>(byteOf(decoded[i], s)) - byteOf(source[i], s);
                    sum += d * d;
                }
                if (m == 0) {
                    const std::uint32_t da = decoded[i] >> 24, sa = source[i] >> 24;
                    const double d = static_cast<double>(da) - static_cast<double>(sa);
                    alphaSum += d * d;
                    if (!opaque) {
                        ++r.cutoutPixels;
                        r.cutoutMismatches += (da >= 128) != (sa >= 128);
                    }
                }
            }
            const double pixels = static_cast<double>(source.size());
            if (m == 0) {
                r.rgbSumMip0 = sum;
                r.rgbSamplesMip0 = 3 * pixels;
                r.pixelsMip0 = pixels;
                r.alphaSumMip0 = alphaSum;
            }
            r.rgbSumAll += sum;
            r.rgbSamplesAll += 3 * pixels;
        }
    }
    r.analyzeMs = msBetween(t3, Clock::now());
    r.chains.push_back(std::move(chain));
    return r;
}

EncodedChain makeConstantChain(std::uint32_t format, std::uint32_t size, std::uint32_t mips, std::uint32_t value) {
    std::uint32_t block[16];
    std::uint8_t alpha[16], green[16];
    for (int i = 0; i < 16; ++i) {
        block[i] = value;
        alpha[i] = byteOf(value, format == kBc4 ? 24 : 0);
        green[i] = byteOf(value, 8);
    }
    std::uint8_t encoded[16];
    const std::uint32_t bytes = chainBlockBytes(format);
    if (format == kBc3) bc_codec::encodeBc3Block(block, encoded, bc_codec::BlockParams{1.0f, 1.0f, 1.0f, 2});
    else if (format == kBc4) bc_codec::encodeBc4Block(alpha, encoded);
    else {
        bc_codec::encodeBc4Block(alpha, encoded);
        bc_codec::encodeBc4Block(green, encoded + 8);
    }
    EncodedChain c;
    c.format = format;
    c.flags = kStubChainFlags;
    c.blocks.resize(static_cast<std::size_t>(chainBytes(format, size, mips)));
    for (std::size_t at = 0; at < c.blocks.size(); at += bytes) std::copy(encoded, encoded + bytes, c.blocks.begin() + at);
    return c;
}

std::vector<MipLevel> renormalisedLevels(const std::vector<MipLevel>& levels) {
    std::vector<MipLevel> out = levels;
    auto code = [](float v) {
        const float c = std::round(127.5f + 127.5f * v);
        return static_cast<std::uint32_t>(std::clamp(c, 0.0f, 255.0f));
    };
    for (MipLevel& level : out)
        for (std::uint32_t& t : level.texels) {
            const float x = static_cast<float>(byteOf(t, 0)) / 127.5f - 1.0f;
            const float y = static_cast<float>(byteOf(t, 8)) / 127.5f - 1.0f;
            const float z = std::max(static_cast<float>(byteOf(t, 16)) / 127.5f - 1.0f, 0.05f);
            const float length = std::sqrt(x * x + y * y + z * z);
            t = code(x / length) | (code(y / length) << 8) | (code(z / length) << 16) | (t & 0xFF000000u);
        }
    return out;
}

LayerResult encodeSurfaceLayer(std::span<const std::uint32_t> texels, std::uint32_t size, std::uint32_t flags,
                               std::uint32_t layer, const Options& o, std::span<const std::uint32_t> formats) {
    waitStartGate();
    LayerResult r;
    r.layer = layer;
    r.surfaceFlags = flags;
    const std::uint32_t mips = mipCountOf(size);
    const std::size_t count = static_cast<std::size_t>(size) * size;
    const auto t0 = Clock::now();
    r.contentHash = layerDigest(texels.data(), std::min(texels.size(), count) * 4, kLayerSeed);
    const auto t1 = Clock::now();
    r.readMs = msBetween(t0, t1);
    // A layer is used when its row has a normal, height or roughness map (bits 0 to 2).
    const bool used = (flags & 7) != 0;
    auto finishFirst = [&] {
        if (!r.chains.empty()) {
            r.format = r.chains[0].format;
            r.flags = r.chains[0].flags;
        }
    };

    if ((o.keepUnused || used) &&
        tryReuse(false, surfaceReuseKey(r.contentHash, size, flags, o.keepUnused, formats), size, formats.size(), r)) {
        r.encodeMs = msBetween(t1, Clock::now());
        finishFirst();
        return r;
    }
    if (!o.keepUnused && !used) {
        r.stubbed = true;
        for (std::uint32_t f : formats) r.chains.push_back(makeConstantChain(f, size, mips, kStubTexel));
        finishFirst();
        return r;
    }

    const std::vector<MipLevel> levels = buildMipChain(texels, size, false, false);
    const auto t2 = Clock::now();
    r.mipMs = msBetween(t1, t2);
    std::vector<MipLevel> bc5Source;
    if (std::find(formats.begin(), formats.end(), kBc5) != formats.end()) bc5Source = renormalisedLevels(levels);
    for (std::uint32_t f : formats) {
        EncodedChain c;
        if (f == kBc3) encodeChain(kModeBc3, kBc3, levels, c);
        else if (f == kBc5) encodeChain(kModeBc5, kBc5, bc5Source, c);
        else encodeChain(kModeBc4, f, levels, c);
        r.chains.push_back(std::move(c));
    }
    finishFirst();
    const auto t3 = Clock::now();
    r.encodeMs = msBetween(t2, t3);

    if (o.analyze) {
        std::vector<std::uint32_t> bc3, bc5, bc4;
        for (const EncodedChain& c : r.chains) {
            if (c.format == kBc3) bc3 = decodeLevel(c, size, 0);
            else if (c.format == kBc5) bc5 = decodeLevel(c, size, 0);
            else bc4 = decodeLevel(c, size, 0);
        }
        const std::vector<std::uint32_t>& source = levels[0].texels;
        for (std::size_t i = 0; i < source.size(); ++i) {
            if (flags & 1) {
                const Normal s = normalFromXyz(source[i]);
                if (!bc3.empty()) r.bc3Normals.add(angleDegrees(s, normalFromXyz(bc3[i])));
                if (!bc5.empty()) r.bc5Normals.add(angleDegrees(s, normalFromXy(bc5[i])));
            }
            if (flags & 2) {
                r.roughSamples += 1;
                const double a = source[i] >> 24;
                if (!bc3.empty()) r.roughBc3Sum += (a - (bc3[i] >> 24)) * (a - (bc3[i] >> 24));
                if (!bc4.empty()) r.roughBc4Sum += (a - (bc4[i] & 0xFF)) * (a - (bc4[i] & 0xFF));
            }
        }
    }
    r.analyzeMs = msBetween(t3, Clock::now());
    return r;
}

}  // namespace texc
