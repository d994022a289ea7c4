#pragma once
// Host write-back bookkeeping: which objects and lights have committed changes waiting for the
// linked host, what the host is believed to hold already, and the requests in flight.

#include <array>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "ui/navigation/gizmo/maths.h"
#include "ui/navigation/gizmo/state.h"

struct GizmoWriteback {
    // The deltas sent and not yet echoed or refused, in send order, each with its request id;
    // `base` is their product (the part of the override the host is believed to hold).
    std::vector<std::pair<std::uint64_t, Transform3x4d>> sent;
    Transform3x4d base = kIdentity3x4d;
    bool inFlight = false;
    bool dirty = false;
    std::uint64_t changedTick = 0;
    std::uint64_t sentTick = 0;
};

struct WritebackInFlight {
    bool light = false;
    std::string key;
    std::uint32_t lightId = 0;
    Transform3x4d delta = kIdentity3x4d;
};

std::map<std::string, GizmoWriteback>& pendingObjectWritebacks();
std::map<std::uint32_t, GizmoWriteback>& pendingLightWritebacks();
std::map<std::uint64_t, WritebackInFlight>& writebacksInFlight();
void clearWritebackTables();

// Milliseconds of a monotonic clock (tests inject their own).
std::uint64_t gizmoTickMs();
void setGizmoTickSource(std::uint64_t (*source)());

// Marks the target's objects or scene light: a committed change waits to be sent.
void markWritebackPending(const GizmoTarget& target);
