/*
 * Fills the geometry part of a bundle from three files. The main file is parsed and checked on the
 * calling thread while two TBB tasks load the face and normal files without judging them. Once the
 * tasks are done, their counts are compared with the faces found in the main file and their words
 * are moved into the bundle. Faults are thereby reported in a fixed order, whichever read ends
 * first.
 */
#include "renderer/live/add_bundle_geometry.h"

#include <cmath>
#include <exception>

#include <oneapi/tbb/task_group.h>

#include "renderer/live/add_bundle_bytes.h"
#include "scene/instance_transform_rule.h"

namespace {

using add_bundle_bytes::FileCursor;
using add_bundle_bytes::magicIs;

// Applies to vertices and faces separately and to the sum over the meshes: 10 million and 7
// million vertices fail together although each mesh fits alone.
constexpr std::uint64_t kBudget = 16000000;  // vertices and faces of one bundle

[[noreturn]] void fail(const std::string& what) { throw std::runtime_error("Add bundle: " + what); }

// A null fault means the matrix is accepted; otherwise its text is thrown without the prefix that
// fail adds.
void checkTransform(const std::array<float, 12>& m) {
    if (const char* fault = instanceTransformFault(m.data())) throw std::runtime_error(fault);
}

// Expects the geometry vectors of b to be empty, since firstVertex and firstFace are counted from
// 0 here.
void readPgr(const std::filesystem::path& folder, AddBundle& b) {
    const std::filesystem::path path = folder / "add.pgr";
    FileCursor in(path, "Add bundle: truncated ");
    if (!in.opened()) throw std::runtime_error("Add bundle not found: " + path.string());
    const std::uint32_t magic = in.u32("header"), meshCount = in.u32("header"), instanceCount = in.u32("header");
    in.u32("header");
    if (!magicIs(magic, "PGR1") || meshCount < 1 || meshCount > 4096 || instanceCount < 1 || instanceCount > 65536)
        fail("invalid PGR1 header");
    std::uint64_t vertices = 0, faces = 0;
    for (std::uint32_t m = 0; m < meshCount; ++m) {
        const std::uint32_t vertexCount = in.u32("mesh"), faceCount = in.u32("mesh");
        if (vertexCount == 0 || faceCount == 0 || vertices + vertexCount > kBudget || faces + faceCount > kBudget)
            fail("mesh outside the live budget (16M vertices / faces)");
        // Offsets are running sums while indices stay relative: after a mesh of 8 vertices the
        // next has firstVertex 8, and its index 0 means vertex 8 of the bundle.
        b.meshes.push_back({static_cast<std::uint32_t>(vertices), static_cast<std::uint32_t>(faces), vertexCount, faceCount});
        const std::size_t v0 = b.vertices.size();
        // Checked before the resize, so a count larger than the file fails without allocating for
        // it; the 12 is three 4-byte values.
        in.need(std::uint64_t(vertexCount) * 12, "vertices");
        b.vertices.resize(v0 + std::size_t(vertexCount) * 3);
        in.words(b.vertices.data() + v0, std::uint64_t(vertexCount) * 3, "vertices");
        const std::size_t i0 = b.indices.size();
        in.need(std::uint64_t(faceCount) * 12, "indices");
        b.indices.resize(i0 + std::size_t(faceCount) * 3);
        in.words(b.indices.data() + i0, std::uint64_t(faceCount) * 3, "indices");
        for (std::size_t i = i0; i < b.indices.size(); ++i)
            if (b.indices[i] >= vertexCount) fail("invalid mesh indices");
        const std::size_t c0 = b.faceColours.size();
        in.need(std::uint64_t(faceCount) * 4, "colours");
        b.faceColours.resize(c0 + faceCount);
        in.words(b.faceColours.data() + c0, faceCount, "colours");
        for (std::size_t i = v0; i < b.vertices.size(); ++i)
            if (!std::isfinite(b.vertices[i])) fail("vertex is not finite");
        vertices += vertexCount;
        faces += faceCount;
    }
    b.instances.reserve(instanceCount);
    for (std::uint32_t i = 0; i < instanceCount; ++i) {
        AddInstance instance;
        instance.mesh = in.u32("instance");
        if (instance.mesh >= meshCount) fail("invalid instance mesh");
        in.words(instance.transform.data(), 12, "instance matrix");
        checkTransform(instance.transform);
        b.instances.push_back(instance);
    }
    if (!in.atEnd()) fail("unexpected PGR payload");
}

// A file of per-face records after a four-word header whose second word is the count.
struct SideFile {
    std::exception_ptr headerError;  // "truncated <header>"
    std::uint32_t header[4] = {};
    bool truncated = false;          // fewer records than the header's count
    std::vector<std::uint32_t> words;
};

// Keeps errors in the result instead of throwing, so that the caller can raise them in its own
// order. A missing file reads as empty and ends up as a header error.
SideFile readSideFile(const std::filesystem::path& path, const char* headerWhat, std::uint32_t recordWords) {
    SideFile out;
    try {
        FileCursor in(path, "Add bundle: truncated ");
        for (std::uint32_t& w : out.header) w = in.u32(headerWhat);
        const std::uint64_t count = std::uint64_t(out.header[1]) * recordWords;
        try {
            in.need(count * 4, "records");
            out.words.resize(count);
            in.words(out.words.data(), count, "records");
        } catch (const std::exception&) {
            // The header stays available, so a wrong magic or count is reported ahead of the
            // missing records.
            out.truncated = true;
            out.words.clear();
        }
    } catch (...) {
        out.headerError = std::current_exception();
    }
    return out;
}

}  // namespace

void readAddGeometry(const std::filesystem::path& folder, bool octahedralNormals, AddBundle& b) {
    // The face and normal files are read beside the geometry; their checks follow in the
    // order they would have come reading one file after the other.
    SideFile faceFile, normalFile;
    tbb::task_group reads;
    reads.run([&] { faceFile = readSideFile(folder / "add-faces.bin", "face header", 4); });
    reads.run([&] { normalFile = readSideFile(folder / "add-normals.bin", "normal header", 3); });
    try {
        readPgr(folder, b);
    } catch (...) {
        // The tasks write to locals of this function, so it must not be left before they finish.
        reads.wait();
        throw;
    }
    reads.wait();
    // The main file holds one colour per face, which makes this the face total of the bundle.
    const std::uint64_t faces = b.faceColours.size();

    if (faceFile.headerError) std::rethrow_exception(faceFile.headerError);
    if (!magicIs(faceFile.header[0], "PADF") || faceFile.header[1] != faces) fail("face records do not match the geometry");
    if (faceFile.truncated) fail("truncated face records");
    b.faceRecords = std::move(faceFile.words);

    if (normalFile.headerError) std::rethrow_exception(normalFile.headerError);
    if (!magicIs(normalFile.header[0], "PADN") || normalFile.header[1] != faces)
        fail("normal records do not match the geometry");
    // Header word 2 equal to 1 means octahedral; any other value counts as not octahedral.
    if ((normalFile.header[2] == 1) != octahedralNormals)
        fail("normal encoding differs from the session (prepare it with the session's format)");
    if (normalFile.truncated) fail("truncated normals");
    b.normals = std::move(normalFile.words);
}
