/*
 * Turns the merge state into a badge, captions, menu entries and a dump line, and turns chosen
 * commands back into changes of that state. The menu builder prunes the conflict list and numbers
 * its entries by position; the menu runner works out the same positions from the shared list to
 * find the conflict meant. Sending folds the panel's rows, builds outbox items, asks if needed and
 * appends them to the queue, from where the delivery code takes them. Window commands use the same
 * functions, or edit a copy of the panel's lists and hand it back through a hook.
 */
#include "live/host_link/merge_commands.h"

#include <algorithm>
#include <cstdio>
#include <sstream>

#include "app/process/log_stream.h"
#include "live/host_link/conflicts.h"
#include "live/host_link/light_mix_apply.h"

namespace host_link {

namespace {

// Writes no leading zeros, so 0x0000ff00 comes out as ff00. Eight digits and the terminator fit
// the buffer.
std::string hex(std::uint32_t v) {
    char buf[16];
    std::snprintf(buf, sizeof buf, "%x", v);
    return buf;
}

MergeMenuEntry entry(int command, std::string text, bool greyed = false, bool ticked = false) {
    MergeMenuEntry e;
    e.command = command;
    e.text = std::move(text);
    e.greyed = greyed;
    e.ticked = ticked;
    return e;
}

// A connection alone is not enough: deliverOutboxResults sets hostOutboxAvailable from whether the
// host polls the outbox.
bool canSend(const MergeState& s, const MergeHooks& h) { return linkConnected(h) && s.hostOutboxAvailable; }

// Returns positions in s.conflicts, in list order, not copies. Removing a conflict shifts the
// later ones, so positions must be fetched again after a removal.
std::vector<std::size_t> conflictsOfTab(const MergeState& s, int tab) {
    std::vector<std::size_t> at;
    for (std::size_t i = 0; i < s.conflicts.size(); ++i)
        if (s.conflicts[i].kind == conflictKindOfTab(tab)) at.push_back(i);
    return at;
}

void toggleLock(MergeState& s, const MergeHooks& h) {
    s.editsAllowedWhileLinked = !s.editsAllowedWhileLinked;
    const std::string host = hostNameOf(h);
    // The flag is already flipped here, so the text describes the new state.
    setStatusOf(h, s.editsAllowedWhileLinked
                       ? "Live Link: Halcyte edits allowed while linked (they are overrides on top of " + host + ")."
                       : "Live Link: locked to " + host + ". Detach in a tab to edit it here.");
}

}  // namespace

// The first value with this row id decides: if its change mask is 0 the badge stays empty, even
// when conflicts are recorded for the row.
std::string lightMixBadgeText(const MergeState& s, const MergeHooks& h, std::uint32_t row) {
    if (!linkConnected(h)) return {};
    for (const LightOverride& o : lightValuesOf(h)) {
        if (rowId(o) != row) continue;
        if (lightChangeMask(o) == 0) return {};
        std::uint8_t bits = 0;
        // The name must match as well as the id, so a conflict recorded under another light name
        // does not mark this row. The text depends just on whether some bit was collected.
        for (const LiveConflict& c : s.conflicts)
            if (c.kind == 0 && c.id == row && c.subject == o.source) bits |= c.parameter;
        return bits ? "Halcyte · host changed" : "Halcyte";
    }
    return {};
}

// With 3 overrides and 1 conflict in the tab the text ends "on top: 3 · 1 host changed (Live Link
// ▾)"; without a conflict it ends after the 3.
std::string liveLinkSummaryCaption(const MergeState& s, const MergeHooks& h, int tab) {
    std::string text = "Linked to " + hostNameOf(h) + " · Halcyte overrides on top: " + std::to_string(countTabOverrides(h, tab));
    if (const std::size_t n = countLiveConflicts(s, tab)) text += " · " + std::to_string(n) + " host changed (Live Link ▾)";
    return text;
}

std::string liveLinkButtonCaption(const MergeState& s, int tab) {
    const std::size_t n = countLiveConflicts(s, tab);
    return n ? "Live Link ▾  (" + std::to_string(n) + " host)" : "Live Link ▾";
}

// A light is written as row, multiplier, an off mark if disabled, and tint: row 5 at 0.5, off,
// with tint 0xff gives "5:x0.5:off:tint=ff;". Nothing is pruned first, so the conflicts appear as
// stored.
std::string liveMergeDumpLine(const MergeState& s, const MergeHooks& h) {
    std::ostringstream out;
    out << "LIVE MERGE DUMP lights=";
    for (const LightOverride& o : lightValuesOf(h))
        out << rowId(o) << ":x" << o.multiplier << (o.enabled ? "" : ":off") << ":tint=" << hex(o.tint) << ";";
    out << " materials=";
    for (const MaterialOverride& m : materialOverridesOf(h)) {
        out << m.layer << ":tint=" << hex(m.tint);
        // Roughness appears when it is overridden, with six decimals: 0.25 gives 0.250000. Even
        // the largest float in this format stays under the 64 characters.
        if (m.overrideRoughness) {
            char buf[64];
            std::snprintf(buf, sizeof buf, "%f", static_cast<double>(m.roughness));
            out << ":rough=" << buf;
        }
        out << ";";
    }
    out << " viewer_lights=" << viewerLightsOf(h).size()
        << " hidden=" << (h.hiddenObjectKeys ? h.hiddenObjectKeys().size() : 0) << " conflicts=" << s.conflicts.size();
    // Kind and parameter are 8-bit values, which the stream would print as characters without the
    // casts.
    for (const LiveConflict& c : s.conflicts)
        out << " [" << static_cast<unsigned>(c.kind) << ":" << c.id << ":" << static_cast<unsigned>(c.parameter) << ":"
            << log_stream::escapeValue(c.subject) << "]";
    out << " host_outbox=" << (s.hostOutboxAvailable ? 1 : 0) << " waiting=" << s.waiting.size()
        << " delivered=" << s.delivered.size();
    return out.str();
}

// Pruning has to come before the positions are collected, since it can shorten s.conflicts. The
// runner does not prune, so entry n still means the conflict shown as long as the list has not
// changed in between.
std::vector<MergeMenuEntry> buildLiveMergeMenu(MergeState& s, const MergeHooks& h, int tab) {
    pruneLiveConflicts(s, h);
    const std::string host = hostNameOf(h);
    std::vector<MergeMenuEntry> menu;
    const std::vector<std::size_t> at = conflictsOfTab(s, tab);
    // The cap keeps the two command ranges apart: 1000 to 1039 and 2000 to 2039.
    for (std::size_t n = 0; n < at.size() && n < kMergeMenuConflicts; ++n) {
        const LiveConflict& c = s.conflicts[at[n]];
        MergeMenuEntry e;
        e.text = describeConflictSubject(c) + "  ·  " + conflictParameterName(c.kind, c.parameter) + ":  host " + c.hostValue;
        // The number carries the position in the tab's list: the third conflict has n = 2 and gets
        // 1002 and 2002.
        e.sub.push_back(entry(static_cast<int>(1000 + n), "Take host value"));
        e.sub.push_back(entry(static_cast<int>(2000 + n), "Keep Halcyte value"));
        menu.push_back(std::move(e));
    }
    MergeMenuEntry separator;
    separator.separator = true;
    if (at.empty()) {
        menu.push_back(entry(0, "No host changes under Halcyte overrides", true));
    } else {
        menu.push_back(separator);
        menu.push_back(entry(3, "Take every host value of this tab"));
        menu.push_back(entry(4, "Keep every Halcyte value (clear the marks)"));
    }
    menu.push_back(separator);
    const bool send = canSend(s, h);
    // Tab 1 sends lights and tab 2 materials; the material entry is also greyed when its count
    // hook is missing or returns 0. Other tabs get a plain text line with command 0.
    if (tab == 1) menu.push_back(entry(5, "Apply light changes to " + host + " now", !send));
    else if (tab == 2)
        menu.push_back(entry(6, "Apply material changes to " + host + " now",
                             !send || !h.materialChangesToApply || h.materialChangesToApply() == 0));
    else
        menu.push_back(entry(0, "Object visibility stays in Halcyte (hide objects in " + host + " to change " + host + ")", true));
    // Explains the greyed apply entries when the link is up but the host does not poll the outbox.
    // Without a link this line is left out.
    if (linkConnected(h) && !send)
        menu.push_back(entry(0, "(the " + host + " integration does not receive Halcyte edits: update it)", true));
    menu.push_back(separator);
    // The tick is the inverse of the flag: ticked means edits are not allowed while linked.
    menu.push_back(entry(7, "Lock to " + host + " (edit only in " + host + ")", false, !s.editsAllowedWhileLinked));
    return menu;
}

void runLiveMergeMenuCommand(MergeState& s, const MergeHooks& h, int tab, int command) {
    const std::vector<std::size_t> at = conflictsOfTab(s, tab);
    // Limits the accepted numbers to entries the menu could have listed. With 2 conflicts, 1000
    // and 1001 are accepted and 1002 matches no branch.
    const std::size_t listed = std::min(at.size(), kMergeMenuConflicts);
    if (command == 3) {
        takeHostValues(s, h, tab);
    } else if (command == 4) {
        // Drops every mark of the tab's kind, including those past the 40 listed. The overrides
        // themselves are not touched.
        std::erase_if(s.conflicts, [&](const LiveConflict& c) { return c.kind == conflictKindOfTab(tab); });
    } else if (command == 5) {
        applyLightMixToHost(s, h);
    } else if (command == 6) {
        if (h.applyMaterialChanges) h.applyMaterialChanges();
    } else if (command == 7) {
        toggleLock(s, h);
    } else if (command >= 1000 && command < 1000 + static_cast<int>(listed)) {
        // A copy, because the entry is removed from the list before the status text is built from
        // it.
        const LiveConflict c = s.conflicts[at[static_cast<std::size_t>(command - 1000)]];
        takeHostValue(h, c);
        removeLiveConflictAt(s, at[static_cast<std::size_t>(command - 1000)]);
        setStatusOf(h, "Live Link: " + describeConflictSubject(c) + " " + conflictParameterName(c.kind, c.parameter) +
                           " follows " + hostNameOf(h) + " again.");
    } else if (command >= 2000 && command < 2000 + static_cast<int>(listed)) {
        // Keeping the studio's value needs no more than dropping the conflict; the override
        // already holds that value.
        removeLiveConflictAt(s, at[static_cast<std::size_t>(command - 2000)]);
    }
    refreshPanelAndTexts(h);
}

// Each early return leaves a status text and an unchanged queue. Declining the question also
// leaves the queue as it was, but sets no status.
void sendEditsToHost(MergeState& s, const MergeHooks& h, bool lights, bool studioLights, bool materials,
                     bool withoutConfirmation) {
    const std::string host = hostNameOf(h);
    if (!linkConnected(h)) {
        setStatusOf(h, "Send to " + host + " needs a Live Link connection.");
        return;
    }
    if (!s.hostOutboxAvailable) {
        setStatusOf(h, "This " + host + " integration cannot receive Halcyte edits yet: update the Halcyte add-on in " +
                           host + " (Live Link outbox).");
        return;
    }
    std::vector<LightOverride> rows;
    // Instance groups are folded first, so a group travels as one representative value. Without a
    // panel the rows stay empty and materials can still be sent.
    if (hasPanel(h)) rows = foldInstanceGroups(lightValuesOf(h), h.instanceGroups ? h.instanceGroups() : LightGroups{});
    std::vector<OutboxItem> items = buildOutboxItems(rows, viewerLightsOf(h), materialOverridesOf(h), nextOutboxItemId(),
                                                     lights, studioLights, materials);
    if (items.empty()) {
        setStatusOf(h, "Nothing to send: no Light lister, viewer light or material override in this scene.");
        return;
    }
    // The item's kind is the index, so its numeric values must stay 0 for light edits, 1 for
    // created lights and 2 for materials, matching the texts and log fields below.
    std::size_t count[3] = {0, 0, 0};
    for (const OutboxItem& i : items) ++count[static_cast<int>(i.kind)];
    std::string text = "Send these Halcyte edits to " + host + "?\n\n";
    if (count[0]) text += "  " + std::to_string(count[0]) + " light edit(s) (on/off, intensity, color)\n";
    if (count[1]) text += "  " + std::to_string(count[1]) + " light(s) created here (become Halcyte Light nodes)\n";
    if (count[2])
        text += "  " + std::to_string(count[2]) +
                " material override(s) (Halcyte Material color / roughness; other materials keep the override here)\n";
    text += "\n" + host + " applies them as one undoable step; the scene file is not saved. What " + host +
            " takes over is removed from the Halcyte overrides here and comes back from " + host + " through Live Link.";
    // A missing confirm hook counts as a refusal, so without one nothing is queued unless the
    // caller skips the question.
    if (!withoutConfirmation && !(h.confirm && h.confirm("Send to " + host, text))) return;
    // The items are moved out one by one, but the vector keeps its length, so items.size() in the
    // status text is still right.
    for (OutboxItem& i : items) s.queue.push_back(std::move(i));
    log_stream::Line("LIVE OUTBOX QUEUED")
        .field("lights", count[0])
        .field("new_lights", count[1])
        .field("materials", count[2])
        .write();
    setStatusOf(h, "Sending " + std::to_string(items.size()) + " Halcyte edit(s) to " + host + "...");
}

// Cases that break share the refresh at the end and return 1; cases that return 2 skip it.
int handleLiveMergeCommand(MergeState& s, const MergeHooks& h, int command, int value) {
    switch (command) {
        case 2766:
            // Lights and viewer lights go out without a question; materials are left out.
            sendEditsToHost(s, h, true, true, false, true);
            break;
        case 2767:
            takeHostValues(s, h, -1);
            break;
        case 2768:
            // Flips the same flag as the menu's lock entry, but sets no status text.
            s.editsAllowedWhileLinked = !s.editsAllowedWhileLinked;
            break;
        case 2770:
            log_stream::writeLine(liveMergeDumpLine(s, h));
            return 2;
        case 2771: {
            if (!hasPanel(h) || !h.restoreLightValues) return 0;
            std::vector<LightOverride> values = lightValuesOf(h);
            auto it = std::find_if(values.begin(), values.end(), [](const LightOverride& o) { return o.id == 0; });
            // Row 0 is added with default values when the panel has none, so the multiplier has a
            // row to land in.
            if (it == values.end()) it = values.insert(values.end(), LightOverride{});
            // The value is a percentage: 150 gives a multiplier of 1.5.
            it->multiplier = static_cast<float>(value) / 100.0f;
            h.restoreLightValues(values);
            return 2;
        }
        case 2772: {
            if (!hasPanel(h) || !h.setViewerLights) return 0;
            std::vector<ViewerLight> lights = viewerLightsOf(h);
            ViewerLight v;
            // The number is the count of lights plus one: with two lights present the new one is
            // "QA Point 3".
            v.name = "QA Point " + std::to_string(lights.size() + 1);
            v.position = {0.0f, 0.0f, 2.5f};
            v.azimuth = 0.0f;
            v.elevation = -90.0f;
            // Unlike the multiplier above, the power takes the value as it is, without dividing by
            // 100.
            v.power = static_cast<float>(value);
            v.invisible = true;
            v.affectDiffuse = true;
            v.affectSpecular = true;
            v.affectReflections = false;
            lights.push_back(v);
            // The hook takes the whole list, so the existing lights are passed back along with the
            // new one.
            h.setViewerLights(lights);
            return 2;
        }
        default:
            return 0;
    }
    refreshPanelAndTexts(h);
    return 1;
}

}  // namespace host_link
