#pragma once
// Reading helpers of the add bundle files: whole files and little-endian cursors (over
// bytes or over a file) whose reads past the end fail with "<prefix>truncated <what>".

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace add_bundle_bytes {

// The whole file, or none when it cannot be opened.
std::optional<std::vector<std::uint8_t>> readWhole(const std::filesystem::path& path);

// A plain file (no directory, link or other kind).
bool isPlainFile(const std::filesystem::path& path);

class Cursor {
public:
    Cursor(const std::vector<std::uint8_t>& bytes, std::string truncatedPrefix)
        : bytes_(bytes), prefix_(std::move(truncatedPrefix)) {}

    // Fails unless `size` more bytes remain.
    void need(std::uint64_t size, const char* what) const {
        if (size > bytes_.size() - at_) throw std::runtime_error(prefix_ + what);
    }
    std::uint32_t u32(const char* what) {
        need(4, what);
        std::uint32_t v;
        std::memcpy(&v, bytes_.data() + at_, 4);
        at_ += 4;
        return v;
    }
    // Copies count 32-bit words; none leaves `out` untouched (an empty table may have no storage).
    void words(void* out, std::uint64_t count, const char* what) {
        need(count * 4, what);
        if (count == 0) return;
        std::memcpy(out, bytes_.data() + at_, count * 4);
        at_ += count * 4;
    }
    const std::uint8_t* take(std::uint64_t size, const char* what) {
        need(size, what);
        const std::uint8_t* p = bytes_.data() + at_;
        at_ += size;
        return p;
    }
    bool atEnd() const { return at_ == bytes_.size(); }

private:
    const std::vector<std::uint8_t>& bytes_;
    std::string prefix_;
    std::size_t at_ = 0;
};

// The same reads straight from a file into their destinations, for the large geometry
// files (no copy of the whole file first). A file that cannot be opened reads as empty.
class FileCursor {
public:
    FileCursor(const std::filesystem::path& path, std::string truncatedPrefix);

    void need(std::uint64_t size, const char* what) const {
        if (size > size_ - at_) throw std::runtime_error(prefix_ + what);
    }
    std::uint32_t u32(const char* what) {
        std::uint32_t v;
        words(&v, 1, what);
        return v;
    }
    void words(void* out, std::uint64_t count, const char* what);
    bool atEnd() const { return at_ == size_; }
    bool opened() const { return in_.is_open(); }

private:
    std::ifstream in_;
    std::uint64_t size_ = 0, at_ = 0;
    std::string prefix_;
};

inline bool magicIs(std::uint32_t word, const char (&magic)[5]) {
    std::uint32_t m;
    std::memcpy(&m, magic, 4);
    return word == m;
}

}  // namespace add_bundle_bytes
