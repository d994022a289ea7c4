/*
 * Hashes downloaded bytes on a worker thread: add() queues the pieces, run() feeds them to the
 * hash in order, and finishHex() waits for the last one before it reads the digest. The mutex
 * guards the queue, the hash pointer and the three flags, while covered_ is touched outside the
 * lock and so belongs to the calling thread. When a download resumes at a different length,
 * cover() throws the state away and queues the file's bytes again.
 */
#include "services/update/download_digest.h"

#include "platform/os/crypto.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <stdexcept>

namespace halcyte_update {

DownloadDigest::DownloadDigest() : hash_(std::make_shared<os_crypto::Sha256>()), thread_([this] { run(); }) {}

DownloadDigest::~DownloadDigest() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        stop_ = true;
    }
    changed_.notify_all();
    thread_.join();
}

void DownloadDigest::run() {
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
        changed_.wait(lock, [&] { return stop_ || !queue_.empty(); });
        // Stopping wins over queued pieces, so destruction drops them unhashed.
        if (stop_) return;
        std::string piece = std::move(queue_.front());
        queue_.pop_front();
        // This own reference keeps the old hash alive if cover() replaces hash_ while the lock is
        // released.
        const std::shared_ptr<os_crypto::Sha256> hash = hash_;
        // Marks a piece that has left the queue but is not hashed yet; without it finishHex()
        // could return a digest that lacks the last piece.
        busy_ = true;
        lock.unlock();
        bool ok = true;
        try {
            hash->update(piece);
        } catch (const std::exception&) {
            ok = false;
        }
        lock.lock();
        // A digest started again meanwhile is not touched by the old one's failure.
        if (!ok && hash == hash_) failed_ = true;
        busy_ = false;
        changed_.notify_all();
    }
}

void DownloadDigest::add(std::string&& piece) {
    covered_ += piece.size();
    {
        std::lock_guard<std::mutex> lock(mutex_);
        queue_.push_back(std::move(piece));
    }
    changed_.notify_all();
}

void DownloadDigest::cover(int fd, std::uint64_t size) {
    if (covered_ == size) return;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        queue_.clear();
        hash_ = std::make_shared<os_crypto::Sha256>();
        failed_ = false;
    }
    // add() advances covered_, which also serves as the next read offset below.
    covered_ = 0;
    constexpr std::uint64_t kRead = 1048576;
    while (covered_ < size) {
        std::string piece(static_cast<std::size_t>(std::min(kRead, size - covered_)), '\0');
        const ssize_t got = ::pread(fd, piece.data(), piece.size(), static_cast<off_t>(covered_));
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) break;  // short: the digest then covers fewer bytes and cannot match
        piece.resize(static_cast<std::size_t>(got));
        add(std::move(piece));
    }
}

std::string DownloadDigest::finishHex() {
    std::unique_lock<std::mutex> lock(mutex_);
    changed_.wait(lock, [&] { return queue_.empty() && !busy_; });
    if (failed_) throw std::runtime_error("SHA-256 failed");
    return hash_->finishHex();
}

}  // namespace halcyte_update
