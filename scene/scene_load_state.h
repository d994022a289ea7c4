#pragma once
// What the steps of one scene load hand each other besides the Asset itself.

#include "scene/asset.h"

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <vector>

struct SceneLoadState {
    std::filesystem::path folder;
    const Asset::StreamTables* tables = nullptr;
    bool materialsBinExists = false;
    std::uint64_t faceCount = 0;
    std::uint32_t headLayerCount = 0;  // the layer-count word of the material head
    std::uint32_t rowCount = 0;        // headLayerCount + 1
    std::uint32_t headTextureSize = 0;
    std::uint32_t faceChecksum = 0;
    bool faceChecksumRead = false;  // computed while the face records were read
    bool faceAssignmentsScanned = false;  // the layer-assignment scan, too
    bool faceAssignmentInvalid = false;   // and it found a face that fails
    bool reflectionTableRead = false;
    // Reflection bitmaps: per row a 1-based record index, and the 12-word records.
    std::vector<std::uint32_t> bitmapRowIndex;
    std::vector<std::uint32_t> bitmapRecords;
    // Reflection maps: which loaded maps something references, and references without a slice.
    std::vector<std::uint8_t> mapReferenced;
    std::uint64_t unloadedReferences = 0;
    std::uint32_t loadedMaps = 0;

    std::uint32_t* row(std::uint32_t r, Asset& asset) const { return asset.materialRows.data() + std::size_t(r) * 28; }
};

inline std::uint32_t fourcc(const char* text) {
    std::uint32_t w;
    std::memcpy(&w, text, 4);
    return w;
}

inline float wordAsFloat(std::uint32_t w) {
    float f;
    std::memcpy(&f, &w, 4);
    return f;
}

inline std::uint32_t floatAsWord(float f) {
    std::uint32_t w;
    std::memcpy(&w, &f, 4);
    return w;
}

// A whole number stored as a float, within [lo, hi], checked before any conversion.
inline bool wholeFloatInRange(float f, double lo, double hi) {
    if (!(f >= lo && f <= hi)) return false;  // also false for NaN
    return static_cast<double>(static_cast<long long>(f)) == static_cast<double>(f);
}
