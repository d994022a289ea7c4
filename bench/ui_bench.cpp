// ui_bench: how long a full repaint of the widget gallery and of the colour picker takes,
// at scales 1 and 2, headless and on X11 (when a display is reachable), against the 16.7 ms
// of one frame at 60 Hz:
//   UI PAINT dialog=<gallery|picker> backend=<headless|x11> scale=<s> paint_ms=<ms> frame_ms=16.7 ratio=<paint/frame>

#include "gallery_dialog.h"

#include "app/process/log_stream.h"
#include "platform/wl/backend.h"
#include "platform/wl/dialog.h"
#include "platform/wl/input.h"
#include "ui/colour_picker.h"
#include "ui/ui_scale.h"

#include <chrono>
#include <cstdlib>
#include <functional>
#include <string>

namespace {

// Opens the widget gallery and then the colour picker at each scale, repaints the open dialog
// several times and logs the mean time beside one frame. The gallery passes its window to a ready
// callback, while the picker is found by a timer that polls until it is on screen. Each callback
// also ends the dialog it measured, which lets the run move on to the next one. The picker's probe
// waits in a single global, so only one can be pending at a time.
constexpr double kFrameMs = 16.7;
constexpr int kRepaints = 20;

double repaintMs(wl::WindowHandle dialog) {
    auto start = std::chrono::steady_clock::now();
    // Frame, background and children are all invalidated on each pass, so the mean covers whole
    // repaints: 20 passes in 167 ms give 8.35 ms, a ratio of 0.5.
    for (int i = 0; i < kRepaints; ++i) {
        wl::redrawWindow(dialog, nullptr, wl::RDW_INVALIDATE | wl::RDW_ERASE | wl::RDW_ALLCHILDREN | wl::RDW_FRAME);
        wl::updateAllWindows();
        wl::syncX11();
    }
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count() / kRepaints;
}

void report(const char* dialog, const char* backend, float scale, double ms) {
    log_stream::Line("UI PAINT")
        .field("dialog", dialog)
        .field("backend", backend)
        .field("scale", static_cast<double>(scale))
        .field("paint_ms", ms)
        .field("frame_ms", kFrameMs)
        .field("ratio", ms / kFrameMs)
        .write();
}

std::function<bool()> g_probe;
void probeTimer(wl::WindowHandle, std::uint32_t, std::uintptr_t id, std::uint32_t) {
    // A probe that returns false leaves the timer running for another try; true stops it and drops
    // the probe, whose captures refer to locals of the loop in measure.
    if (g_probe && g_probe()) {
        wl::killTimer(0, id);
        g_probe = nullptr;
    }
}

void measure(const char* backend) {
    for (float scale : {1.0f, 2.0f}) {
        setGlobalUiScale(scale);
        setPendingDpiScale(scale);
        GalleryRun run;
        run.onReady = [&](wl::WindowHandle dialog, const std::vector<GalleryControl>&) {
            report("gallery", backend, scale, repaintMs(dialog));
            wl::endDialog(dialog, 0);
        };
        runGalleryDialog(0, run);
        ChooseColour cc;
        cc.Flags = CC_RGBINIT;
        cc.rgbResult = 0x3080E0;
        g_probe = [&] {
            wl::WindowHandle picker = currentColourPicker();
            if (!picker || !wl::isWindowVisible(picker) || wl::isCloaked(picker)) return false;
            report("picker", backend, scale, repaintMs(picker));
            wl::endDialog(picker, wl::IDCANCEL);
            return true;
        };
        wl::setTimer(0, 5151, 5, probeTimer);
        themedChooseColor(&cc);
    }
    setGlobalUiScale(1.0f);
    setPendingDpiScale(0);
}

}  // namespace

int main() {
    wl::useHeadlessBackend();
    measure("headless");
    const char* display = std::getenv("DISPLAY");
    if (display && *display && wl::useX11Backend(display)) {
        measure("x11");
        wl::useHeadlessBackend();
    } else {
        log_stream::writeLine("UI PAINT backend=x11 skipped=1 reason=no-display");
    }
    return 0;
}
