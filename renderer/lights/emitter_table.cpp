/*
 * Gathers the emissive triangles of a scene and turns them into a running sum of world-space areas
 * from which triangles can be picked. collectEmissiveSources works in object space and stores one
 * list per emissive mesh, which instances of that mesh share. buildEmitterCdf then applies the
 * current transforms, so it can run again on the same sources after instances move.
 * writeEmitterHeader must come last, since it fills record 0, which the build leaves zeroed. The
 * live flag picks the exception type and also relaxes the final precision check.
 */
#include "renderer/lights/emitter_table.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <stdexcept>

#include "image/half_float.h"
#include "scene/asset.h"
#include "scene/shadow_glass.h"

namespace {

using light_layout::EmitterTriangleRecord;
using light_layout::kMaxEmitterRecords;

// Tested on the fourth word of a face record, whose low 16 bits are the material row.
constexpr std::uint32_t kAlphaCutout = 0x40000000u;

[[noreturn]] void raiseEmitterTableError(const char* message, bool live) {
    if (live) throw InstanceTransformError(message);
    throw std::runtime_error(message);
}

// Word 7 of a material row holds the flags: bit 0 must be set and bit 7 clear, so 0x01 counts as
// emissive and 0x81 does not. A row beyond the table counts as not emissive.
bool emissiveRow(const Asset& scene, std::uint32_t row) {
    const std::size_t word = std::size_t(row) * kMaterialRowWords + 7;
    if (word >= scene.materialRows.size()) return false;
    const std::uint32_t flags = scene.materialRows[word];
    return (flags & 1u) && !(flags & 0x80u);
}

using Matrix = float[3][4];

// Scans the batch linearly and takes the first entry that names the instance. The fallback indexes
// descriptors unchecked, so the caller must have tested the index, as forEachVisibleInstance does.
void transformOf(const EmitterInstance& e, std::span<const RaytracingInstanceDesc> descriptors,
                 const std::vector<InstanceTransform>* batch, Matrix& m) {
    if (batch)
        for (const InstanceTransform& t : *batch)
            if (t.instance == e.instance) {
                std::memcpy(m, t.worldFromObject.data(), sizeof(Matrix));
                return;
            }
    std::memcpy(m, descriptors[e.instance].transform, sizeof(Matrix));
}

double determinant(const Matrix& m) {
    const double a = m[0][0], b = m[0][1], c = m[0][2], d = m[1][0], e = m[1][1], f = m[1][2], g = m[2][0],
                 h = m[2][1], i = m[2][2];
    return a * (e * i - f * h) - b * (d * i - f * g) + c * (d * h - e * g);
}

// The world-space record of one triangle (CDF left 0) and its area.
EmitterTriangleRecord worldTriangle(const EmissiveTriangle& t, const Matrix& m, std::uint32_t instance, double& area) {
    float w[3][3];
    for (int v = 0; v < 3; ++v)
        for (int r = 0; r < 3; ++r)
            w[v][r] = m[r][0] * t.vertex[v][0] + m[r][1] * t.vertex[v][1] + m[r][2] * t.vertex[v][2] + m[r][3];
    EmitterTriangleRecord rec{};
    for (int k = 0; k < 3; ++k) {
        rec.vertex0[k] = w[0][k];
        rec.edge1[k] = w[1][k] - w[0][k];
        rec.edge2[k] = w[2][k] - w[0][k];
    }
    const float cx = rec.edge1[1] * rec.edge2[2] - rec.edge1[2] * rec.edge2[1];
    const float cy = rec.edge1[2] * rec.edge2[0] - rec.edge1[0] * rec.edge2[2];
    const float cz = rec.edge1[0] * rec.edge2[1] - rec.edge1[1] * rec.edge2[0];
    // With cx = 1e20 and the others 0, the square 1e40 exceeds the float32 limit of about 3.4e38
    // and the length becomes infinite, which the branch below corrects to 1e20. If a component is
    // itself infinite or NaN, the length stays non-finite and buildEmitterCdf raises an error.
    float length = std::sqrt(cx * cx + cy * cy + cz * cz);
    if (std::isinf(length) && std::isfinite(cx) && std::isfinite(cy) && std::isfinite(cz)) {
        // The squares overflow before the length does: scale by the largest component.
        const float m = std::max({std::fabs(cx), std::fabs(cy), std::fabs(cz)});
        const float x = cx / m, y = cy / m, z = cz / m;
        length = m * std::sqrt(x * x + y * y + z * z);
    }
    area = 0.5 * double(length);
    rec.material = t.material;
    rec.instance = instance;
    std::memcpy(rec.uv0, t.uv[0], sizeof rec.uv0);
    std::memcpy(rec.uv1, t.uv[1], sizeof rec.uv1);
    std::memcpy(rec.uv2, t.uv[2], sizeof rec.uv2);
    rec.face = t.face;
    return rec;
}

// Appends the triangle unless float32 can no longer tell its CDF from the previous one.
void appendToCdf(EmitterRecords& records, EmitterTriangleRecord rec, double area, double& total, double& skipped,
                 bool live) {
    // The sum runs in double, but the stored value is float32 and must strictly grow. At a total
    // of 16777216, an area of 1 rounds back to 16777216 and is skipped. The total then stays as it
    // was, so the lost area is not credited to the next triangle.
    const double sum = total + area;
    const float cdf = float(sum);
    if (!std::isfinite(cdf)) raiseEmitterTableError("Emitter area CDF exceeds float32 precision", live);
    // Record 0 is the header, so the first triangle is compared with 0. It is skipped as well if
    // its area rounds to 0 in float32.
    const float last = records.size() > 1 ? records.back().cdf : 0.0f;
    if (!(cdf > last)) {
        skipped += area;
        return;
    }
    total = sum;
    rec.cdf = cdf;
    records.push_back(rec);
}

// Both passes of buildEmitterCdf go through here, so they see the same instances in the same
// order. Instances with no descriptor or a zero mask are passed over before their transform is
// checked, so a hidden mirrored one raises no error. A determinant of exactly 0 is let through.
template <typename Visit>
void forEachVisibleInstance(const EmissiveSources& sources, std::span<const RaytracingInstanceDesc> descriptors,
                            const std::vector<InstanceTransform>* batch, bool live, Visit visit) {
    for (const EmitterInstance& e : sources.instances) {
        if (e.instance >= descriptors.size() || descriptors[e.instance].instanceMask() == 0) continue;
        Matrix m;
        transformOf(e, descriptors, batch, m);
        if (determinant(m) < 0)
            raiseEmitterTableError(live ? "Mirrored (negative scale) emissive objects need Update Scene"
                                        : "Emitter sampling requires positive-orientation transforms",
                                   live);
        visit(e, m);
    }
}

}  // namespace

