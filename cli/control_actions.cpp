// The control commands that open, save, quit, render and save the viewport image.
#include "cli/control_actions.h"

#include "app/process/log_stream.h"
#include "cli/cli_json.h"
#include "cli/control_args.h"
#include "cli/control_queries.h"
#include "ui/cameras/camera_looks.h"
#include "platform/os/utf8_text.h"
#include "platform/wl/message_queue.h"
#include "storage/project_file.h"
#include "studio/shell/project_open_save.h"
#include "studio/shell/shell_state.h"
#include "studio/shell/studio_shell.h"
#include "studio/tools/colour_correction.h"
#include "studio/session/ui_requests.h"
#include "ui/documents/control_save.h"
#include "ui/documents/document_services.h"
#include "ui/queue/control_render.h"
#include "ui/queue/render_workspace.h"

#include <cctype>
#include <cmath>

namespace control_commands {
namespace {

namespace fs = std::filesystem;
using cli_protocol::jsonQuoteWide;

// Goes through UTF-16 because a path built straight from a char string is read in the platform's
// narrow encoding, which need not be UTF-8.
fs::path pathOf(const std::string& utf8) { return fs::path(utf8_text::toUtf16(utf8, utf8_text::Repair::eachSequence)); }

std::string lowerExtension(const fs::path& path) {
    std::string extension = path.extension().string();
    // tolower is defined only for unsigned char values and EOF, so a negative char has to be
    // converted first.
    for (char& c : extension) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return extension;
}

// A relative path would be resolved against the studio's working directory, not that of the caller
// who sent the command.
void requireAbsolute(const fs::path& path) {
    if (!path.is_absolute()) throw ControlError("bad_args", "the file must be an absolute path");
}

// Open also refuses while a request waits for the scene: that render belongs to this scene.
bool renderPending() { return render_queue::isRenderBusy() || render_queue::highQualityRequestWaiting(); }
// Quit closes past a request still held for the scene, as the close path does: it renders nothing yet.
bool renderRunningOrStarting() {
    return render_queue::isRenderBusy() || render_queue::renderRunState().highQualityStartRequest.has_value();
}

}  // namespace

// Shared by saving and rendering, so both work from the same picture of the current state. The
// steps write into one copy in turn, and where two of them set the same lighting value the later
// one wins.
StudioProject capturedProjectForSave() {
    StudioProject project = studio::captureStudioProject();
    studio::copyLightingSettingsForSave(project.lighting, studio::shellState().lighting);
    cameras::putSharedLookInto(project.lighting, nullptr);
    return project;
}

std::string openFile(const Args& args) {
    requireNoModalDialog();
    const std::string file = requiredTextArg(args, "file");
    const fs::path path = pathOf(file);
    requireAbsolute(path);
    std::error_code error;
    const fs::file_status status = fs::status(path, error);
    // A failed query, a missing file and a folder all give the same answer. The tests reuse the
    // status fetched above, so the disk isn't asked again.
    if (error || !fs::exists(status) || fs::is_directory(status)) throw ControlError("not_found", "no such file: " + file);
    if (renderPending()) throw ControlError("busy", "a render is running; cancel it or wait");
    if (lowerExtension(path) == ".pstudio") {
        // A trial load whose result is dropped: a project that can't be read is answered with the
        // loader's own message before the studio is told to switch. Other file types go on without
        // this check.
        try {
            (void)storage::loadStudioProject(path);
        } catch (const std::exception& e) {
            throw ControlError("failed", e.what());
        }
    }
    log_stream::writeLine("CONTROL OPEN " + file);
    studio::openPathInStudio(path);
    // A request still set after the call means that the switch has yet to happen, so a caller that
    // sees openPending true can't count on the new scene being open.
    const bool pending = studio::shellState().switchRequest.has_value();
    return "{\"file\":" + jsonQuoteWide(path.u16string()) + ",\"openPending\":" + (pending ? "true" : "false") + "}";
}

std::string saveSettings(const Args& args) {
    requireOpenScene();
    requireNoModalDialog();
    const fs::path path = pathOf(requiredTextArg(args, "file"));
    fs::path written;
    try {
        written = documents::saveSettingsForControl(path, capturedProjectForSave()).path;
    } catch (const ControlError&) {
        // Keeps the code that a ControlError carries; the next handler gives other standard
        // exceptions the code "failed".
        throw;
    } catch (const std::exception& e) {
        throw ControlError("failed", e.what());
    }
    // Reports the path the save returned, not the one that was asked for.
    studio::setStatusMessage("Settings saved: " + written.filename().string());
    return "{\"file\":" + jsonQuoteWide(written.u16string()) + "}";
}

std::string quit(const Args& args) {
    const wl::WindowHandle main = studio::shellMainWindow();
    const wl::WindowHandle root = main && wl::isWindow(main) ? wl::getAncestor(main, wl::GA_ROOT) : 0;
    if (!root) throw ControlError("failed", "the studio window is not open");
    const bool discard = flagArg(args, "discard");
    // With discard, neither an open dialog, a running render nor unsaved changes is tested.
    // Without it the three are checked in that order, and the first one found is the reason given.
    if (discard) {
        // Read by both close prompts; the environment is never changed once threads run.
        documents::skipClosePrompts();
    } else {
        requireNoModalDialog();
        if (renderRunningOrStarting())
            throw ControlError("busy", "a render is running (cancel it, or quit --discard)");
        if (isSceneOpen() && documents::hasUnsavedChanges(false)) {
            throw ControlError("unsaved", "the settings changed since they were opened or saved (studio save "
                                          "<file.halcyte>, or quit --discard)");
        }
    }
    log_stream::writeLine(std::string("CONTROL QUIT discard=") + (discard ? "1" : "0"));
    // Posted rather than sent, so the answer is returned without waiting for the window to close;
    // "closing" means only that the close was requested.
    wl::postMessage(root, wl::WM_CLOSE, 0, 0);
    return "{\"closing\":true}";
}

std::string startRender(const Args& args) {
    requireOpenScene();
    requireNoModalDialog();
    render_queue::ControlRenderRequest request;
    request.output = pathOf(requiredTextArg(args, "output"));
    request.samples = static_cast<std::uint32_t>(numberArg(args, "samples", 1, 1000000).value_or(256));
    const std::optional<double> width = numberArg(args, "width", 16, 8192);
    const std::optional<double> height = numberArg(args, "height", 16, 8192);
    // A width or height alone is refused, as the other side would have to be guessed. With neither
    // given, both go into the request as 0.
    if (width.has_value() != height.has_value()) throw ControlError("bad_args", "give both width and height");
    request.timeLimit = numberArg(args, "time-limit", 0, 86400).value_or(0);
    request.overwrite = flagArg(args, "overwrite");
    request.width = width ? static_cast<std::int32_t>(*width) : 0;
    request.height = height ? static_cast<std::int32_t>(*height) : 0;

    render_queue::ControlRenderScene scene;
    scene.fileDialogOpen = isDialogOpen();
    scene.sceneOpen = isSceneOpen();
    scene.live = capturedProjectForSave();
    const studio::OutputResolution output = studio::currentOutputResolution();
    scene.outputWidth = output.width;
    scene.outputHeight = output.height;
    const std::u16string reason = render_queue::startControlRender(request, scene);
    if (!reason.empty()) {
        const std::string text = utf8_text::fromUtf16(reason);
        // The code is derived from how the reason begins: a text starting with "busy" gives busy,
        // one starting with "no scene" gives no_scene, and anything else gives bad_args. Rewording
        // a reason in startControlRender can therefore change the code that scripts receive.
        const std::string code = text.rfind("busy", 0) == 0       ? "busy"
                                 : text.rfind("no scene", 0) == 0 ? "no_scene"
                                                                  : "bad_args";
        throw ControlError(code, text);
    }
    // This is the state right after the start, not the finished render.
    return renderStatus();
}

std::string cancelRender() {
    render_queue::RenderQueueRunState& run = render_queue::renderRunState();
    bool canceled = false;
    // A request that is only waiting has no render to stop, so it is withdrawn here: both places
    // that can hold it are cleared, and the control render is marked as ended by hand. Once a
    // high-quality render is active the other branch is taken, even if a further request waits.
    if (render_queue::highQualityRequestWaiting() && !run.highQualityActive) {
        run.highQualityStartRequest.reset();
        run.heldHighQualityRequest.reset();
        render_queue::finishControlRender(false, true, {});
        canceled = true;
    } else {
        canceled = render_queue::cancelActiveRender();
    }
    return std::string("{\"canceled\":") + (canceled ? "true" : "false") + ",\"render\":" + renderStatus() + "}";
}

std::string saveViewport(const Args& args) {
    requireOpenScene();
    requireNoModalDialog();
    const fs::path path = pathOf(requiredTextArg(args, "file"));
    requireAbsolute(path);
    if (lowerExtension(path) != ".png") throw ControlError("bad_args", "viewport images are PNG files (.png)");
    std::error_code ignored;
    fs::create_directories(path.parent_path(), ignored);
    // The old image goes before the new one is requested; a caller watching for the file would
    // otherwise find the previous picture.
    fs::remove(path, ignored);
    // Only leaves a request, hence "pending" in the answer. There is one slot, so a second call
    // made before the first is picked up replaces its path.
    studioUiRequests().snapshot = path;
    const wl::WindowHandle viewport = studio::shellViewportWindow();
    if (viewport) wl::postMessage(viewport, studio::kMsgStopOrbit, 0, 0);
    return "{\"file\":" + jsonQuoteWide(path.u16string()) + ",\"pending\":true}";
}

}  // namespace control_commands
