/*
 * Reads the entries of an on-disk segment file into memory and hands out the blocks that built
 * meshes are stored in. A segment is opened and its header checked, then an entry's layout is read
 * and validated, and only then is its data area read, by several threads, into targets given by
 * the caller or into memory the view owns. File and entry failures come back as text in the
 * segment or the read, while allocation failures in the block store are thrown. The store cuts
 * blocks from pooled sections under one mutex and passes those sections back to the pool when it
 * is destroyed.
 */
#include "live/ingest/segments.h"

#include "live/ingest/block_pool.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <new>
#include <stdexcept>
#include <sys/stat.h>
#include <system_error>
#include <thread>
#include <unistd.h>

namespace scene_stream {

namespace {

// Entries are read in chunks of this size, by up to this many threads at once.
constexpr std::uint64_t kReadChunk = 1u << 20;
// The calling thread is one of these four, so at most three helpers are started.
constexpr std::size_t kReadThreads = 4;

// Copying with memcpy lets the value sit at any address, which a cast pointer would not allow. The
// bytes are taken in the host's order.
std::uint32_t u32At(const unsigned char* p) {
    std::uint32_t v;
    std::memcpy(&v, p, 4);
    return v;
}

std::uint64_t u64At(const unsigned char* p) {
    std::uint64_t v;
    std::memcpy(&v, p, 8);
    return v;
}

// Reads exactly `size` bytes at `offset`: 0, an errno value, or -1 when the file ended first.
int readFully(int fd, unsigned char* out, std::uint64_t size, std::uint64_t offset) {
    // Positioned reads leave the descriptor's own file position alone, so several threads can call
    // this on one descriptor. A size of 0 returns 0 without touching the file.
    while (size > 0) {
        const std::size_t chunk = static_cast<std::size_t>(std::min<std::uint64_t>(size, 1ull << 30));
        const ssize_t n = ::pread(fd, out, chunk, static_cast<off_t>(offset));
        if (n < 0) {
            // An interrupted call has moved no bytes, so the same stretch is asked for again.
            if (errno == EINTR) continue;
            return errno;
        }
        if (n == 0) return -1;
        out += n;
        size -= static_cast<std::uint64_t>(n);
        offset += static_cast<std::uint64_t>(n);
    }
    return 0;
}

// Bytes per element of an array type. The 0 for an unknown type doubles as an error mark:
// readEntryLayout refuses an array whose element size is 0.
std::uint64_t elementSize(std::uint32_t type) {
    switch (type) {
        case 1: case 2: case 3: return 4;
        case 4: return 2;
        case 5: return 1;
        default: return 0;
    }
}

}  // namespace

void EntryBytesRelease::operator()(unsigned char* p) const { std::free(p); }

// Asks for at least one byte because malloc(0) may return null, which here must mean only that
// memory ran out. The new memory replaces what the view held, so pointers into the old bytes die
// with this call. On failure the old memory is kept.
unsigned char* EntryView::allocate(std::size_t size) {
    auto* p = static_cast<unsigned char*>(std::malloc(size == 0 ? 1 : size));
    if (p == nullptr) throw std::bad_alloc();
    bytes_ = std::unique_ptr<unsigned char, EntryBytesRelease>(p);
    return p;
}

// Drops the array records and the data pointer along with the memory they may point into. Arrays
// that were read into a caller's target lose only their record here; the target is not freed.
void EntryView::clear() {
    arrays.clear();
    data = nullptr;
    payloadSize = totalSize = 0;
    digest = {};
    bytes_.reset();
}

// Only channel 0 is matched, and the first hit wins. The result points into the vector, so it
// lasts only until the vector changes; planEntryRead also uses it to work out the array's index.
const EntryArray* findArray(const std::vector<EntryArray>& arrays, std::uint32_t kind) {
    for (const EntryArray& a : arrays)
        if (a.kind == kind && a.channel == 0) return &a;
    return nullptr;
}

// May be called repeatedly, since the descriptor is set to -1 after the first time. The error text
// is left as it was.
void SegmentFile::close() {
    if (fd >= 0) ::close(fd);
    fd = -1;
    size = 0;
}

// Closes what the segment held before, so a failed open leaves it closed rather than on the
// previous file. The error text is set only on failure and is not cleared on success, so it means
// something only after a false return.
bool openSegmentFile(SegmentFile& segment, const std::string& path) {
    segment.close();
    // Without blocking: a FIFO or a device at the path must not stall the pipe thread.
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) {
        segment.error = "the segment cannot be opened (error " + std::to_string(errno) + ")";
        return false;
    }
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        segment.error = "the segment is not a regular file";
        return false;
    }
    unsigned char header[64];
    static const unsigned char kMagic[8] = {'H', 'M', 'S', 'H', 0x0D, 0x0A, 0x1A, 0x0A};
    // The numbers are compared in host byte order: a file written in the other order would give
    // 0x04030201 for the last one and be refused. A file shorter than 64 bytes fails in the read
    // and gets the same message.
    if (readFully(fd, header, 64, 0) != 0 || std::memcmp(header, kMagic, 8) != 0 || u32At(header + 8) != 1 ||
        u32At(header + 12) != 64 || u32At(header + 24) != 0x01020304u) {
        ::close(fd);
        segment.error = "the file has no HMSH version 1 header";
        return false;
    }
    // The descriptor is stored only after every check has passed; until then each failing path
    // closes it itself.
    segment.fd = fd;
    segment.size = static_cast<std::uint64_t>(st.st_size);
    return true;
}

