/*
 * Checks the JSON reader and writer of host animations: the exact message for refused input and
 * the values or text that accepted input leads to. Small string helpers wrap a sample into a track
 * list and a track list into an object with a valid header, so most refusal cases differ from a
 * good document in one place. parseHostAnimationJson starts from text, while writeHostAnimation
 * returns a JSON object that readHostAnimation takes back, which closes the round trip. Messages
 * are compared as whole strings, so rewording one in the reader or writer means changing it here
 * too.
 */
#include "animation/host_animation_format.h"
#include "support/thrown_message.h"

#include <gtest/gtest.h>

#include <functional>
#include <limits>
#include <stdexcept>
#include <string>

namespace {

using anim::AnimationJson;

using test_support::messageOf;

// A host animation object with the given members added to format, version and a range 0 … 9.
std::string doc(const std::string& members) {
    // The range 0 … 9 gives tracks room for ten samples. Members come without a leading comma.
    // Cases that need another version or range write out the whole object instead.
    return R"({"format":"K4HostAnimation","version":1,"end":9)" + (members.empty() ? "" : "," + members) + "}";
}

const char* kCam = R"({"eye":[0,0,0],"forward":[0,1,0],"up":[0,0,1]})";
// A valid record to be spoiled one member at a time by record(). Its members are looked for by
// exact text, so spacing and number format matter here.
const char* kRecord =
    R"({"position":[0,0,0],"type":1,"color":[1,1,1],"radiance":1,"axisU":[1,0,0],"radius":0,"axisV":[0,1,0],"area":1,"normal":[0,0,1],"flags":0,"directional":0})";

// The extra text goes between the source and the samples and must bring its own leading comma.
std::string cameras(const std::string& samples, const std::string& extra = "") {
    return R"("cameras":[{"source":"c")" + extra + R"(,"samples":[)" + samples + "]}]";
}
std::string lights(const std::string& samples) { return R"("lights":[{"id":1,"samples":[)" + samples + "]}]"; }
// Replaces the first match. The text to replace must occur in kRecord: otherwise find gives npos
// and std::string::replace throws std::out_of_range before the reader is reached.
std::string record(const std::string& replace, const std::string& with) {
    std::string r = kRecord;
    r.replace(r.find(replace), replace.size(), with);
    return lights(R"({"record":)" + r + "}");
}

TEST(HostAnimationFormat, AMinimalObjectIsAnEmptyOnePartAnimation) {
    // The version is written as 1.0 on purpose: it is compared as a number, so a host that writes
    // floating-point numbers is accepted too.
    const HostAnimationPart p = parseHostAnimationJson(R"({"format":"K4HostAnimation","version":1.0})");
    EXPECT_EQ(p.host, HostAnimation{});
    EXPECT_EQ(p.part, 0u);
    EXPECT_EQ(p.parts, 1u);
    // Comparing the dumped text also fixes the order of the members and the form of the numbers,
    // such as 30.0 for the rate.
    EXPECT_TRUE(p.transferId.empty());
    // The default out-of-range pair is hold, hold and is not written.
    EXPECT_EQ(writeHostAnimation(HostAnimation{}).dump(),
              R"({"format":"K4HostAnimation","version":1,"fps":30.0,"start":0,"end":0})");
}

TEST(HostAnimationFormat, EveryReaderMessage) {
    const std::string cam = kCam;
    // Several cases sit on a limit. With frames 0 … 9, one sample, nine repeats and another sample
    // make 11, one too many, and a track start of 10 lies past the end. An instance of 4294967296
    // is 2^32, one more than 32 bits hold. 1e999 overflows a double, so the JSON parser itself
    // refuses it. A missing active camera is an error in a whole animation but not in one part of
    // two, since another part may bring the track.
    const struct {
        std::string text;
        const char* message;
    } cases[] = {
        {R"({"format":"K4HostAnimation","version":2})", "Unsupported host animation format"},
        {R"({"format":"K4HostAnimation"})", "Unsupported host animation format"},
        {R"({"format":"k4hostanimation","version":1})", "Unsupported host animation format"},
        {R"({"format":"K4HostAnimation","version":1,"end":100000})", "Invalid host animation frame range"},
        {R"({"format":"K4HostAnimation","version":1,"start":5,"end":4})", "Invalid host animation frame range"},
        {R"({"format":"K4HostAnimation","version":1,"end":2.5})", "Invalid host animation frame range"},
        {doc(R"("fps":240.0002)"), "Animation contains an invalid numeric value"},
        {doc(R"("source":")" + std::string(65, 'x') + "\""), "Host animation text field is too long"},
        {doc(R"("outOfRange":["hold"])"), "Host animation out-of-range needs [before, after]"},
        {doc(R"("outOfRange":["hold","Loop"])"), "Unknown host animation out-of-range mode"},
        {doc(R"("parts":3,"part":3,"id":"x")"), "Invalid host animation part"},
        {doc(R"("parts":2.5,"id":"x")"), "Invalid host animation part"},
        {doc(R"("parts":2)"), "A split host animation needs a transfer id"},
        {doc(R"("cameras":[{"samples":[]}])"), "Host camera track needs a source"},
        {doc(cameras(cam, R"(,"start":2.5)")), "Host animation track start must be a whole frame"},
        {doc(cameras(cam, R"(,"start":10)")), "Animation contains an invalid numeric value"},
        {doc(R"("instances":[{"instance":-1,"samples":[]}])"), "Invalid host animation instance"},
        {doc(R"("instances":[{"instance":4294967296,"samples":[]}])"), "Invalid host animation instance"},
        {doc(R"("lights":[{"id":1048576,"samples":[]}])"), "Invalid host animation light id"},
        {doc(cameras(R"({"repeat":1})")), "Invalid host animation repeat"},
        {doc(cameras(cam + R"(,{"repeat":0})")), "Invalid host animation repeat"},
        {doc(cameras(cam + R"(,{"repeat":2.5})")), "Invalid host animation repeat"},
        {doc(cameras(cam + R"(,{"repeat":100001})")), "Invalid host animation repeat"},
        {doc(cameras(cam + R"(,{"repeat":9},)" + cam)), "Host animation track is longer than its range"},
        {doc(cameras("")), "Host animation track has no samples"},
        {doc(R"("environment":[{"channel":"exposure","samples":[1e999]}])"), "Animation JSON is malformed"},
        {doc(cameras(R"({"eye":[0,0],"forward":[0,1,0],"up":[0,0,1]})")), "Host animation camera eye has the wrong size"},
        {doc(cameras(R"({"eye":[0,0,2000000],"forward":[0,1,0],"up":[0,0,1]})")),
         "Host animation camera eye is out of range"},
        {doc(cameras(R"({"eye":[0,0,0],"forward":[0,0,1],"up":[0,0,2]})")),
         "Host camera forward/up must be non-zero and not parallel"},
        {doc(R"("instances":[{"instance":1,"samples":[[1,2,3]]}])"), "Host animation matrix has the wrong size"},
        {doc(R"("instances":[{"instance":1,"samples":[[1,0,0,0,0,1,0,0,0,0,1,1e9]]}])"),
         "Host animation matrix is out of range"},
        {doc(lights(R"({"color":[1,-1,1]})")), "Host light colour must not be negative"},
        {doc(lights(R"({"color":[1,1]})")), "Host animation light colour has the wrong size"},
        {doc(lights(R"({})")), "Host light sample carries no value"},
        {doc(record("\"axisU\":[1,0,0]", "\"axisU\":[1,0]")), "Host animation light record vector has the wrong size"},
        {doc(record("\"radiance\":1", "\"radiance\":1e17")), "Host light record value is out of range"},
        {doc(record("\"type\":1", "\"type\":5")), "Host light record type must be 0..4"},
        {doc(record("\"type\":1", "\"type\":1.5")), "Host light record type must be 0..4"},
        {doc(record("\"flags\":0", "\"flags\":64")), "Host light record flags must be 0..63"},
        {doc(record("\"radius\":0,", "")), "Animation JSON is missing the member \"radius\""},
        {doc(R"("cameras":[{"source":"a","samples":[)" + cam + R"(]},{"source":"a","samples":[)" + cam + "]}]"),
         "Duplicate host animation camera track"},
        {doc(R"("environment":[{"channel":"exposure","samples":[1]},{"channel":"exposure","samples":[2]}])"),
         "Duplicate host animation environment track"},
        {doc(R"("activeCamera":"missing")"), "Host animation active camera has no track"},
        {doc(R"("activeCamera":"missing","parts":2,"id":"t")"), "(no error)"},
        {doc(R"("cameras":{})"), "Animation JSON member \"cameras\" must be an array"},
        {doc(R"("instances":[{"samples":[]}])"), "Animation JSON is missing the member \"instance\""},
    };
    // messageOf gives "(no error)" when nothing is thrown, so accepted documents can stand in the
    // same table as refused ones.
    for (const auto& c : cases) EXPECT_EQ(messageOf([&] { parseHostAnimationJson(c.text); }), c.message) << c.text;

