#pragma once
// The trace kernels' camera rays on the CPU, read from a settings block: picking turns a
// returned hit distance into a world point, navigation and the gizmo cast rays through
// pixels. The functions are the kernels' own (kernels/frame/camera_rays.h).

#include "app/records/lighting_settings.h"
#include "kernels/frame/camera_rays.h"

inline camera_rays::CameraRay cameraRay(const LightingSettings& settings, camera_rays::V3 eye, camera_rays::V3 forward,
                                        camera_rays::V3 right, camera_rays::V3 up, float lensScale, float aspect,
                                        float x, float y) {
    return camera_rays::cameraRay(camera_rays::lensWordsFromSettings(settings.words.data()), eye, forward, right, up,
                                  lensScale, aspect, x, y);
}

inline camera_rays::V3 cameraHitPoint(const LightingSettings& settings, camera_rays::V3 eye, camera_rays::V3 forward,
                                      camera_rays::V3 right, camera_rays::V3 up, float lensScale, float aspect,
                                      float pixelX, float pixelY, float width, float height, float distance) {
    return camera_rays::cameraHitPoint(camera_rays::lensWordsFromSettings(settings.words.data()), eye, forward, right,
                                       up, lensScale, aspect, pixelX, pixelY, width, height, distance);
}

inline camera_rays::PanoramaRay panoramaRay(const LightingSettings& settings, camera_rays::V3 eye,
                                            camera_rays::V3 forward, camera_rays::V3 right, camera_rays::V3 up,
                                            float u, float v) {
    return camera_rays::panoramaRay(camera_rays::lensWordsFromSettings(settings.words.data()), eye, forward, right, up,
                                    u, v);
}

using camera_rays::panoramaDirection;