// Needed because the file can change length while it is open. A length of 63 bytes or less cannot
// even hold the file header. On failure the remembered size stays unchanged.
bool refreshSegmentSize(SegmentFile& segment) {
    struct stat st {};
    if (::fstat(segment.fd, &st) != 0 || st.st_size <= 63) {
        segment.error = "the segment is truncated";
        return false;
    }
    segment.size = static_cast<std::uint64_t>(st.st_size);
    return true;
}

// Checks kinds, types, channels and order without looking at offsets, and returns an empty string
// when the table is acceptable. The table has three parts in fixed order: kinds 1 to 5, pairs of 6
// and 7, then the kinds in kKinds. Kinds 1, 2, 6, 7, 16 pass, for example, while 2, 1 is refused.
std::string readEntryArrays(const std::vector<EntryArray>& table) {
    if (table.empty()) return "an entry without arrays";
    std::size_t i = 0;
    std::uint32_t previous = 0;
    // Kinds must rise strictly, so each appears at most once, though gaps are allowed.
    for (; i < table.size() && table[i].kind >= 1 && table[i].kind <= 5; ++i) {
        const EntryArray& a = table[i];
        if (a.kind <= previous) return "array kinds out of order";
        const std::uint32_t type = (a.kind == 1 || a.kind == 3) ? 1 : 2;
        if (a.elementType != type || a.channel != 0) return "unexpected array type";
        previous = a.kind;
    }
    // Each 6 must be followed directly by a 7 of the same channel. A lone 6 at the end of the
    // table does not enter this loop and is refused by the last one, because kKinds has no kind 6.
    while (i + 1 < table.size() && table[i].kind == 6) {
        const EntryArray& c = table[i];
        const EntryArray& f = table[i + 1];
        if (c.elementType != 1 || f.kind != 7 || f.elementType != 2 || f.channel != c.channel)
            return "unexpected map channel arrays";
        i += 2;
    }
    struct Kind { std::uint32_t kind, type, record; };
    static const Kind kKinds[] = {{16, 5, 64}, {17, 3, 4}, {18, 5, 52}, {19, 4, 2},
                                  {24, 3, 4},  {25, 5, 16}, {26, 5, 12}, {27, 5, 12}};
    previous = 0;
    for (; i < table.size(); ++i) {
        const EntryArray& a = table[i];
        const Kind* k = nullptr;
        for (const Kind& c : kKinds)
            if (c.kind == a.kind) k = &c;
        if (k == nullptr || a.kind <= previous) return "array kinds out of order";
        if (a.elementType != k->type || a.channel != 0) return "unexpected array type";
        // For kind 18, with 1-byte elements and 52-byte records, a count of 104 is two records and
        // passes, while 100 leaves 48 over and is refused.
        if ((a.count * elementSize(a.elementType)) % k->record != 0) return "array is not made of whole records";
        previous = a.kind;
    }
    return {};
}

