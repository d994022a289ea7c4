#pragma once
// Mesh segment files (a 64-byte "HMSH" header, then entries of typed arrays that the
// producer keeps appending) and the block store that finished meshes are written into.
// Entries are read with pread, never mapped, so a producer that truncates a file while we
// read it cannot crash the studio: into memory of their own, or, for the arrays a mesh build
// copies unchanged, straight into the mesh's block.

#include <array>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace scene_stream {

struct EntryArray {
    std::uint32_t kind = 0;
    std::uint32_t elementType = 0;
    std::uint32_t channel = 0;
    std::uint64_t count = 0;
    const unsigned char* data = nullptr;
    std::uint64_t bytes = 0;
    std::uint64_t offset = 0;  // from the start of the entry's data area
};

// The first array of `kind` with channel 0, or null.
const EntryArray* findArray(const std::vector<EntryArray>& arrays, std::uint32_t kind);

struct EntryBytesRelease {
    void operator()(unsigned char* p) const;
};

// One validated entry with its bytes. Movable, not copyable; clearing it frees the bytes.
class EntryView {
public:
    EntryView() = default;
    EntryView(EntryView&&) noexcept = default;
    EntryView& operator=(EntryView&&) noexcept = default;
    void clear();
    bool empty() const { return !bytes_; }

    // The first array of `kind` with channel 0, or null.
    const EntryArray* find(std::uint32_t kind) const { return findArray(arrays, kind); }

    std::vector<EntryArray> arrays;
    const unsigned char* data = nullptr;  // the data area; null when every array lies in a target
    std::uint64_t payloadSize = 0;
    std::uint64_t totalSize = 0;
    std::array<unsigned char, 32> digest{};

    // Fresh, uninitialised room for `size` bytes that the view owns from now on.
    unsigned char* allocate(std::size_t size);

private:
    std::unique_ptr<unsigned char, EntryBytesRelease> bytes_;
};

// One segment file of a connection: an open descriptor, the size last seen and the last error.
struct SegmentFile {
    SegmentFile() = default;
    SegmentFile(const SegmentFile&) = delete;
    SegmentFile& operator=(const SegmentFile&) = delete;
    ~SegmentFile() { close(); }
    void close();

    int fd = -1;
    std::uint64_t size = 0;
    std::string error;
};

// Opens a regular file without blocking and checks its header; false with `error` set.
bool openSegmentFile(SegmentFile& segment, const std::string& path);
// Learns the file's current size; false when it is truncated below its header.
bool refreshSegmentSize(SegmentFile& segment);
// Validates and reads the entry at `offset` (expected total size or 0, expected digest or
// none) into `view`; false with the segment's error set and the view empty.
bool readEntry(SegmentFile& segment, std::uint64_t offset, std::uint64_t expected, EntryView& view,
               const std::array<unsigned char, 32>* digest);

// An entry's header and array table, read before its data so that a reader can decide where
// the arrays go. The arrays have no data yet; a fault of the table waits in `tableError`
// until the data is read, so that a short read is reported first, as for a whole entry.
struct EntryLayout {
    std::uint64_t offset = 0;
    std::uint32_t dataOffset = 0;
    std::uint64_t payloadSize = 0;
    std::uint64_t totalSize = 0;
    std::array<unsigned char, 32> digest{};
    std::vector<EntryArray> arrays;
    std::string tableError;
};

// Where one array is read to instead of the view's own memory; `bytes` must be its size.
struct ArrayTarget {
    std::uint32_t kind = 0;
    unsigned char* data = nullptr;
    std::uint64_t bytes = 0;
};

// The first half of readEntry: checks and reads up to the array table.
bool readEntryLayout(SegmentFile& segment, std::uint64_t offset, std::uint64_t expected, EntryLayout& layout,
                     const std::array<unsigned char, 32>* digest);
// The second half: reads the data area, the arrays named in `targets` straight to their
// targets and everything else into the view, whose arrays then point to where each lies.
bool readEntryData(SegmentFile& segment, const EntryLayout& layout, const std::vector<ArrayTarget>& targets,
                   EntryView& view);
// One entry's data among several read at once: the segment it lies in, its layout and
// targets; afterwards its view, or the reason it could not be read (the view then empty).
struct EntryDataRead {
    SegmentFile* segment = nullptr;
    EntryLayout layout;
    std::vector<ArrayTarget> targets;
    EntryView view;
    std::string error;
};
// Reads the data areas of several entries, their chunks shared by a few threads and taken in
// entry order; each entry ends as readEntryData alone leaves it.
void readEntriesData(std::vector<EntryDataRead>& reads);
// Checks the order and types of an entry's array table: empty when acceptable.
std::string readEntryArrays(const std::vector<EntryArray>& table);

}  // namespace scene_stream

namespace scene_blocks {

constexpr std::uint64_t align64(std::uint64_t x) { return (x + 63) & ~std::uint64_t{63}; }

// The bytes of one mesh's block: positions, faces, per-face words, face records, normals.
std::uint64_t blockSize(std::uint64_t vertices, std::uint64_t faces);

struct BuiltMesh {
    std::uint32_t vertexCount = 0;
    std::uint32_t faceCount = 0;
    unsigned char* block = nullptr;
    // The block lies in memory an earlier store wrote: whatever its writer does not set (face
    // records left empty, the padding after each part) must be cleared. Otherwise it is zero.
    bool recycled = false;
};

// Growable store of mesh blocks in large anonymous sections. A block given back is kept for the
// next one that fits in it, before the store hands out bytes no block has used yet. Its sections
// go to the section pool when it ends, and come from it when one waits.
class Store {
public:
    static constexpr std::uint64_t kSectionSize = 512ull << 20;
    explicit Store(std::uint64_t sectionSize = kSectionSize) : sectionSize_(sectionSize) {}
    ~Store();
    Store(const Store&) = delete;
    Store& operator=(const Store&) = delete;

    BuiltMesh allocate(std::uint32_t vertices, std::uint32_t faces);
    // Takes back a block: the one allocated last (cleared) shrinks the store's front; any other
    // is kept, as it is, for a later allocation that fits in it.
    void giveBack(const BuiltMesh& built);
    std::uint64_t usedBytes() const;
    std::uint64_t reservedBytes() const;
    std::size_t sectionCount() const;

private:
    struct Section {
        unsigned char* base = nullptr;
        std::uint64_t size = 0;
        std::uint64_t used = 0;
        std::uint64_t written = 0;  // bytes from the base handed out, by this store or an earlier one
    };
    struct FreeBlock {
        unsigned char* at = nullptr;
        std::uint64_t size = 0;
    };
    mutable std::mutex mutex_;
    std::vector<Section> sections_;
    std::vector<FreeBlock> free_;
    std::uint64_t sectionSize_;
    std::uint64_t used_ = 0;
    std::uint64_t reserved_ = 0;
};

}  // namespace scene_blocks
