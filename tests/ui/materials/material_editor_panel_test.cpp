// The material editor panel on the headless window layer: its sections and row defaults, the
// enabled state and texts of every kind of material, the commands and typed values, and the
// painted header, colour row and picker button checked by Pillow at two UI scales.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "platform/imaging/imaging.h"
#include "platform/wl/backend.h"
#include "platform/wl/fonts.h"
#include "platform/wl/input.h"
#include "platform/wl/message_queue.h"
#include "platform/wl/window.h"
#include "support/peer_tools.h"
#include "ui/materials/material_editor_host.h"
#include "ui/materials/material_editor_panel.h"
#include "ui/materials/material_editor_state.h"
#include "ui/materials/material_issues_report.h"
#include "ui/materials/viewer_materials.h"
#include "ui/numeric_row.h"
#include "ui/owner_buttons.h"
#include "ui/rollout_panel.h"
#include "ui/shell_services.h"
#include "ui/ui_scale.h"

namespace {

using namespace materials;
namespace fs = std::filesystem;

// Handles queued messages until none are left. The limit of 10000 keeps a window that posts to
// itself without end from hanging the run, and a quit message is skipped so that the rest of the
// queue is still handled.
void pump() {
    wl::Message m;
    for (int i = 0; i < 10000 && wl::peekMessage(m, true); ++i) {
        if (m.message == wl::WM_QUIT) continue;
        wl::translateMessage(m);
        wl::dispatchMessage(m);
    }
}

// These are layer numbers and must match the names and surfaces stored in SetUp. 0 stands for no
// selection.
enum Layer : std::uint32_t { kNone = 0, kMapped = 1, kGlass = 2, kEmissive = 3, kWater = 4 };

// Gives the panel a real parent window whose procedure passes commands and row changes on to the
// editor, so the tests go the same way as clicks and typed text. The host hooks read and write the
// members at the bottom.
class MaterialEditorPanelTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Chosen before the first window is created, so that no real display is needed. The work
        // area is 40 pixels shorter than the screen.
        wl::useHeadlessBackend({0, 0, 1920, 1080}, {0, 0, 1920, 1040});
        wl::resetInputState();
        setGlobalUiScale(1.0f);
        shell_ = wl::createWindow([](wl::WindowHandle h, std::uint32_t m, std::uintptr_t wp, std::intptr_t lp) {
            if (m == wl::WM_COMMAND) {
                // The low word is the command number and the high word its value, so a value sent
                // this way cannot exceed 65535.
                materialEditorCommand(static_cast<int>(wl::loWord(wp)), static_cast<int>(wl::hiWord(wp)));
                return std::intptr_t{0};
            }
            if (m == WM_NUMERIC_ROW_CHANGED) {
                // The message carries the handle of the changed row in lp, and the editor finds
                // out from that handle which value to store.
                onMaterialEditorValueChanged(static_cast<wl::WindowHandle>(lp), wp == 1);
                return std::intptr_t{0};
            }
            return wl::defWindowProc(h, m, wp, lp);
        });
        wl::setWindowPos(shell_, 0, 0, 1600, 900, wl::SWP_NOZORDER);
        wl::showWindow(shell_, wl::SW_SHOW);
        setStudioShellWindow(shell_);
        font_ = createUiFont();
        setShellUiFont(font_);
        materialEditor() = {};
        viewerMaterials() = {};
        MaterialEditorHost& h = materialEditorHost();
        h = {};
        // The hooks look up the members at each call, so a test can change the scale or the tool
        // without building the panel again.
        h.shellWindow = [this] { return shell_; };
        h.uiFont = [this] { return font_; };
        h.uiScale = [this] { return scale; };
        h.setStatus = [this](const std::string& t) { status = t; };
        h.activeTool = [this] { return tool; };
        h.setActiveTool = [this](int t) { tool = t; };
        // The choice is process-wide; -1 means that none is waiting, so one left by another test
        // cannot answer a menu here.
        pendingPopupChoice() = -1;
        MaterialEditorState& e = materialEditor();
        e.sceneMaterialCount = 5;
        e.materialMap = {{1, "Mtl_Oak_15_brdf"}, {2, "Glass"}, {3, "Lamp"}, {4, "Pool"}};
        // Set before the surfaces are stored, because storeLayerSurface looks at the layer's map
        // name to decide whether its colour comes from a bitmap.
        e.mapNames = {{1, "maps/oak.png"}};
        MaterialSurfaceInfo mapped;
        mapped.known = true;
        mapped.fromLiveBitmap = true;
        mapped.baseColour = {0.5f, 0.25f, 0.1f};
        // The instance counts are 1, 3, unset and 2 on purpose: they lead to the singular, the
        // plural and the general wording of the shared-material line.
        mapped.instances = 1;
        MaterialSurfaceInfo glass;
        glass.known = true;
        glass.glass = true;
        glass.instances = 3;
        MaterialSurfaceInfo emissive;
        emissive.known = true;
        emissive.emissive = true;
        emissive.emission = {4, 2, 0};
        MaterialSurfaceInfo water;
        water.known = true;
        water.water = true;
        water.instances = 2;
        storeLayerSurface(kMapped, mapped);
        storeLayerSurface(kGlass, glass);
        storeLayerSurface(kEmissive, emissive);
        storeLayerSurface(kWater, water);
        // Built last, since the panel needs the shell window, the font and the host hooks already
        // in place.
        buildMaterialEditorPanel(StudioProject{});
        materialEditorPanel().panel->move(0, 0, 331, 800);
        materialEditorPanel().panel->show(true);
        pump();
    }
    // Windows go before the font they draw with, and the panel before its parent. The shared shell
    // handle and font are set to 0 so that nothing keeps using them after they are destroyed.
    void TearDown() override {
        destroyMaterialEditorPanel();
        if (wl::isWindow(shell_)) wl::destroyWindow(shell_);
        pump();
        setStudioShellWindow(0);
        setShellUiFont(0);
        if (font_) wl::deleteFont(font_);
        materialEditorHost() = {};
        materialIssuesHost() = {};
    }
    // The layer is set first because selectedSurfaceInfo looks up the surface of the selected
    // layer. The refresh then brings the enabled states and texts up to date.
    void select(std::uint32_t layer) {
        materialEditor().selectedLayer = layer;
        materialEditor().currentSurface = selectedSurfaceInfo();
        refreshMaterialEditorControls(false);
    }
    // Sent and not posted, so the command has finished when this returns and the test can check
    // its effect at once. The value in the high word is 0.
    void press(int id) { wl::sendMessage(shell_, wl::WM_COMMAND, static_cast<std::uintptr_t>(id), 0); }
    // The first Return opens the row's edit field and the second commits it. The pump in between
    // is needed because the key stroke is queued, and the field to write into is there only after
    // the row has handled it.
    void type(EditorRow row, const char* text) {
        const wl::WindowHandle w = editorRowWindow(row);
        wl::setFocus(w);
        wl::injectKeyStroke(wl::VK_RETURN);
        pump();
        wl::setWindowText(numericRowEdit(w), text);
        wl::injectKeyStroke(wl::VK_RETURN);
        pump();
    }
    bool on(wl::WindowHandle w) { return wl::isWindowEnabled(w); }

    wl::WindowHandle shell_ = 0;
    wl::Font font_ = 0;
    float scale = 1.0f;
    int tool = 0;
    std::string status;
};

