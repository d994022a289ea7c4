// What counts as a change of the open document: the studio state is written as a project
// and hashed, with the view, the camera thumbnails and the render jobs' card texts left out,
// so moving around or finishing renders never asks to save while every edit does.

#include "ui/documents/document_services.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <stdexcept>

namespace {

// Fills one card, one render job and one scene state, because the edits below reach into element 0
// of each list. The thumbnail has bytes in it, so that dropping it is a real difference.
StudioProject baseProject() {
    StudioProject p;
    p.scenePath = "/scenes/hall/scene.k4sc";
    CameraBookmark card;
    card.name = "Entrance";
    card.thumbnailPng = {1, 2, 3};
    p.cameras.push_back(card);
    RenderQueueEntry job;
    job.name = "Entrance still";
    job.status = "Ready";
    job.job.camera = CameraState{};
    job.job.lighting = LightingSettings{};
    job.job.samples = 64;
    job.job.output = "/renders/entrance.png";
    p.renderQueue.push_back(job);
    SceneState state;
    state.name = "Evening";
    p.sceneStates.push_back(state);
    return p;
}

// Each edit is made to its own copy of the base project and the hash compared with that of the
// untouched one. The camera of the project is the view and is left out, while the camera inside a
// card is saved work and counts: moving the first changes nothing, moving the second does.
TEST(DocumentFingerprint, TheViewThumbnailsAndJobTextsAreNoChangeEveryEditIs) {
    struct Case {
        const char* name;
        std::function<void(StudioProject&)> edit;
        bool changed;
    };
    const Case cases[] = {
        {"camera moved", [](StudioProject& p) { p.camera.distance += 3; p.camera.azimuth += 0.5f; }, false},
        {"thumbnail rendered again", [](StudioProject& p) { p.cameras[0].thumbnailPng = {9, 9}; }, false},
        {"thumbnail dropped", [](StudioProject& p) { p.cameras[0].thumbnailPng.clear(); }, false},
        {"render job finished", [](StudioProject& p) { p.renderQueue[0].status = "Saved 00:42"; }, false},
        {"lighting word", [](StudioProject& p) { p.lighting[3] += 0.5f; }, true},
        {"camera card renamed", [](StudioProject& p) { p.cameras[0].name = "Hall"; }, true},
        {"camera card moved", [](StudioProject& p) { p.cameras[0].camera.distance += 1; }, true},
        {"camera card added", [](StudioProject& p) { p.cameras.push_back(p.cameras[0]); p.cameras[1].name = "Two"; }, true},
        {"scene state renamed", [](StudioProject& p) { p.sceneStates[0].name = "Night"; }, true},
        {"scene state lighting", [](StudioProject& p) { p.sceneStates[0].lighting[3] += 1; }, true},
        {"scene state chosen", [](StudioProject& p) { p.activeSceneState = 0; }, true},
        {"material override",
         [](StudioProject& p) {
             MaterialOverride oak;
             oak.layer = 1;
             oak.name = "Oak";
             oak.tint = 0x2040A0;
             p.materials.push_back(oak);
         },
         true},
        {"render job output", [](StudioProject& p) { p.renderQueue[0].name = "Entrance large"; }, true},
        {"output size", [](StudioProject& p) { p.outputWidth = 1280; p.outputHeight = 720; }, true},
        {"final denoiser", [](StudioProject& p) { p.finalDenoiserOidn = false; }, true},
        {"hidden object", [](StudioProject& p) { p.hiddenObjects.push_back("Chair 1"); }, true},
    };
    const StudioProject base = baseProject();
    const std::uint64_t clean = documents::documentFingerprint(base);
    // Hashing twice guards against anything in the written project that differs from one call to
    // the next, which would make an untouched document look changed.
    EXPECT_EQ(documents::documentFingerprint(base), clean) << "the same state hashes the same";
    for (const Case& c : cases) {
        // A fresh copy for each case, so that an earlier edit cannot hide or cause a difference.
        StudioProject edited = base;
        c.edit(edited);
        EXPECT_EQ(documents::documentFingerprint(edited) != clean, c.changed) << c.name;
    }
}

}  // namespace

namespace {

// Looked at by the capture hook on each call, so the test can make a single capture fail without
// setting the hooks again.
bool g_captureFails = false;
StudioProject g_captured;

// A clean point takes a capture as the baseline that later captures are compared with. If that
// capture throws, the older baseline must not be used in its place, even though the document still
// equals it.
TEST(DocumentFingerprint, AFailedCleanPointKeepsAskingUntilTheNextOneSucceeds) {
    documents::DocumentHooks hooks;
    hooks.sceneOpen = [] { return true; };
    hooks.capture = [] {
        if (g_captureFails) throw std::runtime_error("the temporary folder is full");
        return g_captured;
    };
    documents::setDocumentHooks(hooks);
    g_captured = baseProject();
    g_captureFails = false;
    documents::markDocumentClean();
    EXPECT_FALSE(documents::hasUnsavedChanges(false));

    g_captureFails = true;
    documents::markDocumentClean();
    // Capturing works again before the question is asked, so the answer comes from the failed
    // clean point and not from a new failure.
    g_captureFails = false;
    EXPECT_TRUE(documents::hasUnsavedChanges(false)) << "nothing is known to be saved after a failed clean point";
    ::setenv("HALCYTE_CLOSE_PROMPT_ON_ERROR", "0", 1);
    // With the variable at 0 the same failed clean point no longer counts as unsaved changes.
    EXPECT_FALSE(documents::hasUnsavedChanges(false));
    ::unsetenv("HALCYTE_CLOSE_PROMPT_ON_ERROR");

    documents::markDocumentClean();
    EXPECT_FALSE(documents::hasUnsavedChanges(false)) << "the next clean point that succeeds is the baseline";
    // Edits what the hook will return next; the baseline has to be independent of it for the
    // change to be noticed.
    g_captured.lighting[3] += 1;
    EXPECT_TRUE(documents::hasUnsavedChanges(false));
    // Empty hooks, so that nothing later in this process works on the captured project of this
    // test.
    documents::setDocumentHooks({});
}

}  // namespace
