// User lighting preset files against Python's json: what the writer leaves, what the reader
// takes (and refuses whole, before anything changes), the names and the folder listing.
#include "ui/lighting/lighting_preset_files.h"

#include <gtest/gtest.h>

#include <fstream>

#include "preset_fixture.h"
#include "support/peer_tools.h"
#include "ui/lighting/lighting_preset_section.h"

using namespace preset_test;
using namespace lighting_presets;
namespace lw = lighting::word;

namespace {

// Creates the folder too, because the presets folder does not exist until something is saved.
void writeText(const fs::path& path, const std::string& text) {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << text;
}

std::vector<std::string> names(const std::vector<fs::path>& paths) {
    std::vector<std::string> out;
    for (const fs::path& p : paths) out.push_back(p.filename().string());
    return out;
}

}  // namespace

TEST(LightingPresetFiles, TheWrittenFileIsCompactUtf8JsonWithThe31KeysPythonReadsBack) {
    FakeStudio studio("preset-write");
    studio.lighting[lw::sunElevation] = 33.25f;
    studio.lighting[lw::cloudCoverage] = 0.3f;
    // The comparison of the sorted keys in the Python script fails if this word reaches the file.
    studio.lighting[lw::exposure] = 2.5f;  // not a preset word
    studio.sun.geolocation = true;
    studio.sun.hour = 17.75f;
    const std::string typed = "\xC3\x89t\xC3\xA9 " + std::string(70, 'x');  // "Été " and 70 letters
    const fs::path path = writeLightingPresetFile(typed);
    // The file name is cut at 64 UTF-16 units: the accented word and the space take 4, which
    // leaves room for 60 of the 70 letters. The name inside the document stays as typed.
    EXPECT_EQ(path, studio.folder() / ("\xC3\x89t\xC3\xA9 " + std::string(60, 'x') + ".hpreset"));
    std::string expectedKeys;
    for (int word : kPresetWords) expectedKeys += std::string(lighting::kWords[static_cast<std::size_t>(word)].key) + ",";
    // Python does the reading so that the file is judged by a second JSON implementation. A failed
    // assertion ends the script before the count is printed. 0.3 is compared after rounding to 32
    // bits, because the setting is a float and Python's number a double.
    const std::string out = peers::python(
        "import json, struct, sys\n"
        "raw = open(sys.argv[1], 'rb').read()\n"
        "assert not raw.startswith(b'\\xef\\xbb\\xbf'), 'BOM'\n"
        "text = raw.decode('utf-8')\n"
        "doc = json.loads(text)\n"
        "assert b'\\n' not in raw and b': ' not in raw and b', ' not in raw, 'not compact'\n"
        "assert doc['format'] == 'K4PentraxLightingPreset' and doc['version'] == 1\n"
        "assert doc['name'] == sys.argv[2], doc['name']\n"
        "assert sorted(doc['lighting']) == sorted(sys.argv[3].strip(',').split(',')), sorted(doc['lighting'])\n"
        "f32 = lambda v: struct.unpack('f', struct.pack('f', v))[0]\n"
        "assert doc['lighting']['sunElevation'] == 33.25 and doc['lighting']['cloudCoverage'] == f32(0.3)\n"
        "sun = doc['sunLocation']\n"
        "assert sun == {'geolocation': True, 'hour': 17.75, 'day': 21.0, 'month': 6.0}, sun\n"
        "print(len(doc['lighting']))\n",
        {path.string(), typed, expectedKeys});
    EXPECT_EQ(out, "31\n");

    // A file Python writes with only the sun's elevation changes that word alone.
    const LightingSettings before = studio.lighting;
    const fs::path only = studio.folder() / "Only.hpreset";
    peers::python("import json, sys\n"
                  "open(sys.argv[1], 'w', encoding='utf-8').write(json.dumps({'format': 'K4PentraxLightingPreset', "
                  "'version': 1, 'lighting': {'sunElevation': 12.5, 'exposure': 9}}))\n",
                  {only.string()});
    // Python's default output has blanks after colons and commas, so the reader must take more
    // than the compact form it writes. The file's exposure of 9 is ignored, since it is not a
    // preset word.
    applyLightingPresetFile(only);
    // Every word is compared, so a reader that reset the missing keys to defaults would fail here.
    for (int i = 0; i < lighting::kWordCount; ++i)
        EXPECT_EQ(studio.lighting[i], i == lw::sunElevation ? 12.5f : before[i]) << lighting::kWords[static_cast<std::size_t>(i)].key;
    EXPECT_TRUE(studio.sun.geolocation) << "no sunLocation keeps the switch";
    EXPECT_EQ(studio.lastStatus(), "Lighting preset: Only (user preset).");
    EXPECT_EQ(studio.taken, std::vector<std::string>{"Lighting preset Only"});
    EXPECT_EQ(shownLightingPresetName(), "Only");
}

