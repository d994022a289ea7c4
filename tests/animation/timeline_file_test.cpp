/*
 * Checks timeline documents in both directions: what the reader makes of sparse, old or bad JSON,
 * and what the writer stores, limits or refuses. Short JSON members are wrapped in a valid header
 * for the reader, and the writer's output is parsed or read back, so the two sides are held
 * against each other. Tables pair one input with one message, where "(no error)" marks input that
 * must pass. The last test works in memory alone and retimes moves around an inserted shot.
 */
#include "animation/animation_json.h"
#include "animation/timeline_file.h"
#include "support/thrown_message.h"

#include <gtest/gtest.h>

#include <functional>
#include <stdexcept>
#include <string>

namespace {

using anim::AnimationJson;

using test_support::messageOf;

// Wraps the members in the header that the reader demands. The comma is added only when members
// follow, since a trailing comma would be malformed JSON.
std::string timelineDoc(const std::string& members) {
    return R"({"format":"K4PentraxTimeline","version":1)" + (members.empty() ? "" : "," + members) + "}";
}

// Shots and camera keys must have a view, but an empty one is enough.
const char* kView = R"("view":{})";

TEST(TimelineFile, AMinimalObjectReadsAsANewTimelineAndWritesSparsely) {
    // The three bytes in front are the UTF-8 byte order mark, which the reader has to skip.
    const AnimationTimeline t = readTimeline("\xEF\xBB\xBF" + timelineDoc(""));
    EXPECT_EQ(t, AnimationTimeline{});
    const AnimationJson written = AnimationJson::parse(writeTimeline(t));
    std::vector<std::string> members;
    for (auto it = written.begin(); it != written.end(); ++it) members.push_back(it.key());
    // The order is compared too, and it is not alphabetical, so AnimationJson must keep members in
    // the order they were written. Shots, host, playback and editor are missing because a new
    // timeline has nothing to say there.
    EXPECT_EQ(members, (std::vector<std::string>{"format", "version", "fps", "startFrame", "endFrame", "loop",
                                                 "cameraMode", "camera", "channels", "lights", "sun"}));
    // An empty camera list and empty channels are still written, unlike the members that are left
    // out.
    EXPECT_EQ(written["camera"].dump(), "[]");
    EXPECT_EQ(written["channels"].dump(), "{}");
    EXPECT_EQ(written["sun"].size(), 7u);
}

TEST(TimelineFile, EveryReaderMessage) {
    const std::string shot = std::string(R"({"name":"s",)") + kView + "}";
    // Many rows come in pairs around a rule. Equal start and end frames pass, a start after the
    // end does not. Light ids 4095 and 65536 pass while 4096 and 196608 fail, so valid ids are not
    // one unbroken range. Key times half a microsecond apart count as the same time. A recorded
    // path takes ten numbers a sample, and ten numbers, a single sample, are too few.
    const struct {
        std::string text;
        const char* message;
    } cases[] = {
        {R"({"format":"K4PentraxTimeline","version":2})", "Unsupported animation format"},
        {R"({"format":"K4PentraxTimeline"})", "Unsupported animation format"},
        {R"({"version":1})", "Unsupported animation format"},
        {R"({"format":"K4PentraxTimeline","version":"1"})", "Animation JSON member \"version\" must be a number"},
        {timelineDoc(R"("startFrame":10.5)"), "Invalid animation frame range"},
        {timelineDoc(R"("startFrame":100,"endFrame":50)"), "Invalid animation frame range"},
        {timelineDoc(R"("startFrame":50,"endFrame":50)"), "(no error)"},
        {timelineDoc(R"("cameraMode":"Orbit")"), "Unknown camera path mode"},
        {timelineDoc(R"("camera":[{"time":1,"name":")" + std::string(129, 'n') + "\"," + kView + "}]"),
         "Camera key name is too long"},
        {timelineDoc(R"("camera":[{"time":1,)" + std::string(kView) + R"(},{"time":1.0000005,)" + kView + "}]"),
         "Duplicate camera key time"},
        {timelineDoc(R"("camera":[{"time":1}])"), "Animation JSON is missing the member \"view\""},
        {timelineDoc(R"("lights":[{"id":4096}])"), "Invalid light identity"},
        {timelineDoc(R"("lights":[{"id":196608}])"), "Invalid light identity"},
        {timelineDoc(R"("lights":[{"id":3.5}])"), "Invalid light identity"},
        {timelineDoc(R"("lights":[{"id":4095},{"id":65536}])"), "(no error)"},
        {timelineDoc(R"("lights":[{"id":7},{"id":7}])"), "Duplicate light track"},
        {timelineDoc(R"("lights":[{"id":7,"source":")" + std::string(1025, 's') + "\"}]"), "Light identity is too long"},
        {timelineDoc(R"("lights":[{"source":"x"}])"), "Animation JSON is missing the member \"id\""},
        {timelineDoc(R"("host":{"format":"K4HostAnimation","version":1,"parts":2,"id":"t"})"),
         "A saved host animation must be complete"},
        {timelineDoc(R"("host":{"format":"K4HostAnimation","version":2})"), "Unsupported host animation format"},
        {timelineDoc(R"("shots":[{"name":")" + std::string(129, 'n') + "\"," + kView + "}]"), "Camera shot name is too long"},
        {timelineDoc(R"("shots":[{"path":{"frames":[1,2,3,4,5,6,7,8,9,10]},)" + std::string(kView) + "}]"),
         "Invalid recorded camera path"},
        {timelineDoc(R"("shots":[{"path":{"frames":[0,0,0,0,1,0,0,0,1,45,0,0,0,0,1,0,0,0,1,171]},)" + std::string(kView) + "}]"),
         "Invalid recorded camera path value"},
        {timelineDoc(R"("shots":[{"path":{"frames":[0,0,0,0,3,0,0,0,1,45,0,0,0,0,1,0,0,0,1,45]},)" + std::string(kView) + "}]"),
         "Invalid recorded camera path value"},
        {timelineDoc(R"("shotTiming":2,"shots":[{"ease":"SlowBoth",)" + std::string(kView) + "}]"), "Unknown camera path easing"},
        {timelineDoc(R"("shots":[{"ease":"SlowBoth",)" + std::string(kView) + "}]"), "(no error)"},
        {timelineDoc(R"("shotSettings":{"speed":"fast"})"), "Unknown camera shot speed"},
        {timelineDoc(R"("shotTiming":2,"shots":[{"duration":0,)" + std::string(kView) + "}]"), "(no error)"},
        {timelineDoc(R"("shots":[{"duration":0,)" + std::string(kView) + "}]"), "Animation contains an invalid numeric value"},
        {timelineDoc(R"("shotTiming":2.0002)"), "Animation contains an invalid numeric value"},
        {timelineDoc(R"("shots":[)" + shot + "]"), "(no error)"},
        {timelineDoc(R"("channels":{"nonsense":17,"exposure":[]})"), "(no error)"},
        {timelineDoc(R"("channels":{"exposure":{}})"), "Animation JSON member \"exposure\" must be an array"},
        {timelineDoc(R"("channels":{"exposure":[{"time":0},{"time":0.0000005}]})"), "Duplicate key time in exposure"},
        {timelineDoc(R"("shutter":[{"value":-0.001}])"), "Animation contains an invalid numeric value"},
        {timelineDoc(R"("sun":{"latitude":91})"), "Animation contains an invalid numeric value"},
        {timelineDoc(R"("sun":{"year":1949})"), "Animation contains an invalid numeric value"},
        {timelineDoc(R"("playback":{"speed":9})"), "Animation contains an invalid numeric value"},
        {"[]", "Animation JSON is malformed"},
    };
    // shotTiming changes how shots are checked. With 2, a duration of 0 passes and an unknown ease
    // is an error; without it, the zero duration is refused and the same ease goes unnoticed. An
    // unknown channel name is skipped whatever its value, while a known one must hold an array.
    // The text is printed on failure, since the rows have no names.
    for (const auto& c : cases) EXPECT_EQ(messageOf([&] { readTimeline(c.text); }), c.message) << c.text;

    // One shot over the limit of 1000, each valid by itself, so only the count can be at fault.
    std::string manyShots;
    for (int i = 0; i < 1001; ++i) manyShots += std::string(i ? "," : "") + "{" + kView + "}";
    EXPECT_EQ(messageOf([&] { readTimeline(timelineDoc(R"("shots":[)" + manyShots + "]")); }), "Too many camera shots");
    std::string manyLights;
    // These tracks lack the required id, yet the message is about their number: the count is
    // checked before the entries are read.
    for (int i = 0; i < 4097; ++i) manyLights += std::string(i ? "," : "") + "{}";
    EXPECT_EQ(messageOf([&] { readTimeline(timelineDoc(R"("lights":[)" + manyLights + "]")); }), "Too many light tracks");
    std::string manyKeys;
    // As with the lights, the empty keys have no view, so the count must be checked first here
    // too.
    for (int i = 0; i < 100001; ++i) manyKeys += std::string(i ? "," : "") + "{}";
    EXPECT_EQ(messageOf([&] { readTimeline(timelineDoc(R"("camera":[)" + manyKeys + "]")); }), "Too many camera keys");
}

