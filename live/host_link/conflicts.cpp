/*
 * Keeps a list of the parameters that both the host and the studio have changed, and decides which
 * side's value stands. A live update enters through noteViewerLiveConflicts, which first settles
 * the studio's own changes coming back as echoes, then runs detectLiveConflicts on what is left,
 * and finally gives way to the host for lights that have nothing in flight. The list lives in
 * MergeState, while the overrides are read and written through MergeHooks, so an entry can outlive
 * its override until a prune removes it. A conflict's parameter is a single bit, tested against
 * the change mask of the matching override.
 */
#include "live/host_link/conflicts.h"

#include <algorithm>
#include <charconv>
#include <set>

#include "app/process/log_stream.h"
#include "live/host_link/settling.h"

namespace host_link {

namespace {

// The host value and the sequence are left out on purpose: a second report for the same parameter
// must find the entry already listed.
bool sameIdentity(const LiveConflict& a, const LiveConflict& b) {
    return a.kind == b.kind && a.id == b.id && a.subject == b.subject && a.parameter == b.parameter;
}

// The negative test has to come first, because conflictKindOfTab turns a negative tab into kind 2.
bool ofTab(const LiveConflict& c, int tab) { return tab < 0 || c.kind == conflictKindOfTab(tab); }

// to_chars ignores the locale, so the point stays a point. The inputs are widened floats: the
// largest has 39 digits before the point, which with sign, point and two decimals fits the 64
// bytes.
std::string fixed2(double v) {
    char buf[64];
    const auto r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed, 2);
    return std::string(buf, r.ptr);
}

// The result points into the caller's vector and is valid only while that vector is alive and
// unchanged; null means the studio has no row for the light.
const LightOverride* findRow(const std::vector<LightOverride>& rows, std::uint32_t id) {
    for (const LightOverride& o : rows)
        if (rowId(o) == id) return &o;
    return nullptr;
}

const MaterialOverride* findMaterial(const std::vector<MaterialOverride>& list, std::uint32_t layer) {
    for (const MaterialOverride& o : list)
        if (o.layer == layer) return &o;
    return nullptr;
}

}  // namespace

// Three significant digits, not three decimals: 0.12345 gives 0.123 and 1234 gives 1.23e+03.
std::string formatConflictNumber(double v) {
    char buf[64];
    const auto r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::general, 3);
    return std::string(buf, r.ptr);
}

std::string formatVec3Text(float x, float y, float z) { return fixed2(x) + " " + fixed2(y) + " " + fixed2(z); }

// A repeated conflict keeps its place in the list but gets the newest host text and a fresh
// sequence number. The number is raised for replacements too, so a higher sequence means more
// recently reported, whatever the position.
void addOrReplaceConflict(MergeState& s, LiveConflict c) {
    c.sequence = ++s.conflictSequence;
    for (LiveConflict& e : s.conflicts)
        if (sameIdentity(e, c)) {
            e.hostValue = c.hostValue;
            e.sequence = c.sequence;
            return;
        }
    s.conflicts.push_back(std::move(c));
}

void addConflicts(MergeState& s, const std::vector<LiveConflict>& list) {
    for (const LiveConflict& c : list) addOrReplaceConflict(s, c);
}

// Removes the matching entries and hands them to the caller, who can put them back with
// addConflicts, which gives them new sequence numbers. The subject argument is matched against the
// id, not the subject text. Visibility conflicts are all detected with id 0, so kind 2 with
// subject 0 takes every one of those.
std::vector<LiveConflict> takeLiveConflicts(MergeState& s, std::uint8_t kind, std::uint32_t subject) {
    std::vector<LiveConflict> taken;
    std::erase_if(s.conflicts, [&](const LiveConflict& c) {
        if (c.kind != kind || c.id != subject) return false;
        taken.push_back(c);
        return true;
    });
    return taken;
}

bool removeLiveConflictAt(MergeState& s, std::size_t index) {
    if (index >= s.conflicts.size()) return false;
    s.conflicts.erase(s.conflicts.begin() + static_cast<std::ptrdiff_t>(index));
    return true;
}

std::uint8_t conflictKindOfTab(int tab) { return tab == 1 ? 0 : tab == 2 ? 1 : 2; }

