/*
 * Turns a timeline into JSON text and back, checking values on both ways. readTimeline parses the
 * text, reads each section through its own helper and fills a local timeline, so a failure throws
 * and the caller gets no half-read result. writeTimeline mirrors it with the matching write
 * helpers and leaves out many values that equal the reader's fallbacks. The word tables, limits
 * and fallbacks of the two halves depend on each other, so a change to one side needs the same
 * change on the other. Shots from the older timing scheme are converted while reading, and saving
 * uses only the newer one.
 */
#include "animation/timeline_file.h"

#include "animation/animation_json.h"
#include "animation/channel_table.h"
#include "animation/host_animation_format.h"
#include "animation/shot_path.h"
#include "app/records/animation_camera_view.h"
#include "platform/os/utf8_text.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>

namespace anim {
namespace {

// Text limits count the UTF-16 units of the text as a reader repairs it: one U+FFFD for
// each broken sequence.
constexpr utf8_text::Repair kTextRepair = utf8_text::Repair::eachSequence;

// Never returns, which lets a function such as readEase end in it without a return value.
[[noreturn]] void fail(const std::string& message) { throw std::runtime_error(message); }

// The finite test is needed because infinity equals its own floor.
bool isWhole(double v) { return std::isfinite(v) && std::floor(v) == v; }

// JSON cannot express NaN or infinity; the library would write null, which is not a number when
// read back.
double checkedNumber(double v) {
    if (!std::isfinite(v)) fail("Cannot save a non-finite animation value");
    return v;
}

// Held in the reader's range so the saved value reads back.
double savedInRange(double v, double low, double high) { return std::clamp(checkedNumber(v), low, high); }

// ---- reading -------------------------------------------------------------------

std::uint32_t readLightId(const AnimationJson& track) {
    const double id = numberValue(requireMember(track, "id"), "id");
    // Tested while still a double, since converting a negative or too large number to an unsigned
    // integer is undefined.
    if (!isStorableLightId(id)) fail("Invalid light identity");
    return static_cast<std::uint32_t>(id);
}

std::string readLightSource(const AnimationJson& track) {
    std::string source = readString(track, "source", "");
    // The limit is in UTF-16 units, so a character outside the basic plane, such as most emoji,
    // counts as two.
    if (utf8_text::utf16Length(source, kTextRepair) > kLightSourceLimit) fail("Light identity is too long");
    return source;
}

void readRecordedFlight(const AnimationJson& path, CameraShot& shot) {
    requireObject(path, "path");
    shot.fps = readBoundedNumber(path, "fps", 30.0, 1.0, 240.0);
    const AnimationJson& frames = requireArray(requireMember(path, "frames"), "frames");
    const std::size_t count = frames.size();
    // The samples lie in one flat list of ten numbers each: position, forward, up and field of
    // view. 20 numbers make two samples, the fewest that form a flight; 25 are refused.
    if (count % 10 != 0 || count < 20 || count / 10 > kMaxFlightSamples) fail("Invalid recorded camera path");
    shot.flight.resize(count / 10);
    for (std::size_t i = 0; i < shot.flight.size(); ++i) {
        float v[10];
        for (std::size_t k = 0; k < 10; ++k) {
            const double x = numberValue(frames[i * 10 + k], "frames");
            // Index 0 to 2 is the position, 3 to 8 the two direction vectors, 9 the field of view.
            const double bound = k < 3 ? 1000000.0 : k < 9 ? 2.0 : 170.0;
            // Checked before narrowing, so the float cannot overflow.
            if (!std::isfinite(x) || std::fabs(x) > bound) fail("Invalid recorded camera path value");
            v[k] = static_cast<float>(x);
        }
        ShotFlightSample& s = shot.flight[i];
        s.position = {v[0], v[1], v[2]};
        s.forward = {v[3], v[4], v[5]};
        s.up = {v[6], v[7], v[8]};
        // The bound above looks at the size only, so a field of view of 0 or -5 gets this far and
        // is raised to 1.
        s.fieldOfView = std::clamp(v[9], 1.0f, 170.0f);
    }
}

std::uint8_t readEase(const AnimationJson& shot) {
    const std::string word = readString(shot, "ease", "auto");
    // A word's place in this list is the stored value, so the order must match the numbers in
    // easeWord.
    static constexpr std::string_view kWords[] = {"auto", "linear", "slowStart", "slowEnd", "slowBoth"};
    for (std::size_t i = 0; i < std::size(kWords); ++i)
        if (word == kWords[i]) return static_cast<std::uint8_t>(i);
    fail("Unknown camera path easing");
}

// First-generation shots become second-generation ones: recorded flights play during a
// hold and are cut to, the last shot's move becomes its hold.
void rewriteFirstGenerationShots(AnimationTimeline& timeline) {
    auto& shots = timeline.shots;
    const std::size_t n = shots.size();
    for (std::size_t i = 0; i < n; ++i) {
        CameraShot& shot = shots[i];
        // Hold and duration go to zero because the flight's own length now fills the shot's span.
        if (shot.flight.size() >= 2) {
            shot.hold = 0.0;
            shot.duration = 0.0;
            shot.cut = true;
        } else if (i + 1 == n) {
            // The last shot has no next shot to move to, so its old duration is kept as resting
            // time. A last shot of 5 s becomes a 5 s hold.
            shot.hold = std::max(0.0, shot.duration);
            // The same value readShots uses for a missing duration; it has no effect on the
            // schedule while the shot is last.
            shot.duration = 3.0;
        } else if (timeline.shotSettings.autoTransition) {
            // Only a move towards a recorded flight turns into a cut; other shots keep their
            // smooth move.
            if (shots[i + 1].flight.size() >= 2) shot.cut = true;
        } else {
            // The duration stays, so the camera still waits that long before it jumps.
            shot.cut = true;
        }
    }
}

void readShots(const AnimationJson& array, bool secondGeneration, AnimationTimeline& timeline) {
    requireArray(array, "shots");
    if (array.size() > kMaxCameraShots) fail("Too many camera shots");
    for (const AnimationJson& element : array) {
        requireObject(element, "shots");
        CameraShot shot;
        shot.name = readString(element, "name", "");
        if (utf8_text::utf16Length(shot.name, kTextRepair) > kCameraKeyNameLimit) fail("Camera shot name is too long");
        // The newer timing allows a move of no length, the older one needs at least 0.01 s.
        shot.duration = readBoundedNumber(element, "duration", 3.0, secondGeneration ? 0.0 : 0.01, 3600.0);
        const auto fov = static_cast<float>(readBoundedNumber(element, "fieldOfView", 45.0, 1.0, 170.0));
        shot.view = readCameraView(requireMember(element, "view"), fov);
        if (const AnimationJson* path = findMember(element, "path")) readRecordedFlight(*path, shot);
        // Older files skip these members even when present, so the shot keeps its initial values
        // until rewriteFirstGenerationShots sets them.
        if (secondGeneration) {
            shot.hold = readBoundedNumber(element, "hold", 0.0, 0.0, 3600.0);
            shot.cut = readBool(element, "cut", false);
            shot.ease = readEase(element);
            if (const AnimationJson* lens = findMember(element, "lens")) {
                requireObject(*lens, "lens");
                // The object's presence alone switches the lens on; an empty one gives focus 10,
                // f-stop 8 and no shift.
                shot.lens.present = true;
                shot.lens.dofFocusDistance =
                    static_cast<float>(readBoundedNumber(*lens, "dofFocusDistance", 10.0, 0.05, 10000.0));
                shot.lens.dofFStop = static_cast<float>(readBoundedNumber(*lens, "dofFStop", 8.0, 0.5, 64.0));
                shot.lens.lensShiftX = static_cast<float>(readBoundedNumber(*lens, "lensShiftX", 0.0, -2.0, 2.0));
                shot.lens.lensShiftY = static_cast<float>(readBoundedNumber(*lens, "lensShiftY", 0.0, -2.0, 2.0));
            }
        }
        timeline.shots.push_back(std::move(shot));
    }
}

void readCameraKeys(const AnimationJson& array, AnimationTimeline& timeline) {
    requireArray(array, "camera");
    if (array.size() > kMaxCameraKeys) fail("Too many camera keys");
    for (const AnimationJson& element : array) {
        requireObject(element, "camera");
        CameraKey key;
        key.time = readBoundedNumber(element, "time", 0.0, -kMaxKeyTime, kMaxKeyTime);
        const KeyModes modes = readKeyModes(element);
        key.interpolation = modes.interpolation;
        key.easeIn = modes.easeIn;
        key.easeOut = modes.easeOut;
        key.name = readString(element, "name", "");
        if (utf8_text::utf16Length(key.name, kTextRepair) > kCameraKeyNameLimit) fail("Camera key name is too long");
        const auto fov = static_cast<float>(readBoundedNumber(element, "fieldOfView", 45.0, 1.0, 170.0));
        key.view = readCameraView(requireMember(element, "view"), fov);
        timeline.cameraKeys.push_back(std::move(key));
    }
    auto& keys = timeline.cameraKeys;
    // Keys may stand in any order in the file. Once sorted, comparing neighbours is enough to find
    // two keys at nearly the same time.
    std::stable_sort(keys.begin(), keys.end(), [](const CameraKey& a, const CameraKey& b) { return a.time < b.time; });
    for (std::size_t i = 1; i < keys.size(); ++i)
        if (keys[i].time <= keys[i - 1].time + kKeyTimeEpsilon) fail("Duplicate camera key time");
}

void readLightTracks(const AnimationJson& array, AnimationTimeline& timeline) {
    requireArray(array, "lights");
    if (array.size() > kMaxLightTracks) fail("Too many light tracks");
    for (const AnimationJson& element : array) {
        requireObject(element, "lights");
        LightTrack track;
        track.id = readLightId(element);
        // Runs before the tracks without keys are dropped, so a repeated id is refused even if one
        // of the two is empty.
        for (const LightTrack& other : timeline.lights)
            if (other.id == track.id) fail("Duplicate light track");
        track.source = readLightSource(element);
        if (const AnimationJson* m = findMember(element, "multiplier")) track.multiplier = readKeyList(*m, lightMultiplierRow());
        if (const AnimationJson* e = findMember(element, "enabled")) track.enabled = readKeyList(*e, lightEnabledRow());
        timeline.lights.push_back(std::move(track));
    }
    // A track without keys counts as absent and is never saved; dropping it here keeps
    // what is read equal to what a save writes back.
    std::erase_if(timeline.lights, [](const LightTrack& track) { return !track.hasKeys(); });
    // The ids are unique by now, so an unstable sort still gives one fixed order.
    std::sort(timeline.lights.begin(), timeline.lights.end(),
              [](const LightTrack& a, const LightTrack& b) { return a.id < b.id; });
}

void readSun(const AnimationJson& object, SunSettings& sun) {
    requireObject(object, "sun");
    sun.enabled = readBool(object, "enabled", false);
    // A missing number keeps the value the settings already hold, whereas a missing enabled flag
    // means off.
    sun.latitude = readBoundedNumber(object, "latitude", sun.latitude, -90.0, 90.0);
    sun.longitude = readBoundedNumber(object, "longitude", sun.longitude, -180.0, 180.0);
    sun.timeZone = readBoundedNumber(object, "timeZone", sun.timeZone, -12.0, 14.0);
    sun.northOffset = readBoundedNumber(object, "northOffset", sun.northOffset, 0.0, 360.0);
    // The range is checked first and its ends are whole, so rounding cannot leave it: 2024.6
    // becomes 2025.
    sun.year = static_cast<std::int32_t>(std::round(readBoundedNumber(object, "year", sun.year, 1950.0, 2100.0)));
    sun.intensity = static_cast<float>(readBoundedNumber(object, "intensity", sun.intensity, 0.0, 3.0));
}

void readShotSettings(const AnimationJson& object, ShotSettings& settings) {
    requireObject(object, "shotSettings");
    settings.autoTransition = readBool(object, "autoTransition", true);
    settings.evenSpeed = readBool(object, "evenSpeed", true);
    const std::string speed = readString(object, "speed", "eased");
    // These numbers must match speedWord. An unknown word fails here, because guessing would
    // change how the camera moves.
    if (speed == "eased") settings.speed = 0;
    else if (speed == "constant") settings.speed = 1;
    else if (speed == "easeAtShots") settings.speed = 2;
    else fail("Unknown camera shot speed");
    settings.equalize = static_cast<float>(readBoundedNumber(object, "equalize", 0.0, 0.0, 1.0));
}

void readEditor(const AnimationJson& object, EditorSettings& editor) {
    requireObject(object, "editor");
    editor.shotView = readBool(object, "shotView", false);
    const std::string display = readString(object, "timeDisplay", "seconds");
    // An unknown word falls back to the default instead of refusing the file; this only concerns
    // the editor's display. The numbers must match those in writeTimeline.
    editor.timeDisplay = display == "frames" ? 0 : display == "timecode" ? 2 : 1;
    const std::string snap = readString(object, "snap", "frames");
    editor.snap = snap == "off" ? 0 : snap == "seconds" ? 2 : 1;
}

void readPlayback(const AnimationJson& object, PlaybackSettings& playback) {
    requireObject(object, "playback");
    playback.speed = readBoundedNumber(object, "speed", 1.0, 0.1, 8.0);
    playback.forceResolution = readBool(object, "forceResolution", false);
    // Fractions are cut off after the range check, so 1920.9 gives 1920 and the result is never
    // below 16.
    playback.width = static_cast<std::int32_t>(std::trunc(readBoundedNumber(object, "width", 1920.0, 16.0, 16384.0)));
    playback.height = static_cast<std::int32_t>(std::trunc(readBoundedNumber(object, "height", 1080.0, 16.0, 16384.0)));
}

// ---- writing -------------------------------------------------------------------

AnimationJson writeRecordedFlight(const CameraShot& shot) {
    if (shot.flight.size() > kMaxFlightSamples) fail("Recorded camera path is too long");
    // Written as a negated range so that NaN fails as well, since every comparison with NaN is
    // false.
    if (!(shot.fps >= 1.0 && shot.fps <= 240.0)) fail("Invalid recorded camera path frame rate");
    std::vector<double> numbers;
    numbers.reserve(shot.flight.size() * 10);
    auto put = [&](float v, double bound) {
        // Has to come before the bound test, which NaN would slip through.
        checkedNumber(v);
        if (std::fabs(v) > bound) fail("Invalid recorded camera path value");
        numbers.push_back(v);
    };
    for (const ShotFlightSample& s : shot.flight) {
        for (float v : s.position) put(v, 1000000.0);
        for (float v : s.forward) put(v, 2.0);
        for (float v : s.up) put(v, 2.0);
        // Clamped like the reader does, so a field of view slightly out of range does not block
        // the save.
        put(std::clamp(s.fieldOfView, 1.0f, 170.0f), 170.0);
    }
    AnimationJson path = AnimationJson::object();
    path["fps"] = shot.fps;
    path["frames"] = makeNumberArray(numbers);
    return path;
}

AnimationJson writeCameraKeys(const std::vector<CameraKey>& keys) {
    if (keys.size() > kMaxCameraKeys) fail("Too many camera keys");
    AnimationJson array = AnimationJson::array();
    for (std::size_t i = 0; i < keys.size(); ++i) {
        const CameraKey& key = keys[i];
        if (utf8_text::utf16Length(key.name, kTextRepair) > kCameraKeyNameLimit) fail("Camera key name is too long");
        checkedNumber(key.time);
        if (std::fabs(key.time) > kMaxKeyTime) fail("Cannot save an animation key beyond 1000000 seconds");
        // The keys must already be in time order. They are not sorted here, so a key earlier than
        // its neighbour fails with this message too.
        if (i > 0 && key.time <= keys[i - 1].time + kKeyTimeEpsilon) fail("Duplicate camera key time");
        const double fov = checkedNumber(key.view.fieldOfView);
        if (fov < 1.0 || fov > 170.0) fail("Invalid camera key field of view");
        AnimationJson object = AnimationJson::object();
        object["time"] = key.time;
        writeKeyModes(object, {key.interpolation, key.easeIn, key.easeOut});
        // Left out when empty; the reader then gives an empty name again.
        if (!key.name.empty()) object["name"] = key.name;
        object["fieldOfView"] = fov;
        object["view"] = writeCameraView(key.view);
        array.push_back(std::move(object));
    }
    return array;
}

AnimationJson writeLightTracks(const std::vector<LightTrack>& tracks) {
    AnimationJson array = AnimationJson::array();
    std::vector<std::uint32_t> ids;
    for (const LightTrack& track : tracks) {
        // Skipped tracks count neither towards the limit nor as duplicates, because they never
        // reach the file.
        if (!track.hasKeys()) continue;
        if (!isStorableLightId(track.id) || utf8_text::utf16Length(track.source, kTextRepair) > kLightSourceLimit)
            fail("Invalid light track");
        ids.push_back(track.id);
        AnimationJson object = AnimationJson::object();
        object["id"] = track.id;
        if (!track.source.empty()) object["source"] = track.source;
        if (!track.multiplier.empty()) object["multiplier"] = writeKeyList(track.multiplier, lightMultiplierRow());
        if (!track.enabled.empty()) object["enabled"] = writeKeyList(track.enabled, lightEnabledRow());
        array.push_back(std::move(object));
    }
    if (ids.size() > kMaxLightTracks) fail("Too many light tracks");
    // Sorting a separate list of ids brings equal ones together without changing the order in
    // which the tracks are written.
    std::sort(ids.begin(), ids.end());
    if (std::adjacent_find(ids.begin(), ids.end()) != ids.end()) fail("Duplicate light track");
    return array;
}

AnimationJson writeSun(const SunSettings& sun) {
    AnimationJson object = AnimationJson::object();
    object["enabled"] = sun.enabled;
    // An out-of-range sun value is moved to the nearest limit rather than failing the save, so
    // latitude 95 is saved as 90. NaN and infinity still throw.
    object["latitude"] = savedInRange(sun.latitude, -90.0, 90.0);
    object["longitude"] = savedInRange(sun.longitude, -180.0, 180.0);
    object["timeZone"] = savedInRange(sun.timeZone, -12.0, 14.0);
    object["northOffset"] = savedInRange(sun.northOffset, 0.0, 360.0);
    object["year"] = std::clamp(sun.year, 1950, 2100);
    object["intensity"] = savedInRange(sun.intensity, 0.0, 3.0);
    return object;
}

const char* easeWord(std::uint8_t ease) {
    switch (ease) {
    case 1: return "linear";
    case 2: return "slowStart";
    case 3: return "slowEnd";
    case 4: return "slowBoth";
    // A value without a word is saved as auto, so the text always holds a word readEase accepts.
    default: return "auto";
    }
}

AnimationJson writeShots(const std::vector<CameraShot>& shots) {
    if (shots.size() > kMaxCameraShots) fail("Too many camera shots");
    AnimationJson array = AnimationJson::array();
    for (const CameraShot& shot : shots) {
        if (utf8_text::utf16Length(shot.name, kTextRepair) > kCameraKeyNameLimit) fail("Camera shot name is too long");
        // Unlike the lens values below, durations and holds out of range are refused, not clamped.
        // NaN fails here too.
        if (!(shot.duration >= 0.0 && shot.duration <= 3600.0)) fail("Invalid camera shot duration");
        if (!(shot.hold >= 0.0 && shot.hold <= 3600.0)) fail("Invalid camera shot hold");
        if (!(shot.view.fieldOfView >= 1.0f && shot.view.fieldOfView <= 170.0f))
            fail("Invalid camera shot field of view");
        AnimationJson object = AnimationJson::object();
        object["name"] = shot.name;
        object["duration"] = shot.duration;
        object["fieldOfView"] = static_cast<double>(shot.view.fieldOfView);
        object["view"] = writeCameraView(shot.view);
        // A single sample has no playing time, and the reader would refuse a path with fewer than
        // two.
        if (shot.flight.size() >= 2) object["path"] = writeRecordedFlight(shot);
        // Hold, cut and ease are written only when they differ from what the reader assumes for a
        // missing member.
        if (shot.hold > 0.0) object["hold"] = shot.hold;
        if (shot.cut) object["cut"] = true;
        // Compares the word and not the number, so an unknown ease value also counts as auto and
        // is left out.
        if (std::string_view(easeWord(shot.ease)) != "auto") object["ease"] = easeWord(shot.ease);
        if (shot.lens.present) {
            AnimationJson lens = AnimationJson::object();
            lens["dofFocusDistance"] = savedInRange(shot.lens.dofFocusDistance, 0.05, 10000.0);
            lens["dofFStop"] = savedInRange(shot.lens.dofFStop, 0.5, 64.0);
            lens["lensShiftX"] = savedInRange(shot.lens.lensShiftX, -2.0, 2.0);
            lens["lensShiftY"] = savedInRange(shot.lens.lensShiftY, -2.0, 2.0);
            object["lens"] = std::move(lens);
        }
        array.push_back(std::move(object));
    }
    return array;
}

const char* speedWord(std::uint8_t speed) {
    switch (speed) {
    case 1: return "constant";
    case 2: return "easeAtShots";
    default: return "eased";
    }
}

}  // namespace

bool isStorableLightId(double id) {
    if (!isWhole(id) || id < 0.0) return false;
    // Two ranges are allowed: 4095 and 65536 pass, 4096 and 196608 do not. Both ranges fit the
    // unsigned 32-bit id that readLightId converts to.
    return id < 4096.0 || (id >= 65536.0 && id <= 196607.0);
}

// Gives the move next to a newly inserted shot a fitting duration. That is the move leaving the
// shot, or the one arriving when the shot is last; a shot inserted before others leaves the
// arriving move as it is. An index past the end does nothing.
void retimeInsertedShot(AnimationTimeline& timeline, std::size_t i) {
    auto& shots = timeline.shots;
    const std::size_t n = shots.size();
    if (i >= n) return;
    if (n == 1) {
        shots[0].duration = 2.0;
        return;
    }
    std::size_t a = i;
    // The last shot has no move of its own yet. It gets 2 s for the time when another shot
    // follows, and the move before it is timed instead.
    if (i == n - 1) {
        shots[i].duration = 2.0;
        a = i - 1;
    }
    // A cut has no speed to match, so its waiting time stays.
    if (shots[a].cut) return;

    double target = 2.0;
    if (timeline.shotSettings.evenSpeed) {
        // Time the new move for the average speed of the other moves.
        double lengths = 0.0, durations = 0.0;
        for (std::size_t k = 0; k + 1 < n; ++k) {
            // Leaves out the moves on both sides of the new shot, so the average reflects only the
            // other moves. Cuts and moves of no length would distort it.
            if (k == i || k + 1 == i || shots[k].cut || !(shots[k].duration > 0.000001)) continue;
            lengths += shotMoveLength(timeline, k);
            durations += shots[k].duration;
        }
        // If the other moves cover 10 units in 4 s, a move of 5 units gets 2 s. One of 50 units
        // would get 20 s and is held to 10. Without usable lengths the 2 s stay.
        const double length = shotMoveLength(timeline, a);
        if (durations > 0.0 && lengths > 0.001 && length > 0.0001)
            target = std::clamp(length * durations / lengths, 0.5, 10.0);
    }
    const double f = std::max(1.0, timeline.fps);
    // Rounds to whole frames, at least one: 0.5 s at 25 fps is 12.5 frames, which becomes 13
    // frames or 0.52 s.
    const double frames = std::max(1.0, std::round(f * target));
    shots[a].duration = frames / f;
}

}  // namespace anim

