/*
 * Keeps one settings record for the process in a function-local static and moves it to and from
 * the viewer settings as text. The first loadGizmoSettings fills the record key by key and sets
 * its loaded flag; later calls return the same reference untouched, so edits made through it last
 * until saveGizmoSettings writes them out. Numbers pass through a finite check and a clamp on the
 * way in, so hand-edited text can't put a step out of range.
 */
#include "ui/navigation/gizmo/settings.h"

#include <algorithm>
#include <cmath>
#include <string>

#include "storage/viewer_settings.h"
#include "ui/navigation/gizmo/maths.h"

namespace {

GizmoSettings& record() {
    static GizmoSettings settings;
    return settings;
}

// Only the exact text "0" means off; other text, such as "false", reads as on.
bool readFlag(const char* key, bool fallback) {
    return storage::readViewerSetting(key, fallback ? "1" : "0") != "0";
}

double readNumber(const char* key, double fallback, double lo, double hi) {
    const auto value = storage::leadingNumber(storage::readViewerSetting(key, formatFixed(fallback, 4)));
    // The finite check has to come before the clamp, because std::clamp hands a NaN straight back.
    // Infinity gives the fallback, not the upper limit, while a stored grid step of 0 is raised to
    // 0.0001.
    const double v = value && std::isfinite(*value) ? *value : fallback;
    return std::clamp(v, lo, hi);
}

const char* flagText(bool on) { return on ? "1" : "0"; }

}  // namespace

GizmoSettings& loadGizmoSettings() {
    GizmoSettings& s = record();
    if (s.loaded) return s;
    s.showGizmo = readFlag("gizmoTransform", true);
    s.lightIcons = readFlag("lightIcons", false);
    s.worldSpace = storage::readViewerSetting("gizmoSpace", "world") != "local";
    s.snapGrid = readFlag("snapGrid", false);
    s.snapAngle = readFlag("snapAngle", false);
    s.snapScale = readFlag("snapScale", false);
    s.gridStep = readNumber("snapGridStep", 0.1, 0.0001, 1000);
    s.angleStep = readNumber("snapAngleStep", 5, 0.01, 180);
    s.scaleStep = readNumber("snapScaleStep", 0.1, 0.001, 10);
    s.surfaceSnap = readFlag("surfaceSnap", false);
    s.placeAlign = readFlag("placeAlign", true);
    // The default depends on placeAlign, so that flag must be read first. A stored 2.9 becomes 2
    // and 7 becomes 5; text without a number gives 0.
    const auto aim = storage::leadingNumber(storage::readViewerSetting("placeLightAim", s.placeAlign ? "0" : "1"));
    const double aimValue = aim && std::isfinite(*aim) ? std::trunc(*aim) : 0.0;
    s.placeLightAim = static_cast<std::int32_t>(std::clamp(aimValue, 0.0, 5.0));
    s.placeLightDistance = readNumber("placeLightDistance", 0.01, 0, 100);
    s.writeBack = readFlag("transformWriteBack", true);
    s.loaded = true;
    return s;
}

void saveGizmoSettings() {
    // Going through the loader means a save before the first use writes back the stored values,
    // not the built-in defaults.
    const GizmoSettings& s = loadGizmoSettings();
    storage::writeViewerSetting("gizmoTransform", flagText(s.showGizmo));
    storage::writeViewerSetting("lightIcons", flagText(s.lightIcons));
    storage::writeViewerSetting("gizmoSpace", s.worldSpace ? "world" : "local");
    storage::writeViewerSetting("snapGrid", flagText(s.snapGrid));
    storage::writeViewerSetting("snapAngle", flagText(s.snapAngle));
    storage::writeViewerSetting("snapScale", flagText(s.snapScale));
    // Four decimals are needed here: the smallest grid step, 0.0001, would be written as 0.000
    // with three.
    storage::writeViewerSetting("snapGridStep", formatFixed(s.gridStep, 4));
    storage::writeViewerSetting("snapAngleStep", formatFixed(s.angleStep, 3));
    storage::writeViewerSetting("snapScaleStep", formatFixed(s.scaleStep, 3));
    storage::writeViewerSetting("surfaceSnap", flagText(s.surfaceSnap));
    storage::writeViewerSetting("placeAlign", flagText(s.placeAlign));
    storage::writeViewerSetting("placeLightAim", std::to_string(s.placeLightAim));
    storage::writeViewerSetting("placeLightDistance", formatFixed(s.placeLightDistance, 4));
    storage::writeViewerSetting("transformWriteBack", flagText(s.writeBack));
}

// Assigns in place, so references handed out earlier stay valid and see the defaults until the
// next load.
void resetGizmoSettings() { record() = GizmoSettings{}; }

void useGizmoSettings(const GizmoSettings& settings) {
    record() = settings;
    // Set after the copy, whatever flag the given record carried; otherwise the next load would
    // overwrite it from storage.
    record().loaded = true;
}