// Reads the entry's header and array table but none of its data. An expected size of 0 means the
// caller does not know it, and a null digest skips that comparison. A false return leaves an empty
// layout. A fault in the table alone still returns true, with the text in tableError, so that the
// data read can report a cut entry ahead of it.
bool readEntryLayout(SegmentFile& segment, std::uint64_t offset, std::uint64_t expected, EntryLayout& layout,
                     const std::array<unsigned char, 32>* digest) {
    layout = EntryLayout();
    auto failed = [&](std::string text) {
        layout = EntryLayout();
        segment.error = std::move(text);
        return false;
    };
    if (segment.fd < 0) return failed("the segment is not open");
    if (offset < 64 || offset % 64 != 0) return failed("bad entry offset");
    // Written as a subtraction after the offset test, because offset + bytes could wrap round and
    // appear to fit.
    auto fits = [&](std::uint64_t bytes) {
        return offset <= segment.size && bytes <= segment.size - offset;
    };
    // The remembered size may be older than the entry, so a miss refreshes it once before the
    // entry is refused.
    const std::uint64_t first = expected != 0 ? expected : 64;
    if (!fits(first)) {
        if (!refreshSegmentSize(segment)) return failed(segment.error);
        if (!fits(first)) return failed("the entry runs behind the end of the segment");
    }
    unsigned char header[64];
    if (int e = readFully(segment.fd, header, 64, offset); e != 0)
        return failed(e < 0 ? "the entry runs behind the end of the segment" : "the entry header cannot be read (error " + std::to_string(e) + ")");
    if (std::memcmp(header, "HMSE", 4) != 0) return failed("no entry at the offset");
    const std::uint32_t dataOffset = u32At(header + 4);
    const std::uint64_t payload = u64At(header + 8);
    const std::uint32_t count = u32At(header + 48);
    // The data area starts at the first multiple of 64 after the 64-byte header and the 32-byte
    // table rows: 3 arrays end at 160, and (96 + 127) & ~63 gives 192. The limit of 4096 comes
    // first and bounds the table memory allocated below. The last test keeps the total from
    // wrapping.
    if (count > 4096 || dataOffset != ((32u * count + 127u) & ~63u) || payload % 64 != 0 ||
        payload > ~std::uint64_t{0} - dataOffset)
        return failed("bad entry header");
    const std::uint64_t total = dataOffset + payload;
    if (expected != 0 && expected != total) return failed("the entry is not the size the record names");
    if (!fits(total)) {
        if (!refreshSegmentSize(segment)) return failed(segment.error);
        if (!fits(total)) return failed("the entry runs behind the end of the segment");
    }
    if (digest != nullptr && std::memcmp(digest->data(), header + 16, 32) != 0)
        return failed("the entry is not the one the record names (SHA-256)");
    // The table and the padding after it, up to the data area.
    std::vector<unsigned char> tableBytes(dataOffset - 64);
    if (int e = readFully(segment.fd, tableBytes.data(), tableBytes.size(), offset + 64); e != 0)
        return failed(e < 0 ? "the entry runs behind the end of the segment" : "the entry cannot be read (error " + std::to_string(e) + ")");
    std::vector<EntryArray> table(count);
    for (std::uint32_t i = 0; i < count; ++i) {
        const unsigned char* r = tableBytes.data() + 32ull * i;
        table[i].kind = u32At(r);
        table[i].elementType = u32At(r + 4);
        table[i].channel = u32At(r + 8);
        table[i].count = u64At(r + 16);
        table[i].offset = u64At(r + 24);
    }
    layout.tableError = readEntryArrays(table);
    for (EntryArray& a : table) {
        if (!layout.tableError.empty()) break;
        const std::uint64_t size = elementSize(a.elementType);
        const std::uint64_t at = a.offset;
        // The count is held against the payload before it is multiplied, so a huge count cannot
        // wrap the product into something small. Offsets are relative to the data area, not to the
        // entry or the file.
        if (size == 0 || at % 64 != 0 || a.count > payload || at > payload || a.count * size > payload - at ||
            (a.elementType == 1 && a.count % 3 != 0))
            layout.tableError = "bad array in the entry";
        a.bytes = a.count * size;
    }
    layout.offset = offset;
    layout.dataOffset = dataOffset;
    layout.payloadSize = payload;
    layout.totalSize = total;
    std::memcpy(layout.digest.data(), header + 16, 32);
    layout.arrays = std::move(table);
    return true;
}

