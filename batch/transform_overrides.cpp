#include "batch/transform_overrides.h"

#include <algorithm>

#include "app/process/log_stream.h"
#include "renderer/renderer.h"

namespace batch {

std::string materialDisplayName(const std::string& name) {
    if (name.size() <= 9 || name.rfind("Mtl_", 0) != 0 || !name.ends_with("_brdf")) return name;
    const std::string core = name.substr(4, name.size() - 9);
    const std::size_t underscore = core.find('_');
    if (underscore == std::string::npos || underscore == 0 || underscore + 1 >= core.size()) return name;
    const std::string tail = core.substr(underscore + 1);
    if (!std::all_of(tail.begin(), tail.end(), [](char c) { return c >= '0' && c <= '9'; })) return name;
    return core.substr(0, underscore);
}

std::vector<std::vector<InstanceTransform>> chunkInstanceTransforms(const std::vector<InstanceTransform>& transforms,
                                                                    std::size_t limit) {
    std::vector<std::vector<InstanceTransform>> chunks;
    for (std::size_t at = 0; at < transforms.size(); at += limit)
        chunks.emplace_back(transforms.begin() + static_cast<std::ptrdiff_t>(at),
                            transforms.begin() + static_cast<std::ptrdiff_t>(std::min(transforms.size(), at + limit)));
    return chunks;
}

void applyBatchTransformOverrides(const StudioProject& project, Renderer& renderer) {
    const TransformOverrides& t = project.transforms;
    if (t.objects.empty() && t.lights.empty()) return;
    LightTransformSet lights;
    for (const LightTransformOverride& o : t.lights) lights[o.id] = o.delta;
    if (!lights.empty()) renderer.applyLightTransforms(lights);
    log_stream::Line("TRANSFORM OVERRIDES")
        .field("objects", 0)
        .field("instances", 0)
        .field("missing", 0)
        .field("lights", t.lights.size())
        .write();
}

}  // namespace batch
