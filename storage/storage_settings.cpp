/*
 * Keeps the cache folder and the size cap in storage.ini through the ini_file helpers. A read
 * takes the file its caller names; a write finds the path itself, makes the folder, converts the
 * file and then stores the two keys. The conversion has to come before the first key so that the
 * values go into a UTF-16LE file.
 */
#include "storage/storage_settings.h"

#include "platform/os/file_replace.h"
#include "platform/os/ini_file.h"
#include "storage/user_folders.h"

#include <charconv>
#include <system_error>

namespace fs = std::filesystem;

namespace storage {
namespace {

constexpr const char* kSection = "storage";
constexpr size_t kCacheFolderBufferChars = 32768;

}  // namespace

fs::path storageSettingsPath() {
    fs::path roaming = roamingDataFolder();
    return roaming.empty() ? roaming : roaming / "storage.ini";
}

StorageSettings readStorageSettings(const fs::path& file) {
    StorageSettings settings;
    settings.cacheFolder = ini_file::readString(file, kSection, "cacheFolder", "", kCacheFolderBufferChars);
    // The profile integer reader answers an unsigned 32-bit value; "-1" wraps.
    settings.capGB = static_cast<std::uint32_t>(ini_file::readInt(file, kSection, "cacheCapGB", 0));
    return settings;
}

bool ensureUnicodeIni(const fs::path& file) {
    std::string bytes;
    std::error_code ec;
    // A missing file leaves ec clear and goes on with empty bytes; a failed lookup sets ec and
    // stops, so a file that could not be examined is not replaced.
    if (fs::exists(file, ec)) {
        try {
            bytes = os_files::readFileBytes(file);
        } catch (const std::exception&) {
            return false;
        }
    } else if (ec) {
        return false;
    }
    if (ini_file::detectEncoding(bytes) == ini_file::Encoding::Utf16Le) return true;
    try {
        os_files::replaceFileContents(file, ini_file::encodeFromUtf8(ini_file::decodeToUtf8(bytes), ini_file::Encoding::Utf16Le));
    } catch (const std::exception&) {
        return false;
    }
    return true;
}

bool writeStorageSettings(const fs::path& folder, std::uint64_t capGB) {
    fs::path file = storageSettingsPath();
    if (file.empty()) return false;
    std::error_code ec;
    fs::create_directories(file.parent_path(), ec);
    if (!ensureUnicodeIni(file)) return false;
    // When the second key fails, the folder is already stored although the answer is false.
    if (!ini_file::writeString(file, kSection, "cacheFolder", folder.string())) return false;
    // The largest 64-bit value has 20 digits; to_chars adds no terminator, so r.ptr marks the end.
    char digits[24];
    auto r = std::to_chars(digits, digits + sizeof digits, capGB);
    std::string cap = capGB == 0 ? std::string() : std::string(digits, r.ptr);
    return ini_file::writeString(file, kSection, "cacheCapGB", cap);
}

}  // namespace storage
