/*
 * Loads files either whole into memory or through a cursor that checks each read against the size
 * found at opening. A file that cannot be opened does not throw at once: readWhole returns no
 * value, and FileCursor stays at size 0, so its first read of a word throws the truncation error.
 */
#include "renderer/live/add_bundle_bytes.h"

#include <iterator>
#include <system_error>

namespace add_bundle_bytes {

std::optional<std::vector<std::uint8_t>> readWhole(const std::filesystem::path& path) {
    std::error_code ec;
    if (std::filesystem::is_directory(path, ec)) return std::nullopt;
    std::ifstream in(path, std::ios::binary);
    if (!in.is_open()) return std::nullopt;
    // One read of the size the file has now, then whatever it grew by meanwhile.
    in.seekg(0, std::ios::end);
    const std::streamoff size = in.tellg();
    in.seekg(0, std::ios::beg);
    std::vector<std::uint8_t> bytes;
    if (size > 0) {
        bytes.resize(static_cast<std::size_t>(size));
        in.read(reinterpret_cast<char*>(bytes.data()), size);
        // Trims the unread tail if the file shrank after its size was taken.
        bytes.resize(static_cast<std::size_t>(in.gcount()));
    }
    // Tested before clear, which would erase the error.
    if (in.bad()) return std::nullopt;
    in.clear();
    bytes.insert(bytes.end(), std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    if (in.bad()) return std::nullopt;
    return bytes;
}

FileCursor::FileCursor(const std::filesystem::path& path, std::string truncatedPrefix)
    : prefix_(std::move(truncatedPrefix)) {
    std::error_code ec;
    if (std::filesystem::is_directory(path, ec)) return;
    in_.open(path, std::ios::binary);
    if (!in_.is_open()) return;
    in_.seekg(0, std::ios::end);
    const std::streamoff end = in_.tellg();
    in_.seekg(0, std::ios::beg);
    size_ = end > 0 && in_ ? static_cast<std::uint64_t>(end) : 0;
}

void FileCursor::words(void* out, std::uint64_t count, const char* what) {
    need(count * 4, what);
    in_.read(static_cast<char*>(out), static_cast<std::streamsize>(count * 4));
    // A file that shrank while it was read is as short as it now is.
    if (static_cast<std::uint64_t>(in_.gcount()) != count * 4) throw std::runtime_error(prefix_ + what);
    // Moves only after a full read; after a throw the stream and at_ may disagree, so the cursor
    // is not to be used further.
    at_ += count * 4;
}

bool isPlainFile(const std::filesystem::path& path) {
    std::error_code ec;
    // symlink_status does not follow links, and a missing path yields another type instead of
    // throwing.
    return std::filesystem::symlink_status(path, ec).type() == std::filesystem::file_type::regular;
}

}  // namespace add_bundle_bytes
