/*
 * Checks how a project save refuses, adjusts or drops bad values, and what stays on disk when it
 * fails. Each test starts from a generated project, spoils chosen values and compares exact error
 * texts, warnings, reloaded records or folder listings. The first two tests stay with
 * serialization to text; the last two go through writeStudioProjectFile, which adds a temporary
 * file and a rename. The generated projects must contain the elements the tests index, such as a
 * first clipper, a first queue job and a second camera.
 */
#include "project_generator.h"
#include "storage/pending_output.h"
#include "storage/project_file.h"
#include "storage_test_support.h"

#include <gtest/gtest.h>

#include <cmath>
#include <ctime>
#include <fstream>
#include <limits>
#include <thread>
#include <unistd.h>

using namespace storage_test;

namespace {

// NaN compares false with every number, so a check written as "below minimum or above maximum"
// would let it pass. The tests put it into a transform and several camera values for that reason.
const float kNaN = std::numeric_limits<float>::quiet_NaN();

// Turns the outcome of a save into text that can be compared. Warnings go to a local list and are
// dropped, so a save that merely warns also answers "ok".
std::string saveError(const StudioProject& project, const fs::path& projectPath) {
    try {
        std::vector<std::string> warnings;
        storage::serializeStudioProject(project, projectPath, warnings);
    } catch (const std::exception& error) {
        return error.what();
    }
    return "ok";
}

}  // namespace