std::size_t countLiveConflicts(const MergeState& s, int tab) {
    return static_cast<std::size_t>(
        std::count_if(s.conflicts.begin(), s.conflicts.end(), [&](const LiveConflict& c) { return ofTab(c, tab); }));
}

// An entry survives only while its override still changes that very parameter. If a light's colour
// override is reset but its intensity override stays, the entry with bit 4 goes and the one with
// bit 2 remains. The overrides are read once before the sweep, so all entries are judged against
// the same state.
bool pruneLiveConflictsQuiet(MergeState& s, const MergeHooks& h) {
    if (s.conflicts.empty()) return false;
    const std::vector<LightOverride> rows = lightValuesOf(h);
    const std::vector<MaterialOverride> materials = materialOverridesOf(h);
    // Without this hook the list is empty and every visibility conflict is dropped below.
    const std::vector<std::string> hidden = h.hiddenObjectKeys ? h.hiddenObjectKeys() : std::vector<std::string>{};
    const std::size_t before = s.conflicts.size();
    std::erase_if(s.conflicts, [&](const LiveConflict& c) {
        if (c.kind == 0) {
            const LightOverride* r = findRow(rows, c.id);
            return !r || !(lightChangeMask(*r) & c.parameter);
        }
        if (c.kind == 1) {
            const MaterialOverride* m = findMaterial(materials, c.id);
            return !m || !(materialChangeMask(*m) & c.parameter);
        }
        return std::find(hidden.begin(), hidden.end(), c.subject) == hidden.end();
    });
    return s.conflicts.size() != before;
}

void pruneLiveConflicts(MergeState& s, const MergeHooks& h) {
    if (pruneLiveConflictsQuiet(s, h)) refreshPanelAndTexts(h);
}

// Compares each edit of the update with the studio's override of the same item and adds one
// conflict per parameter that both sides change. Items without an override are skipped. The return
// value counts reports, so it includes those that only refreshed an existing entry and can exceed
// the growth of the list.
std::uint64_t detectLiveConflicts(MergeState& s, const LiveDelta& delta, const std::vector<LightOverride>& rows,
                                  const std::vector<MaterialOverride>& overrides, const StudioLightLookup& studioLight,
                                  const std::function<std::string(std::uint32_t)>& hiddenKeyOfInstance) {
    std::uint64_t added = 0;
    const auto add = [&](std::uint8_t kind, std::uint32_t id, const std::string& subject, std::uint8_t bit,
                         const std::string& text) {
        addOrReplaceConflict(s, LiveConflict{kind, id, subject, bit, text, 0});
        ++added;
    };
    for (const LiveLightEdit& e : delta.lights) {
        const LightOverride* row = findRow(rows, e.id);
        if (!row) continue;
        const std::uint8_t rowMask = lightChangeMask(*row);
        if (rowMask == 0) continue;
        // Bits as in the change mask: 1 is on/off, 2 intensity, 4 colour. The texts array uses the
        // bit's position, so bit 4 reads texts[2].
        std::uint8_t host = 0;
        std::string texts[3];
        // A record carries the light's whole value, so a parameter counts as changed only where it
        // differs from the studio's copy. With no copy to compare, all three are treated as
        // changed.
        if (e.record) {
            const bool off = (e.record->flags & 8u) != 0;
            const LiveLightValue* studio = studioLight ? studioLight(e.id) : nullptr;
            // Flag bit 8 means off. This is false only when the studio knows the light and already
            // has the same on/off state.
            bool onOff = !(studio && ((studio->flags & 8u) != 0) == off);
            if (onOff) texts[0] = off ? "off" : "on";
            if (!studio || studio->radiance != e.record->radiance) {
                host |= 2;
                texts[1] = "radiance " + formatConflictNumber(e.record->radiance);
            }
            if (!studio || !(studio->color == e.record->color)) {
                host |= 4;
                texts[2] = formatVec3Text(e.record->color.x, e.record->color.y, e.record->color.z);
            }
            // A host that switches to the state the override already asks for does not disagree:
            // with the light turned off on both sides, bit 1 stays clear and the text set above
            // goes unused.
            if (onOff && !off == row->enabled) onOff = false;
            if (onOff) host |= 1;
        }
        // The explicit fields come after the record so that their text wins when an edit has both:
        // a radiance text is replaced by, say, x2 when an intensity scale is present.
        if (e.enabled && *e.enabled != row->enabled) {
            host |= 1;
            texts[0] = *e.enabled ? "on" : "off";
        }
        if (e.intensityScale) {
            host |= 2;
            texts[1] = "x" + formatConflictNumber(*e.intensityScale);
        }
        if (e.color) {
            host |= 4;
            texts[2] = formatVec3Text(e.color->x, e.color->y, e.color->z);
        }
        // Only bits set on both sides are reported. With host 6 (intensity and colour) and rowMask
        // 3 (on/off and intensity), just bit 2 remains.
        for (int b = 0; b < 3; ++b)
            if (host & rowMask & (1u << b)) add(0, e.id, row->source, static_cast<std::uint8_t>(1u << b), texts[b]);
    }
    for (const LiveMaterialEdit& e : delta.materials) {
        const MaterialOverride* o = findMaterial(overrides, e.layer);
        if (!o) continue;
        std::uint8_t host = 0;
        std::string texts[3];
        if (e.color) {
            host |= 1;
            texts[0] = formatVec3Text(e.color->x, e.color->y, e.color->z);
        }
        // Colour and map share bit 1, so an edit with both gives one conflict, and the map's file
        // name replaces the colour text.
        if (e.map) {
            host |= 1;
            texts[0] = "map " + e.map->filename().string();
        }
        if (e.roughness) {
            host |= 2;
            texts[1] = formatConflictNumber(*e.roughness);
        }
        if (e.normalScale) {
            host |= 4;
            texts[2] = "x" + formatConflictNumber(*e.normalScale);
        }
        const std::uint8_t mask = materialChangeMask(*o);
        for (int b = 0; b < 3; ++b)
            if (host & mask & (1u << b)) add(1, e.layer, o->name, static_cast<std::uint8_t>(1u << b), texts[b]);
    }
    if (hiddenKeyOfInstance) {
        // Several instances can lead to the same key. The first one met supplies the text and the
        // others are skipped, so an object is reported once per update.
        std::set<std::string> met;
        for (const LiveVisibilityEdit& v : delta.visibility) {
            std::string key = hiddenKeyOfInstance(v.instance);
            if (key.empty() || !met.insert(key).second) continue;
            add(2, 0, key, 1, v.visible ? "visible" : "hidden");
        }
    }
    return added;
}

