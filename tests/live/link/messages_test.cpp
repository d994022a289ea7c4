// Live Link lines handled without a socket: the envelope's refusals and their order, the
// handshake and its feature words, and the queue's merges.
#include "live/link/session.h"

#include "app/process/switches.h"
#include "live/link/protocol.h"
#include "support/forked_child.h"

#include <gtest/gtest.h>

#include <cstdlib>

namespace {

using nlohmann::json;

// A session that shows `sceneKey`, fed lines by hand (no socket: the session id is empty).
struct Fed {
    LiveLinkSession session = listenLiveLink(false, "scene-1", 0);
    // Length of the output that line() has already handed out. Nothing here drains the session's
    // output, so it grows until a reset empties it, and this mark is what separates a new answer
    // from the older ones.
    std::size_t seen = 0;

    // The key is set again after the listen call, so a case can start with an empty key or with
    // "empty" and still share the same session setup.
    explicit Fed(const std::string& sceneKey = "scene-1") { session.setSceneKey(sceneKey); }

    // Handles one line; answers what it appended to the output ("(dropped)" when the
    // connection was reset) and the handler's result.
    std::string line(const std::string& text, std::int32_t* result = nullptr) {
        // Has to be read before the line is handled, since a reset clears both signs. It keeps a
        // session that never linked apart from one that was cut: a hello ignored for an empty
        // scene key also leaves no output and no handshake, yet must come back as "" and not as
        // "(dropped)".
        const bool wasLinked = session.handshakeDone() || !session.outputText().empty();
        session.receiveBytes(text + "\n");
        const std::int32_t r = handleLiveLinkMessage(session);
        if (result) *result = r;
        // A reset shows as output shorter than the mark: with 120 bytes seen and none left, 0 <
        // 120. The second test is for a linked session whose output was not counted yet, where the
        // mark is still 0 and the sizes tell nothing.
        if (session.outputText().size() < seen || (wasLinked && session.outputText().empty() && !session.handshakeDone())) {
            seen = 0;
            return "(dropped)";
        }
        std::string added = session.outputText().substr(seen);
        // Counted with the newline still in. Counting the trimmed text instead would make the next
        // answer begin with a stray newline.
        seen = session.outputText().size();
        if (!added.empty() && added.back() == '\n') added.pop_back();
        return added;
    }
    // For lines that must be answered with JSON: an empty answer or "(dropped)" makes the parse
    // throw, which fails the test.
    json answer(const std::string& text) { return json::parse(line(text)); }
    // An answer without a status counts as accepted. On failure ASSERT_EQ leaves only hello(), so
    // the calling test runs on.
    void hello(int version = 3) { ASSERT_EQ(answer(helloText(version)).value("status", "ok"), "ok"); }
    static std::string helloText(int version, const std::string& extra = "") {
        return R"({"protocol":"K4LiveLink","op":"hello","version":)" + std::to_string(version) + extra + "}";
    }
};

// Joins text instead of building a JSON object, so a case can send what a JSON writer would not
// produce. The members follow the envelope's own fields unchecked: a case that passes "session":5
// writes a second session after the empty one, and the line is refused for its fields.
std::string request(const std::string& op, int seq, const std::string& members, int version = 3,
                    const std::string& scene = "scene-1") {
    return R"({"protocol":"K4LiveLink","version":)" + std::to_string(version) + R"(,"op":")" + op +
           R"(","seq":)" + std::to_string(seq) + R"(,"session":"","scene_key":")" + scene + "\"" +
           (members.empty() ? "" : "," + members) + "}";
}

const std::string kIdentity = "[1,0,0,0,0,1,0,0,0,0,1,0]";
// The matrix is twelve numbers, row by row, so the fourth is the x translation: 2e8 in that place
// tests the coordinate budget, while zeros in numbers five to eight empty the middle row and make
// the matrix singular.
std::string transform(int instance, const std::string& matrix = kIdentity) {
    return R"({"instance":)" + std::to_string(instance) + R"(,"worldFromObject":)" + matrix + "}";
}
const std::string kCamera = R"("camera":{"azimuth":0,"elevation":0.2,"distance":10,"fieldOfView":45,"focus":[0,0,0]})";

