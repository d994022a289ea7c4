// A sequence view state that moves an object, through `halcyte --render --sequence`: its
// transform overrides replace the project's for that frame (never added to them), and the
// next frame on the project puts the object back.
#include "support/peer_tools.h"
#include "batch_render_support.h"
#include "support/process_driver.h"
#include "support/scene_writer.h"

#include <gtest/gtest.h>

#include <fstream>
#include <string>

#include "storage/project_file.h"

namespace fs = std::filesystem;

namespace {

constexpr const char* kMovesCamera = R"("camera":{"azimuth":0.3,"elevation":0.35,"distance":11,"focus":[3,0.5,0.5],"roll":0})";
constexpr const char* kOneFrame =
    R"({"format": "PentraxSequence", "version": 1, "samples": 4, "output": "f_#.png", "frames": [{}]})";

test_support::ProcessResult renderMoves(const fs::path& folder) {
    static const std::string home = test_support::freshFolder("view-moves-home");
    return batch_test::renderSequenceFolder(folder, home);
}

// The cube scene with its second cube at `secondX`, a bare project and a one-frame sequence.
fs::path writeScene(const std::string& name, float secondX) {
    const fs::path folder = test_support::freshFolder(name);
    scene_writer::Scene scene = scene_writer::makeCubeScene();
    scene.instances[1].transform[3] = secondX;
    scene_writer::writeScene(folder, scene);
    std::ofstream(folder / "scene.owners.json")
        << R"({"format":"PentraxExportOwners","instance_count":2,"owners":[)"
        << R"({"first":0,"count":1,"export_node":"Box01"},{"first":1,"count":1,"export_node":"Box02"}]})";
    std::ofstream(folder / "p.pstudio") << R"({"format":"TulvoStudio","version":2,"scene":"scene.pgr","width":64,)"
                                        << R"("height":36,)" << kMovesCamera << "}";
    std::ofstream(folder / "seq.json") << kOneFrame;
    return folder;
}

ObjectTransformOverride shiftX(const std::string& key, float x) {
    ObjectTransformOverride o;
    o.key = key;
    o.delta[3] = x;
    return o;
}

}  // namespace

TEST(SequenceViewStateMoves, StateMovesReplaceTheProjectsAndFramesMatchTheSceneExportedThatWay) {
    // The project moves the second cube from 2 to 3; the state moves it from 2 to 5.
    const fs::path folder = writeScene("view-moves", 2);
    StudioProject p = storage::loadStudioProject(folder / "p.pstudio");
    p.transforms.objects = {shiftX("Box02", 1)};
    SceneState moved;
    moved.name = "Moved";
    moved.lighting = p.lighting;
    moved.environment = moved.lightsPart = moved.post = false;
    moved.objectsPart = true;
    moved.objectTransforms = std::vector<ObjectTransformOverride>{shiftX("Box02", 3), shiftX("Ghost", 1)};
    p.sceneStates = {moved};
    std::ofstream(folder / "p.pstudio") << storage::serializeStudioProject(p, folder / "p.pstudio");
    std::ofstream(folder / "seq.json")
        << R"({"format": "PentraxSequence", "version": 1, "samples": 4, "output": "f_#.png",
               "viewStates": [{"layoutState": "Moved"}], "frames": [{}, {"viewState": 0}, {}]})";
    const auto r = renderMoves(folder);
    ASSERT_EQ(r.exitCode, 0) << r.err << r.out;
    const auto lines = test_support::linesStarting(r.out, "TRANSFORM OVERRIDES");
    ASSERT_EQ(lines.size(), 3u) << r.out;  // the project's, the state's, the project's again
    EXPECT_EQ(lines[1], "TRANSFORM OVERRIDES objects=1 instances=1 missing=1 lights=0");
    EXPECT_EQ(lines[2], "TRANSFORM OVERRIDES objects=1 instances=1 missing=0 lights=0");

    const fs::path at3 = writeScene("view-moves-at3", 3), at5 = writeScene("view-moves-at5", 5);
    for (const fs::path& f : {at3, at5}) ASSERT_EQ(renderMoves(f).exitCode, 0) << f;
    const double change = peers::meanImageDifference(at3 / "f_0.png", at5 / "f_0.png");
    EXPECT_GT(change, 2.0);
    EXPECT_LT(peers::meanImageDifference(folder / "f_0.png", at3 / "f_0.png"), change / 10) << change;
    EXPECT_LT(peers::meanImageDifference(folder / "f_1.png", at5 / "f_0.png"), change / 10) << change;
    EXPECT_LT(peers::meanImageDifference(folder / "f_2.png", at3 / "f_0.png"), change / 10) << change;
}
