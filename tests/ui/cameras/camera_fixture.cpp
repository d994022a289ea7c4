/*
 * Wires the studio's plain members to the cameras panel, the scene state hooks, the undo hooks and
 * the log stream, so that tests set members, call the real functions and read members back. SetUp
 * starts the log capture and the bindings first, then installs the undo hooks and empties the
 * history. The installed callbacks capture the fixture, so TearDown replaces the undo hooks, the
 * camera binding and the log tee with empty ones.
 */
#include "camera_fixture.h"

#include <bit>

#include "app/process/log_stream.h"
#include "ui/cameras/camera_looks.h"
#include "ui/cameras/saved_cameras.h"
#include "ui/states/scene_state_store.h"
#include "ui/scope_guards.h"
#include "ui/states/undo_history.h"

void CameraStudio::SetUp() {
    log_stream::setTee([this](std::string_view line) {
        // The text is copied and its trailing newlines are cut, which lets tests compare whole log
        // lines with ==.
        std::string text(line);
        while (!text.empty() && text.back() == '\n') text.pop_back();
        log.push_back(text);
    });
    bind();
    cameras::initCameraLooks(true);
    UndoStudioHooks h;
    // The snapshot copies the live lighting, view, sun, cards and look. Groups and scene states
    // are not taken here, so undo gives nothing of them back through these hooks.
    h.take = [this](UndoSnapshot& s) {
        s.settings = lighting;
        s.parts.cameraView = view;
        s.parts.sunPosition = sun;
        s.parts.cameraCards = shareList(cards);
        s.parts.activeLook = cameras::takeCameraLookSnapshot();
    };
    // The word arrives as a bit pattern, not as a number: 0x3F800000 has to become 1.0f, which a
    // numeric conversion would not give.
    h.setWord = [this](int word, std::uint32_t bits) { lighting[word] = std::bit_cast<float>(bits); };
    h.cameraExists = [] { return true; };
    h.setCameraViewKeepRoll = [this](const CameraState& c) {
        // Assigning the whole pose would overwrite the roll, so it is saved and put back. Roll has
        // its own hook below.
        const float roll = view.roll;
        view = c;
        view.roll = roll;
    };
    h.setCameraRoll = [this](float roll) { view.roll = roll; };
    h.setSunPosition = [this](const SunLocation& s) { sun = s; };
    h.setCameraCards = [this](std::vector<CameraBookmark> restored) { cards = std::move(restored); };
    h.installViewLook = cameras::installCameraLookSnapshot;
    h.resetCameraLookEditMarks = cameras::clearLookSwitchFlags;
    h.editCameraLook = cameras::editCameraLook;
    setUndoStudioHooks(std::move(h));
    // Tests index the undo records from 0, so each has to start with an empty history.
    clearUndoHistory();
}

void CameraStudio::TearDown() {
    clearUndoHistory();
    // The hooks capture this fixture, which is destroyed after the test, so they must not stay
    // installed.
    setUndoStudioHooks({});
    cameras::bindSavedCameras({});
    cameras::initCameraLooks(true);
    log_stream::setTee({});
}

void CameraStudio::bind() {
    cameras::SavedCamerasBinding b;
    // The binding holds the addresses of the members, so a test may assign or resize the vectors
    // freely. Addresses of single elements would not survive that.
    b.cameras = &cards;
    b.view = &view;
    // Points into the lighting words, so the field of view and its lighting word are one value and
    // cannot drift apart.
    b.fieldOfView = &lighting[lighting::word::fieldOfView];
    b.lighting = &lighting;
    b.sun = &sun;
    b.groups = &groups;
    b.sceneStates = &states;
    b.editableSceneStates = &states;
    b.stateSets = &sets;
    b.homeCamera = &home;
    b.homeFieldOfView = &homeFov;
    b.nameCounter = &counter;
    b.setStatus = [this](const std::string& text) { status = text; };
    b.autoExposure = [this] { return autoExposure; };
    b.hostDrivesEnvironment = [this] { return hostDrives; };
    b.hostDisplayName = [] { return std::string("Modeller"); };
    SceneStateHooks& hooks = sceneStateHooks();
    // The hooks are reached by reference and shared between tests, so they are reset before the
    // three used here are set.
    hooks = SceneStateHooks{};
    hooks.sceneStates = [this]() -> std::vector<SceneState>& { return states; };
    hooks.lighting = [this]() -> LightingSettings& { return lighting; };
    hooks.setStatus = [this](const std::string& text) { status = text; };
    b.applyViewStates = [](const std::array<std::string, 4>& names, const std::string& camera) {
        return applyViewStates(names, camera);
    };
    // Records the request instead of drawing anything, in call order, for tests to compare.
    b.armCardThumbnail = [this](std::size_t index, bool edited) { armed.emplace_back(index, edited); };
    b.saveDepthOfFieldWithCamera = [] { return true; };
    cameras::bindSavedCameras(b);
}

void CameraStudio::editWord(int word, float value) {
    // The step is begun while the word still has its old value. The guard lasts until the function
    // returns, so the write falls inside the bracket.
    beginUndoStep("Edit", false, 0);
    UndoBracketGuard bracket;
    lighting[word] = value;
}

std::vector<std::string> CameraStudio::lines(const std::string& prefix) const {
    std::vector<std::string> found;
    // Matches only at the start of a line. A prefix also finds longer words, as "CAMERA GROUP"
    // would find "CAMERA GROUPS RESTORED", so callers end it with a space where that matters.
    for (const std::string& line : log)
        if (line.rfind(prefix, 0) == 0) found.push_back(line);
    return found;
}

CameraBookmark CameraStudio::camera(const std::string& name, float azimuth) {
    CameraBookmark c;
    c.name = name;
    c.camera.azimuth = azimuth;
    c.fieldOfView = 40.0f;
    return c;
}