using namespace anim;

AnimationTimeline readTimeline(std::string_view text) {
    const AnimationJson root = parseAnimationDocument(text);
    // The fallbacks match neither test, so a document without a format or version is refused as
    // well.
    if (readString(root, "format", "") != "K4PentraxTimeline" || readNumber(root, "version", 0.0) != 1.0)
        fail("Unsupported animation format");

    AnimationTimeline timeline;
    // The lower limit of 1 also keeps later divisions by the frame rate well defined.
    timeline.fps = readBoundedNumber(root, "fps", 30.0, 1.0, 240.0);
    const double startFrame = readBoundedNumber(root, "startFrame", 0.0, -1000000.0, 1000000.0);
    const double endFrame = readBoundedNumber(root, "endFrame", 150.0, -1000000.0, 1000000.0);
    // The frames are checked as doubles so that the conversions below are exact. Equal start and
    // end frames are allowed.
    if (!isWhole(startFrame) || !isWhole(endFrame) || startFrame > endFrame) fail("Invalid animation frame range");
    timeline.startFrame = static_cast<std::int64_t>(startFrame);
    timeline.endFrame = static_cast<std::int64_t>(endFrame);

    timeline.loop = readBool(root, "loop", true);
    const std::string mode = readString(root, "cameraMode", "orbit");
    if (mode == "orbit") timeline.cameraMode = 0;
    else if (mode == "eyeTarget") timeline.cameraMode = 1;
    else fail("Unknown camera path mode");

    if (const AnimationJson* camera = findMember(root, "camera")) readCameraKeys(*camera, timeline);
    if (const AnimationJson* channels = findMember(root, "channels")) {
        requireObject(*channels, "channels");
        for (auto it = channels->begin(); it != channels->end(); ++it) {
            const auto channel = findChannelByName(it.key());
            // An unknown channel is skipped, so the rest of the file still loads, but its keys are
            // gone after the next save.
            if (!channel) continue;
            timeline.channels[*channel] = readKeyList(it.value(), channelRow(*channel));
        }
    }
    if (const AnimationJson* lights = findMember(root, "lights")) readLightTracks(*lights, timeline);
    if (const AnimationJson* shutter = findMember(root, "shutter")) timeline.shutter = readKeyList(*shutter, shutterRow());
    if (const AnimationJson* sun = findMember(root, "sun")) readSun(*sun, timeline.sun);
    if (const AnimationJson* host = findMember(root, "host")) {
        HostAnimationPart part = readHostAnimation(*host);
        if (part.parts != 1) fail("A saved host animation must be complete");
        // A host animation without tracks or requests is never saved, so its range and
        // source are not kept either: what is read is what a save writes back.
        if (!part.host.isEmpty()) timeline.host = std::move(part.host);
    }
    // A file without this member uses the older timing.
    const bool secondGeneration = readBoundedNumber(root, "shotTiming", 1.0, 1.0, 2.0) >= 2.0;
    if (const AnimationJson* shots = findMember(root, "shots")) readShots(*shots, secondGeneration, timeline);
    if (const AnimationJson* settings = findMember(root, "shotSettings")) readShotSettings(*settings, timeline.shotSettings);
    // Must follow both the shots and their settings, because the conversion depends on
    // autoTransition.
    if (!secondGeneration) rewriteFirstGenerationShots(timeline);
    if (const AnimationJson* editor = findMember(root, "editor")) readEditor(*editor, timeline.editor);
    if (const AnimationJson* playback = findMember(root, "playback")) readPlayback(*playback, timeline.playback);
    return timeline;
}

