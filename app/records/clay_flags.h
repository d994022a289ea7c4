#pragma once
// The clay settings as the one word the renderer takes.

#include <cstdint>

#include "app/records/material_override.h"

// 0 when clay is off; else bit 17, bits 18-22 the options keepRefraction, keepReflection,
// keepBump, keepOpacity and edges, and bits 25-31 the albedo as round(clamp(albedo) x 127)
// (0.5 when the albedo is not finite).
std::uint32_t clayFlagsWord(const ClayOptions& clay);