TEST(LightingPresetFiles, NamesAreSanitisedOnCharactersAndCutAt64Utf16Units) {
    // One character of four UTF-8 bytes but two UTF-16 units, which tells the three ways of
    // counting apart.
    const std::string emoji = "\xF0\x9F\x98\x80";  // two UTF-16 units
    struct Case {
        std::string typed, saved;
    } cases[] = {
        {"a/b:c*?", "a_b_c__"},
        {"Evening...", "Evening"},
        {"Evening  ", "Evening"},
        {"<q>\"|\\", "_q____"},
        {"tab\there", "tab_here"},
        {". . .", ""},
        {std::string(70, 'L'), std::string(64, 'L')},
        {std::string(63, 'L') + emoji, std::string(63, 'L')},  // never half a character
        {std::string(62, 'L') + emoji + "Z", std::string(62, 'L') + emoji},
        {std::string(60, 'L') + "\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9", std::string(60, 'L') + "\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9"},
        {std::string(63, 'L') + " .", std::string(63, 'L')},
        {"bad\xFFname", "bad\xEF\xBF\xBDname"},
    };
    // The length counts UTF-16 units: 63 letters and an emoji make 65, and since half a pair may
    // not stay the whole emoji goes. Five accented letters after 60 L leave four, though each
    // takes two bytes. Dots and blanks at the end are trimmed after the cut: 63 letters, a blank
    // and a dot first become 64 units and then 63. An invalid byte becomes U+FFFD.
    for (const Case& c : cases) EXPECT_EQ(sanitizePresetName(c.typed), c.saved) << c.typed;
}

TEST(LightingPresetFiles, TheListingHidesOlderFilesByNameSortsByUtf16UnitsAndKeeps50) {
    FakeStudio studio("preset-list");
    // A missing folder is an ordinary empty list, unlike a folder that cannot be read, which
    // throws.
    EXPECT_TRUE(listUserLightingPresets().empty()) << "no folder yet";
    // Of the nine files two drop out: notes.txt for its extension and Dusk.k4preset because a
    // Dusk.hpreset exists. The extension is matched in any letter case, but the sort is by plain
    // units, so Zebra comes before apple.
    for (const char* name : {"Dusk.hpreset", "Dusk.k4preset", "Dawn.k4preset", "Zebra.hpreset", "apple.HPRESET",
                             "Moon.k4preset", "notes.txt", "\xEF\xBF\xBD.hpreset", "\xF0\x9F\x98\x80.hpreset"})
        writeText(studio.folder() / name, "{}");
    // Bears the newer extension of the same name as Moon.k4preset. Folders are left out before
    // older files are hidden, so the old Moon file must stay in the list.
    fs::create_directories(studio.folder() / "Moon.hpreset");  // a folder hides nothing
    fs::create_directories(studio.folder() / "Sub.hpreset");
    // UTF-16 order: the emoji's surrogates (D83D) before U+FFFD, unlike code point order.
    EXPECT_EQ(names(listUserLightingPresets()),
              (std::vector<std::string>{"Dawn.k4preset", "Dusk.hpreset", "Moon.k4preset", "Zebra.hpreset", "apple.HPRESET",
                                        "\xF0\x9F\x98\x80.hpreset", "\xEF\xBF\xBD.hpreset"}));

    FakeStudio many("preset-list-60");
    // The files are made in reverse, so creation order cannot pass for sorting. Starting at 100
    // keeps the numbers three digits long and text order equal to number order; the cut to 50
    // comes after the sort and keeps P100 to P149.
    for (int i = 59; i >= 0; --i) writeText(many.folder() / ("P" + std::to_string(100 + i) + ".hpreset"), "{}");
    const std::vector<fs::path> listed = listUserLightingPresets();
    ASSERT_EQ(listed.size(), 50u);
    EXPECT_EQ(listed.front().filename(), "P100.hpreset");
    EXPECT_EQ(listed.back().filename(), "P149.hpreset");
}

