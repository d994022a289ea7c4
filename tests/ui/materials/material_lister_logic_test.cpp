// The lister's plain rules: presets, clay commands, the preview ball, entries and geometry,
// and library file names and listings.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "app/records/clay_flags.h"
#include "ui/materials/material_library.h"
#include "ui/materials/material_lister_layout.h"
#include "ui/materials/material_presets.h"
#include "ui/materials/material_preview.h"

using namespace materials;
using material_lister::ViewerMaterialKind;

// Pins down the lister's rules as plain input and output: a test builds a small value, passes it
// to a function and compares the answer with literal numbers or strings. No state carries over
// between the tests, so their order doesn't matter. Presets, clay options, preview pixels and row
// geometry are computed in memory, while the library listing works on real files in a folder it
// creates under the temp directory and removes at the end.
TEST(MaterialPresets, TableColoursAndNewMaterials) {
    const auto presets = materialPresets();
    ASSERT_EQ(presets.size(), 29u);
    EXPECT_STREQ(presets[0].id, "glass-clear");
    EXPECT_EQ(presets[0].color, (Vec3f{1, 1, 1}));
    // Blue is 0.0014 above red and green, fourteen times the tolerance, so swapped channels fail
    // here.
    const Vec3f black = presets[16].color;
    EXPECT_STREQ(presets[16].id, "plastic-black");
    EXPECT_NEAR(black.x, 0.0116, 1e-4);
    EXPECT_NEAR(black.y, 0.0116, 1e-4);
    EXPECT_NEAR(black.z, 0.0130, 1e-4);
    // Groups in first-appearance order, each contiguous.
    std::vector<std::string> groups;
    // A name is pushed when it differs from the last one pushed. A group that resumed later, say
    // Metal again after Wood, would add a second "Metal" and fail the comparison.
    for (const MaterialPreset& p : presets)
        if (groups.empty() || groups.back() != p.group) groups.push_back(p.group);
    EXPECT_EQ(groups, (std::vector<std::string>{"Glass", "Metal", "Wood", "Plastic", "Fabric", "Stone", "Paint", "Other"}));
    // Index 9 matters outside this test: command 2801 takes a preset's index, and the lister tests
    // get their Gold by the same number, so a row inserted before it breaks them too.
    const material_lister::ViewerMaterial gold = presetMaterial(presets[9]);
    EXPECT_EQ(gold.name, "Gold");
    EXPECT_EQ(gold.origin, "preset:gold");
    EXPECT_TRUE(gold.parent.empty());
    EXPECT_EQ(gold.kind, static_cast<std::uint8_t>(ViewerMaterialKind::Metal));
    EXPECT_FLOAT_EQ(gold.roughness, 0.15f);
    EXPECT_TRUE(material_lister::isValidViewerMaterial(gold));
}

TEST(MaterialPresets, ClayCommandsAndMenuMarks) {
    // clayAfterCommand returns the changed options and leaves its input alone, so every command
    // below starts from the same defaults.
    const ClayOptions start;
    // An option chosen while clay is off switches clay on and toggles the option.
    const ClayOptions bump = clayAfterCommand(start, 2844, 0);
    EXPECT_TRUE(bump.enabled);
    EXPECT_FALSE(bump.keepBump);
    // 2809 takes all six flags from its argument and leaves the brightness.
    ClayOptions bright = start;
    bright.albedo = 0.75f;
    bright.enabled = true;
    const ClayOptions cleared = clayAfterCommand(bright, 2809, 0);
    EXPECT_FALSE(cleared.enabled || cleared.keepRefraction || cleared.keepReflection || cleared.keepBump ||
                 cleared.keepOpacity || cleared.edges);
    EXPECT_EQ(cleared.albedo, 0.75f);
    // 63 is binary 111111, one bit for each of the six flags.
    const ClayOptions all = clayAfterCommand(start, 2809, 63);
    EXPECT_TRUE(all.enabled && all.keepRefraction && all.keepReflection && all.keepBump && all.keepOpacity && all.edges);
    EXPECT_EQ(clayAfterCommand(start, 2849, 0).albedo, 0.18f);
    // A limit belongs to the darker item: 0.61 marks 2847 but 0.6 marks 2848, and 0.31 marks 2848
    // but 0.3 marks 2849. Compare in float, because 0.6f is slightly larger than the double 0.6
    // and a "greater than" test against the double would mark 2847.
    const std::pair<float, int> marks[] = {{0.75f, 2847}, {0.61f, 2847}, {0.6f, 2848}, {0.31f, 2848}, {0.3f, 2849}, {0.0f, 2849}};
    for (const auto& [albedo, item] : marks) EXPECT_EQ(clayBrightnessItem(albedo), item) << albedo;
    // The triangle is there in both states; the filled dot before it appears once clay is on.
    EXPECT_EQ(clayButtonLabel(start), "Clay \u25BE");
    EXPECT_EQ(clayButtonLabel(clayAfterCommand(start, 2841, 0)), "Clay \u25CF \u25BE");
    // The word of the default options once on: bits 17, 18, 20, 21 and 64 in bits 25..31.
    EXPECT_EQ(clayFlagsWord(clayAfterCommand(start, 2841, 0)), 0x20000u | 0x40000u | 0x100000u | 0x200000u | (64u << 25));
}

