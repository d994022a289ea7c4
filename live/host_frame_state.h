#pragma once
// What the host says about one animation frame that the studio cannot compute itself:
// deformed meshes (as binary deform payloads, inline in base64 or in a side file),
// instance transforms, material edits and visibility.

#include <cstdint>
#include <functional>
#include <nlohmann/json.hpp>
#include <string_view>
#include <vector>

#include "live/edit_records.h"
#include "renderer/core/instance_transform.h"
#include "renderer/host_mesh_deform.h"

struct HostFrameState {
    double frame = 0;
    std::uint64_t id = 0;
    bool full = false;
    std::vector<HostMeshDeform> meshes;
    std::vector<LiveMaterialEdit> materials;
    std::vector<LiveVisibilityEdit> visibility;
    std::vector<InstanceTransform> transforms;
    std::uint64_t sourceBytes = 0;
};

// The vertex count of an instance's mesh in the running scene.
using MeshVertexCount = std::function<int(std::uint32_t instance)>;

// Parses the text: a root object holding "frameState", or the frame state itself.
// Every fault throws one sentence (transform faults as InstanceTransformError).
HostFrameState parseHostFrameState(std::string_view json, const MeshVertexCount& meshVertexCount);
HostFrameState parseHostFrameStateObject(const nlohmann::json& object, const MeshVertexCount& meshVertexCount);

// One K4DF deform payload: header, optional vertex runs, float or 16-bit quantised positions.
HostMeshDeform readDeformPayload(std::uint32_t instance, std::uint32_t requestedVertices, const std::uint8_t* bytes,
                                 std::uint64_t size);

// Standard base64 without spaces; throws "Invalid base64 ..." sentences.
std::vector<std::uint8_t> decodeBase64(std::string_view text);
