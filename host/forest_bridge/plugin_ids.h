#pragma once
// The ids under which Forest Pack and RailClone publish their interfaces, and the positions of
// the functions the bridge and the probes call in those interfaces' function tables.

#include "host/max_host/host_calls.h"

namespace forest_bridge {

inline constexpr uint32_t kGeometricObjectSuperClass = 0x10;

// The Forest Pack interface version the bridge was built for, also sent in its information request.
inline constexpr int32_t kBuiltForForestApi = 807;

inline constexpr host_class_id kForestClass{0x79fe41c2, 0x1d7b4fb1};
inline constexpr host_class_id kForestStaticInterface{0x5c920a09, 0x6ce40001};
inline constexpr host_class_id kForestObjectInterface{0x6afe7c5e, 0x15813e00};

inline constexpr host_class_id kRailCloneClass{0x39712def, 0x10a72959};
inline constexpr host_class_id kRailCloneStaticInterface{0x2bd6594f, 0x5e6509d6};
inline constexpr host_class_id kRailCloneObjectInterface{0x54617e51, 0x67454c0c};

// Forest static interface.
inline constexpr int kForestInformation = 30;  // (int32[7] record) -> fills it
inline constexpr int kForestItemTable = 32;    // () -> table record or null
inline constexpr int kForestTableDone = 33;    // () -> nothing
inline constexpr int kForestReport = 34;       // () -> int32
// Forest object interface.
inline constexpr int kForestRenderItems = 49;    // (int32* count) -> first item
inline constexpr int kForestReleaseItems = 50;   // () -> nothing

// RailClone static interface.
inline constexpr int kRailCloneOpen = 28;     // () -> ignored
inline constexpr int kRailCloneVersion = 30;  // (24-byte request) -> fills it
// RailClone object interface.
inline constexpr int kRailCloneQuery = 27;      // (int32* out)
inline constexpr int kRailCloneFinishB = 28;    // ()
inline constexpr int kRailCloneSegments = 29;   // (int32* count) -> first segment
inline constexpr int kRailCloneFinishA = 30;    // ()
inline constexpr int kRailCloneBegin = 31;      // (int32 time)
inline constexpr int kRailCloneEnd = 32;        // (int32 time)

// The static or object interface of a plug-in, or null (also outside a host).
void* staticInterface(host_class_id classId, host_class_id interfaceId);
// The node's object, or its base object when the object itself does not answer.
void* objectInterface(void* node, host_class_id interfaceId);

}  // namespace forest_bridge