TEST(LightingPresetFiles, AFaultyFileIsRefusedWholeBeforeTheHostOrTheSettingsChange) {
    FakeStudio studio("preset-refused");
    // Switched on so that a case which turned the location off before failing would be noticed
    // below.
    studio.sun.geolocation = true;
    const std::string good = R"({"format":"K4PentraxLightingPreset","lighting":{"sunElevation":5}})";
    std::string padded = good;
    // Trailing blanks are valid JSON, so the text can be brought to the exact limit without
    // changing its meaning. One blank more makes the "Huge" case.
    padded.resize(kMaxPresetFileBytes, ' ');
    struct Case {
        std::string name, text, message;
    } cases[] = {
        {"Huge", padded + " ", "preset file too large"},
        {"Case", R"({"format":"k4pentraxLightingPreset","lighting":{}})", "not a Halcyte lighting preset"},
        {"NoFormat", R"({"lighting":{}})", "not a Halcyte lighting preset"},
        {"NoLighting", R"({"format":"K4PentraxLightingPreset"})", "key 'lighting' not found"},
        {"ListLighting", R"({"format":"K4PentraxLightingPreset","lighting":[1]})", "type must be object"},
        {"Range", R"({"format":"K4PentraxLightingPreset","lighting":{"sunElevation":5,"skyTurbidity":1e9}})", "invalid numeric"},
        // These two were applied half before: the lighting keys first, then the failure.
        {"SunNumber", R"({"format":"K4PentraxLightingPreset","lighting":{"sunElevation":5},"sunLocation":5})", "type must be object"},
        {"SunFlag", R"({"format":"K4PentraxLightingPreset","lighting":{"sunElevation":5},"sunLocation":{"geolocation":"yes"}})",
         "type must be boolean"},
        {"Broken", R"({"format":"K4PentraxLightingPreset",)", "parse error"},
    };
    for (const Case& c : cases) writeText(studio.folder() / (c.name + ".hpreset"), c.text);
    // The files hold a good elevation of 5 ahead of several of the faults. Comparing the whole
    // settings after each case shows that nothing is written until the document has been checked
    // to its end.
    const LightingSettings before = studio.lighting;
    const SunLocation sunBefore = studio.sun;
    for (const Case& c : cases) {
        try {
            applyLightingPresetFile(studio.folder() / (c.name + ".hpreset"));
            ADD_FAILURE() << c.name << " was applied";
        } catch (const std::exception& e) {
            EXPECT_NE(std::string(e.what()).find(c.message), std::string::npos) << c.name << ": " << e.what();
        }
        EXPECT_EQ(studio.lighting, before) << c.name;
        EXPECT_EQ(studio.sun, sunBefore) << c.name;
    }
    EXPECT_TRUE(studio.taken.empty()) << "the environment is taken from the host only for a sound file";
    EXPECT_TRUE(studio.status.empty());

    // Through the menu's command: the status line says why, and nothing changed.
    const std::vector<fs::path> listed = listUserLightingPresets();
    // A preset's command is the first id plus its place in the listing, so the place is looked up
    // in the same sorted list that the menu uses.
    const auto at = std::find(listed.begin(), listed.end(), studio.folder() / "SunNumber.hpreset");
    ASSERT_NE(at, listed.end());
    EXPECT_EQ(handleLightingPresetCommand(kFirstUserPresetCommand + static_cast<int>(at - listed.begin())), 2);
    // Called directly, the reader throws; the command catches this, answers 2 and puts the reason
    // behind this prefix.
    EXPECT_EQ(studio.lastStatus().rfind("Lighting preset not applied: ", 0), 0u) << studio.lastStatus();
    EXPECT_EQ(studio.lighting, before);

    // Exactly 1 MiB is read.
    writeText(studio.folder() / "Full.hpreset", padded);
    // The limit itself is allowed. This document also carries no version, so a preset is accepted
    // without one.
    applyLightingPresetFile(studio.folder() / "Full.hpreset");
    EXPECT_EQ(studio.lighting[lw::sunElevation], 5.0f);
}

