#pragma once
// What a layer job produces and what a pass adds up, shared by session compression, stream
// mode and the reports; and the texture arrays of the cache being written.

#include "scene/texture_bc_cache.h"
#include "tools/texc/chain_codec.h"
#include "tools/texc/quality_metrics.h"

#include <chrono>
#include <cstdint>
#include <vector>

namespace texc {

struct LayerResult {
    std::vector<EncodedChain> chains;  // one per target array, in array order
    std::uint32_t layer = 0;
    std::uint32_t format = 0;  // of the first chain
    std::uint32_t flags = 0;   // of the first chain
    bool opaque = true;
    double coverage = 1.0;            // fraction of texels with alpha >= 128
    double transparentRgbMean = 0.0;  // mean (R+G+B)/3 of alpha-0 texels; -1 when none
    // Albedo quality sums.
    double rgbSumMip0 = 0, rgbSamplesMip0 = 0;
    double rgbSumAll = 0, rgbSamplesAll = 0;
    double alphaSumMip0 = 0;
    double pixelsMip0 = 0;
    std::uint64_t cutoutMismatches = 0, cutoutPixels = 0;
    // Surface analysis.
    std::uint32_t surfaceFlags = 0;
    bool stubbed = false;
    AngleStats bc3Normals, bc5Normals;
    double roughSamples = 0, roughBc3Sum = 0, roughBc4Sum = 0;
    std::uint64_t contentHash = 0;
    double readMs = 0, mipMs = 0, encodeMs = 0, analyzeMs = 0;
    bool reused = false;

    // A copy without the chains: the summary the reports keep per layer.
    LayerResult summary() const {
        LayerResult s;
        s.layer = layer;
        s.format = format;
        s.flags = flags;
        s.opaque = opaque;
        s.coverage = coverage;
        s.transparentRgbMean = transparentRgbMean;
        s.rgbSumMip0 = rgbSumMip0;
        s.rgbSamplesMip0 = rgbSamplesMip0;
        s.rgbSumAll = rgbSumAll;
        s.rgbSamplesAll = rgbSamplesAll;
        s.alphaSumMip0 = alphaSumMip0;
        s.pixelsMip0 = pixelsMip0;
        s.cutoutMismatches = cutoutMismatches;
        s.cutoutPixels = cutoutPixels;
        s.surfaceFlags = surfaceFlags;
        s.stubbed = stubbed;
        s.bc3Normals = bc3Normals;
        s.bc5Normals = bc5Normals;
        s.roughSamples = roughSamples;
        s.roughBc3Sum = roughBc3Sum;
        s.roughBc4Sum = roughBc4Sum;
        s.contentHash = contentHash;
        s.readMs = readMs;
        s.mipMs = mipMs;
        s.encodeMs = encodeMs;
        s.analyzeMs = analyzeMs;
        s.reused = reused;
        return s;
    }
};

struct PassStats {
    double wallMs = 0, readMs = 0, mipMs = 0, encodeMs = 0, analyzeMs = 0, writeMs = 0;
    std::uint64_t sourceBytes = 0;
};

// One texture array of the cache being written: its 96-byte entry and its layer records.
// Entry fields: kind, format, size, layerCount, mipCount, encodingMode (the array flags),
// layerTableOffset, dataBytes (sum of chain bytes), contentKey (digest of the layer hashes),
// sourceSize, sourceTime, sourceHeader, faceChecksum. Layer records: dataOffset, dataSize,
// format, flags, and encodingMode holding the low half of the layer's content hash.
struct CacheArray {
    texture_bc::ArrayEntry entry;
    std::vector<texture_bc::LayerEntry> layers;
};

// Milliseconds between two steady-clock points.
template <typename TimePoint>
double msBetween(TimePoint a, TimePoint b) {
    return std::chrono::duration<double, std::milli>(b - a).count();
}

}  // namespace texc
