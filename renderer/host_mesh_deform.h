#pragma once
// One deformed mesh instance as the host sends it: the vertex runs it covers and their
// new positions (three floats per vertex, in run order).

#include <cstdint>
#include <vector>

struct HostVertexRun {
    std::uint32_t first = 0;
    std::uint32_t count = 0;
    friend bool operator==(const HostVertexRun&, const HostVertexRun&) = default;
};

struct HostMeshDeform {
    std::uint32_t instance = 0;
    std::uint32_t vertexCount = 0;
    bool partial = false;
    std::vector<HostVertexRun> runs;  // a full payload: the single run {0, vertexCount}
    std::vector<float> positions;
    std::uint64_t payloadBytes = 0;
};
