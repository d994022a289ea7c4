// The pipeline library and its file format:
//   "SGPL", u32 format version, u32 identity length, identity text,
//   u32 entry count, entries (u32 name length, name, u32 root-signature length,
//   root signature, u32 kernel length, kernel bytes), u64 FNV-1a of all before.
// All numbers little-endian.

#include <cstring>

#include "platform/sgpu/byte_stream.h"
#include "platform/sgpu/pipeline.h"

namespace sgpu {

namespace {

// 64-bit FNV-1a: each byte is XORed in before the multiply, which wraps modulo 2^64. encode and
// decodePipelineLibrary must hash alike, so a change here makes stored libraries fail the
// checksum.
std::uint64_t fnv1a(const std::uint8_t* p, std::size_t n) {
    std::uint64_t h = 0xcbf29ce484222325ull;
    for (std::size_t i = 0; i < n; ++i) {
        h ^= p[i];
        h *= 0x100000001b3ull;
    }
    return h;
}

} // namespace

// Checks run from the outside in: magic, checksum, version and identity, then entries. A corrupted
// blob therefore gives InvalidArg, and only an intact one from another format or driver gives
// DriverVersionMismatch. A failure part way through the entries leaves those already read in the
// map, so the caller must discard it.
HRESULT decodePipelineLibrary(const void* data, std::size_t size, std::map<std::string, PipelineLibrary::Entry>* entries,
                              std::string* reason) {
    auto bytes = static_cast<const std::uint8_t*>(data);
    // 16 bytes cover the magic, one u32 and the checksum, which keeps size - 8 and size - 12 below
    // from wrapping around.
    if (size < 4 + 4 + 8 || std::memcmp(bytes, "SGPL", 4) != 0) {
        *reason = "the data is not a pipeline library";
        return hr::InvalidArg;
    }
    std::uint64_t stored = 0;
    std::memcpy(&stored, bytes + size - 8, 8);
    if (stored != fnv1a(bytes, size - 8)) {
        *reason = "the pipeline library is damaged (checksum)";
        return hr::InvalidArg;
    }
    // The reader starts after the magic and stops before the checksum: a 100-byte blob leaves it
    // 88 bytes, offsets 4 to 91.
    ByteReader c{bytes + 4, size - 12};
    std::uint32_t version = c.u32();
    std::vector<std::uint8_t> identity = c.bytes();
    if (!c.ok) {
        *reason = "the pipeline library is truncated";
        return hr::InvalidArg;
    }
    std::string id(identity.begin(), identity.end());
    if (version != kPipelineLibraryVersion || id != driverIdentity()) {
        *reason = "the pipeline library was written by '" + id + "' (format " + std::to_string(version) + "), this is '" +
                  driverIdentity() + "'";
        return hr::DriverVersionMismatch;
    }
    std::uint32_t count = c.u32();
    for (std::uint32_t i = 0; i < count && c.ok; ++i) {
        std::vector<std::uint8_t> name = c.bytes();
        PipelineLibrary::Entry e;
        e.rootSignature = c.bytes();
        e.bytecode = c.bytes();
        // An entry cut short is not kept. If a name occurs twice, the later entry replaces the
        // earlier one.
        if (c.ok) (*entries)[std::string(name.begin(), name.end())] = std::move(e);
    }
    // Bytes left over after the last entry are refused too, since the count and the entries then
    // disagree.
    if (!c.ok || c.left != 0) {
        *reason = "the pipeline library is truncated";
        return hr::InvalidArg;
    }
    return hr::Ok;
}

HRESULT Device::createPipelineLibrary(const void* blob, std::size_t size, PipelineLibrary** library) {
    if (HRESULT r = failIfRemoved("createPipelineLibrary"); failed(r)) return r;
    if (!library) return fail(hr::InvalidArg, MessageCategory::StateCreation, "createPipelineLibrary: null output");
    *library = nullptr;
    // lib owns the library until detach, so an early return on a bad blob destroys it and *library
    // stays null. No other thread can see it yet, which is why entries_ is filled without its
    // mutex.
    Ref<PipelineLibrary> lib = Ref<PipelineLibrary>::adopt(new PipelineLibrary(this));
    if (blob && size) {
        std::string reason;
        if (HRESULT r = decodePipelineLibrary(blob, size, &lib->entries_, &reason); failed(r))
            return fail(r, MessageCategory::StateCreation, "createPipelineLibrary: " + reason);
    }
    *library = lib.detach();
    return hr::Ok;
}

HRESULT PipelineLibrary::storePipeline(const std::string& name, PipelineState* state) {
    if (HRESULT r = device_->failIfRemoved("PipelineLibrary::storePipeline"); failed(r)) return r;
    if (!state) return device_->fail(hr::InvalidArg, MessageCategory::StateCreation, "storePipeline: null pipeline");
    // One lock spans the lookup and the insertion, so of two threads storing the same new name one
    // gets InvalidArg. An existing entry is not replaced.
    std::lock_guard<std::mutex> lock(mutex_);
    if (entries_.count(name))
        return device_->fail(hr::InvalidArg, MessageCategory::StateCreation, "storePipeline: '" + name + "' is already stored");
    entries_[name] = Entry{state->rootSignature()->bytes(), state->bytecode()};
    return hr::Ok;
}

HRESULT PipelineLibrary::loadComputePipeline(const std::string& name, const ComputePipelineStateDesc& desc,
                                             PipelineState** state) {
    if (HRESULT r = device_->failIfRemoved("PipelineLibrary::loadComputePipeline"); failed(r)) return r;
    if (!state || !desc.rootSignature)
        return device_->fail(hr::InvalidArg, MessageCategory::StateCreation, "loadComputePipeline: incomplete description");
    *state = nullptr;
    // The entry is copied out so that the byte comparison and the pipeline creation run without
    // mutex_.
    Entry e;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        auto it = entries_.find(name);
        if (it == entries_.end())
            return device_->fail(hr::InvalidArg, MessageCategory::StateCreation, "loadComputePipeline: no entry '" + name + "'");
        e = it->second;
    }
    auto cs = static_cast<const std::uint8_t*>(desc.cs.bytecode);
    if (e.rootSignature != desc.rootSignature->bytes() ||
        e.bytecode != std::vector<std::uint8_t>(cs, cs + desc.cs.bytecodeLength))
        return device_->fail(hr::InvalidArg, MessageCategory::StateCreation,
                             "loadComputePipeline: entry '" + name + "' was stored for other kernel or root signature bytes");
    // The stored entry only proves the match; the kernel itself always comes from the kernel folder.
    return device_->createComputePipelineState(desc, state);
}

