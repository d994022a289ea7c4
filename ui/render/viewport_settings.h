#pragma once
// A project's viewport settings (viewport denoiser mode and DLSS level, camera clipping, the
// section plane, caustics and the interactive resolution) moved between the project record
// and the live studio state, in both directions.

#include "app/records/studio_project.h"

namespace render_settings {

// The DLSS level a project asks for: its own level when it holds 0..4, else one derived from
// the older NRD performance mode.
int projectDlssLevel(const StudioProject& project);
void applyViewportSettings(const StudioProject& project);
void captureViewportSettings(StudioProject& project);

}  // namespace render_settings