TEST(TimelineFile, ReadsMembersAsTheirTablesSay) {
    const AnimationTimeline t = readTimeline(timelineDoc(
        R"("playback":{"width":1920.9,"height":16},"editor":{"timeDisplay":"beats","snap":"ticks"},)"
        R"("sun":{"year":2030.5,"intensity":2},"cameraMode":"eyeTarget",)"
        R"("lights":[{"id":9,"enabled":[{"value":1,"interp":"linear"}]},{"id":2}],)"
        R"("shots":[{"path":{"fps":10,"frames":[0,0,0,0,1,0,0,0,1,0.5,1,0,0,0,1,0,0,0,1,45]},"view":{}}])"));
    // A fractional width is cut off, while the year below is rounded: 1920.9 gives 1920 but 2030.5
    // gives 2031.
    EXPECT_EQ(t.playback.width, 1920);
    // Names in the document become small numbers in memory, here and for the snap and camera mode
    // below.
    EXPECT_EQ(t.editor.timeDisplay, 1);
    EXPECT_EQ(t.editor.snap, 1);
    EXPECT_EQ(t.sun.year, 2031);
    EXPECT_EQ(t.cameraMode, 1);
    // A light track without keys counts as absent; it is neither kept nor written.
    ASSERT_EQ(t.lights.size(), 1u);
    EXPECT_EQ(t.lights[0].id, 9u);
    // The key asked for linear interpolation, but an enabled key is read as 0 regardless.
    EXPECT_EQ(t.lights[0].enabled[0].interpolation, 0);
    ASSERT_EQ(t.shots[0].flight.size(), 2u);
    // A field of view of 0.5 is raised to 1, whereas 171 at the other end is refused in the table
    // above.
    EXPECT_EQ(t.shots[0].flight[0].fieldOfView, 1.0f);

    const AnimationJson written = AnimationJson::parse(writeTimeline(t));
    ASSERT_EQ(written["lights"].size(), 1u);
    EXPECT_EQ(written["lights"][0]["id"], 9);
    // The document read had no shotTiming. The writer adds it, because the shots have been
    // converted on reading.
    EXPECT_EQ(written["shotTiming"], 2);
}