EmissiveSources collectEmissiveSources(const Asset& scene) {
    EmissiveSources sources;
    // Maps a mesh index to its position in sources.lists, with -1 for a mesh without emissive
    // faces.
    std::vector<std::int64_t> listOfMesh(scene.meshes.size(), -1);
    for (std::size_t m = 0; m < scene.meshes.size(); ++m) {
        const AssetMesh& mesh = scene.meshes[m];
        std::vector<EmissiveTriangle> list;
        for (std::uint32_t t = 0; t < mesh.triangleCount; ++t) {
            const std::uint64_t face = std::uint64_t(mesh.firstTriangle) + t;
            // A face takes four words, and later faces lie further on, so the first one past the
            // end stops the mesh.
            if (4 * face + 3 >= scene.faceRecords.size()) break;
            const std::uint32_t* record = scene.faceRecords.data() + 4 * face;
            // Tested before the emissive filter, so that glass faces which emit nothing still set
            // the flag.
            sources.anyShadowGlass = sources.anyShadowGlass || isShadowGlassFace(scene, face);
            if (!emissiveRow(scene, record[3] & 0xFFFFu)) continue;
            if (record[3] & kAlphaCutout)
                throw std::runtime_error("Emitter sampling does not yet support alpha-cutout emitters");
            EmissiveTriangle tri{};
            for (int v = 0; v < 3; ++v) {
                // Indices are relative to the mesh's first vertex, while the face number counts
                // across the whole scene.
                const std::uint64_t vertex = mesh.firstVertex + std::uint64_t(scene.indices[3 * face + v]);
                for (int k = 0; k < 3; ++k) tri.vertex[v][k] = scene.positions[3 * vertex + k];
                // The low half is u and the high half is v: 0x3C003800 unpacks to u = 0.5 and v =
                // 1.0.
                tri.uv[v][0] = halfToFloat(std::uint16_t(record[v] & 0xFFFFu));
                tri.uv[v][1] = halfToFloat(std::uint16_t(record[v] >> 16));
            }
            tri.material = record[3] & 0xFFFFu;
            tri.face = static_cast<std::uint32_t>(face);
            list.push_back(tri);
        }
        if (list.empty()) continue;
        listOfMesh[m] = std::int64_t(sources.lists.size());
        sources.lists.push_back(std::move(list));
    }
    auto meshOf = [&](std::size_t i) { return std::size_t(scene.instances[i].instanceId()); };
    // A movingInstance at or past the instance count means there is nothing to check.
    if (scene.movingInstance < scene.instances.size() && meshOf(scene.movingInstance) < listOfMesh.size() &&
        listOfMesh[meshOf(scene.movingInstance)] >= 0)
        throw std::runtime_error("Emitter sampling does not yet support the Live Link moving emitter");
    for (std::size_t i = 0; i < scene.instances.size(); ++i)
        if (meshOf(i) < listOfMesh.size() && listOfMesh[meshOf(i)] >= 0)
            sources.instances.push_back({std::uint32_t(i), std::uint32_t(listOfMesh[meshOf(i)])});
    return sources;
}

