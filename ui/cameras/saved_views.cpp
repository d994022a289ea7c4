#include "ui/cameras/saved_views.h"

#include <algorithm>
#include <ctime>
#include <fstream>
#include <iterator>
#include <nlohmann/json.hpp>
#include <stdexcept>

#include "app/process/text_helpers.h"
#include "platform/os/text_case.h"
#include "storage/project_json.h"

namespace cameras {
namespace {

using Json = nlohmann::json;

constexpr std::size_t kNameUnits = 118;

[[noreturn]] void refuse(const std::string& message) { throw std::runtime_error(message); }

bool nameTaken(const std::vector<CameraBookmark>& cameras, const std::string& name) {
    return std::any_of(cameras.begin(), cameras.end(),
                       [&](const CameraBookmark& c) { return text_case::equalsIgnoringCase(c.name, name); });
}

// The first `units` UTF-16 units, without the high half of a pair cut off at the end.
std::string cutUnits(const std::string& text, std::size_t units) {
    std::u16string wide = text_helpers::utf8ToWide(text);
    if (wide.size() <= units) return text;
    wide.resize(units);
    if (!wide.empty() && wide.back() >= 0xD800 && wide.back() <= 0xDBFF) wide.pop_back();
    return text_helpers::toUtf8(wide);
}

unsigned millisecondsSinceStart() {
    timespec ts{};
    clock_gettime(CLOCK_BOOTTIME, &ts);
    return static_cast<unsigned>((static_cast<unsigned long long>(ts.tv_sec) * 1000u + ts.tv_nsec / 1000000u) %
                                 100000u);
}

}  // namespace

SavedViews readSavedViews(std::string_view bytes) {
    if (bytes.size() > kSavedViewsMaxBytes) refuse("The saved views file is larger than 8 MB");
    if (bytes.size() >= 3 && bytes.substr(0, 3) == "\xEF\xBB\xBF") bytes.remove_prefix(3);
    // Malformed sequences become replacement characters on the way through UTF-16.
    const std::string text = text_helpers::toUtf8(text_helpers::utf8ToWide(bytes));
    const Json root = Json::parse(text, nullptr, false);
    if (root.is_discarded() || !root.is_object()) refuse("This is not a Halcyte saved views file (not JSON)");

    const auto format = root.find("format");
    if (format == root.end() || !format->is_string() || format->get<std::string>() != "HalcyteViews")
        refuse("This is not a Halcyte saved views file");
    double version = 0;
    if (const auto it = root.find("formatVersion"); it != root.end()) {
        if (!it->is_number()) refuse("The saved views file has no format version");
        version = it->get<double>();
    }
    if (!(version >= 1)) refuse("The saved views file has no format version");
    if (version > 1) refuse("The saved views file was written by a newer Halcyte");

    SavedViews result;
    for (auto [key, field] : {std::pair{"title", &result.title}, std::pair{"packageKey", &result.packageKey}}) {
        const auto it = root.find(key);
        if (it == root.end()) continue;
        if (!it->is_string()) refuse("This is not a Halcyte saved views file");
        *field = it->get<std::string>();
    }
    if (const auto views = root.find("views"); views != root.end()) {
        try {
            if (!views->is_array()) refuse(std::string("The saved views are damaged: the views are ") + views->type_name() + ", not a list");
            result.views = storage::readCameraBookmarks(views->dump());
        } catch (const Json::exception& e) {
            refuse(std::string("The saved views are damaged: ") + e.what());
        }
    }
    if (result.views.size() > kSavedViewsMaxViews) result.views.resize(kSavedViewsMaxViews);
    return result;
}

SavedViews loadSavedViewsFile(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in || std::filesystem::is_directory(path)) refuse("Cannot read " + path.string());
    const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    return readSavedViews(bytes);
}

std::string uniqueCameraName(const std::vector<CameraBookmark>& cameras, const std::string& name) {
    const std::string base = name.empty() ? std::string("View") : cutUnits(name, kNameUnits);
    if (!nameTaken(cameras, base)) return base;
    for (int n = 2; n <= 999; ++n) {
        std::string candidate = base + " (" + std::to_string(n) + ")";
        if (!nameTaken(cameras, candidate)) return candidate;
    }
    return base + " (" + std::to_string(millisecondsSinceStart()) + ")";
}

std::size_t appendClientViews(std::vector<CameraBookmark>& cameras, std::vector<CameraGroup>& groups,
                              const std::vector<CameraBookmark>& views) {
    std::size_t added = 0;
    for (const CameraBookmark& view : views) {
        if (cameras.size() >= kMaxSavedCameras) break;
        CameraBookmark camera = view;
        camera.name = uniqueCameraName(cameras, view.name);
        camera.group = kClientViewsGroup;
        camera.source.clear();
        cameras.push_back(std::move(camera));
        ++added;
    }
    const bool groupExists = std::any_of(groups.begin(), groups.end(), [](const CameraGroup& g) {
        return text_case::equalsIgnoringCase(g.name, kClientViewsGroup);
    });
    if (added > 0 && !groupExists) {
        CameraGroup group;
        group.name = kClientViewsGroup;
        groups.push_back(std::move(group));
    }
    return added;
}

}  // namespace cameras
