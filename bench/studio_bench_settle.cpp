// The viewport's settle after a camera move. A navigation step as the user makes one (a left
// button orbit drag injected into the viewport, pumped by the session like any input) moves the
// camera; a first session finds where it lands. A `--render` of that camera with 256 samples is
// the reference, and one with 64 samples sets the target: its RMSE against the reference, in
// 8-bit display values. A second session makes the same move and, after every drawn frame of
// the moved camera, reads the presented picture (the project's viewport denoiser as saved) and
// its RMSE against the reference; settle_ms runs from the move's injection to the first frame
// within the target, less the time the bench spent reading and comparing frames.

#include "studio_bench_settle.h"

#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "platform/wl/dc.h"
#include "platform/wl/input.h"
#include "platform/wl/message_queue.h"
#include "platform/wl/window.h"
#include "quiet_stdout.h"
#include "renderer/renderer.h"
#include "storage/project_file.h"
#include "studio/session/loop.h"
#include "studio/session/shell.h"
#include "studio_bench_batch.h"

namespace fs = std::filesystem;

namespace {

using bench_timing::Clock;
using bench_timing::ms;

[[noreturn]] void fail(const std::string& text) {
    std::fprintf(stderr, "studio_bench: %s\n", text.c_str());
    std::exit(1);
}

// A PNG's pixels as red, green, blue bytes.
std::vector<std::uint8_t> loadRgb(const fs::path& path, int width, int height) {
    const auto picture = wl::Bitmap::loadPng(path.string());
    if (!picture || picture->width != width || picture->height != height) fail("cannot read " + path.string());
    std::vector<std::uint8_t> rgb(static_cast<std::size_t>(width) * height * 3);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            const std::uint32_t p = picture->pixel(x, y);
            std::uint8_t* out = &rgb[(static_cast<std::size_t>(y) * width + x) * 3];
            out[0] = static_cast<std::uint8_t>(p >> 16), out[1] = static_cast<std::uint8_t>(p >> 8), out[2] = static_cast<std::uint8_t>(p);
        }
    return rgb;
}

double rmse(const std::vector<std::uint8_t>& a, const std::vector<std::uint8_t>& b) {
    double sum = 0;
    for (std::size_t i = 0; i < a.size(); ++i) {
        const double d = static_cast<double>(a[i]) - b[i];
        sum += d * d;
    }
    return std::sqrt(sum / static_cast<double>(a.size()));
}

// The presented frame (blue, green, red, 255) as red, green, blue bytes.
std::vector<std::uint8_t> presentedRgb(Renderer& renderer) {
    const std::vector<std::uint8_t> bgra = renderer.readPresentedPixels();
    std::vector<std::uint8_t> rgb(bgra.size() / 4 * 3);
    for (std::size_t p = 0; p < bgra.size() / 4; ++p) {
        rgb[3 * p] = bgra[4 * p + 2], rgb[3 * p + 1] = bgra[4 * p + 1], rgb[3 * p + 2] = bgra[4 * p];
    }
    return rgb;
}

// The navigation step: a 40-pixel orbit drag to the right from the viewport's centre.
void injectOrbitDrag() {
    int width = 0, height = 0;
    studioShell().viewportSize(width, height);
    const wl::Point from = wl::clientToScreen(studioShell().viewport(), {width / 2, height / 2});
    const wl::Point to{from.x + 40, from.y};
    wl::injectMouse(wl::WM_MOUSEMOVE, from);
    wl::injectMouse(wl::WM_LBUTTONDOWN, from);
    wl::injectMouse(wl::WM_MOUSEMOVE, to);
    wl::injectMouse(wl::WM_LBUTTONUP, to);
}

// The frame after which the drag is injected: the view has been drawn and presented.
constexpr std::uint64_t kMoveFrame = 3;

