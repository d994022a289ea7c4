// The face scan runs over chunks of faces in parallel; each chunk reports its faces as
// segments of one layer, which are then merged in face order. The result equals one pass
// over the faces in order.

#include "scene/live_layer_faces.h"

#include <oneapi/tbb/parallel_for.h>

#include <algorithm>

#include "scene/asset.h"

namespace {

// Consecutive faces of one layer inside one chunk.
struct Segment {
    std::uint32_t layer = 0;
    std::uint32_t first = 0;
    std::uint32_t count = 0;
    std::uint32_t word = 0;  // the material word of the segment's first face
    bool mixed = false;      // a later face of the segment has another word
};

constexpr std::uint64_t kChunkFaces = 1u << 18;

void scanChunk(const std::uint32_t* words, std::uint64_t begin, std::uint64_t end, std::uint64_t layerCount,
               std::vector<Segment>& out) {
    Segment current;
    bool open = false;
    for (std::uint64_t i = begin; i < end; ++i) {
        const std::uint32_t w = words[4 * i + 3];
        const std::uint32_t l = w & 0xFFFFu;
        if (l == 0 || l >= layerCount) {
            if (open) out.push_back(current);
            open = false;
            continue;
        }
        if (open && current.layer == l) {
            ++current.count;
            current.mixed |= w != current.word;
            continue;
        }
        if (open) out.push_back(current);
        current = {l, static_cast<std::uint32_t>(i), 1, w, false};
        open = true;
    }
    if (open) out.push_back(current);
}

}  // namespace

std::shared_ptr<LiveLayerFaces> scanLayerFaces(std::span<const std::uint32_t> faceWords, std::uint64_t layerCount) {
    auto faces = std::make_shared<LiveLayerFaces>();
    faces->faceWordCount = faceWords.size();
    faces->layerCount = layerCount;
    faces->layerFaceWord.assign(layerCount, 0);
    faces->layerMixed.assign(layerCount, 0);
    faces->layerUsed.assign(layerCount, 0);
    faces->layerFaceRuns.resize(layerCount);
    const std::uint64_t faceCount = faceWords.size() / 4;
    const std::uint64_t chunks = (faceCount + kChunkFaces - 1) / kChunkFaces;
    std::vector<std::vector<Segment>> segments(chunks);
    tbb::parallel_for(std::uint64_t(0), chunks, [&](std::uint64_t c) {
        scanChunk(faceWords.data(), c * kChunkFaces, std::min(faceCount, (c + 1) * kChunkFaces), layerCount,
                  segments[c]);
    });
    for (const auto& chunk : segments) {
        for (const Segment& s : chunk) {
            if (!faces->layerUsed[s.layer]) {
                faces->layerUsed[s.layer] = 1;
                faces->layerFaceWord[s.layer] = s.word;
            } else if (s.word != faces->layerFaceWord[s.layer]) {
                faces->layerMixed[s.layer] = 1;
            }
            if (s.mixed) faces->layerMixed[s.layer] = 1;
            auto& runs = faces->layerFaceRuns[s.layer];
            if (!runs.empty() && runs.back().first + runs.back().count == s.first) runs.back().count += s.count;
            else runs.push_back({s.first, s.count});
        }
    }
    return faces;
}

std::shared_ptr<LiveLayerFaces> makeLiveLayerFaces(const Asset& asset) {
    return scanLayerFaces(asset.faceRecords, asset.materialRows.size() / kMaterialRowWords);
}

bool layerFacesFit(const LiveLayerFaces& faces, std::uint64_t faceWordCount, std::uint64_t layerCount) {
    return faces.faceWordCount == faceWordCount && faces.layerCount == layerCount;
}
