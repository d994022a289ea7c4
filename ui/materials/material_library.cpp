/*
 * Finds the library folders, lists the material files in them and turns a material's name into a
 * file name. A folder that cannot be determined comes back as an empty path, which libraryFiles
 * skips, so both folders can be passed on unchecked.
 */
#include "ui/materials/material_library.h"

#include <algorithm>
#include <cstring>
#include <exception>
#include <system_error>

#include "platform/os/text_case.h"
#include "storage/user_folders.h"
#include "ui/shell_services.h"

namespace materials {

namespace {

bool isMaterialFile(const std::filesystem::path& path) {
    const std::string name = path.filename().string();
    const std::size_t dot = name.find_last_of('.');
    // Unlike path::extension, this accepts a file named just ".hmat".
    if (dot == std::string::npos || name.find_first_not_of('.') == std::string::npos) return false;
    const std::string ext = text_case::lowerCase(name.substr(dot));
    return ext == ".hmat" || ext == ".pgmat";
}

}  // namespace

std::filesystem::path libraryFolder() {
    const std::filesystem::path roaming = storage::roamingDataFolder();
    return roaming.empty() ? roaming : roaming / "Materials";
}

std::filesystem::path shippedLibraryFolder() {
    try {
        return executableDirectory().parent_path() / "assets" / "materials";
    } catch (const std::exception&) {
        return {};
    }
}

std::vector<std::filesystem::path> libraryFiles(const std::vector<std::filesystem::path>& folders) {
    std::vector<std::filesystem::path> files;
    for (const std::filesystem::path& folder : folders) {
        std::error_code ec;
        if (folder.empty() || !std::filesystem::is_directory(folder, ec)) continue;
        std::size_t collected = 0;
        // The error_code forms make a fault end this folder's walk instead of throwing.
        std::filesystem::directory_iterator it(folder, ec), end;
        for (; !ec && it != end; it.increment(ec)) {
            if (isMaterialFile(it->path())) {
                files.push_back(it->path());
                ++collected;
            }
            if (collected >= 200) break;
        }
    }
    // Being stable, the sort leaves equal stems in the order of the folders given.
    std::stable_sort(files.begin(), files.end(), [](const auto& a, const auto& b) {
        return text_case::lowerCase(a.stem().string()) < text_case::lowerCase(b.stem().string());
    });
    return files;
}

std::string libraryFileName(const std::string& materialName) {
    std::string name = materialName;
    // The unsigned cast keeps UTF-8 bytes from 0x80 up out of the control range: "Oak: 50/50"
    // becomes "Oak_ 50_50.hmat".
    for (char& c : name)
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F || std::strchr("\\/:*?\"<>|@", c)) c = '_';
    return name + ".hmat";
}

}  // namespace materials
