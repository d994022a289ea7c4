#pragma once
// The material library: the folder of material files that ships beside the program and the
// user's own folder, their listing, and the file name a material is saved under.

#include <filesystem>
#include <string>
#include <vector>

namespace materials {

// The user's folder ("Materials" in the roaming settings folder); empty without a home.
std::filesystem::path libraryFolder();
// assets/materials beside the program's folder.
std::filesystem::path shippedLibraryFolder();

// The ".hmat" and ".pgmat" files (any letter case) of each folder that is a directory, at
// most 200 per folder, sorted by stem ignoring case; a folder that cannot be read adds what
// was read before the fault.
std::vector<std::filesystem::path> libraryFiles(const std::vector<std::filesystem::path>& folders);

// The name with every character a file name cannot hold (\ / : * ? " < > | @ and every
// control character) made an underscore, then ".hmat".
std::string libraryFileName(const std::string& materialName);

}  // namespace materials
