#pragma once
// The emitter diagnostics file ("K4EmitterDiagnostics"): the counters the trace kernels
// fill when diagnostics are on, as JSON text.

#include <cstdint>
#include <span>
#include <string>

// `counters` holds the whole counter buffer (kDiagnosticCounterWords words);
// `blockedByLayerEnd` is 16 + the number of material rows.
std::string emitterDiagnosticsText(std::span<const std::uint32_t> counters, std::uint32_t blockedByLayerEnd);