// Answers are compared as text, so the member order matters: ordered_json keeps it as written
// here, where plain json would sort the keys and put error first. The version is the connection's
// and not the request's: a version 2 frame sent after a version 3 hello is refused under 3.
std::string rejection(int seq, const std::string& error, int version = 3) {
    return nlohmann::ordered_json({{"version", version}, {"seq", seq}, {"status", "rejected"}, {"error", error}}).dump();
}

TEST(LiveLinkMessages, RefusalsCarryTheirSentenceSeqAndVersion) {
    // Instances 0 to 4096: one more than the limit, and each id different, so the count is the
    // fault and not a duplicate.
    const std::string many = [] {
        std::string list;
        for (int i = 0; i < 4097; ++i) list += (i ? "," : "") + transform(i);
        return "\"transforms\":[" + list + "]";
    }();
    // Some rows sit close to a limit. 1e300 fits a double but not a float, and still gets the
    // budget sentence. C:p.pstudio has a drive but no root and is refused, while the share path is
    // absolute and accepted. Ingest, with no opener set, is refused in the same words as the
    // unknown op fly. Refused rows must use seq 1, because the loop expects that number in the
    // rejection.
    struct Case {
        std::string line;
        std::string error;  // empty: accepted
    } cases[] = {
        {request("frame", 1, R"("transforms":[])"), "Expected camera or 1..4096 transforms"},
        {request("frame", 1, many), "Expected camera or 1..4096 transforms"},
        {request("transforms", 1, kCamera), "Camera requires a frame update"},
        {request("frame", 1, "\"transforms\":[" + transform(1) + "]," + R"("lights":[])"), "Scene deltas require an update request"},
        {request("update", 1, R"("materials":[])"), "Update carries no change"},
        {request("frame", 1, R"("transforms":[{"instance":1.5,"worldFromObject":[1,0,0,0,0,1,0,0,0,0,1,0]}])"), "Invalid instance ID"},
        {request("frame", 1, R"("transforms":[{"instance":-1,"worldFromObject":[1,0,0,0,0,1,0,0,0,0,1,0]}])"), "Invalid instance ID"},
        {request("frame", 1, R"("transforms":[{"instance":1,"worldFromObject":[1,0,0]}])"), "Expected 3x4 world matrix"},
        {request("frame", 1, R"("transforms":[{"instance":1,"worldFromObject":[1,0,0,0,0,1,0,0,0,0,1,"x"]}])"), "Invalid JSON request fields"},
        {request("frame", 1, "\"transforms\":[" + transform(1, "[1,0,0,0,0,0,0,0,0,0,1,0]") + "]"), "Singular or ill-conditioned instance transform"},
        {request("frame", 1, "\"transforms\":[" + transform(1, "[0,0,0,0,0,0,0,0,0,0,0,0]") + "]"), "Singular or undersized instance transform"},
        {request("frame", 1, "\"transforms\":[" + transform(1, "[1,0,0,2e8,0,1,0,0,0,0,1,0]") + "]"), "Transform exceeds finite scene coordinate budget"},
        {request("frame", 1, "\"transforms\":[" + transform(1, "[1,0,0,1e300,0,1,0,0,0,0,1,0]") + "]"), "Transform exceeds finite scene coordinate budget"},
        {request("frame", 1, "\"transforms\":[" + transform(2) + "," + transform(2) + "]"), "Duplicate instance in batch"},
        {request("switch", 1, R"("project":"relative/p.pstudio")"), "Switch needs an absolute project path"},
        {request("switch", 1, R"("project":"C:p.pstudio")"), "Switch needs an absolute project path"},
        {request("animation", 1, ""), "Animation request carries no change"},
        {request("animation", 1, R"("frameState":[])"), "Frame state must be an object"},
        {request("animation", 1, R"("animation":1)"), "Animation must be an object"},
        {request("animation", 1, R"("time":{"frame":1e7})"), "Invalid host animation time"},
        {request("outbox", 1, R"("results":[1])"), "Outbox result must be an object"},
        {request("pending", 1, R"("status":"/tmp/s.json")"), "Live Link progress is shown only by an empty Halcyte window"},
        {request("render", 1, ""), "Render needs a render object"},
        {request("render", 1, R"("render":{"width":8,"height":100})"), "Render width / height must be 16..8192"},
        {request("render", 1, R"("render":{"width":100,"height":100,"samples":0.5})"), "Render samples must be 0..1000000"},
        {request("render", 1, R"("render":{"width":100,"height":100,"file":"out.png"})"), "Render needs an absolute output file"},
        {request("activity", 1, R"("adding":-1)"), "Activity counts must be 0..100000000"},
        {request("activity", 1, R"("failed":[1])"), "Activity failures must be objects"},
        {request("ingest", 1, R"("stream":"s","format":1)"), "Unsupported Live Link operation for this protocol version"},
        {request("fly", 1, ""), "Unsupported Live Link operation for this protocol version"},
        {request("frame", 1, R"("transforms":[)" + transform(1) + "]", 2), "Request version differs from the negotiated Live Link version"},
        {request("frame", 1, R"("transforms":[)" + transform(1) + "]", 3, "other"), "Stale session or wrong scene"},
        {request("frame", 1, R"("session":5)"), "Invalid JSON request fields"},
        {request("frame", 1, "\"transforms\":[" + transform(3) + "]"), ""},
        {request("switch", 2, R"("project":"\\\\server\\share\\p.pstudio")"), ""},
        {request("update", 3, R"("lights":[{"id":1,"enabled":true}])"), ""},
    };
    for (const Case& c : cases) {
        // A new session for each row, so that no seq has been used before and nothing an earlier
        // row queued is left over.
        Fed fed;
        fed.hello();
        std::int32_t result = 0;
        const std::string got = fed.line(c.line, &result);
        if (c.error.empty()) {
            // An accepted edit is not answered yet: that waits until the session is told the
            // outcome. The cut to 200 characters keeps the row of 4097 transforms from flooding
            // the log.
            EXPECT_EQ(got, "") << c.line.substr(0, 200);
            EXPECT_GE(result, 0);
        } else {
            EXPECT_EQ(got, rejection(1, c.error)) << c.line.substr(0, 200);
            EXPECT_EQ(result, -1);
            EXPECT_TRUE(fed.session.requests().empty());
        }
    }
}

