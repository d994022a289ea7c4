#pragma once
// What a packed triangle record would save the path tracer's surface gather: the gather of
// the hits of the recorded rays, in batches of 64 as the integrator gathers them, from the
// scene's separate tables (index triples, face records, corner normals, then the vertices
// the triple names) against one 64-byte record per triangle (the three object-space
// vertices, the face record and the corner normals), on all threads.

#include <cstdint>
#include <vector>

namespace trace_bench_gather {

// The scene's tables as the kernels read them (meshFirst: vertex then triangle per mesh).
struct Tables {
    const float* positions = nullptr;
    const std::uint32_t* indices = nullptr;
    const std::uint32_t* faceRecords = nullptr;
    const std::uint32_t* normals = nullptr;
    const std::uint32_t* meshFirst = nullptr;
    const std::uint32_t* instanceToMesh = nullptr;
    std::uint32_t meshes = 0;
    std::uint64_t triangles = 0;  // of all meshes
};

struct HitRef {
    std::uint32_t instance, primitive;
};

struct Figures {
    double separateCpuSeconds = 0, packedCpuSeconds = 0;  // processor time of the fastest round
    std::uint64_t packedBytes = 0;                         // the packed table
    std::uint32_t checksum = 0;                            // of what was gathered (keeps the loads)
};

Figures measure(const Tables& tables, const std::vector<HitRef>& hits, std::uint32_t repeats);

}  // namespace trace_bench_gather
