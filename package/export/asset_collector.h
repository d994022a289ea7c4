#pragma once
// The files a project names by absolute path, copied into a package's assets folder with
// the project's references rewritten to the packaged names; and the file-name sanitiser of
// package and asset names.

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

struct AssetCollector {
    std::filesystem::path folder;                // the package's assets folder on disk
    std::map<std::string, std::string> packaged;  // normalised absolute source → "assets/" + name
    std::vector<std::string> log;                 // one text per copied or cleared path
};

// Walks `value` (label: where it sits, "project.cameras[0].plate"); every string that is an
// absolute path of a regular file is copied once into the collector's folder and becomes
// its packaged name; an absolute path of no regular file becomes "". Throws the
// file-system error of a folder that cannot be made or a file that cannot be copied.
nlohmann::ordered_json collectProjectAssets(AssetCollector& collector, const nlohmann::ordered_json& value,
                                            const std::string& label);

// True for a Windows drive path ("C:\…", "C:/…"), a network path ("\\…") and an absolute
// POSIX path of two or more elements ("/…/x").
bool isAbsolutePathCandidate(const std::string& text);

// Characters no file name may hold become "_", trailing blanks and full stops go, an empty
// name becomes "Project", and the name keeps at most 80 UTF-16 code units.
std::string safeFileName(std::string name);
