/*
 * Converts the lighting record and the sun location to JSON and back. The record is addressed by
 * word number; a table gives each word its key, range and rounding, and the lists below select the
 * words of each section. One reader starts from a default record, the other lays a JSON text over
 * existing settings. The writer checks ranges as it goes and leaves out several sections that are
 * switched off or at their defaults. Image and LUT files sit in the record as indices into
 * render_output's lists, so paths are registered on reading and looked up on writing.
 */
#include "storage/project_json.h"

#include "app/process/log_stream.h"
#include "app/records/post_file_lists.h"
#include "storage/path_text.h"

#include <cmath>
#include <vector>

namespace storage {
namespace {

using namespace project_json;
namespace word = lighting::word;

// Both ends are included: span(64, 68) gives 64, 65, 66, 67 and 68. A last below first gives an
// empty list.
std::vector<int> span(int first, int last) {
    std::vector<int> words;
    for (int i = first; i <= last; ++i) words.push_back(i);
    return words;
}

// The first list is taken by value, so the arguments stay unchanged.
std::vector<int> join(std::vector<int> a, const std::vector<int>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// Word 35 is skipped here because it is read and written with the clouds. The order of a list is
// the order of reading, and so decides which of several faults is reported.
const std::vector<int> kCoreWords = join(span(0, 34), span(36, 51));
const std::vector<int> kLensWords = join(span(52, 62), {259});
// Read whenever present, but written only while the panorama mode is not 0.
const std::vector<int> kPanoramicWords = {103, 104, 105, 106, 107, 102};
const std::vector<int> kQualityWords = join(span(64, 68), span(96, 100));
// The path words are kept out because their number is a file index; the file stores the path text
// instead.
const std::vector<int> kPostNumberWords = [] {
    std::vector<int> words;
    for (int i = 132; i <= 257; ++i) {
        if (i != word::lensDirtPath && i != word::watermarkPath && i != word::glareObstaclePath) words.push_back(i);
    }
    return words;
}();
const std::vector<int> kPostPathWords = {word::lensDirtPath, word::watermarkPath, word::glareObstaclePath};
// The plate's path is not among these; it goes through readPathWord and its own step in the
// writer.
const std::vector<int> kPlateNumberWords = {72, 74, 75, 76, 77, 78};
const std::vector<int> kCloudWords = join(join({35, 79}, span(82, 92)), {94});
const std::vector<int> kAtmosphereWords = span(108, 130);
constexpr size_t kPathUnitsCap = 4096;

// The index is not checked, so each number in the lists above must have a row in kWords.
const lighting::WordInfo& info(int index) { return lighting::kWords[static_cast<size_t>(index)]; }
// Callers take a C string, so the key text in the table must end with a null.
const char* key(int index) { return info(index).key.data(); }

// Reads the member when present, with the word's range, rounding it when the word is whole.
bool readWord(const Json& object, int index, LightingSettings& settings) {
    // Presence is tested first because the fallback of readBoundedNumber would hide an absent
    // member. Callers use the result to tell whether the document named the word.
    if (!find(object, key(index))) return false;
    double value = readBoundedNumber(object, key(index), settings[index], info(index).minimum, info(index).maximum);
    // Rounding follows the range check, so for a whole word with maximum 2 a stored 2.00005 passes
    // and becomes 2.
    if (info(index).rounded) value = std::round(value);
    settings[index] = static_cast<float>(value);
    return true;
}

// Words the object does not name keep the value they have in settings.
void readWords(const Json& object, const std::vector<int>& words, LightingSettings& settings) {
    for (int index : words) readWord(object, index, settings);
}

// The same tolerance as in readBoundedNumber, so a value that passes here also passes when read.
bool wordInRange(const LightingSettings& settings, int index) {
    return withinTolerance(settings[index], info(index).minimum, info(index).maximum);
}

// Writes every word of the list, defaults included, and throws at the first one out of range.
void writeCheckedWords(Json& object, const std::vector<int>& words, const LightingSettings& settings, const char* message) {
    for (int index : words) {
        if (!wordInRange(settings, index)) fail(message);
        object[key(index)] = number(settings[index]);
    }
}

// An exact comparison. NaN differs from everything, so a section holding one is not skipped as
// default but goes on to the range check, which refuses it.
bool anyDiffers(const LightingSettings& settings, const std::vector<int>& words) {
    static const LightingSettings defaults;
    for (int index : words) {
        if (settings[index] != defaults[index]) return true;
    }
    return false;
}

// An absent member leaves the word alone, an empty text sets it to 0 for no file, and any other
// text is registered and its index stored. The lut flag chooses between the two file lists and
// must match the one given to writePathWord.
void readPathWord(const Json& object, int index, LightingSettings& settings, const char* tooLong, bool lut) {
    const Json* value = find(object, key(index));
    if (!value) return;
    const std::string text = value->get<std::string>();
    if (units(text) > kPathUnitsCap) fail(tooLong);
    if (text.empty()) {
        settings[index] = 0.0f;
        return;
    }
    // A relative text may resolve to a file beside the project being read.
    const std::filesystem::path path = projectFilePath(text);
    settings[index] = lut ? render_output::registerLutFile(path) : render_output::registerBackplateFile(path);
}

void writePathWord(Json& object, int index, const LightingSettings& settings, bool lut) {
    // Indices of files start at 1. The negated comparison also sends NaN down the no-file path.
    if (!(settings[index] >= 1.0f)) return;
    const std::filesystem::path path =
        lut ? render_output::lutFileForIndex(settings[index]) : render_output::backplateFileForIndex(settings[index]);
    // An index whose lookup yields no path is left out without an error.
    if (!path.empty()) object[key(index)] = path.string();
}

void readPostKeys(const Json& object, LightingSettings& settings, bool olderFileRule) {
    readWords(object, kPostNumberWords, settings);
    // Needs the number words read first, since it tests glareEnabled. The rule applies to a whole
    // lighting object only; a text laid over existing settings keeps the mode they hold.
    if (olderFileRule && !find(object, key(word::glareMode)) && lighting::isOn(settings[word::glareEnabled])) {
        settings[word::glareMode] = 0.0f;  // files older than the member meant streaks
    }
    for (int index : kPostPathWords) readPathWord(object, index, settings, "Post image path is too long", false);
}

void readQualityKeys(const Json& object, LightingSettings& settings, bool olderFileRule) {
    readWords(object, kQualityWords, settings);
    readPathWord(object, word::lutPath, settings, "LUT path is too long", true);
    readPostKeys(object, settings, olderFileRule);
}

void readBackplateKeys(const Json& object, LightingSettings& settings) {
    readWords(object, kPlateNumberWords, settings);
    // Rounded whether or not the object named them, so 0.6 ends as 1 even when it was there
    // before.
    for (int index : {word::backplateMode, word::backplateFit, word::backplateFlip}) settings[index] = std::round(settings[index]);
    readPathWord(object, word::backplatePath, settings, "Background plate path is too long", false);
}

// The cloud time and sky model are read apart from the lists because the writer stores each under
// a condition of its own.
void readCloudsAndAtmosphere(const Json& object, LightingSettings& settings) {
    readWords(object, kCloudWords, settings);
    readWord(object, word::cloudTime, settings);
    readWord(object, word::skyModel, settings);
    readWords(object, kAtmosphereWords, settings);
    for (int index : {word::fogEnabled, word::fogMultiple, word::aerialEnabled}) settings[index] = std::round(settings[index]);
}

void readDomeAndBalance(const Json& object, LightingSettings& settings) {
    // The radius decides for the whole dome. Without it the other dome members are ignored and the
    // settings keep their dome; with it, each absent companion becomes 0 instead of keeping its
    // old value.
    if (find(object, "domeFiniteRadius")) {
        settings[word::domeFiniteRadius] = static_cast<float>(readBoundedNumber(object, "domeFiniteRadius", 0, 0, 1000000));
        settings[word::domeFiniteCameraHeight] =
            static_cast<float>(readBoundedNumber(object, "domeFiniteCameraHeight", 0, 0, 1000000));
        settings[word::domeFiniteGroundZ] =
            static_cast<float>(readBoundedNumber(object, "domeFiniteGroundZ", 0, -1000000, 1000000));
        settings[word::domeFiniteBlend] = static_cast<float>(readBoundedNumber(object, "domeFiniteBlend", 0, 0, 1));
        // The centre is set through setDomeCentre as a pair, so both coordinates are read before
        // either is stored.
        const double x = readBoundedNumber(object, "domeFiniteCentreX", 0, -60000, 60000);
        const double y = readBoundedNumber(object, "domeFiniteCentreY", 0, -60000, 60000);
        lighting::setDomeCentre(settings, static_cast<float>(x), static_cast<float>(y));
    }
    readWord(object, word::daylightBalance, settings);
}

// Without a stored colour mode, the mode follows physicalSunSky: 0 when it is on, 2 when it is
// off. With keepWhenAbsent the current mode survives unless the object names physicalSunSky. That
// word must already have been read, and both readers make this call last.
void readSunColorAndFlags(const Json& object, LightingSettings& settings, bool keepWhenAbsent) {
    if (!readWord(object, word::sunColorMode, settings)) {
        if (!keepWhenAbsent || find(object, key(word::physicalSunSky))) {
            settings[word::sunColorMode] = lighting::isOn(settings[word::physicalSunSky]) ? 0.0f : 2.0f;
        }
    }
    readWord(object, word::environmentFlip, settings);
    readWord(object, word::sunDiscInvisible, settings);
}

void writePostKeys(Json& object, const LightingSettings& settings) {
    static const LightingSettings defaults;
    for (int index : kPostNumberWords) {
        // The glare mode is written even at its default while glare is on. Left out, it would be
        // read back as 0 under the rule for older files.
        const bool glareShown = index == word::glareMode && lighting::isOn(settings[word::glareEnabled]);
        // Defaults are skipped word by word here, unlike the cloud and atmosphere sections, which
        // are written whole once any word differs.
        if (settings[index] == defaults[index] && !glareShown) continue;
        if (!wordInRange(settings, index)) fail("Cannot save invalid post settings");
        object[key(index)] = number(settings[index]);
    }
    for (int index : kPostPathWords) writePathWord(object, index, settings, false);
}

}  // namespace

// The lens words are written every time. A panorama mode of NaN also differs from 0, so the
// section is checked and refused instead of dropped.
void writeLensKeys(Json& object, const LightingSettings& settings) {
    writeCheckedWords(object, kLensWords, settings, "Cannot save invalid camera lens");
    if (settings[word::panoramaMode] != 0.0f) {
        writeCheckedWords(object, kPanoramicWords, settings, "Cannot save invalid panoramic camera");
    }
}

// Begins with a default record, so an absent member means its default, apart from the glare and
// sun colour modes, which may be derived.
LightingSettings readLightingObject(const Json& object) {
    LightingSettings settings;
    asObject(object);
    readWords(object, kCoreWords, settings);
    readWords(object, kLensWords, settings);
    readWords(object, kPanoramicWords, settings);
    readQualityKeys(object, settings, true);
    readWord(object, word::lightSampler, settings);
    readWord(object, word::lightTreeCandidates, settings);
    readBackplateKeys(object, settings);
    readCloudsAndAtmosphere(object, settings);
    readDomeAndBalance(object, settings);
    readSunColorAndFlags(object, settings, false);
    return settings;
}

// Lays a JSON text over settings already in use. Malformed text throws from the parser before
// anything is read.
void readLightingJson(std::string_view text, LightingSettings& target) {
    const Json object = Json::parse(text.begin(), text.end());
    asObject(object);
    // Everything is applied to a copy, so a fault half-way leaves the target as it was.
    LightingSettings settings = target;
    readWords(object, kCoreWords, settings);
    readQualityKeys(object, settings, false);
    readWord(object, word::lightSampler, settings);
    readWord(object, word::lightTreeCandidates, settings);
    bool physicalNamed = false;
    for (int index : kLensWords) {
        const bool present = readWord(object, index, settings);
        // Naming any of these four, even with an unchanged value, can lead to a new exposure
        // below.
        if (present && (index == word::physicalIso || index == word::physicalShutter || index == word::physicalFNumber ||
                        index == word::exposureMode)) {
            physicalNamed = true;
        }
    }
    readWords(object, kPanoramicWords, settings);
    // An exposure given in the text wins over the derived one. A text with only a new ISO, while
    // the exposure mode is on, gets its exposure from physicalExposure. This has to follow the
    // loop, so that ISO, shutter, aperture and mode are all in place.
    if (physicalNamed && !find(object, key(word::exposure)) && lighting::isOn(settings[word::exposureMode])) {
        const float exposure = lighting::physicalExposure(settings);
        if (exposure != settings[word::exposure]) settings[word::exposure] = exposure;
    }
    readBackplateKeys(object, settings);
    readCloudsAndAtmosphere(object, settings);
    readDomeAndBalance(object, settings);
    readSunColorAndFlags(object, settings, true);
    // The only write to the target, reached once every read has succeeded.
    target = settings;
}

Json writeLightingJson(const LightingSettings& settings) {
    Json object = Json::object();
    writeCheckedWords(object, kCoreWords, settings, "Cannot save invalid lighting");
    writeLensKeys(object, settings);
    writeCheckedWords(object, kQualityWords, settings, "Cannot save invalid lighting");
    writePathWord(object, word::lutPath, settings, true);
    writePostKeys(object, settings);

    if (!wordInRange(settings, word::lightSampler)) fail("Cannot save invalid light sampling");
    // The sampler is written even at its default, while the candidate count is left out at 0.
    object[key(word::lightSampler)] = number(settings[word::lightSampler]);
    if (settings[word::lightTreeCandidates] != 0.0f) {
        if (!wordInRange(settings, word::lightTreeCandidates)) fail("Cannot save invalid light sampling");
        object[key(word::lightTreeCandidates)] = number(settings[word::lightTreeCandidates]);
    }

    // Looked up once, because the path decides both whether the section is written and what it
    // holds.
    const std::filesystem::path plate = settings[word::backplatePath] >= 1.0f
                                            ? render_output::backplateFileForIndex(settings[word::backplatePath])
                                            : std::filesystem::path();
    // A chosen plate is kept with its settings even while its mode is 0, so switching the plate
    // off does not lose it.
    if (settings[word::backplateMode] != 0.0f || !plate.empty()) {
        writeCheckedWords(object, kPlateNumberWords, settings, "Cannot save invalid background plate");
        if (!plate.empty()) object[key(word::backplatePath)] = plate.string();
    }

    if (anyDiffers(settings, kCloudWords)) {
        writeCheckedWords(object, kCloudWords, settings, "Cannot save invalid clouds");
        const float time = settings[word::cloudTime];
        // The time is stored only when the clouds differ from their defaults and wind moves them.
        // A time of 0, one that is not finite or one of ten million and more is left out without
        // an error.
        if (settings[word::cloudWindSpeed] != 0.0f && time != 0.0f && std::isfinite(time) && std::fabs(time) < 10000000.0f) {
            object[key(word::cloudTime)] = number(time);
        }
    }

    // Sky model 5 is implied by absence. Others must lie in 0 to 5 exactly, without the tolerance,
    // and the negated test refuses NaN as well.
    if (settings[word::skyModel] != 5.0f) {
        if (!(settings[word::skyModel] >= 0.0f && settings[word::skyModel] <= 5.0f)) fail("Cannot save invalid sky model");
        object[key(word::skyModel)] = number(settings[word::skyModel]);
    }
    if (anyDiffers(settings, kAtmosphereWords)) writeCheckedWords(object, kAtmosphereWords, settings, "Cannot save invalid atmosphere");

    const float radius = settings[word::domeFiniteRadius];
    // A radius of 0 or less, NaN or infinity means there is no finite dome to save. Leaving out
    // the radius is enough, since the reader ignores the other dome members without it.
    if (radius > 0.0f && std::isfinite(radius)) {
        // The reader's ranges, so that a saved dome always opens again.
        const lighting::DomeCentre centre = lighting::domeCentre(settings);
        // The radius has a strict upper limit, while the other values get the reader's tolerance.
        const bool valid = radius <= 1000000.0f && withinTolerance(settings[word::domeFiniteCameraHeight], 0, 1000000) &&
                           withinTolerance(settings[word::domeFiniteGroundZ], -1000000, 1000000) &&
                           withinTolerance(settings[word::domeFiniteBlend], 0, 1) &&
                           withinTolerance(centre.x, -60000, 60000) && withinTolerance(centre.y, -60000, 60000);
        if (!valid) fail("Cannot save invalid finite dome");
        object["domeFiniteRadius"] = number(radius);
        object["domeFiniteCameraHeight"] = number(settings[word::domeFiniteCameraHeight]);
        object["domeFiniteGroundZ"] = number(settings[word::domeFiniteGroundZ]);
        object["domeFiniteBlend"] = number(settings[word::domeFiniteBlend]);
        object["domeFiniteCentreX"] = number(centre.x);
        object["domeFiniteCentreY"] = number(centre.y);
    }

    if (settings[word::daylightBalance] != 0.0f) {
        // Negated so that NaN, which fails both comparisons, is refused too.
        if (!(settings[word::daylightBalance] >= -16.0f && settings[word::daylightBalance] <= 8.0f)) {
            fail("Cannot save invalid daylight balance");
        }
        object[key(word::daylightBalance)] = number(settings[word::daylightBalance]);
    }
    float sunColor = settings[word::sunColorMode];
    // Brought into range instead of refused: 7 becomes 2, -1 becomes 0, 1.4 becomes 1 and NaN
    // becomes 0. It is then written every time, so reading it back does not depend on
    // physicalSunSky.
    sunColor = std::isnan(sunColor) ? 0.0f : std::round(std::fmin(std::fmax(sunColor, 0.0f), 2.0f));
    object[key(word::sunColorMode)] = number(sunColor);
    // Flags are stored as 1 when on and left out otherwise, with 0.5 as the dividing line.
    if (settings[word::environmentFlip] >= 0.5f) object[key(word::environmentFlip)] = 1;
    if (settings[word::sunDiscInvisible] >= 0.5f) object[key(word::sunDiscInvisible)] = 1;
    return object;
}

// Absent numbers keep what the location already holds, but an absent geolocation turns it off.
// Values are stored one at a time, so a failure leaves those before it changed.
void readSunLocation(const Json& object, SunLocation& location) {
    asObject(object);
    location.latitude = static_cast<float>(readBoundedNumber(object, "latitude", location.latitude, -90, 90));
    location.longitude = static_cast<float>(readBoundedNumber(object, "longitude", location.longitude, -180, 180));
    location.timeZone = static_cast<float>(readBoundedNumber(object, "timeZone", location.timeZone, -12, 14));
    location.northOffset = static_cast<float>(readBoundedNumber(object, "northOffset", location.northOffset, 0, 360));
    // The range check comes before the rounding, so 1949.99995 passes within the tolerance and
    // becomes 1950.
    location.year = static_cast<float>(std::round(readBoundedNumber(object, "year", location.year, 1950, 2100)));
    location.month = static_cast<float>(std::round(readBoundedNumber(object, "month", location.month, 1, 12)));
    location.day = static_cast<float>(std::round(readBoundedNumber(object, "day", location.day, 1, 31)));
    location.hour = static_cast<float>(readBoundedNumber(object, "hour", location.hour, 0, 24));
    location.geolocation = readBool(object, "geolocation", false);
}

Json writeSunLocation(const SunLocation& location) {
    // The reader's ranges: a location that saves always opens again.
    const bool valid = withinTolerance(location.latitude, -90, 90) && withinTolerance(location.longitude, -180, 180) &&
                       withinTolerance(location.timeZone, -12, 14) && withinTolerance(location.northOffset, 0, 360) &&
                       withinTolerance(location.year, 1950, 2100) && withinTolerance(location.month, 1, 12) &&
                       withinTolerance(location.day, 1, 31) && withinTolerance(location.hour, 0, 24);
    // Tested as a whole before anything is built, with one message for whichever value is out of
    // range.
    if (!valid) fail("Invalid sun location");
    Json object = Json::object();
    object["geolocation"] = location.geolocation;
    object["latitude"] = number(location.latitude);
    object["longitude"] = number(location.longitude);
    object["timeZone"] = number(location.timeZone);
    object["northOffset"] = number(location.northOffset);
    // Written without rounding: a day of 14.6 is stored nearly as such and becomes 15 when read.
    object["year"] = number(location.year);
    object["month"] = number(location.month);
    object["day"] = number(location.day);
    object["hour"] = number(location.hour);
    return object;
}

}  // namespace storage