// The first session is used from end to end: refused before hello, dropped for seq -1, then
// greeted and used for the sequence rules. That also shows that a dropped connection leaves the
// session able to take a new hello.
TEST(LiveLinkMessages, TheHandshakeAndTheOrderOfTheChecks) {
    Fed fed;
    // Before hello: refused with version 2; a bad seq ends the connection.
    EXPECT_EQ(fed.line(request("frame", 4, "\"transforms\":[" + transform(1) + "]")),
              rejection(4, "Handshake required before frame updates", 2));
    EXPECT_EQ(fed.line(request("frame", -1, "")), "(dropped)");
    // Lines that cannot be handled at all drop the connection.
    for (const std::string bad : {"", "[]", "{", R"({"protocol":"Other","version":3,"op":"hello"})",
                                  R"({"protocol":"K4LiveLink","op":"hello"})", R"({"protocol":"K4LiveLink","version":3})",
                                  R"({"protocol":"K4LiveLink","version":3,"op":"frame","seq":1.5})"}) {
        Fed again;
        // Without this hello the drop could not be seen: line() reports "(dropped)" only for a
        // session that had linked or written something.
        again.hello();
        EXPECT_EQ(again.line(bad), "(dropped)") << bad;
    }
    // A line nested too deep to be written out again is not read (the studio must not crash on it).
    // A long string beside it (which the first reading leaves out) changes nothing.
    for (const std::string& beside : {std::string(), R"(,"p":{"q":")" + std::string(5000, 'A') + "\"}"})
        for (const int depth : {509, 100000}) {
            // 509 arrays inside the animation object inside the request make 511 levels, and the
            // request is queued; 100000 must end in a drop and not in an exhausted stack. The
            // brackets are balanced, so depth is the one fault.
            Fed deep;
            deep.hello();
            const std::string value = std::string(depth, '[') + std::string(depth, ']');
            EXPECT_EQ(deep.line(request("animation", 1, R"("animation":{"a":)" + value + beside + "}")),
                      depth < 512 ? "" : "(dropped)")
                << depth << beside.size();
            EXPECT_EQ(deep.session.requests().size(), depth < 512 ? 1u : 0u);
        }
    // An empty scene key refuses the protocol.
    Fed empty("");
    EXPECT_EQ(empty.line(Fed::helloText(3)), "");
    EXPECT_FALSE(empty.session.handshakeDone());

    // An unsupported version: refused with 3 and [2, 3], and nothing more is read.
    for (const std::string version : {"4", "2.5"}) {
        // 2.5 lies between the two supported versions and must be refused, not rounded to one of
        // them.
        Fed refused;
        const json answer = json::parse(refused.line(R"({"protocol":"K4LiveLink","op":"hello","version":)" + version + "}"));
        EXPECT_EQ(answer, json::parse(R"({"protocol":"K4LiveLink","op":"hello","version":3,"status":"rejected",
            "error":"Unsupported Live Link protocol version; this viewer speaks versions 2 and 3","supported_versions":[2,3]})"));
        EXPECT_FALSE(refused.session.handshakeDone());
    }

    // Sequence rules: equal is refused, a refused seq may be sent again.
    fed.hello();
    // The first 5 fails on its doubled instance and is not recorded, so the second 5 is accepted.
    // The third then meets a recorded 5 and is refused, as 5 is not above 5.
    EXPECT_EQ(fed.line(request("frame", 5, "\"transforms\":[" + transform(1) + "," + transform(1) + "]")),
              rejection(5, "Duplicate instance in batch"));
    EXPECT_EQ(fed.line(request("frame", 5, "\"transforms\":[" + transform(1) + "]")), "");
    EXPECT_EQ(fed.line(request("frame", 5, "\"transforms\":[" + transform(1) + "]")), rejection(5, "Sequence must increase"));
    // The older tree message has no envelope. It is accepted on a session without a hello (see
    // LegacyTreeMessages), but after one it ends the connection, even though its seq 9 is above 5.
    EXPECT_EQ(fed.line(R"({"name":"PentraxBenchmarkTree","delta_m":[0,0,0],"seq":9})"), "(dropped)");
}

