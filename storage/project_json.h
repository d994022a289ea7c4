#pragma once
// Shared pieces of the project file's section readers and writers: the JSON model,
// checked reads, and the readers and writers one section borrows from another.

#include <filesystem>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/records/render_job.h"
#include "app/records/studio_project.h"

namespace storage {

using Json = nlohmann::json;

// The member's number (the default when absent); fails with "Project contains an
// invalid numeric value" when it is not finite or lies more than 1e-4 outside lo..hi.
double readBoundedNumber(const Json& object, const char* key, double fallback, double lo, double hi);
// All three finite and of magnitude at most 1,000,000.
bool isUsablePoint(double x, double y, double z);

namespace project_json {

constexpr double kTolerance = 1e-4;

[[noreturn]] void fail(const std::string& message);
// Fails naming `value` itself as the place (its key exactly, not only its record).
[[noreturn]] void failAt(const Json& value, const std::string& message);
// The member, or none; a member found becomes the place the reader stands at.
const Json* find(const Json& object, const char* key);
// The member; fails with "Project is missing a required member" at its key when absent.
const Json& member(const Json& object, const char* key);
bool readBool(const Json& object, const char* key, bool fallback);
std::string readString(const Json& object, const char* key, const std::string& fallback = {});
// The value as an array / object / number, else a failure "expected an array, found a
// string"; the value becomes the place the reader stands at.
const Json::array_t& asArray(const Json& value);
const Json::object_t& asObject(const Json& value);
double asNumber(const Json& value);
// Length in UTF-16 units.
size_t units(std::string_view text);
// "a string", "an object", "null": a JSON type name as a message names it.
std::string withArticle(std::string_view type);
bool isWhole(double value);
bool withinTolerance(double value, double lo, double hi);
// A float written as the double of its value.
inline Json number(float value) { return Json(static_cast<double>(value)); }

// The place in the document a reader of this thread stands at while a ProjectReadPlace
// is alive, so that a failure can name its key ("lighting.exposure", "cameras[2].name").
class ProjectReadPlace {
public:
    // `folder`: the folder of the project file the document was read from, when known.
    explicit ProjectReadPlace(const Json& root, std::filesystem::path folder = {});
    ~ProjectReadPlace();
    ProjectReadPlace(const ProjectReadPlace&) = delete;
    ProjectReadPlace& operator=(const ProjectReadPlace&) = delete;

