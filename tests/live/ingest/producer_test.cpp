// The ingest server on its real socket, fed by the Python producer peer.
#include "producer.h"
#include "support/peer_tools.h"
#include "support/process_driver.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <future>
#include <thread>

using namespace ingest_test;

// The second half keeps one server alive while another asks for the same stream id, then looks at
// the rights on the pipe.
TEST(IngestProducer, StreamIdsAndTheFirstInstanceRule) {
    struct Case { std::string id; const char* error; };
    // The lengths 64 and 65 sit on either side of the limit. The last id is both too long, at 71
    // characters, and has a bad one; the message about characters wins, so that check comes before
    // the length. An empty id has no bad character and gets the length message.
    const Case cases[] = {
        {std::string(64, 'a'), ""},
        {std::string(65, 'a'), "the stream id is empty or longer than 64 characters"},
        {"", "the stream id is empty or longer than 64 characters"},
        {"a_b", "the stream id has characters other than letters, digits and '-'"},
        {"a b", "the stream id has characters other than letters, digits and '-'"},
        {std::string(70, 'a') + "_", "the stream id has characters other than letters, digits and '-'"},
    };
    for (const Case& c : cases) {
        std::string pipe, error;
        auto ingest = scene_ingest::startServer({c.id, 2, 1}, pipe, error);
        EXPECT_EQ(error, c.error) << c.id;
        EXPECT_EQ(static_cast<bool>(ingest), error.empty());
        if (ingest) {
            // A Linux socket address holds 108 bytes of path with its closing zero, so the longest
            // allowed id must still leave the path short enough.
            EXPECT_LT(pipe.size(), 107u);
        }
    }
    // first must stay in scope: it owns the server that holds the id. On Linux, error 98 is
    // EADDRINUSE, address in use.
    Opened first = open("same");
    std::string pipe, error;
    EXPECT_FALSE(scene_ingest::startServer({"same", 2, 1}, pipe, error));
    EXPECT_EQ(error, "the ingest pipe cannot be created (error 98)");
    struct stat st {};
    ASSERT_EQ(::stat(first.pipe.c_str(), &st), 0);
    // The mask drops the file type bits; 0600 lets only the owner read and write.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
}

