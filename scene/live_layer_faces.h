#pragma once
// The per-layer face index of an asset: for every material row, the faces that use it as
// runs of consecutive face indices, the material word of its first face and whether later
// faces of the layer carry another word. Built once per asset (on a worker while the scene
// loads) and then only read; live edits copy it into their own state.

#include <cstdint>
#include <memory>
#include <span>
#include <vector>

class Asset;

struct FaceRun {
    std::uint32_t first = 0;
    std::uint32_t count = 0;
    friend bool operator==(const FaceRun&, const FaceRun&) = default;
};

struct LiveLayerFaces {
    std::uint64_t faceWordCount = 0;  // 32-bit words of the face records (4 per face)
    std::uint64_t layerCount = 0;     // material rows of the asset
    std::vector<std::uint32_t> layerFaceWord;
    std::vector<std::uint8_t> layerMixed;
    std::vector<std::uint8_t> layerUsed;
    std::vector<std::vector<FaceRun>> layerFaceRuns;
};

// The index of face records (four words per face; a trailing partial face is ignored).
// Layer 0 and layers at or above `layerCount` are not indexed.
std::shared_ptr<LiveLayerFaces> scanLayerFaces(std::span<const std::uint32_t> faceWords, std::uint64_t layerCount);

// The index of an asset: its face records against its 28-word material rows.
std::shared_ptr<LiveLayerFaces> makeLiveLayerFaces(const Asset& asset);

// Whether an index was built for these face records and rows (the cached one may be reused).
bool layerFacesFit(const LiveLayerFaces& faces, std::uint64_t faceWordCount, std::uint64_t layerCount);