    std::string tooMany = R"("lights":[)";
    // The tracks are empty objects without an id or samples. Getting the message about their
    // number shows that the count is checked before a track is read.
    for (int i = 0; i < 4097; ++i) tooMany += std::string(i ? "," : "") + "{}";
    EXPECT_EQ(messageOf([&] { parseHostAnimationJson(doc(tooMany + "]")); }), "Too many host animation tracks");
}

TEST(HostAnimationFormat, RepeatMarkersExpandAndRepeatedTailsAreTrimmed) {
    const std::string cam = kCam;
    const HostAnimationPart p =
        parseHostAnimationJson(doc(cameras(cam + R"(,{"repeat":2},{"repeat":3})") + R"(,"instances":[{"instance":4,"samples":[[1,0,0,0,0,1,0,0,0,0,1,0],[1,0,0,5,0,1,0,0,0,0,1,0],{"repeat":2}]}])"));
    // One sample and markers for 2 and 3 more expand to six equal samples, and the equal tail
    // shrinks to one.
    EXPECT_EQ(p.host.cameras[0].samples.size(), 1u);
    // Four samples after expansion; the last three are equal and become one. The first differs in
    // the x offset at index 3, so it stays.
    ASSERT_EQ(p.host.instances[0].samples.size(), 2u);
    EXPECT_EQ(p.host.instances[0].samples[1][3], 5.0f);

    // A marker needs exactly one member; a light sample with "repeat" and more is a sample.
    const HostAnimationPart l = parseHostAnimationJson(doc(lights(R"({"enabled":false},{"repeat":3,"enabled":true})")));
    // The two samples differ in enabled, so trimming the tail leaves both. Had the second been
    // taken as a marker, it would have been copies of the first, trimmed to one.
    ASSERT_EQ(l.host.lights[0].samples.size(), 2u);
    EXPECT_TRUE(l.host.lights[0].samples[1].enabled);

    // A track starting on the last frame holds one sample.
    EXPECT_EQ(messageOf([&] { parseHostAnimationJson(doc(cameras(cam, R"(,"start":9)"))); }), "(no error)");
    // The length is checked on the expanded track, before trimming: the two equal samples would
    // shrink to one, which would fit on frame 9.
    EXPECT_EQ(messageOf([&] { parseHostAnimationJson(doc(cameras(cam + R"(,{"repeat":1})", R"(,"start":9)"))); }),
              "Host animation track is longer than its range");
}

