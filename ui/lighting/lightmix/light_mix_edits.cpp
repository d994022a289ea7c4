/*
 * Holds the arithmetic and the model changes behind the panel's edits. Scene lights, groups and
 * materials are edited through a LightOverride that is copied, changed and saved, while viewer
 * lights are stored whole in the model and followed by postViewerLights. Slider positions and
 * drags are turned into multipliers by functions that know nothing of the model. Outline edits
 * touch just the hidden set and the shown switch.
 */
#include <algorithm>
#include <clocale>
#include <cmath>
#include <cstdlib>
#include <locale>
#include <sstream>

#include "app/process/log_stream.h"
#include "app/records/viewer_light_check.h"
#include "ui/lighting/lightmix/light_mix_model.h"

namespace lightmix {

// The scale is logarithmic, four decades over 1000 steps: position 500 gives 0.01 * 10000^0.5 = 1,
// and 1000 gives 100. Position 0 is kept for exactly zero.
float sliderMultiplier(int p) {
    if (p <= 0) return 0;
    const double m = 0.01 * std::pow(10000.0, std::min(p, 1000) / 1000.0);
    return static_cast<float>(std::clamp(m, 0.01, 100.0));
}

// The inverse of sliderMultiplier: 1 gives log(100) / log(10000) * 1000 = 500. NaN fails the first
// test and lands on 0.
int sliderPosition(float h) {
    if (!(h > 0)) return 0;
    const double c = std::clamp(static_cast<double>(h), 0.01, 100.0);
    const long p = std::lround(std::log2(c / 0.01) / std::log2(10000.0) * 1000.0);
    // The lower bound is 1 because 0.01 works out as position 0, which would read back as zero.
    return static_cast<int>(std::clamp(p, 1L, 1000L));
}

float SliderDrag::track(float multiplier, int refreshPosition, int p, bool fineStep) {
    if (!active) {
        active = true;
        base = value = multiplier;
        anchor = last = refreshPosition;
        fine = fineStep;
    }
    // Changing between coarse and fine in mid-drag starts again from the current value and last
    // position; otherwise the distance already covered would be rescaled and the value would jump.
    if (fineStep != fine) {
        base = value;
        anchor = last;
        fine = fineStep;
    }
    last = p;
    double m = 0;
    if (p != 0) {
        // The drag is relative to its anchor: 250 coarse steps double the value, and a fine drag
        // needs 2500.
        double g = (p - anchor) * 4.0 / 1000.0;
        if (fine) g /= 10.0;
        // A base of zero cannot be scaled, so such a drag starts from 0.01 once it passes the
        // anchor. Since base is kept while p is 0, dragging back from the left end restores the
        // value.
        if (base > 0) m = base * std::exp2(g);
        else if (p > anchor) m = 0.01 * std::exp2(g);
    }
    value = static_cast<float>(std::clamp(m, 0.0, 100.0));
    return value;
}

std::optional<float> LightMixModel::parseTypedValue(const std::string& text) {
    std::istringstream in(text);
    // The classic locale keeps the point as the decimal sign whatever locale the program runs in.
    // Text after the number is ignored, so "12 W" gives 12.
    in.imbue(std::locale::classic());
    double value = 0;
    if (!(in >> value)) {
        // A number too large for a double fails the stream; it is no value either way.
        return std::nullopt;
    }
    if (!std::isfinite(value) || value < 0) return std::nullopt;
    const float f = static_cast<float>(value);
    // A number such as 1e39 fits a double but not a float, so finiteness is tested again after
    // narrowing.
    if (!std::isfinite(f)) return std::nullopt;
    return f;
}

void LightMixModel::setRowValue(std::uint32_t id, float x) {
    if (!std::isfinite(x) || x < 0 || isSectionId(id)) return;
    const float shown = displayValue(id);
    // Entering the value already shown must not count as an edit. The tolerance is 0.0001 of the
    // new value and at least 0.0001: for 500 it is 0.05.
    if (std::fabs(x - shown) <= std::max(x, 1.0f) * 0.0001f) return;
    if (isViewerLightId(id)) {
        ViewerLight v = viewerLights[id - lightCount()];
        // Type 5 takes the typed number as its power directly; the other types are scaled from the
        // shown unit first.
        const double power = v.type == 5 ? x : x * kBulbLumensPerWatt * photometricScale;
        v.power = static_cast<float>(std::min(power, 100000.0));
        if (isValidViewerLight(v)) {
            viewerLights[id - lightCount()] = v;
            postViewerLights();
        }
        return;
    }
    if (!isValueRow(id)) return;
    const float b = baseValue(id);
    LightOverride v = valueFor(id);
    // The typed value is stored as a ratio to the base: 300 on a base of 200 gives 1.5. With no
    // positive base the number itself is the multiplier.
    v.multiplier = std::clamp(b > 0 ? x / b : x, 0.0f, 100.0f);
    setValue(v);
}

void LightMixModel::pickRowColor(std::uint32_t id, std::uint32_t chosen) {
    const std::array<float, 3> linear{srgbByteToLinear(chosen), srgbByteToLinear(chosen >> 8),
                                      srgbByteToLinear(chosen >> 16)};
    if (isViewerLightId(id)) {
        viewerLights[id - lightCount()].color = {linear[0], linear[1], linear[2]};
        postViewerLights();
        return;
    }
    const bool allowed = isMaterialId(id) || ((isSceneLight(id) || isGroupId(id)) && !lockedToHost);
    if (!allowed) return;
    const std::array<float, 3> base = baseColor(id);
    std::array<float, 3> t = linear;
    // The tint works on top of the base colour, so the base is divided out: 0.25 chosen over 0.5
    // needs 0.5. Channels with almost no base are left undivided, as the quotient would explode.
    for (int k = 0; k < 3; ++k)
        if (base[k] > 0.0001f) t[k] /= base[k];
    // Scaling by the largest channel keeps the proportions when the tint would exceed 1: 2, 1, 0.5
    // becomes 1, 0.5, 0.25.
    const float m = std::max({t[0], t[1], t[2]});
    if (m > 1)
        for (float& c : t) c /= m;
    LightOverride v = valueFor(id);
    v.tint = packSrgb(t);
    setValue(v);
}

void LightMixModel::toggleRowEnabled(std::uint32_t id) {
    if (isGroupId(id) || ((isSceneLight(id) || isMaterialId(id)))) {
        LightOverride v = valueFor(id);
        v.enabled = !v.enabled;
        setValue(v);
        return;
    }
    if (static_cast<std::int32_t>(id) < 0) return;
    if (isViewerLightId(id)) {
        ViewerLight& v = viewerLights[id - lightCount()];
        v.enabled = !v.enabled;
        postViewerLights();
    }
}

void LightMixModel::toggleOutline(std::uint32_t id, const std::function<void(bool)>& setOutlinesShown) {
    const bool shown = outlinesShown && outlinesShown();
    const auto allLights = [&] {
        std::set<std::uint32_t> all;
        for (std::uint32_t i = 0; i < lightCount() + viewerLights.size(); ++i) all.insert(i);
        return all;
    };
    if (const LightGroup* g = groupAt(id)) {
        if (shown) {
            const bool anyShown = std::any_of(g->members.begin(), g->members.end(),
                                              [&](std::uint32_t m) { return !hiddenOutlines.count(m); });
            // If at least one member is visible the whole group is hidden, otherwise the whole
            // group is shown, so a mixed group becomes uniform on the first click.
            for (std::uint32_t m : g->members) anyShown ? (void)hiddenOutlines.insert(m) : (void)hiddenOutlines.erase(m);
        } else {
            hiddenOutlines = allLights();
            if (setOutlinesShown) setOutlinesShown(true);
            for (std::uint32_t m : g->members) hiddenOutlines.erase(m);
        }
        return;
    }
    if (!isSceneLight(id) && !isViewerLightId(id)) return;
    if (!shown) {
        // Outlines are off as a whole here, so the other lights are marked hidden before the
        // switch goes on; otherwise they would all appear with this one.
        hiddenOutlines = allLights();
        hiddenOutlines.erase(id);
        if (setOutlinesShown) setOutlinesShown(true);
    } else if (!hiddenOutlines.erase(id)) {
        hiddenOutlines.insert(id);
    }
}

bool LightMixModel::toggleSwitch(int command) {
    LightOverride v = valueFor(selectedId);
    // For a group the starting state is read from the one scene light that lightIndexOf gives.
    const std::uint32_t f = lightIndexOf(selectedId);
    if (!isSceneLight(f) || !(isSceneLight(selectedId) || isGroupId(selectedId))) return false;
    const LightRow& r = sceneLights[f];
    std::optional<bool>* field = nullptr;
    bool current = false;
    switch (command) {
        case 7020: field = &v.invisible, current = !(r.flags & 4u); break;
        case 7021: field = &v.affectDiffuse, current = r.diffuse > 0; break;
        case 7022: field = &v.affectSpecular, current = r.specular > 0; break;
        case 7023: field = &v.affectReflections, current = (r.flags & 16u) != 0; break;
        default: return false;
    }
    // A switch already overridden takes precedence over the light's own flags, so repeated toggles
    // alternate.
    if (field->has_value()) current = **field;
    *field = !current;
    if (!setValue(v)) return false;
    log_stream::Line("LIGHTMIX SWITCH").field("id", static_cast<std::uint32_t>(v.id)).field("command", command).write();
    return true;
}

void LightMixModel::enableAll(bool on) {
    for (std::uint32_t i = 0; i < lightCount(); ++i) {
        // Just the scene lights matching the current search are switched.
        if (!matchesSearch(i)) continue;
        LightOverride v = valueFor(i);
        v.enabled = on;
        // An existing override with this id is replaced, so none is stored twice. The list is
        // posted once, after the loop.
        auto it = std::find_if(savedValues.begin(), savedValues.end(), [&](const LightOverride& e) { return e.id == v.id; });
        if (it != savedValues.end()) *it = v;
        else savedValues.push_back(v);
    }
    postValues();
}

void LightMixModel::resetSelected() {
    if (!isValueRow(selectedId)) return;
    if (const LightGroup* g = groupAt(selectedId)) {
        if (lockedToHost) return;
        const auto members = g->members;
        // Resetting a group also drops its members' own overrides; the group's entry goes in the
        // erase below.
        std::erase_if(savedValues, [&](const LightOverride& e) {
            return std::find(members.begin(), members.end(), static_cast<std::uint32_t>(e.id)) != members.end();
        });
    }
    std::erase_if(savedValues, [&](const LightOverride& e) { return static_cast<std::uint32_t>(e.id) == selectedId; });
    postValues();
}

bool LightMixModel::addViewerLight(std::int32_t type, const std::string& iesPath) {
    static const char* const kNames[] = {"Point", "Spot", "Rect", "Sphere", "Disc", "Directional", "IES"};
    if (viewerLights.size() >= kMaxViewerLights || type < 0 || type > 6) return false;
    ViewerLight v;
    const auto sameType = std::count_if(viewerLights.begin(), viewerLights.end(), [&](const ViewerLight& l) { return l.type == type; });
    v.name = std::string(kNames[type]) + " " + std::to_string(1 + sameType);
    v.type = type;
    v.ies = iesPath;
    v.enabled = v.shadows = v.invisible = v.affectDiffuse = v.affectSpecular = true;
    v.affectReflections = false;
    v.color = {1, 1, 1};
    v.temperature = 0;
    v.cone = 45;
    v.blend = 0.15f;
    v.azimuth = 0;
    v.elevation = -90;
    const std::array<float, 3> at = newLightPosition ? newLightPosition() : std::array<float, 3>{0, 0, 0};
    // The light starts 2 units above the supplied point, or at 0, 0, 2 without a callback.
    v.position = {at[0], at[1], at[2] + 2};
    v.power = 200;
    v.size = 0.05f;
    v.sizeV = 0.5f;
    switch (type) {
        case 1: v.power = 500; break;
        case 2: v.size = 1; break;
        case 3: v.size = 0.15f; break;
        case 4: v.size = 0.25f; break;
        default: break;
    }
    // Checked before it is stored, so a refused light leaves list, selection and search unchanged.
    if (!isValidViewerLight(v)) return false;
    viewerLights.push_back(v);
    selectedId = lightCount() + static_cast<std::uint32_t>(viewerLights.size()) - 1;
    // A search left in place could filter out the row just selected.
    searchText.clear();
    postViewerLights();
    return true;
}

bool LightMixModel::deleteSelectedViewerLight() {
    if (!isViewerLightId(selectedId)) return false;
    viewerLights.erase(viewerLights.begin() + (selectedId - lightCount()));
    // The old id would now name the next viewer light, or none at all.
    selectedId = kNoRow;
    postViewerLights();
    return true;
}

}  // namespace lightmix
