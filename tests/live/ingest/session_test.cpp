// The session writer over a real stream: the scene loader reads back what the producer sent.
#include "live/ingest/session.h"
#include "scene/asset.h"
#include "scene/scene_geometry_file.h"
#include "scene/session_writer_registry.h"
#include "feed.h"
#include "producer.h"

#include <algorithm>
#include <functional>

using namespace ingest_test;

// The writer is started twice on the same folder. The first call comes before the producer has
// sent anything and must be refused without blocking the second, which runs once the stream is
// whole. The expected sizes follow from the producer's arguments: 40 owners plus 60 instances give
// 100, and five boxes of 12 triangles and 8 vertices give 60 triangles and 40 positions.
TEST(IngestSession, TheWriterTurnsAWholeStreamIntoFilesTheSceneLoaderReads) {
    Opened o = open();
    const std::string folder = test_support::freshFolder("ingest-session-stream");
    const std::filesystem::path session = test_support::freshFolder("ingest-session");
    EXPECT_EQ(startSessionWriter(session, *o.ingest), "failed: the stream's scene is not whole");
    auto run = produce(o.pipe, folder, {"--meshes", "5", "--owners", "0:40", "--instances", "40:60", "--complete", "100",
                                        "--tree", "7", "--commit", "--wait-geometry"});
    replies(run.get());
    // Both conditions matter: a whole stream may still have mesh builds in flight, and the writer
    // is started only when none are left.
    ASSERT_TRUE(waitFor([&] { return o.ingest->progress().buildsInFlight == 0 && o.ingest->progress().whole; }));
    // The session writer over the stream: the scene loader reads back its meshes and instances.
    EXPECT_EQ(startSessionWriter(session, *o.ingest), "running");
    auto entry = sessionWriterRegistry().find(session);
    ASSERT_TRUE(entry);
    // The writer works in the background, so its result is read only after done is set.
    ASSERT_TRUE(waitFor([&] { return entry->done.load(); }));
    EXPECT_EQ(entry->result.error, "");
    try {
        std::unique_ptr<Asset> asset = Asset::makeEmpty(2);
        auto mark = std::chrono::steady_clock::now();
        // The loader reports trouble by throwing. The catch below turns that into a test failure
        // carrying the message.
        readSceneGeometry(session / "scene.pgr", *asset, mark);
        EXPECT_EQ(asset->instances.size(), 100u);
        EXPECT_EQ(asset->movingInstance, 7u);
        EXPECT_EQ(asset->indices.size(), 3u * 60u);
        // This has to be an ASSERT: the check after it reads element 21, the x of vertex 7, which
        // would be out of bounds in a shorter array.
        ASSERT_EQ(asset->positions.size(), 3u * 8u * 5u);
        EXPECT_EQ(asset->positions[3 * 7], 1.0f);  // the first box's far corner
    } catch (const std::exception& e) {
        ADD_FAILURE() << e.what();
    }
}

namespace {

// The real server seen through the writer's two reads, with a step of the stream between
// them and, for a reader that came up short, its last placements left off.
class BetweenReads final : public scene_ingest::Ingest {
public:
    // Keeps a reference to the real server, which must outlive this object. An empty function
    // means nothing happens between the reads, and a leftOff of 0 returns the placements
    // untouched.
    BetweenReads(scene_ingest::Ingest& real, std::function<void()> between, std::uint32_t leftOff)
        : real_(real), between_(std::move(between)), leftOff_(leftOff) {}
    // The snapshot is taken before the step runs and returned after it. The caller therefore holds
    // the old scene while the next instances() call already sees the change.
    scene_ingest::WholeScene wholeScene() const override {
        scene_ingest::WholeScene whole = real_.wholeScene();
        if (between_) between_();
        return whole;
    }
    // The count dropped is capped at the number placed, because the subtraction is unsigned and
    // would wrap. With three placements, a leftOff of 1 leaves two and a leftOff of 5 leaves none.
    // The cut applies to each call, not once per stream.
    std::vector<scene_ingest::IngestInstance> instances(std::uint32_t first, std::uint32_t maximum) const override {
        std::vector<scene_ingest::IngestInstance> placed = real_.instances(first, maximum);
        placed.resize(placed.size() - std::min<std::size_t>(leftOff_, placed.size()));
        return placed;
    }
    // From here on the calls go straight to the real server, including those that change its
    // state, such as fail and retire.
    scene_ingest::IngestProgress progress() const override { return real_.progress(); }
    scene_ingest::IngestSceneView sceneView() const override { return real_.sceneView(); }
    std::shared_ptr<scene_blocks::Store> store() const override { return real_.store(); }
    std::vector<scene_ingest::IngestMesh> takeReadyMeshes(std::uint64_t maximum, std::uint64_t budget) override {
        return real_.takeReadyMeshes(maximum, budget);
    }
    std::vector<scene_ingest::ReplacedInstance> takeReplacedInstances() override { return real_.takeReplacedInstances(); }
    bool adoptFaceTable(const unsigned char* table, std::uint64_t faces, std::string& error) override {
        return real_.adoptFaceTable(table, faces, error);
    }
    scene_ingest::IngestTables tables() const override { return real_.tables(); }
    bool adoptPlanFaces(std::string& error) override { return real_.adoptPlanFaces(error); }
    std::string view() const override { return real_.view(); }
    bool readyToShow(std::uint64_t shown, scene_ingest::Clock::time_point last) const override {
        return real_.readyToShow(shown, last);
    }
    void firstFrameShown() override { real_.firstFrameShown(); }
    void fail(const std::string& step, const std::string& reason) override { real_.fail(step, reason); }
    void retire() override { real_.retire(); }
    std::string statusJson() const override { return real_.statusJson(); }

private:
    scene_ingest::Ingest& real_;
    std::function<void()> between_;
    std::uint32_t leftOff_;
};

// Builds the body of an OWNERS message. Each world is three rows of four: the identity with an x
// offset equal to the position in the list, so three owners stand at x 0, 1 and 2. Replacing
// instance 0 alone gives it offset 0 again, and only its geometry changes.
nlohmann::json ownersOf(int first, const std::vector<std::string>& geometry, bool replace = false) {
    nlohmann::json list = nlohmann::json::array();
    for (std::size_t i = 0; i < geometry.size(); ++i)
        list.push_back({{"geometry", geometry[i]}, {"world", {1, 0, 0, float(i), 0, 1, 0, 0, 0, 0, 1, 0}}});
    return {{"first", first}, {"owners", list}, {"replace", replace}};
}

}  // namespace