namespace {

// A stretch of an entry's data area and where it is read to.
struct Stretch {
    std::uint64_t at, bytes;
    unsigned char* to;
};

// Plans one entry's read: each array of its own target size goes there (`placed`), the rest of
// the data area to the view's memory. The view holds the whole area when an array is left in
// it; when every array went to its target, only the bytes between them, one after another
// (read, so that a cut anywhere is seen, then unused). Returns the area, or null when the view
// holds none or its memory could not be had (then with the entry's error set).
unsigned char* planEntryRead(EntryDataRead& r, std::vector<const unsigned char*>& placed,
                             std::vector<Stretch>& stretches) {
    const EntryLayout& layout = r.layout;
    placed.assign(layout.arrays.size(), nullptr);
    std::vector<Stretch> pieces;
    if (layout.tableError.empty()) {
        for (const ArrayTarget& t : r.targets) {
            const EntryArray* a = findArray(layout.arrays, t.kind);
            // A target is used only when its size equals the array's exactly; otherwise the array
            // is read into the view like one without a target.
            if (a == nullptr || a->bytes != t.bytes || t.data == nullptr) continue;
            pieces.push_back({a->offset, a->bytes, t.data});
            placed[static_cast<std::size_t>(a - layout.arrays.data())] = t.data;
        }
        std::sort(pieces.begin(), pieces.end(), [](const Stretch& x, const Stretch& y) { return x.at < y.at; });
        // Arrays that share bytes stay in the view, where the build copies them as it always did.
        for (std::size_t i = 1; i < pieces.size(); ++i)
            if (pieces[i].at < pieces[i - 1].at + pieces[i - 1].bytes) {
                pieces.clear();
                std::fill(placed.begin(), placed.end(), nullptr);
                break;
            }
    }
    // The whole data area is read, target or not, so a producer that truncates the entry
    // anywhere gets the answer a whole-entry read gives.
    stretches.clear();
    std::uint64_t at = 0;
    for (const Stretch& p : pieces) {
        if (p.at > at) stretches.push_back({at, p.at - at, nullptr});
        if (p.bytes > 0) stretches.push_back(p);
        at = std::max(at, p.at + p.bytes);
    }
    if (at < layout.payloadSize) stretches.push_back({at, layout.payloadSize - at, nullptr});
    // With 256 payload bytes and arrays at 0 (96 bytes) and 128 (128 bytes), two matching targets
    // leave just the 32-byte gap for the view. If one array has no target, the view gets all 256
    // bytes so that offsets into the area still hold, and the part belonging to the other target
    // stays unwritten.
    const bool wholeArea = std::count(placed.begin(), placed.end(), nullptr) > 0;
    std::uint64_t own = layout.payloadSize;
    if (!wholeArea) {
        own = 0;
        for (const Stretch& p : stretches) own += p.to == nullptr ? p.bytes : 0;
    }
    unsigned char* area = nullptr;
    try {
        area = r.view.allocate(static_cast<std::size_t>(own));
    } catch (const std::bad_alloc&) {
        r.error = "the entry cannot be read (error " + std::to_string(ENOMEM) + ")";
        stretches.clear();
        return nullptr;
    }
    std::uint64_t packed = 0;
    for (Stretch& p : stretches)
        if (p.to == nullptr) {
            p.to = area + (wholeArea ? p.at : packed);
            packed += p.bytes;
        }
    return wholeArea ? area : nullptr;
}

}  // namespace