// Fixes the layout a user sees first: fourteen sections with two of them open, and thirty numeric
// rows.
TEST_F(MaterialEditorPanelTest, SectionsAndRowDefaults) {
    const RolloutPanel& panel = *materialEditorPanel().panel;
    ASSERT_EQ(panel.sections.size(), 14u);
    std::vector<std::string> open;
    for (const RolloutSection& s : panel.sections)
        if (s.open) open.push_back(s.title);
    EXPECT_EQ(open, (std::vector<std::string>{"Material", "Diffuse map color correction"}));
    const auto tiling = numericRowFacts(editorRowWindow(EditorRow::tilingU));
    const auto rotation = numericRowFacts(editorRowWindow(EditorRow::rotation));
    // Facts come back empty for a window that is not a numeric row, so this must hold before the
    // values are read.
    ASSERT_TRUE(tiling && rotation);
    EXPECT_TRUE(tiling->hasDefault && rotation->hasDefault);
    EXPECT_EQ(tiling->defaultValue, 1.0f);
    EXPECT_EQ(rotation->defaultValue, 0.0f);
    EXPECT_EQ(tiling->label, "Tiling U");
    int rows = 0;
    // Counts only handles that really answer as numeric rows, so a missing or destroyed row lowers
    // the total.
    for (wl::WindowHandle w : materialEditorPanel().rows) rows += numericRowFacts(w) ? 1 : 0;
    EXPECT_EQ(rows, 30);
}