// Every case sends the same three-instance stream on a fresh server and varies only what the
// writer sees between and during its two reads. Placements come from the second read but must
// resolve against the meshes of the first: after instance 0 becomes "b" the rows are 1, 1, 0,
// while "c" has no row and is refused.
TEST(IngestSession, StreamTablesThatDoNotAddUpAreRefusedAndRepeatedModelsShareTheirFirstRow) {
    const std::string segments = test_support::freshFolder("ingest-session-tables");
    SegmentWriter w(std::filesystem::path(segments) / "t.hmsh");
    // Both geometries below point at this one box, so "a" and "b" differ by name only and still
    // get a row each.
    const std::uint64_t box = w.append(boxArrays());
    struct Case {
        const char* name;
        std::vector<std::string> between;  // geometry an OWNERS replace gives instance 0 between the reads
        std::uint32_t leftOff;
        std::string answer;
        // Left empty for a case that must be refused; the loop branches on that.
        std::vector<std::uint32_t> rows;  // each instance's mesh row in scene.pgr when written
    };
    const Case cases[] = {
        {"repeated geometry names the first row", {}, 0, "running", {0, 1, 0}},
        {"a replace inside the scene between the reads", {"b"}, 0, "running", {1, 1, 0}},
        {"a reader that comes up short", {}, 1, "failed: the ingest has 2 of 3 instances", {}},
        {"a replace outside the scene between the reads", {"c"}, 0,
         "failed: instance 0 names a model outside the scene", {}},
    };
    int row = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // "a" and "b" are meshed; three owners place a, b and a again; COMPLETE makes the stream whole.
        ingest_test::Feed feed(3);
        feed.begin();
        // Each message relies on earlier ones: the meshes cite segment 1, the owners cite the
        // meshes, and the last states the total of three instances.
        feed.send(2, {{"segment", 1}, {"path", w.path.string()}});
        for (const char* g : {"a", "b"})
            feed.send(3, {{"meshes", {{{"geometry", g}, {"segment", 1}, {"offset", box}, {"vertices", 8}, {"faces", 12}}}}});
        feed.send(4, ownersOf(0, {"a", "b", "a"}));
        feed.send(9, {{"instances", 3}});
        feed.settle();
        feed.server.checkStreamComplete(false);
        ASSERT_TRUE(feed.server.progress().whole);
        std::function<void()> between;
        // The lambda captures the feed and the case by reference, which holds because both outlive
        // the ingest wrapper within this pass.
        if (!c.between.empty()) between = [&] { feed.send(4, ownersOf(0, c.between, true)); };
        BetweenReads ingest(feed.server, between, c.leftOff);
        // The registry is looked up by session path, so a folder per row keeps one case from
        // finding the writer of another.
        const std::filesystem::path session = test_support::freshFolder("ingest-session-table-" + std::to_string(row++));
        EXPECT_EQ(startSessionWriter(session, ingest), c.answer);
        auto entry = sessionWriterRegistry().find(session);
        if (c.rows.empty()) {
            // Refused before any thread starts: no writer, no files.
            EXPECT_FALSE(entry);
            EXPECT_FALSE(std::filesystem::exists(session / "scene.pgr"));
            continue;
        }
        ASSERT_TRUE(entry);
        ASSERT_TRUE(waitFor([&] { return entry->done.load(); }));
        EXPECT_EQ(entry->result.error, "");
        try {
            std::unique_ptr<Asset> asset = Asset::makeEmpty(2);
            auto mark = std::chrono::steady_clock::now();
            readSceneGeometry(session / "scene.pgr", *asset, mark);
            // Three instances share two meshes, since the repeated "a" adds no row.
            EXPECT_EQ(asset->meshes.size(), 2u);
            std::vector<std::uint32_t> rows;
            // The instance id read back is the mesh row, which is how sharing shows up in the
            // file.
            for (const auto& d : asset->instances) rows.push_back(d.instanceId());
            EXPECT_EQ(rows, c.rows);
        } catch (const std::exception& e) {
            ADD_FAILURE() << e.what();
        }
    }
}
