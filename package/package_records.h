#pragma once
// Records of the package container in one include: the manifest, an opened (unpacked)
// package, and the package code's error with its code word, plus the plain integer
// code names some callers use.

#include "package/manifest.h"
#include "package/open_package.h"
#include "package/package_error.h"

#include <string_view>

namespace k4pkg {

enum PackageErrorCode : int {
    kNotFound = 0,
    kNotAPackage = 1,
    kBadManifest = 2,
    kUnsupportedVersion = 3,
    kMissingFile = 4,
    kCorruptFile = 5,
    kDiskFull = 6,
    kUnsupported = 7,
};

// "not-found", "not-a-package", … for codes 0..7; "io" for any other code.
std::string_view packageErrorCodeWord(int code);

}  // namespace k4pkg