TEST(LiveLinkMessages, HelloAnswersUnderTheSwitchesWithAndWithoutAnOpener) {
    // The switches are read once per process: each case runs in a child of its own.
    struct Case {
        const char* activity;
        bool opener;
    } cases[] = {{nullptr, false}, {"0", true}, {"1", true}, {"00000000", false}};
    for (const Case& c : cases) {
        // The child prints what it saw and the parent compares, because an EXPECT that fails in
        // the child would be recorded only in the child's copy of the test state.
        const test_support::ForkedResult child = test_support::runForked([&] {
            // The nullptr row leaves the variable alone, so it shows the default only when the
            // test process itself runs without it.
            if (c.activity) ::setenv("HALCYTE_LIVE_ACTIVITY", c.activity, 1);
            ::setenv("HALCYTE_LIVE_METALNESS", "0", 1);
            ::setenv("HALCYTE_LIVE_RETIRE", "0", 1);
            // Needed after the setenv calls: a forked child inherits whatever switch values the
            // parent had already read.
            switches::resetForTests();
            Fed fed;
            // This opener is not called in the test; having one set is enough to add ingest1 to
            // the features and ingest to the ops.
            if (c.opener) fed.session.setIngestOpener([](const std::string&, std::uint32_t, std::string&) { return "/run/pipe"; });
            const json hello = fed.answer(Fed::helloText(3, R"(,"host":"3dsmax","features":["x","frame_requests"])"));
            std::printf("%s\n", hello["features"].dump().c_str());
            std::printf("%s\n", hello["ops"].dump().c_str());
            std::printf("%s\n", fed.line(request("activity", 1, "")).c_str());
            // A second hello on the same connection is answered afresh. Under version 2 the answer
            // has neither list, hence the "0 0" expected at the end.
            const json v2 = fed.answer(Fed::helloText(2));
            std::printf("%d %d\n", int(v2.contains("features")), int(v2.contains("ops")));
            // stdout is buffered when it is not a terminal, and text still in the buffer would be
            // lost if the child ended without the normal exit steps.
            std::fflush(stdout);
            return 0;
        });
        ASSERT_EQ(child.exitCode, 0) << child.err;
        // The switch rule written out again: a value is off when it starts with 0 and is shorter
        // than 8 characters. So unset is on, "0" is off, "1" is on, and "00000000", being 8 long,
        // is on.
        const bool activity = !c.activity || std::string(c.activity).size() >= 8 || c.activity[0] != '0';
        // Compared as dumped text, so the order counts as much as the words: a feature added to
        // the session's list must go in the same place here.
        std::string features = R"(["material_opacity","light_records_v2","light_add","host_animation","object_add",)"
                               R"("environment_vignette","coalesced_updates","host_outbox","host_frames","visibility_ranges",)"
                               R"("host_render","host_render_unsaved","material_cc","material_writeback","light_records_ies",)"
                               R"("light_texture_words","object_add_emitters","object_add_materials","material_emission_live",)"
                               R"("material_reflection_ior","object_add_textures","host_view","environment_keys_v2",)"
                               R"("gi_environment","add_hidden",)";
        features += activity ? R"("host_activity",)" : "";
        features += R"("sky_model","sun_color_mode")";
        features += c.opener ? R"(,"ingest1"])" : "]";
        const std::string ops = std::string(R"(["transforms","frame","update","switch","animation","outbox","pending","render")") +
                                (c.opener ? R"(,"ingest"])" : "]");
        const std::string activityAnswer =
            activity ? R"({"version":3,"seq":1,"status":"activity"})"
                     : rejection(1, "Unsupported Live Link operation for this protocol version");
        EXPECT_EQ(child.out, features + "\n" + ops + "\n" + activityAnswer + "\n0 0\n") << (c.activity ? c.activity : "unset");
    }
}

