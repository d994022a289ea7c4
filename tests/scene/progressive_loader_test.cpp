// The progressive loader: attach, status texts, preview file reads and the poll with its
// upload budget. The helper's files are written here the way the helper writes them.

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <map>
#include <nlohmann/json.hpp>

#include "app/records/studio_project.h"
#include "scene/progressive_loader.h"
#include "scene/progressive_status.h"
#include "scene_test_util.h"
#include "support/log_capture.h"

namespace {

namespace sw = scene_writer;
using progressive::Batch;
using progressive::Clock;
using progressive::Loader;
using progressive::Patch;
using progressive::Streams;

const std::string kDot = "  \u00b7  ";

void writeJson(const std::filesystem::path& path, const nlohmann::json& j) { sw::writeFile(path, j.dump()); }

// A header of 16 bytes: magic, a zero word, the entry count and another zero word. Entries start
// at byte 16, which the cut table further down relies on.
std::string tableBytes(const char* magic, std::uint32_t count) {
    std::string b(magic, 4);
    sw::appendU32(b, 0);
    sw::appendU32(b, count);
    sw::appendU32(b, 0);
    return b;
}

// One word per layer, and entry 0 belongs to layer 1. The low 24 bits are the colour; a top byte
// of zero says that the layer has no colour yet.
std::string layersBytes(const std::vector<std::uint32_t>& entries) {
    std::string b = tableBytes("PGPL", static_cast<std::uint32_t>(entries.size()));
    for (std::uint32_t e : entries) sw::appendU32(b, e);
    return b;
}

struct Emitter {
    std::uint32_t layer, flags;
    float r, g, b;
};
// Each entry is 24 bytes: layer, flags, three floats of radiance and a zero word.
std::string emissionBytes(const std::vector<Emitter>& entries) {
    std::string b = tableBytes("PGPE", static_cast<std::uint32_t>(entries.size()));
    for (const Emitter& e : entries) {
        sw::appendU32(b, e.layer);
        sw::appendU32(b, e.flags);
        sw::appendF32(b, e.r);
        sw::appendF32(b, e.g);
        sw::appendF32(b, e.b);
        sw::appendU32(b, 0);
    }
    return b;
}

// The face files have no header, so their length alone tells how many faces have been written.
std::string wordsBytes(const std::vector<std::uint32_t>& words) {
    std::string b;
    for (std::uint32_t w : words) sw::appendU32(b, w);
    return b;
}

// The face files for `faceWords`; normals are 3 words per face: (f, f + 1, f + 2) * 7.
void writeFaces(const std::filesystem::path& folder, const std::vector<std::uint32_t>& faceWords) {
    std::vector<std::uint32_t> normals;
    // Each normal word is unique, so a face read from the wrong position shows in its values.
    for (std::uint32_t f = 0; f < faceWords.size(); ++f) normals.insert(normals.end(), {7 * f, 7 * f + 1, 7 * f + 2});
    sw::writeFile(folder / "preview-faces.bin", wordsBytes(faceWords));
    sw::writeFile(folder / "preview-normals.bin", wordsBytes(normals));
}

// The counts say how far the other files may be read. faces is a number of faces, while layers and
// emission act as version numbers of their tables: a changed value makes the reader load the table
// again.
nlohmann::json progress(const std::string& run, double faces, double layers = 0, double emission = 0) {
    return {{"run", run}, {"faces", faces}, {"layers", layers}, {"emission", emission}};
}

std::shared_ptr<Streams> makeStreams(const std::filesystem::path& folder, std::size_t faces, std::uint32_t slots) {
    auto s = std::make_shared<Streams>();
    s->folder = folder;
    // Each face starts with its own colour, so a face that keeps the scene colour can be told from
    // one that took its neighbour's.
    for (std::size_t f = 0; f < faces; ++f) s->sceneColours.push_back(0x00A0A0A0u + static_cast<std::uint32_t>(f));
    s->faceWords.assign(faces, 0u);
    s->emissionSlots = slots;
    return s;
}

// The renderer's face buffers and material rows as a fake target sees them.
struct FakeTarget : progressive::PatchTarget {
    std::vector<std::uint32_t> colours, records, normals;
    std::map<std::uint32_t, progressive::EmissionSlotUpdate> slots;
    // Holds the accepted calls; a refused range throws before it is recorded.
    std::vector<std::pair<std::uint64_t, std::uint64_t>> calls;  // (first, count) of each face call
    std::size_t emissionCalls = 0;
    std::string failWith;

