// The material record tables: bitmap registration with the texture service (so bitmap
// index and texture handle agree), the four tables packed and uploaded, and their views.

#include "renderer/scene_build/records.h"

#include <cstring>

#include "app/process/log_stream.h"
#include "renderer/renderer.h"
#include "renderer/scene_build/switches.h"
#include "renderer/scene_build/texture_services.h"

namespace {

// Copies through memcpy, so the offset needs no alignment. The vector must already reach offset +
// 4, because nothing here grows it or checks the range.
void putWord(std::vector<std::uint8_t>& bytes, std::size_t offset, std::uint32_t value) {
    std::memcpy(bytes.data() + offset, &value, 4);
}

std::uint32_t wordAt(const std::uint8_t* bytes, std::size_t offset) {
    std::uint32_t v;
    std::memcpy(&v, bytes + offset, 4);
    return v;
}

// The 32-byte op record of the records file, as far as the container keeps it.
std::array<std::uint8_t, 32> rawOp(const material_records::Op& op) {
    // The layout is opcode in bytes 0-1, registers in 2-5, constants in 8-23 and slot in 24-27.
    // Bytes 6-7 and 28-31 have no source and stay zero from the initialiser.
    std::array<std::uint8_t, 32> r{};
    std::memcpy(r.data(), &op.opcode, 2);
    std::memcpy(r.data() + 2, op.registers.data(), 4);
    std::memcpy(r.data() + 8, op.constants.data(), 16);
    std::memcpy(r.data() + 24, &op.slot, 4);
    return r;
}

// Offsets from core_.descriptorBase, in the same order as RecordTableBytes::tables. One index t
// picks the table, its buffer, its name and its descriptor, so the two arrays must keep that
// order.
constexpr std::uint32_t kRecordTableSlot[4] = {16504, 16505, 16506, 16507};
const char* const kRecordTableName[4] = {"HMR1 slots", "HMR1 layers", "HMR1 ops", "HMR1 params"};

}  // namespace

// Each table is sized and zeroed first and then filled by offset, so every gap reads as zero. All
// sizes are multiples of 16, which lets uploadRecordTables count elements by a plain division.
// Only the layer table can come out empty.
RecordTableBytes packRecordTables(const material_records::Container& c, bool emissionMaps) {
    RecordTableBytes out;
    auto& slots = out.tables[0];
    slots.assign(std::max<std::size_t>(c.slots.size(), 1) * 64, 0);
    for (std::size_t i = 0; i < c.slots.size(); ++i) {
        std::memcpy(slots.data() + 64 * i, c.slots[i].bytes.data(), 64);
        putWord(slots, 64 * i + 28, 0);
    }
    auto& layers = out.tables[1];
    layers.assign(c.layers.size() * 128, 0);
    for (std::size_t i = 0; i < c.layers.size(); ++i) std::memcpy(layers.data() + 128 * i, c.layers[i].bytes.data(), 96);
    // Byte 40 is word 10 of layer 0, the one place that carries the table-wide flags. They are
    // ORed in, so the bits the layer already has survive.
    if (!layers.empty()) putWord(layers, 40, wordAt(layers.data(), 40) | 0x80000000u | (emissionMaps ? 0x40000000u : 0));
    auto& ops = out.tables[2];
    const std::size_t programs = c.programs.size();
    ops.assign(std::max<std::size_t>(16 * programs + 32 * c.ops.size(), 16), 0);
    for (std::size_t p = 0; p < programs; ++p) {
        const auto& g = c.programs[p];
        // The first op is stored as an index of 16-byte elements from the table start: a program
        // header takes one element and an op two. With 3 programs and firstOp 5 this gives 3 + 10
        // = 13, byte 208, which is where the loop below writes op 5 (16 * 3 + 32 * 5).
        putWord(ops, 16 * p, static_cast<std::uint32_t>(programs + 2ull * g.firstOp));
        putWord(ops, 16 * p + 4, g.opCount);
        putWord(ops, 16 * p + 8, g.word2);
        putWord(ops, 16 * p + 12, g.word3);
    }
    for (std::size_t o = 0; o < c.ops.size(); ++o) {
        const auto r = rawOp(c.ops[o]);
        const std::size_t at = 16 * programs + 32 * o;
        putWord(ops, at, wordAt(r.data(), 0));
        // The four register bytes straddle two words: the first two share word 0 with the opcode,
        // the last two go here. Bytes 0x12 and 0x34 at 4 and 5 give 0x3412.
        putWord(ops, at + 4, std::uint32_t(r[5]) << 8 | r[4]);
        // Words 2 to 5 are the constants and word 6 is the slot. Word 7 is left at the zero it got
        // from assign.
        for (int w = 2; w <= 6; ++w) putWord(ops, at + 4 * w, wordAt(r.data(), 4 * w));
    }
    auto& params = out.tables[3];
    params.assign(std::max<std::size_t>(c.params.size(), 1) * 16, 0);
    for (std::size_t i = 0; i < c.params.size(); ++i) std::memcpy(params.data() + 16 * i, c.params[i].data(), 16);
    return out;
}

texsvc::EncodeRequest bitmapRequest(const material_records::Bitmap& b) {
    texsvc::EncodeRequest r;
    r.sourceDigest = b.sourceDigest;
    r.transfer = b.transfer;
    // The exponent counts only for the gamma transfer. Other transfers get a fixed 1, so bitmaps
    // that differ merely in an unused exponent still make equal requests.
    r.gamma = b.transfer == texsvc::kTransferGamma ? b.exponent : 1.0f;
    r.use = b.use;
    r.format = b.format;
    r.maxSize = b.maxEdge;
    r.channel = b.channel;
    return r;
}

