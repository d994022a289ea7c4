// A light buffer the kernels' light code can read, assembled from scene lights in memory
// as the renderer uploads them, for tests of the light pick and the light-shape table.
#pragma once

#include <vector>

#include "kernels/path/lights.h"
#include "renderer/lights/buffer.h"

namespace light_test {

struct Buffer {
    LightBufferContents contents;
    SgpuView view{};
    path::LightBuffer lights;
};

// Assembles the lights and opens the kernels' view of them.
inline void open(Buffer& out, const std::vector<SceneLight>& lights) {
    LightBufferInputs in;
    in.sceneLights = lights;
    out.contents = assembleLightBuffer(in);
    out.view.kind = SGPU_VIEW_BUFFER_SRV;
    out.view.data = reinterpret_cast<std::uint8_t*>(out.contents.records.data());
    out.view.size = out.contents.records.size() * sizeof(LightTableRow);
    out.lights.open(&out.view, out.contents.lightCount, out.contents.outOfTreeCount, 1.0f);
}

}  // namespace light_test
