/*
 * Converts a host animation between its JSON object and the in-memory model. Reading takes the
 * header first, because the frame range decides where a track may start and how many samples it
 * may hold. Tracks are then expanded from their run-length form under one value budget shared by
 * the whole document, and the result is sorted and checked for duplicates. Writing works on a
 * normalized copy, checks it against the range and the budget, and leaves out optional members
 * that the reader fills in by itself. Problems found here are thrown as std::runtime_error.
 */
#include "animation/host_animation_format.h"

#include "platform/os/utf8_text.h"

#include <cmath>
#include <stdexcept>

namespace anim {
namespace {

// Text limits count the UTF-16 units of the text as a reader repairs it: one U+FFFD for
// each broken sequence.
constexpr utf8_text::Repair kTextRepair = utf8_text::Repair::eachSequence;

// Marked noreturn so that a function with a return value may end in a call to it, as
// parseOutOfRangeMode does.
[[noreturn]] void fail(const std::string& message) { throw std::runtime_error(message); }

// The finite test is needed because floor(infinity) equals infinity and would pass as whole. NaN
// fails too, so callers can use this as their complete check before casting to an integer.
bool isWhole(double v) { return std::isfinite(v) && std::floor(v) == v; }

// ---- reading -------------------------------------------------------------------

std::string readHostText(const AnimationJson& object, std::string_view key, std::size_t limit) {
    std::string text = readString(object, key, "");
    // The limit counts UTF-16 units, not bytes: a character outside the basic plane takes four
    // bytes in UTF-8 but counts as two units here.
    if (utf8_text::utf16Length(text, kTextRepair) > limit) fail("Host animation text field is too long");
    return text;
}

// Returns a reference into the caller's object, so that object must outlive the loop over the
// tracks. The size limit is tested before a single track is read.
const AnimationJson& readHostTrackArray(const AnimationJson& object, std::string_view key, std::size_t limit) {
    // Static, because a reference to it is returned when the member is absent. An absent track
    // list therefore reads the same as an empty one.
    static const AnimationJson kEmpty = AnimationJson::array();
    const AnimationJson* member = findMember(object, key);
    if (!member) return kEmpty;
    requireArray(*member, key);
    if (member->size() > limit) fail("Too many host animation tracks");
    return *member;
}

// An absent member gives the fallback for both sides: hold for the animation itself, inherit for a
// track. A present member must be an array of exactly two words, the first for frames before the
// range and the second for frames after it.
OutOfRange readOutOfRange(const AnimationJson& object, std::string_view key, OutOfRangeMode fallback) {
    const AnimationJson* member = findMember(object, key);
    if (!member) return {fallback, fallback};
    if (!member->is_array() || member->size() != 2) fail("Host animation out-of-range needs [before, after]");
    auto word = [&](std::size_t i) {
        if (!(*member)[i].is_string()) fail("Animation JSON member \"" + std::string(key) + "\" must hold two words");
        return parseOutOfRangeMode((*member)[i].get<std::string>());
    };
    // Braced initialization evaluates left to right, so when both words are bad the error comes
    // from the first.
    return {word(0), word(1)};
}

// Fills exactly n floats at out, so the caller must provide that much room. The size is checked
// before the first write, but a bad number in the middle throws with the earlier elements already
// stored.
void readHostNumberArray(const AnimationJson& value, std::size_t n, double bound, const char* label, float* out) {
    if (!value.is_array() || value.size() != n) fail(std::string("Host animation ") + label + " has the wrong size");
    for (std::size_t i = 0; i < n; ++i) {
        const double v = numberValue(value[i], label);
        // The bound is applied to the double, before narrowing, so the cast below cannot overflow
        // a float. NaN needs the separate finite test, since NaN > bound is false.
        if (!std::isfinite(v) || std::fabs(v) > bound) fail(std::string("Host animation ") + label + " is out of range");
        out[i] = static_cast<float>(v);
    }
}

HostCameraSample readCameraSample(const AnimationJson& element) {
    requireObject(element, "samples");
    HostCameraSample s;
    readHostNumberArray(requireMember(element, "eye"), 3, 1000000.0, "camera eye", s.eye.data());
    readHostNumberArray(requireMember(element, "forward"), 3, 1000000.0, "camera forward", s.forward.data());
    readHostNumberArray(requireMember(element, "up"), 3, 1000000.0, "camera up", s.up.data());
    // Tested on the narrowed floats, which are the values that get stored, and with the same test
    // that writeCameraSample applies before saving.
    if (!directionsUsable(s.forward, s.up)) fail("Host camera forward/up must be non-zero and not parallel");
    s.fieldOfView = static_cast<float>(readBoundedNumber(element, "fieldOfView", 45.0, 1.0, 170.0));
    s.focusDistance = static_cast<float>(readBoundedNumber(element, "focusDistance", 0.0, 0.0, 1000000.0));
    return s;
}

// The element is itself a bare array of 12 numbers, unlike camera and light samples, which are
// objects with named members.
HostInstanceSample readInstanceMatrix(const AnimationJson& element) {
    HostInstanceSample m{};
    readHostNumberArray(element, 12, 100000000.0, "matrix", m.data());
    return m;
}

// Maps a JSON member to its slots in the 24-float light record: first is the starting slot, count
// is 3 for a vector or 1 for a single number. The fallback matters only when required is false.
struct RecordMember {
    const char* key;
    int first;
    int count;
    bool required;
    float fallback;
};

// The entries cover slots 0 to 23 without gap or overlap; for example position takes 0 to 2, type
// takes 3 and color takes 4 to 6. An entry added or moved must keep that tiling, because the
// reader and the writer's checks both walk this table.
constexpr RecordMember kRecordMembers[] = {
    {"position", 0, 3, true, 0.0f},     {"type", 3, 1, true, 0.0f},      {"color", 4, 3, true, 0.0f},
    {"radiance", 7, 1, true, 0.0f},     {"axisU", 8, 3, true, 0.0f},     {"radius", 11, 1, true, 0.0f},
    {"axisV", 12, 3, true, 0.0f},       {"area", 15, 1, true, 0.0f},     {"normal", 16, 3, true, 0.0f},
    {"flags", 19, 1, true, 0.0f},       {"directional", 20, 1, true, 0.0f}, {"diffuse", 21, 1, false, 1.0f},
    {"specular", 22, 1, false, 1.0f},   {"padding", 23, 1, false, 0.0f},
};

// Shared by reader and writer so that both accept the same codes. The record keeps these codes as
// floats, so wholeness has to be tested: a type of 2.5 is refused, and so is NaN, because isWhole
// is false for it.
void checkRecordTypeAndFlags(const std::array<float, 24>& r) {
    const double type = r[kLightRecordType], flags = r[kLightRecordFlags];
    if (!isWhole(type) || type < 0.0 || type > 4.0) fail("Host light record type must be 0..4");
    if (!isWhole(flags) || flags < 0.0 || flags > 63.0) fail("Host light record flags must be 0..63");
}

std::array<float, 24> readLightRecord(const AnimationJson& object) {
    requireObject(object, "record");
    std::array<float, 24> r{};
    for (const RecordMember& m : kRecordMembers) {
        // Vector members are required whatever the table says, and they have a tighter bound than
        // the single values further down.
        if (m.count == 3) {
            readHostNumberArray(requireMember(object, m.key), 3, 100000000.0, "light record vector", r.data() + m.first);
            continue;
        }
        // For an optional member the pointer may be null, and the next line then takes the table's
        // fallback: 1 for diffuse and specular, 0 for padding.
        const AnimationJson* member = m.required ? &requireMember(object, m.key) : findMember(object, m.key);
        const double v = member ? numberValue(*member, m.key) : m.fallback;
        if (!std::isfinite(v) || std::fabs(v) > 1e16) fail("Host light record value is out of range");
        r[m.first] = static_cast<float>(v);
    }
    // Runs last because it needs the type and flags slots filled from the table.
    checkRecordTypeAndFlags(r);
    return r;
}

// A light sample may carry any subset of its members. Each one found sets its bit in present, so a
// later stage can tell a value that was sent from a default.
HostLightSample readLightSample(const AnimationJson& element) {
    requireObject(element, "samples");
    HostLightSample s;
    if (findMember(element, "enabled")) {
        s.enabled = readBool(element, "enabled", true);
        // The bit records that the member was there, not its value: {"enabled": false} sets it and
        // so counts as a sample with a value.
        s.present |= kHostLightEnabled;
    }
    if (const AnimationJson* color = findMember(element, "color")) {
        readHostNumberArray(*color, 3, 1000000.0, "light colour", s.color.data());
        // readHostNumberArray limits only the magnitude, so the sign has to be tested separately.
        for (float c : s.color)
            if (c < 0.0f) fail("Host light colour must not be negative");
        s.present |= kHostLightColor;
    }
    if (findMember(element, "intensityScale")) {
        s.intensityScale = static_cast<float>(readBoundedNumber(element, "intensityScale", 1.0, 0.0, 1000000.0));
        s.present |= kHostLightIntensityScale;
    }
    if (const AnimationJson* record = findMember(element, "record")) {
        s.record = readLightRecord(*record);
        s.present |= kHostLightRecord;
    }
    // An empty object, or one holding nothing but unknown members, ends up here.
    if (s.present == 0) fail("Host light sample carries no value");
    return s;
}

// Counts the sample values of a whole document against the budget, before they are stored.
struct SampleBudget {
    // Never exceeds the budget, since take adds to it only after its check. That keeps the
    // subtraction in take from wrapping below zero.
    std::size_t used = 0;
    void take(std::size_t samples, std::size_t valuesPerSample) {
        const std::size_t values = samples * valuesPerSample;
        // Written as a subtraction from the budget rather than used + values, so the comparison
        // itself cannot overflow.
        if (values > kHostAnimationValueBudget - used) fail(kHostAnimationBudgetMessage);
        used += values;
    }
};

// Expands one track's sample array. A plain element goes through readOne; a repeat object adds n
// more copies of the sample before it, so [A, {"repeat": 3}, B] becomes A A A A B, five samples.
// The length and budget checks come before the samples are stored, so a short text with a huge
// repeat count cannot force a large allocation.
template <typename Sample, typename ReadOne>
std::vector<Sample> readSamples(const AnimationJson& array, std::int64_t capacity, SampleBudget& budget,
                                std::size_t valuesPerSample, ReadOne readOne) {
    requireArray(array, "samples");
    std::vector<Sample> samples;
    // A negative capacity becomes zero here; cast directly to an unsigned type it would turn into
    // an enormous limit.
    const auto cap = static_cast<std::size_t>(std::max<std::int64_t>(capacity, 0));
    for (const AnimationJson& element : array) {
        if (isRepeatObject(element)) {
            const double n = numberValue(element.begin().value(), "repeat");
            // A repeat cannot come first because there is nothing to copy. The whole and range
            // tests also make the cast to size_t exact.
            if (samples.empty() || !isWhole(n) || n < 1.0 || n > kMaxHostRepeat) fail("Invalid host animation repeat");
            const auto count = static_cast<std::size_t>(n);
            if (samples.size() + count > cap) fail("Host animation track is longer than its range");
            budget.take(count, valuesPerSample);
            // Copied out first because insert may move the vector's storage, which would leave a
            // reference to back() dangling.
            const Sample last = samples.back();
            samples.insert(samples.end(), count, last);
            continue;
        }
        if (samples.size() + 1 > cap) fail("Host animation track is longer than its range");
        budget.take(1, valuesPerSample);
        samples.push_back(readOne(element));
    }
    // Tested before trimming; the trim keeps at least one sample, so a finished track is never
    // empty.
    if (samples.empty()) fail("Host animation track has no samples");
    // A still tail can go because playback clamps to the last sample past a track's end. The
    // dropped samples have already been charged to the budget, which therefore measures the
    // expanded text and not what is kept.
    trimRepeatedTail(samples);
    // A long repeated tail was expanded only to be dropped again; give its memory back.
    if (samples.capacity() > 2 * samples.size()) samples.shrink_to_fit();
    return samples;
}

// Needs host.start and host.end already read: they bound the track start, and host.start is also
// the value for a track without one.
std::int64_t readTrackStart(const AnimationJson& track, const HostAnimation& host) {
    const double start = readBoundedNumber(track, "start", static_cast<double>(host.start),
                                           static_cast<double>(host.start), static_cast<double>(host.end));
    if (!isWhole(start)) fail("Host animation track start must be a whole frame");
    return static_cast<std::int64_t>(start);
}

// Frames from the track's start to the animation's end, both included. With end 20 and a track
// start of 15 that is 6 samples, for frames 15 to 20.
std::int64_t capacityOf(const HostAnimation& host, std::int64_t trackStart) { return host.end - trackStart + 1; }

// The maximum must fit in 32 bits, since the result is cast to uint32. A double holds such whole
// numbers exactly, so no id is rounded on the way in.
std::uint32_t readWholeId(const AnimationJson& track, const char* key, double maximum, const char* message) {
    const double v = numberValue(requireMember(track, key), key);
    if (!isWhole(v) || v < 0.0 || v > maximum) fail(message);
    return static_cast<std::uint32_t>(v);
}

// ---- writing -------------------------------------------------------------------

void checkFinite(double v) {
    // JSON has no notation for NaN or infinity, so such a value could not be read back.
    if (!std::isfinite(v)) fail("Cannot save a non-finite animation value");
}

// The default branch covers hold as well as values outside the enumeration, in line with
// writtenOutOfRange.
const char* outOfRangeWord(OutOfRangeMode mode) {
    switch (mode) {
    case OutOfRangeMode::inherit: return "inherit";
    case OutOfRangeMode::loop: return "loop";
    case OutOfRangeMode::pingpong: return "pingpong";
    default: return "hold";
    }
}

AnimationJson writeOutOfRange(OutOfRange pair) {
    return AnimationJson::array({outOfRangeWord(pair.before), outOfRangeWord(pair.after)});
}

// The words a reader gives back for a stored pair (unknown values are written as "hold").
OutOfRange writtenOutOfRange(OutOfRange pair) {
    // Comparisons with a default pair must use the repaired pair. Otherwise an unknown value would
    // differ from hold and be written out, although it reads back as hold.
    auto fix = [](OutOfRangeMode m) { return static_cast<std::uint8_t>(m) > 3 ? OutOfRangeMode::hold : m; };
    return {fix(pair.before), fix(pair.after)};
}

// The same measure and limits as readHostText, so text accepted here is accepted again on reading.
void checkText(const std::string& text, std::size_t limit) {
    if (utf8_text::utf16Length(text, kTextRepair) > limit) fail("Host animation text field is too long");
}

void checkBoundedArray(const float* values, std::size_t n, double bound, const char* label) {
    for (std::size_t i = 0; i < n; ++i) {
        // Must precede the bound test, which NaN would pass.
        checkFinite(values[i]);
        if (std::fabs(values[i]) > bound) fail(std::string("Host animation ") + label + " is out of range");
    }
}

// Pulls a value into its range instead of refusing it, unlike checkBoundedArray: a field of view
// of 200 is saved as 170. NaN is rejected first because std::clamp would hand it straight through.
float clampedForSave(float v, float low, float high) {
    checkFinite(v);
    return std::clamp(v, low, high);
}

AnimationJson writeCameraSample(const HostCameraSample& s) {
    checkBoundedArray(s.eye.data(), 3, 1000000.0, "camera eye");
    checkBoundedArray(s.forward.data(), 3, 1000000.0, "camera forward");
    checkBoundedArray(s.up.data(), 3, 1000000.0, "camera up");
    if (!directionsUsable(s.forward, s.up)) fail("Host camera forward/up must be non-zero and not parallel");
    AnimationJson object = AnimationJson::object();
    writeVector3Member(object, "eye", s.eye);
    writeVector3Member(object, "forward", s.forward);
    writeVector3Member(object, "up", s.up);
    object["fieldOfView"] = static_cast<double>(clampedForSave(s.fieldOfView, 1.0f, 170.0f));
    const float focus = clampedForSave(s.focusDistance, 0.0f, 1000000.0f);
    // Zero is left out because the reader supplies 0.0 for an absent focus distance.
    if (focus > 0.0f) object["focusDistance"] = static_cast<double>(focus);
    return object;
}

AnimationJson writeInstanceMatrix(const HostInstanceSample& m) {
    checkBoundedArray(m.data(), 12, 100000000.0, "matrix");
    return writeNumberArray(m.data(), 12);
}

AnimationJson writeLightSample(const HostLightSample& s) {
    // Only the low four bits of present count here. A sample with nothing but higher bits set is
    // treated as empty, because it would have no member to write.
    if ((s.present & 0x0F) == 0) fail("Host light sample carries no value");
    // Works on a copy because the bits are masked and the scale is clamped, while the caller's
    // sample must stay as it was.
    HostLightSample out = s;
    out.present &= 0x0F;
    if (out.present & kHostLightColor) {
        checkBoundedArray(out.color.data(), 3, 1000000.0, "light colour");
        for (float c : out.color)
            if (c < 0.0f) fail("Host light colour must not be negative");
    }
    if (out.present & kHostLightIntensityScale) out.intensityScale = clampedForSave(out.intensityScale, 0.0f, 1000000.0f);
    // The record is checked only when its bit is set, so leftover contents of an unused record
    // cannot block a save.
    if (out.present & kHostLightRecord) {
        for (const RecordMember& m : kRecordMembers) {
            if (m.count == 3) {
                checkBoundedArray(out.record.data() + m.first, 3, 100000000.0, "light record vector");
            } else {
                checkFinite(out.record[m.first]);
                if (std::fabs(out.record[m.first]) > 1e16f) fail("Host light record value is out of range");
            }
        }
        checkRecordTypeAndFlags(out.record);
    }
    return writeHostLightValueJson(out);
}

// Uses the channel's own limits from its row, the same ones readHostAnimation clamps to, so a
// saved value is not moved again on reading.
AnimationJson writeChannelValue(std::size_t channel, float v) {
    const KeyRow& row = channelRow(channel);
    return static_cast<double>(clampedForSave(v, row.minimum, row.maximum));
}

// Run-length codes a trimmed copy of the samples: equal neighbours become {"repeat": n}.
template <typename Sample, typename WriteOne>
AnimationJson writeSamples(std::vector<Sample> samples, const HostAnimation& host, std::int64_t trackStart,
                           WriteOne writeOne) {
    // Trimming comes before the range check, so a track whose surplus samples merely repeat the
    // last one can still be saved. The vector was passed by value, so the caller's track keeps its
    // full length.
    trimRepeatedTail(samples);
    if (samples.empty()) fail("Host animation track has no samples");
    // The start is tested first, so the capacity computed next is at least 1 and the comparison
    // with the sample count is meaningful.
    if (trackStart < host.start || trackStart > host.end ||
        static_cast<std::int64_t>(samples.size()) > capacityOf(host, trackStart))
        fail("Cannot save a host animation track outside the animation's range");
    AnimationJson array = AnimationJson::array();
    // Counts the samples equal to the last one written that have no marker yet. A A A B B C gives
    // A, repeat 2, B, repeat 1, C.
    std::size_t pending = 0;
    auto flushRepeatMarker = [&] {
        if (pending > 0) array.push_back(AnimationJson{{"repeat", pending}});
        pending = 0;
    };
    for (std::size_t i = 0; i < samples.size(); ++i) {
        if (i > 0 && samples[i] == samples[i - 1]) {
            ++pending;
            continue;
        }
        // The marker has to go out before the next sample, because the reader applies it to
        // whatever sample precedes it.
        flushRepeatMarker();
        array.push_back(writeOne(samples[i]));
    }
    flushRepeatMarker();
    return array;
}

void putOrt(AnimationJson& object, OutOfRange pair) {
    const OutOfRange written = writtenOutOfRange(pair);
    // Left out when both sides inherit, which is what the reader assumes for a track without this
    // member.
    if (!(written == OutOfRange::inherited())) object["ort"] = writeOutOfRange(written);
}

}  // namespace

OutOfRangeMode parseOutOfRangeMode(std::string_view word) {
    // The match is exact and case-sensitive: "Loop" or an empty word is an error and does not fall
    // back to a mode.
    if (word == "inherit") return OutOfRangeMode::inherit;
    if (word == "hold") return OutOfRangeMode::hold;
    if (word == "loop") return OutOfRangeMode::loop;
    if (word == "pingpong") return OutOfRangeMode::pingpong;
    fail("Unknown host animation out-of-range mode");
}

}  // namespace anim

