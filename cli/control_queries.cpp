// The control channel's studio queries and the two changes it makes itself: the saved
// cameras, the output size, the selected camera and the studio's state object.
#include "cli/control_queries.h"

#include "app/process/log_stream.h"
#include "app/records/camera_records.h"
#include "cli/cli_json.h"
#include "cli/control_args.h"
#include "package/installed_version.h"
#include "platform/os/process_identity.h"
#include "platform/wl/message_queue.h"
#include "studio/shell/shell_lifecycle.h"
#include "studio/shell/shell_state.h"
#include "studio/shell/studio_shell.h"
#include "studio/session/ui_requests.h"
#include "ui/cameras/camera_activation.h"
#include "ui/cameras/camera_resolution.h"
#include "ui/cameras/saved_cameras.h"
#include "ui/documents/document_services.h"
#include "ui/queue/render_workspace.h"
#include "ui/scope_guards.h"

#include <cmath>
#include <cctype>
#include <unistd.h>

namespace control_commands {
namespace {

using cli_protocol::jsonNumber;
using cli_protocol::jsonQuote;

constexpr double kMaxOutputSize = 8192;

const char* boolText(bool value) { return value ? "true" : "false"; }

// The hidden flag counts only for a camera that has a source, and only while host camera sync is
// on. Otherwise the camera is reported as visible and can be selected.
bool hiddenInHost(const CameraBookmark& camera) {
    return camera.hidden && !camera.source.empty() && isHostCameraSyncEnabled();
}

// The selected card index, or -1 when no card is selected.
long long selectedOrNone() {
    const std::uint64_t selected = selectedCameraIndex();
    // The all-ones value for no selection fails this test, and so would an index past the end of
    // the list; both become -1.
    return selected < cameras::savedCameras().size() ? static_cast<long long>(selected) : -1;
}

bool sameIgnoringAsciiCase(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        // tolower is undefined for negative values, and bytes of UTF-8 names above 0x7F are
        // negative where char is signed, hence the casts.
        if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i]))) return false;
    }
    return true;
}

void wakeViewport() {
    const wl::WindowHandle viewport = studio::shellViewportWindow();
    if (viewport) wl::postMessage(viewport, studio::kMsgStopOrbit, 0, 0);
}

}  // namespace

// An index outside the list makes at() throw, which handleCommand answers as "failed". Width and
// height are the stored values, so a camera that follows the project size shows its zeros, with
// projectSize set to true.
std::string cameraJson(std::size_t index) {
    const CameraBookmark& camera = cameras::savedCameras().at(index);
    return "{\"index\":" + std::to_string(index) + ",\"name\":" + jsonQuote(camera.name) +
           ",\"fieldOfView\":" + jsonNumber(camera.fieldOfView) + ",\"width\":" + std::to_string(camera.outputWidth) +
           ",\"height\":" + std::to_string(camera.outputHeight) +
           ",\"projectSize\":" + boolText(camera.outputWidth == 0 || camera.outputHeight == 0) +
           ",\"group\":" + jsonQuote(camera.group) + ",\"source\":" + jsonQuote(camera.source) +
           ",\"sceneState\":" + jsonQuote(camera.sceneState) + ",\"hidden\":" + boolText(hiddenInHost(camera)) +
           ",\"selected\":" + boolText(index == selectedCameraIndex()) + "}";
}

std::string outputJson() {
    const studio::OutputResolution output = studio::currentOutputResolution();
    return "{\"width\":" + std::to_string(output.width) + ",\"height\":" + std::to_string(output.height) +
           ",\"fromCamera\":" + boolText(output.fromCamera) + "}";
}

// Names go before numbers: with a camera named "2" in the list, the text "2" finds that camera and
// not the one at index 2. Of several cameras with the same name the first wins.
std::size_t findCamera(const std::string& text) {
    const std::vector<CameraBookmark>& list = cameras::savedCameras();
    for (std::size_t i = 0; i < list.size(); ++i) {
        if (sameIgnoringAsciiCase(list[i].name, text)) return i;
    }
    // Digits alone are allowed because stoull would also take leading blanks and a sign. At most
    // eight of them keeps the value at 99999999 or below, so the conversion cannot overflow.
    const bool digits = !text.empty() && text.size() <= 8 && text.find_first_not_of("0123456789") == std::string::npos;
    // Numbers are the zero-based indexes that listCameras reports; with three cameras "2" is the
    // last, and "3" falls through to not_found.
    if (digits && std::stoull(text) < list.size()) return static_cast<std::size_t>(std::stoull(text));
    throw ControlError("not_found", "no camera named or numbered '" + text + "' (" + std::to_string(list.size()) +
                                        " cameras)");
}

