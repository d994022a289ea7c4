/*
 * Runs the viewport window: its messages, its painting and the arrival of presented frames. The
 * present sink stores each frame in a mutex-guarded layer, posts a message and wakes a thread
 * waiting on the GPU; the window's thread then shows the frame through a normal paint or directly.
 * Both ways use the same drawing routine, which stacks the kept frame, the layer at its opacity
 * and the overlays. Mouse and wheel input change the live camera in place, except while a render
 * holds the viewport.
 */
#include "studio/viewport/window.h"

#include <algorithm>
#include <cmath>
#include <memory>
#include <mutex>

#include "gpu/fence_wait.h"
#include "platform/wl/dc.h"
#include "platform/wl/input.h"
#include "platform/wl/message_queue.h"
#include "platform/wl/window.h"
#include "renderer/renderer.h"
#include "studio/session/state.h"
#include "studio/viewport/switch_fade.h"
#include "studio/tools/render_frame.h"
#include "studio/viewport/camera.h"
#include "ui/navigation/gizmo/overlay.h"
#include "ui/navigation/navigation_host.h"
#include "ui/queue/render_workspace.h"

namespace viewport_window {
namespace {

// A render that holds the viewport (a queue run, the high-quality render or its page) keeps the
// view: the drags and turns the navigation passes on do not move it here either.
bool heldByRender() {
    // Each callable may be empty, so it is tested before it is called; a single yes is enough to
    // hold the view.
    const NavigationHost& h = navigationHost();
    return (h.renderHoldsViewport && h.renderHoldsViewport()) || (h.highQualityRendering && h.highQualityRendering()) ||
           (h.highQualityPageShown && h.highQualityPageShown());
}

}  // namespace

namespace {

// Written by the present sink and read by the painting code, with the mutex held for each access.
// It keeps only the newest frame: if two arrive before a paint, the first is never drawn. shown
// starts true because there is nothing to show yet.
struct FrameLayer {
    std::mutex mutex;
    wl::WindowHandle window = 0;
    std::vector<std::uint32_t> pixels;
    int width = 0, height = 0;
    bool shown = true;  // painted since they arrived
};

FrameLayer& layer() {
    static FrameLayer frame;
    return frame;
}

// Esc cancels the running final render first (the high-quality render, or a render child).
std::function<bool()>& cancelActiveRender() {
    // Starts as the render queue's own cancel and can be replaced, even by an empty function,
    // which keyDown checks for.
    static std::function<bool()> cancel = render_queue::cancelActiveRender;
    return cancel;
}

// Holds the last point seen, so each move is a step from there. Whether a drag is running is told
// by the mouse capture, not by this record.
struct Drag {
    bool pans = false;
    int lastX = 0, lastY = 0;
};

Drag& drag() {
    static Drag d;
    return d;
}

// The signed 16-bit cast matters because a captured mouse can leave the window: 0xFFFB has to read
// as -5, not 65531.
int pointX(std::intptr_t lParam) { return static_cast<std::int16_t>(lParam & 0xFFFF); }
int pointY(std::intptr_t lParam) { return static_cast<std::int16_t>((lParam >> 16) & 0xFFFF); }

// The presented image as 0x00RRGGBB (RGBA or BGRA bytes; alpha is the swap chain's, 255 here).
void toRgb(const sgpu::PresentedImage& image, std::vector<std::uint32_t>& out) {
    const bool bgra = image.format == sgpu::Format::B8G8R8A8_UNORM;
    const std::size_t count = static_cast<std::size_t>(image.width) * image.height;
    out.resize(count);
    const std::uint8_t* p = image.pixels.data();
    // The second condition stops at the last whole pixel if the image holds fewer bytes than its
    // size calls for.
    for (std::size_t i = 0; i < count && (i + 1) * 4 <= image.pixels.size(); ++i, p += 4) {
        const std::uint32_t r = bgra ? p[2] : p[0], g = p[1], b = bgra ? p[0] : p[2];
        out[i] = (r << 16) | (g << 8) | b;
    }
}

bool keptFrameHere(wl::WindowHandle window) {
    const KeptFrame& kept = switch_fade::keptFrame();
    return kept.shown && kept.window == window;
}

float layerOpacity() {
    Renderer* renderer = session_state::currentRenderer();
    // Without a renderer the last frame is drawn at full opacity.
    return renderer ? renderer->compositionOpacity() : 1.0f;
}

// The latest presented frame for `window` (left empty when none), 0x00RRGGBB rows; shown once
// a paint of the whole client has it.
void takeFrameToShow(wl::WindowHandle window, bool wholeClient, std::vector<std::uint32_t>& pixels, int& width,
                     int& height) {
    FrameLayer& frame = layer();
    std::lock_guard lock(frame.mutex);
    if (frame.window != window || frame.pixels.empty()) return;
    // Copied so that the lock is not held while the picture is composed; a presenting thread would
    // have to wait for it.
    pixels = frame.pixels;
    width = frame.width;
    height = frame.height;
    // A partial paint does not mark the frame, since the rest of the window still shows the older
    // one. A mark already set is kept.
    frame.shown = frame.shown || wholeClient;
}

bool frameShown(wl::WindowHandle window) {
    FrameLayer& frame = layer();
    std::lock_guard lock(frame.mutex);
    return frame.window == window && frame.shown;
}

// The client area's picture through `dc`, which reaches `area` of it: the kept frame (or
// black), the frame layer at the composition opacity, the render frame's and the gizmo's overlays.
void drawClient(wl::WindowHandle window, wl::Dc* dc, const wl::Rect& area) {
    wl::Rect client{};
    wl::getClientRect(window, client);
    const int w = client.right - client.left, h = client.bottom - client.top;
    if (dc && w > 0 && h > 0) {
        std::vector<std::uint32_t> under;
        if (keptFrameHere(window)) under = switch_fade::stretchKeptFrame(switch_fade::keptFrame(), w, h);
        std::vector<std::uint32_t> frame;
        int fw = 0, fh = 0;
        const bool wholeClient = area.left <= 0 && area.top <= 0 && area.right >= w && area.bottom >= h;
        takeFrameToShow(window, wholeClient, frame, fw, fh);
        std::vector<std::uint32_t> picture = composite(w, h, under, frame, fw, fh, layerOpacity());
        int ow = 0, oh = 0;
        const std::vector<std::uint32_t>& overlay = studio::renderFrameOverlayPixels(ow, oh);
        // Blended pixel by pixel, so an overlay made for another client size is left out.
        if (ow == w && oh == h) studio::compositeOverlay(picture, overlay);
        compositeGizmoOverlay(picture, w, h);
        wl::Bitmap bitmap(w, h);
        std::uint32_t* out = bitmap.pixels();
        const int stride = bitmap.stride();
        // Copied row by row because the bitmap's stride can be larger than its width.
        for (int y = 0; y < h; ++y)
            std::copy_n(picture.data() + static_cast<std::size_t>(y) * w, w, out + static_cast<std::size_t>(y) * stride);
        bitmap.markDirty();
        dc->drawBitmap(bitmap, 0, 0);
    }
}

void paint(wl::WindowHandle window) {
    wl::PaintStruct ps;
    wl::Dc* dc = wl::beginPaint(window, ps);
    drawClient(window, dc, ps.rcPaint);
    wl::endPaint(window, ps);
}

void keyDown(std::uintptr_t key) {
    if (key == 'H') {
        session_state::stopDemoOrbit();
    } else if (key == 'B') {
        session_state::startDemoOrbit();
    } else if (key == wl::VK_ESCAPE) {
        // If a render was cancelled, this press does nothing more; the orbit and the pick stay
        // until Esc is pressed again.
        if (cancelActiveRender() && cancelActiveRender()()) return;
        session_state::stopDemoOrbit();
        if (Renderer* renderer = session_state::currentRenderer()) renderer->clearPick();
    }
}

void buttonDown(wl::WindowHandle window, std::uintptr_t wParam, std::intptr_t lParam, bool pans) {
    const int x = pointX(lParam), y = pointY(lParam);
    Renderer* renderer = session_state::currentRenderer();
    const bool ctrl = (wParam & wl::MK_CONTROL) || wl::getKeyState(wl::VK_CONTROL) < 0;
    // Ctrl with the left button hands the point to the renderer and returns without capturing the
    // mouse, so no drag begins. It comes before the heldByRender() test and therefore still works
    // while a render holds the view.
    if (!pans && ctrl && renderer && !session_state::directStreamSession()) {
        wl::Rect client{};
        wl::getClientRect(window, client);
        renderer->setCursorPixel(x, y, client.right - client.left, client.bottom - client.top);
        return;
    }
    if (heldByRender()) return;
    // The middle button pans, and so does the left one with Shift; otherwise the drag orbits. The
    // choice is made here and kept even if Shift is let go.
    drag().pans = pans || wl::getKeyState(wl::VK_SHIFT) < 0;
    wl::setCapture(window);
    drag().lastX = x;
    drag().lastY = y;
}

void mouseMove(wl::WindowHandle window, std::intptr_t lParam) {
    // Capture marks a running drag. The render is checked on each move too, as one may start after
    // the button went down.
    if (wl::getCapture() != window || heldByRender()) return;
    const int x = pointX(lParam), y = pointY(lParam);
    CameraState& camera = session_state::liveCamera();
    if (drag().pans) {
        wl::Rect client{};
        wl::getClientRect(window, client);
        viewport_camera::panStep(camera, session_state::liveLightingSettings()[10], client.right - client.left,
                                 drag().lastX, drag().lastY, x, y);
    } else {
        viewport_camera::orbitStep(camera, drag().lastX, drag().lastY, x, y);
    }
    drag().lastX = x;
    drag().lastY = y;
    // The demo orbit stops so that it and the drag do not both move the camera.
    session_state::stopDemoOrbit();
}

}  // namespace

std::intptr_t viewportWndProc(wl::WindowHandle window, std::uint32_t message, std::uintptr_t wParam,
                              std::intptr_t lParam) {
    switch (message) {
    case wl::WM_PAINT:
        paint(window);
        return 0;
    case wl::WM_ERASEBKGND:
        return 1;  // the paint covers the whole client area
    case wl::WM_KEYDOWN:
        keyDown(wParam);
        return 0;
    case wl::WM_LBUTTONDOWN:
        buttonDown(window, wParam, lParam, false);
        return 0;
    case wl::WM_MBUTTONDOWN:
        buttonDown(window, wParam, lParam, true);
        return 0;
    case wl::WM_LBUTTONUP:
    case wl::WM_MBUTTONUP:
        // Losing the capture is what ends the drag, as mouseMove ignores moves without it.
        wl::releaseCapture();
        return 0;
    case wl::WM_MOUSEMOVE:
        mouseMove(window, lParam);
        return 0;
    case wl::WM_MOUSEWHEEL: {
        if (heldByRender()) return 0;
        // The wheel step is the signed high word: 0xFF88 is -120, one notch toward the user.
        const int delta = static_cast<std::int16_t>((wParam >> 16) & 0xFFFF);
        CameraState& camera = session_state::liveCamera();
        camera.distance = viewport_camera::wheelDolly(camera.distance, delta);
        return 0;
    }
    case wl::WM_DESTROY:
        return 0;
    case kStopOrbitMessage:
        session_state::stopDemoOrbit();
        return 0;
    case kFrameArrivedMessage:
        // A frame shown while the studio's thread waited on the GPU needs no paint again.
        if (!frameShown(window)) wl::invalidateRect(window, nullptr, false);
        return 0;
    default:
        return wl::defWindowProc(window, message, wParam, lParam);
    }
}

void setCancelActiveRender(std::function<bool()> cancel) { cancelActiveRender() = std::move(cancel); }

void installPresentSink() {
    static std::once_flag once;
    // A repeated call does nothing, so the sink is set a single time however many viewports or
    // sessions ask for it.
    std::call_once(once, [] {
        sgpu::setPresentSink([](const sgpu::PresentedImage& image) {
            FrameLayer& frame = layer();
            {
                // The lock ends before the message is posted and the waiter woken, since the woken
                // thread takes the same mutex in showArrivedFrame().
                std::lock_guard lock(frame.mutex);
                frame.window = image.window;
                toRgb(image, frame.pixels);
                frame.width = static_cast<int>(image.width);
                frame.height = static_cast<int>(image.height);
                frame.shown = false;
            }
            wl::postMessage(image.window, kFrameArrivedMessage, 0, 0);
            // The studio's thread may be waiting on the GPU for the next frame: it shows this one now.
            gpu::wakeFenceWait();
        });
    });
}

// Handles the frame messages at the head of the queue and stops at the first message of another
// kind, which stays there for the normal loop. Returns whether it handled one.
bool paintArrivedFrames() {
    bool painted = false;
    wl::Message m;
    // Posted messages come first and only this thread takes them: the one peeked is the one taken.
    while (wl::peekMessage(m, false) && m.message == kFrameArrivedMessage) {
        wl::peekMessage(m, true);
        wl::dispatchMessage(m);
        // Paints now; a paint message would otherwise wait until the queue has nothing else.
        wl::updateWindow(m.window);
        painted = true;
    }
    return painted;
}

// Draws a waiting frame without going through the message queue, for a thread that is busy waiting
// on the GPU. False means nothing was drawn, and the posted message still leads to a paint.
bool showArrivedFrame() {
    wl::WindowHandle window = 0;
    {
        // The lock covers only this look at the layer: drawClient() takes the same mutex further
        // on, and a std::mutex must not be locked twice by one thread.
        FrameLayer& frame = layer();
        std::lock_guard lock(frame.mutex);
        if (frame.shown || frame.pixels.empty()) return false;
        window = frame.window;
    }
    // Only the thread that owns the viewport paints it; a hidden one waits for its next paint.
    if (wl::getWindowThreadId(window) != wl::currentThreadId() || !wl::isWindowVisible(window)) return false;
    std::unique_ptr<wl::Dc> dc = wl::getDc(window);
    if (!dc) return false;
    wl::Rect client{};
    wl::getClientRect(window, client);
    // The whole client is passed as the area, which marks the frame as shown, so its message that
    // is still queued causes no second paint.
    drawClient(window, dc.get(), client);
    dc.reset();
    // Sends out batched drawing at once, as the thread may go straight back to waiting.
    wl::gdiFlush();
    return true;
}

void clearFrameLayer() {
    FrameLayer& frame = layer();
    std::lock_guard lock(frame.mutex);
    frame.window = 0;
    // With no pixels both paint paths treat the layer as absent, so the kept frame or black shows
    // instead.
    frame.pixels.clear();
    frame.width = frame.height = 0;
}

std::vector<std::uint32_t> composite(int clientWidth, int clientHeight, const std::vector<std::uint32_t>& under,
                                     const std::vector<std::uint32_t>& frame, int layerWidth, int layerHeight,
                                     float opacity) {
    const std::size_t count = static_cast<std::size_t>(std::max(clientWidth, 0)) * std::max(clientHeight, 0);
    std::vector<std::uint32_t> out(count, 0);
    // The lower picture is used only if it has exactly the client's pixel count; otherwise the
    // base stays black.
    if (under.size() == count) out = under;
    if (frame.empty() || layerWidth <= 0 || layerHeight <= 0) return out;
    const float a = std::clamp(opacity, 0.0f, 1.0f);
    if (a <= 0.0f) return out;
    for (int y = 0; y < clientHeight; ++y) {
        // Nearest row of the layer, rounded down: with 100 rows in a client of 200, row 150 reads
        // row 75. The 64-bit product avoids overflow.
        const int sy = static_cast<int>(static_cast<long long>(y) * layerHeight / clientHeight);
        for (int x = 0; x < clientWidth; ++x) {
            const int sx = static_cast<int>(static_cast<long long>(x) * layerWidth / clientWidth);
            const std::uint32_t src = frame[static_cast<std::size_t>(sy) * layerWidth + sx];
            std::uint32_t& dst = out[static_cast<std::size_t>(y) * clientWidth + x];
            // At full opacity the pixel is copied as it is, without the cost of blending.
            if (a >= 1.0f) {
                dst = src;
                continue;
            }
            std::uint32_t mixed = 0;
            // Blue, green and red are mixed one at a time at shifts 0, 8 and 16, and the top byte
            // stays 0. At opacity 0.5, 255 over 0 gives 127.5, rounded to 128.
            for (int shift = 0; shift <= 16; shift += 8) {
                const float s = static_cast<float>((src >> shift) & 0xFF), d = static_cast<float>((dst >> shift) & 0xFF);
                mixed |= static_cast<std::uint32_t>(std::lround(s * a + d * (1.0f - a))) << shift;
            }
            dst = mixed;
        }
    }
    return out;
}

}  // namespace viewport_window