TEST(MaterialPreview, SizesCornersBadgeAndClamps) {
    // The requested side is clamped to 8..512 pixels: 4 gives 8 × 8 = 64 and 1000 gives 512 × 512.
    EXPECT_EQ(renderMaterialPreview({}, 4, 0x1C1C1C).size(), 64u);
    EXPECT_EQ(renderMaterialPreview({}, 1000, 0x1C1C1C).size(), 512u * 512u);
    const int N = 60;
    MaterialPreviewLook plain;
    const auto ball = renderMaterialPreview(plain, N, 0x1C1C1C);
    MaterialPreviewLook glass;
    glass.glass = true;
    const auto glassBall = renderMaterialPreview(glass, N, 0x1C1C1C);
    // The four corner pixels, at indices 0, 59, 3540 and 3599. The opaque ball leaves them in the
    // background colour, while a glass look paints behind the ball right into the corners.
    for (const int at : {0, N - 1, (N - 1) * N, N * N - 1}) {
        EXPECT_EQ(ball[static_cast<std::size_t>(at)], 0x1C1C1Cu) << at;
        EXPECT_NE(glassBall[static_cast<std::size_t>(at)], 0x1C1C1Cu) << at;
    }
    EXPECT_NE(ball[static_cast<std::size_t>(N / 2 * N + N / 2)], 0x1C1C1Cu);
    // The map badge: 6 × 6 from pixel 52 to 57 at N = 60, 3 × 3 at N = 18.
    MaterialPreviewLook mapped;
    mapped.mapped = true;
    // Both badges leave two pixels free at the right and bottom: 58 and 59 of 60, 16 and 17 of 18.
    for (const auto& [side, first, last] : {std::tuple{60, 52, 57}, std::tuple{18, 13, 15}}) {
        const auto unmarked = renderMaterialPreview(plain, side, 0x1C1C1C);
        const auto marked = renderMaterialPreview(mapped, side, 0x1C1C1C);
        for (int y = 0; y < side; ++y)
            for (int x = 0; x < side; ++x) {
                const std::size_t i = static_cast<std::size_t>(y) * side + x;
                const bool inBadge = x >= first && x <= last && y >= first && y <= last;
                // The checker's 2 × 2 cells are counted from the image's corner, not the badge's.
                // At side 60 pixel (52,52) gives 26 + 26, even and dark, and (54,52) gives 27 +
                // 26, odd and light. At side 18 the badge starts on the odd pixel 13, so its first
                // cell is cut to one pixel.
                if (inBadge)
                    EXPECT_EQ(marked[i], ((x / 2 + y / 2) % 2) ? 0xD8D8D8u : 0x505050u) << side << " " << x << "," << y;
                else
                    EXPECT_EQ(marked[i], unmarked[i]) << side << " " << x << "," << y;
            }
    }
    MaterialPreviewLook smooth = plain, tooSmooth = plain, rough = plain, tooRough = plain;
    // Roughness is held to 0.04..1, so 0 must draw the same pixels as 0.04, and 3 the same as 1.
    smooth.roughness = 0.04f, tooSmooth.roughness = 0;
    rough.roughness = 1, tooRough.roughness = 3;
    EXPECT_EQ(renderMaterialPreview(smooth, N, 0x1C1C1C), renderMaterialPreview(tooSmooth, N, 0x1C1C1C));
    EXPECT_EQ(renderMaterialPreview(rough, N, 0x1C1C1C), renderMaterialPreview(tooRough, N, 0x1C1C1C));
    MaterialPreviewLook lit = plain;
    lit.emissive = true;
    lit.emission = {10, 0, 0};
    const std::uint32_t centre = renderMaterialPreview(lit, N, 0x1C1C1C)[static_cast<std::size_t>(N / 2 * N + N / 2)];
    // Pixels are 0xRRGGBB with an empty top byte, so the shift leaves red alone. An emission of 10
    // has to saturate at 255 and not wrap.
    EXPECT_EQ(centre >> 16, 255u);
    EXPECT_NE(previewLookKey(plain), previewLookKey(lit));
    // The key depends on the look's values, so two separately built default looks share one.
    EXPECT_EQ(previewLookKey(plain), previewLookKey(MaterialPreviewLook{}));
}

