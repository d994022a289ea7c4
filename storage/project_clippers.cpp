/*
 * Moves clippers, the section plane and the output size between a project's JSON and its
 * StudioProject. Reading hands clipper values to parseClippers and parseClipper and rewords their
 * runtime errors to name the key. Writing builds an object key by key and then runs parseClipper
 * over it, so reader and writer have to change together.
 */
#include "storage/project_json.h"

#include "app/records/clipper_json.h"

#include <cmath>
#include <stdexcept>

namespace storage {
namespace {

using namespace project_json;

Json vector(const Vec3d& v) { return Json::array({v.x, v.y, v.z}); }

}  // namespace

void readClippers(const Json& root, StudioProject& project) {
    // The list stays empty until a key yields clippers, so in a fresh project "clipper" is read
    // only when "clippers" is missing or gave none.
    for (const char* key : {"clippers", "clipper"}) {
        const Json* value = find(root, key);
        if (!value || !project.clippers.empty()) continue;
        try {
            project.clippers = parseClippers(*value);
        } catch (const std::runtime_error& error) {
            fail(std::string("Invalid clipper: ") + error.what());
        }
    }
    if (const Json* plane = find(root, "sectionPlane")) {
        asObject(*plane);
        try {
            project.sectionPlane = parseClipper(*plane);
        } catch (const std::runtime_error& error) {
            fail(std::string("Invalid sectionPlane: ") + error.what());
        }
        // Set after the parse because the assignment above replaces the whole plane, including any
        // name from the file.
        project.sectionPlane.name = kSectionPlaneName;
    }
    readOutputSize(root, project.outputWidth, project.outputHeight);
}

Json writeClipper(const SectionPlane& c, bool withLists) {
    Json object = Json::object();
    if (!c.name.empty()) object["name"] = c.name;
    object["enabled"] = c.enabled;
    object["origin"] = vector(c.origin);
    object["normal"] = vector(c.normal);
    object["color"] = vector(c.color);
    // The first three flags are written only when true and caps only when false, so a missing key
    // has to keep reading as the opposite.
    if (c.cameraOnly) object["cameraOnly"] = true;
    if (c.objectMaterial) object["objectMaterial"] = true;
    if (c.clipLights) object["clipLights"] = true;
    if (!c.caps) object["caps"] = false;
    // Mode 2 is written as include and other nonzero modes as exclude. The section plane comes
    // with withLists false, so its spans are not stored.
    if (withLists && c.listMode != 0) {
        object["listMode"] = c.listMode == 2 ? "include" : "exclude";
        Json spans = Json::array();
        for (const ClipperInstanceSpan& span : c.instances) spans.push_back(Json::array({span.first, span.count}));
        object["instances"] = std::move(spans);
    }
    // A clipper without a normal was read with a "planes" key (perhaps empty); it is written
    // the same way so that it opens again.
    const bool zeroNormal = std::sqrt(c.normal.x * c.normal.x + c.normal.y * c.normal.y + c.normal.z * c.normal.z) < 1e-9;
    if (c.mesh || zeroNormal) {
        Json planes = Json::array();
        for (const ClipperPlane& plane : c.planes) planes.push_back(Json::array({plane.nx, plane.ny, plane.nz, plane.d}));
        object["planes"] = std::move(planes);
        if (c.mesh && !c.removeInside) object["removeInside"] = false;
    }
    if (c.capLayer != 0) {
        object["capLayer"] = c.capLayer;
        object["capScale"] = c.capScale;
    }
    // The Live Link reader is the one judge of a clipper: what it refuses is not saved.
    try {
        // The parsed result is dropped; only an exception matters. std::exception also takes in
        // the JSON library's type errors, which are not runtime errors.
        parseClipper(object);
    } catch (const std::exception& error) {
        fail(std::string("Cannot save invalid clipper: ") + error.what());
    }
    return object;
}

void readOutputSize(const Json& object, std::uint32_t& width, std::uint32_t& height) {
    if (!find(object, "width") && !find(object, "height")) return;
    const Json& widthValue = member(object, "width");
    const Json& heightValue = member(object, "height");
    const double w = asNumber(widthValue);
    const double h = asNumber(heightValue);
    // The range is checked on doubles before the casts below, since casting a number outside the
    // target's range is undefined. 16 and 8192 pass, 15 and 8193 do not.
    for (const Json* side : {&widthValue, &heightValue}) {
        const double v = side->get<double>();
        if (!isWhole(v) || v < 16 || v > 8192) failAt(*side, "Output size must be 16 to 8192 pixels per side");
    }
    width = static_cast<std::uint32_t>(w);
    height = static_cast<std::uint32_t>(h);
}

void writeOutputSize(Json& object, std::uint32_t width, std::uint32_t height) {
    // A zero on either side means there is no size to save: 1920 by 0 writes neither key.
    if (width == 0 || height == 0) return;
    if (width < 16 || width > 8192 || height < 16 || height > 8192) fail("Cannot save invalid output size");
    object["width"] = width;
    object["height"] = height;
}

}  // namespace storage