// A session that makes the move and answers the camera it lands on (drawn for a few frames).
CameraState movedCamera(SessionInputs& inputs, const fs::path& project) {
    QuietStdout quiet;
    std::optional<CameraState> before, after;
    std::uint64_t frames = 0, sameSince = 0;
    sessionHooks().stopAfterFrames = 2000;
    sessionHooks().afterFrame = [&](Renderer& r) {
        const std::optional<CameraState> drawn = r.lastDrawnCamera();
        if (++frames == kMoveFrame) {
            before = drawn;
            injectOrbitDrag();
        } else if (frames > kMoveFrame && drawn && before && *drawn != *before) {
            if (after && *after == *drawn) ++sameSince;
            else after = drawn, sameSince = 0;
            if (sameSince >= 3) wl::postQuitMessage(0);
        }
    };
    studioSession(inputs, storage::loadStudioProject(project));
    sessionHooks().afterFrame = nullptr;
    if (!after || sameSince < 3) fail("the orbit drag did not move the viewport's camera");
    return *after;
}

}  // namespace

SettleFigures measureSettle(SessionInputs& inputs, const fs::path& program, const fs::path& project, int width, int height) {
    int viewWidth = 0, viewHeight = 0;
    studioShell().viewportSize(viewWidth, viewHeight);
    if (viewWidth != width || viewHeight != height) fail("the shell's viewport is not " + std::to_string(width) + "x" + std::to_string(height));
    const CameraState moved = movedCamera(inputs, project);

    // The moved camera as a project of its own, for the batch renders.
    const fs::path folder = fs::temp_directory_path() / ("studio_bench_settle_" + std::to_string(::getpid()));
    fs::create_directories(folder);
    StudioProject record = storage::loadStudioProject(project);
    record.camera = moved;
    record.frameSceneOnOpen = false;
    const fs::path movedProject = folder / "moved.pstudio";
    storage::writeStudioProjectFile(movedProject, record);
    const fs::path referencePng = folder / "reference.png", batchPng = folder / "batch.png";
    studioBatchMs(program, movedProject, 256, referencePng, width, height);
    SettleFigures figures;
    figures.batchMs = studioBatchMs(program, movedProject, 64, batchPng, width, height);
    const std::vector<std::uint8_t> reference = loadRgb(referencePng, width, height);
    figures.rmseTarget = rmse(loadRgb(batchPng, width, height), reference);
    std::error_code error;
    fs::remove_all(folder, error);

    // The measured session: the same move, then every frame of the moved camera against the
    // reference until one is within the target (or ten batch times, at least two minutes, pass).
    const double limitMs = std::max(120000.0, 10 * figures.batchMs);
    QuietStdout quiet;
    Clock::time_point movedAt{};
    double checkingMs = 0;
    figures.bestRmse = std::numeric_limits<double>::infinity();
    std::uint64_t frames = 0;
    bool strayCamera = false;
    sessionHooks().stopAfterFrames = 0;
    sessionHooks().afterFrame = [&](Renderer& r) {
        if (++frames == kMoveFrame) {
            movedAt = Clock::now();
            injectOrbitDrag();
            return;
        }
        if (frames < kMoveFrame || figures.settleMs >= 0) return;
        const Clock::time_point now = Clock::now();
        const std::optional<CameraState> drawn = r.lastDrawnCamera();
        if (drawn && *drawn == moved) {
            const double e = rmse(presentedRgb(r), reference);
            figures.bestRmse = std::min(figures.bestRmse, e);
            if (e <= figures.rmseTarget) {
                figures.settleMs = ms(movedAt, now) - checkingMs;
                wl::postQuitMessage(0);
                return;
            }
            checkingMs += ms(now, Clock::now());
        } else if (frames > kMoveFrame + 60) {
            strayCamera = true;  // the move landed elsewhere this time
            wl::postQuitMessage(0);
            return;
        }
        if (ms(movedAt, now) > limitMs) wl::postQuitMessage(0);
    };
    studioSession(inputs, storage::loadStudioProject(project));
    sessionHooks().afterFrame = nullptr;
    if (strayCamera) fail("the second orbit drag did not land on the first one's camera");
    return figures;
}
