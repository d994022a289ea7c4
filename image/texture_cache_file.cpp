/*
 * Stores an encoded mip set as one cache file and maps it back without copying the texels.
 * buildCacheFile lays out a fixed header, a table of 16 bytes per level and the aligned level
 * data; parseCacheFile checks that same layout, so the two must change together. Writing goes
 * through a temporary file and a rename, so a reader that opens the target meets either the old
 * file or the new one whole. A mapped MipSet points into the mapping it holds, so its texels last
 * only as long as that mapping.
 */
#include "image/texture_cache_file.h"

#include "image/texture_cache_key.h"
#include "storage/texture_cache_folder.h"

#include <cerrno>
#include <chrono>
#include <cstring>
#include <fcntl.h>
#include <mutex>
#include <sys/mman.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace texsvc {

namespace {

constexpr std::uint32_t kMaxSide = 16384;
constexpr std::size_t kEncoderIdOffset = 96;
constexpr std::size_t kWritePiece = 67108864;
constexpr int kRenameTries = 20;

std::uint64_t roundUp16(std::uint64_t v) { return (v + 15) & ~15ull; }

// These helpers copy with memcpy, so they work at any alignment and keep the host's byte order in
// the file.
void put32(std::uint8_t* at, std::uint32_t v) { std::memcpy(at, &v, 4); }
void put64(std::uint8_t* at, std::uint64_t v) { std::memcpy(at, &v, 8); }
std::uint32_t get32(const std::uint8_t* at) {
    std::uint32_t v;
    std::memcpy(&v, at, 4);
    return v;
}
std::uint64_t get64(const std::uint8_t* at) {
    std::uint64_t v;
    std::memcpy(&v, at, 8);
    return v;
}

// Inverts dxgiFormatOf by trying the codes 1 to 9; 0 means no match, which parseCacheFile rejects.
std::uint8_t formatFromDxgi(std::uint32_t dxgi) {
    for (std::uint8_t f = 1; f <= 9; ++f)
        if (dxgiFormatOf(f) == dxgi) return f;
    return 0;
}

std::mutex waitMutex;
// Guarded by waitMutex; while empty, retries really sleep.
std::function<void(int)> retryWait;

void waitBeforeRetry(int ms) {
    // The hook is copied under the lock and called after its release, so it may itself call
    // setCacheRetryWaitForTests without a deadlock.
    std::function<void(int)> wait;
    {
        std::lock_guard<std::mutex> lock(waitMutex);
        wait = retryWait;
    }
    if (wait) wait(ms);
    else std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

}  // namespace

void setCacheRetryWaitForTests(std::function<void(int)> wait) {
    std::lock_guard<std::mutex> lock(waitMutex);
    retryWait = std::move(wait);
}

std::filesystem::path defaultCacheFolder() { return textureCacheFolder(); }

std::filesystem::path cacheFilePath(const std::filesystem::path& folder, const std::string& key) {
    // The key "ab12" gives ab/ab12.hbc under the folder, which spreads the files over subfolders
    // by their first two characters.
    return folder / key.substr(0, 2) / (key + ".hbc");
}

std::vector<std::uint8_t> buildCacheFile(const MipSet& set) {
    const std::size_t n = set.levelSizes.size();
    std::vector<std::uint64_t> offsets(n);
    std::uint64_t at = kCacheHeaderBytes + 16 * n;
    for (std::size_t k = 0; k < n; ++k) {
        offsets[k] = at;
        // With the table ending at T, levels of 100 and 20 bytes start at T and T + 112. The first
        // offset is not rounded, so the parser's multiple-of-16 rule depends on kCacheHeaderBytes
        // being a multiple of 16.
        at = roundUp16(at + set.levelSizes[k]);
    }
    std::vector<std::uint8_t> file(static_cast<std::size_t>(n == 0 ? roundUp16(kCacheHeaderBytes) : at), 0);
    std::uint8_t* h = file.data();
    std::memcpy(h, "HBC1", 4);
    put32(h + 4, kCacheVersion);
    put32(h + 8, dxgiFormatOf(set.request.format));
    put32(h + 12, set.width);
    put32(h + 16, set.height);
    put32(h + 20, static_cast<std::uint32_t>(n));
    put32(h + 24, set.request.use);
    put32(h + 28, set.request.transfer);
    // Gamma counts only for the gamma transfer; otherwise a fixed 1 is stored, and mapCacheFile
    // leaves it out of its comparison.
    const float gamma = set.request.transfer == kTransferGamma ? set.request.gamma : 1.0f;
    std::memcpy(h + 32, &gamma, 4);
    put32(h + 36, set.request.channel);
    put32(h + 40, set.request.maxSize);
    put32(h + 44, set.flags);
    std::memcpy(h + 48, set.request.sourceDigest.data(), 32);
    std::memcpy(h + 80, set.mean.data(), 16);
    std::memcpy(h + kEncoderIdOffset, encoderId().data(), encoderId().size());
    for (std::size_t k = 0; k < n; ++k) {
        put64(h + kCacheHeaderBytes + 16 * k, offsets[k]);
        put64(h + kCacheHeaderBytes + 16 * k + 8, set.levelSizes[k]);
        // The set's own offsets are relative to set.base and need not match the file's, so each
        // level is copied from one layout to the other.
        if (set.levelSizes[k] > 0)
            std::memcpy(h + offsets[k], set.base + set.levelOffsets[k], static_cast<std::size_t>(set.levelSizes[k]));
    }
    return file;
}

// Each length is checked before the bytes it covers are read, and out is written only once every
// check has passed. The result borrows data instead of copying it, so the caller must keep that
// memory alive.
bool parseCacheFile(const std::uint8_t* data, std::uint64_t length, MipSet& out, std::string& error) {
    auto fail = [&](const char* message) {
        error = message;
        return false;
    };
    if (length < kCacheHeaderBytes) return fail("short header");
    if (std::memcmp(data, "HBC1", 4) != 0) return fail("bad magic");
    if (get32(data + 4) != kCacheVersion) return fail("unknown version");
    const std::uint8_t format = formatFromDxgi(get32(data + 8));
    if (format == 0) return fail("unknown format");
    const std::uint32_t width = get32(data + 12), height = get32(data + 16), levels = get32(data + 20);
    if (width < 1 || width > kMaxSide || height < 1 || height > kMaxSide) return fail("bad size");
    if (levels != mipLevelCount(width, height)) return fail("bad size");
    if (isBlockFormat(format) && (width % 4 != 0 || height % 4 != 0)) return fail("bad size");
    const std::uint32_t use = get32(data + 24), transfer = get32(data + 28), channel = get32(data + 36),
                        maxSize = get32(data + 40);
    if (use >= 6 || transfer > 2 || channel > 5 || maxSize > 65535) return fail("bad fields");
    const std::uint64_t tableEnd = kCacheHeaderBytes + 16ull * levels;
    if (length < tableEnd) return fail("short table");
    // The 33rd byte stays zero and terminates the id for the string comparison.
    char id[33] = {};
    std::memcpy(id, data + kEncoderIdOffset, 32);
    if (encoderId() != id) return fail("other encoder");
    std::vector<std::uint64_t> offsets(levels), sizes(levels);
    for (std::uint32_t k = 0; k < levels; ++k) {
        offsets[k] = get64(data + kCacheHeaderBytes + 16 * k);
        sizes[k] = get64(data + kCacheHeaderBytes + 16 * k + 8);
        // The offset is compared with length before the subtraction, so nothing wraps. A plain sum
        // would let offset 2^64 - 16 with size 32 through, as it wraps to 16.
        if (sizes[k] != mipLevelBytes(format, width, height, k) || offsets[k] < tableEnd || offsets[k] % 16 != 0 ||
            offsets[k] > length || sizes[k] > length - offsets[k])
            return fail("bad mip table");
    }
    out = MipSet{};
    std::memcpy(out.request.sourceDigest.data(), data + 48, 32);
    out.request.use = static_cast<std::uint8_t>(use);
    out.request.transfer = static_cast<std::uint8_t>(transfer);
    std::memcpy(&out.request.gamma, data + 32, 4);
    out.request.format = format;
    out.request.maxSize = static_cast<std::uint16_t>(maxSize);
    out.request.channel = static_cast<std::uint8_t>(channel);
    out.width = width;
    out.height = height;
    out.mipCount = levels;
    out.flags = get32(data + 44);
    std::memcpy(out.mean.data(), data + 80, 16);
    out.levelOffsets = std::move(offsets);
    out.levelSizes = std::move(sizes);
    out.base = data;
    out.fileSize = length;
    return true;
}

bool mapCacheFile(const std::filesystem::path& path, const EncodeRequest& request, MipSet& out, std::string& error,
                  bool deleteOnFailure) {
    error.clear();
    auto mapping = std::make_shared<Mapping>();
    mapping->fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    // A file that cannot be opened returns false with an empty error, which tells a plain miss
    // from a rejected file; out stays as it was and nothing is deleted.
    if (mapping->fd < 0) return false;
    auto fail = [&](const std::string& message) {
        out = MipSet{};
        mapping.reset();
        if (deleteOnFailure) ::unlink(path.c_str());
        error = message;
        return false;
    };
    struct stat st {};
    if (fstat(mapping->fd, &st) != 0 || st.st_size <= 0) return fail("cannot map");
    void* view = mmap(nullptr, static_cast<std::size_t>(st.st_size), PROT_READ, MAP_SHARED, mapping->fd, 0);
    if (view == MAP_FAILED) return fail("cannot map");
    mapping->view = view;
    mapping->length = static_cast<std::uint64_t>(st.st_size);
    MipSet parsed;
    std::string message;
    if (!parseCacheFile(static_cast<const std::uint8_t*>(view), mapping->length, parsed, message)) return fail(message);
    const EncodeRequest& p = parsed.request;
    // Guards against a file whose name fits but whose contents belong to another request. Gamma is
    // tested with a negated ==, so a NaN counts as a mismatch.
    if (p.sourceDigest != request.sourceDigest || p.use != request.use || p.format != request.format ||
        p.transfer != request.transfer || p.channel != request.channel || p.maxSize != request.maxSize ||
        (request.transfer == kTransferGamma && !(p.gamma == request.gamma)))
        return fail("key mismatch");
    // The stored gamma may be the placeholder 1, so the caller's request replaces the parsed one.
    parsed.request = request;
    parsed.mapping = std::move(mapping);
    out = std::move(parsed);
    return true;
}

bool writeCacheFile(const std::filesystem::path& target, const MipSet& set, std::string& error) {
    const std::vector<std::uint8_t> bytes = buildCacheFile(set);
    std::error_code ignored;
    // An error here can be ignored because the open below then fails and reports it.
    std::filesystem::create_directories(target.parent_path(), ignored);
    // The process and thread ids keep concurrent writers of one target apart, and staying in the
    // target's folder keeps the rename within one directory.
    const std::filesystem::path temporary = target.string() + "." + std::to_string(getpid()) + "." +
                                            std::to_string(static_cast<long>(gettid())) + ".partial";
    int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) {
        error = "cannot create " + temporary.string();
        return false;
    }
    std::size_t done = 0;
    while (done < bytes.size()) {
        const std::size_t piece = std::min(kWritePiece, bytes.size() - done);
        ssize_t n = ::write(fd, bytes.data() + done, piece);
        // An interrupted write that returns -1 has stored nothing, so the same piece is tried
        // again.
        if (n < 0 && errno == EINTR) continue;
        if (n != static_cast<ssize_t>(piece)) {
            ::close(fd);
            ::unlink(temporary.c_str());
            error = "write failed";
            return false;
        }
        done += piece;
    }
    // Some file systems report a delayed write error only at close, so the file is not moved into
    // place until close succeeds.
    if (::close(fd) != 0) {
        ::unlink(temporary.c_str());
        error = "write failed";
        return false;
    }
    // The waits grow from 10 to 200 ms, about 2.1 s in all if every attempt fails.
    for (int attempt = 1; attempt <= kRenameTries; ++attempt) {
        if (::rename(temporary.c_str(), target.c_str()) == 0) return true;
        waitBeforeRetry(10 * attempt);
    }
    ::unlink(temporary.c_str());
    error = "replace refused";
    return false;
}

void touchCacheFile(const std::filesystem::path& path) {
    // Only the modification time moves; the access time is left alone. The result is ignored, and
    // a missing file is not created.
    const timespec times[2] = {{0, UTIME_OMIT}, {0, UTIME_NOW}};
    utimensat(AT_FDCWD, path.c_str(), times, 0);
}

}  // namespace texsvc
