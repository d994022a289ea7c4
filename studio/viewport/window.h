#pragma once
// The viewport window: the child of the shell the renderer presents into. It composites its
// own layers (no system compositor here): the kept frame of a scene switch underneath, the
// renderer's presented frames on top at the composition opacity. It also offers a plain
// orbit, pan and dolly control of the live camera and three keys (H, B, Esc).

#include <cstdint>
#include <functional>
#include <vector>

#include "platform/sgpu/swap_chain.h"
#include "platform/wl/wl_types.h"

namespace viewport_window {

inline constexpr const char* kClassName = "TulvoStudioViewport";
// Posted by others to stop the demo orbit.
inline constexpr std::uint32_t kStopOrbitMessage = 0x8001;
// Posted by the present sink: a new frame of the renderer arrived.
inline constexpr std::uint32_t kFrameArrivedMessage = 0x8002;

std::intptr_t viewportWndProc(wl::WindowHandle window, std::uint32_t message, std::uintptr_t wParam,
                              std::intptr_t lParam);

// Esc asks this first: true when it stopped a running render (nothing else happens then).
void setCancelActiveRender(std::function<bool()> cancel);

// Routes the swap chains' presents into the viewport's frame layer (once per process).
void installPresentSink();
// Paints the frames that arrived for the viewport while they lead this thread's queue, and
// says whether there was one. A present is not input: a wait for input paints them and waits
// on, as a desktop shows a swap chain's frames without waking its program.
bool paintArrivedFrames();
// Paints the newest frame into the viewport and hands it to the screen at once when it was not
// shown yet, taking no messages: the studio's thread does so while it waits on the GPU for the
// next frame. True when it painted; on other threads than the viewport's it never does.
bool showArrivedFrame();
// Forgets the frame layer (a renderer released its presentation).
void clearFrameLayer();

// The client picture: the kept frame (or black) underneath, the frame layer scaled to the
// client on top at `opacity`. `layer` may be empty.
std::vector<std::uint32_t> composite(int clientWidth, int clientHeight, const std::vector<std::uint32_t>& under,
                                     const std::vector<std::uint32_t>& layer, int layerWidth, int layerHeight,
                                     float opacity);

}  // namespace viewport_window