std::string writeTimeline(const AnimationTimeline& timeline) {
    // The range is checked before anything is built, and the negated form also refuses a NaN frame
    // rate.
    if (!(timeline.fps >= 1.0 && timeline.fps <= 240.0) || timeline.endFrame < timeline.startFrame ||
        timeline.startFrame < -kMaxTimelineFrame || timeline.endFrame > kMaxTimelineFrame)
        fail("Cannot save invalid animation range");

    AnimationJson root = AnimationJson::object();
    root["format"] = "K4PentraxTimeline";
    root["version"] = 1;
    root["fps"] = timeline.fps;
    root["startFrame"] = timeline.startFrame;
    root["endFrame"] = timeline.endFrame;
    root["loop"] = timeline.loop;
    // Any mode other than 1 is saved as orbit, so the reader always finds a word it knows.
    root["cameraMode"] = timeline.cameraMode == 1 ? "eyeTarget" : "orbit";
    root["camera"] = writeCameraKeys(timeline.cameraKeys);

    AnimationJson channels = AnimationJson::object();
    // Only channels with keys are written, under the names that findChannelByName looks up when
    // reading.
    for (std::size_t c = 0; c < kAnimationChannelCount; ++c)
        if (!timeline.channels[c].empty())
            channels[std::string(channelRow(c).name)] = writeKeyList(timeline.channels[c], channelRow(c));
    root["channels"] = std::move(channels);
    root["lights"] = writeLightTracks(timeline.lights);
    if (!timeline.shutter.empty()) root["shutter"] = writeKeyList(timeline.shutter, shutterRow());
    root["sun"] = writeSun(timeline.sun);
    if (!timeline.host.isEmpty()) root["host"] = writeHostAnimation(timeline.host);
    if (!timeline.shots.empty()) {
        root["shots"] = writeShots(timeline.shots);
        // Without this mark the reader would take the shots for the older timing and turn their
        // moves, holds and cuts into something else.
        root["shotTiming"] = 2;
    }

    const ShotSettings& shots = timeline.shotSettings;
    // Written only when something differs from the reader's fallbacks: both flags on, eased speed
    // and no equalizing. A changed fallback there must be changed here too.
    if (!shots.autoTransition || !shots.evenSpeed || shots.speed != 0 || shots.equalize != 0.0f) {
        AnimationJson object = AnimationJson::object();
        object["autoTransition"] = shots.autoTransition;
        object["evenSpeed"] = shots.evenSpeed;
        object["speed"] = speedWord(shots.speed);
        object["equalize"] = savedInRange(shots.equalize, 0.0, 1.0);
        root["shotSettings"] = std::move(object);
    }
    const EditorSettings& editor = timeline.editor;
    if (editor.shotView || editor.timeDisplay != 1 || editor.snap != 1) {
        AnimationJson object = AnimationJson::object();
        object["shotView"] = editor.shotView;
        object["timeDisplay"] = editor.timeDisplay == 0 ? "frames" : editor.timeDisplay == 2 ? "timecode" : "seconds";
        object["snap"] = editor.snap == 0 ? "off" : editor.snap == 2 ? "seconds" : "frames";
        root["editor"] = std::move(object);
    }
    const PlaybackSettings& playback = timeline.playback;
    // Default playback settings are left out, so the limits are tested only for changed ones.
    // Values out of range fail here, since the reader would refuse them later.
    if (!(playback == PlaybackSettings{})) {
        if (!(playback.speed >= 0.1 && playback.speed <= 8.0) || playback.width < 16 || playback.width > 16384 ||
            playback.height < 16 || playback.height > 16384)
            fail("Invalid animation playback settings");
        AnimationJson object = AnimationJson::object();
        object["speed"] = playback.speed;
        object["forceResolution"] = playback.forceResolution;
        object["width"] = playback.width;
        object["height"] = playback.height;
        root["playback"] = std::move(object);
    }
    // Writes compact text without line breaks. Broken UTF-8 in a name is replaced by U+FFFD
    // instead of throwing, which is why the length checks count the repaired text.
    return root.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}