std::filesystem::path recordBitmapPath(const std::filesystem::path& folder, const std::string& p) {
    const bool unc = p.size() >= 2 && (p[0] == '\\' || p[0] == '/') && (p[1] == '\\' || p[1] == '/');
    const bool posixRoot = !p.empty() && p[0] == '/';
    // The cast matters because isalpha is undefined for negative char values, which bytes of
    // non-ASCII names can be. A drive letter without a separator, as in "C:maps", does not count
    // as a root and is joined to the folder.
    const bool driveRoot = p.size() >= 3 && std::isalpha(static_cast<unsigned char>(p[0])) && p[1] == ':' &&
                           (p[2] == '\\' || p[2] == '/');
    if (unc || posixRoot || driveRoot) return std::filesystem::path(p);
    return folder / std::filesystem::path(p);
}

// Records refer to bitmaps by position, so handles must follow the container's order. The first
// rfb1Count bitmaps are not registered here; they are expected to hold handles 1 to rfb1Count
// already, and the loop must run in ascending order after them.
void Renderer::bindMaterialRecords(const Asset& scene) {
    if (!scene.materialRecords || !scene_.textureService) return;
    const material_records::Container& c = *scene.materialRecords;
    for (std::size_t i = c.rfb1Count; i < c.bitmaps.size(); ++i) {
        texsvc::BitmapRequest request;
        request.key = bitmapRequest(c.bitmaps[i]);
        request.sourcePath = recordBitmapPath(scene.folder, c.bitmaps[i].name);
        const std::uint32_t handle = scene_.textureService->registerBitmap(request);
        // Handles start at 1: with rfb1Count 3, bitmap 3 must receive handle 4. Any other value
        // would make the records sample the wrong textures, so the tables are unbound and the
        // scene goes on without them. Bitmaps registered before the mismatch stay registered.
        if (handle != i + 1) {
            log_stream::writeLine("MATERIAL RECORDS not bound: bitmap " + std::to_string(i) + " got handle " +
                                  std::to_string(handle) + " (expected " + std::to_string(i + 1) + ", RFB1 bitmaps " +
                                  std::to_string(c.rfb1Count) + ")");
            bindRecordTables(false);
            return;
        }
    }
    uploadRecordTables(c);
    scene_.records.boundContainer = scene.materialRecords;
    log_stream::writeLine("MATERIAL RECORDS bound layers=" + std::to_string(c.layers.size()) +
                          " bitmaps=" + std::to_string(c.bitmaps.size()) +
                          " registered=" + std::to_string(c.bitmaps.size() - c.rfb1Count) +
                          " slots=" + std::to_string(c.slots.size()) + " programs=" + std::to_string(c.programs.size()) +
                          " ops=" + std::to_string(c.ops.size()) + " params=" + std::to_string(c.params.size()));
}

void Renderer::uploadRecordTables(const material_records::Container& container) {
    // A container without layers has no layer 0 to carry the flags: it is not uploaded.
    if (container.layers.empty()) {
        bindRecordTables(false);
        return;
    }
    const RecordTableBytes packed = packRecordTables(container, emissionMapsEnabled());
    for (int t = 0; t < 4; ++t) {
        ResourceRef buffer = uploadBuffer(packed.tables[t].data(), packed.tables[t].size(), kRecordTableName[t]);
        // The replaced buffer is parked in keptAlive instead of being released, since GPU work
        // already submitted may still read it.
        if (scene_.records.buffers[t]) core_.keptAlive.push_back(std::move(scene_.records.buffers[t]));
        scene_.records.buffers[t] = std::move(buffer);
        scene_.records.elements[t] = packed.tables[t].size() / 16;
    }
    bindRecordTables(true);
}

// Rewrites all four descriptors on every call, so buffers and element counts must be set before it
// is called with true. Calling it with false also gives up the buffers, and repeating that is
// harmless.
void Renderer::bindRecordTables(bool on) {
    const std::uint32_t base = static_cast<std::uint32_t>(core_.descriptorBase);
    for (int t = 0; t < 4; ++t) {
        sgpu::ShaderResourceViewDesc d;
        d.format = sgpu::Format::UNKNOWN;
        d.viewDimension = sgpu::SrvDimension::Buffer;
        d.firstElement = 0;
        d.structureByteStride = 16;
        // Without a buffer the descriptor becomes a null view of one element, so the slot still
        // holds a valid description instead of pointing at a retired table.
        const bool real = on && scene_.records.buffers[t];
        d.numElements = real ? static_cast<std::uint32_t>(scene_.records.elements[t]) : 1;
        core_.device->createShaderResourceView(real ? scene_.records.buffers[t].get() : nullptr, &d,
                                          uavDescriptor(base + kRecordTableSlot[t]));
    }
    // Runs after the views were rewritten, so no descriptor written above refers to a buffer that
    // is being retired.
    if (!on)
        for (int t = 0; t < 4; ++t) {
            if (scene_.records.buffers[t]) core_.keptAlive.push_back(std::move(scene_.records.buffers[t]));
            scene_.records.buffers[t].reset();
            scene_.records.elements[t] = 0;
        }
    scene_.records.bound = core_.recordsBound = on;
    core_.twinsQueued = false;  // the frame driver asks for the -hmr kernels again for the new tables
}