TEST(HostAnimationFormat, EnvironmentTracksSkipForeignChannelsAndClampValues) {
    // The first track has a string for samples and the next two a plain number; none is refused,
    // so the channel is looked at before the samples. Channel names are case-sensitive, and a
    // track without one is skipped as well.
    const HostAnimationPart p = parseHostAnimationJson(doc(
        R"("environment":[{"channel":"sunHour","samples":"not read"},{"channel":"Exposure","samples":1},{"samples":2},)"
        R"({"channel":"exposure","samples":[40]}])"));
    ASSERT_EQ(p.host.environment.size(), 1u);
    EXPECT_EQ(p.host.environment[0].channel, 20);
    // 40 is clamped to 16 rather than refused, unlike a camera position out of range, which is an
    // error.
    EXPECT_EQ(p.host.environment[0].samples, std::vector<float>{16.0f});
}

TEST(HostAnimationFormat, CameraTracksSortByUtf16AndForwardUpNeedNotBeUnit) {
    // Forward has length 5 and up length 3. They need to be non-zero and not parallel, and the
    // reader keeps them as given, so the 5 is still there below.
    const std::string s = R"({"eye":[0,0,0],"forward":[0,0,5],"up":[0,3,0]})";
    const HostAnimationPart p = parseHostAnimationJson(doc(R"("cameras":[{"source":"b","samples":[)" + s +
                                                           R"(]},{"source":"a","samples":[)" + s +
                                                           R"(]},{"source":"ab","samples":[)" + s + "]}]"));
    ASSERT_EQ(p.host.cameras.size(), 3u);
    // Tracks sent as b, a, ab come out sorted, a prefix before the longer name.
    EXPECT_EQ(p.host.cameras[0].source, "a");
    EXPECT_EQ(p.host.cameras[1].source, "ab");
    EXPECT_EQ(p.host.cameras[2].source, "b");
    EXPECT_EQ(p.host.cameras[0].samples[0].forward[2], 5.0f);
}

