// The switch of a Direct session against a real stream and a session folder the session
// writer made from it: the refusals that load the scene from its files, and the adoption
// of a scene whose materials came with the stream.
#include "studio/direct/adopt.h"

#include <fstream>

#include <gtest/gtest.h>

#include "ingest_wrap.h"
#include "live/ingest/producer.h"
#include "live/ingest/session.h"
#include "renderer/scene_build/stream_support.h"
#include "scene/session_writer.h"
#include "scene/session_writer_registry.h"
#include "support/log_capture.h"
#include "support/session_folder.h"

namespace {

// Truncating replaces the whole file, so a row can spoil a file and its undo can write the good
// bytes back. Binary mode and the explicit size keep zero bytes and line ends as they are, which
// materials.bin needs.
void writeFile(const std::filesystem::path& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// The names stand in the stream's model order and the count equals its ten instances, so this text
// passes the owners check. Rows that spoil the file restore it from here.
const char* kOwners = R"({"geometry_models":["host-mesh-0","host-mesh-1","host-mesh-2"],"instance_count":10})";

// Three models and ten instances (2 and 3 hidden) streamed to their end, and the session
// folder the writer made of them.
struct Switch {
    // The member order matters: ingest wraps what opened owns, and context is built from ingest,
    // renderer and state, so each must exist before its user and outlive it.
    ingest_test::Opened opened = ingest_test::open();
    WrappedIngest ingest{*opened.ingest};
    std::unique_ptr<Renderer> renderer = stream_test::streamRenderer();
    DirectState state;
    DirectContext context{ingest, *renderer, state, 3, {}, {}, {}, {}, {}, {}, {}};
    std::filesystem::path folder = test_support::freshFolder("direct-adopt-session");
    StudioProject project;
    int answered = 0;
    std::unique_ptr<Asset> handed;
    bool handedOver = false;
    // The callbacks capture this, so a Switch must stay where it was built. handedOver is kept
    // apart from handed so that even a null asset would show as a hand-over.
    DirectSwitch with{true, false, true, false, [this] { ++answered; }, {}, {}, [this](std::unique_ptr<Asset> a) {
                          handed = std::move(a);
                          handedOver = true;
                      }};

    Switch() {
        // The ranges read as first and count: 0:10 covers instances 0 to 9, and 2:2 hides
        // instances 2 and 3.
        auto run = ingest_test::produce(opened.pipe, test_support::freshFolder("direct-adopt"),
                                        {"--meshes", "3", "--owners", "0:10", "--hidden", "2:2", "--complete", "10",
                                         "--commit", "--wait-geometry"});
        ingest_test::replies(run.get());
        beginDirectStream(*renderer, ingest);
        // At most three steps run, so a stream that does not complete leaves geometryComplete
        // false instead of hanging the test. lastCommit is cleared so that no step is judged by
        // the commit before it.
        for (int i = 0; i < 3 && !state.geometryComplete; ++i) {
            runDirectStep(context);
            state.lastCommit = {};
        }
        EXPECT_EQ(startSessionWriter(folder, ingest), "running");
        auto entry = sessionWriterRegistry().find(folder);
        // The writer works in the background. Waiting for done keeps it from still writing the
        // files that the tests go on to rename, overwrite or read.
        EXPECT_TRUE(entry && ingest_test::waitFor([&]() -> bool { return entry->done.load(); }));
        writeFile(folder / "scene.owners.json", kOwners);
        project.scenePath = folder / "scene.pgr";
    }
};

TEST(DirectAdopt, EachRefusalLeavesTheSwitchToTheFilesWithoutAnswering) {
    test_support::LogCapture log;
    Switch s;
    ASSERT_TRUE(s.state.geometryComplete);
    // Read before a row touches the file: one row alters a copy of these bytes, and its undo
    // writes them back.
    const std::string materials = [&] {
        std::ifstream in(s.folder / "materials.bin", std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }();
    ASSERT_GE(materials.size(), 16u);
    struct Row { const char* name; std::function<void()> set; std::function<void()> undo; const char* reason; };
    // Each set breaks one thing and its undo repairs it before the next row, so the logged reason
    // can only come from that row's change.
    const Row rows[] = {
        {"a preview", [&] { writeFile(s.folder / "progressive.json", "{}"); },
         [&] { std::filesystem::remove(s.folder / "progressive.json"); }, "a preview, not the final scene"},
        {"no materials.bin", [&] { std::filesystem::rename(s.folder / "materials.bin", s.folder / "m.bin"); },
         [&] { std::filesystem::rename(s.folder / "m.bin", s.folder / "materials.bin"); },
         "the session has no materials.bin"},
        {"a second UV set", [&] { writeFile(s.folder / "face-uv2.bin", "uv"); },
         [&] { std::filesystem::remove(s.folder / "face-uv2.bin"); },
         "the scene has a second UV set (face-uv2.bin), which the stream does not carry"},
        {"owners in another order",
         [&] {
             // Names 0 and 1 trade places while the count stays 10, so only the order can be
             // refused. The reason names the first model that differs, model 0.
             writeFile(s.folder / "scene.owners.json",
                       R"({"geometry_models":["host-mesh-1","host-mesh-0","host-mesh-2"],"instance_count":10})");
         },
         [&] { writeFile(s.folder / "scene.owners.json", kOwners); },
         "model 0 of the session is host-mesh-1, of the stream host-mesh-0"},
        {"no owners", [&] { std::filesystem::remove(s.folder / "scene.owners.json"); },
         [&] { writeFile(s.folder / "scene.owners.json", kOwners); }, "the session has no scene.owners.json"},
        {"another face count",
         [&] {
             std::string other = materials;
             // Adding one to byte 4 raises the stored face count from 36 to 37 and leaves the
             // file's length alone, so it disagrees with the 36 faces of the three streamed
             // models.
             other[4] = static_cast<char>(other[4] + 1);
             writeFile(s.folder / "materials.bin", other);
         },
         [&] { writeFile(s.folder / "materials.bin", materials); }, "materials.bin has 37 faces, the stream's scene 36"},
        {"meshes still building",
         [&] {
             // Once the stream is whole, its progress shows one build in flight however often it
             // is read. The switch has to give up with a reason, because waiting for zero would
             // never end.
             s.ingest.adjustProgress = [](scene_ingest::IngestProgress& p) { p.buildsInFlight = p.whole ? 1 : 0; };
             s.context.settleRound = [] {};
         },
         [&] {
             s.ingest.adjustProgress = nullptr;
             s.context.settleRound = nullptr;
         },
         "the stream's meshes are still being built"},
    };
    for (const Row& r : rows) {
        r.set();
        // A mismatch here does not leave the loop, so the undo still runs and one failed row does
        // not spoil the next.
        EXPECT_EQ(adoptDirectRefine(s.context, s.with, s.project, 7), 0) << r.name;
        EXPECT_EQ(log.last("DIRECT REFINE "), std::string("DIRECT REFINE refused: ") + r.reason +
                                                  " (the scene is opened from its files)")
            << r.name;
        r.undo();
    }
    // A level below 2 or a session that is not Direct never adopts, silently.
    s.context.level = 1;
    EXPECT_EQ(adoptDirectRefine(s.context, s.with, s.project, 7), 0);
    // Back at level 3, the last attempt gets past the level check and reaches the folder's tables.
    s.context.level = 3;
    // The counts cover eight attempts so far: the seven rows and the one at level 1.
    EXPECT_EQ(s.answered, 0);
    EXPECT_FALSE(s.handedOver);

    // Past every check the folder's own tables load: a folder the writer made from the stream
    // alone lacks the prepared textures, and that refuses too.
    EXPECT_EQ(adoptDirectRefine(s.context, s.with, s.project, 7), 0);
    // rfind from position 0 can match only at the start, so the beginning of the line is checked
    // and the rest of the message stays free.
    EXPECT_EQ(log.last("DIRECT REFINE ").rfind("DIRECT REFINE refused: This scene keeps its textures only in materials.k4bc", 0),
              0u);
    EXPECT_EQ(s.answered, 0);
    EXPECT_FALSE(s.handedOver);
    EXPECT_FALSE(s.opened.ingest->progress().retired);
}

TEST(DirectAdopt, AScenesWhoseMaterialsCameWithTheStreamIsAdoptedUnlessItHasClippers) {
    test_support::LogCapture log;
    Switch s;
    // These three fields are set by hand to what a completion with the stream's materials leaves
    // behind. That is why the adoption below succeeds although this folder lacks the prepared
    // textures that a refine from files asks for.
    s.state.materialsDone = true;
    s.state.keptTables = s.ingest.wholeScene();
    s.state.streamAsset = Asset::makeEmpty(1);
    s.project.clippers.resize(1);
    EXPECT_EQ(adoptDirectRefine(s.context, s.with, s.project, 3), 0);
    EXPECT_EQ(log.last("DIRECT REFINE "), "DIRECT REFINE refused: the final scene has clippers, which the stream scene did "
                                          "not get (the scene is opened from its files)");
    s.project.clippers.clear();
    int kept = 0;
    // Keeping the old picture is optional: the exception is logged, and the adoption still returns
    // 1 and hands the scene over.
    s.with.keepShellFrame = [&] {
        ++kept;
        throw std::runtime_error("no picture");
    };
    ASSERT_EQ(adoptDirectRefine(s.context, s.with, s.project, 3), 1);
    EXPECT_EQ(kept, 1);
    EXPECT_EQ(log.last("DIRECT ADOPT KEEP SHELL"), "DIRECT ADOPT KEEP SHELL failed: no picture");
    EXPECT_NE(log.last("DIRECT REFINE done (adopted: the materials came with the stream) seq=3 scene="), "");
    // One answer for two calls: the refusal over the clippers gave none.
    EXPECT_EQ(s.answered, 1);
    EXPECT_TRUE(s.handed);
    EXPECT_TRUE(s.opened.ingest->progress().retired);
}

TEST(DirectAdopt, TheRefineFromACompleteSessionFolderKeepsTheRendererAndHandsTheSceneOver) {
    test_support::LogCapture log;
    Switch s;
    ASSERT_TRUE(s.state.geometryComplete);
    // The writer's folder alone is refused for its textures, as the first test shows, so the
    // folder is filled in before the switch.
    session_folder::completeSessionFolder(s.folder);
    std::string order;
    // Both callbacks append to one string, so the check below sees their order as well as their
    // number: the host is answered before the picture is kept.
    s.with.answerSwitch = [&] { order += "answer "; };
    s.with.keepShellFrame = [&] { order += "keep "; };
    Renderer* const running = s.renderer.get();
    ASSERT_EQ(adoptDirectRefine(s.context, s.with, s.project, 9), 1) << log.joined();
    EXPECT_EQ(order, "answer keep ");
    ASSERT_TRUE(s.handed);
    EXPECT_EQ(s.handed->instances.size(), 10u);
    EXPECT_EQ(s.renderer.get(), running) << "the streamed renderer is refined in place";
    EXPECT_NE(log.last("DIRECT REFINE tables owners_ms="), "");
    const std::string done = log.last("DIRECT REFINE done seq=9 scene=" + s.project.scenePath.string() +
                                      " models=3 faces=36 instances=10 ");
    ASSERT_NE(done, "") << log.joined();
    EXPECT_NE(done.find(" host_hidden=2 "), std::string::npos) << done;
    EXPECT_EQ(log.count("DIRECT REFINE refused"), 0u);
    EXPECT_EQ(log.count("LIVE BASELINE where=direct-refine ms="), 1u) << log.joined();
    EXPECT_TRUE(s.opened.ingest->progress().retired);
    // The refined renderer draws the scene with its tables.
    s.renderer->draw(CameraState{}, Vec3f{0, 0, 0}, LightingSettings{});
    EXPECT_GT(s.renderer->accumulatedSamples(), 0u);
}

}  // namespace