void readEntriesData(std::vector<EntryDataRead>& reads) {
    // Every entry's stretches in chunks, the entries' in order.
    struct Chunk {
        std::size_t entry;
        std::uint64_t at, bytes;
        unsigned char* to;
    };
    std::vector<Chunk> chunks;
    std::vector<std::vector<const unsigned char*>> placed(reads.size());
    std::vector<unsigned char*> areas(reads.size(), nullptr);
    std::vector<Stretch> stretches;
    for (std::size_t e = 0; e < reads.size(); ++e) {
        EntryDataRead& r = reads[e];
        r.view.clear();
        r.error.clear();
        areas[e] = planEntryRead(r, placed[e], stretches);
        // Stretches count from the data area, so this base turns them into file positions. After a
        // failed plan there are no stretches, and the entry adds no chunks.
        const std::uint64_t base = r.layout.offset + r.layout.dataOffset;
        for (const Stretch& p : stretches)
            for (std::uint64_t o = 0; o < p.bytes; o += kReadChunk)
                chunks.push_back({e, base + p.at + o, std::min(kReadChunk, p.bytes - o), p.to + o});
    }
    // A few threads take the chunks in turn, the entries' in order; for each entry the answer
    // is the one a read from front to back gives: its first chunk that failed decides.
    std::vector<int> results(chunks.size(), 0);
    // Each index is handed out once, so no two threads write the same result, and the joins below
    // make the results visible to this thread.
    std::atomic<std::size_t> next{0};
    auto readChunks = [&] {
        for (std::size_t i; (i = next++) < chunks.size();)
            results[i] = readFully(reads[chunks[i].entry].segment->fd, chunks[i].to, chunks[i].bytes, chunks[i].at);
    };
    // hardware_concurrency may return 0 when the count is unknown, hence the floor of 1. Without
    // chunks this is 0, no helper starts, and readChunks returns at once.
    const std::size_t threads =
        std::min<std::size_t>({kReadThreads, chunks.size(), std::max(1u, std::thread::hardware_concurrency())});
    std::vector<std::thread> helpers;
    try {
        for (std::size_t t = 1; t < threads; ++t) helpers.emplace_back(readChunks);
    } catch (const std::system_error&) {
        // Fewer helpers: this thread reads whatever is left.
    }
    readChunks();
    for (std::thread& t : helpers) t.join();
    std::vector<int> firstError(reads.size(), 0);
    // Chunks are listed front to back, so the first nonzero result for an entry is its earliest
    // failure, whichever thread finished first.
    for (std::size_t i = 0; i < chunks.size(); ++i)
        if (firstError[chunks[i].entry] == 0) firstError[chunks[i].entry] = results[i];
    for (std::size_t e = 0; e < reads.size(); ++e) {
        EntryDataRead& r = reads[e];
        if (!r.error.empty()) continue;
        // A read failure is reported ahead of a table fault, and either one empties the view.
        if (const int f = firstError[e]; f != 0)
            r.error = f < 0 ? "the entry runs behind the end of the segment"
                            : "the entry cannot be read (error " + std::to_string(f) + ")";
        else if (!r.layout.tableError.empty())
            r.error = r.layout.tableError;
        if (!r.error.empty()) {
            r.view.clear();
            continue;
        }
        EntryView& view = r.view;
        view.arrays = r.layout.arrays;
        // An array without a target implies that the view holds the whole area, so areas[e] is not
        // null whenever it is used here.
        for (std::size_t i = 0; i < view.arrays.size(); ++i)
            view.arrays[i].data = placed[e][i] != nullptr ? placed[e][i] : areas[e] + view.arrays[i].offset;
        view.data = areas[e];
        view.payloadSize = r.layout.payloadSize;
        view.totalSize = r.layout.totalSize;
        view.digest = r.layout.digest;
    }
}

// Runs the batch read with a single entry. Moving the view keeps its array pointers valid, because
// the memory changes owner but not address. On failure the caller's view ends up empty.
bool readEntryData(SegmentFile& segment, const EntryLayout& layout, const std::vector<ArrayTarget>& targets,
                   EntryView& view) {
    std::vector<EntryDataRead> reads(1);
    reads[0].segment = &segment;
    reads[0].layout = layout;
    reads[0].targets = targets;
    readEntriesData(reads);
    view = std::move(reads[0].view);
    if (reads[0].error.empty()) return true;
    segment.error = std::move(reads[0].error);
    return false;
}

// Clears the view first, so a layout failure cannot leave an earlier entry in it. With no targets,
// the arrays all lie in the view's own memory.
bool readEntry(SegmentFile& segment, std::uint64_t offset, std::uint64_t expected, EntryView& view,
               const std::array<unsigned char, 32>* digest) {
    view.clear();
    EntryLayout layout;
    if (!readEntryLayout(segment, offset, expected, layout, digest)) return false;
    return readEntryData(segment, layout, {}, view);
}

}  // namespace scene_stream

