#pragma once
// Shared pieces of the storage tests: a per-test set of user folders, environment
// changes that the read-once switches see, and sparse files of a given size.

#include "app/process/switches.h"
#include "support/process_driver.h"

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace storage_test {

namespace fs = std::filesystem;

// Folders standing in for one user's home: every XDG variable points inside `base`.
struct UserFolders {
    fs::path base;
    std::map<std::string, std::string> env;

    explicit UserFolders(const std::string& name) : base(test_support::freshFolder(name)) {
        fs::create_directories(base / "tmp");
        env = {{"HOME", (base / "home").string()},
               {"XDG_CONFIG_HOME", (base / "config").string()},
               {"XDG_DATA_HOME", (base / "data").string()},
               {"XDG_CACHE_HOME", (base / "cache").string()},
               {"XDG_STATE_HOME", (base / "state").string()},
               {"TMPDIR", (base / "tmp").string()},
               // ";" names no old cache roots, so the machine's volumes are never searched.
               {"HALCYTE_OLD_CACHE_ROOTS", ";"}};
    }
    fs::path cacheRoot() const { return base / "cache" / "halcyte"; }
    fs::path storageIni() const { return base / "config" / "halcyte" / "storage.ini"; }
};

inline const std::vector<std::string> kStorageVariables = {
    "HOME", "XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME", "XDG_STATE_HOME", "TMPDIR",
    "HALCYTE_OLD_CACHE_ROOTS", "HALCYTE_USER_TEMP", "HALCYTE_CACHE_DIR", "HALCYTE_CACHE_MISSING_DRIVE",
    "HALCYTE_DATA_LOCATIONS", "HALCYTE_RENDER_FALLBACK_DIR"};

// Sets the variables for this process (and forgets the switches' captured values);
// every other storage variable is unset. Restores the environment at the end.
class ScopedEnvironment {
public:
    explicit ScopedEnvironment(const std::map<std::string, std::string>& values) {
        for (const auto& name : kStorageVariables) {
            const char* old = std::getenv(name.c_str());
            saved_[name] = old ? std::optional<std::string>(old) : std::nullopt;
            ::unsetenv(name.c_str());
        }
        for (const auto& [k, v] : values) {
            if (!saved_.count(k)) {
                const char* old = std::getenv(k.c_str());
                saved_[k] = old ? std::optional<std::string>(old) : std::nullopt;
            }
            ::setenv(k.c_str(), v.c_str(), 1);
        }
        switches::resetForTests();
    }
    ~ScopedEnvironment() {
        for (const auto& [k, v] : saved_) {
            if (v) ::setenv(k.c_str(), v->c_str(), 1);
            else ::unsetenv(k.c_str());
        }
        switches::resetForTests();
    }

private:
    std::map<std::string, std::optional<std::string>> saved_;
};

// A sparse file of `bytes` apparent size: counted in full, costing no disk.
inline void sparseFile(const fs::path& path, std::uint64_t bytes) {
    fs::create_directories(path.parent_path());
    std::ofstream(path).close();
    fs::resize_file(path, bytes);
}

inline void setAge(const fs::path& path, std::chrono::seconds age) {
    fs::last_write_time(path, fs::file_time_type::clock::now() - age);
}

inline std::string readText(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

inline constexpr std::uint64_t kMiB = 1ULL << 20;

}  // namespace storage_test
