/*
 * Fills the fixture's cards and groups, drives the one camera lister through its own calls or
 * through the key commands, then reads back rows, card order, log lines and undo records. Rows
 * hold indices into the cards or groups, so after a direct change to either list a rebuild has to
 * run before the rows mean anything; the lister's setters for search, filter and sorting do that
 * too. Moves, renames and deletions write straight into the shared lists, which is why most table
 * tests refill them for each case. Callbacks that capture a test's locals are taken off the lister
 * before the test ends.
 */
#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <vector>

#include "camera_fixture.h"
#include "ui/cameras/camera_commands.h"
#include "ui/cameras/camera_lister.h"
#include "ui/cameras/camera_order_keys.h"
#include "ui/cameras/saved_cameras.h"
#include "ui/states/undo_history.h"
#include "ui/states/undo_state.h"

namespace {

using cameras::CameraLister;
using cameras::CameraListerFilter;

// An empty group leaves the camera ungrouped; ungrouped cards are listed before the first group
// header.
CameraBookmark named(const std::string& name, const std::string& group = {}) {
    CameraBookmark camera = CameraStudio::camera(name);
    camera.group = group;
    return camera;
}

CameraGroup group(const std::string& name, bool collapsed = false) {
    CameraGroup g;
    g.name = name;
    g.collapsed = collapsed;
    return g;
}

// The lister over the fixture's cards and groups, with groups kept by undo as the shell does.
struct ListerTest : CameraStudio {
    // The base SetUp has to run first, because the hooks copied here are the ones in force after
    // it. The groups are then added to what a snapshot takes and restores, so that undo can bring
    // back a deleted group.
    void SetUp() override {
        CameraStudio::SetUp();
        UndoStudioHooks h = undoStudioHooks();
        // The earlier hook is copied before h.take is replaced; the new lambda calls that copy and
        // not itself.
        const auto take = h.take;
        h.take = [this, take](UndoSnapshot& s) {
            take(s);
            s.parts.cameraGroups = shareList(groups);
        };
        h.cameraGroups = [this] { return groups; };
        h.setCameraGroups = [this](std::vector<CameraGroup> restored, const std::vector<CameraGroup>&) {
            groups = std::move(restored);
        };
        setUndoStudioHooks(std::move(h));
        // Starts each test with no undo records, so a test can expect exactly one after its
        // action.
        clearUndoHistory();
    }
    CameraLister& lister() { return *cameras::cameraLister(); }
    // The rows as "#Group" and camera names.
    std::vector<std::string> rowNames() {
        // A row's index points into groups for a header and into cards otherwise. The rows must be
        // up to date with both lists here, since nothing is rebuilt or range checked.
        std::vector<std::string> names;
        for (const cameras::CameraListerRow& row : lister().rows)
            names.push_back(row.isGroup ? "#" + groups[row.index].name : cards[row.index].name);
        return names;
    }
    // Reads the stored order, which search, filter and sorting leave alone, so a move shows here
    // whatever the rows display.
    std::vector<std::string> cardNames() const {
        std::vector<std::string> names;
        for (const CameraBookmark& c : cards) names.push_back(c.name);
        return names;
    }
};

using Names = std::vector<std::string>;

TEST_F(ListerTest, RowsFollowSearchFilterAndSort) {
    // Grouped and ungrouped cards are mixed on purpose: the rows must gather the ungrouped ones
    // first and then follow the order of the groups, keeping card order inside each part.
    cards = {named("Hall", "Ground"), named("[Home] Start"), named("Kitchen", "Ground"), named("Cam 9"),
             named("Back kitchen", "Upstairs"), named("Cam 10"), named("Loft", "Attic"), named("[home] kitchen")};
    // The source makes Loft the one card that the imported filter lets through.
    cards[6].source = "host:loft";
    groups = {group("Ground"), group("Upstairs", true), group("Attic")};
    struct Case {
        const char* search;
        CameraListerFilter filter;
        bool sorted;
        Names rows;
    };
    // The saved filter drops "[Home] Start" but keeps "[home] kitchen", so the home prefix is
    // matched with its letter case. Sorting compares character by character, which puts "Cam 10"
    // before "Cam 9", and it leaves the groups in their own order. Upstairs is collapsed and still
    // lists "Back kitchen" under the saved filter, while under no filter and no search it shows
    // just its header.
    const Case cases[] = {
        {"", CameraListerFilter::all, false,
         {"[Home] Start", "Cam 9", "Cam 10", "[home] kitchen", "#Ground", "Hall", "Kitchen", "#Upstairs", "#Attic",
          "Loft"}},
        // Only groups with a match get a header; a collapsed group shows its matches.
        {"KIT", CameraListerFilter::all, false, {"[home] kitchen", "#Ground", "Kitchen", "#Upstairs", "Back kitchen"}},
        {"", CameraListerFilter::imported, false, {"#Attic", "Loft"}},
        {"", CameraListerFilter::home, false, {"[Home] Start"}},
        {"", CameraListerFilter::saved, true,
         {"Cam 10", "Cam 9", "[home] kitchen", "#Ground", "Hall", "Kitchen", "#Upstairs", "Back kitchen", "#Attic",
          "Loft"}},
        {"", CameraListerFilter::all, true,
         {"[Home] Start", "Cam 10", "Cam 9", "[home] kitchen", "#Ground", "Hall", "Kitchen", "#Upstairs", "#Attic",
          "Loft"}},
    };
    for (const Case& c : cases) {
        // Sorted and filter are set as plain fields, so the search call has to come last: it
        // rebuilds the rows, even when the text is the same as in the case before.
        lister().sorted = c.sorted;
        lister().filter = c.filter;
        lister().setSearchText(c.search);
        EXPECT_EQ(rowNames(), c.rows) << c.search << " filter " << static_cast<int>(c.filter);
    }
    // Rows stack at 134 per card and 30 per header.
    lister().setSearchText("kit");
    ASSERT_EQ(lister().rows.size(), 5u);
    EXPECT_EQ(lister().rows[2].top, 134 + 30);
    EXPECT_EQ(lister().contentHeight, 3 * 134 + 2 * 30);
    EXPECT_EQ(lister().visibleOrder, (std::vector<std::size_t>{7, 2, 4}));
}

TEST_F(ListerTest, SortKeepsEqualNamesInOrderAndHiddenHostCamerasStayOut) {
    // "b" and "B" compare equal, so the sort has to be stable to keep them in card order behind
    // "a".
    cards = {named("b"), named("B"), named("a"), named("Host")};
    cards[3].source = "host:1";
    cards[3].hidden = true;
    lister().setSorted(true);
    EXPECT_EQ(rowNames(), (Names{"a", "b", "B"}));
}

// Rebuilding can change the group list itself: a group name found on a card but not in the list is
// added at the end. An index into groups stays valid, but a reference into the vector may not.
TEST_F(ListerTest, AGroupNamedOnlyByACameraIsAppendedExpanded) {
    cards = {named("One", "porch")};
    groups = {group("Ground")};
    lister().rebuild();
    ASSERT_EQ(groups.size(), 2u);
    EXPECT_EQ(groups[1].name, "porch");
    EXPECT_FALSE(groups[1].collapsed);
    EXPECT_EQ(rowNames(), (Names{"#Ground", "#porch", "One"}));
}

TEST_F(ListerTest, TheOrderLogIsWrittenOncePerChangeAndForEveryMove) {
    cards = {named("A"), named("B", "G")};
    groups = {group("G")};
    // Two rebuilds with nothing changed between them give one log line. In the line, B sits at
    // 164: one card of 134 plus one header of 30.
    lister().rebuild();
    lister().rebuild();
    ASSERT_EQ(lines("CAMERA ORDER").size(), 1u);
    EXPECT_EQ(lines("CAMERA ORDER")[0],
              "CAMERA ORDER reason=list scroll=0 scale=1 enabled=1 sorted=0 list=A|B rows=A@0|#G@134|B@164");
    // Position 1 is the slot behind A, counted while A is still in the list; taking A out turns it
    // into 0. The order stays the same, yet the move is logged, and group -1, meaning no group, is
    // written as "-".
    lister().moveCamera(0, -1, 1, "key");  // onto its own place
    ASSERT_EQ(lines("CAMERA ORDER").size(), 2u);
    EXPECT_EQ(lines("CAMERA ORDER")[1],
              "CAMERA ORDER reason=key moved=A from=0 to=0 group=- scroll=0 scale=1 enabled=1 sorted=0 list=A|B "
              "rows=A@0|#G@134|B@164");
}

TEST_F(ListerTest, MovingACameraShiftsItAndTheActiveCard) {
    struct Case {
        std::size_t camera, position;
        std::int64_t active;
        Names order;
        std::size_t movedTo;
        std::int64_t activeAfter;
    };
    // The position is a slot in the list before the camera is taken out, so a move down ends one
    // lower: camera 2 to slot 5 lands at 4. Slots 2 and 3 both leave camera 2 in place, and slot
    // 99 is cut to the end. The active index follows its card: with c3 active, moving c1 from 1 to
    // 3 shifts c3 from 3 to 2, and an active card that is itself moved takes the new index.
    const Case cases[] = {
        {2, 5, -1, {"c0", "c1", "c3", "c4", "c2", "c5"}, 4, -1},
        {2, 2, -1, {"c0", "c1", "c2", "c3", "c4", "c5"}, 2, -1},
        {2, 3, -1, {"c0", "c1", "c2", "c3", "c4", "c5"}, 2, -1},
        {3, 0, 1, {"c3", "c0", "c1", "c2", "c4", "c5"}, 0, 2},
        {1, 4, 3, {"c0", "c2", "c3", "c1", "c4", "c5"}, 3, 2},
        {1, 4, 1, {"c0", "c2", "c3", "c1", "c4", "c5"}, 3, 3},
        {0, 99, 5, {"c1", "c2", "c3", "c4", "c5", "c0"}, 5, 4},
    };
    for (const Case& c : cases) {
        cards = {named("c0"), named("c1"), named("c2"), named("c3"), named("c4"), named("c5")};
        std::vector<std::pair<std::size_t, std::size_t>> moves;
        // The callback refers to this round's vector, so it is set anew before the move in each
        // round.
        lister().onCameraMoved = [&](std::size_t from, std::size_t to) { moves.emplace_back(from, to); };
        lister().activeCamera = c.active;
        lister().moveCamera(c.camera, -1, c.position, "drag");
        EXPECT_EQ(cardNames(), c.order) << c.camera << " to " << c.position;
        EXPECT_EQ(lister().activeCamera, c.activeAfter) << c.camera << " to " << c.position;
        // A move that changes nothing is not reported to the callback, although it is logged.
        if (c.movedTo == c.camera) {
            EXPECT_TRUE(moves.empty());
        } else {
            EXPECT_EQ(moves, (std::vector<std::pair<std::size_t, std::size_t>>{{c.camera, c.movedTo}}));
        }
        // Log lines pile up over the cases, so the last one belongs to this move. The space after
        // the target index stops 1 from matching 10.
        const std::string last = lines("CAMERA ORDER reason=drag").back();
        EXPECT_NE(last.find(" from=" + std::to_string(c.camera) + " to=" + std::to_string(c.movedTo) + " "),
                  std::string::npos)
            << last;
    }
    lister().onCameraMoved = nullptr;
}

TEST_F(ListerTest, MovingIntoAGroupIsOneUndoStepAndExpandsIt) {
    cards = {named("A"), named("B", "G")};
    groups = {group("G", true)};
    // Group 0 and slot 2 put A behind B and inside the collapsed group. The new order, the new
    // group name and the expanding must share one undo record, or one undo would bring back just
    // part of the move.
    lister().moveCamera(0, 0, 2, "drag");
    EXPECT_EQ(cardNames(), (Names{"B", "A"}));
    EXPECT_EQ(cards[1].group, "G");
    EXPECT_FALSE(groups[0].collapsed);
    ASSERT_EQ(undoRecords().size(), 1u);
    EXPECT_EQ(undoRecords().back().label, "Move camera");
    ASSERT_TRUE(undoStep());
    EXPECT_EQ(cardNames(), (Names{"A", "B"}));
    EXPECT_TRUE(cards[0].group.empty());
}

TEST_F(ListerTest, TheActiveCardMovesWithinItsGroupOnly) {
    // Rows: [Home], Free, #G: G1, G2, G3, #H: H1
    cards = {named("[Home] Start"), named("Free"), named("G1", "G"), named("G2", "G"), named("G3", "G"),
             named("H1", "H")};
    groups = {group("G"), group("H")};
    lister().rebuild();
    struct Case {
        const char* active;
        int direction;
        bool moved;
        Names order;
    };
    // The neighbouring row decides, not the neighbouring card: G2 can trade places with G1 or G3,
    // while a header or the Home card stops the move. The Home card does not move itself either.
    const Case cases[] = {
        {"G2", -1, true, {"[Home] Start", "Free", "G2", "G1", "G3", "H1"}},
        {"G2", 1, true, {"[Home] Start", "Free", "G1", "G3", "G2", "H1"}},
        {"G1", -1, false, {}},  // a header above
        {"G3", 1, false, {}},   // the next group's header below
        {"Free", -1, false, {}},  // the Home card above
        {"[Home] Start", 1, false, {}},
    };
    const std::vector<CameraBookmark> start = cards;
    for (const Case& c : cases) {
        // An accepted move reorders the cards, so each case starts again from the saved list, and
        // the rows are rebuilt before the active card is looked up by name.
        cards = start;
        lister().rebuild();
        std::size_t index = 0;
        while (cards[index].name != c.active) ++index;
        lister().setActiveCamera(static_cast<std::int64_t>(index));
        EXPECT_EQ(lister().moveActiveCamera(c.direction, "key"), c.moved) << c.active << " " << c.direction;
        EXPECT_EQ(cardNames(), c.moved ? c.order : cardNames()) << c.active;
        if (c.moved) {
            EXPECT_EQ(cards[static_cast<std::size_t>(lister().activeCamera)].name, c.active);
        }
    }
    // Sorted lists never reorder.
    cards = start;
    // Card 3 is G2, which could move up in the unsorted list, so the refusal here comes from the
    // sorting alone.
    lister().setSorted(true);
    lister().setActiveCamera(3);
    EXPECT_FALSE(lister().moveActiveCamera(-1, "key"));
    EXPECT_EQ(cards, start);
}

TEST_F(ListerTest, TheReorderSwitchIsOffOnlyForShortValuesStartingWithZero) {
    struct Case {
        const char* value;
        bool enabled;
    };
    // Two things must hold to switch reordering off: the value starts with "0", and it is short.
    // "0ff" with three characters still counts, "0000" with four does not, and unset or empty
    // leaves it on.
    const Case cases[] = {{nullptr, true}, {"", true}, {"0", false}, {"0ff", false}, {"0000", true},
                          {"1", true},     {"no", true}};
    for (const Case& c : cases)
        EXPECT_EQ(cameras::cameraReorderFromValue(c.value), c.enabled) << (c.value ? c.value : "unset");
}

TEST_F(ListerTest, NewGroupsTakeTheFirstFreeNumber) {
    struct Case {
        Names existing;
        const char* name;
    };
    // Names are compared without letter case and gaps are filled: "GROUP 1" and "Group 3" leave 2
    // as the first free number.
    const Case cases[] = {{{}, "Group 1"}, {{"Group 1", "group 2"}, "Group 3"}, {{"Group 2"}, "Group 1"},
                          {{"GROUP 1", "Group 3"}, "Group 2"}};
    for (const Case& c : cases) {
        groups.clear();
        for (const std::string& name : c.existing) groups.push_back(group(name));
        // The returned value is the new group's index in the list.
        const std::size_t added = lister().addGroup();
        EXPECT_EQ(groups[added].name, c.name);
        EXPECT_FALSE(groups[added].collapsed);
    }
}

TEST_F(ListerTest, RenamesAreValidated) {
    cards = {named("[Home] Start"), named("Hall", "Ground"), named("Loft", "ground")};
    groups = {group("Ground"), group("Hall")};
    struct GroupCase {
        const char* text;
        bool accepted;
        const char* stored;
    };
    // The cases run one after the other on the same group, so the stored name is what is left
    // after each. "hall" is refused because another group has that name in other letter case; a
    // group's own name is accepted. Spaces and tabs around the name are cut off.
    const GroupCase groupCases[] = {{"  ", false, "Ground"}, {"hall", false, "Ground"}, {"Ground", true, "Ground"},
                                    {"  Porch \t", true, "Porch"}};
    for (const GroupCase& c : groupCases) {
        EXPECT_EQ(lister().commitGroupRename(0, c.text), c.accepted) << c.text;
        EXPECT_EQ(groups[0].name, c.stored) << c.text;
    }
    // Cards are tied to their group by name without regard to letter case, so the rename has to
    // reach the card that says "ground" as well.
    EXPECT_EQ(cards[1].group, "Porch");
    EXPECT_EQ(cards[2].group, "Porch");
    struct CameraCase {
        const char* text;
        bool accepted;
    };
    // Unlike a group name, an accepted camera name is stored as typed, outer spaces included. The
    // "[Home]" prefix is refused in exactly that letter case, so "[home] ok" passes, while a clash
    // with another camera is found in any letter case.
    const CameraCase cameraCases[] = {{"", false},          {"   ", false},    {"[Home] Two", false},
                                      {"LOFT", false},      {" Attic ", true}, {"[home] ok", true}};
    for (const CameraCase& c : cameraCases) {
        EXPECT_EQ(lister().commitCameraRename(1, c.text), c.accepted) << c.text;
        if (c.accepted) {
            EXPECT_EQ(cards[1].name, c.text);
        }
    }
}

TEST_F(ListerTest, UndoingAGroupDeletionBringsTheGroupBackWithItsStatesAndLook) {
    cards = {named("Hall", "Ground"), named("Loft")};
    CameraGroup ground = group("Ground");
    // The scene state and the look are set so that the comparison after undo covers more than the
    // group's name.
    ground.sceneState = "Evening";
    ground.viewOverrides.post = LightingSettings{};
    groups = {ground};
    std::vector<std::pair<std::string, std::string>> renames;
    lister().onGroupRenamed = [&](const std::string& from, const std::string& to) { renames.emplace_back(from, to); };
    lister().deleteGroup(0);
    EXPECT_TRUE(groups.empty());
    EXPECT_TRUE(cards[0].group.empty());
    // A deletion is reported as a rename to an empty name, the same value its cards now carry as
    // their group.
    EXPECT_EQ(renames, (std::vector<std::pair<std::string, std::string>>{{"Ground", ""}}));
    ASSERT_EQ(undoRecords().size(), 1u);
    EXPECT_EQ(undoRecords().back().label, "Delete camera group");
    ASSERT_TRUE(undoStep());
    ASSERT_EQ(groups.size(), 1u);
    EXPECT_EQ(groups[0], ground);
    EXPECT_EQ(cards[0].group, "Ground");
    lister().onGroupRenamed = nullptr;
}

TEST_F(ListerTest, SelectingACameraClearsTheSearchAndExpandsItsGroup) {
    cards = {named("Hall", "Ground"), named("Loft")};
    groups = {group("Ground", true)};
    int cleared = 0;
    lister().view.searchCleared = [&] { ++cleared; };
    // Hall is out of sight for three reasons: the filter, the search text and the collapsed group.
    // Selecting it has to undo all three, or the selected card would not be in the rows.
    lister().filter = CameraListerFilter::imported;
    lister().setSearchText("loft");
    lister().selectCamera(0);
    EXPECT_EQ(cleared, 1);
    EXPECT_EQ(lister().filter, CameraListerFilter::all);
    EXPECT_FALSE(groups[0].collapsed);
    EXPECT_EQ(rowNames(), (Names{"Loft", "#Ground", "Hall"}));
    EXPECT_EQ(lister().activeCamera, 0);
    // The view callback refers to the local counter, so it must not stay on the lister after this
    // test.
    lister().view = {};
}

TEST_F(ListerTest, TheModifiedFlagComparesPoseAndFieldOfViewExactly) {
    cards = {named("Hall")};
    // The live camera is handed over first, so that making the card active has equal values to
    // compare and leaves the flag off.
    lister().onLiveCameraChanged(cards[0].camera, cards[0].fieldOfView);
    lister().setActiveCamera(0);
    EXPECT_FALSE(lister().modified);
    CameraState moved = cards[0].camera;
    moved.focus.z += 0.001f;
    lister().onLiveCameraChanged(moved, cards[0].fieldOfView);
    EXPECT_TRUE(lister().modified);
    lister().onLiveCameraChanged(cards[0].camera, cards[0].fieldOfView + 0.5f);
    EXPECT_TRUE(lister().modified);
    // NaN is not equal to itself, so an exact comparison reports a change even though the live
    // value was copied from the card.
    cards[0].fieldOfView = std::numeric_limits<float>::quiet_NaN();
    lister().onLiveCameraChanged(cards[0].camera, cards[0].fieldOfView);
    EXPECT_TRUE(lister().modified);
    // There is one card, so index 5 names none; without a card to compare, the flag is cleared.
    lister().setActiveCamera(5);
    EXPECT_FALSE(lister().modified);
}

}  // namespace

