/*
 * Checks the byte-level contract between a producer and the server: which records damage a stream,
 * which are merely refused, and what is answered. Most tests feed hand-built bytes to a detached
 * connection and compare the queued replies as exact text, so wording, member order and reply
 * numbers all count. Kind 0x8001 is the acknowledgement of a record, 0x8002 reports the first
 * frame and 0x8005 a failure. The last test instead starts a real server, because it concerns the
 * folder that holds the pipe.
 */
#include "feed.h"

#include "support/process_driver.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

using ingest_test::Feed;
using ingest_test::recordBytes;

namespace {

// Puts each reply on a line as kind#sequence and body. It serves as failure text and also as the
// value by which two whole runs are compared.
std::string acks(const std::vector<ingest_test::Reply>& replies) {
    std::string out;
    for (const auto& r : replies) out += std::to_string(r.kind) + "#" + std::to_string(r.sequence) + " " + r.body + "\n";
    return out;
}

}  // namespace

TEST(IngestFraming, EdgesDamageTheStreamOrPassAsTheHeaderSays) {
    const std::string begin = R"({"stream":"s1","producer":"host"})";
    struct Case {
        const char* name;
        std::string bytes;
        std::string ack;  // the last ACK body
    };
    // Several cases stop short of the record they announce: the oversized body is never sent, the
    // oversized blob is cut at 100 bytes and the early record at its 24-byte header. They must be
    // refused from the header alone. A gap is reported under the number that was expected, so 1,
    // 2, 4 yields 3. Broken JSON does not damage the stream, and the record after it is accepted.
    // The bad magic case needs the R"x( form because its text contains a parenthesis followed by a
    // quote.
    const Case cases[] = {
        {"body of 1 byte", recordBytes(1, "{", 1), R"({"sequence":1,"status":"rejected","reason":"damaged stream: record body size out of range"})"},
        {"body of 4,194,305 bytes", recordBytes(1, "", 1, 1, 0, 4194305),
         R"({"sequence":1,"status":"rejected","reason":"damaged stream: record body size out of range"})"},
        {"blob of 16 MiB + 1", recordBytes(1, begin, 1, 1, 16777217).substr(0, 100),
         R"({"sequence":1,"status":"rejected","reason":"damaged stream: record blob over the 16 MiB limit"})"},
        {"blob of 16 MiB", recordBytes(1, begin, 1, 1, 16777216), R"({"sequence":1,"status":"ok"})"},
        {"a gap", recordBytes(1, begin, 1) + recordBytes(10, "{}", 2) + recordBytes(10, "{}", 4),
         R"({"sequence":3,"status":"rejected","reason":"damaged stream: gap in the record sequence"})"},
        {"BEGIN not first", recordBytes(10, "{}", 1).substr(0, 24),
         R"({"sequence":1,"status":"rejected","reason":"damaged stream: the first record of a connection must be BEGIN"})"},
        {"bad magic", "HSR2" + recordBytes(1, begin, 1).substr(4),
         R"x({"sequence":1,"status":"rejected","reason":"damaged stream: not a stream record (magic)"})x"},
        {"body not an object", recordBytes(1, begin, 1) + recordBytes(10, "[1]", 2),
         R"({"sequence":2,"status":"rejected","reason":"damaged stream: record body is not a JSON object"})"},
        {"body not JSON", recordBytes(1, begin, 1) + recordBytes(10, "{oops", 2) + recordBytes(10, "{}", 3),
         R"({"sequence":3,"status":"ok"})"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh server for each case, since a damaged stream stays damaged.
        Feed feed;
        feed.bytes(c.bytes);
        const auto replies = feed.replies();
        ASSERT_FALSE(replies.empty());
        std::string last;
        // Damage also queues a failure notice, and good records before it have their own
        // acknowledgements, so only the last 0x8001 body is kept.
        for (const auto& r : replies)
            if (r.kind == 0x8001) last = r.body;
        EXPECT_EQ(last, c.ack) << acks(replies);
    }
}

TEST(IngestFraming, DamagedStaysDamagedAndFailsOnceForEveryProducer) {
    Feed feed(3, "s1", 2);
    feed.begin(0);
    feed.begin(1);
    // Empties both queues, so that what is read later comes from the damage alone; the reply
    // numbers still go on from the acknowledged BEGIN.
    feed.replies(0);
    feed.replies(1);
    feed.bytes(recordBytes(10, "{}", 5));  // a gap
    feed.bytes(recordBytes(10, "{}", 2));  // well formed, but the stream is damaged already
    const auto first = feed.replies(0);
    // Two replies for two bad feeds: the refusal and the failure both come from the gap, and the
    // second record gets no answer at all.
    ASSERT_EQ(first.size(), 2u) << acks(first);
    EXPECT_EQ(first[0].body, R"({"sequence":2,"status":"rejected","reason":"damaged stream: gap in the record sequence"})");
    EXPECT_EQ(first[1].kind, 0x8005);
    EXPECT_EQ(first[1].body, R"({"step":"records","reason":"connection 0: damaged stream: gap in the record sequence"})");
    // Reply sequences count every reply a connection was sent.
    EXPECT_EQ(first[1].sequence, 3u);
    // The other connection did nothing wrong, yet it is told of the failure too, under its own
    // reply number.
    const auto second = feed.replies(1);
    ASSERT_EQ(second.size(), 1u);
    EXPECT_EQ(second[0].kind, 0x8005);
    EXPECT_EQ(second[0].sequence, 2u);
    EXPECT_TRUE(feed.c(0).broken);
    EXPECT_EQ(feed.server.progress().failure, "records: connection 0: damaged stream: gap in the record sequence");
    // A refused record later fails nothing more.
    feed.send(6, {{"folder", 1}}, 1);
    // Connection 1 still gets its acknowledgement, but no second 0x8005 joins it: the failure has
    // already been announced.
    const auto later = feed.replies(1);
    ASSERT_EQ(later.size(), 1u);
    EXPECT_EQ(later[0].kind, 0x8001);
}

TEST(IngestFraming, SplitOrJoinedReadsDispatchTheSameAndKindsAreCounted) {
    std::string stream = recordBytes(1, R"({"stream":"s1","producer":"p"})", 1) + recordBytes(12, "{}", 2) +
                         recordBytes(20, "{}", 3) + recordBytes(22, "{}", 4, 0) + recordBytes(10, R"({"text":"hi"})", 5);
    Feed whole, split;
    whole.bytes(stream);
    // One byte per call puts a read boundary at every possible place, inside headers and bodies
    // alike.
    for (char ch : stream) split.bytes(std::string(1, ch));
    EXPECT_EQ(acks(whole.replies()), acks(split.replies()));
    // All five records are counted, though the kinds below add up to four.
    EXPECT_EQ(split.c().records, 5u);
    EXPECT_EQ(split.server.progress().statusText, "hi");
    const auto report = nlohmann::json::parse(split.server.statusJson());
    EXPECT_EQ(report["connections"][0]["kinds"].dump(), R"({"BAKES":1,"BEGIN":1,"STATUS":1,"TEXT":1})");
    EXPECT_EQ(report["connections"][0]["acks"], 3);  // BEGIN, TEXT, STATUS; kind 12 has no name
}

TEST(IngestFraming, RepliesCutOnCharactersAndEscapeEveryControlByte) {
    EXPECT_EQ(scene_ingest::escapeJsonString(std::string("a\"\\\t\n\x01\x7f\xc3\xa9", 9)),
              "\"a\\\"\\\\\\u0009\\u000a\\u0001\x7f\xc3\xa9\"");
    // 1,999 ASCII bytes and a two-byte character: the cut leaves the character out whole.
    const std::string reason = std::string(1999, 'x') + "\xc3\xa9" + std::string(1000, 'y');
    Feed feed;
    feed.begin();
    feed.replies();
    // The whole reason is 1999 + 2 + 1000 = 3001 bytes. The acknowledgement and the failure notice
    // cut it separately, at 2,000 and 1,000 bytes.
    feed.server.rejectStreamRecord(feed.c(), {0, 3, 0, 2, 0, 2, nullptr, nullptr}, reason);
    const auto replies = feed.replies();
    ASSERT_EQ(replies.size(), 2u);
    EXPECT_EQ(replies[0].json()["reason"].get<std::string>(), std::string(1999, 'x'));
    EXPECT_EQ(replies[1].json()["reason"].get<std::string>().size(), 1000u);  // FAILED: its first 1,000 bytes
    // The last character takes three bytes, 2 to 4. A limit of 4 would split it, so it is dropped
    // whole; a limit of 5 just fits.
    EXPECT_EQ(scene_ingest::cutOnCharacter("ab\xe2\x82\xac", 4), "ab");
    EXPECT_EQ(scene_ingest::cutOnCharacter("ab\xe2\x82\xac", 5), "ab\xe2\x82\xac");
}

TEST(IngestFraming, AProducerThatNeverReadsIsCutOff) {
    Feed feed;
    feed.begin();
    std::string many;
    // Each refusal answers with a reason of 2,000 bytes; nobody reads them.
    const std::string other = R"({"stream":")" + std::string(3000, 'x') + R"(","producer":"p"})";
    // Numbers start at 2 because begin used 1. A gap would damage the stream and end the refusals,
    // which at 9,000 times 2,000 bytes add up to about 18 MB of unread replies.
    for (std::uint64_t s = 2; s < 2 + 9000; ++s) many += recordBytes(1, other, s);
    feed.bytes(many);
    std::lock_guard<std::mutex> lock(feed.server.ioMutex_);
    EXPECT_TRUE(feed.c().overflowed);
    // On overflow the queue is emptied, not kept up to the limit, so an idle producer holds no
    // memory there.
    EXPECT_TRUE(feed.c().pending.empty());
}

TEST(IngestFraming, FailuresFirstFramesAndAborts) {
    Feed feed;
    feed.server.firstFrameShown();  // before any BEGIN: 0.0 ms
    feed.server.firstFrameShown();
    feed.begin();
    // An abort without a reason still fails the stream; the message then ends after the colon and
    // space. The second abort has a reason, but the first failure stays.
    feed.send(11, nlohmann::json::object());
    feed.send(11, {{"reason", "later"}});
    const auto replies = feed.replies();
    std::vector<std::string> bodies;
    for (const auto& r : replies)
        if (r.kind != 0x8001) bodies.push_back(std::to_string(r.kind) + " " + r.body);
    // One FIRST_FRAME for two calls, one FAILED for two aborts.
    EXPECT_EQ(bodies, (std::vector<std::string>{std::to_string(0x8002) + R"( {"ms":0.0})",
                                                std::to_string(0x8005) +
                                                    R"( {"step":"abort","reason":"the producer aborted the stream: "})"}));
    const auto p = feed.server.progress();
    EXPECT_EQ(p.failure, "abort: the producer aborted the stream: ");
    const auto report = nlohmann::json::parse(feed.server.statusJson());
    EXPECT_EQ(report["ok"], false);
    EXPECT_EQ(report["viewer"]["failure"], "abort: the producer aborted the stream: ");
    EXPECT_TRUE(report["complete"].is_null());
}

TEST(IngestFraming, APipeInAFolderThatIsNotOursIsNotOpened) {
    // Giving the folder to another user takes root, and root could enter it whatever its owner, so
    // the refusal must come from the server checking the owner.
    if (::geteuid() != 0) GTEST_SKIP() << "only root can hand a folder to another user";
    const std::filesystem::path runtime = test_support::freshFolder("ingest-foreign");
    std::filesystem::create_directory(runtime / "halcyte");
    // Mode 0700 keeps the permissions strict, which leaves the owner as the only thing wrong with
    // the folder.
    ASSERT_EQ(::chmod((runtime / "halcyte").c_str(), 0700), 0);
    ASSERT_EQ(::chown((runtime / "halcyte").c_str(), 65534, 65534), 0);
    const char* saved = std::getenv("XDG_RUNTIME_DIR");
    // Copied into a string because setenv may invalidate the pointer from getenv. The pointer
    // itself is later tested only for null, to tell an unset variable from an empty one.
    const std::string keep = saved ? saved : "";
    ::setenv("XDG_RUNTIME_DIR", runtime.c_str(), 1);
    std::string pipe, error;
    auto ingest = scene_ingest::startServer({"s1", 2, 1}, pipe, error);
    if (saved) {
        ::setenv("XDG_RUNTIME_DIR", keep.c_str(), 1);
    } else {
        ::unsetenv("XDG_RUNTIME_DIR");
    }
    EXPECT_FALSE(ingest);
    // On Linux, error 13 is EACCES, permission denied.
    EXPECT_EQ(error, "the ingest pipe cannot be created (error 13)");
}