// The lists are compared first, so the install hooks run only for a real difference. The scope is
// opened before either hook and lasts through the prune.
void restoreLightMixUnrecorded(MergeState& s, const MergeHooks& h, const std::vector<LightOverride>& values,
                               const std::vector<ViewerLight>& viewerLights) {
    UnrecordedScope scope(h);
    if (hasPanel(h)) {
        if (h.restoreLightValues && values != lightValuesOf(h)) h.restoreLightValues(values);
        if (h.setViewerLights && viewerLights != viewerLightsOf(h)) h.setViewerLights(viewerLights);
    }
    pruneLiveConflicts(s, h);
}

// The order matters. Echoes are settled before detection, since otherwise the host's confirmation
// of a studio change would be measured against the very override that caused it. Detection
// therefore reads the light values again after settling.
void noteViewerLiveConflicts(MergeState& s, const MergeHooks& h, const LiveDelta& delta,
                             const StudioLightLookup& studioLight) {
    if (hasPanel(h)) {
        bool rebuild = false, repaint = false;
        for (const LiveLightEdit& e : delta.lights) {
            if (e.enabled) rebuild = true;
            if (e.record) {
                const LiveLightValue* v = studioLight ? studioLight(e.id) : nullptr;
                // The exclusive or keeps only differing bits, and the mask then ignores all but
                // off: flags 9 against 1 differ in bit 8, flags 3 against 1 do not.
                if (!v || ((v->flags ^ e.record->flags) & 8u)) rebuild = true;
            }
            if (e.record || e.color || e.intensityScale) repaint = true;
        }
        if ((rebuild || repaint) && h.refreshPanel) h.refreshPanel();
    }
    if (!s.appliedAwaitingEcho.empty() || !s.createdLightsAwaitingEcho.empty()) {
        // Working copies: every echo of this update edits them, and they are installed together
        // once at the end.
        std::vector<LightOverride> rows = lightValuesOf(h);
        std::vector<ViewerLight> studioLights = viewerLightsOf(h);
        std::uint64_t settled = 0;
        // Only an item the host has answered as applied has an echo: while its result is still
        // out, the host's change of that light is its own, and the studio's change stays in flight.
        const auto settleRow = [&](std::uint32_t row) {
            // Erasing returns the next position, so the iterator is advanced only when the entry
            // stays.
            for (auto it = s.appliedAwaitingEcho.begin(); it != s.appliedAwaitingEcho.end();) {
                if (it->second.item.light && rowId(*it->second.item.light) == row && !s.delivered.count(it->first)) {
                    foldAppliedLightItem(s, h, rows, it->second.item);
                    it = s.appliedAwaitingEcho.erase(it);
                    ++settled;
                } else {
                    ++it;
                }
            }
        };
        for (const LiveLightEdit& e : delta.lights) {
            settleRow(e.id);
            // A record for an id the studio does not know is taken as the arrival of a light
            // created from here. Nothing links the two ids, so arrivals are paired with waiting
            // creations in order, oldest first.
            if (e.record && studioLight && !studioLight(e.id) && !s.createdLightsAwaitingEcho.empty()) {
                // Copied, because the erase on the next line would leave a reference dangling.
                const OutboxItem front = s.createdLightsAwaitingEcho.front();
                s.createdLightsAwaitingEcho.erase(s.createdLightsAwaitingEcho.begin());
                if (front.viewerLight) {
                    auto v = std::find(studioLights.begin(), studioLights.end(), *front.viewerLight);
                    // The viewer light may no longer be in the list with the same values. Then
                    // nothing is removed, but the waiting creation is still used up.
                    if (v != studioLights.end()) {
                        studioLights.erase(v);
                        // Its result may still say it was not applied: then the light comes back.
                        if (s.delivered.count(front.id)) s.echoRemovedLights[front.id] = *front.viewerLight;
                    }
                }
                ++settled;
            }
        }
        // Emission of a material layer is overridden by a light row numbered from the light
        // material section: layer 3 settles row kLightMaterialSection + 3.
        for (const LiveMaterialEdit& e : delta.materials)
            if (e.emission) settleRow(kLightMaterialSection + e.layer);
        if (settled) {
            restoreLightMixUnrecorded(s, h, rows, studioLights);
            log_stream::Line("LIVE OUTBOX ECHO").field("settled", settled).write();
        }
    }
    const std::uint64_t added = detectLiveConflicts(s, delta, lightValuesOf(h), materialOverridesOf(h), studioLight,
                                                    h.hiddenKeyOfInstance);
    if (added == 0) return;
    const LightGroups groups = h.instanceGroups ? h.instanceGroups() : LightGroups{};
    // A light change still on its way to the host, of this row or another member of its instance
    // group, keeps its conflict. Otherwise the host's value wins.
    const auto hostWins = [&](const LiveConflict& c) { return c.kind == 0 && !isLightInFlight(s, groups, c.id); };
    // The whole list is examined, not only this update's additions, so an older conflict gives way
    // here too once its light is no longer in flight.
    std::vector<LiveConflict> collected;
    for (const LiveConflict& c : s.conflicts)
        if (hostWins(c)) collected.push_back(c);
    if (!collected.empty()) {
        UnrecordedScope scope(h);
        std::string names;
        for (const LiveConflict& c : collected) {
            takeHostValue(h, c);
            const std::string subject = describeConflictSubject(c);
            // A light with conflicts in both on/off and colour appears twice in the list but is
            // named once. The length is tested before appending, so the last name may run past 160
            // characters.
            if (!c.subject.empty() && names.find(subject) == std::string::npos && names.size() < 160)
                names += (names.empty() ? "" : ", ") + subject;
        }
        std::erase_if(s.conflicts, hostWins);
        log_stream::Line("LIGHTMIX HOST WINS").field("lights", collected.size()).write();
        setStatusOf(h, hostNameOf(h) + " changed " + names + ": its value replaces the unapplied Halcyte change of that light.");
        refreshPanelAndTexts(h);
        // With entries left over, the status set above is replaced by the general message below.
        if (s.conflicts.empty()) return;
    }
    log_stream::Line("LIVE MERGE CONFLICTS").field("added", added).field("total", s.conflicts.size()).write();
    setStatusOf(h, "Live Link: " + hostNameOf(h) + " changed " + std::to_string(added) +
                       " parameter(s) that Halcyte overrides here; the Halcyte values stay (Live Link ▾ in the tab: "
                       "Take host value).");
    refreshPanelAndTexts(h);
}