namespace {

TEST_F(ListerTest, PageKeysStepThroughTheRowsAndWrap) {
    // Row order: [Home], Free, #G: G1, G2.
    cards = {named("G1", "G"), named("Free"), named("G2", "G"), named("[Home] Start")};
    groups = {group("G")};
    lister().rebuild();
    struct Case {
        std::int64_t active;
        CameraListerFilter filter;
        int direction;
        std::int64_t next;
    };
    // By card index the rows run 3, 1, 0, 2. A step down from 2 wraps to 3, and a step up with no
    // active card starts at the last row, 2. Under the home filter card 1 is not in the rows, so
    // both directions land on 3, the only row there.
    const Case cases[] = {
        {3, CameraListerFilter::all, 1, 1},    {2, CameraListerFilter::all, 1, 3},
        {3, CameraListerFilter::all, -1, 2},   {0, CameraListerFilter::all, -1, 1},
        {-1, CameraListerFilter::all, -1, 2},  {1, CameraListerFilter::home, 1, 3},
        {1, CameraListerFilter::home, -1, 3},
    };
    for (const Case& c : cases) {
        lister().setFilter(c.filter);
        lister().setActiveCamera(c.active);
        // Command 404 steps down and 403 steps up; both return 1.
        EXPECT_EQ(cameras::cameraOptionsCommand(c.direction > 0 ? 404 : 403, 0), 1);
        EXPECT_EQ(lister().activeCamera, c.next) << c.active << " " << c.direction;
        EXPECT_EQ(lister().filter, CameraListerFilter::all);  // the selection shows every card
    }
}

TEST_F(ListerTest, AltArrowsMoveTheActiveCardButNeverTheHomeCard) {
    cards = {named("[Home] Start"), named("A"), named("B")};
    lister().rebuild();
    EXPECT_FALSE(cameras::moveActiveCameraCard(1));  // no active card: the key goes on
    // The result says whether the key was used, not whether a card moved: with the Home card
    // active it is true and the order stays the same.
    lister().setActiveCamera(0);
    EXPECT_TRUE(cameras::moveActiveCameraCard(1));
    EXPECT_EQ(cardNames(), (Names{"[Home] Start", "A", "B"}));
    lister().setActiveCamera(1);
    EXPECT_TRUE(cameras::moveActiveCameraCard(1));
    EXPECT_EQ(cardNames(), (Names{"[Home] Start", "B", "A"}));
    EXPECT_EQ(lister().activeCamera, 2);
    EXPECT_NE(lines("CAMERA ORDER reason=key moved=A from=1 to=2").size(), 0u);
    EXPECT_TRUE(cameras::moveActiveCameraCard(-1));
    EXPECT_TRUE(cameras::moveActiveCameraCard(-1));  // the Home card above: a beep only
    EXPECT_EQ(cardNames(), (Names{"[Home] Start", "A", "B"}));
}

}  // namespace
