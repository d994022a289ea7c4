/*
 * Checks the value behaviour of the whole project record and of the recovery record that holds
 * one: defaults, deep copies, moves, and merging of hidden names. filledProject supplies a record
 * with distinct values in many nested lists, so a shared or reordered element is noticed. The sun
 * place of a new project is read from a process-wide default, which one case changes and puts
 * back, so the check of the default record depends on that restore.
 */
#include "app/process/sun_region.h"
#include "app/records/gpu_recovery_state.h"
#include "app/records/studio_project.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// Builds a project whose elements can be told apart by index. The count must be at least 1 because
// the first scene state is copied into the state sets. At 256 the thumbnail bytes run from 0 to
// 255, so the narrowing cast still gives each camera its own byte.
StudioProject filledProject(int count) {
    StudioProject p;
    p.scenePath = "/scenes/house/scene.pgr";
    for (int i = 0; i < count; ++i) {
        CameraBookmark c;
        c.name = "Camera " + std::to_string(i);
        c.thumbnailPng = {static_cast<std::uint8_t>(i)};
        p.cameras.push_back(c);
        SceneState s;
        s.name = "State " + std::to_string(i);
        // The value repeats every 16 states, so state 7 has exposure 7, which the copy test relies
        // on.
        s.lighting[lighting::word::exposure] = static_cast<float>(i % 16);
        p.sceneStates.push_back(s);
    }
    p.activeSceneState = 2;
    p.stateTransition = StateTransition{1.5f, TransitionCurve::EaseIn};
    p.stateSets.addWholeState(p.sceneStates[0]);
    p.clippers.resize(2);
    p.clippers[1].name = "cut";
    p.objectNames = {{"k1", "Chair"}};
    p.renderCameras.exclusions = {"Camera 3"};
    for (int i = 0; i < count; ++i) {
        RenderQueueEntry entry;
        entry.name = "Job " + std::to_string(i);
        entry.job.samples = 100 + i;
        p.renderQueue.push_back(entry);
    }
    p.hqElements = {2, 5};
    p.renderOutput.lightSelect = "each";
    p.animation.endFrame = 300;
    return p;
}

TEST(StudioProject, DefaultRecord) {
    const StudioProject p;
    EXPECT_TRUE(p.scenePath.empty());
    EXPECT_EQ(p.activeSceneState, -1);
    EXPECT_EQ(p.viewportDlssQuality, -1);
    EXPECT_FALSE(p.caustics.enabled);
    EXPECT_EQ(p.caustics.quality, 1);
    EXPECT_FALSE(p.stateTransition.has_value());
    EXPECT_TRUE(p.viewportDenoiser && p.viewportUpscalerFsr && p.finalDenoiserOidn && p.cameraClipping &&
                p.cameraEnvironments);
    EXPECT_FALSE(p.viewportVsync || p.autoExposure || p.frameSceneOnOpen || p.lightingHasBloomSetting ||
                 p.startExposureApplied || p.useHostExposure || p.interiorScene || p.outputAspectLock);
    EXPECT_EQ(p.viewportPerformance, 1);
    EXPECT_EQ(p.outputAspectRatio, 0.0);
    EXPECT_EQ(p.lighting, LightingSettings());
    EXPECT_EQ(p.camera, CameraState());
    // The expected place holds only while the process default is untouched, since a new project
    // takes its latitude, longitude and time zone from there.
    EXPECT_EQ(p.sunLocation, (SunLocation{false, 10.7769f, 106.7009f, 7, 0, 2026, 6, 21, 10.5f}));
    EXPECT_FALSE(p.hostExposure.present);
    EXPECT_EQ(p.hostExposure.multiplier, 1.0f);
    EXPECT_EQ(p.motionBlur.exposure, 1.0 / 60.0);
    EXPECT_EQ(p.motionBlur.steps, 0);
    EXPECT_FALSE(p.clay.enabled);
    EXPECT_EQ(p.clay.albedo, 0.5f);
    EXPECT_FALSE(p.sectionPlane.present);
    EXPECT_EQ(p.stateSets, StateSets());
    EXPECT_EQ(p.renderCameras.source, 0);
    EXPECT_TRUE(p.renderQueue.empty());
    EXPECT_TRUE(p.hqElements.empty());
    EXPECT_EQ(p.renderOutput, OutputOptions());
    EXPECT_EQ(p.animation, AnimationTimeline());
    // The default camera passes the camera gate, so a saved default project keeps its camera.
    EXPECT_EQ(sanitizeCameraState(p.camera), p.camera);
}

