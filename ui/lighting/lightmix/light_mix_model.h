#pragma once
// The Light Mix's rows and values without any window: the scene lights read from the scene
// folder, light groups (instances that share one value), light materials, interior maps and
// viewer lights, the user's saved values, the one-shot lists for the renderer, and the
// texts, searches and row list that the panel paints. Row ids: scene lights from 0, then
// viewer lights; interior maps 0x10000 (+ layer); light materials 0x20000 (+ layer); groups
// from 0xFFFE0000; section headers from 0xFFFF0000; the environment link 0xFFFD0000.

#include <array>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "app/records/viewer_light.h"
#include "scene/scene_light.h"

namespace lightmix {

inline constexpr std::uint32_t kInteriorMapRowBase = 0x10000;
inline constexpr std::uint32_t kLightMaterialRowBase = 0x20000;
inline constexpr std::uint32_t kGroupRowBase = 0xFFFE0000u;
inline constexpr std::uint32_t kSectionRowBase = 0xFFFF0000u;
inline constexpr std::uint32_t kEnvironmentLinkRow = 0xFFFD0000u;
inline constexpr std::uint32_t kNoRow = 0xFFFFFFFFu;
inline constexpr std::size_t kMaxSceneLights = 4096;
inline constexpr std::size_t kMaxMaterialRows = 1024;
inline constexpr double kDefaultPhotometricScale = 1.0 / 683.0;
inline constexpr double kBulbLumensPerWatt = 90.0;

struct LightRow {
    std::string name;
    std::string source;   // the host's identity; the key of the light's saved value
    bool enabled = true;
    std::int32_t kind = 0;  // 0 sphere, 1 rect, 2 disc, 3 point family, 4 directional, 5 cylinder
    std::int32_t mode = 0;  // kind 3: 0 point, 1 spot, 2 photometric
    std::array<float, 3> color{1, 1, 1};
    std::string group;
    std::string hostType;
    float hostIntensity = 0;
    std::int32_t hostUnits = -1;
    float baseIntensity = 0;
    double lumens = -1;
    std::uint32_t flags = 0;
    float size = 0;
    float diffuse = 1;
    float specular = 1;
    std::string instance;
};

struct InteriorMapRow {
    std::int32_t layer = 0;
    std::string name;
    bool emissive = true;
};

struct LightMaterialRow {
    std::int32_t layer = 0;
    std::string name;
    std::string kind;
    std::array<float, 3> color{1, 1, 1};
};

struct LightGroup {
    std::string key;
    std::string name;
    std::vector<std::uint32_t> members;  // ascending scene light indices, two or more
};

struct LiveSceneLight {
    SceneLight record;
    std::string name;
    std::int32_t index = 0;
};

struct LiveLightMaterial {
    std::array<float, 3> color{1, 1, 1};
    std::string name;
    std::int32_t layer = 0;
};

// Two values are equal when every user-facing field is: id and source take no part.
bool sameLightValue(const LightOverride& a, const LightOverride& b);
// The longest common prefix, trailing digits and separators stripped; the first name when
// nothing remains.
std::string commonNamePrefix(const std::vector<std::string>& names);
// A light's name without a trailing "@tag" of the instance (lower-case letter, then ASCII
// letters, digits or '_').
std::string lightDisplayName(const std::string& name);
std::vector<LightGroup> buildLightGroups(const std::vector<LightRow>& lights);
// The row of one 96-byte light record.
LightRow makeLightRow(const SceneLight& record, const std::string& name);
// 3 for "osl-fallback", else 2.
int lightMaterialSection(const std::string& kind);
std::string groupLabel(const LightGroup& group);

// The numbers the detail rows edit: the selected viewer light's, or the scene sun's size.
struct DetailValues {
    float power = 100, temperature = 0, size = 0.1f, height = 0.5f, coneAngle = 45, coneBlend = 0.15f;
    float x = 0, y = 0, z = 0, azimuth = 0, elevation = -90, sunSize = 0.53f;
};

class LightMixModel {
public:
    // --- rows and values ---
    std::vector<LightRow> sceneLights;
    std::vector<LightGroup> groups;
    std::vector<std::int32_t> lightGroupOf;
    std::set<std::uint32_t> openGroups;
    std::vector<InteriorMapRow> interiorMaps;
    std::vector<LightMaterialRow> lightMaterials;
    std::vector<ViewerLight> viewerLights;
    std::vector<LightOverride> savedValues;
    std::optional<std::vector<LightOverride>> pendingValues;
    std::optional<std::vector<ViewerLight>> pendingViewerLights;
    std::set<std::uint32_t> hiddenOutlines;
    double photometricScale = kDefaultPhotometricScale;
    bool lockedToHost = false;
    std::string searchText;
    std::uint32_t selectedId = kNoRow;
    std::array<bool, 4> sectionCollapsed{};
    std::array<std::uint64_t, 4> sectionCounts{};
    std::int32_t showFilter = -1;

    // --- hooks ---
    std::function<int(std::uint32_t)> lightEnabledHook;               // -1 unknown, 0 off, 1 on
    std::function<std::optional<SceneLight>(std::uint32_t)> sceneLightRecord;
    std::function<std::array<float, 3>()> newLightPosition;
    std::function<bool()> outlinesShown;

    // --- loading (throws "Invalid Lightmix cache" / "Incomplete light data") ---
    void loadSceneLights(const std::filesystem::path& sceneFolder);
    void loadLightMaterials(const std::filesystem::path& sceneFolder);
    void rebuildGroups();
    // Rebinds every row to a scene folder; a lights.bin that fails midway still leaves
    // consistent lists (one group entry per row) before its error passes on.
    void loadScene(const std::filesystem::path& sceneFolder);
    void reloadMaterialRows(const std::filesystem::path& sceneFolder);