// Each build of the shell builds the panel again: the new one takes the old one's place,
// its hidden anchor control 600 included, and the Undo and Redo buttons are the new ones.
TEST_F(MaterialEditorPanelTest, ARebuiltPanelLeavesNoWindowOfTheOldOneBehind) {
    // Searches all descendants and not only direct children, so an anchor left deeper in the
    // window tree is found as well.
    auto anchors = [this] {
        int count = 0;
        for (wl::WindowHandle w : wl::descendantWindows(shell_)) count += wl::getDlgCtrlID(w) == 600 ? 1 : 0;
        return count;
    };
    // The count after the first build is the measure: rebuilding may replace windows but must not
    // add any.
    const std::size_t windows = wl::descendantWindows(shell_).size();
    EXPECT_EQ(anchors(), 1);
    // Two rounds, so that a build which replaces a rebuilt panel is checked as well as one which
    // replaces the first.
    for (int i = 0; i < 2; ++i) {
        buildMaterialEditorPanel(StudioProject{});
        pump();
        EXPECT_EQ(wl::descendantWindows(shell_).size(), windows);
        EXPECT_EQ(anchors(), 1);
    }
    EXPECT_TRUE(wl::isWindow(materialEditorPanel().undo));
    EXPECT_TRUE(wl::isWindow(materialEditorPanel().redo));
}

// Each row of the table is one kind of material with the controls it may use. The cases run on the
// same panel, so a control that a previous selection enabled must also be switched off again.
TEST_F(MaterialEditorPanelTest, EnabledStatesAndTextsByMaterial) {
    const MaterialEditorPanel& p = materialEditorPanel();
    struct Case {
        const char* what;
        std::uint32_t layer;
        // One flag may cover several controls: baseColour also stands for the hue row, emission
        // for the intensity row, waves for the water colour, and save for the apply button.
        bool baseColour, useColour, roughness, refraction, emission, waterType, waves, save;
        std::string mapLine, usedBy, waterText;
    };
    const std::string arrow = "  \xE2\x96\xBE";
    const Case cases[] = {
        {"unselected", kNone, false, false, false, false, false, false, false, false,
         "Pick a surface or choose a material in the list.", "", "Water type" + arrow},
        {"map-based", kMapped, false, true, true, false, false, false, false, true, "Map: oak.png (adjust it below)",
         "Used by 1 object.", "Water type: not water (from the scene)" + arrow},
        {"glass", kGlass, true, false, true, true, false, true, false, true, "Base color: constant color",
         "Used by 3 objects: edits change all of them (shared material).", "Water type: not water (from the scene)" + arrow},
        {"emissive", kEmissive, true, false, true, false, true, false, false, true, "Base color: constant color",
         "Shared material: edits change every object using it.", "Water type: not water (from the scene)" + arrow},
        {"water", kWater, true, false, true, false, false, true, true, true, "Base color: constant color",
         "Used by 2 objects: edits change all of them (shared material).", "Water type: water (from the scene)" + arrow},
    };
    for (const Case& c : cases) {
        // A mapped material has its base colour locked until the user asks for a colour instead of
        // the map. Glass may be given a water type, but the wave controls stay off until the
        // material is water.
        select(c.layer);
        EXPECT_TRUE(on(p.pick)) << c.what;
        EXPECT_EQ(on(p.baseColour), c.baseColour) << c.what;
        EXPECT_EQ(on(editorRowWindow(EditorRow::hue)), c.baseColour) << c.what;
        EXPECT_EQ(on(p.useColour), c.useColour) << c.what;
        EXPECT_EQ(on(editorRowWindow(EditorRow::roughness)), c.roughness) << c.what;
        EXPECT_EQ(on(p.refractionColour), c.refraction) << c.what;
        EXPECT_EQ(on(p.emissionColour), c.emission) << c.what;
        EXPECT_EQ(on(editorRowWindow(EditorRow::intensity)), c.emission) << c.what;
        EXPECT_EQ(on(p.waterType), c.waterType) << c.what;
        EXPECT_EQ(on(editorRowWindow(EditorRow::waveSize)), c.waves) << c.what;
        EXPECT_EQ(on(p.waterColour), c.waves) << c.what;
        EXPECT_EQ(on(p.saveMaterial), c.save) << c.what;
        // No connection to a host is set up here, so this button stays disabled for every
        // material.
        EXPECT_FALSE(on(p.hostApply)) << c.what;
        EXPECT_EQ(on(p.applyMaterial), c.save) << c.what;  // not read-only: nothing here is locked
        EXPECT_EQ(wl::getWindowText(p.mapLine), c.mapLine) << c.what;
        EXPECT_EQ(wl::getWindowText(p.usedBy), c.usedBy) << c.what;
        EXPECT_EQ(wl::getWindowText(p.waterType), c.waterText) << c.what;
        EXPECT_EQ(wl::getWindowText(p.hostApply), "Apply to the host (while Live Link is on)") << c.what;
    }
    select(kMapped);
    // The linear average 0.5, 0.25, 0.1 becomes 188, 137, 89 after the sRGB curve, which is BC8959
    // in hexadecimal.
    EXPECT_EQ(materialRowText(editor_id::baseColour), "#BC8959  (map avg)");
    // Switching to a colour starts from the map's average, so the number stays the same and only
    // the note about the map goes away.
    press(editor_id::useColour);
    EXPECT_EQ(materialRowText(editor_id::baseColour), "#BC8959");
    EXPECT_EQ(wl::getWindowText(p.useColour), "[x] Use color instead of the map");
    // A colour reference keeps red in the lowest byte: red FF, green BC and blue 00 read as
    // 0x00BCFF.
    EXPECT_EQ(linearToSrgbColorRef(1, 0.5f, 0), 0x00BCFFu);
}

