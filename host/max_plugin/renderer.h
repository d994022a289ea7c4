#pragma once
// The renderer object the host renders final frames with: Open, Render and Close.

#include "active_shade.h"
#include "host/max_host/host_calls.h"

#include <cstdint>
#include <string>

namespace k4pentrax {

struct Renderer {
    void* parameters = nullptr;
    ActiveShade activeShade;
    host_view_params view{};
    bool haveView = false;
    void* viewNode = nullptr;
    bool materialEditor = false;
    uint32_t openCount = 0;
    std::string session;
};

int32_t openRenderer(Renderer& renderer, void* viewNode, const host_view_params* view, bool materialEditor);
// 1 when the frame reached the frame buffer, else 0 (with a notice for every failure but an
// abort).
int32_t renderFrame(Renderer& renderer, int32_t time, void* bitmap, void* progress, const host_view_params* view);
void closeRenderer(Renderer& renderer);

}  // namespace k4pentrax
