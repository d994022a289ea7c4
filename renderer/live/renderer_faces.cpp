// Face records of live material work: the records of face runs read back and written
// again, for the metal flag of a layer and for UV placements.
#include <cstring>

#include "gpu/gpu_result.h"
#include "renderer/renderer.h"

using sgpu::ResourceStates;

namespace {

// The sum is kept in 64 bits because byte sizes are computed from it. A face named by two runs
// counts twice, which matches the copies made below.
std::uint64_t facesOf(std::span<const FaceRun> runs) {
    std::uint64_t n = 0;
    for (const FaceRun& r : runs) n += r.count;
    return n;
}

}  // namespace

// Returns four words per face, packed in run order without gaps. For runs (first 10, count 2) and
// (first 40, count 1) the result has 12 words, and words 8 to 11 come from byte 640 of the
// records. No faces gives an empty vector.
std::vector<std::uint32_t> Renderer::readFaceRecordRuns(std::span<const FaceRun> runs, const char* what) {
    const std::uint64_t faces = facesOf(runs);
    if (faces == 0) return {};
    sgpu::Resource* records = materialFaceRecords();
    ResourceRef readback = readbackBuffer(faces * 16);
    resetCommandList();
    transitionBarrier(records, ResourceStates::NonPixelShaderResource, ResourceStates::CopySource);
    std::uint64_t at = 0;
    for (const FaceRun& r : runs) {
        if (r.count == 0) continue;
        commandList()->copyBufferRegion(readback.get(), at, records, std::uint64_t(r.first) * 16, std::uint64_t(r.count) * 16);
        at += std::uint64_t(r.count) * 16;
    }
    transitionBarrier(records, ResourceStates::CopySource, ResourceStates::NonPixelShaderResource);
    // The wait must come before the map, since the readback memory holds the records only once the
    // copies have run.
    submitAndWait();
    std::vector<std::uint32_t> out(faces * 4);
    void* mapped = nullptr;
    gpu::throwIfFailed(readback->map(0, nullptr, &mapped), what);
    std::memcpy(out.data(), mapped, faces * 16);
    // An empty written range tells the driver that the CPU changed nothing.
    const sgpu::Range none{0, 0};
    readback->unmap(0, &none);
    return out;
}

// Expects the packing of readFaceRecordRuns, so the same runs must be passed in the same order.
// Too few words for the runs means nothing is written.
void Renderer::writeFaceRecordRuns(std::span<const FaceRun> runs, std::span<const std::uint32_t> records,
                                   const char* what) {
    const std::uint64_t faces = facesOf(runs);
    if (faces == 0 || records.size() < faces * 4) return;
    sgpu::Resource* faceRecords = materialFaceRecords();
    ResourceRef upload = createBuffer(faces * 16, sgpu::HeapType::Upload, ResourceStates::GenericRead, false,
                                      "live face upload");
    void* mapped = nullptr;
    gpu::throwIfFailed(upload->map(0, nullptr, &mapped), what);
    std::memcpy(mapped, records.data(), faces * 16);
    upload->unmap(0, nullptr);
    resetCommandList();
    transitionBarrier(faceRecords, ResourceStates::NonPixelShaderResource, ResourceStates::CopyDest);
    std::uint64_t at = 0;
    for (const FaceRun& r : runs) {
        if (r.count == 0) continue;
        commandList()->copyBufferRegion(faceRecords, std::uint64_t(r.first) * 16, upload.get(), at, std::uint64_t(r.count) * 16);
        at += std::uint64_t(r.count) * 16;
    }
    transitionBarrier(faceRecords, ResourceStates::CopyDest, ResourceStates::NonPixelShaderResource);
    submitAndWait();
}

// Changes bit 29 of each record's fourth word and keeps the other bits, which is why the records
// are read first. Both directions wait for the GPU.
void Renderer::writeFaceMetal(std::span<const FaceRun> runs, bool metal) {
    std::vector<std::uint32_t> records = readFaceRecordRuns(runs, "Live face readback");
    if (records.empty()) return;
    for (std::size_t f = 0; f * 4 + 3 < records.size(); ++f)
        records[f * 4 + 3] = metal ? records[f * 4 + 3] | (1u << 29) : records[f * 4 + 3] & 0xDFFFFFFFu;
    writeFaceRecordRuns(runs, records, "Live face upload");
}
