#pragma once
// The section plane: one plane that cuts the scene (caps on the cut solids), switched on,
// turned to an axis or the view direction, flipped, moved by an offset and placed at the
// view centre; the live state, its rows and commands, and the conversions to and from the
// project's section plane record that the renderer receives.

#include <array>
#include <cstdint>
#include <functional>

#include "app/records/section_plane.h"
#include "app/records/vector3.h"
#include "platform/wl/window.h"

namespace render_settings {

struct LiveSectionPlane {
    bool enabled = false;
    std::int32_t axis = 3;  // 0 X, 1 Y, 2 Z, 3 view direction
    bool flip = false;
    float offset = 0;       // metres along the normal
    Vec3d origin{0, 0, 0};
    Vec3d normal{0, -1, 0};  // while axis is 3
    Vec3d capColor{0.6, 0.03, 0.03};
    bool placed = false;    // only a placed plane is captured
};
LiveSectionPlane& liveSectionPlane();

SectionPlane captureSectionPlane();
void applySectionPlane(const SectionPlane& record);
void placeSectionPlaneAtViewCenter();

// The colour dialog's 8-bit gamma-encoded channel for a linear cap channel (clamped to 0..1
// first), and back.
int capChannelToDialog(double linear);
double capChannelFromDialog(int value);

// The four rows, each handed to `attach` with its height, in order.
void buildSectionPlaneRows(wl::WindowHandle parent, const std::function<void(wl::WindowHandle, int)>& attach);
void refreshSectionPlaneRows();
// 5700..5704 and 5719: 1 handled (rows refreshed), 2 nothing changed; other ids 0.
int sectionPlaneCommand(int id);
void forgetSectionPlaneRows();

}  // namespace render_settings