// The ranges read start:count, so 0:40 and 40:60 together give ids 0 to 99. Two meshes and three
// make the 5 models, and their 60 faces are 12 each.
TEST(IngestProducer, TwoProducersInterleaveAThirdIsRefused) {
    Opened o = open();
    const std::string folder = test_support::freshFolder("ingest-two");
    // The second producer's instances come after the first's ids: they wait until those arrive.
    auto second = produce(o.pipe, folder, {"--name", "side", "--meshes", "3", "--instances", "40:60",
                                            "--complete", "100", "--tree", "7", "--wait-geometry"});
    // This must start before the other run is awaited: that producer waits for GEOMETRY, which
    // needs the instances sent here.
    auto first = produce(o.pipe, folder, {"--name", "host", "--meshes", "2", "--owners", "0:40", "--batch", "7",
                                           "--hint-instances", "100", "--view", R"({"fov":60})", "--commit"});
    const auto a = replies(first.get());
    // The raw output is kept beside the parsed replies because nlohmann::json sorts its keys; the
    // order of the members can be seen only in the text.
    const test_support::ProcessResult secondRun = second.get();
    const auto b = replies(secondRun);
    // The GEOMETRY body as sent, members in their order.
    EXPECT_NE(secondRun.out.find(R"("body": {"models": 5, "faces": 60, "instances": 100, "face_crc32": 0, "scene_key": "stream:s1"})"),
              std::string::npos) << secondRun.out;
    // Both earlier producers have exited by now, yet the third is turned away: a place among the
    // two connections is not given back when its producer leaves.
    auto third = produce(o.pipe, folder, {"--name", "late"});
    const auto c = replies(third.get());
    ASSERT_EQ(c.size(), 1u);
    EXPECT_EQ(c[0], nlohmann::json({{"refused", true}}));

    ASSERT_FALSE(a.empty());
    // The first producer gets one acknowledgement per record, numbered from 1 without gaps, even
    // though the other one was sending at the same time.
    for (std::size_t i = 0; i < a.size(); ++i) {
        EXPECT_EQ(a[i]["kind"], "ACK");
        EXPECT_EQ(a[i]["sequence"], i + 1);
        EXPECT_EQ(a[i]["body"]["status"], "ok") << a[i].dump();
    }
    ASSERT_FALSE(b.empty());
    // The second producer was told to wait for GEOMETRY, so that reply is the last one it prints.
    const nlohmann::json& geometry = b.back();
    EXPECT_EQ(geometry["kind"], "GEOMETRY");
    // The processes have ended, but the server may still be noticing the closed sockets or
    // building meshes. Both waits come before the progress is read, or the counts below could be
    // too low.
    ASSERT_TRUE(waitFor([&] { return o.ingest->progress().producersGone; }));
    ASSERT_TRUE(waitFor([&] { return o.ingest->progress().buildsInFlight == 0; }));
    const scene_ingest::IngestProgress p = o.ingest->progress();
    EXPECT_TRUE(p.whole);
    EXPECT_TRUE(p.committed);
    EXPECT_FALSE(p.failed) << p.failure;
    EXPECT_EQ(p.instances, 100u);
    EXPECT_EQ(p.meshesBuilt, 5u);
    EXPECT_EQ(p.showable, 100u);
    EXPECT_EQ(p.expectedInstances, 100u);
    EXPECT_EQ(o.ingest->view(), R"({"fov":60})");

    // The status report's members, in their order.
    const std::string status = o.ingest->statusJson();
    // ordered_json keeps members as they stand in the text, which the default type would sort.
    const auto report = nlohmann::ordered_json::parse(status);
    std::vector<std::string> keys;
    for (const auto& [key, value] : report.items()) keys.push_back(key);
    EXPECT_EQ(keys, (std::vector<std::string>{"stream", "connections", "instances", "meshes", "models", "complete", "ok",
                                              "viewer"}));
    EXPECT_EQ(report["ok"], true);
    EXPECT_EQ(report["complete"]["tree"], 7);
    ASSERT_EQ(report["connections"].size(), 2u);
    std::vector<std::string> connectionKeys;
    for (const auto& [key, value] : report["connections"][0].items()) connectionKeys.push_back(key);
    EXPECT_EQ(connectionKeys, (std::vector<std::string>{"producer", "records", "kinds", "segment_bytes", "error", "acks"}));
    // The same order as Python's own JSON reader sees it.
    test_support::ProcessOptions reader;
    // The report goes in on standard input, so it needs no quoting on the command line.
    reader.input = status;
    const test_support::ProcessResult loaded = test_support::runProcess(
        peers::resolve("python3"),
        {"-c", "import json, sys; r = json.loads(sys.stdin.read()); print(json.dumps([list(r), list(r['connections'][0])]))"},
        reader);
    ASSERT_EQ(loaded.exitCode, 0) << loaded.err;
    EXPECT_EQ(nlohmann::json::parse(loaded.out), nlohmann::json({keys, connectionKeys}));

    // The whole scene: every model once, in the order instances first use them.
    const scene_ingest::WholeScene whole = o.ingest->wholeScene();
    EXPECT_TRUE(whole.whole);
    EXPECT_EQ(whole.meshes.size(), 5u);
    EXPECT_EQ(whole.faces, 60u);
    EXPECT_EQ(whole.tree, 7u);
    // The arguments are a limit of 64 meshes and a budget of 1 byte. At least one mesh always
    // comes out, so a mesh larger than the budget cannot block the rest.
    const auto ready = o.ingest->takeReadyMeshes(64, 1);
    EXPECT_EQ(ready.size(), 1u);  // the first mesh whatever the budget
    const auto instances = o.ingest->instances(0, 1000);
    ASSERT_EQ(instances.size(), 100u);
    // Asking for 1000 returns just the 100 that exist, in id order: entry 99 is the last one of
    // the second producer, and its fourth transform number equals its id.
    EXPECT_EQ(instances[99].transform[3], 99.0f);

    o.ingest->retire();
    EXPECT_FALSE(o.ingest->store());
    EXPECT_FALSE(o.ingest->wholeScene().whole);
    // Four of the five meshes were never taken and the budget here is 268,435,456 bytes, so the
    // empty result comes from retire and not from a limit.
    EXPECT_TRUE(o.ingest->takeReadyMeshes(64, 1 << 28).empty());
}

// Each producer brings 1000 meshes and 100,000 instances in batches of 5,000, which is 20 batches.
// Ids run from 0 to 99,999 and from 100,000 to 199,999, so the scene is whole only once both have
// delivered.
TEST(IngestProducer, TwoProducersBringTwoThousandMeshesAndTwoHundredThousandInstancesToWhole) {
    Opened o = open();
    const std::string folder = test_support::freshFolder("ingest-load");
    auto second = produce(o.pipe, folder, {"--name", "b", "--meshes", "1000", "--instances", "100000:100000",
                                            "--instance-batch", "5000", "--complete", "200000", "--wait-geometry"});
    auto first = produce(o.pipe, folder, {"--name", "a", "--meshes", "1000", "--instances", "0:100000",
                                           "--instance-batch", "5000", "--commit"});
    const auto a = replies(first.get());
    const auto b = replies(second.get());
    ASSERT_FALSE(b.empty());
    EXPECT_EQ(b.back()["kind"], "GEOMETRY") << b.back().dump();
    // Checks both conditions in one wait, since either can come true last.
    ASSERT_TRUE(waitFor([&] { return o.ingest->progress().buildsInFlight == 0 && o.ingest->progress().producersGone; }));
    const auto p = o.ingest->progress();
    EXPECT_TRUE(p.whole);
    EXPECT_FALSE(p.failed) << p.failure;
    EXPECT_EQ(p.instances, 200000u);
    EXPECT_EQ(p.meshesBuilt, 2000u);
    EXPECT_EQ(p.showable, 200000u);
    EXPECT_EQ(o.ingest->wholeScene().meshes.size(), 2000u);
    std::size_t taken = 0;
    // Takes at most 64 meshes a round, so 2000 need at least 32 rounds, and an empty batch ends
    // the loop. The total shows that no mesh is lost or handed out twice.
    for (auto batch = o.ingest->takeReadyMeshes(64, 268435456); !batch.empty();
         batch = o.ingest->takeReadyMeshes(64, 268435456))
        taken += batch.size();
    EXPECT_EQ(taken, 2000u);
}