    explicit FakeTarget(std::size_t faces) : colours(faces), records(4 * faces), normals(3 * faces) {}
    void updateFaces(std::uint64_t first, std::uint64_t count, const std::uint32_t* c, const std::uint32_t* r,
                     const std::uint32_t* n) override {
        if (!failWith.empty()) throw std::runtime_error(failWith);
        // Stands for the renderer's own range check, and the failure test expects this very text
        // in the log.
        if (first + count > colours.size()) throw std::runtime_error("Progressive face range is outside the loaded scene");
        calls.emplace_back(first, count);
        // A null pointer leaves that buffer as it is. This lets a patch carry colours alone, or
        // records and normals without colours. Per face the copies are 4, 16 and 12 bytes.
        if (c) std::memcpy(colours.data() + first, c, 4 * count);
        if (r) std::memcpy(records.data() + 4 * first, r, 16 * count);
        if (n) std::memcpy(normals.data() + 3 * first, n, 12 * count);
    }
    void updateEmission(std::span<const progressive::EmissionSlotUpdate> updates) override {
        ++emissionCalls;
        // Keeps the latest update of a slot, so a slot that is freed later would read as dark
        // here.
        for (const auto& u : updates) slots[u.slot] = u;
    }
    // An arbitrary number that must come back as blends=5 in the result line.
    std::uint64_t blendCount() const override { return 5; }
};

// A preview scene folder with its stub (two emission slots), attach file and status file.
struct PreviewFixture {
    std::filesystem::path folder, session;
    std::unique_ptr<Asset> asset;
    StudioProject project;

