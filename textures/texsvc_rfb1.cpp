// Adoption of a prepared reflection-bitmaps.bin (RFB1): its bitmaps become the first
// handles, as loaded mip sets that point into the read-only mapped file.

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>

#include "app/process/log_stream.h"
#include "image/texture_cache_key.h"
#include "image/texture_encode.h"
#include "textures/texsvc_impl.h"

namespace texsvc {

namespace {

// Maps the file, checks header, tables and entries against its size, and builds one mip set per
// entry without copying pixels. Everything is parsed before the first handle is taken, so a
// malformed file registers nothing. Every refusal is thrown as a Refusal and ends as one issue
// with handle 0. The finished sets then go through the same slot set-up as registerBitmap, but
// start out loaded and skip the loader queue.
constexpr std::uint64_t kHeaderBytes = 64;
constexpr std::uint64_t kEntryBytes = 32;
constexpr std::uint64_t kDigestBytes = 32;
constexpr std::uint64_t kRecordWords = 12;  // one 48-byte record in 4-byte words
constexpr std::uint32_t kMaxSide = 16384;

// Copies the bytes because an offset in the file need not be aligned for T. Does no bounds check;
// callers must have tested the range, and values are read in the machine's own byte order.
template <typename T>
T at(const std::uint8_t* base, std::uint64_t offset) {
    T v;
    std::memcpy(&v, base + offset, sizeof v);
    return v;
}

// Thrown by readEntries and adoptRfb1 and caught in the latter, where the word becomes the end of
// the issue's reason.
struct Refusal {
    const char* word;
};

// The mean colour of a bitmap from its last (1 x 1) mip.
std::array<float, 4> meanOf(std::uint32_t kind, const std::uint8_t* last) {
    // readEntries lets only kinds 1 to 4 through, so the default case is kind 4, whose colours are
    // sRGB and whose alpha is linear. For kind 1 a byte of 51 gives 0.2.
    switch (kind) {
    case 1: return {last[0] / 255.0f, 0.0f, 0.0f, 1.0f};
    case 2: return {at<std::uint16_t>(last, 0) / 65535.0f, 0.0f, 0.0f, 1.0f};
    case 3: return {last[0] / 255.0f, last[1] / 255.0f, last[2] / 255.0f, last[3] / 255.0f};
    default: return {srgbToLinear(last[0]), srgbToLinear(last[1]), srgbToLinear(last[2]), last[3] / 255.0f};
    }
}

// The digest of a bitmap of a file without a digest table: its place and layout in the file,
// and the file's size and modification time, so that new pixels written in the same layout
// are a different bitmap.
std::array<std::uint8_t, 32> syntheticDigest(std::uint32_t index, std::uint32_t kind, std::uint32_t width,
                                             std::uint32_t height, std::uint64_t offset, std::uint64_t size,
                                             std::uint32_t count, const struct stat& file) {
    // The fields fill all 56 bytes without gaps, the last one at 48 to 55. A struct could bring in
    // padding bytes of undefined value and make the digest differ between runs.
    std::uint8_t record[56];
    std::memcpy(record, "rfb1", 4);
    std::memcpy(record + 4, &index, 4);
    std::memcpy(record + 8, &kind, 4);
    std::memcpy(record + 12, &width, 4);
    std::memcpy(record + 16, &height, 4);
    std::memcpy(record + 20, &offset, 8);
    std::memcpy(record + 28, &size, 8);
    std::memcpy(record + 36, &count, 4);
    const std::uint64_t fileSize = static_cast<std::uint64_t>(file.st_size);
    // Whole nanoseconds: 2 s and 5 ns become 2000000005.
    const std::int64_t modified = std::int64_t(file.st_mtim.tv_sec) * 1000000000 + file.st_mtim.tv_nsec;
    std::memcpy(record + 40, &fileSize, 8);
    std::memcpy(record + 48, &modified, 8);
    return sha256(record, sizeof record);
}

// Reads every entry of the mapped file into mip sets; throws Refusal.
std::vector<std::shared_ptr<const MipSet>> readEntries(const std::shared_ptr<Mapping>& map, const struct stat& file) {
    // The caller has made sure of at least kHeaderBytes, which covers the header reads below.
    const auto* base = static_cast<const std::uint8_t*>(map->view);
    const std::uint64_t size = map->length;
    if (std::memcmp(base, "RFB1", 4) != 0 || at<std::uint32_t>(base, 4) != 1) throw Refusal{"not RFB1 version 1"};
    // Held in 64 bits, so the products below cannot wrap although the file stores 32-bit counts.
    const std::uint64_t words = at<std::uint32_t>(base, 8);
    const std::uint32_t count = at<std::uint32_t>(base, 12);
    const std::uint64_t records = at<std::uint32_t>(base, 16);
    const std::uint64_t tables = at<std::uint64_t>(base, 24);
    const bool digests = (base[36] & 1) != 0;
    // A count below kSlotCount fits the handles from 1 to kSlotCount - 1. Bounding tables by the
    // file size keeps the next sum from overflowing.
    if (count >= kSlotCount || tables > size) throw Refusal{"bad tables"};
    // The entries follow the words and records: tables = 64, 10 words and 2 records give 64 + 4 *
    // (10 + 24) = 200.
    const std::uint64_t entries = tables + 4 * (words + kRecordWords * records);
    // The subtraction cannot go below zero, because entries > size is tested first.
    if (entries > size || std::uint64_t(count) * kEntryBytes > size - entries) throw Refusal{"bad tables"};
    // The flag alone is not enough: 100 bitmaps need 6400 bytes from entries on. If they do not
    // fit, the digests are made by syntheticDigest instead.
    const bool digestTable = digests && std::uint64_t(count) * (kEntryBytes + kDigestBytes) <= size - entries;

    std::vector<std::shared_ptr<const MipSet>> out;
    for (std::uint32_t i = 0; i < count; ++i) {
        const std::uint8_t* e = base + entries + std::uint64_t(i) * kEntryBytes;
        const std::uint32_t kind = at<std::uint32_t>(e, 0), width = at<std::uint32_t>(e, 4),
                            height = at<std::uint32_t>(e, 8), mips = at<std::uint32_t>(e, 12);
        const std::uint64_t offset = at<std::uint64_t>(e, 16), payload = at<std::uint64_t>(e, 24);
        // Payload is compared with what is left after offset, since offset + payload could wrap.
        // The mip count must match the size, as meanOf takes the last level to be a single pixel.
        if (kind < 1 || kind > 4 || width < 1 || width > kMaxSide || height < 1 || height > kMaxSide ||
            mips != mipLevelCount(width, height) || offset > size || payload > size - offset)
            throw Refusal{"bad bitmap entry"};
        auto set = std::make_shared<MipSet>();
        set->request.use = kUseReflection;
        // Kinds 1 to 4 become formats 5 to 8.
        set->request.format = static_cast<std::uint8_t>(kind + 4);
        set->request.transfer = kind == 4 ? kTransferSrgb : kTransferLinear;
        if (digestTable)
            std::memcpy(set->request.sourceDigest.data(), base + entries + std::uint64_t(count) * kEntryBytes + i * kDigestBytes, 32);
        else
            set->request.sourceDigest = syntheticDigest(i, kind, width, height, offset, payload, count, file);
        set->width = width;
        set->height = height;
        set->mipCount = mips;
        // Levels lie back to back, and their offsets count from the start of the file, matching
        // base.
        std::uint64_t next = offset;
        for (std::uint32_t m = 0; m < mips; ++m) {
            const std::uint64_t bytes = mipLevelBytes(set->request.format, width, height, m);
            set->levelOffsets.push_back(next);
            set->levelSizes.push_back(bytes);
            next += bytes;
        }
        // An exact match keeps all levels inside the range tested above; this has to come before
        // meanOf reads the last one.
        if (next - offset != payload) throw Refusal{"bitmap payload size"};
        set->base = base;
        // Every set shares the mapping, which therefore stays alive after adoptRfb1 returns for as
        // long as one set is in use.
        set->mapping = map;
        set->fileSize = size;
        set->mean = meanOf(kind, base + set->levelOffsets.back());
        out.push_back(std::move(set));
    }
    return out;
}

}  // namespace

void Impl::adoptRfb1(const std::filesystem::path& file) {
    {
        std::lock_guard<std::mutex> lock(mutex);
        // Once per scene, and before any other registration. The mutex is not held while the file
        // is read; if nothing registers meanwhile, entry 0 gets handle 1, entry 1 handle 2 and so
        // on.
        if (rfb1Adopted || nextHandle.load() != 1) {
            reportIssue(0, file, "adoptRfb1 after other registrations: refused");
            return;
        }
        // Set before the file is read, so after a failed attempt a second one is refused until
        // beginSceneChange resets it.
        rfb1Adopted = true;
    }
    std::vector<std::shared_ptr<const MipSet>> sets;
    try {
        const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0) throw Refusal{"cannot open"};
        auto map = std::make_shared<Mapping>();
        // Given to the mapping object at once, so the refusals below need no clean-up of their
        // own.
        map->fd = fd;
        struct stat info {};
        if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) throw Refusal{"cannot open"};
        // mmap rejects a length of zero, and the header must be there in full.
        if (static_cast<std::uint64_t>(info.st_size) < kHeaderBytes) throw Refusal{"short"};
        void* view = ::mmap(nullptr, static_cast<std::size_t>(info.st_size), PROT_READ, MAP_PRIVATE, fd, 0);
        // mmap reports failure as MAP_FAILED, not null; view is set only after this test.
        if (view == MAP_FAILED) throw Refusal{"cannot map"};
        map->view = view;
        map->length = static_cast<std::uint64_t>(info.st_size);
        sets = readEntries(map, info);
    } catch (const Refusal& r) {
        std::lock_guard<std::mutex> lock(mutex);
        reportIssue(0, file, std::string("reflection-bitmaps.bin: ") + r.word);
        return;
    }
    {
        std::lock_guard<std::mutex> lock(mutex);
        for (const auto& set : sets) {
            const std::uint32_t handle = takeHandle(file);
            // takeHandle has already reported the lack of slots.
            if (handle == 0) break;
            BitmapSlot& s = slots[handle];
            const std::uint32_t generation = s.generation + 1;
            s = BitmapSlot{};
            s.generation = generation;
            s.inUse = true;
            s.key = set->request;
            s.sourcePath = file;
            byDigest.emplace(hexString(set->request.sourceDigest.data(), 32), handle);
            // takeOver sets the state and queues the slot itself, so the lines below must not add
            // it to loadedList again.
            if (stashActive && takeOver(handle, set->request)) continue;
            s.state = kLoaded;
            s.loaded = set;
            loadedList.push_back(handle);
        }
    }
    log_stream::writeLine("TEXSVC adopted RFB1 bitmaps=" + std::to_string(sets.size()) +
                          " file=" + log_stream::escapeValue(file.string()));
}

}  // namespace texsvc
