// The completion with the stream's materials on a real stream and renderer: the end of the
// stream, the host-hidden instances hidden again, refusals that keep the picture, and a
// failed end that ends the session instead of drawing a half-rebuilt renderer.
#include "studio/direct/complete.h"

#include <gtest/gtest.h>

#include "ingest_wrap.h"
#include "live/ingest/producer.h"
#include "renderer/scene_build/stream_support.h"
#include "scene/session_writer.h"
#include "scene/session_writer_registry.h"
#include "support/log_capture.h"

namespace {

// The members are declared in the order they depend on each other. context works on ingest,
// renderer and state, and the hook set in the constructor captures this, so a Streamed must not be
// moved.
struct Streamed {
    ingest_test::Opened opened = ingest_test::open();
    WrappedIngest ingest{*opened.ingest};
    std::unique_ptr<Renderer> renderer = stream_test::streamRenderer();
    DirectState state;
    DirectContext context{ingest, *renderer, state, 3, {}, {}, {}, {}, {}, {}, {}};
    std::filesystem::path folder = test_support::freshFolder("direct-complete-session");

    // Three models, ten instances of which 2 and 3 came hidden, streamed to their end.
    Streamed() {
        // Set before the stream begins, so the tables name this test's own folder. The session
        // writer that the completion starts is later looked up under the same path.
        ingest.adjustTables = [this](scene_ingest::IngestTables& t) { t.folder = folder.string(); };
        auto run = ingest_test::produce(opened.pipe, test_support::freshFolder("direct-complete"),
                                        {"--meshes", "3", "--owners", "0:10", "--hidden", "2:2", "--complete", "10",
                                         "--commit", "--wait-geometry"});
        ingest_test::replies(run.get());
        beginDirectStream(*renderer, ingest);
        // The loop gives up after three steps, and the first test checks geometryComplete before
        // it relies on the scene.
        for (int i = 0; i < 3 && !state.geometryComplete; ++i) {
            runDirectStep(context);
            state.lastCommit = {};
        }
    }
    ~Streamed() {
        // This body runs before the members are destroyed, so a writer still at work finishes
        // while the ingest exists. A refused completion may have registered no writer, and then
        // there is nothing to wait for.
        if (auto entry = sessionWriterRegistry().find(folder)) ingest_test::waitFor([&]() -> bool { return entry->done.load(); });
    }
};

// Turns a plain factory into the builder that the completion expects. make is captured by value,
// so a temporary lambda may be passed, and the builder's output vector is left empty.
DirectMaterialsBuilder builder(std::function<std::unique_ptr<Asset>()> make) {
    return [make](const scene_ingest::IngestTables&, const scene_ingest::WholeScene&, std::vector<std::uint32_t>&) {
        return make();
    };
}

TEST(DirectComplete, TheStreamEndsWithItsTablesAndTheHostHiddenInstancesStayHidden) {
    test_support::LogCapture log;
    Streamed s;
    ASSERT_TRUE(s.state.geometryComplete);
    // The range 2:2 means two instances from number 2 on, hence 2 and 3. Checking them before the
    // completion shows that they were set apart while the stream ran.
    EXPECT_EQ(s.renderer->movingStreamInstances(), (std::vector<std::uint32_t>{2, 3}));
    // The completed scene takes the viewer's settings and, with fog on, the atmosphere kernels.
    int settings = 0, atmosphere = 0;
    s.context.viewerSettings = [&] { ++settings; };
    // The increment counts the call and makes the result true, so one lambda both asks for the
    // atmosphere and proves that it was asked once.
    s.context.atmosphereWanted = [&] { return ++atmosphere > 0; };
    // The asset's generation 1 agrees with the stream's normals; the next test passes 5 and is
    // refused.
    applyDirectMaterials(s.context, false, builder([] { return Asset::makeEmpty(1); }));
    ASSERT_TRUE(s.state.materialsDone) << log.joined();
    EXPECT_EQ(settings, 1);
    EXPECT_EQ(atmosphere, 1);
    EXPECT_EQ(log.count("ATMOSPHERE kernels missing"), 0u) << "the atmosphere kernels are loaded";
    ASSERT_TRUE(s.state.streamAsset);
    // The builder returned an empty asset, so these ten instances were filled in from the stream
    // by the completion.
    EXPECT_EQ(s.state.streamAsset->instances.size(), 10u);
    EXPECT_EQ(s.state.keptTables.instances, 10u);
    EXPECT_NE(log.last("STREAM END meshes=3 instances=10"), "");
    EXPECT_NE(log.last("DIRECT MATERIALS done models=3 faces=36 instances=10"), "");
    EXPECT_NE(log.last("DIRECT MATERIALS done").find(" host_hidden=2 "), std::string::npos);
    EXPECT_EQ(log.count("DIRECT MATERIALS host-hidden"), 0u);
    EXPECT_EQ(log.count("SESSION WRITER started models=3 instances=10"), 1u);
    // The host's edits need the completed scene's live baseline, timed where it was taken.
    EXPECT_EQ(log.count("LIVE BASELINE where=direct-materials ms="), 1u) << log.joined();
    // A finished completion must not come due again, or the materials would be applied twice.
    EXPECT_FALSE(directMaterialsDue(s.context));
}

TEST(DirectComplete, ARefusalKeepsThePictureAndAFailedEndEndsTheSession) {
    struct Row { const char* name; std::function<std::unique_ptr<Asset>()> make; const char* line; bool ends; };
    // A quad gives this asset geometry, which stream tables may not carry, so the end of the
    // stream itself throws. The row moves the asset out, so its factory is good for one call.
    tiny_scene::Builder withGeometry;
    withGeometry.quad(1);
    const Row rows[] = {
        {"another generation", [] { return Asset::makeEmpty(5); },
         "DIRECT MATERIALS refused: the stream's materials are of another generation than its normals (the final scene "
         "refines the stream scene from its files)",
         false},
        {"a failed build", []() -> std::unique_ptr<Asset> { throw std::runtime_error("the tables are broken"); },
         "DIRECT MATERIALS refused: the tables are broken (the final scene refines the stream scene from its files)", false},
        {"a failed end", [&] { return std::make_unique<Asset>(std::move(withGeometry.asset())); },
         "DIRECT MATERIALS failed: Stream tables must not carry geometry", true},
    };
    for (const Row& r : rows) {
        test_support::LogCapture log;
        // Each row needs a fresh stream, because materialsAttempted and the producer's failure
        // outlast the call.
        Streamed s;
        bool ended = false;
        try {
            // An exception from the builder is caught inside and becomes a refusal. Only a failure
            // while the stream is being ended comes out as DirectSessionFailure.
            applyDirectMaterials(s.context, false, builder(r.make));
        } catch (const DirectSessionFailure& e) {
            ended = true;
            EXPECT_STREQ(e.what(), "the streamed scene could not be completed: Stream tables must not carry geometry");
        }
        EXPECT_EQ(ended, r.ends) << r.name;
        EXPECT_EQ(log.last("DIRECT MATERIALS "), r.line) << r.name;
        // Even a refusal counts as an attempt, while materialsDone stays false, so the two flags
        // together tell a refused completion from a finished one.
        EXPECT_TRUE(s.state.materialsAttempted) << r.name;
        EXPECT_FALSE(s.state.materialsDone) << r.name;
        // Only the failed end is the producer's failure; a refusal leaves the stream running.
        EXPECT_EQ(s.opened.ingest->progress().failed, r.ends) << r.name;
        if (r.ends) {
            EXPECT_EQ(s.opened.ingest->progress().failure, "materials: Stream tables must not carry geometry");
        }
    }
}

TEST(DirectComplete, FacePatchesGoInBatchesOfSixtyFourModelsOrTwoHundredFiftySixMebibytes) {
    scene_ingest::WholeScene scene;
    scene.meshes.resize(130);
    // Ten faces are 160 bytes at 16 bytes a record, so for these models the limit of 64 is reached
    // long before the one on bytes.
    for (std::uint32_t i = 0; i < 130; ++i) scene.meshes[i].model = i, scene.meshes[i].faceCount = 10;
    scene.meshes[70].faceCount = 20u << 20;  // 320 MiB of face records: a batch of its own
    std::vector<std::size_t> sizes;
    for (const auto& batch : directFacePatchBatches(scene)) sizes.push_back(batch.size());
    // Models 0 to 63 fill the first batch. 64 to 69 make 6, cut short because model 70 does not
    // fit beside them; 70 goes alone although it exceeds the limit, and 71 to 129 are the last 59.
    EXPECT_EQ(sizes, (std::vector<std::size_t>{64, 6, 1, 59}));
    EXPECT_TRUE(directFacePatchBatches(scene_ingest::WholeScene{}).empty());
}

}  // namespace
