#pragma once
// The emitter sampling table: emissive triangles of the scene collected per mesh, and the
// world-area CDF over every visible emitter instance that the trace kernels pick
// triangles from. Layouts in kernels/lights/light_layout.h.

#include <cstdint>
#include <span>
#include <vector>

#include "kernels/lights/light_layout.h"
#include "renderer/core/instance_transform.h"
#include "scene/asset.h"

class Asset;

// One emissive face in object space (68 bytes).
struct EmissiveTriangle {
    float vertex[3][3];
    std::uint32_t material;  // material row
    std::uint32_t face;      // index into the scene's face records
    float uv[3][2];          // widened from the binary16 pairs of the face record
};
static_assert(sizeof(EmissiveTriangle) == 68);

struct EmitterInstance {
    std::uint32_t instance;
    std::uint32_t list;  // index into EmissiveSources::lists
};

struct EmissiveSources {
    std::vector<std::vector<EmissiveTriangle>> lists;  // one per mesh with emissive faces, in mesh order
    std::vector<EmitterInstance> instances;            // in instance order
    bool anyShadowGlass = false;                       // some face of the scene is a shadow-glass face
};

// Scans every face of every mesh. Throws "Emitter sampling does not yet support
// alpha-cutout emitters" and "Emitter sampling does not yet support the Live Link moving
// emitter".
EmissiveSources collectEmissiveSources(const Asset& scene);

// Record 0 is the header (zero but for the total area and count, which the caller writes).
using EmitterRecords = std::vector<light_layout::EmitterTriangleRecord>;

// The area CDF over the visible emitter instances, their transforms taken from `batch`
// where it names them, else from `descriptors` (indexed by instance). Errors are
// InstanceTransformError when `live` is set, runtime errors otherwise.
EmitterRecords buildEmitterCdf(const EmissiveSources& sources, std::span<const RaytracingInstanceDesc> descriptors,
                               const std::vector<InstanceTransform>* batch, bool live, double& totalArea,
                               double* skippedArea);

// Writes the count and total area into record 0 with the three kept header words.
void writeEmitterHeader(EmitterRecords& records, double totalArea, std::uint32_t shadowMode,
                        std::uint32_t transparentShadowKernels, std::uint32_t diagnosticsCounters);