TEST(LightingPresetFiles, TheSunLocationIsClampedOrSwitchedOff) {
    FakeStudio studio("preset-sun");
    const fs::path path = studio.folder() / "Sun.hpreset";
    writeText(path, R"({"format":"K4PentraxLightingPreset","lighting":{},"sunLocation":{"geolocation":true,"hour":30,"day":0,"month":12.6}})");
    applyLightingPresetFile(path);
    EXPECT_TRUE(studio.sun.geolocation);
    // Each part is limited separately: hour 30 to 24, day 0 to 1, month 12.6 to 12. Values out of
    // range do not refuse the file here, unlike those among the lighting keys.
    EXPECT_EQ(studio.sun.hour, 24.0f);
    EXPECT_EQ(studio.sun.day, 1.0f);
    EXPECT_EQ(studio.sun.month, 12.0f);
    EXPECT_GE(studio.lighting[lw::sunElevation], 1.0f) << "the sun is placed from the location";
    // The file now holds a valid hour of 3 but switches the location off, so the 24 from the first
    // file must survive.
    writeText(path, R"({"format":"K4PentraxLightingPreset","lighting":{},"sunLocation":{"geolocation":false,"hour":3}})");
    applyLightingPresetFile(path);
    EXPECT_FALSE(studio.sun.geolocation);
    EXPECT_EQ(studio.sun.hour, 24.0f) << "the hour is read only with the geolocation";
}

TEST(LightingPresetFiles, AFolderThatCannotBeListedToItsEndShowsWhyAndListsNothing) {
    FakeStudio studio("preset-list-fails");
    writeText(studio.folder() / "Good.hpreset", R"({"format":"K4PentraxLightingPreset","lighting":{}})");
    // The link names itself, so following it ends in an error instead of "not found". The relative
    // target is resolved in the link's own folder.
    fs::create_symlink("Loop.hpreset", studio.folder() / "Loop.hpreset");  // its status cannot be read
    // One entry that cannot be examined fails the whole listing, although Good.hpreset beside it
    // is sound: a shortened list would look complete.
    EXPECT_THROW(listUserLightingPresets(), std::runtime_error);
    // Both ways into the list are tried, opening the menu and choosing its first preset. Each has
    // to read the folder and give up with the message before anything is applied.
    for (int id : {kUserPresetsCommand, kFirstUserPresetCommand}) {
        studio.status.clear();
        EXPECT_EQ(handleLightingPresetCommand(id), 2) << id;
        ASSERT_EQ(studio.status.size(), 1u) << id;
        EXPECT_EQ(studio.status[0].rfind("Lighting presets: cannot read the presets folder (", 0), 0u) << studio.status[0];
        // The cached list is emptied as well, so a command cannot reach a preset from an earlier
        // listing.
        EXPECT_TRUE(cachedUserPresets().empty());
    }
    EXPECT_TRUE(studio.taken.empty());
}