// Material names are cut at the first @, so Oak@3 is shown as Oak; a name without one is kept
// whole.
std::string describeConflictSubject(const LiveConflict& c) {
    if (c.kind == 2) return c.subject;
    if (c.kind == 1) {
        if (c.subject.empty()) return "material " + std::to_string(c.id);
        return c.subject.substr(0, c.subject.find('@'));
    }
    return c.subject.empty() ? "light " + std::to_string(c.id) : c.subject;
}

std::string conflictParameterName(std::uint8_t kind, std::uint8_t parameter) {
    if (kind == 0) return parameter == 1 ? "on/off" : parameter == 2 ? "intensity" : "colour";
    if (kind == 1) return parameter == 1 ? "color / map" : parameter == 2 ? "roughness" : "bump";
    return "visibility";
}

// Rows that exist but change nothing have a zero mask and are not counted. A negative tab counts
// hidden objects here, unlike in countLiveConflicts, where it means all tabs.
std::size_t countTabOverrides(const MergeHooks& h, int tab) {
    if (tab == 1) {
        const auto rows = lightValuesOf(h);
        return static_cast<std::size_t>(
            std::count_if(rows.begin(), rows.end(), [](const LightOverride& o) { return lightChangeMask(o) != 0; }));
    }
    if (tab == 2) {
        const auto list = materialOverridesOf(h);
        return static_cast<std::size_t>(
            std::count_if(list.begin(), list.end(), [](const MaterialOverride& o) { return materialChangeMask(o) != 0; }));
    }
    return h.hiddenObjectKeys ? h.hiddenObjectKeys().size() : 0;
}

