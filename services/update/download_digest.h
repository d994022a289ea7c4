#pragma once
// The SHA-256 of a download's bytes in the order they are written to the partial file,
// hashed on a thread of its own so that receiving never waits for hashing.

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

namespace os_crypto {
class Sha256;
}

namespace halcyte_update {

class DownloadDigest {
public:
    DownloadDigest();
    ~DownloadDigest();
    DownloadDigest(const DownloadDigest&) = delete;
    DownloadDigest& operator=(const DownloadDigest&) = delete;

    // Makes the digest cover exactly the first `size` bytes of the file `fd`: kept when it
    // already does, else started again over the bytes read back from the file.
    void cover(int fd, std::uint64_t size);
    // Bytes just written after those covered.
    void add(std::string&& piece);
    std::uint64_t covered() const { return covered_; }
    // The digest of everything added, once hashed; throws "SHA-256 failed" when hashing
    // failed. Nothing may be added afterwards.
    std::string finishHex();

private:
    void run();

    std::mutex mutex_;
    std::condition_variable changed_;
    std::deque<std::string> queue_;
    std::shared_ptr<os_crypto::Sha256> hash_;
    bool busy_ = false;
    bool stop_ = false;
    bool failed_ = false;
    std::uint64_t covered_ = 0;  // bytes added since the digest started (download thread only)
    std::thread thread_;
};

}  // namespace halcyte_update