    // Null for attachFile writes a complete default file, and an empty object writes none, for
    // tests that bring their own. With preview = false the scene keeps its materials.bin and loads
    // as a complete scene.
    explicit PreviewFixture(const std::string& name, nlohmann::json attachFile = nullptr, bool preview = true) {
        folder = test_support::freshFolder(name);
        session = folder / "session";
        std::filesystem::create_directories(session);
        sw::Scene s = sw::makeCubeScene();
        sw::writeScene(folder, s);
        if (preview) {
            // materials.bin would win over the stub, so it is removed before the asset is loaded
            // below.
            std::filesystem::remove(folder / "materials.bin");
            std::string stub = "PGPV";
            sw::appendU32(stub, 2);
            sw::appendU32(stub, 2);
            sw::writeFile(folder / "materials.preview", stub);
        }
        if (attachFile.is_null())
            attachFile = {{"format", "HalcyteProgressive"},   {"session", session.string()},
                          {"final", (folder / "final.pstudio").string()}, {"result", (folder / "done").string()},
                          {"status", (folder / "status.json").string()}, {"early", (folder / "early.pstudio").string()},
                          {"early_ready", (folder / "early.ready").string()}};
        if (!attachFile.empty()) writeJson(folder / "progressive.json", attachFile);
        asset = std::make_unique<Asset>(folder / "scene.pgr");
        project.scenePath = folder / "scene.pgr";
    }
};

// Covers which attach files are taken. The format must match in case, session must be a string and
// result must not be empty, while status may be absent. A complete scene attaches only with kind
// "early"; a preview needs no kind.
TEST(ProgressiveLoader, AttachFollowsTheAttachFile) {
    struct Case {
        const char* name;
        bool preview;
        std::function<void(nlohmann::json&)> change;
        bool attached, earlyKind;
    };
    const Case cases[] = {
        {"preview", true, [](nlohmann::json&) {}, true, false},
        {"format-case", true, [](nlohmann::json& j) { j["format"] = "halcyteProgressive"; }, false, false},
        {"no-status", true, [](nlohmann::json& j) { j.erase("status"); }, true, false},
        {"no-result", true, [](nlohmann::json& j) { j["result"] = ""; }, false, false},
        {"session-number", true, [](nlohmann::json& j) { j["session"] = 3; }, false, false},
        {"complete-not-early", false, [](nlohmann::json&) {}, false, false},
        {"complete-early", false, [](nlohmann::json& j) { j["kind"] = "early"; }, true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The fixture gets an empty object and writes no attach file, so the one written below is
        // the first the loader sees.
        PreviewFixture f(std::string("attach-") + c.name, nlohmann::json::object(), c.preview);
        nlohmann::json j = {{"format", "HalcyteProgressive"}, {"session", f.session.string()},
                            {"final", "f.pstudio"}, {"result", "r"}, {"status", "s.json"}};
        c.change(j);
        writeJson(f.folder / "progressive.json", j);
        Loader loader;
        EXPECT_EQ(loader.attach(f.project, *f.asset), c.attached);
        EXPECT_EQ(loader.attached, c.attached);
        EXPECT_EQ(loader.earlyKind, c.earlyKind);
        // Streams exist only for a preview. An early scene attaches to follow the status, and has
        // no preview files to read.
        EXPECT_EQ(static_cast<bool>(loader.streams), c.attached && c.preview);
    }
    // A complete scene without the attach file: nothing is read, and a folder of that name
    // (which could not be read as a file) makes no difference.
    PreviewFixture plain("attach-plain", nlohmann::json::object(), false);
    Loader loader;
    EXPECT_FALSE(loader.attach(plain.project, *plain.asset));
}

TEST(ProgressiveLoader, AttachKeepsThePreviewColoursAndSlots) {
    test_support::LogCapture log;
    PreviewFixture f("attach-streams");
    Loader loader;
    ASSERT_TRUE(loader.attach(f.project, *f.asset));
    ASSERT_TRUE(loader.streams);
    // The scene's own colours are kept because a face whose layer has no colour yet must fall back
    // to them.
    EXPECT_EQ(loader.streams->sceneColours, f.asset->faceColours);
    EXPECT_EQ(loader.streams->faceWords, std::vector<std::uint32_t>(12, 0));
    // Taken from the stub that the fixture wrote with two slots.
    EXPECT_EQ(loader.streams->emissionSlots, 2u);
    EXPECT_EQ(loader.earlyProject, f.folder / "early.pstudio");
    EXPECT_EQ(log.last("PROGRESSIVE ATTACH"), "PROGRESSIVE ATTACH session=" + f.session.string() + " faces=12");
}

// Checks the text and percentage for each stage, and the failure text for each way to end. The
// early column changes both the opening words and the closing phrase of a failure, since a
// different picture stays open.
TEST(ProgressiveLoader, StatusTextsFollowTheStageAndState) {
    const std::filesystem::path folder = test_support::freshFolder("status-texts");
    const std::filesystem::path session = folder / "session";
    std::filesystem::create_directories(session);
    struct Case {
        nlohmann::json status;  // null: no status file
        nlohmann::json counts;  // null: no preview-progress.json
        bool early;
        std::string text;
        int progress;
        std::string failure;
    };
    const nlohmann::json none = nullptr;
    // 3 of 8 is 37.5 percent, cut to 37. With 12 of 8 the bar is held at 100 although the text
    // shows the raw counts, and a total of 0 gives -1, which means no percentage, instead of a
    // division. "Cancelled" with a capital is not a known state, so the work counts as still
    // running.
    const Case cases[] = {
        {{{"stage", "materials"}}, {{"models", 3}, {"total", 8}}, false, "Preview" + kDot + "loading materials 3/8", 37, ""},
        {{{"stage", "materials"}}, {{"total", 8}}, false, "Preview" + kDot + "loading materials 0/8", 0, ""},
        {{{"stage", "materials"}}, {{"models", 12}, {"total", 8}}, false, "Preview" + kDot + "loading materials 12/8", 100, ""},
        {{{"stage", "materials"}}, {{"models", 3}, {"total", 0}}, false, "Preview" + kDot + "loading materials", -1, ""},
        {{{"stage", "textures"}}, none, false, "Preview" + kDot + "compressing textures", -1, ""},
        {{{"stage", "scene"}}, none, false, "Preview" + kDot + "finishing the scene", -1, ""},
        {none, none, false, "Preview" + kDot + "finishing the scene", -1, ""},
        {{{"stage", "textures"}}, none, true, "Finishing the scene" + kDot + "compressing textures", -1, ""},
        {{{"stage", "materials"}}, none, true, "Finishing the scene" + kDot + "normal / roughness maps and reflections", -1, ""},
        {{{"stage", 4}}, none, true, "Finishing the scene", -1, ""},
        {{{"state", "failed"}}, none, true, "", -1,
         "Scene preparation failed; the scene stays open without its last details."},
        {{{"state", "failed"}, {"message", "disk full"}}, none, false, "", -1,
         "Scene preparation failed: disk full; the preview stays open."},
        {{{"state", "cancelled"}}, none, false, "", -1, "Scene preparation was canceled; the preview stays open."},
        {{{"state", "Cancelled"}}, none, false, "Preview" + kDot + "finishing the scene", -1, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text + c.failure);
        // Both files are removed first, because a case with null expects no file and would
        // otherwise read the one left by the case before.
        std::filesystem::remove(folder / "status.json");
        std::filesystem::remove(folder / "preview-progress.json");
        if (!c.status.is_null()) writeJson(folder / "status.json", c.status);
        if (!c.counts.is_null()) writeJson(folder / "preview-progress.json", c.counts);
        const progressive::StatusCheck s = progressive::composeProgressiveStatus(folder / "status.json", folder, session, c.early);
        EXPECT_EQ(s.statusText, c.text);
        EXPECT_EQ(s.progress, c.progress);
        EXPECT_EQ(s.failed, !c.failure.empty());
        EXPECT_EQ(s.failureText, c.failure);
    }
    // The session folder gone with no status file: the helper gave up.
    std::filesystem::remove(folder / "status.json");
    // With the session folder still there, an absent status file reads as work in progress, as in
    // the table. Only together with the absent folder does it become a failure.
    const auto gone = progressive::composeProgressiveStatus(folder / "status.json", folder, folder / "missing", false);
    EXPECT_EQ(gone.failureText, "Scene preparation failed: the preparation folder was removed; the preview stays open.");
    // Half-written and non-object files read as absent.
    for (const char* bytes : {"{\"stage\":\"textu", "[1,2]", "", "\xff\xfe{}"}) {
        sw::writeFile(folder / "status.json", bytes);
        EXPECT_FALSE(progressive::readPreparationJson(folder / "status.json")) << bytes;
    }
    // A bad byte inside a string does not cost the whole file: it is replaced by U+FFFD, the three
    // bytes EF BF BD, and the message stays readable.
    sw::writeFile(folder / "status.json", "{\"message\":\"bad \xff byte\"}");
    EXPECT_EQ(progressive::jsonString(*progressive::readPreparationJson(folder / "status.json"), "message"),
              "bad \xef\xbf\xbd byte");
}

TEST(ProgressiveLoader, CountersAndTheUploadBudgetNeverOverflow) {
    // Counters: truncated, and every number a JSON file can hold maps to a defined integer.
    const struct {
        nlohmann::json value;
        std::uint64_t expected;
    } counters[] = {
        {3.9, 3}, {-5, 0}, {-0.5, 0}, {"12", 0}, {1e30, std::numeric_limits<std::uint64_t>::max()},
        {18446744073709551615.0, std::numeric_limits<std::uint64_t>::max()}, {9007199254740993ull, 9007199254740992ull},
        {nullptr, 0},
    };
    for (const auto& c : counters)
        EXPECT_EQ(progressive::jsonCounter({{"faces", c.value}}, "faces"), c.expected) << c.value.dump();
    // An absent key counts as 0, like a value of the wrong type.
    EXPECT_EQ(progressive::jsonCounter(nlohmann::json::object(), "faces"), 0u);

    // An empty optional means no limit, which "0", negative numbers and plain words all select; an
    // unset or empty variable gives 16 MiB. Leading blanks, a plus sign and text after the digits
    // are accepted, so "  +8x" is 8 MiB.
    const struct {
        std::optional<std::string> text;
        std::optional<std::uint64_t> bytes;
    } budgets[] = {
        {std::nullopt, 16ull << 20}, {"", 16ull << 20}, {"4", 4ull << 20}, {"  +8x", 8ull << 20},
        {"0", std::nullopt}, {"-3", std::nullopt}, {"abc", std::nullopt},
        {"123456789012345", 2147483647ull << 20},   // 15 characters: saturates at the 32-bit limit
        {"1234567890123456", std::nullopt},          // 16 characters do not fit the buffer
        {"4096", 4096ull << 20},                     // 4 GiB: beyond 32 bits of bytes
    };
    for (const auto& b : budgets)
        EXPECT_EQ(progressive::uploadBudgetFromText(b.text), b.bytes) << b.text.value_or("(unset)");
}

TEST(ProgressiveLoader, PreviewReadPatchesColoursRecordsAndNormals) {
    const std::filesystem::path folder = test_support::freshFolder("preview-read");
    auto s = makeStreams(folder, 6, 2);
    // The progress file below names the same run. A different name would free the mapped slot
    // before the faces are read.
    s->run = "r1";  // the same run: the mapped slot stays
    s->slotMap = {{3, 5}};
    // Layer 1 coloured, layer 2 not yet (top byte zero), layer 3 coloured.
    sw::writeFile(folder / "preview-layers.bin", layersBytes({0xFF123456u, 0x00FF0000u, 0x01ABCDEFu}));
    // A word holds the layer in its low bits and flags in the high ones. Six faces are in the
    // file, but the first progress file announces four, and the reader must stop there.
    writeFaces(folder, {1, 2, 3 | 0x10000000u, 3 | 0xC0000000u, 0, 7});
    writeJson(folder / "preview-progress.json", progress("r1", 4, 1));
    Batch b = s->readNext();
    EXPECT_TRUE(b.changed);
    EXPECT_EQ(b.facesRead, 4u);
    EXPECT_EQ(b.patched, 4u);
    // Colours travel in a patch of their own, since a new table can recolour faces whose records
    // do not change.
    ASSERT_EQ(b.patches.size(), 2u);
    // Face 1 is on layer 2, whose top byte is zero, so it keeps its scene colour A0A0A1. The
    // others take the table's colour with the top byte removed.
    EXPECT_EQ(b.patches[0].colours, (std::vector<std::uint32_t>{0x123456u, 0x00A0A0A1u, 0xABCDEFu, 0xABCDEFu}));
    const Patch& faces = b.patches[1];
    EXPECT_EQ(faces.first, 0u);
    EXPECT_EQ(faces.count, 4u);
    // The glass bit stays beside slot 5; bits 30 and 31 are not record flags.
    EXPECT_EQ(faces.records, (std::vector<std::uint32_t>{0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x10000005u, 0, 0, 0, 5}));
    // Third word of face 3: 7 * 3 + 2 = 23.
    EXPECT_EQ(faces.normals[3 * 3 + 2], 7u * 3 + 2);

    // Nothing new: an unchanged read; then "faces" beyond the scene reads up to its end, and
    // a new layer table recolours every face read.
    EXPECT_FALSE(s->readNext().changed);
    sw::writeFile(folder / "preview-layers.bin", layersBytes({0x01000001u, 0x01000002u}));
    // 1000 faces are announced for a scene of 6, so the read ends at 6.
    writeJson(folder / "preview-progress.json", progress("r1", 1000, 2));
    b = s->readNext();
    EXPECT_EQ(b.facesRead, 6u);
    ASSERT_EQ(b.patches.size(), 2u);
    EXPECT_EQ(b.patches[0].first, 0u);
    // The new table has two entries, so layer 3 has no colour any more and faces 2 and 3 return to
    // their scene colours. Face 4 is on layer 0 and face 5 on layer 7, which have none either.
    EXPECT_EQ(b.patches[0].colours,
              (std::vector<std::uint32_t>{1, 2, 0x00A0A0A2u, 0x00A0A0A3u, 0x00A0A0A4u, 0x00A0A0A5u}));
    // Faces 0 to 3 were read before; records and normals are sent for the new ones, from face 4
    // on.
    EXPECT_EQ(b.patches[1].first, 4u);

    // A table that is not whole yet is read again next time.
    sw::writeFile(folder / "preview-layers.bin", layersBytes({1, 2, 3}).substr(0, 20));
    writeJson(folder / "preview-progress.json", progress("r1", 6, 3));
    EXPECT_FALSE(s->readNext().changed);
    // The version advances only after a whole table was read. If it moved to 3 here, the next read
    // would see nothing new and the colours would not arrive.
    EXPECT_EQ(s->layersVersion, 2u);
    sw::writeFile(folder / "preview-layers.bin", layersBytes({0x01000009u}));
    EXPECT_TRUE(s->readNext().changed);
    EXPECT_EQ(s->layersVersion, 3u);
}

// A slot is a material row of the renderer, numbered from 2, after row 0 and the single preview
// layer. Slots are handed out in file order until the scene's number is used up, then returned
// when a new run starts.
TEST(ProgressiveLoader, EmittersTakeSlotsInTheOrderTheyAppear) {
    test_support::LogCapture log;
    const std::filesystem::path folder = test_support::freshFolder("preview-emitters");
    // Valid flags 0x81; 0x11 and 0x00 skipped; -0 used; -1 and NaN skipped; layer 0 skipped.
    const float nan = std::numeric_limits<float>::quiet_NaN();
    // Two slots are free and three entries are valid: layer 7 takes slot 2, layer 4 takes slot 3
    // and layer 9 gets none. It is counted as beyond_slots, not treated as an error.
    sw::writeFile(folder / "preview-emission.bin",
                  emissionBytes({{7, 0x81, 1, 2, 3}, {5, 0x11, 1, 1, 1}, {5, 0x00, 1, 1, 1}, {4, 1, -0.0f, 0, 0},
                                 {6, 1, -1, 0, 0}, {6, 1, nan, 0, 0}, {0, 1, 1, 1, 1}, {9, 1, 1, 1, 1}}));
    writeJson(folder / "preview-progress.json", progress("r", 0, 0, 1));
    auto s = makeStreams(folder, 4, 2);
    Batch b = s->readNext();
    EXPECT_TRUE(b.changed);
    ASSERT_EQ(b.patches.size(), 1u);
    const auto& u = b.patches[0].slotUpdates;
    ASSERT_EQ(u.size(), 2u);
    EXPECT_EQ(u[0].slot, 2u);
    EXPECT_EQ(u[0].flags, 0x81u);
    EXPECT_EQ(u[0].radiance[2], 3.0f);
    EXPECT_EQ(u[1].slot, 3u);
    // The map is sorted by layer, so layer 4 stands first although it got its slot second.
    EXPECT_EQ(s->slotMap, (std::vector<std::pair<std::uint32_t, std::uint32_t>>{{4, 3}, {7, 2}}));
    EXPECT_EQ(log.last("PROGRESSIVE EMISSION"), "PROGRESSIVE EMISSION emitters=2 slots=2/2 new=2 beyond_slots=1");

    // A new run frees every slot first, then reads the faces from 0.
    writeFaces(folder, {7, 4, 1, 1});
    // The changed run name alone starts the reset; this file also announces no emission table, so
    // no slot is given out again.
    writeJson(folder / "preview-progress.json", progress("r2", 4));
    b = s->readNext();
    ASSERT_EQ(b.patches.size(), 3u);
    // Freed slots are sent to the renderer with zero radiance. Forgetting them in the map alone
    // would leave the old lights in its material rows.
    ASSERT_EQ(b.patches[0].slotUpdates.size(), 2u);
    EXPECT_EQ(b.patches[0].slotUpdates[0].slot, 3u);  // map order: layer 4 first
    EXPECT_EQ(b.patches[0].slotUpdates[1].slot, 2u);
    EXPECT_EQ(b.patches[0].slotUpdates[1].radiance[0], 0.0f);
    EXPECT_TRUE(s->slotMap.empty());
    EXPECT_EQ(b.patches[2].first, 0u);
    // Word 3 is the slot; 0 says that the face emits nothing. This is face 0 on layer 7, which had
    // slot 2 in the run before.
    EXPECT_EQ(b.patches[2].records[3], 0u);  // layer 7 has no slot any more
}

// Faces read before their emitter was known have no slot in their records. When the emitter
// arrives, their records must be built again from the words kept in the streams.
TEST(ProgressiveLoader, ALateEmitterRepatchesTheFacesReadBefore) {
    const std::filesystem::path folder = test_support::freshFolder("preview-late-emitter");
    std::vector<std::uint32_t> words(2000, 1);
    words[10] = 4 | 0x20000000u;
    words[700] = 4;
    words[1500] = 4;  // not read yet when the emitter arrives
    writeFaces(folder, words);
    // The first read stops at face 1000, between the two later emitting faces.
    writeJson(folder / "preview-progress.json", progress("r", 1000));
    auto s = makeStreams(folder, 2000, 4);
    ASSERT_TRUE(s->readNext().changed);
    sw::writeFile(folder / "preview-emission.bin", emissionBytes({{4, 1, 5, 5, 5}}));
    writeJson(folder / "preview-progress.json", progress("r", 2000, 0, 1));
    const Batch b = s->readNext();
    // Slot updates, the re-patch of faces 10..700, the colours and the new faces.
    ASSERT_EQ(b.patches.size(), 4u);
    const Patch& repatch = b.patches[1];
    EXPECT_EQ(repatch.first, 10u);
    // One range spans the first to the last affected face: 700 - 10 + 1 = 691. It is a single
    // upload, so the faces between are sent as well, with the records they already had.
    EXPECT_EQ(repatch.count, 691u);
    // Colours and normals do not depend on the slot and stay out of the patch.
    EXPECT_TRUE(repatch.colours.empty() && repatch.normals.empty());
    // The flag of face 10 is kept beside its new slot 2.
    EXPECT_EQ(repatch.records[3], 0x20000002u);
    // Face 11 is on layer 1 and lies between the emitters; its slot word stays 0.
    EXPECT_EQ(repatch.records[4 * 1 + 3], 0u);
    // Entry 690 is face 10 + 690 = 700, the last of the range.
    EXPECT_EQ(repatch.records[4 * 690 + 3], 2u);
    // This patch starts at face 1000, so entry 500 is face 1500. It needs no second patch, since
    // the emitter is known when it is read.
    EXPECT_EQ(b.patches[3].records[4 * 500 + 3], 2u);  // face 1500 in the new faces
}

// One read can half succeed. The layer table is whole and the face files are short, so the new
// colours must go out for the two faces already known and the count must stay at 2.
TEST(ProgressiveLoader, AFailedFaceReadKeepsTheRecolourOfFacesReadBefore) {
    const std::filesystem::path folder = test_support::freshFolder("preview-short-faces");
    writeFaces(folder, {1, 1, 2, 2});
    writeJson(folder / "preview-progress.json", progress("r", 2));
    auto s = makeStreams(folder, 8, 2);
    ASSERT_TRUE(s->readNext().changed);
    // The helper announces 8 faces while the files hold 4, and a layer table arrives.
    sw::writeFile(folder / "preview-layers.bin", layersBytes({0x01000011u, 0x01000022u}));
    writeJson(folder / "preview-progress.json", progress("r", 8, 1));
    const Batch b = s->readNext();
    EXPECT_EQ(b.facesRead, 2u);
    ASSERT_EQ(b.patches.size(), 1u);
    EXPECT_EQ(b.patches[0].colours, (std::vector<std::uint32_t>{0x11, 0x11}));
    writeFaces(folder, {1, 1, 2, 2, 2, 2, 2, 2});
    // The progress file has not changed. The read is tried again because the announced 8 faces had
    // not been reached.
    EXPECT_EQ(s->readNext().facesRead, 8u);
}

// A loader with a pending batch, for the application steps.
struct PollFixture {
    Loader loader;
    Clock::time_point now = Clock::time_point{} + std::chrono::hours(1);
    PollFixture() {
        // Set by hand: these tests give the loader a batch without an attach file, and poll
        // reports nothing while it is not attached.
        loader.attached = true;
        // The clock refers to this fixture through its pointer, so a fixture must not be copied or
        // moved while its loader is used.
        loader.clock = [this] { return now; };
        loader.nextStatusCheck = now + std::chrono::hours(1);  // no status checks here
    }
    // Puts a batch in place as if a background read had just finished. The position inside it and
    // the step count start again, or the next batch would begin in the middle.
    void take(Batch batch) {
        loader.pending = std::move(batch);
        loader.patchIndex = loader.patchOffset = 0;
        loader.steps = 0;
    }
};

// Sizes that the budget counts: 4 bytes per face for colours, and 16 + 12 = 28 for records with
// normals.
Patch facePatch(std::uint64_t first, std::uint64_t count, bool colours, bool recordsAndNormals) {
    Patch p;
    p.first = first;
    p.count = count;
    if (colours) p.colours.assign(count, 0x123456u);
    if (recordsAndNormals) {
        p.records.assign(4 * count, 0u);
        p.normals.assign(3 * count, 9u);
    }
    return p;
}

TEST(ProgressiveLoader, TheUploadBudgetSplitsABatchOverPolls) {
    test_support::LogCapture log;
    struct Case {
        const char* budget;
        std::vector<Patch> patches;
        std::vector<std::vector<std::pair<std::uint64_t, std::uint64_t>>> callsPerPoll;
    };
    // 16 MiB is 16,777,216 bytes. At 28 bytes per face 599,186 faces fit, and this patch has one
    // more; at 4 bytes per face exactly 4,194,304 colours fit.
    const std::uint64_t big = 599187, colours = 4194304;
    std::vector<Case> cases;
    // After 599,186 faces 8 bytes are left. That is less than one face, but a poll with budget
    // left sends at least one, so the last face goes in the same poll and the budget is passed
    // slightly.
    cases.push_back({nullptr, {facePatch(0, big, false, true)}, {{{0, 599186}, {599186, 1}}}});
    // The colours use the budget to the last byte, so the second patch waits for the next poll.
    cases.push_back({nullptr,
                     {facePatch(0, colours, true, false), facePatch(0, 10, false, true)},
                     {{{0, colours}}, {{0, 10}}}});
    // 1 MiB gives 37,449 faces and a rest of 4 bytes, which allows one more. The next poll starts
    // at 37,450 and sends the remaining 2,550.
    cases.push_back({"1", {facePatch(0, 40000, false, true)}, {{{0, 37449}, {37449, 1}}, {{37450, 2550}}}});
    // "0" lifts the limit, so both patches go out in one poll.
    cases.push_back({"0", {facePatch(0, colours, true, false), facePatch(0, big, false, true)},
                     {{{0, colours}, {0, big}}}});
    for (const Case& c : cases) {
        SCOPED_TRACE(c.budget ? c.budget : "default");
        scene_test::ScopedSwitch sw("HALCYTE_PROGRESSIVE_UPLOAD_MB", c.budget);
        PollFixture f;
        FakeTarget target(colours);
        Batch batch;
        batch.changed = true;
        batch.facesRead = 77;
        batch.patches = c.patches;
        f.take(std::move(batch));
        for (const auto& expected : c.callsPerPoll) {
            // Cleared before each poll, so the comparison also shows where one poll ends and the
            // next begins.
            target.calls.clear();
            f.loader.poll(target);
            EXPECT_EQ(target.calls, expected);
        }
        // The batch is released, and its face count taken over, only after its last part was sent.
        EXPECT_FALSE(f.loader.pending);
        EXPECT_EQ(f.loader.facesApplied, 77u);
        // rfind with position 0 tests the start of the line. The text stops before the upload
        // time, which is measured and differs between runs.
        EXPECT_EQ(log.last("PROGRESSIVE FACES applied=").rfind("PROGRESSIVE FACES applied=77 patched=0 read_ms=0 upload_ms=", 0), 0u);
        EXPECT_NE(log.last("PROGRESSIVE FACES applied=").find(" steps=" + std::to_string(c.callsPerPoll.size()) + " "),
                  std::string::npos);
    }
}

TEST(ProgressiveLoader, SlotOnlyBatchesAndFailuresOfTheTarget) {
    test_support::LogCapture log;
    PollFixture f;
    FakeTarget target(4);
    f.loader.facesApplied = 12;
    Batch slotsOnly;
    slotsOnly.changed = true;
    Patch p;
    // Slot 2 with radiance 1, 2, 3 and flags 1; the patch has no faces at all.
    p.slotUpdates = {{2, {1, 2, 3}, 1}};
    slotsOnly.patches = {p};
    f.take(slotsOnly);
    f.loader.poll(target);
    EXPECT_EQ(target.emissionCalls, 1u);
    // A batch without faces must not set the applied count back: 12 stays from before.
    EXPECT_EQ(log.count("PROGRESSIVE FACES applied=12 patched=0 "), 1u);

    // A range the renderer refuses: one failure line, the loader detaches, nothing more is reported.
    Batch outside;
    outside.changed = true;
    // Faces 2 to 6 on a target of 4, so the target throws out of the upload.
    outside.patches = {facePatch(2, 5, true, false)};
    f.take(outside);
    f.loader.poll(target);
    EXPECT_EQ(log.all("PROGRESSIVE FACES failed: "),
              std::vector<std::string>{"PROGRESSIVE FACES failed: Progressive face range is outside the loaded scene"});
    EXPECT_FALSE(f.loader.attached);
    EXPECT_FALSE(f.loader.pending);
    // Past the time set for the next status check, so the empty report comes from the detached
    // loader and not from a check that was not due.
    f.now += std::chrono::hours(2);
    const progressive::Report after = f.loader.poll(target);
    EXPECT_TRUE(after.statusText.empty() && !after.finalProject && after.failureText.empty());
}

// Polls every 250 ms of the fake clock, letting a started read finish between polls.
progressive::Report pollOnce(PollFixture& f, FakeTarget& target) {
    f.now += std::chrono::milliseconds(2100);
    progressive::Report r = f.loader.poll(target);
    // Waits for the background read without taking its result, so the next poll finds it finished
    // and the order of events does not depend on the machine. A preview change therefore needs two
    // calls: one starts the read, the next applies it.
    if (f.loader.pendingRead.valid()) f.loader.pendingRead.wait();
    return r;
}

TEST(ProgressiveLoader, PollPatchesThePreviewAndReportsTheScenesOnce) {
    scene_test::ScopedSwitch budget("HALCYTE_PROGRESSIVE_UPLOAD_MB", nullptr);
    test_support::LogCapture log;
    PreviewFixture fix("poll-preview");
    PollFixture f;
    ASSERT_TRUE(f.loader.attach(fix.project, *fix.asset));
    // Set again after attach, so that the polls follow the fixture's time whatever attach left in
    // the loader.
    f.loader.clock = [&f] { return f.now; };
    FakeTarget target(12);
    writeJson(fix.folder / "status.json", {{"stage", "materials"}});
    sw::writeFile(fix.folder / "preview-layers.bin", layersBytes({0x01FF0000u, 0x0100FF00u}));
    sw::writeFile(fix.folder / "preview-emission.bin", emissionBytes({{2, 1, 4, 4, 4}}));
    // All 12 faces are on layer 2, which has a colour and an emitter in the files above.
    writeFaces(fix.folder, std::vector<std::uint32_t>(12, 2));
    nlohmann::json p = progress("run", 12, 1, 1);
    p["models"] = 3;
    p["total"] = 8;
    writeJson(fix.folder / "preview-progress.json", p);
    // Status and read share this poll: the text is ready at once, while the faces arrive with the
    // next call.
    progressive::Report r = pollOnce(f, target);
    EXPECT_EQ(r.statusText, "Preview" + kDot + "loading materials 3/8");
    EXPECT_EQ(r.progress, 37);
    r = pollOnce(f, target);
    EXPECT_EQ(r.patched, 12u);
    EXPECT_EQ(target.colours, std::vector<std::uint32_t>(12, 0x00FF00u));
    // This is the emitter's slot, the first one given out, and not the number of the layer, which
    // happens to be 2 as well.
    EXPECT_EQ(target.records[3], 2u);
    EXPECT_EQ(target.slots.at(2).radiance[0], 4.0f);
    EXPECT_EQ(log.count("PROGRESSIVE FACES applied=12 patched=12 "), 1u);

    // The early scene, then the final scene: each reported once.
    sw::writeFile(fix.folder / "early.pstudio", "{}");
    // An empty marker is enough. It is written after the project file, so a project is not
    // reported while it is still being written; the final scene follows the same order.
    sw::writeFile(fix.folder / "early.ready", "");
    r = pollOnce(f, target);
    EXPECT_EQ(r.earlyProject, fix.folder / "early.pstudio");
    // The marker is still there, so the loader has to remember that it reported the early scene.
    EXPECT_FALSE(pollOnce(f, target).earlyProject);
    sw::writeFile(fix.folder / "final.pstudio", "{}");
    sw::writeFile(fix.folder / "done", "");
    r = pollOnce(f, target);
    EXPECT_EQ(r.finalProject, fix.folder / "final.pstudio");
    // The final scene ends the preview, so no progress text may stay beside it.
    EXPECT_TRUE(r.statusText.empty());
    EXPECT_EQ(log.last("PROGRESSIVE RESULT"), "PROGRESSIVE RESULT faces_applied=12 blends=5");
    r = pollOnce(f, target);
    EXPECT_FALSE(r.finalProject);
    EXPECT_TRUE(r.statusText.empty());
}

TEST(ProgressiveLoader, FailureIsReportedOnceAndEarlyScenesNeverRead) {
    test_support::LogCapture log;
    PreviewFixture fix("poll-early-kind", nlohmann::json::object(), false);
    writeJson(fix.folder / "progressive.json", {{"format", "HalcyteProgressive"}, {"session", fix.session.string()},
                                                {"final", "f"}, {"result", "r"}, {"kind", "early"},
                                                {"status", (fix.folder / "status.json").string()}});
    PollFixture f;
    ASSERT_TRUE(f.loader.attach(fix.project, *fix.asset));
    f.loader.clock = [&f] { return f.now; };
    FakeTarget target(12);
    writeJson(fix.folder / "status.json", {{"stage", "textures"}});
    progressive::Report r = pollOnce(f, target);
    EXPECT_EQ(r.statusText, "Finishing the scene" + kDot + "compressing textures");
    // No streams exist for a complete scene, so a poll checks the status and starts no read.
    EXPECT_FALSE(f.loader.pendingRead.valid());
    // Between checks the cached text is handed out.
    f.now += std::chrono::milliseconds(100);
    EXPECT_EQ(f.loader.poll(target).statusText, r.statusText);
    writeJson(fix.folder / "status.json", {{"state", "cancelled"}});
    r = pollOnce(f, target);
    EXPECT_EQ(r.failureText, "Scene preparation was canceled; the scene stays open without its last details.");
    // The status file still says cancelled, but the failure was handed out once and the loader
    // reports nothing after it.
    r = pollOnce(f, target);
    EXPECT_TRUE(r.failureText.empty() && r.statusText.empty());
    EXPECT_EQ(log.count("PROGRESSIVE EARLY ATTACH session="), 1u);
}

}  // namespace
