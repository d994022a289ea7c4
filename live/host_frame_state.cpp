// Host frame states and their deform payloads. Every count read from the host is checked
// against the bytes that carry it before anything is allocated for it.

#include "live/host_frame_state.h"

#include <cmath>
#include <cstring>
#include <fstream>
#include <set>
#include <stdexcept>
#include <string>

#include "live/json_integers.h"
#include "live/delta_parser.h"
#include "renderer/scene_build/instance_transform_checks.h"

namespace {

constexpr std::uint32_t kMaxDeformVertices = 16000000;
constexpr std::size_t kMaxFrameMeshes = 4096;
constexpr std::size_t kMaxFrameTransforms = 4096;
// Magic, vertex count, flags and run count take 4 bytes each, then three floats of origin and
// three of scale: 16 + 12 + 12 = 40.
constexpr std::uint64_t kHeaderBytes = 40;
constexpr double kMaxPosition = 10000000.0;

[[noreturn]] void fail(const std::string& message) { throw std::runtime_error(message); }

using json_integers::wholeIn;

// Copies the bytes because the payload gives no alignment guarantee; the value is read in the
// machine's own byte order.
std::uint32_t word(const std::uint8_t* p) {
    std::uint32_t v;
    std::memcpy(&v, p, 4);
    return v;
}

float floatAt(const std::uint8_t* p) {
    float v;
    std::memcpy(&v, p, 4);
    return v;
}

int base64Value(char c) {
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a' + 26;
    if (c >= '0' && c <= '9') return c - '0' + 52;
    if (c == '+') return 62;
    if (c == '/') return 63;
    return -1;
}

std::vector<std::uint8_t> readDeformFile(const nlohmann::json& element) {
    const std::string path = element.at("file").get<std::string>();
    if (!isLiveAbsolutePath(path)) fail("Deform file must be absolute");
    const double offset = element.contains("offset") ? element.at("offset").get<double>() : 0.0;
    const double bytes = element.at("bytes").get<double>();
    // Both numbers are checked as doubles before any cast, because converting a double outside the
    // integer's range is undefined. The smallest length is the bare header.
    if (!wholeIn(offset, 0, 9007199254740992.0) || !wholeIn(bytes, 40, 1000000000))
        fail("Invalid deform file range");
    // A payload larger than the largest one the vertex count allows is refused before reading.
    const double vertexCount = element.at("vertexCount").get<double>();
    // The worst case is a partial payload with each vertex in its own run: 8 bytes of run and 12
    // of floats. For 3 vertices the limit is 40 + 60 = 100 bytes. The caller has already checked
    // the range of vertexCount.
    if (bytes > double(kHeaderBytes) + 20.0 * vertexCount) fail("Deform payload size mismatch");
    std::ifstream in(path, std::ios::binary);
    if (!in) fail("Deform file not found: " + path);
    std::vector<std::uint8_t> out(static_cast<std::size_t>(bytes));
    in.seekg(static_cast<std::streamoff>(offset));
    in.read(reinterpret_cast<char*>(out.data()), static_cast<std::streamsize>(out.size()));
    if (!in || static_cast<std::size_t>(in.gcount()) != out.size()) fail("Deform file truncated: " + path);
    return out;
}

InstanceTransform readFrameTransform(const nlohmann::json& element) {
    InstanceTransform t;
    const double instance = element.at("instance").get<double>();
    if (!wholeIn(instance, 0, 4294967295.0)) fail("Invalid frame state transform instance");
    t.instance = static_cast<std::uint32_t>(instance);
    const auto& values = element.at("worldFromObject").get_ref<const nlohmann::json::array_t&>();
    if (values.size() != 12) fail("Expected 3x4 world matrix");
    for (std::size_t k = 0; k < 12; ++k) {
        const double v = values[k].get<double>();
        // Far outside the budget the float conversion is not defined; such values fail anyway.
        if (!std::isfinite(v) || std::fabs(v) > 2e8)
            throw InstanceTransformError("Transform exceeds finite scene coordinate budget");
        t.worldFromObject[k] = static_cast<float>(v);
    }
    checkInstanceTransform(t, 4294967296ull);
    return t;
}

}  // namespace