// Adds triangles in scene order first, and repeats the work sorted by area only if that order lost
// some. The returned totalArea covers just the triangles that made it into the records.
EmitterRecords buildEmitterCdf(const EmissiveSources& sources, std::span<const RaytracingInstanceDesc> descriptors,
                               const std::vector<InstanceTransform>* batch, bool live, double& totalArea,
                               double* skippedArea) {
    EmitterRecords records(1, EmitterTriangleRecord{});
    double total = 0, skipped = 0;

    // First pass in scene order.
    forEachVisibleInstance(sources, descriptors, batch, live, [&](const EmitterInstance& e, const Matrix& m) {
        for (const EmissiveTriangle& t : sources.lists[e.list]) {
            // The header occupies one slot, so this trips when kMaxEmitterRecords triangles are
            // stored and another one follows.
            if (records.size() > kMaxEmitterRecords) raiseEmitterTableError("Too many emissive triangles", live);
            double area = 0;
            const EmitterTriangleRecord rec = worldTriangle(t, m, e.instance, area);
            // Degenerate triangles would not advance the CDF, so they are dropped without counting
            // as skipped.
            if (area == 0) continue;
            if (!std::isfinite(area) || area < 0) raiseEmitterTableError("Invalid emissive triangle area", live);
            appendToCdf(records, rec, area, total, skipped, live);
        }
    });

    // Triangles float32 could not tell apart: rebuild smallest first.
    if (skipped > 0) {
        struct Sized {
            EmitterTriangleRecord rec;
            double area;
        };
        std::vector<Sized> all;
        forEachVisibleInstance(sources, descriptors, batch, live, [&](const EmitterInstance& e, const Matrix& m) {
            for (const EmissiveTriangle& t : sources.lists[e.list]) {
                double area = 0;
                const EmitterTriangleRecord rec = worldTriangle(t, m, e.instance, area);
                if (area > 0 && std::isfinite(area)) all.push_back({rec, area});
            }
        });
        // The first pass counted only the triangles it kept, so the limit has to be tested again
        // with the skipped ones back in.
        if (all.size() > kMaxEmitterRecords) raiseEmitterTableError("Too many emissive triangles", live);
        // Small areas survive while the sum is still small: 16777216 followed by 1 loses the 1,
        // but 1 followed by 16777216 keeps both. The stable sort leaves equal areas in scene
        // order.
        std::stable_sort(all.begin(), all.end(), [](const Sized& a, const Sized& b) { return a.area < b.area; });
        records.assign(1, EmitterTriangleRecord{});
        total = skipped = 0;
        for (const Sized& s : all) appendToCdf(records, s.rec, s.area, total, skipped, live);
    }

    totalArea = total;
    if (skippedArea) *skippedArea = skipped;
    // A build that is not live tolerates a loss of up to one ten-thousandth of the area, about 0.1
    // for a total of 1000. A live build does not throw here and reports the loss through
    // skippedArea if the pointer is given.
    if (!live && skipped > 1e-4 * (skipped + total))
        raiseEmitterTableError("Emitter area CDF exceeds float32 precision", live);
    return records;
}

// Needs the records from buildEmitterCdf, which hold at least record 0. Given the total from the
// same build, the header's float32 area equals the last record's CDF, because both round the same
// double.
void writeEmitterHeader(EmitterRecords& records, double totalArea, std::uint32_t shadowMode,
                        std::uint32_t transparentShadowKernels, std::uint32_t diagnosticsCounters) {
    light_layout::EmitterHeaderRecord header{};
    header.totalArea = float(totalArea);
    header.triangleCount = static_cast<std::uint32_t>(records.size() - 1);
    header.shadowMode = shadowMode;
    header.transparentShadowKernels = transparentShadowKernels;
    header.diagnosticsCounters = diagnosticsCounters;
    std::memcpy(&records[0], &header, sizeof header);
}
