/*
 * Carries a final render from Open to Close. Open stores the node and view and makes a session
 * name; each Render turns them and the parameter block into a request file, starts the script
 * module on it and waits in pollFrame; Close ends the module's work. Render and Close keep
 * exceptions from reaching the host. A renderer opened for the material editor follows the same
 * calls but gets a flat grey picture and does not start the module.
 */
#include "renderer.h"

#include "camera.h"
#include "final_script.h"
#include "frame_buffer.h"
#include "notice.h"
#include "plugin_tables.h"
#include "poll_loop.h"
#include "request.h"

#include <chrono>
#include <cstdio>
#include <vector>

namespace k4pentrax {

namespace {

// A host call that is absent yields 0 or an empty text for its settings, not the defaults of
// kParameters. A null text is replaced as well, since a std::string cannot be built from null.
RequestSettings readSettings(void* block) {
    RequestSettings s;
    const auto integer = [block](int32_t id) { return host_param_int ? host_param_int(block, id, 0) : 0; };
    const auto real = [block](int32_t id) { return host_param_float ? host_param_float(block, id, 0) : 0.0f; };
    const auto text = [block](int32_t id) {
        const char* value = host_param_text ? host_param_text(block, id, 0) : nullptr;
        return std::string(value ? value : "");
    };
    s.samples = integer(kSamples);
    s.timeLimit = real(kTimeLimit);
    s.denoise = integer(kDenoise) != 0;
    s.exposureMode = integer(kExposureMode);
    s.exposureEV = real(kExposureEV);
    s.bloom = integer(kBloom) != 0;
    s.glare = integer(kGlare) != 0;
    s.renderElements = integer(kRenderElements) != 0;
    s.elements = text(kElements);
    s.saveOutput = integer(kSaveOutput) != 0;
    s.outputFolder = text(kOutputFolder);
    s.outputOptions = text(kOutputOptions);
    s.aiUpscale = integer(kAiUpscale) != 0;
    s.upscaleFactor = integer(kUpscaleFactor);
    s.textureSize = integer(kTextureSize);
    return s;
}

// Builds one row of four floats per pixel and writes it to every line. Does nothing for an empty
// bitmap or without the row call.
void fillGrey(void* bitmap) {
    const int w = host_bitmap_width ? host_bitmap_width(bitmap) : 0;
    const int h = host_bitmap_height ? host_bitmap_height(bitmap) : 0;
    if (w <= 0 || h <= 0 || !host_bitmap_put_row) return;
    std::vector<float> row(static_cast<size_t>(w) * 4);
    for (int x = 0; x < w; ++x) {
        row[x * 4 + 0] = row[x * 4 + 1] = row[x * 4 + 2] = 0.18f;
        row[x * 4 + 3] = 1.0f;
    }
    for (int y = 0; y < h; ++y) host_bitmap_put_row(bitmap, y, 0, w, row.data());
    if (host_bitmap_refresh) host_bitmap_refresh(bitmap);
}

uint64_t systemTicks() {
    return static_cast<uint64_t>(
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
            .count());
}

// The checks run from cheap to costly, and each failure shows its notice before returning 0.
// Without a bitmap there is nowhere to draw one, so that case returns silently.
int32_t frame(Renderer& r, int32_t time, void* bitmap, void* progress, const host_view_params* given) {
    if (!bitmap) return 0;
    if (!r.parameters) {
        showRenderError(bitmap, "Halcyte settings are missing.");
        return 0;
    }
    // Comes before any script call, which matches closeRenderer leaving out "end()" for such a
    // renderer.
    if (r.materialEditor) {
        fillGrey(bitmap);
        return 1;
    }
    if (progress) {
        if (host_progress_title) host_progress_title(progress, "Halcyte: starting");
        if (host_progress_report) host_progress_report(progress, 0, 1000);
    }
    // The view passed with this frame wins, then the one kept by Open; with neither, computeCamera
    // gets a null view and the node.
    const host_view_params* view = given ? given : r.haveView ? &r.view : nullptr;
    Request request;
    request.camera = computeCamera(r.viewNode, view, time);
    if (!request.camera.valid) {
        showRenderError(bitmap, request.camera.error);
        return 0;
    }
    // A camera that is not finite would put "nan" or "inf" into the JSON.
    if (!cameraFinite(request.camera)) {
        showRenderError(bitmap, "Halcyte cannot render this view: its camera is not finite.");
        return 0;
    }
    request.session = r.session;
    request.time = time;
    // Falls back to 160 ticks per frame when the host call is absent.
    request.ticksPerFrame = host_ticks_per_frame ? host_ticks_per_frame() : 160;
    request.width = host_bitmap_width ? host_bitmap_width(bitmap) : 0;
    request.height = host_bitmap_height ? host_bitmap_height(bitmap) : 0;
    request.settings = readSettings(r.parameters);
    const std::string path = requestPath();
    const std::string call = renderFrameCall(path);
    // The order matters: an empty path or call stops here before writeRequest is tried.
    if (path.empty() || call.empty() || !writeRequest(path, requestJson(request))) {
        showRenderError(bitmap, "Cannot write the Halcyte render request.");
        return 0;
    }
    const ScriptAnswer started = runFinalRenderScript(call);
    if (!started.ran) {
        showRenderError(
            bitmap,
            "Halcyte could not start the render: its 3ds Max scripts are not loaded. Please reinstall Halcyte.");
        return 0;
    }
    // An empty answer means the frame has started. Any other text is a failure, shown without its
    // prefix: "error=no camera" becomes "no camera".
    if (!started.text.empty()) {
        const std::string prefix = "error=";
        showRenderError(bitmap, started.text.compare(0, prefix.size(), prefix) == 0 ? started.text.substr(prefix.size())
                                                                                    : started.text);
        return 0;
    }
    // Whole frames only: time 1680 at 160 ticks is frame 10. A tick count of 0 gives frame 0
    // instead of a division by zero.
    const int frameNumber = request.ticksPerFrame != 0 ? time / request.ticksPerFrame : 0;
    return pollFrame(frameNumber, bitmap, progress);
}

}  // namespace

// Copies the view, so the host's pointer is not kept. Without a view the old copy stays in place,
// but haveView is false and frame does not use it.
int32_t openRenderer(Renderer& r, void* viewNode, const host_view_params* view, bool materialEditor) {
    r.viewNode = viewNode;
    r.materialEditor = materialEditor;
    r.haveView = view != nullptr;
    if (view) r.view = *view;
    ++r.openCount;
    char session[96];
    // Milliseconds, object address and open count. The count tells apart two opens of the same
    // renderer within one millisecond.
    std::snprintf(session, sizeof session, "%llu-%p-%lu", static_cast<unsigned long long>(systemTicks()),
                  static_cast<void*>(&r), static_cast<unsigned long>(r.openCount));
    r.session = session;
    return 1;
}

int32_t renderFrame(Renderer& r, int32_t time, void* bitmap, void* progress, const host_view_params* view) {
    // Whatever frame throws ends here as a 0. The module may already be rendering by then, so it
    // is canceled first; the inner try covers the case that the cancel or the notice throws too.
    try {
        return frame(r, time, bitmap, progress, view);
    } catch (...) {
        try {
            runFinalRenderScript("cancel()");
            if (bitmap)
                showRenderError(
                    bitmap, "Halcyte: internal error or out of memory while rendering. Details: Halcyte logs folder.");
        } catch (...) {
        }
        return 0;
    }
}

void closeRenderer(Renderer& r) {
    if (!r.materialEditor) {
        try {
            runFinalRenderScript("end()");
        } catch (...) {
        }
    }
    // Drops the node so that it is not used after Close; the parameter block and the session text
    // remain.
    r.viewNode = nullptr;
}

}  // namespace k4pentrax
