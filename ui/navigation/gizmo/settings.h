#pragma once
// The gizmo's preferences, kept in section "viewer" of viewer.ini: read once per process the
// first time the gizmo needs them, written back whole after every change.

#include <cstdint>

struct GizmoSettings {
    bool showGizmo = true;
    bool lightIcons = false;
    bool worldSpace = true;
    bool snapGrid = false;
    bool snapAngle = false;
    bool snapScale = false;
    double gridStep = 0.1;    // metres
    double angleStep = 5;     // degrees
    double scaleStep = 0.1;   // fraction
    bool surfaceSnap = false;
    bool placeAlign = true;
    std::int32_t placeLightAim = 0;  // 0..5
    double placeLightDistance = 0.01;  // metres
    bool writeBack = true;
    bool loaded = false;  // never written
};

// The process-wide record, loaded on first use.
GizmoSettings& loadGizmoSettings();
// Writes all fourteen keys.
void saveGizmoSettings();
// Forgets the record so the next load reads viewer.ini again (tests and a new session).
void resetGizmoSettings();
// Installs a record as the loaded one (tests).
void useGizmoSettings(const GizmoSettings& settings);
