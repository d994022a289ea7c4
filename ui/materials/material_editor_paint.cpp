// The editor's owner-drawn controls: the header with its lit sphere, the colour rows and the
// picker button, in the dark theme at the panel's UI scale.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>

#include "platform/os/utf8_text.h"
#include "platform/wl/fonts.h"
#include "ui/icons.h"
#include "ui/materials/color_correction.h"
#include "ui/materials/material_editor_host.h"
#include "ui/materials/material_editor_panel.h"
#include "ui/materials/material_editor_refresh.h"
#include "ui/materials/material_editor_state.h"
#include "ui/materials/scene_material_names.h"
#include "ui/materials/viewer_materials.h"
#include "ui/ui_scale.h"

namespace materials {

namespace {

constexpr wl::Colour kFace = wl::rgb(39, 39, 39), kFrame = wl::rgb(82, 82, 82), kLabel = wl::rgb(171, 171, 171),
                     kField = wl::rgb(28, 28, 28), kPressed = wl::rgb(59, 59, 59), kWhite = wl::rgb(255, 255, 255);

// Falls back to 1 when the shell gives no scale, or one that is zero or negative, so that sizes
// never collapse.
float scaleOf() {
    const MaterialEditorHost& h = materialEditorHost();
    const float s = h.uiScale ? h.uiScale() : 1.0f;
    return s > 0 ? s : 1.0f;
}

int px(double v, float s) { return scaled(v, s); }

wl::Font panelFont() {
    const MaterialEditorHost& h = materialEditorHost();
    return h.uiFont ? h.uiFont() : 0;
}

// The title font: the panel font 6/5 as high at weight 600, made again when the panel font changes.
wl::Font titleFont() {
    // The font made last is kept between calls and reused while the panel font's handle stays the
    // same. A height of 15 becomes 15 * 6 / 5 = 18 in whole numbers. If the panel font cannot be
    // read or the new one cannot be made, the panel font itself is returned; a failed creation
    // leaves made at 0, so the next call tries again.
    static wl::Font base = 0, made = 0;
    const wl::Font font = panelFont();
    if (font == base && made) return made;
    wl::LogFont info;
    if (!font || !wl::getFontInfo(font, info)) return font;
    info.height = info.height * 6 / 5;
    info.weight = 600;
    if (made) wl::deleteFont(made);
    made = wl::createFont(info);
    base = font;
    return made ? made : font;
}

// Draws one line, centred vertically and shortened with an ellipsis when too long; the prefix flag
// keeps an ampersand in a material name literal. With font 0 the context's current font is used.
// Otherwise the earlier font is selected back, so the context does not hold on to a font that
// titleFont may later delete.
void text(wl::Dc& dc, const std::string& t, wl::Rect r, wl::Colour colour, wl::Font font, std::uint32_t extra = 0) {
    dc.setTextColor(colour);
    const wl::Font old = font ? dc.selectFont(font) : 0;
    dc.drawText(t, r, wl::DT_SINGLELINE | wl::DT_VCENTER | wl::DT_END_ELLIPSIS | wl::DT_NOPREFIX | extra);
    if (font) dc.selectFont(old);
}

wl::Colour srgb(const Rgb& c) { return static_cast<wl::Colour>(linearToSrgbColorRef(c[0], c[1], c[2])); }

// The colour multiplier is matched by window as well as by id; for the other colour rows the id is
// enough.
bool isColourRow(int id, wl::WindowHandle w) {
    switch (id) {
        case editor_id::baseColour: case editor_id::tintColour: case editor_id::reflectionColour:
        case editor_id::refractionColour: case editor_id::emissionColour: case editor_id::waterColour:
            return true;
        case editor_id::colourMultiplier: return w == materialEditorPanel().colourMultiplier;
        default: return false;
    }
}

// An override colour replaces the map, so only a mapped material without one shows an averaged
// colour.
bool baseFromMap() {
    return selectedMaterialHasMap() && !currentMaterialOverride().baseColor;
}

// The label takes the left half of the row and the field the right half. At scale 1, a row 300
// wide and 32 high has its field from x 150 to 298 and y 4 to 28, with the swatch inside it from x
// 154 to 184.
void paintColourRow(const wl::DrawItemStruct& item, float s) {
    wl::Dc& dc = *item.hDC;
    const wl::Rect r = item.rcItem;
    const int id = static_cast<int>(item.ctlId);
    const bool disabled = (item.itemState & wl::ODS_DISABLED) != 0, pressed = (item.itemState & wl::ODS_SELECTED) != 0;
    const bool editable = isSelectedMaterialEditable();
    text(dc, utf8_text::cutUtf16(wl::getWindowText(item.hwndItem), 96), {r.left + px(10, s), r.top, r.left + r.width() / 2 - px(6, s), r.bottom},
         disabled ? kFrame : kLabel, panelFont());
    const int fieldHeight = px(24, s);
    const wl::Rect field{r.left + r.width() / 2, r.top + (r.height() - fieldHeight) / 2, r.right - px(2, s),
                         r.top + (r.height() - fieldHeight) / 2 + fieldHeight};
    dc.fillRect(field, pressed ? kPressed : kField);
    dc.frameRect(field, disabled ? kPressed : kFrame);
    const wl::Rect swatch{field.left + px(4, s), field.top + px(4, s), field.left + px(34, s), field.bottom - px(4, s)};
    // With no editable material the swatch is filled like the field around it, so no stale colour
    // shows.
    dc.fillRect(swatch, editable ? srgb(materialRowColour(id)) : kField);
    dc.frameRect(swatch, kFrame);
    text(dc, materialRowText(id), {swatch.right + px(8, s), field.top, field.right - px(4, s), field.bottom},
         disabled ? kFrame : kWhite, panelFont());
}

void paintHeader(const wl::DrawItemStruct& item, float s) {
    wl::Dc& dc = *item.hDC;
    const wl::Rect r = item.rcItem;
    const Rgb colour = materialHeaderColour();
    const int d = px(40, s), x0 = r.left + px(10, s), y0 = r.top + (r.height() - d) / 2, radius = d / 2;
    const int cx = x0 + radius, cy = y0 + radius;
    // The sphere is a stack of discs painted from the rim inward, each smaller one covering the
    // middle of the last. Brightness t rises from 0.25 at the rim (q = 1) to 0.9625 halfway (q =
    // 0.5) and nearly 1.2 at the centre, so the product is capped at 1. The loop does not run for
    // radius 0, which also keeps the division by radius valid.
    for (int n = radius; n >= 1; --n) {
        const double q = static_cast<double>(n) / radius;
        const float t = static_cast<float>((1.0 - q * q) * 0.95 + 0.25);
        auto channel = [&](float c) { return static_cast<int>(std::lround(255.0f * linearToSrgb(std::min(c * t, 1.0f)))); };
        const wl::Colour fill = wl::rgb(channel(colour[0]), channel(colour[1]), channel(colour[2]));
        // Smaller discs move up and left, which places the highlight there: with radius 20 and n =
        // 5 the shift is 15 / 3 = 5 pixels. The shift grows by at most one pixel per step, so each
        // disc stays inside the one before.
        const int o = (radius - n) / 3;
        dc.ellipse({cx - n - o, cy - n - o, cx + n - o + 1, cy + n - o + 1}, nullptr, &fill);
    }
    const wl::Pen pen{kFrame, 1};
    dc.ellipse({x0, y0, x0 + d + 1, y0 + d + 1}, &pen, nullptr);
    const wl::Rect title{x0 + d + px(10, s), r.top + px(6, s), r.right - px(2, s), r.top + px(30, s)};
    text(dc, materialHeaderTitle(), title, kWhite, titleFont());
    text(dc, materialHeaderSubtitle(), {title.left, title.bottom, title.right, r.bottom - px(4, s)}, kLabel, panelFont());
}

}  // namespace

// Starts from the override's base colour, or the surface's when there is none, then applies the
// colour correction and last multiplies by the tint. All of it is done in linear values;
// paintHeader converts to sRGB after shading. A plain dark grey stands for no editable material.
Rgb materialHeaderColour() {
    if (!isSelectedMaterialEditable()) return {0.12f, 0.12f, 0.12f};
    const MaterialOverride o = currentMaterialOverride();
    // The same colour as the base colour row shows, also for a material made in the studio.
    Rgb c = o.baseColor ? Rgb{o.baseColor->x, o.baseColor->y, o.baseColor->z} : selectedSurfaceInfo().baseColour;
    applyColorCorrection(selectedColorCorrection(), c);
    const Rgb tint = colorRefToLinear(o.tint);
    for (int i = 0; i < 3; ++i) c[i] *= tint[i];
    return c;
}

// Layers of materials made in the viewer take their name from the lister. Other layers are looked
// up in materialMap, and one without an entry gets a fallback name built from its number.
std::string materialHeaderTitle() {
    if (!isSelectedMaterialEditable()) return "No material selected";
    const MaterialEditorState& e = materialEditor();
    if (isViewerMaterialLayer(e.selectedLayer)) return listerMaterialName(e.selectedLayer);
    const auto it = e.materialMap.find(e.selectedLayer);
    if (it == e.materialMap.end()) return fallbackMaterialName(e.selectedLayer);
    return sceneMaterialDisplayName(it->second, {}, "");
}

std::string materialHeaderSubtitle() {
    if (!isSelectedMaterialEditable()) return "Ctrl+click a surface, use Pick, or choose from the list";
    const MaterialEditorState& e = materialEditor();
    std::string text = isViewerMaterialLayer(e.selectedLayer) ? std::string("Halcyte material (created in Halcyte)")
                                                              : "Layer " + std::to_string(e.selectedLayer);
    // An override can exist without holding an edit, so isEdited decides, not mere presence.
    for (const MaterialOverride& o : e.overrides)
        if (o.layer == e.selectedLayer && o.isEdited()) text += "  \xC2\xB7  edited in Halcyte";
    return text;
}

// The packed colour has red in its lowest byte, so the bytes are taken from low to high: 0x0D7DE8
// gives #E87D0D. The text is empty when nothing editable is selected.
std::string materialRowText(int id) {
    if (!isSelectedMaterialEditable()) return {};
    const Rgb c = materialRowColour(id);
    const std::uint32_t ref = linearToSrgbColorRef(c[0], c[1], c[2]);
    char hex[16];
    std::snprintf(hex, sizeof hex, "#%02X%02X%02X", ref & 0xFFu, (ref >> 8) & 0xFFu, (ref >> 16) & 0xFFu);
    std::string out = hex;
    if (id == editor_id::baseColour && baseFromMap()) out += "  (map avg)";
    return out;
}

// Returns false for an item that is not the editor's, and for everything before the panel is
// built, so the caller can try other painters. The picker is handled first because its painter
// fills its own background.
bool paintMaterialSwatch(const wl::DrawItemStruct& item) {
    const MaterialEditorPanel& p = materialEditorPanel();
    if (!p.header || !item.hDC) return false;
    const int id = static_cast<int>(item.ctlId);
    const float s = scaleOf();
    if (id == editor_id::pick && item.hwndItem == p.pick) {
        const MaterialEditorHost& h = materialEditorHost();
        paintMaterialPickerButton(item, h.activeTool && h.activeTool() == 2);
        return true;
    }
    if (id != editor_id::header && !isColourRow(id, item.hwndItem)) return false;
    // The header is checked by window too, so another control with the same id is left to its own
    // painter.
    if (id == editor_id::header && item.hwndItem != p.header) return false;
    item.hDC->fillRect(item.rcItem, kFace);
    item.hDC->setBkMode(wl::TRANSPARENT);
    if (id == editor_id::header)
        paintHeader(item, s);
    else
        paintColourRow(item, s);
    return true;
}

// Does not read the panel record, so it can draw any button handed to it; the caller decides
// whether it counts as active.
void paintMaterialPickerButton(const wl::DrawItemStruct& item, bool active) {
    if (!item.hDC) return;
    wl::Dc& dc = *item.hDC;
    const float s = scaleOf();
    const wl::Rect r = item.rcItem;
    const bool disabled = (item.itemState & wl::ODS_DISABLED) != 0, pressed = (item.itemState & wl::ODS_SELECTED) != 0;
    dc.fillRect(r, kFace);
    dc.setBkMode(wl::TRANSPARENT);
    // The active look takes precedence over the pressed one: a tinted face with a bright strip 2
    // scaled pixels high along the bottom.
    if (active) {
        dc.fillRect(r, wl::rgb(74, 54, 34));
        dc.fillRect({r.left, r.bottom - px(2, s), r.right, r.bottom}, wl::rgb(232, 125, 13));
    } else {
        dc.fillRect(r, pressed ? kPressed : kFace);
    }
    const wl::Colour ink = disabled ? kFrame : active ? wl::rgb(255, 184, 105) : kWhite;
    const float size = 20.0f * s;
    // The icon is centred 19 scaled pixels from the left edge. At scale 1 it is 20 wide and covers
    // 9 to 29, and the text starts at 35.
    float x = static_cast<float>(r.left) + 10.0f * s + 9.0f * s - size / 2, y = (r.top + r.bottom) / 2.0f - size / 2;
    float drawnSize = size;
    // Under a world transform the icon is drawn in device pixels at the mapped place and size.
    const wl::XForm xf = dc.worldTransform();
    // A world transform takes effect only in the advanced graphics mode, so both the mode and a
    // matrix other than identity are required.
    const bool transformed = dc.graphicsMode() == wl::GM_ADVANCED &&
                             (xf.eM11 != 1 || xf.eM12 != 0 || xf.eM21 != 0 || xf.eM22 != 1 || xf.eDx != 0 || xf.eDy != 0);
    if (transformed) {
        const float mx = x * xf.eM11 + y * xf.eM21 + xf.eDx, my = x * xf.eM12 + y * xf.eM22 + xf.eDy;
        // The square root of the determinant is the mean scale of the transform: doubling both
        // axes gives 4, so the 20 pixel icon is drawn at 40.
        drawnSize = size * std::sqrt(std::fabs(xf.eM11 * xf.eM22 - xf.eM12 * xf.eM21));
        x = mx, y = my;
        // The position is already mapped, so the transform is cleared to keep it from being
        // applied twice. It is put back before the text, whose rectangle is still in untransformed
        // coordinates.
        dc.setWorldTransform({});
    }
    drawIconToDc(dc, "picker", x, y, drawnSize, ink, 1.4f * s);
    if (transformed) dc.setWorldTransform(xf);
    text(dc, utf8_text::cutUtf16(wl::getWindowText(item.hwndItem), 160), {r.left + px(19, s) + px(16, s), r.top, r.right - px(2, s), r.bottom},
         ink, panelFont());
}

}  // namespace materials
