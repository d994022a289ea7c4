#pragma once
// The operation tables the host calls the renderer and its ActiveShade object through.

#include "host/max_plugin/k4pentrax.h"

namespace k4pentrax {

extern const k4_renderer_ops kRendererOps;
extern const k4_active_shade_ops kActiveShadeOps;

}  // namespace k4pentrax
