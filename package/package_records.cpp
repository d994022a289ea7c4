#include "package/package_records.h"

namespace k4pkg {
namespace {

bool equalsIgnoringCase(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        char x = a[i], y = b[i];
        if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
        if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
        if (x != y) return false;
    }
    return true;
}

}  // namespace

std::string_view packageErrorCodeWord(int code) {
    static constexpr std::string_view kWords[] = {"not-found",    "not-a-package", "bad-manifest", "unsupported-version",
                                                  "missing-file", "corrupt-file",  "disk-full",    "unsupported"};
    return code >= 0 && code < 8 ? kWords[code] : "io";
}

const PackageFileItem* PackageManifest::findFile(std::string_view path) const {
    for (const PackageFileItem& item : files) {
        if (equalsIgnoringCase(item.path, path)) return &item;
    }
    return nullptr;
}

}  // namespace k4pkg
