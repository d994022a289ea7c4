#pragma once
// The project record: everything a project is. The project file is its
// persisted form; the studio captures one from its live state; a default
// record stands for no project.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "app/records/animation_timeline.h"
#include "app/records/camera_records.h"
#include "app/records/lighting_settings.h"
#include "app/records/material_override.h"
#include "app/records/output_options.h"
#include "app/records/render_elements.h"
#include "app/records/render_job.h"
#include "app/records/section_plane.h"
#include "app/records/state_sets.h"
#include "app/records/transform_overrides.h"
#include "app/records/view_look.h"
#include "app/records/viewer_light.h"
#include "app/records/viewer_material.h"

// The exposure the host reported; the values mean nothing while `present` is false.
struct HostExposure {
    bool present = false;
    float ev = 0.0f;          // -40..40
    float multiplier = 1.0f;  // 1e-9..1e9
    std::string source;       // at most 256 characters

    friend bool operator==(const HostExposure&, const HostExposure&) = default;
};

struct MotionBlurSettings {
    bool enabled = false;
    double exposure = 1.0 / 60.0;  // seconds, 1e-5..1
    bool useCameraShutter = false;
    double intervalCenter = 0.0;   // -1..1
    std::int32_t steps = 0;        // 0..64

    friend bool operator==(const MotionBlurSettings&, const MotionBlurSettings&) = default;
};

enum class TransitionCurve : std::uint8_t { Smooth = 0, Linear = 1, EaseIn = 2, EaseOut = 3 };

// How the studio blends from one scene state to the next.
struct StateTransition {
    float seconds = 0.0f;  // 0..10
    TransitionCurve curve = TransitionCurve::Smooth;

    friend bool operator==(const StateTransition&, const StateTransition&) = default;
};

struct CausticsSettings {
    bool enabled = false;
    std::int32_t quality = 1;  // 0 low, 1 medium, 2 high

    friend bool operator==(const CausticsSettings&, const CausticsSettings&) = default;
};

// Which cameras a high-quality render covers.
enum class RenderCameraSource : std::int32_t { Current = 0, All = 1, Group = 2 };

struct RenderCameras {
    std::int32_t source = static_cast<std::int32_t>(RenderCameraSource::Current);
    std::string group;                    // the group's name when the source is a group
    std::vector<std::string> exclusions;  // cameras left out

    friend bool operator==(const RenderCameras&, const RenderCameras&) = default;
};

inline constexpr std::size_t kMaxProjectCameras = 256;
inline constexpr std::size_t kMaxProjectCameraGroups = 256;
inline constexpr std::size_t kMaxProjectSceneStates = 256;

struct StudioProject {
    std::filesystem::path scenePath;        // "scene": the exported scene file, absolute once read
    CameraState camera;                     // "camera": the current view
    LightingSettings lighting;              // "lighting"
    std::vector<CameraBookmark> cameras;    // "cameras": at most 256
    std::vector<MaterialOverride> materials;      // "materials"
    std::vector<LightOverride> lightOverrides;    // "lights": light mix rows
    std::vector<ViewerLight> userLights;          // "userLights": at most 256
    std::vector<RenderQueueEntry> renderQueue;    // "renderQueue": at most 256
    bool viewportDenoiser = true;                 // "viewportDenoiser"
    std::vector<SceneState> sceneStates;          // "sceneStates": at most 256, names unique
    std::int32_t activeSceneState = -1;           // index into sceneStates; -1 none
    SunLocation sunLocation;                      // "sunLocation"
    std::int32_t viewportPerformance = 1;         // 0, 1 or 2
    bool viewportVsync = false;
    bool lightingHasBloomSetting = false;         // set by the reader; never written
    bool viewportUpscalerFsr = true;              // "viewportUpscaler": FSR, else bilinear
    bool finalDenoiserOidn = true;                // "finalDenoiser": OIDN, else none
    RenderElementList hqElements;                 // "hqElements": elements of high-quality renders
    OutputOptions renderOutput;                   // "renderOutput": output options of high-quality renders
    bool autoExposure = false;
    std::uint32_t outputWidth = 0;                // "width": 0 = not set
    std::uint32_t outputHeight = 0;               // "height": 0 = not set
    std::string outputAspect;                     // preset word, at most 32 characters
    bool outputAspectLock = false;
    double outputAspectRatio = 0.0;               // 0 not set, else 1/512..512
    HostExposure hostExposure;
    bool useHostExposure = false;
    bool interiorScene = false;
    bool startExposureApplied = false;            // set by the reader; never written
    std::string environmentSource;                // at most 16 characters
    std::string environmentFile;                  // "environmentFile": the HDRI loaded in the studio; empty: the scene's own
    AnimationTimeline animation;                  // "animation"
    MotionBlurSettings motionBlur;
    std::int32_t viewportDenoiserMode = 0;        // 0 auto, 1 DLSS Ray Reconstruction, 2 NRD
    std::int32_t viewportDlssQuality = -1;        // -1 not set, 0 DLAA … 4 ultra performance
    bool cameraClipping = true;
    std::vector<std::string> hiddenObjects;       // "objects"."hidden"
    std::vector<std::pair<std::string, std::string>> objectNames;  // "objects"."names": key, display name
    std::vector<std::string> deletedObjects;      // "objects"."deleted"
    std::vector<CameraGroup> cameraGroups;        // at most 256, names unique ignoring case
    std::vector<material_lister::ViewerMaterial> viewerMaterials;  // "viewerMaterials": made in the studio
    std::vector<MaterialAssignment> materialAssignments;
    ClayOptions clay;
    TransformOverrides transforms;
    std::filesystem::path projectFilePath;        // set by the reader; never written
    bool frameSceneOnOpen = false;                // frame the whole scene instead of using `camera`
    std::optional<StateTransition> stateTransition;
    StateSets stateSets;
    std::vector<SectionPlane> clippers;           // "clippers": at most 8
    SectionPlane sectionPlane;                    // named "viewer:section"; stored only when present
    CausticsSettings caustics;
    RenderCameras renderCameras;
    bool cameraEnvironments = true;
    std::string interactiveResolution;

    // The defaults of every member; the sun's latitude, longitude and time zone
    // come from the process-wide default sun location.
    StudioProject();
    StudioProject(const StudioProject&) = default;
    StudioProject(StudioProject&&) noexcept = default;
    StudioProject& operator=(const StudioProject&) = default;
    // Member by member; moving a record into itself leaves it unchanged.
    StudioProject& operator=(StudioProject&& other) noexcept;
    ~StudioProject() = default;

    // Merges the names into the sorted, duplicate-free hidden-object list of the project and
    // of each scene state and objects state that keeps its own list; none changes nothing.
    void mergeNameList(const std::vector<std::string>& names);

    friend bool operator==(const StudioProject&, const StudioProject&) = default;
};