// Hidden cameras are listed too, marked as such, so an item's position stays equal to the index
// that findCamera accepts.
std::string listCameras() {
    std::string items;
    for (std::size_t i = 0; i < cameras::savedCameras().size(); ++i) items += (i ? "," : "") + cameraJson(i);
    return "{\"cameras\":[" + items + "],\"selected\":" + std::to_string(selectedOrNone()) + "}";
}

std::string selectCamera(const Args& args) {
    requireOpenScene();
    requireNoModalDialog();
    const std::size_t index = findCamera(requiredTextArg(args, "camera"));
    // findCamera also matches hidden cameras, so they are refused here, before anything is
    // activated.
    if (hiddenInHost(cameras::savedCameras()[index])) throw ControlError("not_found", "that camera is hidden in the host");
    cameras::activateCamera(index);
    studio::refreshAllLabels();
    wakeViewport();
    // Built after the activation, so that the selected flag and the output size describe the new
    // state.
    return "{\"selected\":" + cameraJson(index) + ",\"output\":" + outputJson() + "}";
}

std::string resolutionJson() {
    return "{\"output\":" + outputJson() + ",\"selectedCamera\":" + std::to_string(selectedOrNone()) + "}";
}

std::string setResolution(const Args& args) {
    requireOpenScene();
    requireNoModalDialog();
    // Read once, so the check, the change and the answer all concern the same card.
    const std::uint64_t index = selectedCameraIndex();
    if (index >= cameras::savedCameras().size()) {
        throw ControlError("no_scene", "no camera card is selected (studio camera select first)");
    }
    // The lower limit is 0 and not 16 because 0 0 is a valid request; the minimum of 16 is tested
    // further down, once that pair has been recognised.
    const std::optional<double> width = numberArg(args, "width", 0, kMaxOutputSize);
    const std::optional<double> height = numberArg(args, "height", 0, kMaxOutputSize);
    if (!width || !height) throw ControlError("bad_args", "width and height are required");
    // The test is on the value, not the spelling: "1e3" passes as 1000, while "1920.5" is refused.
    if (*width != std::floor(*width) || *height != std::floor(*height)) {
        throw ControlError("bad_args", "width and height must be whole pixels");
    }
    // Only both zeros together mean the project size. A request of 0 by 1080 leaves this false and
    // then fails the minimum, as its width is below 16.
    const bool projectSize = *width == 0 && *height == 0;
    if (!projectSize && (*width < 16 || *height < 16)) {
        throw ControlError("bad_args", "width and height must be 16.." + jsonNumber(kMaxOutputSize) +
                                           " (0 0 = the project size)");
    }
    {
        // A change from the control channel is no user edit: it records no undo step.
        beginUnrecordedChange();
        // The guard lives only to the end of this block, so it covers the two assignments and is
        // gone before the labels are refreshed.
        PreChangeSnapshotGuard unrecorded;
        // The dereference relies on the index having been checked against the list above.
        CameraBookmark& stored = *cameras::savedCamera(static_cast<std::size_t>(index));
        // The casts lose nothing: by now both values are whole and between 0 and 8192.
        stored.outputWidth = static_cast<std::uint32_t>(*width);
        stored.outputHeight = static_cast<std::uint32_t>(*height);
    }
    const CameraBookmark& camera = *cameras::savedCamera(static_cast<std::size_t>(index));
    studio::refreshAllLabels();
    wakeViewport();
    log_stream::writeLine("CONTROL RESOLUTION camera=" + std::to_string(index) + " size=" +
                          std::to_string(camera.outputWidth) + "x" + std::to_string(camera.outputHeight));
    studio::setStatusMessage(camera.name + ": output " +
                             (projectSize ? std::string("project size")
                                          : std::to_string(camera.outputWidth) + " \xC3\x97 " +
                                                std::to_string(camera.outputHeight)));
    return "{\"camera\":" + cameraJson(static_cast<std::size_t>(index)) + ",\"output\":" + outputJson() + "}";
}

