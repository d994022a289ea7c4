/*
 * Fills the resolution block's host record with callables over the saved cameras, the render frame
 * and the shell state, then hands the finished record over in one move. The block counts cards
 * with int and the cameras with size_t, so the callables convert at this border. A name or size
 * asked for a card that is not found comes back empty or default.
 */
#include "studio/shell/resolution_block_hookup.h"

#include "studio/shell/shell_lifecycle.h"
#include "studio/shell/shell_state.h"
#include "studio/shell/studio_shell.h"
#include "studio/tools/render_frame.h"
#include "ui/cameras/camera_resolution.h"
#include "ui/cameras/saved_cameras.h"
#include "ui/render/resolution_block.h"

namespace studio {

void hookUpResolutionBlock() {
    namespace rb = resolution_block;
    rb::Host host;
    host.activeCard = []() -> std::optional<int> {
        const std::optional<std::size_t> card = cameras::activeCard();
        // An active index counts only while its card can still be found, so the block is not given
        // the index of a missing card.
        if (!card || !cameras::savedCamera(*card)) return std::nullopt;
        return static_cast<int>(*card);
    };
    host.cardName = [](int index) {
        const CameraBookmark* c = cameras::savedCamera(static_cast<std::size_t>(index));
        return c ? c->name : std::string();
    };
    host.cardSize = [](int index) {
        const CameraBookmark* c = cameras::savedCamera(static_cast<std::size_t>(index));
        return c ? rb::OutputSize{c->outputWidth, c->outputHeight} : rb::OutputSize{};
    };
    host.setCardSize = [](int index, rb::OutputSize size) {
        cameras::storeCameraOutputSize(static_cast<std::size_t>(index), size.width, size.height);
        // Refreshing after the store lets the labels be made from the new size.
        refreshAllLabels();
    };
    host.currentOutputResolution = [] {
        const OutputResolution r = currentOutputResolution();
        return rb::OutputSize{r.width, r.height};
    };
    host.updateRenderFrame = [] { updateRenderFrameWindow(); };
    host.renderFrameShown = [] { return renderFrameShown(); };
    host.showRenderFrame = [] {
        // Sent rather than posted, so the shell has handled command 933 when the call returns.
        if (shellState().main) wl::sendMessage(shellState().main, wl::WM_COMMAND, 933, 0);
    };
    host.fitRenderFrame = [] {
        // The zoom is set before the message is posted, so the viewport finds 0 when it takes the
        // message from its queue.
        setRenderFrameZoom(0);
        if (shellState().viewport) wl::postMessage(shellState().viewport, wl::WM_APP + 1, 0, 0);
    };
    host.renderFrameRect = [] { return renderFrameRect(); };
    host.ratioEditable = [] { return displayRatioEditEnabled(); };
    host.setFrameZoom = [](double zoom) { setRenderFrameZoom(zoom); };
    host.typedZoom = [] { return renderFrameZoom(); };
    host.frameZoom = [] { return outputRectInViewport(); };
    host.statusMessage = [](const std::string& text) { setStatusMessage(text); };
    host.showCameraResolutionRow = [](int index) {
        const std::string text = cameras::editCameraResolution(static_cast<std::size_t>(index), shellState().main);
        // An empty text leaves the status line as it was.
        if (!text.empty()) setStatusMessage(text);
    };
    host.mainWindow = [] { return shellState().main; };
    rb::setHost(std::move(host));
}

}  // namespace studio