TEST(LiveLinkMessages, HelloRecordsHostFeaturesAndIngest) {
    Fed fed;
    EXPECT_EQ(fed.answer(Fed::helloText(3, R"(,"host":"blender","features":["frame_requests"])"))["scene_key"], "scene-1");
    EXPECT_EQ(fed.session.protocolVersion(), 3);
    EXPECT_FALSE(fed.session.hostWantsFrameRequests());  // not connected
    EXPECT_FALSE(fed.session.ingestHost());
    // A host name of 64 UTF-16 units is kept (the activity report carries it), a longer one
    // is ignored; one ending in -ingest marks the connection.
    const std::string astral = "\xF0\x9F\x8C\xB3";  // two UTF-16 units
    int seq = 20;
    // 62 letters and the pair make 64 units; 63 and the pair make 65. The lengths also tell other
    // ways of counting apart: the kept name is 66 bytes in UTF-8, and the ignored one is exactly
    // 64 code points.
    for (const auto& [name, kept] : {std::pair{std::string(62, 'h') + astral, true}, {std::string(63, 'h') + astral, false}}) {
        fed.answer(Fed::helloText(3, R"(,"host":")" + name + "\""));
        ++seq;
        EXPECT_EQ(fed.line(request("activity", seq, "")), R"({"version":3,"seq":)" + std::to_string(seq) + R"(,"status":"activity"})");
        const std::optional<HostActivity> activity = fed.session.takeActivity();
        ASSERT_TRUE(activity);
        // A name that is too long gives an empty one, neither a cut name nor the name left by the
        // hello before it.
        EXPECT_EQ(activity->hostName, kept ? name : "");
    }
    Fed ingest("empty");
    EXPECT_EQ(ingest.answer(Fed::helloText(3, R"(,"host":"max-ingest")"))["empty"], true);
    EXPECT_TRUE(ingest.session.ingestHost());

    // An ingest request: refusals in order, and the opener's pipe.
    Fed shown;
    shown.session.setIngestOpener([](const std::string&, std::uint32_t, std::string&) { return std::string("/p"); });
    shown.hello();
    // The opener is set, so the op is known and the refusal comes from the scene key. The request
    // still marks the connection as an ingest host, although its hello named no host.
    EXPECT_EQ(shown.answer(request("ingest", 1, R"("stream":"s","format":1)"))["reason"],
              "Halcyte already shows a scene: a stream opens only in an empty Halcyte window");
    EXPECT_TRUE(shown.session.ingestHost());
    Fed empty("empty");
    std::string given;
    // The id picks the outcome: "good" returns a pipe; "bad" returns none with a reason of 2000
    // characters, of which the answer keeps 1024; another id returns none and no reason, so the
    // session puts in its own sentence. The last call is kept in given, to show that id and format
    // arrive unchanged.
    empty.session.setIngestOpener([&](const std::string& id, std::uint32_t format, std::string& reason) {
        given = id + "/" + std::to_string(format);
        if (id == "bad") reason = std::string(2000, 'r');
        return id == "good" ? std::string("/run/halcyte/p1") : std::string();
    });
    empty.hello();
    EXPECT_EQ(empty.answer(request("ingest", 1, R"("stream":"s","format":2)", 3, "empty"))["reason"], "Unknown ingest format (this viewer reads format 1)");
    EXPECT_EQ(empty.answer(request("ingest", 2, R"("format":1)", 3, "empty"))["reason"], "Ingest needs a stream id");
    EXPECT_EQ(empty.answer(request("ingest", 3, R"("stream":"none","format":1)", 3, "empty"))["reason"], "The ingest pipe could not be opened");
    EXPECT_EQ(empty.answer(request("ingest", 4, R"("stream":"bad","format":1)", 3, "empty"))["reason"], std::string(1024, 'r'));
    EXPECT_EQ(empty.answer(request("ingest", 5, R"("stream":"good","format":1)", 3, "empty")),
              json::parse(R"({"version":3,"seq":5,"op":"ingest","status":"open","pipe":"/run/halcyte/p1","max_record":4194304})"));
    EXPECT_EQ(given, "good/1");
    EXPECT_EQ(empty.line(request("pending", 6, R"("status":"C:\\status.json")", 3, "empty")), R"({"version":3,"seq":6,"status":"pending"})");
    // pendingStatusPath() looks without taking, so the take after it still finds the path.
    EXPECT_EQ(empty.session.pendingStatusPath(), std::filesystem::path("C:\\status.json"));
    EXPECT_EQ(empty.session.takePendingStatusPath(), std::filesystem::path("C:\\status.json")) << "taken once";
    EXPECT_FALSE(empty.session.takePendingStatusPath());
    // 100 by 100 is within the allowed size, so the missing scene is the fault that gets named.
    EXPECT_EQ(empty.line(request("render", 7, R"("render":{"width":100,"height":100})", 3, "empty")), rejection(7, "Render needs an open scene"));
}