    // --- ids ---
    std::uint32_t lightCount() const { return static_cast<std::uint32_t>(sceneLights.size()); }
    bool isSceneLight(std::uint32_t id) const { return static_cast<std::int32_t>(id) >= 0 && id < lightCount(); }
    bool isViewerLightId(std::uint32_t id) const;
    bool isGroupId(std::uint32_t id) const;
    const LightGroup* groupAt(std::uint32_t id) const;
    bool isMaterialId(std::uint32_t id) const;
    bool isSectionId(std::uint32_t id) const { return id >= kSectionRowBase && id <= kSectionRowBase + 3; }
    bool isValueRow(std::uint32_t id) const { return isMaterialId(id) || isGroupId(id) || isSceneLight(id); }
    std::uint32_t lightIndexOf(std::uint32_t id) const;
    const ViewerLight* viewerLightAt(std::uint32_t id) const;
    bool isSceneSunSelected() const;
    int sectionOf(std::uint32_t id) const;  // 0..3 for lights and materials, -1 otherwise

    // --- values ---
    std::uint32_t representative(const LightGroup& group) const;
    std::vector<std::uint32_t> followers(const LightGroup& group) const;
    std::vector<std::uint32_t> groupFollowers(std::uint32_t id) const;
    LightOverride valueFor(std::uint32_t id) const;
    // Stores a value (a group's goes to its followers); false when the row may not change.
    bool setValue(const LightOverride& value);
    std::array<float, 3> baseColor(std::uint32_t id) const;
    std::string materialRowKey(std::uint32_t id) const;
    void postValues() { pendingValues = savedValues; }
    void postViewerLights() { pendingViewerLights = viewerLights; }

    // --- saved values and viewer lights ---
    std::vector<LightOverride> resolveSavedValues(std::vector<LightOverride> values) const;
    void restoreLightValues(const std::vector<LightOverride>& values);
    void setViewerLights(const std::vector<ViewerLight>& lights);
    bool updateViewerLight(std::size_t index, const ViewerLight& light);
    std::vector<std::pair<std::uint32_t, std::string>> lightMaterialKeys() const;

    // --- values, units and texts ---
    double liveRatio(std::uint32_t index) const;
    double lumensValue(std::uint32_t index) const;
    float hostValue(std::uint32_t index) const;
    float baseValue(std::uint32_t id) const;
    float displayValue(std::uint32_t id) const;
    std::string unitText(std::uint32_t id) const;
    std::string valueText(std::uint32_t id) const;
    float sunDiameter(std::uint32_t index) const;
    std::uint32_t swatchColor(std::uint32_t id) const;
    std::string lightTooltip(std::uint32_t id) const;
    bool matchesSearch(std::uint32_t id) const;
    std::string hiddenOutlineKey() const;
    // A scene light's type label, or a viewer light's.
    std::string typeLabel(std::uint32_t id) const;

    // --- row list ---
    // The list's ids in order (headers, the environment link, groups, rows); fills sectionCounts.
    std::vector<std::uint32_t> buildRowList();

    // --- edits ---
    void setRowValue(std::uint32_t id, float value);
    // The "Bulb W" text typed in place: a leading decimal number, finite and not negative.
    static std::optional<float> parseTypedValue(const std::string& text);
    void pickRowColor(std::uint32_t id, std::uint32_t chosen);
    void toggleRowEnabled(std::uint32_t id);
    void toggleOutline(std::uint32_t id, const std::function<void(bool)>& setOutlinesShown);
    // 7020..7023 on a group or scene light; false when nothing changed.
    bool toggleSwitch(int command);
    void enableAll(bool on);
    void resetSelected();
    // Appends a viewer light of the type; false when none was added.
    bool addViewerLight(std::int32_t type, const std::string& iesPath);
    bool deleteSelectedViewerLight();

    // --- live additions ---
    std::size_t addLiveLights(const std::vector<LiveSceneLight>& lights);
    std::size_t addLiveLightMaterials(const std::vector<LiveLightMaterial>& materials);

    // --- details ---
    DetailValues details;  // bound by address to the detail rows
    std::uint32_t detailsId = kNoRow;
    void loadDetails();
    // Writes edited detail values back; true when the selection moved and the details were
    // reloaded instead (the caller lays them out again).
    bool commitDetails();
    // The range a value typed into a detail row may reach, wider than the row's own; none for
    // a value that is not one of the details or keeps its row's range.
    std::optional<std::pair<float, float>> detailRange(const float* value) const;

    // --- dump ---
    std::vector<std::string> stateLines(float localLightGain) const;
};

// Multiplier at a slider position (0 off, 1..1000 logarithmic from 0.01 to 100), and back.
float sliderMultiplier(int position);
int sliderPosition(float multiplier);

// The relative drag of the multiplier slider.
struct SliderDrag {
    float base = 0, value = 0;
    int anchor = 0, last = 0;
    bool fine = false, active = false;
    // Starts (when not active) from the multiplier and the position the last refresh set, then
    // answers the multiplier at position p.
    float track(float multiplier, int refreshPosition, int p, bool fineStep);
};

// sRGB byte to linear and the packed 0x00BBGGRR colour of three linear channels.
float srgbByteToLinear(std::uint32_t byte);
std::uint32_t packSrgb(const std::array<float, 3>& linear);

}  // namespace lightmix