TEST(ProjectWriter, ValuesTheReaderWouldRefuseAreRefusedWhenSaving) {
    const fs::path folder = test_support::freshFolder("project-writer-refusals");
    const StudioProject base = test_support::generateProject(3, folder);
    const fs::path projectPath = folder / "project.pstudio";
    // The unchanged project must save first; otherwise a refusal below could come from the
    // generator and not from the case's own change.
    ASSERT_EQ(saveError(base, projectPath), "ok");
    using Change = std::function<void(StudioProject&)>;
    // The change is held in a std::function over StudioProject, which is what lets the generic
    // lambdas of the table share one type.
    struct Case {
        const char* name;
        Change change;
        std::string message;
    };
    // Each row breaks one rule and gives the whole message, so a refusal by a different check
    // fails the case. Several values lie just past a limit: hour 25, transition 11, 1025 names, a
    // ninth clipper. The index 0 accesses with [] are unchecked and need a generated project with
    // at least one such element, while at(0) on the queue throws if it is empty. Clipper messages
    // are a fixed prefix followed by the reason.
    const Case cases[] = {
        {"motion blur exposure", [](auto& p) { p.motionBlur.exposure = 0; }, "Cannot save invalid motion blur setting"},
        {"transition seconds", [](auto& p) { p.stateTransition->seconds = 11; }, "Cannot save invalid stateTransition"},
        {"dome ground", [](auto& p) { p.lighting[lighting::word::domeFiniteGroundZ] = 2e6f; }, "Cannot save invalid finite dome"},
        {"sun hour", [](auto& p) { p.sunLocation.hour = 25; }, "Invalid sun location"},
        {"viewer light azimuth", [](auto& p) { p.userLights[0].azimuth = 400; }, "Cannot save an invalid viewer light"},
        {"group name with a space", [](auto& p) { p.cameraGroups[0].name = "Lobby "; }, "Invalid camera group name"},
        {"camera group with a space", [](auto& p) { p.cameras[0].group = " Exterior"; }, "Invalid camera group name"},
        {"1025 exclusions", [](auto& p) { p.renderCameras.exclusions.assign(1025, "Cam"); }, "Invalid render camera exclusion"},
        {"non-finite delta", [](auto& p) { p.transforms.objects[0].delta[3] = kNaN; },
         "Cannot save invalid transform (singular, mirrored or out of range)"},
        {"mirrored delta", [](auto& p) { p.transforms.objects[0].delta[0] = -1; },
         "Cannot save invalid transform (singular, mirrored or out of range)"},
        {"material colour", [](auto& p) { p.materials[0].baseColor = Vec3f{1.5f, 0, 0}; }, "Invalid material override"},
        {"long assignment", [](auto& p) { p.materialAssignments[0].from = std::string(1025, 'm'); }, "Invalid material assignment"},
        {"category state without a name", [](auto& p) { p.stateSets.environment.back().name.clear(); },
         "Invalid or duplicate category state name"},
        {"clipper span of no instances", [](auto& p) { p.clippers[0].instances[0].count = 0; },
         "Cannot save invalid clipper: Invalid clipper instance span"},
        {"nine clippers", [](auto& p) { p.clippers.resize(9, p.clippers[0]); }, "Cannot save invalid clipper: At most 8 clippers"},
        {"host exposure EV", [](auto& p) { p.hostExposure.ev = 50; }, "Invalid host exposure"},
        {"queue time limit", [](auto& p) { p.renderQueue.at(0).job.timeLimit = 1e6; }, "Invalid render queue job"},
        {"queue without a camera", [](auto& p) { p.renderQueue.at(0).job.camera.reset(); }, "Invalid render queue job"},
        {"lighting out of range", [](auto& p) { p.lighting[lighting::word::sunElevation] = 0; }, "Cannot save invalid lighting"},
        {"post out of range", [](auto& p) { p.lighting[lighting::word::curveRedY3] = 1.0002f; }, "Cannot save invalid post settings"},
        {"sky model", [](auto& p) { p.lighting[lighting::word::skyModel] = 5.2f; }, "Cannot save invalid sky model"},
        {"output size", [](auto& p) { p.outputWidth = 10; }, "Cannot save invalid output size"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh copy for each case keeps one case's damage out of the next.
        StudioProject p = base;
        c.change(p);
        EXPECT_EQ(saveError(p, projectPath), c.message);
    }
}

// Unlike the refusals above, these faults do not stop the save: an invalid view, camera or queue
// job is left out with a warning, and light values are adjusted or left out.
TEST(ProjectWriter, WarningsBelongToTheirOwnSaveAndNameWhatWasLeftOut) {
    const fs::path folder = test_support::freshFolder("project-writer-warnings");
    StudioProject p = test_support::generateProject(4, folder);
    p.camera.explicitView = false;
    p.camera.distance = kNaN;
    p.cameras.at(1).camera.explicitView = false;
    p.cameras.at(1).camera.focus.x = kNaN;
    p.renderQueue.at(0).job.camera->azimuth = kNaN;
    // Two light overrides are touched: the appended duplicate is dropped and the 300 is lowered to
    // 100. Together they make the "2 Light Mix value(s)" of the last warning.
    p.lightOverrides.push_back(p.lightOverrides[0]);  // same id: left out
    p.lightOverrides[1].multiplier = 300;              // brought into range
    // The entry placed here must be gone afterwards: a save replaces the caller's list and does
    // not append to it.
    std::vector<std::string> warnings{"stale"};
    const std::string text = storage::serializeStudioProject(p, folder / "project.pstudio", warnings);
    // The order is part of the check: current view, queue job, camera, then the light summary. A
    // writer that handles its sections in another order changes this list.
    EXPECT_EQ(warnings, (std::vector<std::string>{
                            "The current view could not be saved (invalid camera); the file frames the scene when opened.",
                            "Render queue job \"Job 0\" was not saved: its camera is invalid.",
                            "Camera \"Camera 1\" was not saved: its view is invalid.",
                            "2 Light Mix value(s) were out of range and were adjusted or left out."}));
    const StudioProject loaded = storage::parseStudioProject(text, folder / "project.pstudio");
    // With no usable current view in the file, the loader asks for the scene to be framed instead.
    EXPECT_TRUE(loaded.frameSceneOnOpen);
    EXPECT_EQ(loaded.cameras.size(), p.cameras.size() - 1);
    EXPECT_EQ(loaded.lightOverrides[1].multiplier, 100.0f);

    // Saves on two threads keep their own lists.
    StudioProject clean = test_support::generateProject(5, folder / "clean");
    std::vector<std::string> other;
    std::thread second([&] { storage::serializeStudioProject(clean, folder / "clean" / "project.pstudio", other); });
    // The thread writes to `other` by reference, so it has to be joined before the list is read.
    second.join();
    EXPECT_TRUE(other.empty());
    // This overload has no list parameter; its warnings are collected by takeProjectSaveWarnings,
    // which hands them over once and leaves nothing for a second call.
    storage::serializeStudioProject(p, folder / "project.pstudio");
    EXPECT_EQ(storage::takeProjectSaveWarnings().size(), 4u);
    EXPECT_TRUE(storage::takeProjectSaveWarnings().empty());
}

// Covers two points of failure: a value that serialization refuses, and a rename that the file
// system refuses. In both, no additional file may remain in the folder.
TEST(ProjectWriter, FailedSaveLeavesTheFileAndFolderAsTheyWere) {
    const fs::path folder = test_support::freshFolder("project-writer-atomic");
    const fs::path target = folder / "project.pstudio";
    StudioProject p = test_support::generateProject(6, folder);
    storage::writeStudioProjectFile(target, p);
    const std::string before = readText(target);
    EXPECT_NO_THROW(storage::loadStudioProject(target));

    // Directory iteration has no fixed order, so the names are sorted before two listings are
    // compared.
    auto entries = [&] {
        std::vector<std::string> names;
        for (const auto& entry : fs::directory_iterator(folder)) names.push_back(entry.path().filename().string());
        std::sort(names.begin(), names.end());
        return names;
    };
    // Taken after the first good save, so the project file itself is part of the listing.
    const std::vector<std::string> listing = entries();
    StudioProject broken = p;
    broken.transforms.objects[0].delta[0] = kNaN;
    EXPECT_THROW(storage::writeStudioProjectFile(target, broken), std::runtime_error);
    EXPECT_EQ(readText(target), before);
    EXPECT_EQ(entries(), listing);

    // A rename that fails (the target is a folder with content) reports and cleans up.
    const fs::path blocked = folder / "blocked.pstudio";
    // The inner folder makes the target a non-empty directory, which a rename cannot replace with
    // a file.
    fs::create_directories(blocked / "inside");
    try {
        storage::writeStudioProjectFile(blocked, p);
        ADD_FAILURE();
    } catch (const std::system_error& error) {
        EXPECT_NE(std::string(error.what()).find("Replace output file"), std::string::npos);
    }
    // The one additional entry is the blocked folder; a leftover temporary file would make it two.
    EXPECT_EQ(entries().size(), listing.size() + 1);
}

// The save reserves its temporary file through a pending output: a folder that cannot take
// it fails with the pending output's text, and a name another file already holds is never
// overwritten; the next name is taken instead.
TEST(ProjectWriter, TemporaryFileIsAPendingOutputReservation) {
    const fs::path folder = test_support::freshFolder("project-writer-pending");
    const StudioProject p = test_support::generateProject(3, folder);
    try {
        storage::writeStudioProjectFile(folder / "missing" / "project.pstudio", p);
        ADD_FAILURE() << "no error";
    } catch (const std::system_error& error) {
        EXPECT_EQ(error.code().value(), ENOENT);
        // rfind with position 0 tests for a prefix: it gives 0 only if the message starts with
        // this text.
        EXPECT_EQ(std::string(error.what()).rfind("Create output temporary file", 0), 0u) << error.what();
    }
    // The save must not create the folder it was asked to write into.
    EXPECT_FALSE(fs::exists(folder / "missing"));

    // The next attempt's counter is known from a reservation; its name is planted for every
    // tick of the next seconds, so the save's first name is taken whenever it runs then.
    const fs::path target = folder / "project.pstudio";
    // Reads the number between the last '-' and the four characters of ".tmp". For example
    // "project.pstudio.4242-987654-7.tmp" gives 7.
    auto counterOf = [](const fs::path& temporary) {
        const std::string name = temporary.filename().string();
        const std::string digits = name.substr(0, name.size() - 4);
        return std::stoull(digits.substr(digits.rfind('-') + 1));
    };
    std::uint64_t counter = 0;
    {
        // The reservation uses up one counter value, so the save that follows starts at counter +
        // 1. The scope ends it before any names are planted.
        PendingOutput probe(target, true);
        counter = counterOf(probe.temporaryPath());
    }
    timespec now{};
    clock_gettime(CLOCK_BOOTTIME, &now);
    // Milliseconds since boot: 12 s and 345678901 ns give 12345.
    const std::uint64_t tick = static_cast<std::uint64_t>(now.tv_sec) * 1000u + now.tv_nsec / 1000000u;
    std::vector<fs::path> planted;
    // 2000 ticks are two seconds, and the planting itself takes part of that time. Each name has
    // the shape of a temporary name: target, process id, tick and counter.
    for (std::uint64_t t = tick; t < tick + 2000; ++t) {
        planted.push_back(target.string() + "." + std::to_string(::getpid()) + "-" + std::to_string(t) + "-" +
                          std::to_string(counter + 1) + ".tmp");
        std::ofstream(planted.back()) << "someone else's";
    }
    storage::writeStudioProjectFile(target, p);
    EXPECT_NO_THROW(storage::loadStudioProject(target));
    {
        PendingOutput after(target, true);
        // With the probe at 7, the save finds 8 taken and uses 9, so this reservation gets 10. A
        // save that took its first name would leave 9 here.
        EXPECT_EQ(counterOf(after.temporaryPath()), counter + 3);  // the save needed a second name
    }
    for (const fs::path& file : planted) ASSERT_EQ(readText(file), "someone else's") << file;
    std::size_t temporaries = 0;
    for (const auto& entry : fs::directory_iterator(folder)) temporaries += entry.path().extension() == ".tmp";
    // The probe and the later reservation are gone by now as well, so the planted files are the
    // only ones to count.
    EXPECT_EQ(temporaries, planted.size());  // none of the save's own is left
}

