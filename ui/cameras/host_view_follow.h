#pragma once
// Following the host's view: while Live Link is connected the host sends the camera of its
// active viewport; the live camera takes it and the "[Home] Original Camera" card keeps it.
// Navigating away or choosing another card stops following; choosing the "[Home]" card
// resumes it. UI thread only.

#include <cstdint>

#include "app/records/camera_records.h"
#include "live/link/host_view.h"

namespace cameras {

struct HostViewFollow {
    bool linked = false;
    bool following = true;
    bool hasView = false;
    CameraState storedCamera;
    HostView storedView;
    CameraState lastApplied;
    bool lastAppliedValid = false;
    std::uint64_t received = 0, applied = 0, stops = 0, resumes = 0, keptHostTime = 0;
};

const HostViewFollow& hostViewFollow();

// Stores the host's view and, while following, applies it (true when applied).
bool applyHostView(const CameraState& view, const HostView& record);
// The live camera and the home card take the view (the card is added once when missing).
void applyHostViewToCamera(const CameraState& view, const HostView& record);
// The first card whose name begins with "[Home]", or -1.
std::int64_t findHomeCard();
// A card became current: the home card resumes following, any other stops it.
void noteCameraActivatedForHostView(std::int64_t index);
// After navigation input: a live camera that left the applied view stops following.
void stopHostViewFollow();
// Whether the followed view keeps priority over the host animation's camera at a host time
// change (HALCYTE_HOST_TIME_KEEPS_VIEW=0 turns it off).
bool keepViewOverHostTime();
// At the start of a scene: a fresh state, or with keep the stored view applied again.
void resetHostViewFollow(bool linked, bool keep);

}  // namespace cameras