TEST(StudioProject, CopiesAreDeepAndKeepOrder) {
    const StudioProject original = filledProject(256);
    StudioProject copy = original;
    // The sizes are asserted first because the loop indexes all three lists, and a short copy
    // would be read out of range.
    ASSERT_EQ(copy.cameras.size(), 256u);
    ASSERT_EQ(copy.sceneStates.size(), 256u);
    ASSERT_EQ(copy.renderQueue.size(), 256u);
    for (std::size_t i = 0; i < 256; ++i) {
        EXPECT_EQ(copy.cameras[i].name, "Camera " + std::to_string(i));
        EXPECT_EQ(copy.sceneStates[i].name, "State " + std::to_string(i));
        EXPECT_EQ(copy.renderQueue[i].job.samples, 100 + static_cast<std::int32_t>(i));
    }
    EXPECT_EQ(copy, original);

    // Each edit reaches a different kind of nested storage: bytes inside a list element, a
    // lighting word, a list inside the state sets, an optional, and options inside a queued job.
    // The original must keep every old value, which fails if any level is shared between the
    // copies.
    copy.cameras[5].thumbnailPng.push_back(9);
    copy.sceneStates[7].lighting[lighting::word::exposure] = 3.0f;
    copy.stateSets.environment[0].name = "Changed";
    copy.clippers[1].name = "other";
    copy.stateTransition.reset();
    copy.renderQueue[3].job.outputOptions.aoRadius = 2.0f;
    EXPECT_EQ(original.cameras[5].thumbnailPng.size(), 1u);
    EXPECT_EQ(original.sceneStates[7].lighting[lighting::word::exposure], 7.0f);
    EXPECT_EQ(original.stateSets.environment[0].name, "State 0");
    EXPECT_EQ(original.clippers[1].name, "cut");
    EXPECT_TRUE(original.stateTransition.has_value());
    EXPECT_EQ(original.renderQueue[3].job.outputOptions.aoRadius, 0.0f);

    StudioProject assigned;
    assigned = original;
    EXPECT_EQ(assigned, original);
}

TEST(StudioProject, MovesTakeListsAndSelfMoveChangesNothing) {
    const StudioProject original = filledProject(8);
    StudioProject source = original;
    // Moving hands the lists over and leaves the source's own lists empty, so the source no longer
    // equals the original. The next step moves on from the target, which checks move assignment
    // after move construction.
    StudioProject target(std::move(source));
    EXPECT_EQ(target, original);
    EXPECT_TRUE(source.cameras.empty());
    EXPECT_TRUE(source.sceneStates.empty());

    StudioProject assigned;
    assigned = std::move(target);
    EXPECT_EQ(assigned, original);
    EXPECT_TRUE(target.clippers.empty());

    // Going through a reference makes both sides of the assignment the same object. Standard
    // containers promise only a valid but unspecified value after a self-move, so keeping the
    // content is a rule of these records and not something their lists provide.
    StudioProject& alias = assigned;
    assigned = std::move(alias);
    EXPECT_EQ(assigned, original);

    // A moved-from record can be assigned again.
    target = original;
    EXPECT_EQ(target, original);
}