TEST_F(MaterialEditorPanelTest, CommandsAndTypedValues) {
    select(kGlass);
    // "Not water" on glass not prepared as water stores no water type, yet the menu remembers it.
    pendingPopupChoice() = 5;
    press(editor_id::waterType);
    EXPECT_FALSE(currentMaterialOverride().waterType);
    EXPECT_TRUE(materialEditor().notWater.count(kGlass));
    // Placement rows back to 1, 1, 0, 0, 0 empty all five.
    type(EditorRow::tilingU, "2");
    EXPECT_EQ(currentMaterialOverride().uvTilingU, 2.0f);
    EXPECT_EQ(currentMaterialOverride().uvRotation, 0.0f);
    // With tiling U back at 1 the whole placement equals the defaults, and the override lets go of
    // all five values together.
    type(EditorRow::tilingU, "1");
    const MaterialOverride placed = currentMaterialOverride();
    EXPECT_FALSE(placed.uvTilingU || placed.uvTilingV || placed.uvOffsetU || placed.uvOffsetV || placed.uvRotation);
    // Typed values may leave the slider's span up to the row's entry limits.
    select(kWater);
    type(EditorRow::waveSize, "0");
    // Zero is raised to the row's lowest entry, 0.001, and is not refused.
    EXPECT_EQ(currentMaterialOverride().waveSize, 0.001f);
    select(kEmissive);
    type(EditorRow::intensity, "5000");
    EXPECT_EQ(currentMaterialOverride().emissionIntensity, 5000.0f);
    // The picker button toggles tool 2 and names it.
    press(editor_id::pick);
    EXPECT_EQ(tool, 2);
    EXPECT_EQ(wl::getWindowText(materialEditorPanel().pick), "Picking: click a surface (Shift: keep picking, Esc: stop)");
    press(editor_id::pick);
    EXPECT_EQ(tool, 0);
}

// armMaterialPickClick makes the next selection count as a pick, and it lasts for one selection
// only, so each pick below arms it again.
TEST_F(MaterialEditorPanelTest, PicksSetTheSelection) {
    armMaterialPickClick();
    // All-ones identifiers are how the viewer says that the click hit nothing. The pick reports
    // this and leaves the selection at 0.
    handleViewerSelection({0xFFFFFFFFu, 0xFFFFFFFFu, 0xFFFFFFFFu, -1}, {});
    EXPECT_EQ(status, "Material picker: no surface there (sky / background).");
    EXPECT_EQ(materialEditor().selectedLayer, 0u);
    // Set to 0 so that the 2 checked below can only come from the selection handler turning the
    // picker on again.
    tool = 0;
    armMaterialPickClick();
    handleViewerSelection({7, 0, 0, 2}, {});
    EXPECT_EQ(tool, 2);  // the default material keeps the picker on
    EXPECT_EQ(materialEditor().selectedLayer, 0u);
    armMaterialPickClick();
    // The third number is the layer. The second argument supplies the surface data that goes with
    // the picked layer.
    handleViewerSelection({7, 0, kGlass, 2}, selectedSurfaceInfo());
    EXPECT_EQ(materialEditor().selectedLayer, kGlass);
    EXPECT_EQ(status, "Picked Glass (still picking: Esc stops).");
    EXPECT_EQ(materialHeaderTitle(), "Glass");
    // An ordinary click on the sky deselects.
    handleViewerSelection({0xFFFFFFFFu, 0xFFFFFFFFu, 0xFFFFFFFFu, -1}, {});
    EXPECT_EQ(materialEditor().selectedLayer, 0u);
    EXPECT_EQ(materialHeaderTitle(), "No material selected");
}

