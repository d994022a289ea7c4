/*
 * Exercises a stream server end to end: entries are appended to segment files on disk, records
 * naming them by number and offset go in through a Feed, and the outcome is read from the replies,
 * the progress counters and the placed or built data. The number given to a Feed is the stream
 * mode, which decides whether out-of-order batches are refused or held. A segment has to be
 * announced with record 2 before a record names it, and settle() comes before results of building
 * are read, since meshes are built apart from the sending thread. Refused records are compared by
 * their exact reason text.
 */
#include "feed.h"
#include "support/process_driver.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

using ingest_test::Feed;
using ingest_test::SegmentWriter;

namespace {

// The reason of the last rejected ACK, or "" when every record was accepted.
std::string lastRejection(Feed& feed, int connection = 0) {
    std::string reason;
    // Later rejections overwrite earlier ones, so the last one wins. Callers use this after each
    // send and rely on replies() handing out what arrived since its previous call.
    for (const auto& r : feed.replies(connection))
        if (r.kind == 0x8001 && r.json()["status"] == "rejected") reason = r.json()["reason"];
    return reason;
}

// Twelve values in three rows of four: an identity rotation with the translation in the fourth
// column, so x lands at index 3 of the flat array.
nlohmann::json world(float x) { return nlohmann::json::array({1, 0, 0, x, 0, 1, 0, 0, 0, 0, 1, 0}); }

// Builds one OWNERS body. Owner i is moved by i along x, counted within the batch and not by
// instance id: with first 5, instance 5 still gets x = 0.
nlohmann::json owners(int first, const std::vector<std::string>& geometry, bool replace = false) {
    nlohmann::json list = nlohmann::json::array();
    for (std::size_t i = 0; i < geometry.size(); ++i) list.push_back({{"geometry", geometry[i]}, {"world", world(float(i))}});
    return {{"first", first}, {"owners", list}, {"replace", replace}};
}

}  // namespace