using namespace anim;

HostAnimationPart parseHostAnimationJson(std::string_view text) { return readHostAnimation(parseAnimationDocument(text)); }

HostAnimationPart readHostAnimation(const AnimationJson& object) {
    requireObject(object, "animation");
    // A missing version reads as 0.0 and is refused just like a wrong one.
    if (readString(object, "format", "") != "K4HostAnimation" || readNumber(object, "version", 0.0) != 1.0)
        fail("Unsupported host animation format");

    HostAnimationPart part;
    HostAnimation& host = part.host;
    host.source = readHostText(object, "source", kHostSourceLimit);
    host.fps = readBoundedNumber(object, "fps", 30.0, 1.0, 240.0);
    const double start = readBoundedNumber(object, "start", 0.0, -1000000.0, 1000000.0);
    const double end = readBoundedNumber(object, "end", 0.0, -1000000.0, 1000000.0);
    // Both ends are included, so the largest range holds 100000 frames: 0 to 99999 passes, 0 to
    // 100000 does not. A range of one frame, with start equal to end, is allowed.
    if (!isWhole(start) || !isWhole(end) || start > end || end - start >= static_cast<double>(kMaxHostFrameSpan))
        fail("Invalid host animation frame range");
    host.start = static_cast<std::int64_t>(start);
    host.end = static_cast<std::int64_t>(end);

    host.activeCamera = readHostText(object, "activeCamera", kHostLongTextLimit);
    host.outOfRange = readOutOfRange(object, "outOfRange", OutOfRangeMode::hold);
    host.onDemand = readBool(object, "onDemand", false);
    host.proxyFrames = readBool(object, "proxyFrames", false);

    part.transferId = readHostText(object, "id", kHostNameLimit);
    const double parts = readBoundedNumber(object, "parts", 1.0, 1.0, 4096.0);
    const double index = readBoundedNumber(object, "part", 0.0, 0.0, 4095.0);
    // The part index is zero-based, so three parts take the indexes 0, 1 and 2.
    if (!isWhole(parts) || !isWhole(index) || index >= parts) fail("Invalid host animation part");
    part.parts = static_cast<std::uint32_t>(parts);
    part.part = static_cast<std::uint32_t>(index);
    // The id is what ties the pieces together in mergeHostAnimationParts; a single complete part
    // has no need of one.
    if (part.parts >= 2 && part.transferId.empty()) fail("A split host animation needs a transfer id");

    // One budget for all four kinds of track, so many modest tracks are limited as firmly as one
    // long one.
    SampleBudget budget;
    for (const AnimationJson& element : readHostTrackArray(object, "cameras", kMaxHostCameraTracks)) {
        requireObject(element, "cameras");
        HostCameraTrack track;
        track.source = readHostText(element, "source", kHostLongTextLimit);
        track.name = readHostText(element, "name", kHostNameLimit);
        // The source is the key of a camera track: duplicates are found by it, and activeCamera
        // names a track through it.
        if (track.source.empty()) fail("Host camera track needs a source");
        // Read before the samples, because the start decides how many of them fit.
        track.start = readTrackStart(element, host);
        track.samples = readSamples<HostCameraSample>(requireMember(element, "samples"), capacityOf(host, track.start),
                                                      budget, kHostCameraSampleValues, readCameraSample);
        track.outOfRange = readOutOfRange(element, "ort", OutOfRangeMode::inherit);
        host.cameras.push_back(std::move(track));
    }
    for (const AnimationJson& element : readHostTrackArray(object, "instances", kMaxHostInstanceTracks)) {
        requireObject(element, "instances");
        HostInstanceTrack track;
        track.instance = readWholeId(element, "instance", 4294967295.0, "Invalid host animation instance");
        track.start = readTrackStart(element, host);
        track.samples = readSamples<HostInstanceSample>(requireMember(element, "samples"),
                                                        capacityOf(host, track.start), budget, kHostInstanceSampleValues, readInstanceMatrix);
        track.outOfRange = readOutOfRange(element, "ort", OutOfRangeMode::inherit);
        host.instances.push_back(std::move(track));
    }
    for (const AnimationJson& element : readHostTrackArray(object, "lights", kMaxHostLightTracks)) {
        requireObject(element, "lights");
        HostLightTrack track;
        track.id = readWholeId(element, "id", kMaxHostLightId, "Invalid host animation light id");
        track.source = readHostText(element, "source", kHostLongTextLimit);
        track.start = readTrackStart(element, host);
        track.samples = readSamples<HostLightSample>(requireMember(element, "samples"), capacityOf(host, track.start),
                                                     budget, kHostLightSampleValues, readLightSample);
        track.outOfRange = readOutOfRange(element, "ort", OutOfRangeMode::inherit);
        host.lights.push_back(std::move(track));
    }
    for (const AnimationJson& element : readHostTrackArray(object, "environment", kMaxHostEnvironmentTracks)) {
        requireObject(element, "environment");
        // The lookup comes first so that a skipped track costs nothing from the budget and its
        // samples are not examined.
        const auto channel = findChannelByName(readString(element, "channel", ""));
        // The date-and-time channels and unknown names are not the host's to drive.
        if (!channel || *channel >= kHostChannelCount) continue;
        const KeyRow& row = channelRow(*channel);
        HostChannelTrack track;
        track.channel = static_cast<std::uint8_t>(*channel);
        track.start = readTrackStart(element, host);
        track.outOfRange = readOutOfRange(element, "ort", OutOfRangeMode::inherit);
        track.samples = readSamples<float>(requireMember(element, "samples"), capacityOf(host, track.start), budget,
                                           kHostChannelSampleValues,
                                           [&row](const AnimationJson& value) {
                                               const double v = numberValue(value, "samples");
                                               // An out-of-range value is clamped below, but NaN
                                               // must be refused because std::clamp would return it
                                               // unchanged.
                                               if (!std::isfinite(v)) fail("Host animation channel value is not finite");
                                               return std::clamp(static_cast<float>(v), row.minimum, row.maximum);
                                           });
        host.environment.push_back(std::move(track));
    }

    normalizeHostAnimation(host);
    // In a split transfer the camera's track may travel in another part, so the check is made here
    // only for a complete animation. mergeHostAnimationParts repeats it once the last part has
    // arrived.
    if (!host.activeCamera.empty() && part.parts == 1 && !host.findCameraTrack(host.activeCamera))
        fail("Host animation active camera has no track");
    return part;
}