// Clears the studio's override of this one parameter, or unhides the object, and installs the
// result only if something was cleared. The conflict entry itself is left alone; callers remove it
// afterwards.
void takeHostValue(const MergeHooks& h, const LiveConflict& c) {
    if (c.kind == 0) {
        std::vector<LightOverride> rows = lightValuesOf(h);
        if (clearLightOverrideBits(rows, c.id, c.parameter) && hasPanel(h) && h.restoreLightValues) h.restoreLightValues(rows);
    } else if (c.kind == 1) {
        std::vector<MaterialOverride> list = materialOverridesOf(h);
        if (clearMaterialOverrideBits(list, c.id, c.parameter) && h.installMaterialOverrides) h.installMaterialOverrides(list);
    } else if (h.hiddenObjectKeys && h.applyHiddenObjects) {
        std::vector<std::string> keys = h.hiddenObjectKeys();
        std::erase(keys, c.subject);
        h.applyHiddenObjects(keys, "Take host value");
    }
    log_stream::Line("LIVE MERGE TAKE HOST").field("kind", c.kind).field("id", c.id).field("param", c.parameter).write();
}

void takeHostValues(MergeState& s, const MergeHooks& h, int tab) {
    // Copies, so that the list is not being walked while overrides are installed, and so that the
    // status can still give the number after the entries are gone.
    std::vector<LiveConflict> copies;
    for (const LiveConflict& c : s.conflicts)
        if (ofTab(c, tab)) copies.push_back(c);
    for (const LiveConflict& c : copies) takeHostValue(h, c);
    // This covers all tabs and may also drop entries elsewhere whose override has gone; the next
    // line then clears whatever is left of the chosen tab.
    pruneLiveConflictsQuiet(s, h);
    std::erase_if(s.conflicts, [&](const LiveConflict& c) { return ofTab(c, tab); });
    setStatusOf(h, "Live Link: took " + std::to_string(copies.size()) + " " + hostNameOf(h) +
                       " value(s); the Halcyte overrides of those parameters are removed.");
}

}  // namespace host_link