// Collects 6 bits per character and emits a byte whenever 8 are there. "TQ==" gives 19, then 19 *
// 64 + 16 = 1232 with 12 bits; shifting out 4 leaves the byte 77. Padding may be left out, but
// nothing except more padding may follow it.
std::vector<std::uint8_t> decodeBase64(std::string_view text) {
    std::vector<std::uint8_t> out;
    out.reserve(text.size() / 4 * 3);
    std::uint32_t bits = 0;
    int bitCount = 0;
    int pads = 0;
    for (const char c : text) {
        if (c == '=') {
            ++pads;
            continue;
        }
        if (pads) fail("Invalid base64 padding");
        const int v = base64Value(c);
        if (v < 0) fail("Invalid base64 character");
        bits = (bits << 6) | static_cast<std::uint32_t>(v);
        bitCount += 6;
        if (bitCount >= 8) {
            bitCount -= 8;
            out.push_back(static_cast<std::uint8_t>(bits >> bitCount));
            // Keeps only the bits not yet emitted, so the accumulator stays small however long the
            // text is.
            bits &= (1u << bitCount) - 1;
        }
    }
    // Six bits left over mean a lone last character, which cannot make a byte. Leftovers of 2 or 4
    // bits are normal and are dropped.
    if (pads > 2 || bitCount >= 6) fail("Invalid base64 length");
    return out;
}

// Checks the payload from the front: header, runs, exact size, then positions. Each step relies on
// the ones before it for its bounds, so the order matters. Positions are copied out, and the bytes
// are needed only during the call.
HostMeshDeform readDeformPayload(std::uint32_t instance, std::uint32_t requestedVertices, const std::uint8_t* bytes,
                                 std::uint64_t size) {
    // Must come first: the reads below touch the whole header, and an empty payload may come with
    // a null pointer.
    if (size < kHeaderBytes) fail("Deform payload too short");
    if (std::memcmp(bytes, "K4DF", 4) != 0) fail("Deform payload magic mismatch");
    // Read as signed, so a count of 2^31 or more turns negative and fails the lower limit.
    const auto vertexCount = static_cast<std::int32_t>(word(bytes + 4));
    if (vertexCount < 1 || vertexCount > std::int32_t(kMaxDeformVertices) ||
        static_cast<std::uint32_t>(vertexCount) != requestedVertices)
        fail("Deform payload vertex count differs from the request");
    const std::uint32_t flags = word(bytes + 8);
    if (flags & ~3u) fail("Unknown deform payload flags");
    const bool quantised = flags & 1u;
    HostMeshDeform d;
    d.instance = instance;
    d.vertexCount = requestedVertices;
    d.partial = flags & 2u;
    d.payloadBytes = size;
    const std::uint32_t runCount = word(bytes + 12);
    std::uint64_t moved = 0, header = kHeaderBytes;
    if (d.partial) {
        // Checked before the reserve, so a false run count cannot cause a huge allocation. The
        // product is 64-bit and cannot wrap.
        if (runCount > requestedVertices || size < kHeaderBytes + 8ull * runCount) fail("Deform payload runs truncated");
        d.runs.reserve(runCount);
        std::uint64_t end = 0;
        for (std::uint32_t r = 0; r < runCount; ++r) {
            const HostVertexRun run{word(bytes + 40 + 8 * r), word(bytes + 44 + 8 * r)};
            // Runs must be non-empty, ascending and without overlap, though they may touch. With
            // 10 vertices, {2, 3} ends at 5, so {5, 5} may follow and ends exactly at 10. This
            // also keeps the moved total within the vertex count.
            if (run.count == 0 || (r > 0 && run.first < end) || std::uint64_t(run.first) + run.count > requestedVertices)
                fail("Deform payload runs invalid");
            end = std::uint64_t(run.first) + run.count;
            moved += run.count;
            d.runs.push_back(run);
        }
        header += 8ull * runCount;
    } else {
        if (runCount > 0) fail("Full deform payload carries runs");
        // A full payload becomes one run over the whole mesh, so a consumer can walk the runs in
        // both cases.
        d.runs = {{0, requestedVertices}};
        moved = requestedVertices;
    }
    // A vertex takes three 16-bit values or three floats. Two runs moving 8 vertices need 40 + 16
    // + 48 = 104 bytes quantised, or 152 as floats. The exact match keeps the position reads below
    // inside the payload.
    if (size != header + moved * (quantised ? 6 : 12)) fail("Deform payload size mismatch");
    d.positions.resize(3 * moved);
    const std::uint8_t* p = bytes + header;
    if (quantised) {
        float origin[3], scale[3];
        for (int k = 0; k < 3; ++k) {
            origin[k] = floatAt(bytes + 16 + 4 * k);
            scale[k] = floatAt(bytes + 28 + 4 * k);
            if (!std::isfinite(origin[k]) || !std::isfinite(scale[k]) || scale[k] < 0)
                fail("Deform payload quantisation invalid");
        }
        for (std::uint64_t k = 0; k < 3 * moved; ++k) {
            std::uint16_t q;
            std::memcpy(&q, p + 2 * k, 2);
            // Positions are stored x, y, z in turn, so k % 3 picks the axis. A stored 100 with
            // scale 0.5 and origin 10 gives 60.
            d.positions[k] = float(q) * scale[k % 3] + origin[k % 3];
        }
    } else if (moved > 0) {  // a partial payload may move no vertex at all: nothing to copy
        std::memcpy(d.positions.data(), p, 12 * moved);
    }
    // Dequantised positions pass the same check as sent floats.
    for (const float v : d.positions)
        if (!std::isfinite(v) || std::fabs(v) > kMaxPosition) fail("Deform payload position not finite");
    return d;
}