// Needs no open scene, so it can be polled at any time; studioState embeds the same object as its
// render member.
std::string renderStatus() {
    const render_queue::ControlRenderStatus& state = render_queue::controlRenderStatus();
    const render_queue::RenderStatus progress = render_queue::renderStatusSnapshot();
    // Without an end tick the clock runs on to now; once one is set, the elapsed time stays fixed.
    // A start at 5000 and an end at 12500 give 7.5 seconds, and no start tick gives 0.
    const std::uint64_t end = state.endTick ? state.endTick : os_process::millisecondsSinceBoot();
    const double elapsed = state.startTick ? static_cast<double>(end - state.startTick) / 1000.0 : 0.0;
    using cli_protocol::jsonQuoteWide;
    // The members come from two records: running, background, heldForScene, fraction and
    // completedSamples from the queue's snapshot, the others from the control render's own status.
    // So running and controlRenderActive are separate answers.
    return "{\"id\":" + std::to_string(state.id) + ",\"running\":" + boolText(progress.running) +
           ",\"controlRenderActive\":" + boolText(state.controlRenderActive) + ",\"done\":" + boolText(state.done) +
           ",\"saved\":" + boolText(state.saved) + ",\"canceled\":" + boolText(state.canceled) +
           ",\"requested\":" + jsonQuoteWide(state.requested) + ",\"file\":" + jsonQuoteWide(state.file) +
           ",\"error\":" + jsonQuoteWide(state.error) + ",\"note\":" + jsonQuoteWide(state.note) +
           ",\"samples\":" + std::to_string(state.samples) + ",\"background\":" + boolText(progress.background) +
           ",\"heldForScene\":" + boolText(progress.heldForScene) + ",\"fraction\":" + jsonNumber(progress.fraction) +
           ",\"completedSamples\":" + std::to_string(progress.completedSamples) +
           ",\"elapsedSeconds\":" + jsonNumber(elapsed) + "}";
}

// Answers without a scene as well: the camera list is then empty, selectedCamera is -1 and output
// is null.
std::string studioState() {
    const studio::StudioShellState& s = studio::shellState();
    // Taken once, so the members that depend on a scene agree with each other within one answer.
    const bool open = isSceneOpen();
    std::string names;
    long long selected = -1;
    std::string selectedName;
    if (open) {
        const std::vector<CameraBookmark>& list = cameras::savedCameras();
        for (std::size_t i = 0; i < list.size(); ++i) names += (i ? "," : "") + jsonQuote(list[i].name);
        selected = selectedOrNone();
        if (selected >= 0) selectedName = list[static_cast<std::size_t>(selected)].name;
    }
    const studio::ReportedFigures figures = studio::reportedStatusFigures();
    // A time of 0 gives the age 0 here; subtracting it would report the whole time since boot.
    const std::uint64_t age = figures.atMs ? os_process::millisecondsSinceBoot() - figures.atMs : 0;
    // Unsaved changes are asked for only with a scene open; without one the member is false and
    // the documents are not consulted.
    return "{\"pid\":" + std::to_string(::getpid()) + ",\"protocol\":1,\"version\":" + jsonQuote(installedVersionText()) +
           ",\"sceneOpen\":" + boolText(open) + ",\"emptyState\":" + boolText(studio::isEmptyStudio()) +
           ",\"scene\":" + cli_protocol::jsonQuotePath(s.scenePath) +
           ",\"project\":" + cli_protocol::jsonQuotePath(s.currentProjectPath) +
           ",\"openPending\":" + boolText(s.switchRequest.has_value()) + ",\"cameras\":[" + names + "]" +
           ",\"selectedCamera\":" + std::to_string(selected) + ",\"selectedCameraName\":" + jsonQuote(selectedName) +
           ",\"output\":" + (open ? outputJson() : "null") + ",\"viewport\":{\"samples\":" +
           std::to_string(figures.samples) + ",\"fps\":" + jsonNumber(figures.fps) + ",\"paused\":" + boolText(s.paused) +
           ",\"statusAgeMs\":" + std::to_string(age) + ",\"snapshotPending\":" + boolText(studioUiRequests().snapshot.has_value()) + "}" +
           ",\"sceneComplete\":" + boolText(render_queue::isSceneComplete()) + ",\"render\":" + renderStatus() +
           ",\"unsavedChanges\":" + boolText(open && documents::hasUnsavedChanges(false)) +
           ",\"dialogOpen\":" + boolText(isDialogOpen()) + "}";
}

}  // namespace control_commands