TEST(LiveLinkMessages, AnOpenerThatThrowsLeavesWithTheLineConsumed) {
    Fed fed("empty");
    fed.session.setIngestOpener([](const std::string&, std::uint32_t, std::string&) -> std::string {
        throw std::system_error(std::make_error_code(std::errc::too_many_files_open));
    });
    fed.hello();
    fed.session.receiveBytes(request("ingest", 1, R"("stream":"s","format":1)", 3, "empty") + "\n");
    EXPECT_THROW(handleLiveLinkMessage(fed.session), std::system_error);
    // A caller that catches the exception and goes on must not find the same request still
    // waiting, or it would throw again at each attempt.
    EXPECT_FALSE(fed.session.hasCompleteLine());
}

TEST(LiveLinkMessages, LegacyTreeMessages) {
    Fed fed;
    std::int32_t result = 0;
    // This older form needs no hello. The handler returns the seq, and the answer waits for
    // answerRenderedFrame, which writes the seq alone, without version or status.
    EXPECT_EQ(fed.line(R"({"name":"PentraxBenchmarkTree","delta_m":[0.5,0,0],"seq":7})", &result), "");
    EXPECT_EQ(result, 7);
    EXPECT_EQ(fed.session.legacyOffset()[0], 0.5f);
    ASSERT_EQ(fed.session.requests().size(), 1u);
    EXPECT_FALSE(fed.session.requests().front().enveloped);
    // The move is kept as an offset and not as an instance matrix, so there is nothing to take
    // here.
    EXPECT_FALSE(fed.session.takeTransforms());
    fed.session.answerRenderedFrame(7);
    EXPECT_EQ(fed.session.outputText(), "{\"seq\":7}\n");
    EXPECT_THROW(fed.session.noteTransformsApplied(7), std::logic_error);
    // One fault in each: another name, two numbers instead of three, 1e39, which is finite as a
    // double but above the float maximum of about 3.4e38, and a negative seq.
    for (const std::string bad : {R"({"name":"Other","delta_m":[0,0,0],"seq":1})", R"({"name":"PentraxBenchmarkTree","delta_m":[0,0],"seq":1})",
                                  R"({"name":"PentraxBenchmarkTree","delta_m":[1e39,0,0],"seq":1})",
                                  R"({"name":"PentraxBenchmarkTree","delta_m":[0,0,0],"seq":-2})"}) {
        Fed again;
        // Goes round line(), which would give "" here because the session never linked; the -1 and
        // the empty queue show the refusal.
        again.session.receiveBytes(bad + "\n");
        EXPECT_EQ(handleLiveLinkMessage(again.session), -1) << bad;
        EXPECT_TRUE(again.session.requests().empty()) << bad;
    }
    // A new scene key clears the offset.
    fed.session.setSceneKey("scene-1");
    // The key is the one the session already had, so it is the call that clears the offset, not a
    // change of key.
    EXPECT_EQ(fed.session.legacyOffset(), (std::array<float, 3>{}));
}

TEST(LiveLinkMessages, SwitchesReadOncePerProcessAndLongValuesCountAsOn) {
    const test_support::ForkedResult child = test_support::runForked([] {
        ::setenv("HALCYTE_LIVE_RETIRE", "0abc", 1);
        ::setenv("HALCYTE_LIVE_METALNESS", "01234567", 1);
        switches::resetForTests();
        const bool retire = envSwitchOn("HALCYTE_LIVE_RETIRE");
        ::setenv("HALCYTE_LIVE_RETIRE", "1", 1);
        // Each reading has its own bit in the exit code. "0abc" is short and starts with 0, so it
        // is off and adds nothing; the later "1" is not seen, as the first reading is kept, so 2
        // is missing too. "01234567" has 8 characters and is on: 4. A name that is not set is on:
        // 8. Together 12.
        return (retire ? 1 : 0) + (envSwitchOn("HALCYTE_LIVE_RETIRE") ? 2 : 0) + (envSwitchOn("HALCYTE_LIVE_METALNESS") ? 4 : 0) +
               (envSwitchOn("HALCYTE_LIVE_UNSET_WORD") ? 8 : 0);
    });
    EXPECT_EQ(child.exitCode, 4 + 8);
}

}  // namespace