// Documents without shotTiming store a shot's time differently, and the reader converts them once.
// The table gives the duration, hold and cut that must come out.
TEST(TimelineFile, FirstGenerationShotsAreRewritten) {
    // Two samples, the least that counts as a recorded flight.
    const std::string flight = R"("path":{"frames":[0,0,0,0,1,0,0,0,1,45,1,0,0,0,1,0,0,0,1,45]},)";
    const struct {
        std::string shots;
        std::string settings;
        std::vector<std::tuple<double, double, bool>> expected;  // duration, hold, cut
    } cases[] = {
        {R"({"duration":5,"hold":9,"cut":true,"lens":{},"view":{}})", "", {{3.0, 5.0, false}}},
        {R"({"duration":4,"view":{}},{"duration":6,"view":{}})", "", {{4.0, 0.0, false}, {3.0, 6.0, false}}},
        {R"({"duration":4,"view":{}},{)" + flight + R"("duration":6,"view":{}},{"view":{}})", "",
         {{4.0, 0.0, true}, {0.0, 0.0, true}, {3.0, 3.0, false}}},
        {R"({"duration":4,"view":{}},{"duration":6,"view":{}})", R"(,"shotSettings":{"autoTransition":false})",
         {{4.0, 0.0, true}, {3.0, 6.0, false}}},
    };
    // Before the last shot, the old duration becomes the move to the next one. On the last shot it
    // becomes the hold, and the duration is set to 3: 4 and 6 s turn into a 4 s move and a 6 s
    // hold. Old hold, cut and lens members are ignored. Cuts are set before and after a flight,
    // whose shot gets a duration of 0, or before every later shot when autoTransition is false. A
    // missing duration counts as 3.
    for (const auto& c : cases) {
        const AnimationTimeline t = readTimeline(timelineDoc(R"("shots":[)" + c.shots + "]" + c.settings));
        ASSERT_EQ(t.shots.size(), c.expected.size()) << c.shots;
        for (std::size_t i = 0; i < t.shots.size(); ++i) {
            const auto [duration, hold, cut] = c.expected[i];
            EXPECT_EQ(t.shots[i].duration, duration) << c.shots << " shot " << i;
            EXPECT_EQ(t.shots[i].hold, hold) << c.shots << " shot " << i;
            EXPECT_EQ(t.shots[i].cut, cut) << c.shots << " shot " << i;
            EXPECT_FALSE(t.shots[i].lens.present);
        }
        // Saved and read again, the rewritten shots stay as they are.
        EXPECT_EQ(readTimeline(writeTimeline(t)), t) << c.shots;
    }
}