TEST(MaterialListerLayout, SearchFilterAndOrder) {
    const ListerEntry oak = makeListerEntry(1, "Dark oak floor", false);
    EXPECT_FALSE(materialRowHidden(oak, {}, "oak", 0));
    EXPECT_TRUE(materialRowHidden(oak, {}, "pine", 0));
    ListerEntryFacts glassSurface;
    glassSurface.surfaceKnown = glassSurface.surfaceGlass = true;
    ListerEntryFacts viewerGlass;
    viewerGlass.viewerKind = ViewerMaterialKind::Glass;
    ListerEntryFacts used;
    used.usedByObjects = true;
    const ListerEntry viewer = makeListerEntry(10, "Gold", true);
    struct Case {
        ListerEntry entry;
        ListerEntryFacts facts;
        int mode;
        bool hidden;
    } cases[] = {
        {oak, {}, 0, false},          {oak, {}, 9, false},           {oak, {}, 1, true},          {oak, used, 1, false},
        {oak, {}, 2, true},           {oak, {}, 3, true},            {viewer, {}, 3, false},      {oak, {}, 4, true},
        {oak, glassSurface, 4, false}, {oak, glassSurface, 5, true}, {viewer, viewerGlass, 4, false},
        {viewer, viewerGlass, 5, true},
    };
    // Modes 0 and 9 hide nothing, so an unknown mode shows the row. Mode 1 wants a material in
    // use, 3 a viewer material, 4 glass, and 5 hides glass. A scene entry counts as glass through
    // its surface facts, a viewer entry through its kind; oak without facts is not glass.
    for (const Case& c : cases) EXPECT_EQ(materialRowHidden(c.entry, c.facts, "", c.mode), c.hidden) << c.entry.name << " " << c.mode;
    std::vector<ListerEntry> entries = {makeListerEntry(1, "b", false), makeListerEntry(2, "Alu", false),
                                        makeListerEntry(3, "A", false), makeListerEntry(20, "Zinc", true)};
    // Viewer materials come first, so Zinc leads despite its name. The rest go by name and not by
    // layer: A is layer 3, Alu layer 2.
    sortListerEntries(entries);
    std::vector<std::string> names;
    for (const auto& e : entries) names.push_back(e.name);
    EXPECT_EQ(names, (std::vector<std::string>{"Zinc", "A", "Alu", "b"}));
}

