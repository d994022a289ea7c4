#include "package/unpack_items.h"

#include "package/item_path.h"
#include "package/package_error.h"
#include "package/sha256.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <exception>
#include <optional>
#include <mutex>
#include <thread>
#include <unistd.h>

namespace k4pkg {
namespace {

constexpr unsigned kMostThreads = 4;
constexpr auto kProgressTick = std::chrono::milliseconds(40);

// Thrown inside a thread told to stop; never leaves unpackItems.
struct Stopped {};

// What the threads share: the next item to take, the bytes written, and when to stop.
struct Shared {
    std::atomic<size_t> next{0};
    std::atomic<std::uint64_t> done{0};
    std::atomic<bool> cancelled{false};        // the caller gave up
    std::atomic<size_t> firstFailed{SIZE_MAX};  // the items after it need no more work
    bool stops(size_t index) const { return cancelled || index > firstFailed; }
};

// Hashes the pieces handed to it on a thread of its own, one at a time and in order. Its
// end waits for the piece in hand, so the buffers it reads must outlive it.
class HashBeside {
public:
    explicit HashBeside(Sha256& hash) : hash_(hash), thread_([this]() { run(); }) {}
    ~HashBeside() {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            quit_ = true;
        }
        changed_.notify_all();
        thread_.join();
    }
    HashBeside(const HashBeside&) = delete;
    HashBeside& operator=(const HashBeside&) = delete;

    // Waits until the piece before is hashed, then hands this one over.
    void add(const char* data, size_t size) {
        std::unique_lock<std::mutex> lock(mutex_);
        changed_.wait(lock, [&]() { return data_ == nullptr; });
        data_ = data;
        size_ = size;
        changed_.notify_all();
    }
    // Waits until every piece handed over is hashed.
    void wait() {
        std::unique_lock<std::mutex> lock(mutex_);
        changed_.wait(lock, [&]() { return data_ == nullptr; });
    }

private:
    void run() {
        std::unique_lock<std::mutex> lock(mutex_);
        for (;;) {
            changed_.wait(lock, [&]() { return data_ != nullptr || quit_; });
            if (data_ == nullptr) return;
            lock.unlock();
            hash_.update(data_, size_);
            lock.lock();
            data_ = nullptr;
            changed_.notify_all();
        }
    }

    Sha256& hash_;
    std::mutex mutex_;
    std::condition_variable changed_;
    const char* data_ = nullptr;
    size_t size_ = 0;
    bool quit_ = false;
    std::thread thread_;  // last: started once the rest is in place
};

void writeAllTo(int fd, const char* data, size_t size, const std::string& itemPath) {
    while (size > 0) {
        ssize_t n = ::write(fd, data, size);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            if (errno == ENOSPC || errno == EDQUOT) throw PackageError(ErrorCode::DiskFull, "Disk full while extracting the package");
            throw PackageError(ErrorCode::Io, withSystemError("Cannot write", itemPath, errno));
        }
        data += n;
        size -= static_cast<size_t>(n);
    }
}

void unpackItem(const ZipReader& reader, const std::filesystem::path& root, const PackageEntry& item,
                const ZipEntry& entry, size_t index, Shared& shared) {
    // An item longer than one piece is hashed beside the reading, checking and writing: the
    // hash of a piece runs on a helper while the next piece is read, and the reader takes
    // turns between two buffers so that the piece being hashed stays untouched.
    Sha256 hash;
    std::string pieces[2];
    std::optional<HashBeside> beside;  // after the buffers it reads: its end waits for it
    int fd = createItemForWriting(root, item.path);
    if (fd < 0) throw PackageError(ErrorCode::Io, withSystemError("Cannot write", item.path, errno));
    try {
        if (entry.size > kReadPieceBytes) beside.emplace(hash);
        reader.readInPieces(entry, pieces, 2, [&](const char* data, size_t size) {
            if (shared.stops(index)) throw Stopped{};
            if (beside) {
                beside->add(data, size);
            } else {
                hash.update(data, size);
            }
            writeAllTo(fd, data, size, item.path);
            shared.done.fetch_add(size, std::memory_order_relaxed);
        });
        if (beside) beside->wait();
    } catch (...) {
        ::close(fd);
        throw;
    }
    if (::close(fd) != 0) throw PackageError(ErrorCode::Io, withSystemError("Cannot write", item.path, errno));
    if (hash.finishHex() != item.sha256) {
        throw PackageError(ErrorCode::CorruptFile, "The package is damaged: " + item.path + " does not match its SHA-256.");
    }
}

}  // namespace

void unpackItems(const ZipReader& reader, const std::filesystem::path& root, const std::vector<PackageEntry>& items,
                 const std::vector<const ZipEntry*>& entries, const UnpackCallbacks& callbacks) {
    std::uint64_t total = 0;
    for (const PackageEntry& item : items) total += item.bytes;
    const unsigned threadCount = static_cast<unsigned>(
        std::min<size_t>(items.size(), std::clamp(std::thread::hardware_concurrency() / 2, 1u, kMostThreads)));

    Shared shared;
    std::atomic<bool> notedStarted{false};
    std::vector<std::exception_ptr> failures(items.size());
    std::mutex mutex;
    std::condition_variable finished;
    unsigned running = threadCount;

    auto work = [&]() {
        for (size_t i = shared.next++; i < items.size() && !shared.stops(i); i = shared.next++) {
            if (!callbacks.firstNoted.empty() && items[i].path == callbacks.firstNoted) notedStarted = true;
            try {
                unpackItem(reader, root, items[i], *entries[i], i, shared);
            } catch (const Stopped&) {
            } catch (...) {
                failures[i] = std::current_exception();
                size_t first = shared.firstFailed;
                while (i < first && !shared.firstFailed.compare_exchange_weak(first, i)) {
                }
            }
        }
        std::lock_guard<std::mutex> lock(mutex);
        --running;
        finished.notify_all();
    };

    // The threads are always joined, also when starting one or a callback fails.
    struct Threads {
        std::vector<std::thread> list;
        std::atomic<bool>& cancelled;
        ~Threads() {
            cancelled = true;
            for (std::thread& t : list) t.join();
        }
    } threads{{}, shared.cancelled};
    bool noted = false;
    auto report = [&]() {
        if (!noted && notedStarted) {
            noted = true;
            if (callbacks.noted) callbacks.noted();
        }
        if (callbacks.progress) callbacks.progress(shared.done.load(), total);
    };
    {
        std::unique_lock<std::mutex> lock(mutex);
        for (unsigned i = 0; i < threadCount; ++i) threads.list.emplace_back(work);
        while (running > 0) {
            finished.wait_for(lock, kProgressTick);
            if (running == 0) break;
            lock.unlock();
            report();
            lock.lock();
        }
    }
    // Every item before the first failing one ran to its end, so this is the failure a
    // one-by-one unpack would have met first.
    for (const std::exception_ptr& failure : failures)
        if (failure) std::rethrow_exception(failure);
    report();
}

}  // namespace k4pkg