// Each case breaks one rule in an otherwise new timeline and expects the writer to throw instead
// of producing a document.
TEST(TimelineFile, EveryWriterMessage) {
    const struct {
        const char* name;
        std::function<void(AnimationTimeline&)> change;
        const char* message;
    } cases[] = {
        {"fps", [](AnimationTimeline& t) { t.fps = 241; }, "Cannot save invalid animation range"},
        {"range", [](AnimationTimeline& t) { t.endFrame = -1; }, "Cannot save invalid animation range"},
        {"far frame", [](AnimationTimeline& t) { t.endFrame = 1000001; }, "Cannot save invalid animation range"},
        {"key name", [](AnimationTimeline& t) { t.cameraKeys.push_back({0, {}, 2, false, false, std::string(129, 'n')}); },
         "Camera key name is too long"},
        {"key fov", [](AnimationTimeline& t) { t.cameraKeys.push_back({}); t.cameraKeys[0].view.fieldOfView = 171; },
         "Invalid camera key field of view"},
        {"light id", [](AnimationTimeline& t) { t.findOrAddLightTrack(5000, "").enabled.push_back({}); },
         "Invalid light track"},
        {"light source",
         [](AnimationTimeline& t) { t.findOrAddLightTrack(5, std::string(1025, 's')).enabled.push_back({}); },
         "Invalid light track"},
        {"shot count", [](AnimationTimeline& t) { t.shots.resize(1001); }, "Too many camera shots"},
        {"shot name", [](AnimationTimeline& t) { t.shots.resize(1); t.shots[0].name = std::string(129, 'n'); },
         "Camera shot name is too long"},
        {"shot duration", [](AnimationTimeline& t) { t.shots.resize(1); t.shots[0].duration = -1; },
         "Invalid camera shot duration"},
        {"shot hold", [](AnimationTimeline& t) { t.shots.resize(1); t.shots[0].hold = 3601; }, "Invalid camera shot hold"},
        {"shot fov", [](AnimationTimeline& t) { t.shots.resize(1); t.shots[0].view.fieldOfView = 0.5f; },
         "Invalid camera shot field of view"},
        {"flight length", [](AnimationTimeline& t) { t.shots.resize(1); t.shots[0].flight.resize(864001); },
         "Recorded camera path is too long"},
        {"flight rate", [](AnimationTimeline& t) { t.shots.resize(1); t.shots[0].flight.resize(2); t.shots[0].fps = 0.5; },
         "Invalid recorded camera path frame rate"},
        {"flight position",
         [](AnimationTimeline& t) { t.shots.resize(1); t.shots[0].flight.resize(2); t.shots[0].flight[1].position[0] = 2e6f; },
         "Invalid recorded camera path value"},
        {"playback speed", [](AnimationTimeline& t) { t.playback.speed = 20; }, "Invalid animation playback settings"},
        {"playback size", [](AnimationTimeline& t) { t.playback.width = 8; }, "Invalid animation playback settings"},
        {"non-finite sun", [](AnimationTimeline& t) { t.sun.latitude = std::nan(""); },
         "Cannot save a non-finite animation value"},
        {"key value", [](AnimationTimeline& t) { t.channels[20].push_back({0.0, 40.0f}); },
         "Cannot save invalid key value for exposure"},
        {"camera key time", [](AnimationTimeline& t) { t.cameraKeys.push_back({}); t.cameraKeys[0].time = -2e6; },
         "Cannot save an animation key beyond 1000000 seconds"},
        {"host range", [](AnimationTimeline& t) { t.host.onDemand = true; t.host.fps = 0; },
         "Cannot save an invalid host animation range"},
    };
    // Some changes need company to take effect. The bad light tracks get a key because tracks
    // without keys are not written, and the bad flight rate and position come with two samples so
    // that there is a flight to save. Several values are one step past the limit: 241 fps, frame
    // 1,000,001, 1001 shots, a name of 129 characters and a hold of 3601 s.
    for (const auto& c : cases) {
        AnimationTimeline t;
        // A fresh timeline for each case keeps an earlier change from causing the error.
        c.change(t);
        EXPECT_EQ(messageOf([&] { writeTimeline(t); }), c.message) << c.name;
    }
}

