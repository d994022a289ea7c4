// The session writer over a real stream: the scene loader reads back what the producer sent.
#include "live/scene_ingest_session.h"
#include "scene/asset.h"
#include "scene/scene_geometry_file.h"
#include "scene/session_writer_registry.h"
#include "scene_ingest_producer.h"

using namespace ingest_test;

TEST(IngestSession, TheWriterTurnsAWholeStreamIntoFilesTheSceneLoaderReads) {
    Opened o = open();
    const std::string folder = test_support::freshFolder("ingest-session-stream");
    const std::filesystem::path session = test_support::freshFolder("ingest-session");
    EXPECT_EQ(startSessionWriter(session, *o.ingest), "failed: the stream's scene is not whole");
    auto run = produce(o.pipe, folder, {"--meshes", "5", "--owners", "0:40", "--instances", "40:60", "--complete", "100",
                                        "--tree", "7", "--commit", "--wait-geometry"});
    replies(run.get());
    ASSERT_TRUE(waitFor([&] { return o.ingest->progress().buildsInFlight == 0 && o.ingest->progress().whole; }));
    // The session writer over the stream: the scene loader reads back its meshes and instances.
    EXPECT_EQ(startSessionWriter(session, *o.ingest), "running");
    auto entry = sessionWriterRegistry().find(session);
    ASSERT_TRUE(entry);
    ASSERT_TRUE(waitFor([&] { return entry->done.load(); }));
    EXPECT_EQ(entry->result.error, "");
    try {
        std::unique_ptr<Asset> asset = Asset::makeEmpty(2);
        auto mark = std::chrono::steady_clock::now();
        readSceneGeometry(session / "scene.pgr", *asset, mark);
        EXPECT_EQ(asset->instances.size(), 100u);
        EXPECT_EQ(asset->movingInstance, 7u);
        EXPECT_EQ(asset->indices.size(), 3u * 60u);
        ASSERT_EQ(asset->positions.size(), 3u * 8u * 5u);
        EXPECT_EQ(asset->positions[3 * 7], 1.0f);  // the first box's far corner
    } catch (const std::exception& e) {
        ADD_FAILURE() << e.what();
    }
}
