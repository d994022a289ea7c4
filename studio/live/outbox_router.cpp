#include "studio/live/outbox_router.h"

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>

#include "live/json_integers.h"
#include "live/link/session.h"
#include "ui/cameras/camera_link.h"

namespace {

constexpr std::uint64_t kRange = 1000000000000ULL;

std::optional<std::uint64_t> resultId(const std::string& text) {
    const nlohmann::json object = nlohmann::json::parse(text, nullptr, false);
    if (!object.is_object()) return std::nullopt;
    const auto id = object.find("id");
    if (id == object.end()) return std::nullopt;
    return json_integers::unsignedTruncated(*id);
}

}  // namespace

RoutedOutboxResults routeOutboxResults(std::vector<std::string> results) {
    RoutedOutboxResults routed;
    for (std::string& text : results) {
        const std::optional<std::uint64_t> id = resultId(text);
        if (!id) continue;
        if (*id >= 4 * kRange) routed.cameraLink.push_back(std::move(text));
        else if (*id >= 2 * kRange && *id < 3 * kRange) routed.gizmo.push_back(std::move(text));
    }
    return routed;
}

void stepCameraLink(LiveLinkSession* link, const std::vector<std::string>& results) {
    if (!link) {
        cameras::pumpCameraLink(false, std::string(), {}, results);
        return;
    }
    cameras::pumpCameraLink(
        link->outboxActive(), link->hostName(),
        [link](std::uint64_t id, const std::string& json) { link->queueOutboxItem(id, json); }, results);
}