// Checks the three ways a mesh arrives (plain, proxy, finished block) against the built arrays,
// then the refusals of malformed elements, then faults that show only when the mesh is built.
TEST(IngestRecords, MeshBuildsWriteTheRenderersLayout) {
    const std::string folder = test_support::freshFolder("ingest-builds");
    SegmentWriter w(std::filesystem::path(folder) / "m.hmsh");
    auto box = ingest_test::boxArrays();
    const std::uint64_t plain = w.append(box);
    const std::uint64_t plainSize = w.lastSize;
    auto proxyArrays = box;
    // One number per face for the box's 12 faces. The first four differ so that the shading check
    // below sees four different results.
    proxyArrays.push_back(SegmentWriter::array(5, 2, std::vector<std::uint32_t>{0, 1, 2, 3, 0, 0, 0, 0, 0, 0, 0, 0}));
    const std::uint64_t proxy = w.append(proxyArrays);
    auto blockArrays = box;
    // Arrays 24, 25 and 26 hold 4, 16 and 12 bytes per face and come out as the layers, records
    // and normals of a block. Each gets its own fill value, so a mix-up between them would show.
    blockArrays.push_back(SegmentWriter::array(24, 3, std::vector<std::uint32_t>(12, 0xABCD)));
    blockArrays.push_back(SegmentWriter::array(25, 5, std::vector<std::uint8_t>(12 * 16, 9)));
    blockArrays.push_back(SegmentWriter::array(26, 5, std::vector<std::uint8_t>(12 * 12, 3)));
    const std::uint64_t block = w.append(blockArrays);
    auto nanArrays = box;
    std::vector<float> p(24, 0.0f);
    // The other coordinates are all zero, so no face of this mesh has an area and none has a
    // usable normal. The mesh is still expected to build.
    p[0] = std::numeric_limits<float>::quiet_NaN();
    nanArrays[0] = SegmentWriter::array(1, 1, p);
    const std::uint64_t nan = w.append(nanArrays);
    auto badArrays = box;
    // The box has 8 vertices, so 0 to 7 are valid and 8 is the first index outside.
    badArrays[1] = SegmentWriter::array(2, 2, std::vector<std::uint32_t>(36, 8));
    const std::uint64_t bad = w.append(badArrays);

    Feed feed(1);
    feed.send(1, {{"stream", "s1"}, {"producer", "host"}, {"units_to_meters", 2}});
    feed.send(2, {{"segment", 1}, {"path", w.path.string()}});
    auto mesh = [&](const std::string& g, std::uint64_t offset) {
        return nlohmann::json{{"geometry", g}, {"segment", 1}, {"offset", offset}, {"vertices", 8}, {"faces", 12}};
    };
    nlohmann::json proxied = mesh("p", proxy);
    proxied["proxy"] = {{"scale", 0.5}, {"label", "Old_Oak_Trunk"}};
    nlohmann::json blocked = mesh("b", block);
    blocked["block"] = true;
    nlohmann::json sized = mesh("Tree_Grass_01", plain);
    // The size is optional in the record. Giving the true one here covers the path where it is
    // compared with the entry.
    sized["bytes"] = plainSize;
    feed.send(3, {{"meshes", {sized, proxied, blocked, mesh("n", nan)}}});
    EXPECT_EQ(lastRejection(feed), "");
    feed.settle();
    const auto ready = feed.server.takeReadyMeshes(64, 1 << 30);  // mode 1: ready once built
    ASSERT_EQ(ready.size(), 4u);
    std::map<std::string, scene_ingest::IngestMesh> byId;
    for (const auto& m : ready) byId[m.geometryId] = m;
    const auto& g = byId["Tree_Grass_01"];
    // Index 21 is the x of vertex 7, which is 1 in the box: 1 × 2 units to meters gives 2. The
    // proxy below gets 1 × 0.5 × 2 = 1, and the block keeps its 1.
    EXPECT_EQ(g.positions[3 * 7], 2.0f);  // units to meters
    // The entry carries no layer array, so this value is supplied by the server and not read from
    // the segment.
    EXPECT_EQ(g.faceLayers[0], 0x204712u);
    const auto& pr = byId["p"];
    EXPECT_EQ(pr.positions[3 * 7], 1.0f);  // scale × units
    // Shades 0, 7, 3, 10 of 0x192839 (factors 0.75, 0.925, 0.825, 1.0).
    const std::uint32_t expected[] = {0x121E2A, 0x172534, 0x14212F, 0x192839};
    // Each colour channel is scaled by itself and cut to a whole number: 0x19 is 25, 25 × 0.75 =
    // 18.75, which becomes 18 or 0x12. The shades fit 7 × i mod 11 for the face values i = 0 to 3,
    // and the factors fit 0.75 + 0.025 × shade.
    for (int i = 0; i < 4; ++i) EXPECT_EQ(pr.faceLayers[i], expected[i]) << i;
    const auto& b = byId["b"];
    EXPECT_EQ(b.positions[3 * 7], 1.0f);  // blocks are in meters already
    EXPECT_EQ(b.faceLayers[11], 0xABCDu);
    EXPECT_EQ(b.faceRecords[16 * 12 - 1], 9);
    // Normals are read as 32-bit words, so four bytes of 3 make one 0x03030303.
    EXPECT_EQ(b.faceNormals[0], 0x03030303u);
    EXPECT_EQ(byId["n"].faceNormals[0], 0u);
    EXPECT_EQ(feed.server.progress().meshesBuilt, 4u);
    // One fallback is expected for the whole of mesh "n", although none of its 12 faces has an
    // area.
    EXPECT_EQ(nlohmann::json::parse(feed.server.statusJson())["viewer"]["normal_fallbacks"], 1);

    struct Refusal { nlohmann::json element; const char* reason; };
    nlohmann::json fraction = mesh("x", plain);
    fraction["vertices"] = 3.5;
    nlohmann::json text = mesh("x", plain);
    text["offset"] = "64";
    nlohmann::json both = mesh("x", block);
    both["block"] = true;
    // The entry used here does hold the block arrays, so the scale is what gets the element
    // refused.
    both["proxy"] = {{"scale", 1e13}};
    nlohmann::json sha = mesh("x", plain);
    sha["sha256"] = std::string(63, 'a');
    nlohmann::json wrongDigest = mesh("x", plain);
    // Well-formed hex of the right length passes the format check, so the refusal has to come from
    // comparing the digest with the entry.
    wrongDigest["sha256"] = std::string(64, 'a');
    const Refusal refusals[] = {
        {fraction, "field vertices is not a whole number in range"},
        {text, "field offset missing or not a number"},
        {both, "mesh x: proxy scale out of range"},
        {sha, "mesh x: sha256 is not 64 hex digits"},
        {wrongDigest, "mesh x: the entry is not the one the record names (SHA-256)"},
        {mesh("p", plain), "geometry p sent twice"},
        {mesh("x", 0), "mesh x: bad entry offset"},
        {nlohmann::json{{"geometry", "x"}, {"segment", 9}, {"offset", 64}, {"vertices", 8}, {"faces", 12}},
         "mesh x names segment 9 before its SEGMENT record"},
    };
    // All go to the same feed: a refused record does not end the stream. The name "x" is used
    // again and again without "sent twice", so a refused mesh leaves its name free, while "p" was
    // accepted earlier and is taken.
    for (const Refusal& r : refusals) {
        feed.send(3, {{"meshes", {r.element}}});
        EXPECT_EQ(lastRejection(feed), r.reason);
    }
    feed.send(3, {{"meshes", 1}});
    // rfind with position 0 is a starts-with test; the rest of the message is left open.
    EXPECT_EQ(lastRejection(feed).rfind("bad field: ", 0), 0u);

    // A face index past the vertices fails the stream at build time: every index, or one
    // anywhere among the 36 (in a group of sixteen or among the last four), unsigned.
    std::vector<std::uint64_t> badEntries = {bad};
    // With 36 indices there are two groups of sixteen and four left over: 0 falls in the first
    // group, 17 and 20 in the second, 35 in the remainder. 0xFFFFFFFF would be -1 in a signed
    // comparison and pass as less than 8.
    for (auto [at, value] : {std::pair<int, std::uint32_t>{0, 8}, {17, 8}, {35, 8}, {20, 0xFFFFFFFFu}}) {
        auto arrays = box;
        std::vector<std::uint32_t> faces(box[1].count);
        std::memcpy(faces.data(), box[1].bytes.data(), faces.size() * 4);
        faces[at] = value;
        arrays[1] = SegmentWriter::array(2, 2, faces);
        badEntries.push_back(w.append(arrays));
    }
    for (std::uint64_t entry : badEntries) {
        SCOPED_TRACE(entry);
        // A bad index fails the whole stream, so every entry needs a feed of its own.
        Feed failing(1);
        failing.begin();
        failing.send(2, {{"segment", 1}, {"path", w.path.string()}});
        failing.send(3, {{"meshes", {mesh("bad", entry)}}});
        failing.settle();
        // The failure may be recorded a little after settle() returns, so it is polled for, with
        // at most 200 × 5 ms = 1 second of sleep. If it never comes, the comparison below fails
        // instead of the test hanging.
        for (int i = 0; i < 200 && !failing.server.progress().failed; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
        EXPECT_EQ(failing.server.progress().failure, "mesh: bad: a face index is outside the vertices");
    }
}

// A MESH entry is read straight into the block reserved for it. An entry the producer cuts
// short under the reader is refused as a whole-entry read would be, and its block goes back.
TEST(IngestRecords, AMeshEntryCutShortUnderTheReaderIsRefusedAndHoldsNoBlock) {
    const std::string folder = test_support::freshFolder("ingest-cut");
    SegmentWriter w(std::filesystem::path(folder) / "c.hmsh");
    auto blockArrays = ingest_test::boxArrays();
    blockArrays.push_back(SegmentWriter::array(24, 3, std::vector<std::uint32_t>(12, 0xABCD)));
    blockArrays.push_back(SegmentWriter::array(25, 5, std::vector<std::uint8_t>(12 * 16, 9)));
    blockArrays.push_back(SegmentWriter::array(26, 5, std::vector<std::uint8_t>(12 * 12, 3)));
    const std::uint64_t block = w.append(blockArrays);
    Feed feed(1);
    feed.begin();
    feed.send(2, {{"segment", 1}, {"path", w.path.string()}});
    // The file shrinks after the segment was opened: the size seen then still holds the entry.
    std::filesystem::resize_file(w.path, w.end - 64);
    feed.send(3, {{"meshes", {{{"geometry", "b"}, {"segment", 1}, {"offset", block}, {"vertices", 8}, {"faces", 12},
                               {"block", true}}}}});
    EXPECT_EQ(lastRejection(feed), "mesh b: the entry runs behind the end of the segment");
    feed.settle();
    // Zero used bytes shows that the reserved block went back to the store, not merely that no
    // mesh was queued.
    EXPECT_EQ(feed.server.store()->usedBytes(), 0u);
    EXPECT_EQ(feed.server.progress().meshesBuilt, 0u);
}

// Runs short sequences of OWNERS batches per mode and compares the reply after each step and the
// counters at the end, then covers displaced and invisible owners and bad matrices.
TEST(IngestRecords, PlacementsHeldReplacedAndDisplacedByMode) {
    struct Step { nlohmann::json body; const char* reason; };
    struct Case {
        int mode;
        std::vector<Step> steps;
        // Instances placed, instances replaced, and batches still waiting. A waiting batch counts
        // once whatever its length: the replace of ids 0 to 2 with only 0 and 1 placed gives held
        // 1 and replaced 0, so it is not applied in part.
        std::uint32_t placed, replaced, held;
    };
    // Example of a gap closing in mode 3: ids 0 to 2 are placed, a batch for 5 waits, then a batch
    // for 3 and 4 arrives and releases it, which makes 6 placed and 0 held. Two waiting batches
    // with the same first id count as one. A batch behind the next id is refused even in mode 3
    // unless it is a replace.
    const Case cases[] = {
        // Ahead of the next id: refused in modes 0 and 1, held in 2 and 3 until the gap fills.
        {0, {{owners(0, {"a", "a", "a"}), ""}, {owners(5, {"a"}), "OWNERS first=5, the next instance id is 3"}}, 3, 0, 0},
        {1, {{owners(0, {"a", "a", "a"}), ""}, {owners(5, {"a"}), "OWNERS first=5, the next instance id is 3"}}, 3, 0, 0},
        {2, {{owners(0, {"a", "a", "a"}), ""}, {owners(5, {"a"}), ""}, {owners(5, {"b"}), ""}}, 3, 0, 1},
        {3, {{owners(0, {"a", "a", "a"}), ""}, {owners(5, {"a"}), ""}, {owners(3, {"a", "a"}), ""}}, 6, 0, 0},
        {3, {{owners(0, {"a"}), ""}, {owners(0, {"a"}), "OWNERS first=0, the next instance id is 1"}}, 1, 0, 0},
        // Replaces ahead of the placed ids are held and applied once they exist.
        {2, {{owners(0, {"a", "a"}), ""}, {owners(0, {"b", "b", "b"}, true), ""}}, 2, 0, 1},
        {3, {{owners(0, {"a", "a"}), ""}, {owners(0, {"b", "b", "b"}, true), ""}, {owners(2, {"a", "a"}), ""}}, 4, 3, 0},
        {3, {{owners(0, {"a", "a"}), ""}, {owners(1, {"b"}, true), ""}}, 2, 1, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("mode " + std::to_string(c.mode) + " " + c.steps.back().body.dump());
        Feed feed(c.mode);
        feed.begin();
        for (const Step& s : c.steps) {
            feed.send(4, s.body);
            EXPECT_EQ(lastRejection(feed), s.reason);
        }
        const auto report = nlohmann::json::parse(feed.server.statusJson());
        EXPECT_EQ(report["instances"], c.placed);
        EXPECT_EQ(report["viewer"]["replaced"], c.replaced);
        EXPECT_EQ(report["viewer"]["held"], c.held);
    }
    // Below mode 2 "replace" is not read: the batch is an ordinary one with first 0.
    Feed one(1);
    one.begin();
    one.send(4, owners(0, {"a", "a"}));
    one.send(4, owners(0, {"b"}, true));
    EXPECT_EQ(lastRejection(one), "OWNERS first=0, the next instance id is 2");

    // Displaced owners (mode 2 and up) get an id of their own; invisible owners a zero matrix.
    Feed feed(3);
    feed.begin();
    feed.send(4, {{"first", 0},
                  {"owners", {{{"geometry", "a"}, {"world", world(1)}},
                              {{"geometry", "a"}, {"visible", false}},
                              {{"geometry", "ignored"}, {"displaced", true}, {"shown", false}, {"world", world(2)}}}}});
    EXPECT_EQ(lastRejection(feed), "");
    const auto placed = feed.server.instances(0, 10);
    ASSERT_EQ(placed.size(), 3u);
    // An invisible owner still uses up an instance id, so the ids of the owners after it do not
    // shift.
    EXPECT_EQ(placed[1].shown, 0);
    EXPECT_EQ(placed[1].transform, (std::array<float, 12>{}));
    EXPECT_EQ(placed[2].shown, 0);
    // The model id is built from the instance id 2, and the geometry name sent is not used. The
    // literal is split because a hex escape takes every hex digit that follows: "\x01d" would be
    // read as the single character 0x1D.
    EXPECT_EQ(feed.server.models_[placed[2].model].id, std::string("\x01") + "displaced:2");
    struct Bad { nlohmann::json owner; const char* reason; };
    const Bad bad[] = {
        {{{"geometry", "a"}}, "a visible owner has no world matrix"},
        {{{"geometry", "a"}, {"world", 5}}, "an owner has no world matrix"},
        {{{"geometry", "a"}, {"world", {1, 2}}}, "an owner's world matrix has not 12 values"},
        {{{"geometry", "a"}, {"world", {1, 0, 0, 1e13, 0, 1, 0, 0, 0, 0, 1, 0}}}, "an owner's world matrix is not finite"},
    };
    // Each batch starts at id 3 again, because a refused batch places nothing and the next id
    // stays put. The value 1e13 is finite as a float but is refused with the same text, so the
    // check also limits the magnitude.
    for (const Bad& b : bad) {
        feed.send(4, {{"first", 3}, {"owners", {b.owner}}});
        EXPECT_EQ(lastRejection(feed), b.reason);
    }
}

TEST(IngestRecords, InstancesFromSegmentsAreCheckedLikeOwners) {
    const std::string folder = test_support::freshFolder("ingest-instances");
    SegmentWriter w(std::filesystem::path(folder) / "i.hmsh");
    auto records = [](std::uint32_t model, float x) {
        // A placed instance takes 52 bytes: a 4-byte model index, then the 48 bytes of a 3 × 4
        // float matrix. The index counts into the `models` list of the record that names the
        // entry.
        std::vector<std::uint8_t> r(52, 0);
        std::memcpy(r.data(), &model, 4);
        const float m[12] = {1, 0, 0, x, 0, 1, 0, 0, 0, 0, 1, 0};
        std::memcpy(r.data() + 4, m, 48);
        return r;
    };
    const std::uint64_t good = w.append({SegmentWriter::array(18, 5, records(1, 3))});
    const std::uint64_t nan = w.append({SegmentWriter::array(18, 5, records(0, std::numeric_limits<float>::quiet_NaN()))});
    // The batches list two models, "a" and "b", so the valid indices are 0 and 1 and 2 is the
    // first one outside.
    const std::uint64_t outside = w.append({SegmentWriter::array(18, 5, records(2, 0))});
    // A valid entry whose array is of another kind. Reading it succeeds, and the refusal comes
    // from the missing kind 18.
    const std::uint64_t none = w.append({SegmentWriter::array(16, 5, std::vector<std::uint8_t>(64, 0))});
    Feed feed(3);
    feed.begin();
    feed.send(2, {{"segment", 4}, {"path", w.path.string()}});
    auto batch = [&](std::uint64_t offset, int first) {
        return nlohmann::json{{"first", first}, {"count", 1}, {"models", {"a", "b"}}, {"segment", 4}, {"offset", offset}};
    };
    feed.send(5, batch(good, 0));
    EXPECT_EQ(lastRejection(feed), "");
    // The three refused batches all use first 1: none of them places anything, so that stays the
    // next id and the final count is 1.
    feed.send(5, batch(nan, 1));
    EXPECT_EQ(lastRejection(feed), "an instance's world matrix is not finite");
    feed.send(5, batch(outside, 1));
    EXPECT_EQ(lastRejection(feed), "INSTANCES: a model index is outside `models`");
    feed.send(5, batch(none, 1));
    EXPECT_EQ(lastRejection(feed), "INSTANCES of 1 items: the entry holds no bytes of placed instances");
    const auto placed = feed.server.instances(0, 10);
    ASSERT_EQ(placed.size(), 1u);
    // Model index 1 in the record picks the second name of the list.
    EXPECT_EQ(feed.server.models_[placed[0].model].id, "b");
    EXPECT_EQ(placed[0].transform[3], 3.0f);
    EXPECT_EQ(nlohmann::json::parse(feed.server.statusJson())["models"], 2);  // "a" is listed, so it is used
}

// Checks when a stream counts as whole, failed or still open once COMPLETE has named its instance
// count, and what the answer to it contains.
TEST(IngestRecords, CompleteWaitsDecidesAndAnswersGeometry) {
    const std::string folder = test_support::freshFolder("ingest-complete");
    SegmentWriter w(std::filesystem::path(folder) / "c.hmsh");
    const std::uint64_t box = w.append(ingest_test::boxArrays());
    auto meshOf = [&](const std::string& g) {
        return nlohmann::json{{"meshes", {{{"geometry", g}, {"segment", 1}, {"offset", box}, {"vertices", 8}, {"faces", 12}}}}};
    };
    struct Case {
        int mode;
        int placed, expected;
        bool sendMesh;
        bool atEnd;
        const char* failure;  // "" whole, nullptr undecided
    };
    // Too few instances fail at once in mode 1, but in mode 3 only when the connection ends, since
    // more may still come. Too many fail at once in mode 3 as well, because later records cannot
    // lower the count. A missing MESH record is likewise waited for until the end.
    const Case cases[] = {
        {3, 2, 2, false, false, nullptr},
        {3, 2, 2, false, true, "complete: COMPLETE, but 1 models have no MESH record (a ...)"},
        {3, 2, 2, true, false, ""},
        {3, 1, 2, true, false, nullptr},
        {3, 1, 2, true, true, "complete: COMPLETE says 2 instances, the stream placed 1"},
        {1, 1, 2, true, false, "complete: COMPLETE says 2 instances, the stream placed 1"},
        {3, 3, 2, true, false, "complete: COMPLETE says 2 instances, the stream placed 3"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.mode) + " placed " + std::to_string(c.placed) + (c.atEnd ? " at end" : ""));
        Feed feed(c.mode);
        feed.begin();
        feed.send(2, {{"segment", 1}, {"path", w.path.string()}});
        if (c.sendMesh) feed.send(3, meshOf("a"));
        feed.send(4, owners(0, std::vector<std::string>(static_cast<std::size_t>(c.placed), "a")));
        feed.send(9, {{"instances", c.expected}, {"tree", 1}});
        feed.settle();
        // Takes the ACKs of the records sent so far out of the way, so that the answer to COMPLETE
        // is the one reply left to count below.
        feed.replies();
        feed.server.checkStreamComplete(false);
        if (c.atEnd) feed.server.endIngestConnection(feed.c(), {});
        const auto p = feed.server.progress();
        // The null case has to be tested first, because the next branch reads through the pointer.
        if (c.failure == nullptr) {
            EXPECT_FALSE(p.whole || p.failed);
        } else if (*c.failure == '\0') {
            EXPECT_TRUE(p.whole);
            const auto replies = feed.replies();
            ASSERT_EQ(replies.size(), 1u);
            EXPECT_EQ(replies[0].kind, 0x8003);
            // Faces are counted per model, not per instance: two instances of one box give 12
            // faces, not 24.
            EXPECT_EQ(replies[0].body, R"({"models":1,"faces":12,"instances":2,"face_crc32":0,"scene_key":"stream:s1"})");
            EXPECT_EQ(nlohmann::json::parse(feed.server.statusJson())["complete"].dump(), R"({"instances":2,"tree":1})");
        } else {
            EXPECT_EQ(p.failure, c.failure);
        }
    }
    // A displaced node that was never meshed is named as such.
    Feed displaced(3);
    displaced.begin();
    displaced.send(4, {{"first", 0}, {"owners", {{{"geometry", "x"}, {"displaced", true}, {"world", world(0)}}}}});
    displaced.send(9, {{"instances", 1}});
    // Ending the connection forces the decision, as the unmeshed model would otherwise be waited
    // for. The message describes the node in words and does not print its internal id.
    displaced.server.endIngestConnection(displaced.c(), {});
    EXPECT_EQ(displaced.server.progress().failure,
              "complete: COMPLETE, but 1 models have no MESH record (a displaced node the compiler never named ...)");
}

// Fills the face records of a finished scene in two ways: from one table covering all models, and
// from a PLAN per model. Both need the scene to be whole first.
TEST(IngestRecords, FaceRecordsAdoptedFromATableOrFromPlans) {
    const std::string folder = test_support::freshFolder("ingest-adopt");
    SegmentWriter w(std::filesystem::path(folder) / "a.hmsh");
    const std::uint64_t box = w.append(ingest_test::boxArrays());
    const std::uint64_t plan = w.append({SegmentWriter::array(25, 5, std::vector<std::uint8_t>(12 * 16, 0x5A))});
    const std::uint64_t shortPlan = w.append({SegmentWriter::array(25, 5, std::vector<std::uint8_t>(11 * 16, 0x5A))});
    Feed feed(3);
    feed.begin();
    feed.send(2, {{"segment", 1}, {"path", w.path.string()}});
    for (const char* g : {"a", "b"})
        feed.send(3, {{"meshes", {{{"geometry", g}, {"segment", 1}, {"offset", box}, {"vertices", 8}, {"faces", 12}}}}});
    std::string error;
    EXPECT_FALSE(feed.server.adoptPlanFaces(error));
    EXPECT_EQ(error, "the stream's scene is not whole");
    // The meshes were sent as a, b but are placed as b, a, b. The scene lists models in the order
    // they were first placed, so "b" comes first, and its second instance adds no faces.
    feed.send(4, owners(0, {"b", "a", "b"}));
    feed.send(9, {{"instances", 3}});
    feed.settle();
    feed.server.checkStreamComplete(false);
    ASSERT_TRUE(feed.server.progress().whole);

    // 16 bytes for each of the 24 faces (two models of 12). Every byte holds its face number, so a
    // record shows which row of the table it came from.
    std::vector<unsigned char> table(16 * 24);
    for (std::size_t i = 0; i < table.size(); ++i) table[i] = static_cast<unsigned char>(i / 16);
    EXPECT_FALSE(feed.server.adoptFaceTable(table.data(), 23, error));
    EXPECT_EQ(error, "the face table has 23 faces, the stream's scene 24");
    ASSERT_TRUE(feed.server.adoptFaceTable(table.data(), 24, error));
    const auto whole = feed.server.wholeScene();
    ASSERT_EQ(whole.meshes.size(), 2u);
    EXPECT_EQ(whole.meshes[0].geometryId, "b");
    EXPECT_EQ(whole.meshes[1].faceRecords[0], 12);  // the second mesh starts at face 12

    feed.send(7, {{"geometry", "a"}, {"faces", {{"segment", 1}, {"offset", plan}, {"bytes", 0}}}});
    // Adoption needs a PLAN for every model. This failed try does not use up the one for "a", as
    // the count of 2 below shows.
    EXPECT_FALSE(feed.server.adoptPlanFaces(error));
    EXPECT_EQ(error, "model b has no PLAN");
    feed.send(7, {{"geometry", "b"}, {"faces", {{"segment", 1}, {"offset", plan}, {"bytes", 0}}}});
    EXPECT_TRUE(feed.server.tables().planModels == 2);
    ASSERT_TRUE(feed.server.adoptPlanFaces(error)) << error;
    // Byte 100 belongs to face 6 of the second mesh, where the table had left 12 + 6 = 18, so 0x5A
    // can only come from the plan.
    EXPECT_EQ(feed.server.wholeScene().meshes[1].faceRecords[100], 0x5A);
    // A successful adoption uses up the plans, so a second one has nothing to work with and fails.
    EXPECT_EQ(feed.server.tables().planModels, 0u);
    EXPECT_FALSE(feed.server.adoptPlanFaces(error));
    EXPECT_EQ(error, "model b has no PLAN");
    // 11 × 16 bytes make 11 records for a mesh of 12 faces. This is refused when the record
    // arrives, not at adoption.
    feed.send(7, {{"geometry", "b"}, {"faces", {{"segment", 1}, {"offset", shortPlan}, {"bytes", 0}}}});
    EXPECT_EQ(lastRejection(feed), "PLAN of b holds 11 face records, the mesh 12 faces");
}

// Block memory outlives its stream: the next stream's store writes into the pages the last
// one left. A model built there shows only its own bytes: face records it did not send and
// the padding after each part read as zeros, whatever the earlier model had there.
TEST(IngestRecords, AStreamAfterAnotherNeverShowsTheEarlierModelsBytes) {
    const std::string folder = test_support::freshFolder("ingest-reuse");
    SegmentWriter w(std::filesystem::path(folder) / "r.hmsh");
    // The earlier model: a block whose every byte is set, larger than both later models.
    const std::uint32_t bigV = 301, bigF = 2000;
    std::vector<float> bigP(3 * bigV, 5.0f);
    std::vector<std::uint32_t> bigFaces(3 * bigF, 300);
    const std::uint64_t big = w.append({SegmentWriter::array(1, 1, bigP), SegmentWriter::array(2, 2, bigFaces),
                                        SegmentWriter::array(24, 3, std::vector<std::uint32_t>(bigF, 0x5A5A5A5A)),
                                        SegmentWriter::array(25, 5, std::vector<std::uint8_t>(16 * bigF, 0x5A)),
                                        SegmentWriter::array(26, 5, std::vector<std::uint8_t>(12 * bigF, 0x5A))});
    // The later ones: a mesh whose face records span several pages, and a small block.
    const std::uint32_t F = 1000;
    std::vector<std::uint32_t> fan;
    // The indices run up to 2 + 5 = 7, which stays within the box's 8 vertices however many faces
    // are made.
    for (std::uint32_t j = 0; j < F; ++j) fan.insert(fan.end(), {0, 1 + j % 6, 2 + j % 6});
    auto box = ingest_test::boxArrays();
    const std::uint64_t plain = w.append({box[0], SegmentWriter::array(2, 2, fan)});
    auto blockArrays = box;
    blockArrays.push_back(SegmentWriter::array(24, 3, std::vector<std::uint32_t>(12, 0xABCD)));
    blockArrays.push_back(SegmentWriter::array(25, 5, std::vector<std::uint8_t>(12 * 16, 9)));
    blockArrays.push_back(SegmentWriter::array(26, 5, std::vector<std::uint8_t>(12 * 12, 3)));
    const std::uint64_t block = w.append(blockArrays);
    auto mesh = [&](const std::string& g, std::uint64_t offset, std::uint32_t v, std::uint32_t f) {
        return nlohmann::json{{"geometry", g}, {"segment", 1}, {"offset", offset}, {"vertices", v}, {"faces", f}};
    };

    // Kept past the life of its stream for comparing addresses only; it is not read through.
    const unsigned char* earlier = nullptr;
    {
        // The inner scope ends this feed before the next one starts, which is what leaves its
        // memory for reuse.
        Feed feed(1);
        feed.begin();
        feed.send(2, {{"segment", 1}, {"path", w.path.string()}});
        nlohmann::json m = mesh("big", big, bigV, bigF);
        m["block"] = true;
        feed.send(3, {{"meshes", {m}}});
        feed.settle();
        const auto ready = feed.server.takeReadyMeshes(8, 1 << 30);
        ASSERT_EQ(ready.size(), 1u);
        earlier = reinterpret_cast<const unsigned char*>(ready[0].positions);
        EXPECT_EQ(ready[0].faceRecords[0], 0x5A);
    }
    Feed feed(1);
    feed.begin();
    feed.send(2, {{"segment", 1}, {"path", w.path.string()}});
    nlohmann::json b = mesh("b", block, 8, 12);
    b["block"] = true;
    feed.send(3, {{"meshes", {mesh("fan", plain, 8, F), b}}});
    EXPECT_EQ(lastRejection(feed), "");
    feed.settle();
    auto ready = feed.server.takeReadyMeshes(8, 1 << 30);
    ASSERT_EQ(ready.size(), 2u);
    // Descending order puts "fan" before "b", whatever order the builds finished in. "fan" was
    // also the first element of the record, so its block is the one expected at the start of the
    // store.
    std::sort(ready.begin(), ready.end(), [](const auto& x, const auto& y) { return x.geometryId > y.geometryId; });
    const auto* start = reinterpret_cast<const unsigned char*>(ready[0].positions);
    // Without the same address the zero checks below would prove nothing, as fresh memory is zero
    // anyway.
    ASSERT_EQ(start, earlier);  // the earlier stream's memory, written by it
    for (const scene_ingest::IngestMesh& m : ready) {
        SCOPED_TRACE(m.geometryId);
        const auto* at = reinterpret_cast<const unsigned char*>(m.positions);
        const std::uint64_t V = m.vertexCount, N = m.faceCount;
        // Each part's bytes, then its padding up to the next 64-byte boundary.
        const std::uint64_t parts[] = {12 * V, 12 * N, 4 * N, 16 * N, 12 * N};
        std::uint64_t offset = 0;
        // For the fan, 8 vertices take 96 bytes padded to 128, so 32 zeros are expected at 96 and
        // the faces start at 128.
        for (std::uint64_t bytes : parts) {
            const std::uint64_t padded = scene_blocks::align64(bytes);
            EXPECT_EQ(std::count(at + offset + bytes, at + offset + padded, 0), std::ptrdiff_t(padded - bytes)) << offset;
            offset += padded;
        }
        EXPECT_EQ(std::memcmp(m.positions, box[0].bytes.data(), 12 * V), 0);
        EXPECT_EQ(m.faceLayers[N - 1], m.geometryId == "b" ? 0xABCDu : 0x74818Bu);
        // The last normal word must have been written for this model, computed for the fan and
        // copied from the entry for the block.
        EXPECT_NE(m.faceNormals[3 * N - 1], 0x5A5A5A5Au);
    }
    const scene_ingest::IngestMesh& fanMesh = ready[0];
    EXPECT_EQ(std::memcmp(fanMesh.faces, fan.data(), fan.size() * 4), 0);
    EXPECT_EQ(std::count(fanMesh.faceRecords, fanMesh.faceRecords + 16 * F, 0), std::ptrdiff_t(16 * F));
    EXPECT_EQ(ready[1].faceRecords[16 * 12 - 1], 9);
}

// The entries of a MESH record's elements are read together, but the record is answered as if
// they were read one after another: the first refusal in element order, every mesh before it
// queued and built, none after it taken, and no block left reserved for a mesh that was
// refused or never reached.
TEST(IngestRecords, AMeshRecordsEntriesReadTogetherAnswerAsReadOneAfterAnother) {
    const std::string folder = test_support::freshFolder("ingest-batch");
    SegmentWriter w(std::filesystem::path(folder) / "b.hmsh");
    auto box = ingest_test::boxArrays();
    // The two variables are initialised from left to right, so lastSize is already that of this
    // entry.
    const std::uint64_t plain = w.append(box), entryBytes = w.lastSize;
    const std::uint64_t swapped = w.append({box[1], box[0]});
    // Offset 0 stands for the plain entry here, so the bad-offset cases use 32 instead.
    auto mesh = [&](const std::string& g, std::uint64_t offset = 0) {
        return nlohmann::json{{"geometry", g}, {"segment", 1}, {"offset", offset ? offset : plain}, {"vertices", 8},
                              {"faces", 12}};
    };
    nlohmann::json counts = mesh("x");
    counts["vertices"] = 9;
    nlohmann::json blocked = mesh("x");
    blocked["block"] = true;
    nlohmann::json fraction = mesh("y");
    fraction["faces"] = 0.5;
    struct Case {
        std::vector<nlohmann::json> between;  // after a mesh that is accepted, before one that is not reached
        std::uint32_t queued;                 // meshes queued before the refusal
        std::uint32_t entriesCounted;         // entries read whole and counted in the segment bytes
        const char* reason;
    };
    // Each list is sent as "a", these elements, then "c". The duplicate "a" counts two entries
    // because its data was read before the name was refused; the other refused elements add
    // nothing to the segment bytes.
    const Case cases[] = {
        {{mesh("x", swapped)}, 1, 1, "mesh x: array kinds out of order"},
        {{counts}, 1, 1, "mesh x: the entry holds 8 vertices / 12 faces, the record says 9 / 12"},
        {{blocked}, 1, 1, "block x lacks array kind 24 of 12 faces"},
        {{mesh("a")}, 1, 2, "geometry a sent twice"},
        {{mesh("x", 32)}, 1, 1, "mesh x: bad entry offset"},
        {{fraction}, 1, 1, "field faces is not a whole number in range"},
        // A fault found only once the data is read comes before one found in a later table.
        {{counts, mesh("y", 32)}, 1, 1, "mesh x: the entry holds 8 vertices / 12 faces, the record says 9 / 12"},
        {{blocked, fraction}, 1, 1, "block x lacks array kind 24 of 12 faces"},
        {{mesh("b"), mesh("x", swapped), counts}, 2, 2, "mesh x: array kinds out of order"},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.reason);
        Feed feed(1);
        feed.begin();
        feed.send(2, {{"segment", 1}, {"path", w.path.string()}});
        nlohmann::json list = nlohmann::json::array({mesh("a")});
        for (const nlohmann::json& e : k.between) list.push_back(e);
        list.push_back(mesh("c"));
        feed.send(3, {{"meshes", list}});
        EXPECT_EQ(lastRejection(feed), k.reason);
        feed.settle();
        EXPECT_EQ(feed.server.meshesAnnounced_, k.queued);
        EXPECT_EQ(feed.server.progress().meshesBuilt, k.queued);
        EXPECT_EQ(feed.c().segmentBytes, k.entriesCounted * entryBytes);
        // Each queued box holds 768 bytes: 128 + 192 + 64 + 192 + 192 for its five padded parts.
        // Anything above that would be a block kept for a refused mesh or for "c".
        EXPECT_EQ(feed.server.store()->usedBytes(), k.queued * scene_blocks::blockSize(8, 12));
    }
    // More elements than one reading takes: a refusal in a later batch keeps every mesh before it.
    Feed feed(1);
    feed.begin();
    feed.send(2, {{"segment", 1}, {"path", w.path.string()}});
    nlohmann::json list = nlohmann::json::array();
    // The faulty element is at index 140, so m0 to m139 are the 140 meshes that must survive, and
    // the nine after it must leave no trace.
    for (int i = 0; i < 150; ++i) list.push_back(i == 140 ? counts : mesh("m" + std::to_string(i)));
    feed.send(3, {{"meshes", list}});
    EXPECT_EQ(lastRejection(feed), "mesh x: the entry holds 8 vertices / 12 faces, the record says 9 / 12");
    feed.settle();
    EXPECT_EQ(feed.server.progress().meshesBuilt, 140u);
    EXPECT_EQ(feed.server.store()->usedBytes(), 140 * scene_blocks::blockSize(8, 12));
    EXPECT_EQ(feed.server.takeReadyMeshes(200, 1ull << 30).size(), 140u);
}
