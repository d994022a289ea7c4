/*
 * Turns clipper JSON into SectionPlane values and checks each number before it is narrowed or
 * stored. parseClippers accepts one object or a list and hands each object to parseClipper, which
 * starts from the defaults and overwrites what the object names. Vectors, spans and planes have
 * readers of their own. Faults leave by exception, so a caller receives the complete result or
 * none of it.
 */
#include "app/records/clipper_json.h"

#include <cmath>
#include <stdexcept>
#include <string>

#include "platform/os/utf8_text.h"

using nlohmann::json;

namespace {

[[noreturn]] void fail(const char* message) { throw std::runtime_error(message); }

// The finite test also covers NaN, and the magnitude limit keeps huge but finite values out of
// later arithmetic.
bool usableNumber(double v) { return std::isfinite(v) && std::fabs(v) <= kMaxClipperMagnitude; }

bool isWhole(double v) { return std::isfinite(v) && std::floor(v) == v; }

Vec3d readVector(const json& value) {
    if (!value.is_array() || value.size() != 3) fail("A clipper vector needs 3 numbers");
    for (const json& n : value)
        if (!n.is_number()) fail("A clipper vector needs 3 numbers");
    const Vec3d v{value[0].get<double>(), value[1].get<double>(), value[2].get<double>()};
    if (!usableNumber(v.x) || !usableNumber(v.y) || !usableNumber(v.z)) fail("Invalid clipper number");
    return v;
}

template <typename T>
T read(const json& object, const char* key, T fallback) {
    // A missing key keeps the fallback, but a key that is present with the wrong type, null
    // included, raises the library's error instead of falling back.
    auto it = object.find(key);
    return it == object.end() ? fallback : it->template get<T>();
}

std::vector<ClipperInstanceSpan> readSpans(const json& value) {
    // get_ref raises the library's type error when the value is not an array.
    const json::array_t& spans = value.get_ref<const json::array_t&>();
    if (spans.size() > kMaxClipperInstanceSpans) fail("Too many clipper instance spans");
    std::vector<ClipperInstanceSpan> out;
    out.reserve(spans.size());
    for (const json& span : spans) {
        if (!span.is_array() || span.size() != 2 || !span[0].is_number() || !span[1].is_number())
            fail("A clipper instance span is [first, count]");
        // Read as double, so that 3.0 counts as 3 while 2.5, negative and oversized numbers can be
        // refused before the cast to 32 bits.
        const double first = span[0].get<double>();
        const double count = span[1].get<double>();
        // Limiting the sum keeps the end of the span within 32 bits as well: [4294967290, 5]
        // passes and [4294967290, 6] fails.
        if (!isWhole(first) || !isWhole(count) || first < 0.0 || count < 1.0 || first + count > 4294967295.0)
            fail("Invalid clipper instance span");
        out.push_back({static_cast<std::uint32_t>(first), static_cast<std::uint32_t>(count)});
    }
    return out;
}

std::vector<ClipperPlane> readPlanes(const json& value) {
    const json::array_t& planes = value.get_ref<const json::array_t&>();
    if (planes.size() > kMaxClipperPlanes) fail("A mesh clipper has at most 24 planes");
    std::vector<ClipperPlane> out;
    for (const json& plane : planes) {
        if (!plane.is_array() || plane.size() != 4) fail("A clipper plane is [nx, ny, nz, d]");
        for (const json& n : plane)
            if (!n.is_number()) fail("A clipper plane is [nx, ny, nz, d]");
        const ClipperPlane p{plane[0].get<double>(), plane[1].get<double>(), plane[2].get<double>(),
                             plane[3].get<double>()};
        if (!usableNumber(p.nx) || !usableNumber(p.ny) || !usableNumber(p.nz) || !usableNumber(p.d))
            fail("Invalid clipper plane");
        out.push_back(p);
    }
    return out;
}

}  // namespace

SectionPlane parseClipper(const json& object) {
    if (!object.is_object()) (void)object.get_ref<const json::object_t&>();  // the JSON library's type error
    SectionPlane clipper;
    clipper.present = true;

    clipper.enabled = read(object, "enabled", clipper.enabled);
    if (auto it = object.find("origin"); it != object.end()) clipper.origin = readVector(*it);
    if (auto it = object.find("normal"); it != object.end()) clipper.normal = readVector(*it);
    // A clipper bounded by its own planes can do without a normal. An object with neither key
    // passes on the default normal.
    if (vec3::length(clipper.normal) < 1e-9 && !object.contains("planes")) fail("The clipper normal is zero");
    if (auto it = object.find("color"); it != object.end()) clipper.color = readVector(*it);
    clipper.cameraOnly = read(object, "cameraOnly", clipper.cameraOnly);
    clipper.objectMaterial = read(object, "objectMaterial", clipper.objectMaterial);
    clipper.clipLights = read(object, "clipLights", clipper.clipLights);
    clipper.caps = read(object, "caps", clipper.caps);

    // Text other than "exclude" or "include" means every instance, so an unknown mode is no fault.
    // A value that is not a string is one.
    const std::string listMode = read<std::string>(object, "listMode", "every");
    clipper.listMode = static_cast<std::uint32_t>(listMode == "exclude"   ? ClipperListMode::Exclude
                                                  : listMode == "include" ? ClipperListMode::Include
                                                                          : ClipperListMode::Every);
    if (auto it = object.find("instances"); it != object.end()) clipper.instances = readSpans(*it);

    const std::string name = read<std::string>(object, "name", "");
    // A name that is too long is shortened, not refused, with its length counted in UTF-16 units.
    clipper.name = utf8_text::cutUtf16(name, kMaxClipperNameUnits);

    if (auto it = object.find("planes"); it != object.end()) clipper.planes = readPlanes(*it);
    // Derived from the planes and not read from the object, so an empty list gives an ordinary
    // plane clipper.
    clipper.mesh = !clipper.planes.empty();
    clipper.removeInside = read(object, "removeInside", clipper.removeInside);

    if (auto it = object.find("capLayer"); it != object.end()) {
        const double layer = it->get<double>();
        // Checked as a double before the cast, which leaves whole layers from 0 to 65535.
        if (!isWhole(layer) || layer < 0.0 || layer >= 65536.0) fail("Invalid clipper cap layer");
        clipper.capLayer = static_cast<std::uint32_t>(layer);
    }
    if (auto it = object.find("capScale"); it != object.end()) {
        const double scale = it->get<double>();
        // Both limits are excluded, and the negated form refuses a NaN too.
        if (!(scale > 0.0001 && scale < 100000.0)) fail("Invalid clipper cap scale");
        clipper.capScale = scale;
    }
    return clipper;
}

std::vector<SectionPlane> parseClippers(const json& value) {
    if (value.is_object()) return {parseClipper(value)};
    // A value that is neither object nor array ends here with the library's type error.
    const json::array_t& list = value.get_ref<const json::array_t&>();
    if (list.size() > kMaxClippers) fail("At most 8 clippers");
    std::vector<SectionPlane> clippers;
    clippers.reserve(list.size());
    for (const json& item : list) {
        (void)item.get_ref<const json::object_t&>();
        // One faulty clipper ends the whole read, and the ones already parsed are discarded with
        // the list.
        clippers.push_back(parseClipper(item));
    }
    return clippers;
}