AnimationJson writeHostAnimation(const HostAnimation& original) {
    // Copied because normalizing sorts the tracks in place. Sorted tracks also make the output
    // independent of the order in which they were added.
    HostAnimation host = original;
    normalizeHostAnimation(host);
    // The frame rate test is written as a negated range so that NaN, which fails both comparisons,
    // is refused too.
    if (!(host.fps >= 1.0 && host.fps <= 240.0) || host.start > host.end ||
        host.end - host.start >= kMaxHostFrameSpan || host.start < -1000000 || host.end > 1000000)
        fail("Cannot save an invalid host animation range");
    checkText(host.source, kHostSourceLimit);
    checkText(host.activeCamera, kHostLongTextLimit);
    if (!host.activeCamera.empty() && !host.findCameraTrack(host.activeCamera))
        fail("Host animation active camera has no track");
    // Counts samples at their full length before trimming, which is never less than what the
    // reader will expand from the saved text.
    if (hostAnimationSampleValues(host) > kHostAnimationValueBudget) fail(kHostAnimationBudgetMessage);

    // No id, parts or part member is written; the reader then takes the object as part 0 of 1, a
    // complete animation.
    AnimationJson object = AnimationJson::object();
    object["format"] = "K4HostAnimation";
    object["version"] = 1;
    if (!host.source.empty()) object["source"] = host.source;
    object["fps"] = host.fps;
    object["start"] = host.start;
    object["end"] = host.end;
    if (!host.activeCamera.empty()) object["activeCamera"] = host.activeCamera;
    // Repaired before the comparison, so that an unknown mode counts as the hold it would be read
    // back as.
    const OutOfRange pair = writtenOutOfRange(host.outOfRange);
    if (!(pair == OutOfRange{})) object["outOfRange"] = writeOutOfRange(pair);
    if (host.onDemand) object["onDemand"] = true;
    if (host.proxyFrames) object["proxyFrames"] = true;

    // An empty track list is left out, since the reader treats an absent one as empty.
    if (!host.cameras.empty()) {
        AnimationJson tracks = AnimationJson::array();
        for (const HostCameraTrack& track : host.cameras) {
            if (track.source.empty()) fail("Host camera track needs a source");
            checkText(track.source, kHostLongTextLimit);
            checkText(track.name, kHostNameLimit);
            AnimationJson t = AnimationJson::object();
            t["source"] = track.source;
            if (!track.name.empty()) t["name"] = track.name;
            t["start"] = track.start;
            t["samples"] = writeSamples(track.samples, host, track.start, writeCameraSample);
            putOrt(t, track.outOfRange);
            tracks.push_back(std::move(t));
        }
        object["cameras"] = std::move(tracks);
    }
    if (!host.instances.empty()) {
        AnimationJson tracks = AnimationJson::array();
        for (const HostInstanceTrack& track : host.instances) {
            AnimationJson t = AnimationJson::object();
            t["instance"] = track.instance;
            t["start"] = track.start;
            t["samples"] = writeSamples(track.samples, host, track.start, writeInstanceMatrix);
            putOrt(t, track.outOfRange);
            tracks.push_back(std::move(t));
        }
        object["instances"] = std::move(tracks);
    }
    if (!host.lights.empty()) {
        AnimationJson tracks = AnimationJson::array();
        for (const HostLightTrack& track : host.lights) {
            // The reader refuses larger ids, so saving one would produce an object that cannot be
            // loaded.
            if (track.id > kMaxHostLightId) fail("Invalid host animation light id");
            checkText(track.source, kHostLongTextLimit);
            AnimationJson t = AnimationJson::object();
            t["id"] = track.id;
            if (!track.source.empty()) t["source"] = track.source;
            t["start"] = track.start;
            t["samples"] = writeSamples(track.samples, host, track.start, writeLightSample);
            putOrt(t, track.outOfRange);
            tracks.push_back(std::move(t));
        }
        object["lights"] = std::move(tracks);
    }
    AnimationJson environment = AnimationJson::array();
    for (const HostChannelTrack& track : host.environment) {
        // The reader skips the date-and-time channels; they are never the host's.
        if (track.channel >= kHostChannelCount) continue;
        AnimationJson t = AnimationJson::object();
        t["channel"] = std::string(channelRow(track.channel).name);
        t["start"] = track.start;
        t["samples"] = writeSamples(track.samples, host, track.start,
                                    [&track](float v) { return writeChannelValue(track.channel, v); });
        putOrt(t, track.outOfRange);
        environment.push_back(std::move(t));
    }
    // Tested on the array that was built, not on host.environment, because the loop may have
    // skipped every track.
    if (!environment.empty()) object["environment"] = std::move(environment);
    return object;
}
