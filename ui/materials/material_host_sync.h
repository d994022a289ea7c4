#pragma once
// The bookkeeping of the editor's requests to a Live Link host: request ids, what is pending,
// which edited values await the host's echo, which the host kept, and per layer a baseline of
// what the host is believed to hold. It builds the materialQuery and materialEdit messages,
// reads the host's answers and settles the host's own edits. No windows, no globals.

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/records/material_override.h"
#include "renderer/live_material_edit.h"
#include "renderer/renderer.h"
#include "ui/materials/material_edit_values.h"

namespace materials {

inline constexpr std::uint64_t kFirstMaterialRequestId = 1000000000000ull;

// A message for the host: its request id and UTF-8 JSON text.
struct HostMessage {
    std::uint64_t id = 0;
    std::string text;
};

// What a host answered about one material.
struct HostMaterialInfo {
    std::string className, name, application;
    std::uint32_t objects = 0;
    std::map<std::string, double> values;
};

// The number the host's latest answer about a layer gives for `name`, as a float; `fallback`
// without an answer or without that value.
float hostMaterialValue(const HostMaterialInfo* info, const std::string& name, float fallback);

struct PendingHostRequest {
    std::uint32_t layer = 0;
    std::uint32_t bits = 0;  // 0 for a query
    bool query = false;
};

struct HostMaterialAnswer {
    std::uint64_t id = 0;
    std::uint32_t layer = 0, bits = 0;
    bool query = false;
    std::string status;   // "failed" when absent
    std::string message;  // empty when absent
    std::optional<HostMaterialInfo> host;
    bool emissionKept = false;
};

using SurfaceLookup = std::function<const MaterialSurfaceInfo*(std::uint32_t layer)>;
using LayerNames = std::function<std::string(std::uint32_t layer)>;
// Layer -> value bits, in ascending layer order.
using LayerBits = std::map<std::uint32_t, std::uint32_t>;

struct MaterialHostSync {
    std::uint64_t nextId = kFirstMaterialRequestId;
    std::map<std::uint32_t, MaterialEditValues> baselines;
    LayerBits awaiting;
    std::map<std::uint64_t, PendingHostRequest> pending;
    bool emissionCheck = true;
    std::map<std::uint32_t, Rgb> keptEmission;
    std::set<std::uint32_t> emissionKeptLayers;
    LayerBits kept;

    // The emission check is off only when HALCYTE_PARTIAL_KEPT is exactly "0".
    MaterialHostSync();

    HostMessage makeMaterialQuery(std::uint32_t layer, const std::string& name);
    // Reads answer lines in order; lines that are not objects, lack a whole id of 0 or more,
    // or answer nothing pending are skipped. Never throws for what a host sends.
    std::vector<HostMaterialAnswer> takeAnswers(const std::vector<std::string>& lines);
    // The edited values of the override the host lacks (0 without an edited override).
    std::uint32_t unappliedBits(std::uint32_t layer, const MaterialOverride* o, const MaterialSurfaceInfo& s) const;
    // One materialEdit message per override with unapplied values and a known surface; each
    // request is booked.
    std::vector<HostMessage> makeMaterialEdits(const std::vector<MaterialOverride>& overrides,
                                               const SurfaceLookup& surface, const LayerNames& name);
    // Takes back the booking of a message that never reached the host: its layer's entries
    // return to what `before` (the bookkeeping before the messages were made) held.
    void unbook(const HostMessage& message, const MaterialHostSync& before);
    void storeBaseline(std::uint32_t layer, const MaterialSurfaceInfo& s);
    void setKeptEmission(const MaterialOverride& o, const MaterialSurfaceInfo& s);
    // Everything but the next id.
    void clear();

    // The unapplied studio values a host edit of the same values replaces; values sent and
    // awaiting their echo never conflict. Computed before any table changes.
    LayerBits hostWinsConflicts(const std::vector<LiveMaterialEdit>& edits, const std::vector<MaterialOverride>& overrides,
                                const SurfaceLookup& surface) const;
    // The awaited values the host's edits echo: they leave the awaiting bits. Two edits of one
    // layer settle both edits' bits.
    LayerBits settleHostEcho(const std::vector<LiveMaterialEdit>& edits);
};

// The value bits a host edit carries.
std::uint32_t hostEditMask(const LiveMaterialEdit& edit);
// The "values" of a materialEdit message: each value of `bits` that `values` holds.
nlohmann::json materialValuesJson(const MaterialEditValues& values, std::uint32_t bits, const MaterialEditValues& previous);
// Whether the host wrote only the intensity of an emission (the colour comes from a texture).
bool hostKeptEmissionColor(const nlohmann::json& answer, const std::string& message);
nlohmann::json colorArrayJson(const Rgb& colour);
void putOptionalNumber(nlohmann::json& object, const char* key, const std::optional<float>& value);
void putOptionalColor(nlohmann::json& object, const char* key, const std::optional<Rgb>& colour);

}  // namespace materials