TEST(TimelineFile, WritersHoldOrRefuseWhatTheReaderCouldNotTakeBack) {
    AnimationTimeline t;
    t.sun.latitude = 95;
    t.sun.northOffset = 400;
    t.sun.year = 1800;
    t.shotSettings.equalize = 1.5f;
    t.shots.resize(1);
    t.shots[0].view.elevation = 3.0f;
    t.shots[0].lens.present = true;
    t.shots[0].lens.dofFStop = 100.0f;
    // These values are held at the nearest limit instead of being refused as in the table above.
    // Written as they are, some would make a document that cannot be opened again, since the
    // reader rejects a latitude of 91 or the year 1949.
    const AnimationTimeline back = readTimeline(writeTimeline(t));
    EXPECT_EQ(back.sun.latitude, 90.0);
    EXPECT_EQ(back.sun.northOffset, 360.0);
    EXPECT_EQ(back.sun.year, 1950);
    EXPECT_EQ(back.shotSettings.equalize, 1.0f);
    EXPECT_EQ(back.shots[0].view.elevation, 1.45f);
    EXPECT_EQ(back.shots[0].lens.dofFStop, 64.0f);

    // Default settings are not validated, and not written.
    AnimationTimeline defaults;
    EXPECT_FALSE(AnimationJson::parse(writeTimeline(defaults)).contains("playback"));
}

TEST(TimelineFile, RetimeInsertedShot) {
    // Places the eye on the x axis, so a difference in x is the length of a move.
    auto shotAt = [](float x) {
        CameraShot s;
        s.view.isExplicit = true;
        s.view.eye = {x, 0, 0};
        s.view.forward = {0, 1, 0};
        return s;
    };
    AnimationTimeline t;
    // Without even speed the inserted shot gets a fixed 2 s, whatever the distance to its
    // neighbours.
    t.shotSettings.evenSpeed = false;
    t.shots = {shotAt(0), shotAt(1), shotAt(2)};
    anim::retimeInsertedShot(t, 1);
    EXPECT_DOUBLE_EQ(t.shots[1].duration, 2.0);
    EXPECT_DOUBLE_EQ(t.shots[1].duration * 30, 60.0);

    // Even speed: moves 0→1 and 1→2 (1 m in 2 s each) set the pace; the move into the new last
    // shot is 0.35 m long.
    t = AnimationTimeline{};
    t.fps = 24;
    t.shots = {shotAt(0), shotAt(1), shotAt(2), shotAt(2.35f)};
    t.shots[0].duration = 2.0;
    t.shots[1].duration = 2.0;
    anim::retimeInsertedShot(t, 3);
    // The inserted shot is the last one, so its own duration gets the plain 2 s. What has to match
    // the pace is the move leading into it, stored on shot 2.
    EXPECT_DOUBLE_EQ(t.shots[3].duration, 2.0);
    // The pace is 2 s per metre, so 0.35 m takes 0.7 s. At 24 fps that is 16.8 frames, and
    // durations are kept to whole frames.
    EXPECT_DOUBLE_EQ(t.shots[2].duration, 17.0 / 24.0);  // 0.7 s rounds to 17 frames

    // A cut has no travel to pace, so its duration of 0 must survive the retiming.
    t.shots[2].cut = true;
    t.shots[2].duration = 0.0;
    anim::retimeInsertedShot(t, 3);
    EXPECT_EQ(t.shots[2].duration, 0.0);

    AnimationTimeline single;
    single.shots.resize(1);
    // A lone shot has no moves to take a pace from and gets the plain 2 s.
    anim::retimeInsertedShot(single, 0);
    EXPECT_EQ(single.shots[0].duration, 2.0);
    // An index past the end must leave the shots as they are.
    anim::retimeInsertedShot(single, 4);
    EXPECT_EQ(single.shots[0].duration, 2.0);
}

}  // namespace