TEST(HostAnimationFormat, WriterRunLengthCodesAndLeavesDefaultsOut) {
    HostAnimation host;
    host.end = 20;
    host.outOfRange = OutOfRange::inherited();
    HostCameraSample a, b;
    b.eye = {1, 0, 0};
    b.focusDistance = 3;
    HostCameraTrack track;
    track.source = "cam";
    // Two equal samples become a sample and a marker for one repeat. The run of b at the end
    // becomes a single sample, not b with a marker for two, because an equal tail is dropped.
    track.samples = {a, a, b, b, b};
    track.outOfRange = {OutOfRangeMode::hold, OutOfRangeMode::inherit};
    host.cameras.push_back(track);
    HostLightSample off;
    // present says which members the sample carries. With just this bit set, the written sample
    // holds enabled and leaves out the other light values.
    off.present = kHostLightEnabled;
    off.enabled = false;
    host.lights.push_back(HostLightTrack{3, "", 0, {off}, OutOfRange::inherited()});

    const AnimationJson json = writeHostAnimation(host);
    EXPECT_FALSE(json.contains("id") || json.contains("parts") || json.contains("part") || json.contains("source"));
    // The default pair depends on the level: hold, hold for the animation and inherit, inherit for
    // a track. So this pair is written here, while the light track with the same pair has no "ort"
    // below.
    EXPECT_EQ(json["outOfRange"].dump(), R"(["inherit","inherit"])");
    const AnimationJson& samples = json["cameras"][0]["samples"];
    // Stops here if the count is wrong, before the samples are looked up by index.
    ASSERT_EQ(samples.size(), 3u);
    EXPECT_FALSE(samples[0].contains("focusDistance"));
    EXPECT_EQ(samples[1].dump(), R"({"repeat":1})");
    EXPECT_EQ(samples[2]["focusDistance"], 3.0);
    EXPECT_EQ(json["cameras"][0]["ort"].dump(), R"(["hold","inherit"])");
    EXPECT_EQ(json["lights"][0]["samples"].dump(), R"([{"enabled":false}])");
    EXPECT_FALSE(json["lights"][0].contains("ort"));

    const HostAnimationPart back = readHostAnimation(json);
    HostAnimation expected = host;
    // The writer dropped the two trailing copies of b, so what is read back equals the shortened
    // track and not the one that was saved.
    expected.cameras[0].samples = {a, a, b};
    EXPECT_EQ(back.host, expected);
    EXPECT_EQ(back.parts, 1u);
}

