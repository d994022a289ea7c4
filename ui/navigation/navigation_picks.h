#pragma once
// Points under the cursor for navigation: GPU picks through the renderer's pick slot (answered
// a frame or more later), a CPU ray into the walk collision world (answered at once), and a
// cache of the last GPU hover pick for the next gesture at the same place.

#include <cstdint>

#include "app/records/vector3.h"
#include "ui/navigation/camera_motion.h"

namespace navigation {

// 0 nothing, 1 cached GPU hit, 2 cached GPU miss (sky), 3 CPU ray hit.
struct NavigationPoint {
    std::int32_t kind = 0;
    Vec3f point;
};

enum PickConsumer : int { kPivotPick, kFocusPick, kClickPick, kHoverPick, kPanPick, kLogPick, kPickConsumers };

struct HoverPickCache {
    bool valid = false;
    bool hit = false;
    std::int32_t x = -1, y = -1;
    std::uint64_t viewHash = 0;
    Vec3f point;
};
HoverPickCache& hoverCache();
std::uint64_t& consumerSerial(PickConsumer consumer);
// Forgets the cache, the outstanding picks and the hover throttle.
void clearPicks();

void requestViewportPick(int x, int y, int width, int height, PickConsumer consumer);
void requestHoverPick(int x, int y);
// Time of the last hover request (the 40 ms throttle).
double lastHoverRequestMs();
void collectViewportPicks();
// With the navigation log on: says where the orbit's pivot came from and whether it was found.
void logOrbitPivot(const char* source);
// After each drawn frame: remembers the view it showed and hands out finished picks.
void afterFrameCameraUpdate();

void pixelRay(const ViewFrame& frame, float x, float y, Vec3f& origin, Vec3f& direction);
NavigationPoint pickNavigationPoint(int x, int y);
// The point under (x, y) even over the sky: a fallback along the ray when nothing is hit.
Vec3f navigationPointAt(int x, int y, NavigationPoint* from = nullptr);
float projectionDrift(Vec3f point, float x, float y);
void frameSelectedSurface();
void logNavigationHit(int x, int y);
// Legacy pan anchor (the log's "NAV PAN end mode=legacy" line).
struct LegacyPanAnchor {
    bool valid = false;
    Vec3f point;
};
LegacyPanAnchor& legacyPanAnchor();

}  // namespace navigation
