#include "host/forest_bridge/module_version.h"

#include <dlfcn.h>
#include <limits.h>
#include <stdlib.h>

namespace forest_bridge {

std::optional<std::array<int32_t, 4>> versionSuffix(std::string_view fileName) {
    std::size_t slash = fileName.rfind('/');
    std::string_view name = slash == std::string_view::npos ? fileName : fileName.substr(slash + 1);
    std::size_t marker = name.rfind(".so.");
    if (marker == std::string_view::npos) return std::nullopt;
    std::string_view suffix = name.substr(marker + 4);

    std::array<int32_t, 4> parts{};
    int index = 0;
    int32_t value = 0;
    int digits = 0;
    for (std::size_t i = 0; i <= suffix.size(); ++i) {
        if (i == suffix.size() || suffix[i] == '.') {
            if (digits == 0 || index == 4) return std::nullopt;
            parts[index++] = value;
            value = 0;
            digits = 0;
        } else if (suffix[i] >= '0' && suffix[i] <= '9') {
            value = value * 10 + (suffix[i] - '0');
            if (++digits > 5 || value > 65535) return std::nullopt;
        } else {
            return std::nullopt;
        }
    }
    return parts;
}

std::optional<ModuleVersion> moduleVersionAt(const void* address) {
    Dl_info info{};
    if (dladdr(address, &info) == 0 || !info.dli_fname || !info.dli_fname[0]) return std::nullopt;
    char real[PATH_MAX];
    if (!realpath(info.dli_fname, real)) return std::nullopt;
    auto parts = versionSuffix(real);
    if (!parts) return std::nullopt;
    return ModuleVersion{real, *parts};
}

}  // namespace forest_bridge