TEST(HostAnimationFormat, WriterRefusesWhatTheReaderWouldRefuse) {
    // Starts from an animation that can be saved, frames 0 … 5 with one camera track of two
    // samples, and returns the writer's message after one change. The change runs before the track
    // is copied into the animation, so it can alter either of them.
    auto withCamera = [](const std::function<void(HostAnimation&, HostCameraTrack&)>& change) {
        HostAnimation host;
        host.end = 5;
        HostCameraTrack track;
        track.source = "c";
        track.samples.resize(2);
        change(host, track);
        host.cameras.push_back(track);
        return messageOf([&] { writeHostAnimation(host); });
    };
    // The reader would clamp this rate to 240, but the writer refuses it: the tolerance is for
    // incoming text, not for values held in memory.
    EXPECT_EQ(withCamera([](HostAnimation& h, HostCameraTrack&) { h.fps = 240.00005; }),
              "Cannot save an invalid host animation range");
    EXPECT_EQ(withCamera([](HostAnimation& h, HostCameraTrack&) { h.end = 100000; }),
              "Cannot save an invalid host animation range");
    EXPECT_EQ(withCamera([](HostAnimation& h, HostCameraTrack&) { h.activeCamera = "x"; }),
              "Host animation active camera has no track");
    EXPECT_EQ(withCamera([](HostAnimation& h, HostCameraTrack&) { h.source = std::string(65, 'x'); }),
              "Host animation text field is too long");
    EXPECT_EQ(withCamera([](HostAnimation&, HostCameraTrack& t) { t.source.clear(); }), "Host camera track needs a source");
    EXPECT_EQ(withCamera([](HostAnimation&, HostCameraTrack& t) { t.samples.clear(); }),
              "Host animation track has no samples");
    // Two samples from frame 5 need frame 6, past the end at 5. Changing an eye keeps the samples
    // different; equal ones would count as a repeated tail, which the writer drops.
    EXPECT_EQ(withCamera([](HostAnimation&, HostCameraTrack& t) { t.start = 5; t.samples[1].eye[0] = 1; }),
              "Cannot save a host animation track outside the animation's range");
    EXPECT_EQ(withCamera([](HostAnimation&, HostCameraTrack& t) { t.samples[1].up = t.samples[1].forward; }),
              "Host camera forward/up must be non-zero and not parallel");
    EXPECT_EQ(withCamera([](HostAnimation&, HostCameraTrack& t) { t.samples[0].eye[2] = std::nanf(""); }),
              "Cannot save a non-finite animation value");
    // The change adds a copy of the track and withCamera then adds the track itself, which makes
    // two with the source "c".
    EXPECT_EQ(withCamera([](HostAnimation& h, HostCameraTrack& t) { h.cameras.push_back(t); }),
              "Duplicate host animation camera track");

    HostAnimation host;
    // A default sample has no bit set in present. The range is 0 … 0, and one sample starting at 0
    // fits it, so the empty sample is what gets refused.
    host.lights.push_back(HostLightTrack{5, "", 0, {HostLightSample{}}, OutOfRange::inherited()});
    EXPECT_EQ(messageOf([&] { writeHostAnimation(host); }), "Host light sample carries no value");
}

TEST(HostAnimationFormat, ValuesWithinTheToleranceAreClampedSoTheyCanBeSaved) {
    const HostAnimationPart p = parseHostAnimationJson(
        R"({"format":"K4HostAnimation","version":1,"fps":240.00005,"cameras":[{"source":"c","samples":[{"eye":[0,0,0],"forward":[0,1,0],"up":[0,0,1],"fieldOfView":170.00005}]}]})");
    EXPECT_EQ(p.host.fps, 240.0);
    // Near 170 a float moves in steps of about 0.000015, so 170.00005 would stay distinct from 170
    // if it were not clamped.
    EXPECT_EQ(p.host.cameras[0].samples[0].fieldOfView, 170.0f);
    // Saving proves the clamp was needed: the writer refuses a rate of 240.00005, as the test
    // above shows.
    EXPECT_EQ(readHostAnimation(writeHostAnimation(p.host)).host, p.host);
}

TEST(HostAnimationFormat, RepeatMarkersCannotExceedTheDocumentSampleBudget) {
    // 64 camera tracks of 100000 frames, each one sample repeated: 70.4 million values from
    // a document of a few kilobytes.
    std::string tracks;
    for (int i = 0; i < 64; ++i)
        tracks += std::string(i ? "," : "") + R"({"source":"c)" + std::to_string(i) + R"(","samples":[)" + kCam +
                  R"(,{"repeat":99999}]})";
    // End 99999 means 100000 frames, which one sample and 99999 repeats fill exactly. So neither
    // the track length nor the repeat limit is what fails.
    const std::string text = R"({"format":"K4HostAnimation","version":1,"end":99999,"cameras":[)" + tracks + "]}";
    // 64 · 100000 samples at 11 values each make 70400000, above 67108864. The budget counts
    // expanded samples, although the equal ones would later be trimmed to one per track.
    EXPECT_EQ(messageOf([&] { parseHostAnimationJson(text); }), "Host animation holds more than 67108864 sample values");
    // Half of them fit.
    const std::string half = text.substr(0, text.find(R"({"source":"c32")") - 1) + "]}";
    EXPECT_EQ(parseHostAnimationJson(half).host.cameras.size(), 32u);
}

}  // namespace