    const Json* root;
    const Json* node = nullptr;  // the value the reader stands at
    std::string missing;         // a member missing from `node`, when set
    bool exact = false;          // the failure is about `node` itself, not its record
    std::filesystem::path folder;  // the project's own folder, or empty

private:
    ProjectReadPlace* previous_;
};
// A file the project names by a path text: a relative text naming something that exists in
// the folder of the project being read is joined to that folder (a package's project names
// its files "assets/…"); any other text is the path as given.
std::filesystem::path projectFilePath(std::string_view text);
// Makes `value` the place the reader stands at (a no-op without a ProjectReadPlace).
void standAt(const Json& value);
// The key path of the place the reader stands at ("cameras[2].view.elevation"), or empty
// when it is not known. Unless the failure was about that value itself (failAt, a type or
// a missing member), or `whole` is set, only its record is named: the path up to its last
// array entry ("cameras[2]"), or its section when it lies in none ("lighting").
std::string currentKeyPath(bool whole = false);

// What every writer needs besides the record: where the file goes and the warnings.
struct WriteContext {
    std::filesystem::path projectPath;
    std::vector<std::string>& warnings;
};

}  // namespace project_json

// --- Lighting (lighting, post, LUT and plate members) ---------------------------
LightingSettings readLightingObject(const Json& object);
void readLightingJson(std::string_view text, LightingSettings& settings);
Json writeLightingJson(const LightingSettings& settings);
void readSunLocation(const Json& object, SunLocation& location);
Json writeSunLocation(const SunLocation& location);
void writeLensKeys(Json& object, const LightingSettings& settings);

// --- Per-camera looks ----------------------------------------------------------
ViewLook readViewLook(const Json& object);
Json writeViewLook(const ViewLook& look);
LightingSettings readViewPost(const Json& object);
Json writeViewPost(const LightingSettings& post);
void readViewOverrides(const Json& object, ViewOverrides& overrides);
void writeViewOverrides(Json& object, const ViewOverrides& overrides);
ViewLook parseViewLookText(std::string_view text);
LightingSettings parseViewPostText(std::string_view text);
std::string viewLookToText(const ViewLook& look);
std::string viewPostToText(const LightingSettings& post);

// --- Lights --------------------------------------------------------------------
std::vector<LightOverride> readLightOverrides(const Json& array);
// Writes the rows that lightRowsForSave keeps; adds its warning to `warnings`.
Json writeLightOverrides(const std::vector<LightOverride>& rows, std::vector<std::string>& warnings);
std::vector<LightOverride> lightRowsForSave(const std::vector<LightOverride>& rows, std::vector<std::string>& warnings);
std::vector<ViewerLight> readViewerLights(const Json& array);
Json writeViewerLights(const std::vector<ViewerLight>& lights);

// --- Cameras -------------------------------------------------------------------
CameraState readCameraValues(const Json& object);
Json writeCameraValues(const CameraState& camera);
CameraState readCameraValuesText(std::string_view text);
CameraLens readCameraLens(const Json& object);
std::optional<Json> writeCameraBookmark(const CameraBookmark& bookmark);
std::vector<CameraBookmark> readCameraBookmarks(std::string_view text);
// One element of a camera list, read as readCameraBookmarks reads each.
CameraBookmark readCameraBookmark(const Json& element);
std::vector<CameraBookmark> readSavedCameras(const Json& array);
Json writeSavedCameras(const std::vector<CameraBookmark>& cameras, std::vector<std::string>& warnings);
std::vector<std::uint8_t> decodeBase64Bytes(std::string_view text);
std::string encodeBase64Bytes(const std::vector<std::uint8_t>& bytes);

// --- Camera groups and render cameras ---------------------------------------------
std::string readCameraGroupName(const Json& object, const char* key);
void readCameraViewStates(const Json& object, CameraBookmark& bookmark);
void writeCameraViewStates(Json& object, const CameraBookmark& bookmark);
std::vector<CameraGroup> readCameraGroups(const Json& array);
void collectCameraBoundNames(std::vector<CameraGroup>& groups, const std::vector<CameraBookmark>& cameras);
// Empty (null) when no group remains to write.
Json writeCameraGroups(const std::vector<CameraGroup>& groups, const std::vector<CameraBookmark>& cameras);
RenderCameras readRenderCameras(const Json& object);
// Null when the member is not written.
Json writeRenderCameras(const RenderCameras& cameras);

// --- Objects and transforms ------------------------------------------------------
std::vector<std::string> readHiddenObjectKeys(const Json& array);
Json writeHiddenObjectKeys(const std::vector<std::string>& keys);
Transform3x4 readTransformDelta(const Json& array);
bool isValidTransformDelta(const Transform3x4& delta);
std::vector<ObjectTransformOverride> readObjectTransforms(const Json& array);
std::vector<LightTransformOverride> readLightTransforms(const Json& array);
TransformOverrides readTransformOverrides(const Json& object);
Json writeTransformOverrides(const TransformOverrides& transforms);
void readObjects(const Json& object, StudioProject& project);
// Null when none of the three lists has anything to write.
Json writeObjects(const StudioProject& project);

// --- Materials -------------------------------------------------------------------
std::vector<MaterialOverride> readMaterialOverrides(const Json& array);
Json writeMaterialOverrides(const std::vector<MaterialOverride>& overrides);
std::vector<material_lister::ViewerMaterial> readViewerMaterials(const Json& array);
Json writeViewerMaterials(const std::vector<material_lister::ViewerMaterial>& materials);
std::vector<MaterialAssignment> readMaterialAssignments(const Json& array);
Json writeMaterialAssignments(const std::vector<MaterialAssignment>& assignments);
ClayOptions readClayOptions(const Json& object);
Json writeClayOptions(const ClayOptions& clay);

// --- Scene states ---------------------------------------------------------------
SceneState readSceneState(const Json& object);
Json writeSceneState(const SceneState& state);
StateSets readStateSets(const Json& object);
Json writeStateSets(const StateSets& sets);
void readSceneStates(const Json& root, StudioProject& project);
void writeSceneStates(Json& root, const StudioProject& project);
void readStateParts(const Json& object, RenderJobSpec& job);
void writeStateParts(Json& object, const RenderJobSpec& job);

// --- Render queue ----------------------------------------------------------------
std::filesystem::path resolveRenderQueuePath(const std::filesystem::path& path, const std::filesystem::path& projectPath);
std::vector<RenderQueueEntry> readRenderQueue(const Json& array, const std::filesystem::path& projectPath);
Json writeRenderQueue(const std::vector<RenderQueueEntry>& queue, const project_json::WriteContext& context);
// The path written for `path`: relative to the project's folder when it can be.
std::string projectRelativeText(const std::filesystem::path& path, const std::filesystem::path& projectPath);

// --- Viewport, exposure and animation options ----------------------------------------
void readViewportOptions(const Json& root, StudioProject& project);
void readOutputAndExposureOptions(const Json& root, StudioProject& project);
void readTransitionAnimationMotion(const Json& root, StudioProject& project);
// The writers add their keys at their places of the key table.
void writeViewportKeys(Json& root, const StudioProject& project);
void writeCausticsKey(Json& root, const StudioProject& project);
void writeOutputAspectKeys(Json& root, const StudioProject& project);
void writeExposureKeys(Json& root, const StudioProject& project);
void writeTransitionAnimationMotion(Json& root, const StudioProject& project);

// --- Clippers and output size -----------------------------------------------------
void readClippers(const Json& root, StudioProject& project);
Json writeClipper(const SectionPlane& clipper, bool withLists);
void readOutputSize(const Json& object, std::uint32_t& width, std::uint32_t& height);
void writeOutputSize(Json& object, std::uint32_t width, std::uint32_t height);

}  // namespace storage
