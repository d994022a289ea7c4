// What counts as a change between two undo snapshots, and how undo values are taken, copied
// and cleared key by key.
#include "ui/states/undo_snapshot.h"

#include <gtest/gtest.h>

#include <bit>
#include <functional>
#include <limits>
#include <string>

namespace {

// A NaN is unequal to itself as a float but equal to itself bit for bit, so it shows which of the
// two comparisons a key uses.
constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();

// The card starts with a post look, so the edits below can dereference `viewOverrides.post`
// without creating it first.
CameraBookmark card(const std::string& name) {
    CameraBookmark c;
    c.name = name;
    c.viewOverrides.post = LightingSettings{};
    return c;
}

CameraGroup group(const std::string& name) {
    CameraGroup g;
    g.name = name;
    g.sceneState = "Day";
    return g;
}

// A snapshot with a card, a group, a light value and a scene state in place.
UndoSnapshot baseSnapshot() {
    UndoSnapshot s;
    // With a NaN here, even the case that changes nothing passes only if settings are compared by
    // their bits.
    s.settings[5] = kNaN;
    s.parts.cameraCards = shareList<CameraBookmark>({card("Front"), card("Back")});
    s.parts.cameraGroups = shareList<CameraGroup>({group("Outside")});
    LightOverride light;
    // Lights compare as floats, so this NaN makes a copied light list differ from its source,
    // while a shared one stays equal.
    light.sunSize = kNaN;
    s.parts.lightLister = shareList<LightOverride>({light});
    SceneState state;
    state.name = "Day";
    // A scene state's block compares by bits, so copying the list with this NaN in it is no
    // change.
    state.lighting[7] = kNaN;
    s.parts.sceneStates.states = shareList<SceneState>({state});
    s.parts.sceneStates.active = 0;
    StateSets sets;
    sets.masters.resize(1);
    sets.masters[0].name = "Day";
    s.parts.sceneStates.sets = std::make_shared<const StateSets>(sets);
    return s;
}

// Puts a new list in place of the shared one rather than changing it, since the other snapshot
// still points to the old one. Even an edit that does nothing therefore gives a different pointer
// and forces a comparison of the elements.
template <class T, class Edit>
void editList(SharedList<T>& list, Edit edit) {
    std::vector<T> copy = *list;
    edit(copy);
    list = shareList(std::move(copy));
}

// `keys` is the exact expected result, order included. `includeCameraView` decides whether key 264
// is looked at.
struct DiffCase {
    const char* name;
    std::function<void(UndoSnapshot&)> edit;
    bool includeCameraView;
    std::vector<int> keys;
};

TEST(UndoSnapshotDiff, FollowsTheComparisonRuleOfEachKey) {
    const std::vector<DiffCase> cases = {
        {"nothing changed, a NaN word stays equal", [](UndoSnapshot&) {}, true, {}},
        {"+0 to -0 is a change", [](UndoSnapshot& s) { s.settings[0] = -0.0f; }, false, {0}},
        {"roll with the view", [](UndoSnapshot& s) { s.parts.cameraRoll = s.parts.cameraView.roll = 0.25f; }, true,
         {263, 264}},
        {"roll without the view", [](UndoSnapshot& s) { s.parts.cameraRoll = s.parts.cameraView.roll = 0.25f; },
         false, {263}},
        {"a roll of -0 is a change of the roll, not of the view",
         [](UndoSnapshot& s) { s.parts.cameraRoll = s.parts.cameraView.roll = -0.0f; }, true, {263}},
        {"a NaN camera float differs from itself", [](UndoSnapshot& s) { s.parts.cameraView.azimuth = kNaN; }, true,
         {264}},
        {"a NaN camera float is not looked at without the view",
         [](UndoSnapshot& s) { s.parts.cameraView.azimuth = kNaN; }, false, {}},
        {"words and parts ascending",
         [](UndoSnapshot& s) {
             // The edits are made out of order, 262 before 8, to show that the result is sorted by
             // key and not by the time of the change. The three parts follow the words as 265, 272
             // and 273.
             s.settings[262] = 0.123f;
             s.settings[8] = 0.123f;
             s.parts.exposureNone = true;
             s.parts.hiddenObjects = shareList<std::uint32_t>({3, 9});
             s.parts.sunPosition.hour = 12.0f;
         },
         false, {8, 262, 265, 272, 273}},
        {"a group's collapsed flag is not an edit",
         [](UndoSnapshot& s) { editList(s.parts.cameraGroups, [](auto& g) { g[0].collapsed = true; }); }, false, {}},
        {"a group's state name is",
         [](UndoSnapshot& s) { editList(s.parts.cameraGroups, [](auto& g) { g[0].materialsState = "Clay"; }); },
         false, {276}},
        {"a card's thumbnail is not compared",
         [](UndoSnapshot& s) { editList(s.parts.cameraCards, [](auto& c) { c[1].thumbnailPng = {1, 2, 3}; }); },
         false, {}},
        {"a post word of a card's look",
         [](UndoSnapshot& s) { editList(s.parts.cameraCards, [](auto& c) { (*c[0].viewOverrides.post)[36] = 1; }); },
         false, {270}},
        {"a camera-exposure word of a card's look",
         [](UndoSnapshot& s) { editList(s.parts.cameraCards, [](auto& c) { (*c[0].viewOverrides.post)[61] = 50; }); },
         false, {270}},
        {"a word outside the card look's post words",
         [](UndoSnapshot& s) { editList(s.parts.cameraCards, [](auto& c) { (*c[0].viewOverrides.post)[1] = 9; }); },
         false, {}},
        {"a card look's environment part appears",
         [](UndoSnapshot& s) { editList(s.parts.cameraCards, [](auto& c) { c[0].viewOverrides.environment = ViewLook{}; }); },
         false, {270}},
        {"a card's host id",
         [](UndoSnapshot& s) { editList(s.parts.cameraCards, [](auto& c) { c[0].hostId = "h1"; }); }, false, {270}},
        {"a copied light list holding a NaN differs",
         [](UndoSnapshot& s) { editList(s.parts.lightLister, [](auto&) {}); }, false, {267}},
        {"a copied scene-state list compares its blocks bit for bit",
         [](UndoSnapshot& s) { editList(s.parts.sceneStates.states, [](auto&) {}); }, false, {}},
        {"a scene state's name",
         [](UndoSnapshot& s) { editList(s.parts.sceneStates.states, [](auto& v) { v[0].name = "Night"; }); }, false,
         {269}},
        {"the active whole state", [](UndoSnapshot& s) { s.parts.sceneStates.active = -1; }, false, {269}},
        {"the state sets", [](UndoSnapshot& s) {
             // The sets are held as shared const data, so the record is copied, renamed and put
             // back as a new one.
             StateSets sets = *s.parts.sceneStates.sets;
             sets.masters[0].name = "Dusk";
             s.parts.sceneStates.sets = std::make_shared<const StateSets>(std::move(sets));
         }, false,
         {269}},
        {"a copied state sets record compares by its content",
         [](UndoSnapshot& s) { s.parts.sceneStates.sets = std::make_shared<const StateSets>(*s.parts.sceneStates.sets); },
         false, {}},
        {"the active look's post part",
         [](UndoSnapshot& s) { s.parts.activeLook.look.post = LightingSettings{}; }, false, {277}},
        {"the render settings and the transforms",
         [](UndoSnapshot& s) {
             s.parts.renderSettings.dlssQuality = 3;
             // Transforms are also shared const data, so a new record replaces the old one instead
             // of being edited in place.
             TransformOverrides t;
             t.set("wall", {1, 0, 0, 2, 0, 1, 0, 0, 0, 0, 1, 0});
             s.parts.transforms = std::make_shared<const TransformOverrides>(t);
         },
         false, {266, 274}},
    };
    for (const DiffCase& c : cases) {
        const UndoSnapshot before = baseSnapshot();
        // `after` must be copied from `before`. A second call of baseSnapshot() would build its
        // own lists, and the light list with its NaN would then show up as 267 in every case.
        UndoSnapshot after = before;
        c.edit(after);
        EXPECT_EQ(diffUndoSnapshots(before, after, c.includeCameraView), c.keys) << c.name;
    }
}

TEST(UndoSnapshotDiff, TakesASharedListAsEqualWithoutComparingIt) {
    // The light list holds a NaN, so a comparison of its elements would find a change.
    const UndoSnapshot before = baseSnapshot();
    const UndoSnapshot after = before;
    // Compares the pointers. If the lists were not shared, the check below would no longer test
    // the shortcut.
    ASSERT_EQ(before.parts.lightLister, after.parts.lightLister);
    EXPECT_TRUE(diffUndoSnapshots(before, after, true).empty());
}

// Three rules meet here: a card's thumbnail is ignored, its camera compares as floats, and the
// post words of a look compare by bits.
TEST(UndoSnapshotCompare, ComparesCardsAndLooksByTheirOwnRules) {
    CameraBookmark a = card("Front");
    CameraBookmark b = a;
    b.thumbnailPng = {7};
    EXPECT_TRUE(sameCameraCard(a, b));
    // Both cards get the same NaN, so a comparison by bits would call them equal. The thumbnails
    // still differ as well, but the check above has shown that this alone changes nothing.
    b.camera.focus.z = kNaN;
    a.camera.focus.z = kNaN;
    EXPECT_FALSE(sameCameraCard(a, b));  // a card's camera compares as the live view does

    ViewOverrides x, y;
    y.post = LightingSettings{};
    // One look has a post part and the other has none. That is a difference in itself, even though
    // the part holds just default values.
    EXPECT_FALSE(sameViewOverrides(x, y));
    x.post = LightingSettings{};
    (*x.post)[4] = 1;  // the sun azimuth is not a post word
    EXPECT_TRUE(sameViewOverrides(x, y));
    (*x.post)[200] = -0.0f;
    (*y.post)[200] = 0.0f;
    // -0 and +0 are equal as floats, so the result is false because the words are compared by
    // their bits.
    EXPECT_FALSE(sameViewOverrides(x, y));
}

// A value set records which keys it holds apart from the values themselves. A part at its default
// can thus mean "held and default" or "not held", and `has` tells the two apart.
TEST(UndoValues, CaptureCopyAndEraseKeepEachKeysPresence) {
    UndoSnapshot snapshot = baseSnapshot();
    snapshot.settings[0] = 1.5f;
    snapshot.parts.exposureNone = true;

    // Key 0 is given twice but stored once. Keys 270 and 272 are parts, so they add nothing to
    // `words`, and its size stays 1.
    UndoValues values = captureUndoValues(snapshot, {0, 270, 0, 272});
    EXPECT_EQ(values.words.size(), 1u);
    EXPECT_EQ(values.words.at(0), std::bit_cast<std::uint32_t>(1.5f));
    EXPECT_TRUE(values.has(0));
    EXPECT_TRUE(values.has(270));
    EXPECT_TRUE(values.has(272));
    EXPECT_FALSE(values.has(1));
    EXPECT_FALSE(values.has(267));
    EXPECT_EQ(values.parts.cameraCards, snapshot.parts.cameraCards);  // shared, not copied
    EXPECT_TRUE(values.parts.exposureNone);

    values.erase(270);
    values.erase(0);
    EXPECT_FALSE(values.has(270));
    // An erased list goes back to an empty list and not to a null pointer, so it can still be read
    // without a check.
    EXPECT_TRUE(values.parts.cameraCards->empty());
    EXPECT_FALSE(values.has(0));
    EXPECT_TRUE(values.has(272));

    // A word comes over only when the source holds it; a part comes over with its presence.
    UndoValues destination = captureUndoValues(baseSnapshot(), {5, 6, 267});
    UndoValues source = captureUndoValues(snapshot, {0, 272});
    // The source holds 0 and 272. Word 0 is added. Word 5 is missing from the source, so the
    // destination keeps its own. Part 267 is missing too, but a part takes over the absence and is
    // cleared. Part 272 arrives with its flag, and key 6, which is not in the loop, stays as it
    // was.
    for (int key : {0, 5, 267, 272}) copyUndoValue(destination, source, key);
    EXPECT_EQ(destination.words.at(0), std::bit_cast<std::uint32_t>(1.5f));
    EXPECT_TRUE(destination.has(5));
    EXPECT_TRUE(destination.has(6));
    EXPECT_FALSE(destination.has(267));
    EXPECT_TRUE(destination.parts.lightLister->empty());
    EXPECT_TRUE(destination.has(272));
    EXPECT_TRUE(destination.parts.exposureNone);
}

TEST(UndoValues, CopiesOneSnapshotKeyAtATime) {
    const UndoSnapshot source = baseSnapshot();
    UndoSnapshot destination;
    copySnapshotKey(destination, source, 5);
    copySnapshotKey(destination, source, undo_key::kCameraGroups);
    // Compared as bits, because a NaN would fail a float comparison even after a correct copy.
    EXPECT_EQ(std::bit_cast<std::uint32_t>(destination.settings[5]), std::bit_cast<std::uint32_t>(kNaN));
    EXPECT_EQ(destination.parts.cameraGroups, source.parts.cameraGroups);
    EXPECT_TRUE(destination.parts.cameraCards->empty());
    // What is left is what was not copied: lights 267, scene states 269 and cards 270. Key 5 is
    // gone because its NaN has the same bits on both sides, and the groups because both sides now
    // share one list.
    EXPECT_EQ(diffUndoSnapshots(destination, source, true), (std::vector<int>{267, 269, 270}));
}

}  // namespace