TEST(StudioProject, SunPlaceComesFromTheProcessDefault) {
    const DefaultSunLocation saved = defaultSunLocation();
    // The default has to be set before the project is constructed, because that is when the place
    // is read. It is restored straight afterwards, ahead of the checks, so that later tests see
    // the saved place. The project keeps its own copy, so the restore does not change it, and the
    // year still has its usual default.
    setDefaultSunLocation({48.8566f, 2.3522f, 1.0f});
    const StudioProject p;
    setDefaultSunLocation(saved);
    EXPECT_EQ(p.sunLocation.latitude, 48.8566f);
    EXPECT_EQ(p.sunLocation.longitude, 2.3522f);
    EXPECT_EQ(p.sunLocation.timeZone, 1.0f);
    EXPECT_EQ(p.sunLocation.year, 2026.0f);
    EXPECT_EQ(SunLocation().latitude, 10.7769f);  // a bare SunLocation keeps the built-in place
}

// Names the host hid join the project's hidden lists sorted and once, and those of the states
// that keep their own list; a state without the objects part and an empty list stay as they were.
TEST(StudioProject, MergedHiddenNamesAreSortedAndUnique) {
    StudioProject p;
    p.hiddenObjects = {"b", "d"};
    p.sceneStates.resize(2);
    p.sceneStates[0].objectsPart = true;
    p.sceneStates[0].hiddenObjects = {"a"};
    p.sceneStates[1].hiddenObjects = {"z"};
    // This entry never has its objects part switched on, yet it receives the names below: lists in
    // the objects set are merged without looking at that flag, unlike those of the scene states.
    p.stateSets.objects.resize(1);
    const StudioProject before = p;
    p.mergeNameList({});
    EXPECT_EQ(p, before);
    // The input is unsorted, repeats "c", and overlaps the project's "d". The project's {b, d}
    // becomes {a, b, c, d}, and the first state's {a} becomes {a, c, d}.
    p.mergeNameList({"d", "c", "a", "c"});
    EXPECT_EQ(p.hiddenObjects, (std::vector<std::string>{"a", "b", "c", "d"}));
    EXPECT_EQ(p.sceneStates[0].hiddenObjects, (std::vector<std::string>{"a", "c", "d"}));
    EXPECT_EQ(p.sceneStates[1].hiddenObjects, (std::vector<std::string>{"z"}));
    EXPECT_EQ(p.stateSets.objects[0].hiddenObjects, (std::vector<std::string>{"a", "c", "d"}));
}

TEST(GpuRecoveryState, DefaultsAndCopies) {
    const auto before = std::chrono::steady_clock::now();
    GpuRecoveryState state;
    EXPECT_EQ(static_cast<std::uint32_t>(state.reason), 0x887A0005u);
    EXPECT_FALSE(state.project.has_value());
    EXPECT_FALSE(state.render.job.has_value());
    // This is the largest unsigned 64-bit value, so the default cannot be mistaken for the index
    // of a real queue entry.
    EXPECT_EQ(state.render.queueIndex, 18446744073709551615u);
    EXPECT_FALSE(state.render.backgroundRender || state.render.resetTwice || state.liveLinked);
    // Construction stamps the time itself. The clock is steady and never runs backwards, so the
    // comparison also holds when both readings fall on the same tick.
    EXPECT_GE(state.lostAt, before);

    state.project = filledProject(3);
    state.journal = "[]";
    state.render.job = RenderJobSpec();
    state.render.job->output = "/renders/a.png";
    // The copy is taken before the move so that it can serve as the reference once the source has
    // been emptied.
    const GpuRecoveryState copy = state;
    EXPECT_EQ(copy.project, state.project);
    GpuRecoveryState moved = std::move(state);
    EXPECT_EQ(moved.project->cameras.size(), 3u);
    ASSERT_TRUE(state.project.has_value());  // a moved optional stays present, emptied
    EXPECT_TRUE(state.project->cameras.empty());
    EXPECT_TRUE(state.journal.empty());
    // Copying and moving carry the original time along and do not stamp a new one.
    EXPECT_EQ(moved.lostAt, copy.lostAt);
    EXPECT_EQ(moved.render.job->output, "/renders/a.png");
    EXPECT_EQ(copy.render.job, moved.render.job);
}

}  // namespace
