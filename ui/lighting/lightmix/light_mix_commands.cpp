/*
 * Carries out the light mix panel's commands: handleCommand finds the case for an id, lets the
 * model change its own data, then brings the window back in step. After a change to the set of
 * rows the order is rebuildRows, model.loadDetails, layoutDetails, refresh; a changed value needs
 * just refresh. addIesLight and logState are the longer steps reached from that switch. A return
 * of true means the command was consumed, false that it was not handled here.
 */
#include <sstream>

#include "app/process/log_stream.h"
#include "platform/wl/file_dialog.h"
#include "renderer/lights/ies_profile.h"
#include "ui/colour_picker.h"
#include "ui/lighting/lightmix/light_mix_panel.h"
#include "ui/owner_buttons.h"
#include "ui/themed_dialog/themed_file_dialog.h"
#include "ui/themed_dialog/themed_message_box.h"

namespace lightmix {

// The file is read and measured before the model is touched, so a cancelled dialog, an unreadable
// file or a dark profile leaves the light list as it was.
void LightMixPanel::addIesLight() {
    wl::OpenFileName ofn;
    ofn.owner = parent;
    ofn.filters = {{"IES photometric files (*.ies)", "*.ies"}, {"All files (*.*)", "*.*"}};
    if (!themedGetOpenFileName(ofn) || ofn.file.empty()) return;
    try {
        const IesProfile profile = resampleIesProfile(readIesFile(ofn.file));
        // The resampled profile serves this test alone; the new light is given the path. Writing
        // the test as !(x > 0) refuses NaN as well as zero, and the throw lands in the handler
        // below, so both kinds of failure share one log line and one message.
        if (!(iesProfileSolidAngle(profile) > 0)) throw std::runtime_error("The IES profile emits no light.");
    } catch (const std::exception& e) {
        const std::string text = std::string("IES light not added: ") + e.what();
        log_stream::Line("LIGHTMIX IES").text("refused", e.what()).write();
        themedMessageBox(parent, text.c_str(), "Halcyte", wl::MB_OK | wl::MB_ICONWARNING);
        return;
    }
    // addViewerLight clears the model's search text and selects the new light, so the search box
    // has to be emptied too before the rows are rebuilt. When the model refuses the light, the
    // window is left alone.
    if (model.addViewerLight(6, ofn.file)) {
        wl::setWindowText(search_, "");
        rebuildRows();
        model.loadDetails();
        layoutDetails();
        refresh();
    }
}

bool LightMixPanel::handleCommand(int id, int code) {
    // Both values describe the selection as it was on entry. Cases that change the selection go
    // through afterSelection, which works from the model's new state.
    const std::uint32_t sel = model.selectedId;
    const bool viewer = model.isViewerLightId(sel);
    const auto afterSelection = [&] {
        if (outlinesChanged) outlinesChanged();
        model.loadDetails();
        layoutDetails();
        refresh();
    };
    switch (id) {
        case 600: {
            // Other notification codes from the list are handed back as not handled and leave the
            // selection alone.
            if (code != 1 && code != 2) return false;
            const std::intptr_t index = wl::sendMessage(list, wl::LB_GETCURSEL, 0, 0);
            // The row id is stored as the list item's data, so the position in the filtered list
            // never has to be mapped back to a light. A negative index, meaning no current item,
            // becomes kNoRow.
            model.selectedId = index >= 0 ? static_cast<std::uint32_t>(wl::sendMessage(list, wl::LB_GETITEMDATA, static_cast<std::uintptr_t>(index), 0))
                                          : kNoRow;
            afterSelection();
            return true;
        }
        case 608:
            if (code == static_cast<int>(wl::EN_CHANGE)) {
                // At most 255 bytes of the box are used as the search. The rows must be rebuilt
                // because the search decides which of them are listed.
                model.searchText = wl::getWindowText(search_).substr(0, 255);
                rebuildRows();
                refresh();
            }
            return true;
        case 603:
        case 604:
            if (viewer) {
                // Viewer lights are numbered straight after the scene lights: with 5 scene lights,
                // id 7 is viewerLights[2]. The reference edits the stored light in place, so
                // postViewerLights has to follow.
                ViewerLight& v = model.viewerLights[sel - model.lightCount()];
                if (id == 603) {
                    v.enabled = !v.enabled;
                } else {
                    ChooseColour cc;
                    cc.hwndOwner = parent;
                    cc.lpCustColors = customColours_.data();
                    cc.Flags = CC_FULLOPEN | CC_RGBINIT;
                    // A channel above 1 is cut to 1 for the dialog's starting colour; the light
                    // keeps its own colour unless a new one is chosen.
                    cc.rgbResult = packSrgb({std::min(v.color.x, 1.0f), std::min(v.color.y, 1.0f), std::min(v.color.z, 1.0f)});
                    if (!themedChooseColor(&cc)) return true;
                    // A viewer light stores linear colour, so the chosen bytes are converted, red
                    // from the lowest byte. The override branch below stores the packed sRGB value
                    // as it comes.
                    v.color = {srgbByteToLinear(cc.rgbResult), srgbByteToLinear(cc.rgbResult >> 8), srgbByteToLinear(cc.rgbResult >> 16)};
                }
                model.postViewerLights();
                refresh();
            } else if (model.isValueRow(sel)) {
                // This is a copy: cancelling the colour dialog drops it, and nothing changes until
                // setValue.
                LightOverride v = model.valueFor(sel);
                if (id == 603) {
                    v.enabled = !v.enabled;
                } else {
                    ChooseColour cc;
                    cc.hwndOwner = parent;
                    cc.lpCustColors = customColours_.data();
                    cc.Flags = CC_FULLOPEN | CC_RGBINIT;
                    cc.rgbResult = v.tint;
                    if (!themedChooseColor(&cc)) return true;
                    v.tint = cc.rgbResult & 0xFFFFFF;
                }
                model.setValue(v);
                refresh();
            }
            return true;
        case 605:
        case 606:
            model.enableAll(id == 605);
            refresh();
            return true;
        case 607:
            model.resetSelected();
            refresh();
            return true;
        case 960: case 961: case 962: case 963: case 967:
            // Ids 960 to 963 give types 0 to 3, and 967 gives type 4. Type 6 needs a file and so
            // comes through 968 instead.
            if (model.addViewerLight(id == 967 ? 4 : id - 960, "")) {
                wl::setWindowText(search_, "");
                rebuildRows();
                model.loadDetails();
                layoutDetails();
                refresh();
            }
            return true;
        case 968:
            addIesLight();
            return true;
        case 964:
            if (model.deleteSelectedViewerLight()) {
                // The deletion leaves no row selected, so the details are loaded again to stop
                // showing the light that is gone.
                rebuildRows();
                model.loadDetails();
                layoutDetails();
                refresh();
            }
            return true;
        case 965:
            if (viewer) {
                ViewerLight& v = model.viewerLights[sel - model.lightCount()];
                v.shadows = !v.shadows;
                model.postViewerLights();
                refresh();
            }
            return true;
        case 966:
            if (model.outlinesShown && setOutlinesShown) setOutlinesShown(!model.outlinesShown());
            refresh();
            return true;
        case 6100:
            if (applyToHost && applyAvailable && applyAvailable()) applyToHost();
            refresh();
            return true;
        case 6101:
            if (columnAt(headerClickX - 1) == 1) {
                const bool shown = !(model.outlinesShown && model.outlinesShown());
                // The header switches all outlines together, so individually hidden lights are
                // forgotten first. A missing outlinesShown callback counts as hidden, which makes
                // the click ask for shown.
                model.hiddenOutlines.clear();
                if (setOutlinesShown) setOutlinesShown(shown);
                if (outlinesChanged) outlinesChanged();
                wl::invalidateRect(list, nullptr, false);
                wl::invalidateRect(columnHeader, nullptr, false);
            }
            // The click position is used up here, so a later command does not act on an old click.
            headerClickX = -1000;
            return true;
        case 6102:
            model.toggleRowEnabled(clickedId);
            refresh();
            return true;
        case 6103: {
            // The id is copied because clickedId is a member that could change while the dialog is
            // open.
            const std::uint32_t row = clickedId;
            // The same condition stands in LightMixModel::pickRowColor; testing it here avoids
            // opening a dialog whose result would be dropped. Viewer lights and materials stay
            // editable while locked to the host, scene lights and groups do not. Keep the two in
            // step.
            const bool allowed = model.isViewerLightId(row) || model.isMaterialId(row) ||
                                 ((model.isSceneLight(row) || model.isGroupId(row)) && !model.lockedToHost);
            if (!allowed) return true;
            ChooseColour cc;
            cc.hwndOwner = parent;
            cc.lpCustColors = customColours_.data();
            cc.Flags = CC_FULLOPEN | CC_RGBINIT;
            cc.rgbResult = model.swatchColor(row);
            if (themedChooseColor(&cc)) {
                model.pickRowColor(row, cc.rgbResult & 0xFFFFFF);
                refresh();
            }
            return true;
        }
        case 6104:
            beginValueEdit(clickedId);
            return true;
        case 6105:
        case 6107:
            endValueEdit(id == 6105);
            return true;
        case 6106:
            model.toggleOutline(clickedId, setOutlinesShown);
            if (outlinesChanged) outlinesChanged();
            wl::invalidateRect(list, nullptr, false);
            wl::invalidateRect(columnHeader, nullptr, false);
            return true;
        case 6108:
            return true;
        case 6110:
            logState();
            return true;
        case 6111:
        case 6112: {
            // A non-zero code is a one-based section or group number, and zero means the clicked
            // row. For example, 6112 with code 3 targets kGroupRowBase + 2.
            const std::uint32_t target = code != 0 ? (id == 6111 ? kSectionRowBase : kGroupRowBase) + static_cast<std::uint32_t>(code - 1) : clickedId;
            if (id == 6111) {
                if (!model.isSectionId(target)) return true;
                const std::uint32_t k = target - kSectionRowBase;
                model.sectionCollapsed[k] = !model.sectionCollapsed[k];
                log_stream::Line("LIGHTMIX TREE").field("section", k).write();
                rebuildRows();
                refresh();
                return true;
            }
            if (!model.isGroupId(target)) return true;
            const std::uint32_t g = target - kGroupRowBase;
            // erase returns 0 when the group was not open, and then it is inserted, so one line
            // does the toggle.
            if (!model.openGroups.erase(g)) model.openGroups.insert(g);
            log_stream::Line("LIGHTMIX TREE").field("group", g).write();
            // Unlike a section, a toggled group also becomes the selection, hence afterSelection
            // in place of a plain refresh.
            model.selectedId = target;
            rebuildRows();
            afterSelection();
            return true;
        }
        case 6113:
            chooseShowFilter();
            return true;
        case 6114:
            wl::postMessage(parent, wl::WM_COMMAND, 301, 0);
            return true;
        case 7020: case 7021: case 7022: case 7023:
            if (viewer) {
                ViewerLight& v = model.viewerLights[sel - model.lightCount()];
                bool* field = id == 7020 ? &v.invisible : id == 7021 ? &v.affectDiffuse : id == 7022 ? &v.affectSpecular : &v.affectReflections;
                *field = !*field;
                model.postViewerLights();
            } else {
                // The model ignores the command when the selection is neither a scene light nor a
                // group.
                model.toggleSwitch(id);
            }
            refresh();
            return true;
        default:
            return false;
    }
}

void LightMixPanel::logState() const {
    // Settings word 14 is passed as the local light gain, with 1 standing in when the panel has no
    // settings.
    for (const std::string& line : model.stateLines(settings_ ? (*settings_)[14] : 1.0f)) log_stream::writeLine(line);
    // The row under the pointer and the tooltip on screen (empty while none shows).
    log_stream::Line("LIGHTMIX HOVER")
        .field("id", hoverId == kNoRow ? -1 : static_cast<long long>(hoverId))
        .text("tooltip", wl::shownTooltipText(sharedTooltipWindow()))
        .write();
    const std::size_t unapplied = unappliedCount ? unappliedCount() : 0;
    // The accent needs both a host that can take the changes and at least one unapplied change; a
    // missing count callback counts as none.
    const bool accent = applyAvailable && applyAvailable() && unapplied != 0;
    std::ostringstream out;
    out << "LIGHTMIX APPLY shown=" << (applyShown ? 1 : 0) << " enabled=" << (applyButton_ && wl::isWindowEnabled(applyButton_) ? 1 : 0)
        << " unapplied=" << unapplied << " accent=" << (accent ? 1 : 0)
        << " text=" << (applyButton_ ? wl::getWindowText(applyButton_).substr(0, 119) : "");
    log_stream::writeLine(out.str());
}

}  // namespace lightmix
