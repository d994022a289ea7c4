#pragma once
// The device-removal drill of the session (gpu/qa_faults): the phases the viewport probes
// and what each does when the drill names it.

#include <chrono>
#include <cstdint>

class Renderer;

// After a drawn frame: "hq" removes the device once a high-quality render has 8 samples;
// "navigate" starts the orbit preview the first time it answers, and removes the device 20
// or more frames later while the preview still runs. `navigateFrame` keeps the frame of the
// first answer (0: not yet).
void probeDrawnFrameFaults(Renderer& renderer, bool highQuality, std::uint64_t framesDrawn,
                           std::uint64_t& navigateFrame, std::chrono::steady_clock::time_point now);
// While the viewport idles: "idle" removes the device.
void probeIdleFault(Renderer& renderer);
