/*
 * Keeps one process-wide follow state and decides from it when the host's view drives the live
 * camera. An arriving view is stored first and applied to the camera and the home card only while
 * following. Activating another card, or navigation that changes the camera, ends the following;
 * activating the home card starts it again from the stored view. The last applied view is kept as
 * the reference against which navigation is recognised.
 */
#include "ui/cameras/host_view_follow.h"

#include "app/process/log_stream.h"
#include "app/process/switches.h"
#include "ui/cameras/camera_options_panel.h"
#include "ui/cameras/saved_cameras.h"
#include "ui/scope_guards.h"

namespace cameras {
namespace {

constexpr const char* kHomeCardName = "[Home] Original Camera";

HostViewFollow& state() {
    static HostViewFollow follow;
    return follow;
}

std::string hostName() { return boundHostDisplayName(); }

void setStatus(const std::string& text) { showBoundStatus(text); }

std::string pair(float a, float b) { return log_stream::formatDefault(a) + "," + log_stream::formatDefault(b); }

// Exact comparison; a NaN counts as a difference.
bool sameView(const CameraState& a, const CameraState& b) {
    const bool orbit = a.azimuth == b.azimuth && a.elevation == b.elevation && a.distance == b.distance &&
                       a.roll == b.roll && a.focus.x == b.focus.x && a.focus.y == b.focus.y && a.focus.z == b.focus.z;
    if (!orbit || a.explicitView != b.explicitView) return false;
    // For two orbit views a difference in eye, forward or up does not count.
    if (!a.explicitView) return true;
    auto same3 = [](const Vec3f& x, const Vec3f& y) { return x.x == y.x && x.y == y.y && x.z == y.z; };
    return same3(a.eye, b.eye) && same3(a.forward, b.forward) && same3(a.up, b.up);
}

bool timeKeepsView() {
    // The switch is read at the first call; a later change of the variable has no effect in this
    // process.
    static const bool on = hostCameraSyncFromValue(switches::text("HALCYTE_HOST_TIME_KEEPS_VIEW"));
    return on;
}

void setFieldOfView(float degrees) {
    const SavedCamerasBinding& b = savedCamerasBinding();
    if (b.fieldOfView) *b.fieldOfView = degrees;
    setFieldOfViewUnrecorded(degrees);
}

}  // namespace

const HostViewFollow& hostViewFollow() { return state(); }

std::int64_t findHomeCard() {
    const std::vector<CameraBookmark>& cards = savedCameras();
    for (std::size_t i = 0; i < cards.size(); ++i)
        if (cards[i].name.size() >= 6 && cards[i].name.starts_with("[Home]")) return static_cast<std::int64_t>(i);
    return -1;
}

void applyHostViewToCamera(const CameraState& view, const HostView& record) {
    const SavedCamerasBinding& b = savedCamerasBinding();
    if (!b.view) return;
    beginUnrecordedChange();
    // Stays in scope to the end of the function, so the view, the lighting words and the home card
    // all change while it lives.
    PreChangeSnapshotGuard unrecorded;
    *b.view = view;
    setFieldOfView(record.fieldOfView);
    // An empty or reversed clip range, such as 0 to 0, leaves the live clip planes as they were.
    if (b.lighting && record.hasView && record.clipFar > record.clipNear) {
        (*b.lighting)[lighting::word::clipNear] = record.clipNear;
        (*b.lighting)[lighting::word::clipFar] = record.clipFar;
    }
    HostViewFollow& f = state();
    // stopHostViewFollow compares the live camera with this copy, so it must be the very view just
    // written.
    f.lastApplied = view;
    f.lastAppliedValid = true;
    ++f.applied;
    std::int64_t home = findHomeCard();
    // With the card list full, no home card is added and the live camera still takes the view.
    if (home < 0 && b.cameras && b.cameras->size() < kMaxSavedCameras) {
        CameraBookmark card;
        card.name = kHomeCardName;
        b.cameras->push_back(card);
        home = static_cast<std::int64_t>(b.cameras->size() - 1);
        if (b.camerasChanged) b.camerasChanged();
        log_stream::Line("HOST VIEW original camera card added").field("index", home).write();
    }
    if (home >= 0 && b.cameras) {
        // The reference is taken after the push_back above, which may move the cards in memory.
        CameraBookmark& card = (*b.cameras)[static_cast<std::size_t>(home)];
        card.camera = view;
        card.fieldOfView = record.fieldOfView;
        CameraLister* lister = cameraLister();
        if (lister && lister->activeIndex() != std::optional<std::size_t>(static_cast<std::size_t>(home)))
            lister->setActiveCamera(home);
    }
}

bool applyHostView(const CameraState& view, const HostView& record) {
    HostViewFollow& f = state();
    // Stored before the following test, so a view that arrives while following is stopped is the
    // one a later resume applies.
    f.linked = true;
    f.storedCamera = view;
    f.storedView = record;
    f.hasView = true;
    ++f.received;
    if (!f.following) return false;
    applyHostViewToCamera(view, record);
    // The count is 1 just after the first view taken since a reset, which keeps a stream of
    // updates from repeating the line.
    if (f.applied == 1)
        log_stream::Line("HOST VIEW following")
            .text("source", record.source)
            .field("fov", record.fieldOfView)
            .field("explicit", view.explicitView)
            .field("clip", pair(record.clipNear, record.clipFar))
            .write();
    return true;
}

void noteCameraActivatedForHostView(std::int64_t index) {
    HostViewFollow& f = state();
    if (!f.linked) return;
    const std::vector<CameraBookmark>& cards = savedCameras();
    const bool home = index >= 0 && static_cast<std::size_t>(index) < cards.size() &&
                      cards[static_cast<std::size_t>(index)].name.starts_with("[Home]");
    if (home) {
        // Choosing the home card while already following applies the stored view again but is not
        // counted as a resume.
        if (!f.following) ++f.resumes;
        f.following = true;
        if (!f.hasView) return;
        applyHostViewToCamera(f.storedCamera, f.storedView);
        log_stream::Line("HOST VIEW follow resumed").text("source", f.storedView.source).write();
        setStatus("Original camera: following the " + hostName() + " view.");
        return;
    }
    if (f.following) {
        if (f.hasView) log_stream::writeLine("HOST VIEW follow stopped (camera " + std::to_string(index) + ")");
        ++f.stops;
    }
    f.following = false;
}

void stopHostViewFollow() {
    HostViewFollow& f = state();
    const SavedCamerasBinding& b = savedCamerasBinding();
    if (!b.view || !f.following || !f.lastAppliedValid) return;
    // Input that leaves the camera exactly where the host put it does not end the following.
    if (sameView(*b.view, f.lastApplied)) return;
    ++f.stops;
    f.following = false;
    // From here the orbit values describe the camera, not the eye, forward and up taken from the
    // host.
    b.view->explicitView = false;
    log_stream::Line("HOST VIEW follow stopped (navigation)").field("received", f.received).field("applied", f.applied).write();
    setStatus("Stopped following the " + hostName() + " view. Select Original camera to follow it again.");
}

bool keepViewOverHostTime() {
    HostViewFollow& f = state();
    if (!timeKeepsView() || !f.linked || !f.following || !f.hasView) return false;
    // The count is tested before it is raised, so the line is logged for the first kept view after
    // a reset and not for the next ones.
    if (f.keptHostTime++ == 0)
        log_stream::Line("HOST VIEW kept over the host animation camera (host time)").text("source", f.storedView.source).write();
    return true;
}

void resetHostViewFollow(bool linked, bool keep) {
    HostViewFollow& f = state();
    // Keeping preserves the stored view, the counters and a stopped state; otherwise everything
    // returns to its defaults, with following on and no view until the host sends one.
    if (keep) {
        f.linked = linked;
        if (f.following && f.hasView) applyHostViewToCamera(f.storedCamera, f.storedView);
        return;
    }
    f = HostViewFollow{};
    f.linked = linked;
}

}  // namespace cameras