// entries_ is a std::map, so entries go out in name order: the same contents and identity give the
// same bytes, whatever order they were stored in.
std::vector<std::uint8_t> PipelineLibrary::encode() const {
    ByteWriter w;
    w.out = {'S', 'G', 'P', 'L'};
    w.u32(kPipelineLibraryVersion);
    std::string id = driverIdentity();
    w.bytes(id.data(), id.size());
    // Held from the count through the loop, so the count written matches the entries that follow.
    std::lock_guard<std::mutex> lock(mutex_);
    w.u32(static_cast<std::uint32_t>(entries_.size()));
    for (const auto& [name, e] : entries_) {
        w.bytes(name.data(), name.size());
        w.bytes(e.rootSignature.data(), e.rootSignature.size());
        w.bytes(e.bytecode.data(), e.bytecode.size());
    }
    std::vector<std::uint8_t> out = std::move(w.out);
    std::uint64_t h = fnv1a(out.data(), out.size());
    for (int i = 0; i < 8; ++i) out.push_back(static_cast<std::uint8_t>(h >> (8 * i)));
    return out;
}

// Encodes the whole library just to measure it. A pipeline stored after this call makes the size
// out of date, so serialize encodes again and checks the buffer against the new size.
std::size_t PipelineLibrary::getSerializedSize() const { return encode().size(); }

HRESULT PipelineLibrary::serialize(void* data, std::size_t size) const {
    std::vector<std::uint8_t> bytes = encode();
    if (!data || size < bytes.size())
        return device_->fail(hr::InvalidArg, MessageCategory::StateGetting,
                             "PipelineLibrary::serialize: the buffer holds " + std::to_string(size) + " bytes, " +
                                 std::to_string(bytes.size()) + " are needed");
    std::memcpy(data, bytes.data(), bytes.size());
    return hr::Ok;
}

std::size_t PipelineLibrary::entryCount() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return entries_.size();
}

} // namespace sgpu
