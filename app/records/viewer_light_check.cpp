/*
 * Checks a light member by member and rejects it at the first value out of range, without changing
 * or clamping anything.
 */
#include "app/records/viewer_light_check.h"

#include <cmath>

#include "platform/os/utf8_text.h"

namespace {

bool within(float v, float lo, float hi) { return std::isfinite(v) && v >= lo && v <= hi; }

// Unlike within(), this excludes the limit itself: 10000000 fails.
bool usableCoordinate(float v) { return std::isfinite(v) && std::fabs(v) < 10000000.0f; }

}  // namespace

bool isValidViewerLight(const ViewerLight& light) {
    // Lengths count UTF-16 units, not bytes: "é" takes two bytes in UTF-8 but counts as one.
    if (utf8_text::utf16Length(light.name, utf8_text::Repair::eachByte) > 256 ||
        utf8_text::utf16Length(light.ies, utf8_text::Repair::eachByte) > 4096) return false;
    if (light.type < 0 || light.type > 6) return false;
    if (!usableCoordinate(light.position.x) || !usableCoordinate(light.position.y) || !usableCoordinate(light.position.z))
        return false;
    if (!std::isfinite(light.azimuth) || !within(light.elevation, -90.0f, 90.0f)) return false;
    if (!within(light.power, 0.0f, 10000000.0f)) return false;
    if (!within(light.color.x, 0.0f, 100.0f) || !within(light.color.y, 0.0f, 100.0f) || !within(light.color.z, 0.0f, 100.0f))
        return false;
    // Zero means no temperature and passes although it lies outside the range; 500 fails.
    if (light.temperature != 0.0f && !within(light.temperature, 1000.0f, 40000.0f)) return false;
    return within(light.size, 0.0f, 1000.0f) && within(light.sizeV, 0.0f, 1000.0f) && within(light.cone, 1.0f, 179.0f) &&
           within(light.blend, 0.0f, 1.0f);
}
