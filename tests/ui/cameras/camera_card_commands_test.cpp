/*
 * Checks the state menus, status texts, commands and list behaviour of camera cards and groups.
 * Most tests fill the fixture's cards, groups and states, call into the cameras functions, and
 * read the outcome back from those same vectors, the status line and the log. A test that needs
 * one more callback copies the current binding, changes that member and binds the copy, so the
 * rest of the fixture's wiring stays in place. SetUp binds afresh, so such a change does not reach
 * the next test. The plain tests for index and aspect text need no studio.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "camera_fixture.h"
#include "platform/wl/menu.h"
#include "ui/cameras/camera_cards_list.h"
#include "ui/cameras/camera_commands.h"
#include "ui/cameras/card_thumbnails.h"
#include "ui/cameras/camera_group_states.h"
#include "ui/cameras/camera_look_commands.h"
#include "ui/cameras/camera_state_menus.h"
#include "ui/cameras/saved_cameras.h"
#include "ui/themed_menu.h"

namespace {

// Writes all five category flags, so no default of SceneState decides which menus offer the state.
// The flags read in the order environment, lights, post, objects, materials.
SceneState state(const std::string& name, bool environment, bool lights, bool post, bool objects, bool materials) {
    SceneState s;
    s.name = name;
    s.environment = environment;
    s.lightsPart = lights;
    s.post = post;
    s.objectsPart = objects;
    s.materialsPart = materials;
    return s;
}

// Each submenu's item labels, greyed ones in brackets of "~".
std::vector<std::vector<std::string>> partMenus(wl::MenuHandle menu) {
    // One list is made per submenu, in menu order. Top-level items without a submenu are skipped,
    // so an index into the result is the index of a part.
    std::vector<std::vector<std::string>> parts;
    for (const ThemedMenuItem& item : readThemedMenuItems(menu)) {
        if (!item.submenu) continue;
        std::vector<std::string> labels;
        for (const ThemedMenuItem& entry : readThemedMenuItems(item.submenu))
            if (!entry.separator) labels.push_back(entry.disabled ? "~" + entry.label : entry.label);
        parts.push_back(labels);
    }
    // The helper takes over the menu and destroys it, which lets callers pass a freshly built one
    // directly. The labels are already copied into strings by now.
    wl::destroyMenu(menu);
    return parts;
}

// The submenus stand in the order scene, lighting, layout, materials. A part with nothing to offer
// still shows "None" and a greyed hint, so its submenu is never blank.
TEST_F(CameraStudio, PartMenusOfferStatesByTheirCategories) {
    using Parts = std::vector<std::vector<std::string>>;
    EXPECT_EQ(partMenus(cameras::buildCameraStatesMenu(camera("A"), {})),
              (Parts{{"None", "~(no matching scene states yet)"},
                     {"None", "~(no matching scene states yet)"},
                     {"None", "~(no Objects states: + Layout from visibility)"},
                     {"None", "~(no matching scene states yet)"}}));
    // Mats carries only materials and Sun only the environment. The first submenu takes both, the
    // second takes Sun although it has no lights, and the last takes Mats.
    const std::vector<SceneState> list = {state("Mats", false, false, false, false, true),
                                          state("Sun", true, false, false, false, false)};
    EXPECT_EQ(partMenus(cameras::buildCameraStatesMenu(camera("A"), list)),
              (Parts{{"None", "Mats", "Sun"},
                     {"None", "Sun"},
                     {"None", "~(no Objects states: + Layout from visibility)"},
                     {"None", "Mats"}}));
    // The group's layout submenu falls back to the general hint, not to the "+ Layout from
    // visibility" text that a card's menu shows.
    CameraGroup group;
    group.name = "G";
    EXPECT_EQ(partMenus(cameras::buildGroupStatesMenu(group, list))[2],
              (std::vector<std::string>{"None", "~(no matching scene states yet)"}));
}

TEST_F(CameraStudio, PartMenuChoicesBindUnbindOrChangeNothing) {
    const std::vector<SceneState> list = {state("Day", true, true, true, false, false)};
    CameraBookmark c = camera("A");
    // "Old" names no state in the list. It must survive choices made for other parts and go only
    // when its own part is unbound.
    c.layoutState = "Old";
    struct Case {
        std::uint32_t id;
        cameras::StateChoice result;
        std::array<std::string, 4> names;
    };
    // An id is 1000 times the part, plus 10 and the state's index, or plus 1 for "None". So 1010
    // binds lighting to state 0, 2001 unbinds the layout and 10 binds the scene part to state 0.
    // The cases run in order on one camera, so each expected row includes the effects of those
    // before it.
    const Case cases[] = {
        {1010, cameras::StateChoice::changed, {"", "Day", "Old", ""}},
        {2001, cameras::StateChoice::changed, {"", "Day", "", ""}},
        {1011, cameras::StateChoice::invalid, {"", "Day", "", ""}},  // no state 1
        {1005, cameras::StateChoice::invalid, {"", "Day", "", ""}},
        {10, cameras::StateChoice::changed, {"Day", "Day", "", ""}},
        {cameras::kClearAllStates, cameras::StateChoice::changed, {"", "", "", ""}},
    };
    for (const Case& k : cases) {
        // The parts give access to the name fields of c itself, which is why the outcome is read
        // from c. An invalid id must leave all four names as the previous case left them.
        EXPECT_EQ(cameras::applyStateMenuChoice(cameras::cameraStateParts(c), k.id, list), k.result) << k.id;
        EXPECT_EQ((std::array<std::string, 4>{c.sceneState, c.lightingState, c.layoutState, c.materialsState}),
                  k.names)
            << k.id;
    }
}

TEST_F(CameraStudio, GroupStatusCountsInheritingAndOwnCameras) {
    struct Case {
        std::size_t inheriting, own;
        const char* text;
    };
    // Zero takes the plural, "0 cameras use them". The clause about own states appears only when
    // there are such cameras, and it has its own singular and plural wording.
    const Case cases[] = {
        {1, 0, "Group G: scene states Day. 1 camera uses them. Click a camera card to apply them."},
        {0, 0, "Group G: scene states Day. 0 cameras use them. Click a camera card to apply them."},
        {2, 1,
         "Group G: scene states Day. 2 cameras use them, 1 keeps its own states where it has them. Click a camera "
         "card to apply them."},
        {3, 2,
         "Group G: scene states Day. 3 cameras use them, 2 keep their own states where they have them. Click a "
         "camera card to apply them."},
    };
    for (const Case& c : cases) EXPECT_EQ(cameras::groupStatesStatus("G", "Day", c.inheriting, c.own), c.text);
}

TEST_F(CameraStudio, AQuickStateReachesTheGroupsCamerasButNotOnesWhoseSceneStateCoversIt) {
    states = {state("Day", true, true, true, false, false), state("Mood", true, true, true, false, false)};
    groups.resize(1);
    groups[0].name = "G";
    groups[0].lightingState = "Day";
    cards = {camera("Free"), camera("A"), camera("B")};
    // "g" and "G" both have to reach the group named "G".
    cards[1].group = "g";
    cards[2].group = "G";
    cards[2].sceneState = "Mood";  // carries the lights: takes nothing of the group's lighting
    // The bytes need not be an image; the test only looks at whether a thumbnail is still there.
    cards[1].thumbnailPng = {1, 2, 3};
    cards[0].thumbnailPng = {1, 2, 3};
    // "Ghost" is not in the list of states, yet it is stored and shown with a question mark after
    // it, while the existing Day has none. Camera A takes the group's lighting and counts as
    // inheriting; B's Mood covers the lights, so it counts as own; Free is in no group and counts
    // as neither.
    cameras::setGroupQuickState(0, "Ghost");
    ASSERT_EQ(lines("CAMERA GROUP STATES ").size(), 1u);
    EXPECT_EQ(lines("CAMERA GROUP STATES ")[0],
              "CAMERA GROUP STATES group=G states=Ghost ? \xC2\xB7 Day inheriting=1 own=1");
    EXPECT_EQ(status,
              "Group G: scene states Ghost ? \xC2\xB7 Day. 1 camera uses them, 1 keeps its own states where it has "
              "them. Click a camera card to apply them.");
    // A's picture no longer fits its new states and is dropped. Free lies outside the group, so
    // its picture stays.
    EXPECT_TRUE(cards[1].thumbnailPng.empty());
    EXPECT_FALSE(cards[0].thumbnailPng.empty());
    cameras::setGroupQuickState(0, "Ghost");  // unchanged: nothing
    EXPECT_EQ(lines("CAMERA GROUP QUICK STATE").size(), 1u);
}

// After a choice in a card's state menu the status line names what the card will apply: the
// parts its group gives count too, and a card bound to nothing says "None".
TEST_F(CameraStudio, TheStateMenuStatusNamesTheGroupsPartsTheCardTakes) {
    states = {state("Day", true, true, true, false, false), state("Oak", false, false, false, false, true)};
    groups.resize(1);
    groups[0].name = "G";
    groups[0].lightingState = "Day";
    cards = {camera("Hall"), camera("Free")};
    // Hall mixes two sources: Day comes through the group's lighting and Oak from the card. Only
    // the inherited name gets the "(from group)" mark.
    cards[0].group = "G";
    cards[0].materialsState = "Oak";
    EXPECT_EQ(cameras::describeCameraStateSelection(0), "Day (from group) \xC2\xB7 Oak");
    EXPECT_EQ(cameras::cameraStatesStatus(0),
              "Hall: scene states Day (from group) \xC2\xB7 Oak. Click the card to apply them.");
    EXPECT_EQ(cameras::cameraStatesStatus(1), "Free: scene states None. Click the card to apply them.");
}

TEST_F(CameraStudio, RestoredGroupsFollowRenamesAndKeepUnchangedThumbnails) {
    std::vector<std::pair<std::string, std::string>> renamed;
    cameras::SavedCamerasBinding binding = cameras::savedCamerasBinding();
    binding.cameraGroupRenamed = [&](const std::string& from, const std::string& to) { renamed.emplace_back(from, to); };
    cameras::bindSavedCameras(binding);
    // The two groups change in different ways. The first gets a new name and is reported as a
    // rename from Hall to Hallway; the second keeps its name but gets another scene state, which
    // is no rename.
    std::vector<CameraGroup> before(2);
    before[0].name = "Hall";
    before[1].name = "Loft";
    before[1].sceneState = "Day";
    groups = before;
    groups[0].name = "Hallway";
    groups[1].sceneState = "Night";
    cards = {camera("A"), camera("B")};
    cards[0].group = "Hallway";
    cards[1].group = "Loft";
    cards[0].thumbnailPng = cards[1].thumbnailPng = {1};
    // The restored groups must already be in place when this is called, since the argument is the
    // earlier list they are compared with.
    cameras::noteCameraGroupsRestored(before);
    EXPECT_EQ(renamed, (std::vector<std::pair<std::string, std::string>>{{"Hall", "Hallway"}}));
    // "Hallway" had no group of its name before: its cards go stale like Loft's, whose states changed.
    EXPECT_TRUE(cards[0].thumbnailPng.empty());
    EXPECT_TRUE(cards[1].thumbnailPng.empty());
    cards[1].thumbnailPng = {1};
    // Passing the current groups as the earlier ones makes both sides equal, so no card goes
    // stale, though the restore is still logged.
    cameras::noteCameraGroupsRestored(groups);
    EXPECT_FALSE(cards[1].thumbnailPng.empty());
    EXPECT_EQ(lines("CAMERA GROUPS RESTORED").back(), "CAMERA GROUPS RESTORED groups=2");
    // With no earlier groups there is no old name to rename from.
    EXPECT_TRUE(cameras::groupRenames({}, groups).empty());
}

TEST_F(CameraStudio, CardCommandsAttachDetachAndRenderTheGroup) {
    states = {state("Day", true, true, true, false, false)};
    groups.resize(1);
    groups[0].name = "G";
    cards = {camera("A")};
    // The last argument picks the target: a camera for codes such as 5 and 6, a group for 12 and
    // 13. The fixture binds no active scene state, so attaching can only ask for one.
    cameras::runCameraCardCommand(0, 5, 0);
    EXPECT_EQ(status, "Apply a scene state first, then attach it to the camera.");
    cameras::SavedCamerasBinding binding = cameras::savedCamerasBinding();
    // Index 0 refers to Day, the only state, which the attach below writes into the card.
    binding.activeSceneStateIndex = [] { return 0; };
    cameras::bindSavedCameras(binding);
    cameras::runCameraCardCommand(0, 5, 0);
    EXPECT_EQ(cards[0].sceneState, "Day");
    EXPECT_EQ(status, "Scene state \"Day\" attached to A.");
    // A layout that was not set by the attach command shows that code 6 clears the card's other
    // bindings as well, not just the scene state.
    cards[0].layoutState = "X";
    cameras::runCameraCardCommand(0, 6, 0);
    EXPECT_TRUE(cards[0].sceneState.empty());
    EXPECT_TRUE(cards[0].layoutState.empty());
    // Render group (12) queues the group's cameras and starts; Add group to queue (13) only queues.
    std::vector<std::pair<std::string, bool>> rendered;
    binding = cameras::savedCamerasBinding();
    binding.renderCameraGroup = [&](const std::string& group, bool start) { rendered.emplace_back(group, start); };
    cameras::bindSavedCameras(binding);
    for (int code : {12, 13}) cameras::runCameraCardCommand(0, code, 0);
    EXPECT_EQ(rendered, (std::vector<std::pair<std::string, bool>>{{"G", true}, {"G", false}}));
    // The status is emptied first, so any message from the two out-of-range targets would show.
    status.clear();
    cameras::runCameraCardCommand(0, 5, 7);  // no such camera
    cameras::runCameraCardCommand(0, 12, 3);  // no such group
    EXPECT_EQ(status, "");
    EXPECT_EQ(rendered.size(), 2u);
}

}  // namespace

namespace {

TEST_F(CameraStudio, UpdatingFromTheViewLeavesTheStoredDepthOfFieldWhenTheSwitchSaysSo) {
    cards = {camera("A")};
    cards[0].hasDepthOfField = true;
    cards[0].depthOfField.dofFStop = 2.0f;
    // The live f-stop of 11 differs from the stored 2, so the card shows which one it kept after
    // each update.
    lighting[lighting::word::dofFStop] = 11.0f;
    view.azimuth = 1.25f;
    cameras::SavedCamerasBinding binding = cameras::savedCamerasBinding();
    binding.saveDepthOfFieldWithCamera = [] { return false; };
    cameras::bindSavedCameras(binding);
    cameras::runCameraCardCommand(0, 3, 0);
    EXPECT_EQ(cards[0].camera.azimuth, 1.25f);
    EXPECT_EQ(cards[0].depthOfField.dofFStop, 2.0f);
    // The same command with the switch on now takes the live f-stop, so the card goes from 2 to
    // 11.
    binding.saveDepthOfFieldWithCamera = [] { return true; };
    cameras::bindSavedCameras(binding);
    cameras::runCameraCardCommand(0, 3, 0);
    EXPECT_EQ(cards[0].depthOfField.dofFStop, 11.0f);
}

TEST(CameraCardsList, APendingThumbnailFollowsItsCameraWhenACardMoves) {
    struct Case {
        std::uint64_t pending, from, to, after;
    };
    // The card's final index is "to". A pending index equal to "from" goes along with it, as 2
    // becomes 5. Otherwise it shifts only when the move crosses it: moving 4 to 1 pushes 2 up to
    // 3, moving 1 to 3 pulls 3 down to 2, and moving 0 to 1 leaves 3 alone.
    const Case cases[] = {{2, 2, 5, 5}, {2, 4, 1, 3}, {3, 0, 1, 3}, {3, 1, 3, 2}, {1, 1, 0, 0}, {0, 3, 0, 1}};
    for (const Case& c : cases)
        EXPECT_EQ(cameras::movedCardIndex(c.pending, c.from, c.to), c.after) << c.pending << " " << c.from << ">" << c.to;
}

TEST(CameraCardsList, TheAspectTextHasThreeDecimals) {
    // 1920 / 1080 is 1.7777..., rounded to 1.778. A width of 0 gives an empty text instead of a
    // ratio.
    EXPECT_EQ(cameras::aspectLabelText(1920, 1080), "Aspect 1.778 : 1  (viewport 16:9 = 1.778)");
    EXPECT_EQ(cameras::aspectLabelText(0, 1080), "");
}

TEST_F(CameraStudio, TheListSelectsTheFirstCardOfTheLiveView) {
    cards = {camera("Near", 1.0f), camera("Same", 0.5f), camera("Twin", 0.5f)};
    // "Same" and "Twin" share this pose and field of view, so the result shows that the lower
    // index wins.
    view = cards[1].camera;
    // A difference of 0.001 in the field of view is already enough for no card to match, which
    // leaves the active index at -1.
    lighting[lighting::word::fieldOfView] = cards[1].fieldOfView + 0.001f;
    cameras::buildCameraList();
    EXPECT_EQ(cameras::cameraLister()->activeCamera, -1);
    lighting[lighting::word::fieldOfView] = cards[1].fieldOfView;
    // Cleared so that only the thumbnail request of the second build is compared.
    armed.clear();
    cameras::buildCameraList();
    EXPECT_EQ(cameras::cameraLister()->activeCamera, 1);
    EXPECT_EQ(armed, (std::vector<std::pair<std::size_t, bool>>{{1, false}}));
    // Moving the pending card keeps the request on it.
    cameras::resetCardThumbnails();
    cameras::armCardThumbnail(1, false);
    // 3 is the gap after the last of three cards. Once card 1 has left its place, that gap is
    // index 2, and the pending request has to follow it there.
    cameras::cameraLister()->moveCamera(1, -1, 3, "drag");
    EXPECT_EQ(cameras::cardThumbnailRequest().index, 2u);
    // The request is not a member of the fixture, so it is reset here as well as before the move,
    // to leave nothing pending for a later test.
    cameras::resetCardThumbnails();
}

}  // namespace