// Throws on the first faulty value, so the caller gets a whole state or none. Members other than
// "frame" are optional, and an absent one leaves the default in the state.
HostFrameState parseHostFrameStateObject(const nlohmann::json& object, const MeshVertexCount& meshVertexCount) {
    HostFrameState state;
    (void)object.get_ref<const nlohmann::json::object_t&>();
    state.frame = object.at("frame").get<double>();
    if (!std::isfinite(state.frame) || std::fabs(state.frame) > 1000000) fail("Invalid frame state frame");
    if (object.contains("id")) {
        const double id = object.at("id").get<double>();
        if (!wholeIn(id, 0, 9e15)) fail("Invalid frame state id");
        state.id = static_cast<std::uint64_t>(id);
    }
    if (object.contains("full")) state.full = object.at("full").get<bool>();
    if (object.contains("meshes")) {
        const auto& meshes = object.at("meshes").get_ref<const nlohmann::json::array_t&>();
        if (meshes.size() > kMaxFrameMeshes) fail("Frame state carries more than 4096 meshes");
        std::set<std::uint32_t> seen;
        for (const nlohmann::json& element : meshes) {
            const double instance = element.at("instance").get<double>();
            if (!wholeIn(instance, 0, 4294967295.0)) fail("Invalid deform instance");
            const double count = element.at("vertexCount").get<double>();
            if (!wholeIn(count, 1, kMaxDeformVertices)) fail("Invalid deform vertex count");
            const auto id = static_cast<std::uint32_t>(instance);
            const auto vertices = static_cast<std::uint32_t>(count);
            if (!seen.insert(id).second) fail("Duplicate deform instance");
            // An empty callback matters only once a mesh has to be checked; a frame without meshes
            // parses without one.
            if (!meshVertexCount) throw std::bad_function_call();
            const int n = meshVertexCount(id);
            // The negative test comes first, because a callback result of -1 would turn into
            // 4294967295 in the unsigned comparison. The mismatch is found before the payload is
            // decoded or read from disk.
            if (n < 0 || static_cast<std::uint32_t>(n) != vertices)
                fail("Instance " + std::to_string(id) + " deforms with " + std::to_string(vertices) +
                     " vertices, the scene mesh has " + std::to_string(n) + " (topology changed: Update Scene)");
            std::vector<std::uint8_t> payload;
            // Inline data wins when the element also names a file.
            if (element.contains("data")) payload = decodeBase64(element.at("data").get_ref<const std::string&>());
            else payload = readDeformFile(element);
            state.meshes.push_back(readDeformPayload(id, vertices, payload.data(), payload.size()));
        }
    }
    if (object.contains("materials") || object.contains("visibility")) {
        // Only these two sections are copied over, so other delta sections inside a frame do not
        // reach the parser. They get the same checks as in a live update.
        nlohmann::json edits = nlohmann::json::object();
        for (const char* key : {"materials", "visibility"})
            if (object.contains(key)) edits[key] = object.at(key);
        LiveDelta delta = parseLiveDelta(edits);
        state.materials = std::move(delta.materials);
        state.visibility = std::move(delta.visibility);
    }
    if (object.contains("transforms")) {
        const auto& transforms = object.at("transforms").get_ref<const nlohmann::json::array_t&>();
        if (transforms.size() > kMaxFrameTransforms) fail("Frame state carries more than 4096 transforms");
        for (const nlohmann::json& element : transforms) state.transforms.push_back(readFrameTransform(element));
    }
    return state;
}

HostFrameState parseHostFrameState(std::string_view json, const MeshVertexCount& meshVertexCount) {
    const nlohmann::json root = nlohmann::json::parse(json);
    // The state may be wrapped in "frameState" or be the root itself. The reference points into
    // root, which must outlive the parse.
    const nlohmann::json& object = root.is_object() && root.contains("frameState") ? root.at("frameState") : root;
    HostFrameState state = parseHostFrameStateObject(object, meshVertexCount);
    // Counts the whole text including any wrapper; the object parser above has no text to measure
    // and leaves this field alone.
    state.sourceBytes = json.size();
    return state;
}
