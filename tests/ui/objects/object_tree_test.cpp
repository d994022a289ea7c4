// The Objects tab's windowed half, headless: the layout with the host lock banner, the
// status line, the tree's rows under filter modes and searches, the counters, renaming,
// the wheel, and the eye icons' pixels at two scales.

#include "app/records/studio_project.h"
#include "platform/wl/backend.h"
#include "platform/wl/controls.h"
#include "platform/wl/input.h"
#include "platform/wl/window.h"
#include "scene/scene_owners.h"
#include "support/objects_scene.h"
#include "ui/objects/object_tree.h"
#include "ui/objects/objects_host.h"
#include "ui/objects/objects_model.h"
#include "ui/objects/objects_tab.h"
#include "ui/objects/objects_tab_state.h"
#include "ui/shell_services.h"
#include "ui/ui_scale.h"

#include <gtest/gtest.h>

#include <memory>

namespace {

using namespace wl;

// Goes through the real owners parser, so the tests below see groups, names and counts as parsing
// builds them.
std::shared_ptr<const SceneObjects> fixtureModel() {
    return std::make_shared<const SceneObjects>(
        parseSceneOwners(objects_scene::ownersJson(objects_scene::owners()), objects_scene::kInstanceCount));
}

// The tab's state over the fixture's model, without windows.
void useModel(std::shared_ptr<const SceneObjects> model) {
    ObjectsTabState& t = objectsTab();
    // The state is global, so this also drops the filter, search, renames and deletions that an
    // earlier test or case left behind.
    t = ObjectsTabState{};
    t.hiddenFlags.assign(model->items.size(), 0);
    t.expandedGroups.assign(model->groups.size(), 0);
    // Has to stay last: the two lines above size their lists from the model, and the pointer is
    // empty once it has been moved.
    t.model = std::move(model);
}

// Compares the name in the model, not the one shown after a rename, and returns the first match or
// -1.
int itemNamed(const std::string& name) {
    const auto& items = objectsTab().model->items;
    for (std::size_t i = 0; i < items.size(); ++i)
        if (items[i].name == name) return static_cast<int>(i);
    return -1;
}

// The rows as the log and the tree name them.
std::vector<std::string> rowTexts() {
    std::vector<std::string> out;
    // A row with a negative item is a group's header; its text gets " (group)" so that a header
    // and an object of the same name can be told apart.
    const ObjectsTabState& t = objectsTab();
    for (const ObjectRow& r : t.treeRows)
        out.push_back(r.item < 0 ? t.model->groups[static_cast<std::size_t>(r.group)].name + " (group)"
                                 : objectDisplayName(static_cast<std::uint32_t>(r.item)));
    return out;
}

// The controls from the search down are offset by the banner's height: 178 + 78 = 256 for the
// search and 312 + 78 = 390 for the tree. The tree ends 56 above the bottom, so its height is 900
// - 390 - 56 = 454, and the last row's 420 - 390 - 56 = -26 is raised to 60.
TEST(ObjectsTabLayout, TheBannerMovesEveryControlFromTheSearchDownAndTheTreeNeverGoesBelowSixty) {
    struct Case {
        int bottom, banner, searchTop, treeTop, treeHeight;
    } cases[] = {
        {900, 0, 178, 312, 532},
        {900, 78, 256, 390, 454},
        {420, 0, 178, 312, 60},   // 420 - 368 = 52: held at 60
        {420, 78, 256, 390, 60},
    };
    for (const Case& c : cases) {
        ObjectsTabLayout at = objectsTabLayout(1600, 331, c.bottom, c.banner);
        EXPECT_EQ(at.search.top, c.searchTop) << c.bottom << " " << c.banner;
        EXPECT_EQ(at.filter.top, c.searchTop);
        EXPECT_EQ(at.pick.top, c.banner + 206);
        EXPECT_EQ(at.buttons.top, c.banner + 240);
        EXPECT_EQ(at.hint.top, c.banner + 274);
        EXPECT_EQ(at.tree.top, c.treeTop);
        EXPECT_EQ(at.tree.height(), c.treeHeight);
        EXPECT_EQ(at.stateRow.top, 140) << "the state row stays above the banner";
        EXPECT_EQ(at.status.top, c.bottom - 52);
        EXPECT_EQ(at.tree.left, 1600 - 331 + 8);
        // Eight pixels stay free on both sides: the tree runs from 1277 to 1592 in a panel that
        // spans 1269 to 1600.
        EXPECT_EQ(at.tree.width(), 331 - 16);
        EXPECT_EQ(at.filter.left, 1600 - 92);
    }
}

TEST(ObjectsTabStatus, CountsWithCommasThenHiddenIsolatedAndTheMeshFallback) {
    objectsTab() = ObjectsTabState{};
    EXPECT_EQ(objectsStatusText(), "Objects appear when the scene is loaded.");
    useModel(fixtureModel());
    EXPECT_EQ(objectsStatusText(), "40 objects  \u00B7  1,289 instances");
    objectsTab().hiddenFlags[0] = objectsTab().hiddenFlags[3] = 1;
    // An empty list still counts as isolated: the status asks whether a saved list exists, not
    // whether it holds anything.
    objectsTab().isolateSavedHidden = std::vector<std::uint32_t>{};
    EXPECT_EQ(objectsStatusText(), "40 objects  \u00B7  1,289 instances  \u00B7  2 hidden  \u00B7  isolated");

    SceneObjects meshes;
    meshes.source = "meshes";
    // The three items below have no ranges, so the 999 in the text can only come from this field
    // and not from a sum over the items.
    meshes.instanceCount = 999;
    meshes.items.resize(3);
    useModel(std::make_shared<const SceneObjects>(meshes));
    EXPECT_EQ(objectsStatusText(), "3 objects  \u00B7  999 instances  \u00B7  by mesh (no host names)");
}

// No group is expanded here, so Chair is one header row without its two members, while an object
// alone in its group appears under its own name. Forest, the scatter, comes before the
// alphabetical rest.
TEST(ObjectTreeRows, SingleItemGroupsStandAloneAndCountersNameTheScatter) {
    useModel(fixtureModel());
    rebuildObjectRows();
    const std::vector<std::string> rows = rowTexts();
    ASSERT_GE(rows.size(), 12u);
    // Only the start of the list is compared. The size check above must stop the test first, or
    // the end iterator could run past the rows.
    std::vector<std::string> first(rows.begin(), rows.begin() + 12);
    EXPECT_EQ(first, (std::vector<std::string>{"Forest", "Alpha", "Apple", "Berry", "Box01", "Bravo", "Cedar",
                                                "Chair (group)", "Charlie", "Delta", "Echo", "Ember"}));
    const ObjectsTabState& t = objectsTab();
    const ObjectRow forest = t.treeRows[0], chair = t.treeRows[7];
    EXPECT_EQ(objectRowCounter(forest), "scatter  1,250");
    EXPECT_EQ(objectRowCounter(t.treeRows[1]), "") << "one instance: no counter";
    EXPECT_EQ(objectRowCounter(chair), "2");
    // No header and no indent for a group of one; members of a real group are indented.
    EXPECT_EQ(objectRowMetrics(forest).eyeX, 22);
    EXPECT_EQ(objectRowMetrics(chair).eyeX, 22);
    // This row is built by hand because the collapsed Chair group has no member rows. A member's
    // eye sits 16 further right than its header's, 38 against 22.
    EXPECT_EQ(objectRowMetrics(ObjectRow{chair.group, itemNamed("Chair001")}).eyeX, 38);
}

TEST(ObjectTreeRows, FilterModesSearchesAndDeletedObjects) {
    // The "objects only" count starts from the 39 objects that are not the forest, takes out the
    // members of the three real groups (2, 3 and 2) and adds their three collapsed headers, which
    // makes 35. A search opens the groups it matches, so the hidden lamp is one row without a
    // search and two with one.
    struct Case {
        const char* what;
        int mode;
        std::string search;
        std::vector<std::string> expected;  // empty: check the count only
        std::size_t count;
    } cases[] = {
        {"a group name shows its members expanded", 0, "furn", {"Furniture (group)", "Shelf", "Sofa", "Table"}, 4},
        {"either case finds both chairs", 0, "CHAIR", {"Chair (group)", "Chair001", "chair002"}, 3},
        {"a member name shows its group's header", 0, "002", {"Chair (group)", "chair002"}, 2},
        {"the host name, not the export node", 0, "@12", {}, 0},
        {"scatter only", 4, "", {"Forest"}, 1},
        {"objects only: everything but the forest", 3, "", {}, 39 - 2 - 3 - 2 + 3},
        {"hidden only: the collapsed header of the one hidden lamp", 2, "", {"Lamp (group)"}, 1},
        {"hidden only, searched: the hidden lamp under its header", 2, "lamp", {"Lamp (group)", "Lamp [2]"}, 2},
        {"visible only leaves out the hidden lamp", 1, "lamp", {"Lamp (group)", "Lamp [1]"}, 2},
        {"nothing matches", 0, "zzz", {}, 0},
    };
    for (const Case& c : cases) {
        // A fresh state for each case, so no mode or search carries over. It must come before the
        // flag below, since it clears the flags.
        useModel(fixtureModel());
        ObjectsTabState& t = objectsTab();
        // Lamp [2] is hidden in every case, also those with mode 0 or 3, which shows that these
        // modes don't look at visibility.
        t.hiddenFlags[static_cast<std::size_t>(itemNamed("Lamp [2]"))] = 1;
        t.objectFilterMode = c.mode;
        t.objectFilterText = c.search;
        rebuildObjectRows();
        if (!c.expected.empty()) {
            EXPECT_EQ(rowTexts(), c.expected) << c.what;
        }
        // Checked for both kinds of case: the rows "@12" and "zzz" expect an empty list, and this
        // size of 0 is their only check.
        EXPECT_EQ(t.treeRows.size(), c.expected.empty() ? c.count : c.expected.size()) << c.what;
    }
    // Deleted objects never show, and a group whose members are all gone shows no header.
    useModel(fixtureModel());
    objectsTab().deletedObjectKeys = {"Chair001", "chair002", "Alpha"};
    // "Chair" and "Alpha" both contain this letter, and a search opens matching groups, so the
    // deleted objects would be listed here if the deletion were ignored.
    objectsTab().objectFilterText = "a";
    rebuildObjectRows();
    for (const std::string& row : rowTexts()) {
        EXPECT_NE(row, "Chair (group)");
        EXPECT_NE(row, "Alpha");
    }
}

// Text and search are both lower-cased before they are compared: "ΣΟΦΆ" becomes "σοφά", which
// contains "σοφ". An empty search matches everything, and one longer than the text can't match.
TEST(ObjectTreeRows, SearchLowerCasesEveryScriptWhateverTheLocale) {
    EXPECT_TRUE(objectSearchMatches("Äpfelbaum", "äPF"));
    EXPECT_TRUE(objectSearchMatches("ΣΟΦΆ", "σοφ"));
    EXPECT_TRUE(objectSearchMatches("anything", ""));
    EXPECT_FALSE(objectSearchMatches("Chair", "chairs"));
    useModel(fixtureModel());
    // The search works on the name that is shown, so the renamed object is found under its new
    // name. Alpha is alone in its group, so no header row comes with it.
    objectsTab().objectRenames["Alpha"] = "Überzug";
    objectsTab().objectFilterText = "ÜBER";
    rebuildObjectRows();
    EXPECT_EQ(rowTexts(), (std::vector<std::string>{"Überzug"}));
}

// The tab's windows under a headless shell window.
struct TabWindows {
    WindowHandle shell = 0;
    explicit TabWindows(float scale = 1.0f) {
        // The backend, the control classes and the scale are in place before the first window is
        // created, so every window below is made under them.
        useHeadlessBackend({0, 0, 1920, 1080});
        registerStandardControls();
        setGlobalUiScale(scale);
        shell = createWindow([](WindowHandle h, std::uint32_t m, std::uintptr_t wp, std::intptr_t lp) {
            return defWindowProc(h, m, wp, lp);
        });
        // The same 1600 by 900 that the controls are laid out for further down.
        setWindowPos(shell, 0, 0, 1600, 900, SWP_NOZORDER);
        showWindow(shell, SW_SHOW);
        setStudioShellWindow(shell);
        objectsTab() = ObjectsTabState{};
        objectsTabHost() = ObjectsTabHost{};
        objectsTabShellParts().tabShown = [] { return true; };
        createObjectsTab(StudioProject{});
        // The model is put in by hand and not with useModel, which would reset the whole state and
        // with it the window handles that createObjectsTab has just stored.
        objectsTab().model = fixtureModel();
        objectsTab().hiddenFlags.assign(objectsTab().model->items.size(), 0);
        objectsTab().expandedGroups.assign(objectsTab().model->groups.size(), 0);
        showObjectsTabControls(1600, 331, 900);
        // Comes last because the rows are made from the model, the hidden flags and the expanded
        // groups set above.
        rebuildObjectRows();
    }
    // The tab lets go of its windows before the shell above them is destroyed. The shell handle
    // and the scale are global, so both are put back for the tests that follow.
    ~TabWindows() {
        forgetObjectsTabWindows();
        destroyWindow(shell);
        setStudioShellWindow(0);
        setGlobalUiScale(1.0f);
    }
};

TEST(ObjectTreeWindow, AWheelNotchScrollsThreeRowsWithinZeroAndRowsLessThePage) {
    TabWindows tab;
    ObjectsTabState& t = objectsTab();
    const int page = visibleObjectRowCount();
    const int rows = static_cast<int>(t.treeRows.size());
    // With fewer rows than fit on a page there would be nothing to scroll, and the steps below
    // would prove nothing.
    ASSERT_GT(rows, page);
    // The steps build on each other at three rows a notch: 0 + 3 = 3, 3 + 6 = 9, 9 - 3 = 6, then 6
    // - 9 is held at 0. A hundred notches would be 300 rows and stop at the last full page.
    struct Step {
        int delta, expected;
    } steps[] = {{-120, 3}, {-240, 9}, {120, 6}, {360, 0}, {120, 0}, {-120 * 100, rows - page}, {-120, rows - page}};
    for (const Step& s : steps) {
        // The wheel's delta travels in the high 16 bits. The mask cuts a negative delta to its
        // 16-bit form, so -120 becomes 0xFF88 and the receiver can read the sign back.
        sendMessage(t.tree, WM_MOUSEWHEEL, makeLong(0, static_cast<std::uint32_t>(s.delta) & 0xFFFF), 0);
        EXPECT_EQ(t.scrollTop, s.expected) << s.delta;
    }
}

TEST(ObjectTreeWindow, RenameKeepsTrimmedNamesAndDropsBlanksTheHostNameAndEscape) {
    TabWindows tab;
    ObjectsTabState& t = objectsTab();
    const int alpha = itemNamed("Alpha");
    // The cases run in order on the same object, and each starts from the name the one before
    // left. Escape can only keep "Front door" because the first case set it, and "Gate" is there
    // so that the last case has a rename to remove.
    struct Case {
        std::string typed;
        std::uintptr_t key;
        std::string shown;
        bool renamed;
    } cases[] = {
        {"  Front door \t", VK_RETURN, "Front door", true},
        {"Back door", VK_ESCAPE, "Front door", true},   // Escape keeps the old name
        {"   ", VK_RETURN, "Alpha", false},              // blanks bring the host name back
        {"Gate", VK_RETURN, "Gate", true},
        {"Alpha", VK_RETURN, "Alpha", false},            // the host name again removes the rename
    };
    for (const Case& c : cases) {
        t.selectedItem = alpha;
        t.selectedGroup = static_cast<int>(t.model->items[static_cast<std::size_t>(alpha)].group);
        beginObjectRename();
        ASSERT_NE(t.renameEdit, WindowHandle{0});
        EXPECT_EQ(getFocus(), t.renameEdit);
        setWindowText(t.renameEdit, c.typed);
        sendMessage(t.renameEdit, WM_KEYDOWN, c.key, 0);
        // Both keys close the box, whether or not the text is taken, so the next round opens a new
        // one.
        EXPECT_EQ(t.renameEdit, WindowHandle{0}) << c.typed;
        EXPECT_EQ(objectDisplayName(static_cast<std::uint32_t>(alpha)), c.shown) << c.typed;
        // No entry may remain once the host name is back: the list holds only objects whose shown
        // name differs.
        EXPECT_EQ(t.objectRenames.count("Alpha") == 1, c.renamed) << c.typed;
    }
    // Clicking elsewhere (the box loses the focus) keeps what was typed.
    beginObjectRename();
    setWindowText(t.renameEdit, "Porch");
    // Moving the focus is the only thing that ends this edit; no key is sent.
    setFocus(t.tree);
    EXPECT_EQ(objectDisplayName(static_cast<std::uint32_t>(alpha)), "Porch");
}

// The eye's pixels: outline, pupil and the strike of a hidden one, at scales 1 and 1.5.
TEST(ObjectTreeEyes, ColoursAndShapesAtBothScales) {
    struct Case {
        float scale;
        EyeState state;
        Colour colour;
    } cases[] = {
        {1.0f, EyeState::visible, 0xFFFFFF}, {1.0f, EyeState::partlyHidden, 0xABABAB}, {1.0f, EyeState::hidden, 0x525252},
        {1.5f, EyeState::visible, 0xFFFFFF}, {1.5f, EyeState::partlyHidden, 0xABABAB}, {1.5f, EyeState::hidden, 0x525252},
    };
    for (const Case& c : cases) {
        // Set before anything is painted or measured, because objectTreePixels below must use the
        // same scale as the painting.
        setGlobalUiScale(c.scale);
        Bitmap image(64, 32);
        Dc dc(image, {0, 0}, {0, 0, 64, 32});
        dc.fillRect({0, 0, 64, 32}, 0x1C1C1C);
        const int x = 10, cy = 16;
        paintObjectEye(dc, x, cy, c.state);
        const int L = objectTreePixels(14);
        auto at = [&](int px, int py) {
            // Red and blue are swapped to get from the bitmap's order to the one Colour uses. The
            // greys tested here have three equal bytes and read the same either way.
            std::uint32_t p = image.pixel(px, py);  // 0x00RRGGBB
            return static_cast<Colour>(((p & 0xFF) << 16) | (p & 0xFF00) | ((p >> 16) & 0xFF));
        };
        // Allows one row up or down, since a thin slanted line may land on a neighbouring row at
        // one of the scales.
        auto near = [&](int px, int py) {
            for (int dy = -1; dy <= 1; ++dy)
                if (at(px, py + dy) == c.colour) return true;
            return false;
        };
        // Slightly right of and below the middle, where a hidden eye must leave the background
        // showing even though it has a strike.
        const bool pupil = at(x + L / 2 + 1, cy + 2) == c.colour;
        EXPECT_EQ(pupil, c.state != EyeState::hidden) << c.scale;
        EXPECT_TRUE(near(x, cy)) << "the eye's left corner at scale " << c.scale;
        EXPECT_TRUE(near(x + L - 1, cy)) << "the eye's right corner at scale " << c.scale;
        EXPECT_EQ(at(x + L / 2, cy - objectTreePixels(8) / 2), c.colour) << "the lid's top at scale " << c.scale;
        EXPECT_EQ(at(x - 2, cy), 0x1C1C1Cu) << "nothing left of the eye";
        if (c.state == EyeState::hidden) {
            // The probe is near the eye's lower left, where the strike passes.
            EXPECT_EQ(at(x + 2, cy + objectTreePixels(8) / 2 - 1), c.colour) << "the strike";
        }
    }
    setGlobalUiScale(1.0f);
}

}  // namespace
