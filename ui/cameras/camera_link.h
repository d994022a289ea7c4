#pragma once
// Sending cameras to the host: a camera card as a still camera, or a timeline shot with its
// recorded flight as an animated camera. Messages wait in a queue until the host polls the
// studio's outbox; the host's results link a sent card to the camera it became and remember
// which host camera a flight became. UI thread only.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "app/records/animation_timeline.h"

namespace cameras {

// How messages name the linked host now: from the host id the link last reported and the
// current camera cards.
std::string currentHostDisplayName();

// The Live Link indicator's state (3 is connected); the studio sets it.
void bindCameraLinkIndicator(std::function<int()> indicatorState);

// Connected and the host polls the outbox.
bool canSendCameraToHost();
// "Send camera to " and the host's name, or empty while the host cannot take cameras.
std::string sendCameraLabel();
// Queues the card (by index); false, with a status message when the host is not ready.
bool sendCameraToHost(std::ptrdiff_t index);
// Queues the shot with its flight as an animated camera.
bool sendAnimatedCameraToHost(const AnimationTimeline& timeline, std::size_t shot);

using CameraLinkSender = std::function<void(std::uint64_t id, const std::string& json)>;

// Once per loop step: notes the host, hands queued messages over while the host polls the
// outbox, and settles the results (UTF-8 JSON texts with ids from 4000000000000 on).
void pumpCameraLink(bool outboxAvailable, const std::string& hostId, const CameraLinkSender& sender,
                    const std::vector<std::string>& results);

// Messages waiting for the host (for tests and the state line).
std::size_t queuedCameraSends();

}  // namespace cameras
