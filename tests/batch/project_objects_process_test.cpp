// A project's object state in a batch render, driven as a process: hidden objects and moved
// objects (through the scene owners) give the picture of a scene exported that way, and the
// clipper line counts the instances each clipper restricts.
#include "support/peer_tools.h"
#include "batch_render_support.h"
#include "support/process_driver.h"
#include "support/scene_writer.h"

#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <string>

namespace fs = std::filesystem;

namespace {

constexpr const char* kObjectsCamera = R"("camera":{"azimuth":0.3,"elevation":0.35,"distance":11,"focus":[3,0.5,0.5],"roll":0})";
constexpr const char* kOwners =
    R"({"format":"PentraxExportOwners","instance_count":2,"owners":[)"
    R"({"first":0,"count":1,"export_node":"Box01"},{"first":1,"count":1,"export_node":"Box02"}]})";

test_support::ProcessResult renderObjects(const fs::path& project) {
    static const std::string home = test_support::freshFolder("project-objects-home");
    return test_support::runProcess(test_support::halcyteBinary(),
                                    {"--render", project.string(), project.parent_path().string() + "/out.png", "8"},
                                    batch_test::renderOptions(home));
}

// A cube scene whose second cube sits at `secondX` (none when negative), with a project of
// `extra` members; returns the project path.
fs::path writeCase(const std::string& name, float secondX, const std::string& extra, bool owners = true) {
    const fs::path folder = test_support::freshFolder(name);
    scene_writer::Scene scene = scene_writer::makeCubeScene();
    if (secondX < 0) {
        scene.instances.resize(1);
        scene.movingInstance = 0;
    } else {
        scene.instances[1].transform[3] = secondX;
    }
    scene_writer::writeScene(folder, scene);
    if (owners) std::ofstream(folder / "scene.owners.json") << kOwners;
    std::ofstream(folder / "p.pstudio") << R"({"format":"TulvoStudio","version":2,"scene":"scene.pgr","width":64,)"
                                        << R"("height":36,)" << kObjectsCamera << extra << "}";
    return folder / "p.pstudio";
}

}  // namespace

// Hiding the second cube gives the picture of the scene without it; moving it by 3 along x
// gives the picture of the scene exported with it there. Unknown keys count as missing.
TEST(ProjectObjects, HiddenAndMovedObjectsMatchTheSceneExportedThatWay) {
    const fs::path base = writeCase("objects-base", 2, "");
    const fs::path hidden = writeCase("objects-hidden", 2, R"(,"objects":{"hidden":["Box02","Ghost"]})");
    const fs::path without = writeCase("objects-without", -1, "", false);
    const fs::path moved = writeCase(
        "objects-moved", 2,
        R"(,"transforms":{"objects":[{"key":"Box02","delta":[1,0,0,3,0,1,0,0,0,0,1,0]},)"
        R"({"key":"Ghost","delta":[1,0,0,1,0,1,0,0,0,0,1,0]}]})");
    const fs::path there = writeCase("objects-there", 5, "", false);
    for (const fs::path& p : {base, hidden, without, moved, there}) {
        const auto r = renderObjects(p);
        ASSERT_EQ(r.exitCode, 0) << p << "\n" << r.err << r.out;
        if (p == hidden) {
            EXPECT_EQ(test_support::firstLineStarting(r.out, "OBJECTS HIDDEN"), "OBJECTS HIDDEN items=1 instances=1 missing=1") << r.out;
        } else {
            EXPECT_EQ(test_support::firstLineStarting(r.out, "OBJECTS HIDDEN"), "") << r.out;
        }
        if (p == moved) {
            EXPECT_EQ(test_support::firstLineStarting(r.out, "TRANSFORM OVERRIDES"),
                      "TRANSFORM OVERRIDES objects=1 instances=1 missing=1 lights=0") << r.out;
        }
    }
    const auto out = [](const fs::path& project) { return project.parent_path() / "out.png"; };
    // The objects change the picture well beyond the noise of a changed scene.
    const double hiddenChange = peers::meanImageDifference(out(base), out(without));
    const double movedChange = peers::meanImageDifference(out(base), out(there));
    EXPECT_GT(hiddenChange, 2.0);
    EXPECT_GT(movedChange, 2.0);
    EXPECT_LT(peers::meanImageDifference(out(hidden), out(without)), hiddenChange / 10) << hiddenChange;
    EXPECT_LT(peers::meanImageDifference(out(moved), out(there)), movedChange / 10) << movedChange;
}

// The clipper line counts the marks of every clipper, including those that mark nothing.
TEST(ProjectObjects, ClipperLineCountsTheRestrictedInstances) {
    struct Case {
        std::string clippers;
        std::string line;
    };
    const Case cases[] = {
        {R"([{"normal":[1,0,0]}])", "CLIPPER affected=0 of 2"},
        {R"([{"normal":[1,0,0],"listMode":"include","instances":[[1,1]]},)"
         R"({"normal":[0,1,0],"listMode":"exclude","instances":[[1,5]]}])",
         "CLIPPER affected=2 of 2"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.clippers);
        const auto r = renderObjects(writeCase("objects-clippers", 2, R"(,"clippers":)" + c.clippers, false));
        ASSERT_EQ(r.exitCode, 0) << r.err << r.out;
        EXPECT_EQ(test_support::firstLineStarting(r.out, "CLIPPER affected="), c.line) << r.out;
    }
    const auto none = renderObjects(writeCase("objects-no-clippers", 2, "", false));
    EXPECT_EQ(test_support::firstLineStarting(none.out, "CLIPPER affected="), "");
}
