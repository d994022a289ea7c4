#pragma once
// The last stage of a final frame: everything the plan asks for, in a fixed order (noisy
// copy, beauty, element passes, derived elements, raw primary pass outputs, light select,
// layers file, panorama metadata), each file committed by rename.

#include <cstdint>
#include <vector>

#include "app/records/camera_records.h"
#include "app/records/lighting_settings.h"
#include "output/frame_plan.h"

class Renderer;

namespace render_output {

// The extra files written, in order (the main output is not among them). Throws on any
// failure; files committed before it stay. The renderer is left showing the beauty with
// the plan's lights, its emission and its OIDN guides as they were, whatever happens.
std::vector<SavedFile> saveFrame(Renderer& renderer, const CameraState& camera, const LightingSettings& lighting,
                                 std::uint32_t samples, const FramePlan& plan, const FrameHooks& hooks);

}  // namespace render_output