namespace scene_blocks {

// Each of the five parts is aligned separately. For 8 vertices and 12 faces they are 96, 144, 48,
// 192 and 144 bytes before alignment. Both allocate and giveBack depend on this giving the same
// size for the same counts.
std::uint64_t blockSize(std::uint64_t vertices, std::uint64_t faces) {
    return align64(12 * vertices) + align64(12 * faces) + align64(4 * faces) + align64(16 * faces) +
           align64(12 * faces);
}

// Blocks handed out by this store must not be used after this, since their sections go to the
// pool. The written mark goes along, so that a later taker knows how far a section has been used.
Store::~Store() {
    for (const Section& s : sections_) keepSection({s.base, s.size, s.written});
}

// Looks in the given-back blocks first, then at the end of the newest section, then takes a new
// section. The final flag of the result tells the caller that the block may have been used before.
// Throws when the model is too large or no section can be had.
BuiltMesh Store::allocate(std::uint32_t vertices, std::uint32_t faces) {
    const std::uint64_t size = blockSize(vertices, faces);
    if (size > 4294967296ull) throw std::runtime_error("a model larger than 4 GiB of blocks");
    std::lock_guard<std::mutex> lock(mutex_);
    // The smallest given-back block it fits in; what it leaves over stays free.
    std::size_t best = free_.size();
    for (std::size_t i = 0; i < free_.size(); ++i)
        if (free_[i].size >= size && (best == free_.size() || free_[i].size < free_[best].size)) best = i;
    if (best != free_.size()) {
        unsigned char* block = free_[best].at;
        if (free_[best].size == size) {
            free_[best] = free_.back();
            free_.pop_back();
        } else {
            // The block is cut from the front: taking 640 bytes from a free 768 leaves 128 free,
            // starting 640 further on.
            free_[best].at += size;
            free_[best].size -= size;
        }
        used_ += size;
        return {vertices, faces, block, true};
    }
    // Only the newest section is extended, so space left at the end of an older one is not used
    // again. A model larger than the usual section size gets a section of its own size.
    if (sections_.empty() || sections_.back().size < sections_.back().used + size) {
        const std::uint64_t bytes = std::max(sectionSize_, size);
        const PooledSection section = takeSection(bytes);
        if (section.base == nullptr)
            throw std::runtime_error("the block store cannot grow (error " + std::to_string(errno) + ")");
        sections_.push_back({section.base, section.size, 0, section.written});
        reserved_ += bytes;
    }
    Section& s = sections_.back();
    unsigned char* block = s.base + s.used;
    // Must be worked out before used moves on. A pooled section can arrive with written above 0,
    // so even its first block may count as recycled.
    const bool recycled = s.used < s.written;
    s.used += size;
    s.written = std::max(s.written, s.used);
    used_ += size;
    return {vertices, faces, block, recycled};
}

// The size is computed again from the counts, so they must be the ones the block was allocated
// with, and each block may be given back only once.
void Store::giveBack(const BuiltMesh& built) {
    const std::uint64_t size = blockSize(built.vertexCount, built.faceCount);
    std::lock_guard<std::mutex> lock(mutex_);
    if (sections_.empty() || built.block == nullptr) return;
    Section& s = sections_.back();
    // The last block of the newest section is zeroed and the section's end moves back over it. The
    // written mark stays, so the next block there is still reported as recycled. Any other block
    // goes on the free list, where neighbours are not merged.
    if (s.used >= size && s.base + (s.used - size) == built.block) {
        std::memset(built.block, 0, size);
        s.used -= size;
    } else {
        free_.push_back({built.block, size});
    }
    used_ -= size;
}

// Counts the blocks currently handed out; those on the free list are not included.
std::uint64_t Store::usedBytes() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return used_;
}

// Counts the section sizes asked of the pool. It does not fall when blocks are given back, because
// sections are held until the store is destroyed.
std::uint64_t Store::reservedBytes() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return reserved_;
}

std::size_t Store::sectionCount() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return sections_.size();
}

}  // namespace scene_blocks