// The header, the base colour row and the active picker button painted at UI scales 1 and
// 1.5, read back by Pillow.
TEST_F(MaterialEditorPanelTest, PaintedPartsAtTwoScales) {
    const fs::path folder = fs::temp_directory_path() / "halcyte-material-editor-paint";
    fs::create_directories(folder);
    select(kMapped);
    // Must be on while painting, since the picker button shows its coloured strip only while its
    // tool is active.
    tool = 2;
    for (float s : {1.0f, 1.5f}) {
        scale = s;
        // The three parts are stacked in one image. At scale 1.5 that makes 450 pixels across and
        // 90 + 2 * 48 = 186 down; the script works out the same positions from the scale it is
        // given.
        const int width = scaled(300, s), header = scaled(60, s), row = scaled(32, s);
        wl::Bitmap image(width, header + 2 * row);
        {
            // The drawing context lives only in this block, so it is gone before the pixels are
            // read.
            wl::Dc dc(image, {0, 0}, {0, 0, width, header + 2 * row});
            wl::DrawItemStruct item;
            item.ctlType = wl::ODT_BUTTON;
            item.hDC = &dc;
            // Each painter gets its own rectangle below the previous one, so it also has to
            // respect an origin that is not at the top of the image.
            item.ctlId = editor_id::header, item.hwndItem = materialEditorPanel().header, item.rcItem = {0, 0, width, header};
            ASSERT_TRUE(paintMaterialSwatch(item));
            item.ctlId = editor_id::baseColour, item.hwndItem = materialEditorPanel().baseColour;
            item.rcItem = {0, header, width, header + row};
            ASSERT_TRUE(paintMaterialSwatch(item));
            item.ctlId = editor_id::pick, item.hwndItem = materialEditorPanel().pick;
            item.rcItem = {0, header + row, width, header + 2 * row};
            ASSERT_TRUE(paintMaterialSwatch(item));
        }
        // The scale times ten is part of the name, giving paint-10 and paint-15, so the second
        // image does not overwrite the first.
        const fs::path png = folder / ("paint-" + std::to_string(static_cast<int>(s * 10)) + ".png");
        // The bitmap's stride counts pixels of four bytes each, while the encoder expects bytes,
        // hence the factor 4.
        imaging::writeFile(png, imaging::encodePng({static_cast<std::uint32_t>(width), static_cast<std::uint32_t>(header + 2 * row),
                                                    imaging::PixelLayout::Bgra8, static_cast<std::size_t>(image.stride()) * 4,
                                                    reinterpret_cast<const std::uint8_t*>(image.pixels())}));
        // Sphere: the lit upper left brighter than the lower right, dark grey outside the disc;
        // the swatch shows the map's average; the active picker has its orange strip.
        const std::string script = R"(
import sys
from PIL import Image
s = float(sys.argv[2]); im = Image.open(sys.argv[1]).convert('RGB')
px = lambda v: int(v * s + 0.5)
header, row = px(60), px(32)
d = px(40); x0 = px(10); y0 = (header - d) // 2; r = d // 2
lit = im.getpixel((x0 + r - r // 3, y0 + r - r // 3)); dim = im.getpixel((x0 + r + r // 2, y0 + r + r // 2))
out = im.getpixel((x0 + d + 2, 2))
field = im.width // 2
swatch = im.getpixel((field + px(18), header + row // 2))
strip = im.getpixel((im.width // 2, header + 2 * row - 1))
print(int(sum(lit) > sum(dim)), out, swatch, strip)
)";
        const std::string answer = peers::python(script, {png.string(), std::to_string(s)});
        // Cuts the line ending, which differs between platforms. Empty output stays an empty
        // string and fails the comparison, because npos + 1 wraps to 0. The third colour is the
        // map average, the same 188, 137, 89 as in the row text.
        EXPECT_EQ(answer.substr(0, answer.find_last_not_of("\r\n") + 1),
                  "1 (39, 39, 39) (188, 137, 89) (232, 125, 13)") << "scale " << s;
    }
    fs::remove_all(folder);
}

}  // namespace