TEST(MaterialListerLayout, GridListScrollAndBadges) {
    ListerGeometry g;
    g.clientWidth = 300, g.clientHeight = 400;
    EXPECT_EQ(g.columns(), 3);
    // Two columns would need 2 + 2 × 92 = 186 pixels, more than 180.
    g.clientWidth = 180;
    EXPECT_EQ(g.columns(), 1);
    EXPECT_EQ(g.contentHeight(), 0);
    EXPECT_EQ(g.clamp(500), 0);
    g.clientWidth = 300, g.entries = 10;  // 4 rows of 110
    EXPECT_EQ(g.contentHeight(), 440);
    // The header's 64 pixels don't scroll, so the view is 336 high and 440 - 336 = 104 remain.
    EXPECT_EQ(g.maxScroll(), 64 + 440 - 400);
    EXPECT_EQ(g.clamp(-5), 0);
    // Entry 4 is row 1, column 1 of three columns, which puts the point (100,180) tested next
    // inside it.
    EXPECT_EQ(g.cellRect(4, 0), (wl::Rect{2 + 92, 64 + 110, 2 * 92 + 2, 64 + 220}));
    EXPECT_EQ(g.entryAt({100, 180}, 0), 4);
    // y = 30 lies in the header, above the first row.
    EXPECT_EQ(g.entryAt({100, 30}, 0), -1);
    EXPECT_EQ(g.scrollToShow(9, 0), g.maxScroll());
    EXPECT_EQ(g.scrollToShow(0, g.maxScroll()), 0);
    EXPECT_FALSE(g.thumbRect(0).empty());
    g.grid = false;
    EXPECT_EQ(g.columns(), 1);
    EXPECT_EQ(g.cellWidth(), 296);
    // Ten rows of 34 pixels.
    EXPECT_EQ(g.contentHeight(), 340);
    EXPECT_FALSE(g.thumbRect(0).empty());  // a view of 336 pixels
    // The view is now 404 - 64 = 340, exactly the content's height, and an exact fit shows no
    // thumb.
    g.clientHeight = 404;
    EXPECT_TRUE(g.thumbRect(0).empty());
    g.scale = 1.5f;
    EXPECT_EQ(g.headerHeight(), 96);
    EXPECT_EQ(listerPixels(5, 1.5f), 8);  // 7.5 rounds away from zero
    // Badge: digits × 7 + 8 wide, 16 high, at the ball's bottom-right corner.
    EXPECT_EQ(listerBadgeRect(10, 20, 60, 3, 1.0f), (wl::Rect{70 - 15, 64, 70, 80}));
    // Three digits: 3 × 7 + 8 = 29.
    EXPECT_EQ(listerBadgeRect(10, 20, 60, 120, 1.0f), (wl::Rect{70 - 29, 64, 70, 80}));
    EXPECT_EQ(viewerKindLabel(ViewerMaterialKind::Glass), "Halcyte glass");
    EXPECT_EQ(viewerKindLabel(ViewerMaterialKind::Dielectric), "Halcyte material");
    EXPECT_EQ(listerRightColumn("", 0), "unused");
    EXPECT_EQ(listerRightColumn("metal", 1), "metal \u00B7 1 object");
    EXPECT_EQ(listerRightColumn("", 2), "2 objects");
}

TEST(MaterialLibrary, FileNamesAndListing) {
    const std::pair<std::string, std::string> names[] = {
        {"A/B:C", "A_B_C.hmat"},
        {"x\\*?\"<>|@y", "x________y.hmat"},
        {std::string("Cut\0off", 7), "Cut_off.hmat"},
        {"Tab\there\nnew", "Tab_here_new.hmat"},
        {"Oak floor", "Oak floor.hmat"},
    };
    // One underscore stands for each replaced character, without merging runs: eight in a row give
    // eight. The name with a zero byte is built with its length, since a plain literal would end
    // at "Cut".
    for (const auto& [name, file] : names) EXPECT_EQ(libraryFileName(name), file);
    const std::filesystem::path root = std::filesystem::temp_directory_path() / "halcyte-material-library-test";
    // Files left by an interrupted run would show up in the listing. A folder that isn't there is
    // no error.
    std::filesystem::remove_all(root);
    std::filesystem::create_directories(root / "shipped");
    std::filesystem::create_directories(root / "user");
    // The extension matches in either case and .pgmat counts as well. The name "..." has the
    // extension "." and is left out.
    for (const char* f : {"shipped/walnut.HMAT", "shipped/readme.txt", "user/Brass.hmat", "user/old.pgmat", "user/..."})
        std::ofstream(root / f) << "{}";
    std::vector<std::string> stems;
    // The result is ordered by name across the folders, so walnut comes last though its folder is
    // given first. The missing folder adds nothing and must not throw.
    for (const auto& p : libraryFiles({root / "shipped", root / "user", root / "missing"})) stems.push_back(p.stem().string());
    EXPECT_EQ(stems, (std::vector<std::string>{"Brass", "old", "walnut"}));
    EXPECT_TRUE(libraryFiles({root / "missing", {}}).empty());
    std::filesystem::remove_all(root);
}
