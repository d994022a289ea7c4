/*
 * Sorts the host's results by request id and runs each owner's step with its own share. The
 * results are taken from the link once per pass and moved into separate lists. Without a link the
 * steps still run, with empty lists.
 */
#include "studio/live/outbox_router.h"

#include <nlohmann/json.hpp>
#include <stdexcept>

#include "live/host_names.h"
#include "live/json_integers.h"
#include "live/link/session.h"
#include "studio/live/merge_step.h"
#include "studio/viewport/gizmo.h"
#include "ui/cameras/camera_link.h"
#include "ui/cameras/saved_cameras.h"
#include "ui/materials/material_writeback.h"

namespace {

// Each value is the first id of its range, which ends just below the next one. Senders must number
// their requests inside their own range, or the answers reach another owner.
constexpr std::uint64_t kMaterialIds = 1000000000000ull, kGizmoIds = 2000000000000ull, kListerIds = 3000000000000ull,
                        kCameraIds = 4000000000000ull;

}  // namespace

std::uint64_t outboxResultId(const std::string& text) {
    // With exceptions off, unreadable text gives a discarded value, which is not an object and so
    // yields 0, as an array does.
    const nlohmann::json result = nlohmann::json::parse(text, nullptr, false);
    if (!result.is_object()) return 0;
    const auto id = result.find("id");
    if (id == result.end()) return 0;
    return json_integers::unsignedTruncated(*id).value_or(0);
}

RoutedOutboxResults routeOutboxResults(std::vector<std::string> results) {
    RoutedOutboxResults routed;
    for (std::string& text : results) {
        const std::uint64_t id = outboxResultId(text);
        // The bounds must be tested from the highest down, as a lower one would also catch all ids
        // above it. For example, 3000000000007 fails this test and goes to the lister.
        if (id >= kCameraIds)
            routed.cameraLink.push_back(std::move(text));
        else if (id >= kListerIds)
            routed.lister.push_back(std::move(text));
        else if (id >= kGizmoIds)
            routed.gizmo.push_back(std::move(text));
        else if (id >= kMaterialIds)
            routed.material.push_back(std::move(text));
        else
            routed.merge.push_back(std::move(text));
    }
    return routed;
}

void stepHostWritebacks(LiveLinkSession* link) {
    RoutedOutboxResults routed = link ? routeOutboxResults(link->takeOutboxResults()) : RoutedOutboxResults{};
    stepLiveMerge(link, routed.merge);
    stepViewportGizmo(link, routed.gizmo);
    const bool linked = link && link->hostLinked();
    materials::HostSender send;
    // Without a link this stays an empty function, and calling it would throw. With one, the poll
    // test runs at each send, so its answer is current.
    if (link)
        send = [link](std::uint64_t id, const std::string& text) {
            // Requests travel in the answers to the host's outbox polls.
            if (!link->outboxActive()) throw std::runtime_error("the host does not collect Halcyte's requests (no outbox poll)");
            link->queueOutboxItem(id, text);
        };
    const std::string host = linked ? hostDisplayName(link->hostName(), cameras::savedCameras()) : std::string();
    materials::pumpMaterialWriteback(linked, host, send, routed.material);
    materials::applyHostMaterialResults(linked, send, routed.lister);
    stepCameraLink(link, routed.cameraLink);
}

void stepCameraLink(LiveLinkSession* link, const std::vector<std::string>& results) {
    if (!link) {
        // The results are still passed on here, with an empty sender and the link reported as
        // inactive.
        cameras::pumpCameraLink(false, std::string(), {}, results);
        return;
    }
    cameras::pumpCameraLink(
        link->outboxActive(), link->hostName(),
        [link](std::uint64_t id, const std::string& json) { link->queueOutboxItem(id, json); }, results);
}
