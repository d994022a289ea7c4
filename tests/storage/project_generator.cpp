/*
 * Builds a whole StudioProject from a seed, filled so that members written only under conditions
 * get written too. generateProject owns one Random and hands it by reference to the helpers, so
 * every value depends on the draws before it: adding, removing or moving a draw changes whatever
 * is generated after it for the same seed. The folder and a small scene file are really created;
 * the other paths in the project are only names beneath that folder. The shape argument sets how
 * many cameras, objects, states and queue jobs there are.
 */
#include "project_generator.h"

#include "animation/timeline_file.h"
#include "app/records/post_file_lists.h"

#include <algorithm>
#include <cmath>
#include <fstream>

namespace test_support {
namespace fs = std::filesystem;
namespace {

namespace word = lighting::word;

// The engine is the whole state, so this must be passed by reference: a copy would repeat the same
// numbers in two places. The standard fixes the output of mt19937 but not that of the
// distributions, so a seed gives the same project only with the same standard library.
struct Random {
    std::mt19937 engine;
    double uniform(double lo, double hi) { return std::uniform_real_distribution<double>(lo, hi)(engine); }
    float real(double lo, double hi) { return static_cast<float>(uniform(lo, hi)); }
    // Both ends are included, unlike uniform, which leaves out hi.
    int whole(int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(engine); }
    bool coin() { return whole(0, 1) == 1; }
    std::string name(const std::string& stem) { return stem + " " + std::to_string(whole(0, 999999)); }
};

// These words hold the value that a register function returned for a file, so a random number in
// them would not stand for a registered path.
bool isPathWord(int index) {
    return index == word::lutPath || index == word::backplatePath || index == word::lensDirtPath ||
           index == word::watermarkPath || index == word::glareObstaclePath;
}

// Works in two passes: a random value within its limits for each ordinary word, then fixed or
// narrower values for chosen words. The second pass has to come last because it overwrites results
// of the first.
LightingSettings randomLighting(Random& r, const fs::path& folder) {
    LightingSettings l;
    for (const lighting::WordInfo& info : lighting::kWords) {
        // Skipped words keep their default unless the second pass sets them.
        if (isPathWord(info.index) || info.kind == lighting::WordKind::HalfPair) continue;
        // These kinds carry whole numbers in a float, so the draw is rounded: with limits 0 and 1,
        // a draw of 0.4 becomes 0 and 0.6 becomes 1.
        const bool whole = info.rounded || info.kind == lighting::WordKind::Switch || info.kind == lighting::WordKind::Choice ||
                           info.kind == lighting::WordKind::Count || info.kind == lighting::WordKind::BitSet ||
                           info.kind == lighting::WordKind::Packed;
        double value = r.uniform(info.minimum, info.maximum);
        if (whole) value = std::round(value);
        l[info.index] = static_cast<float>(value);
    }
    // Members that are written only under conditions are set so that they are written.
    l[word::panoramaMode] = static_cast<float>(r.whole(1, 5));
    // Raises weak wind only: a draw of 0.2 becomes 0.5, while 3 stays 3.
    l[word::cloudWindSpeed] = std::max(l[word::cloudWindSpeed], 0.5f);
    l[word::cloudTime] = r.real(1, 1000);
    l[word::domeFiniteRadius] = r.real(1, 1000);
    lighting::setDomeCentre(l, static_cast<float>(r.whole(-600, 600)), static_cast<float>(r.whole(-600, 600)));
    l[word::daylightBalance] = r.real(-16, -1);
    l[word::skyModel] = static_cast<float>(r.whole(0, 4));
    // Four file names are possible, so several lighting blocks of one project can share a
    // registered file. The files themselves are not created.
    l[word::lutPath] = render_output::registerLutFile(folder / ("look " + std::to_string(r.whole(0, 3)) + ".cube"));
    l[word::backplatePath] = render_output::registerBackplateFile(folder / "plates" / "street.jpg");
    l[word::lensDirtPath] = render_output::registerBackplateFile(folder / "dirt.png");
    l[word::watermarkPath] = render_output::registerBackplateFile(folder / "mark.png");
    l[word::glareObstaclePath] = render_output::registerBackplateFile(folder / "aperture.png");
    // The loop may have left this switch and the next at 0, so both are forced on.
    l[word::environmentFlip] = 1.0f;
    l[word::sunDiscInvisible] = 1.0f;
    return l;
}

CameraState randomCamera(Random& r, bool explicitView) {
    CameraState c;
    c.azimuth = r.real(-6, 6);
    c.elevation = r.real(-1.4, 1.4);
    c.distance = r.real(1.5, 150);
    c.roll = r.real(-3, 3);
    c.focus = {r.real(-5000, 5000), r.real(-5000, 5000), r.real(-50, 500)};
    // Fills the view vectors first and calls orbitFromView last, since that call works from them.
    // The orbit values drawn above are still consumed, and distance is drawn a second time.
    if (explicitView) {
        c.explicitView = true;
        c.eye = {r.real(-100, 100), r.real(-100, 100), r.real(1, 50)};
        // The second component is at least 0.2, so the vector cannot be zero; it is not
        // normalised. Nor can it be parallel to up: with up's second component within 0.1 and its
        // third at 1, that would need a third component of at least 2 in size, and here it stays
        // within 0.5.
        c.forward = {r.real(-1, 1), r.real(0.2, 1), r.real(-0.5, 0.1)};
        c.up = {0.0f, r.real(-0.1, 0.1), 1.0f};
        c.distance = r.real(2, 100);
        orbitFromView(c);
    }
    return c;
}

// Draws two separate lighting blocks and keeps a part of each, so the environment and the post
// settings come from different numbers. Whatever the copy calls leave alone stays at its default.
ViewOverrides randomLook(Random& r, const fs::path& folder) {
    ViewOverrides overrides;
    ViewLook look;
    lighting::copyEnvironment(randomLighting(r, folder), look.lighting);
    look.sun.latitude = r.real(-80, 80);
    look.sun.hour = r.real(0, 24);
    overrides.environment = look;
    LightingSettings post;
    lighting::copyLook(randomLighting(r, folder), post);
    overrides.post = post;
    return overrides;
}

// The layer comes from the caller, not from the random source, so that materials in one list can
// be kept distinct.
MaterialOverride randomMaterial(Random& r, std::uint32_t layer) {
    MaterialOverride m;
    m.layer = layer;
    m.name = r.name("Material");
    // The upper limit fills 24 bits, so the top byte of the tint stays zero.
    m.tint = static_cast<std::uint32_t>(r.whole(0, 0xFFFFFF));
    m.roughness = r.real(0.04, 1);
    m.normalStrength = r.real(0, 10);
    m.overrideRoughness = true;
    MaterialColorCorrection cc;
    cc.invert = true;
    cc.hue = r.real(-180, 180);
    cc.saturation = r.real(-100, 100);
    cc.tint = {r.real(0, 1), r.real(0, 1), r.real(0, 1)};
    cc.tintStrength = r.real(0, 100);
    cc.brightness = r.real(-100, 100);
    cc.contrast = r.real(-100, 100);
    cc.gamma = r.real(0.1, 10);
    m.baseCC = cc;
    m.baseColor = Vec3f{r.real(0, 1), r.real(0, 1), r.real(0, 1)};
    m.emission = Vec3f{r.real(0, 1), r.real(0, 1), r.real(0, 1)};
    m.metalness = r.real(0, 1);
    m.ior = r.real(1, 100);
    m.opacity = r.real(0, 1);
    m.uvTilingU = r.real(0.001, 1000);
    m.uvRotation = r.real(-360, 360);
    m.waterType = static_cast<MaterialWaterType>(r.whole(0, 4));
    return m;
}

LightOverride randomLightRow(Random& r, std::int32_t id) {
    LightOverride row;
    row.id = id;
    row.source = r.name("light");
    row.enabled = r.coin();
    row.multiplier = r.real(0, 100);
    row.tint = static_cast<std::uint32_t>(r.whole(0, 0xFFFFFF));
    row.invisible = r.coin();
    row.affectReflections = r.coin();
    row.sunSize = r.real(0, 57);
    return row;
}

Transform3x4 randomDelta(Random& r) {
    const float s = r.real(0.5, 2);
    // Three rows of four: the same scale s on the diagonal, one small off-diagonal term and an
    // offset at the end of each row. Since everything below the diagonal is zero, the determinant
    // is s cubed, at least 0.125, and the matrix can be inverted.
    return {s, r.real(-0.1, 0.1), 0, r.real(-1000, 1000), 0, s, 0, r.real(-1000, 1000), 0, 0, s, r.real(-10, 10)};
}

// Draws a different number of values depending on withLists, so switching the flag for one call
// also shifts what is generated after it.
SectionPlane randomClipper(Random& r, bool withLists) {
    SectionPlane c;
    c.present = true;
    c.enabled = r.coin();
    c.name = r.name("clip");
    c.origin = {r.uniform(-100, 100), r.uniform(-100, 100), r.uniform(-100, 100)};
    // A first component of at least 0.1 keeps the normal from being zero.
    c.normal = {r.uniform(0.1, 1), r.uniform(-1, 1), r.uniform(-1, 1)};
    c.color = {r.uniform(0, 1), r.uniform(0, 1), r.uniform(0, 1)};
    c.cameraOnly = true;
    c.clipLights = true;
    c.caps = false;
    // Only the entries of the clipper list get these members; the single section plane is made
    // without them and keeps their defaults.
    if (withLists) {
        c.listMode = static_cast<std::uint32_t>(r.whole(1, 2));
        c.instances = {{static_cast<std::uint32_t>(r.whole(0, 1000)), static_cast<std::uint32_t>(r.whole(1, 50))}};
        c.mesh = true;
        c.planes = {{1, 0, 0, r.uniform(-5, 5)}, {0, 1, 0, r.uniform(-5, 5)}};
        c.removeInside = false;
    }
    c.capLayer = static_cast<std::uint32_t>(r.whole(1, 65535));
    c.capScale = r.uniform(0.5, 100);
    return c;
}

// Fills the object and material parts and sets the flag of each, so a state carries data for both
// as well as lighting and lights.
SceneState randomState(Random& r, const fs::path& folder, const std::string& name) {
    SceneState s;
    s.name = name;
    s.lighting = randomLighting(r, folder);
    s.lights = {randomLightRow(r, r.whole(0, 4095))};
    s.objectsPart = true;
    s.materialsPart = true;
    s.hiddenObjects = {"door", "plant", "sofa"};
    s.materials = {randomMaterial(r, 7)};
    s.assignments = {{"table", "Wood", "Marble"}};
    s.objectTransforms = std::vector<ObjectTransformOverride>{{"chair", randomDelta(r)}};
    s.lightTransforms = std::vector<LightTransformOverride>{{9, "lamp", randomDelta(r)}};
    ViewerLight added;
    added.name = "Point 1";
    added.enabled = r.whole(0, 1) == 1;
    added.power = r.real(0, 10000);
    s.viewerLights = std::vector<ViewerLight>{added};
    return s;
}

}  // namespace

// Begins like a PNG file and goes on with 40 seeded bytes, 64 in all. There is no image behind it:
// it serves to be stored and compared, not decoded. It uses an engine of its own, so calling it
// does not advance the project's random sequence.
std::vector<std::uint8_t> cameraThumbnailBytes(std::uint32_t seed) {
    std::vector<std::uint8_t> bytes = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A, 0, 0, 0, 13, 'I', 'H', 'D', 'R',
                                       0,    0,   0,   150, 0,   0,    0,    84};
    std::mt19937 engine(seed);
    for (int i = 0; i < 40; ++i) bytes.push_back(static_cast<std::uint8_t>(engine()));
    return bytes;
}

StudioProject generateProject(std::uint32_t seed, const fs::path& folder, const ProjectShape& shape) {
    Random r{std::mt19937(seed)};
    // Must come before the scene file is opened, because an ofstream does not create missing
    // folders.
    fs::create_directories(folder);
    std::ofstream(folder / "scene.pgr") << "scene";
    StudioProject p;
    p.scenePath = folder / "scene.pgr";
    p.projectFilePath = folder / "project.pstudio";
    p.camera = randomCamera(r, r.coin());
    p.lighting = randomLighting(r, folder);
    p.lightingHasBloomSetting = true;  // the lighting object always names it

    for (std::size_t i = 0; i < shape.cameras; ++i) {
        CameraBookmark b;
        b.name = "Camera " + std::to_string(i);
        // Cameras with odd numbers get an explicit view, so two cameras are enough to cover both
        // forms.
        b.camera = randomCamera(r, i % 2 == 1);
        b.fieldOfView = r.real(1, 170);
        // Adding the index gives each camera of a project its own seed, and a test can work out
        // the expected bytes without the project.
        b.thumbnailPng = cameraThumbnailBytes(seed + static_cast<std::uint32_t>(i));
        b.hasLens = true;
        b.lens = cameraLensFromSettings(randomLighting(r, folder));
        b.outputWidth = static_cast<std::uint32_t>(r.whole(16, 8192));
        b.outputHeight = static_cast<std::uint32_t>(r.whole(16, 8192));
        b.sceneState = "State 0";
        b.source = "host:camera" + std::to_string(i);
        // Camera 0 is the only one in "Exterior", so that group is bound as soon as the shape asks
        // for one camera.
        b.group = i == 0 ? "Exterior" : "Lobby";
        b.lightingState = "Morning";
        b.layoutState = "Furnished";
        b.materialsState = "Winter";
        b.hasDepthOfField = true;
        b.depthOfField = {1, r.real(0.5, 64), r.real(0.05, 10000), static_cast<float>(r.whole(0, 16)), r.real(-180, 180)};
        b.filmWidth = r.real(1, 1000);
        b.viewOverrides = randomLook(r, folder);
        b.hidden = true;
        b.hostId = "id-" + std::to_string(i);
        p.cameras.push_back(std::move(b));
    }
    CameraGroup lobby;
    lobby.name = "Lobby";
    lobby.collapsed = true;
    lobby.sceneState = "State 1";
    lobby.lightingState = "Evening";
    lobby.viewOverrides = randomLook(r, folder);
    // The order counts: "Lobby" is listed in full, and "Exterior", which has nothing but a name,
    // has to follow it to match what a reader rebuilds.
    p.cameraGroups = {lobby};
    CameraGroup exterior;
    exterior.name = "Exterior";  // bound by a camera: the reader adds it after the listed groups
    p.cameraGroups.push_back(exterior);
    p.renderCameras.source = static_cast<std::int32_t>(RenderCameraSource::Group);
    p.renderCameras.group = "Lobby";
    p.renderCameras.exclusions = {"Camera 1", "Camera 2"};

    // Gives the layers 11, 22 and 33, so no two overrides meet on one layer.
    for (std::uint32_t layer = 1; layer <= 3; ++layer) p.materials.push_back(randomMaterial(r, layer * 11));
    material_lister::ViewerMaterial glass;
    glass.name = "Studio glass";
    glass.origin = "preset:glass";
    glass.parent = "Window";
    glass.kind = 2;
    glass.color = {r.real(0, 1), r.real(0, 1), r.real(0, 1)};
    glass.roughness = r.real(0.04, 1);
    glass.ior = r.real(1, 10);
    p.viewerMaterials = {glass};
    p.materialAssignments = {{"*", "Wood", "Studio glass"}, {"table", "Metal", "Wood"}};
    p.clay = {true, false, true, false, false, true, r.real(0, 1)};

    for (std::size_t i = 0; i < shape.hiddenObjects; ++i) p.hiddenObjects.push_back("hidden/" + std::to_string(i));
    p.deletedObjects = {"gone/a", "gone/b"};
    p.objectNames = {{"obj/1", "Front door"}, {"obj/2", ""}, {"obj/3", "Sofa"}};
    for (std::size_t i = 0; i < shape.objectTransforms; ++i) {
        // Starting at 100000 keeps the numbers six digits wide, so text order equals numeric
        // order; without it "object/10" would sort before "object/9".
        p.transforms.objects.push_back({"object/" + std::to_string(100000 + i), randomDelta(r)});
    }
    p.transforms.lights = {{3, "", randomDelta(r)}, {70000, "spot", randomDelta(r)}};
    // Runs after both lists are filled, so that it covers the object and the light entries.
    p.transforms.normalize();

    // The last two ids are above 65535, so a path that squeezed ids into 16 bits would change
    // them.
    p.lightOverrides = {randomLightRow(r, 1), randomLightRow(r, 4095), randomLightRow(r, 65536), randomLightRow(r, 196607)};
    ViewerLight spot;
    spot.name = "Key light";
    spot.type = static_cast<std::int32_t>(ViewerLightType::Spot);
    spot.position = {r.real(-100, 100), r.real(-100, 100), r.real(0, 10)};
    spot.azimuth = r.real(-360, 360);
    spot.elevation = r.real(-90, 90);
    spot.power = r.real(0, 10000);
    spot.color = {r.real(0, 100), r.real(0, 100), r.real(0, 100)};
    spot.temperature = r.real(1000, 40000);
    spot.cone = r.real(1, 179);
    spot.invisible = false;
    spot.affectReflections = true;
    // Copied once the spot light is complete, so the two lights differ only in name, type and
    // profile file. A member set on spot after this line would not reach the copy.
    ViewerLight ies = spot;
    ies.name = "Profile";
    ies.type = static_cast<std::int32_t>(ViewerLightType::Ies);
    ies.ies = (folder / "profiles" / "wall.ies").string();
    p.userLights = {spot, ies};

    for (std::size_t i = 0; i < shape.sceneStates; ++i) p.sceneStates.push_back(randomState(r, folder, "State " + std::to_string(i)));
    // Index 0 is valid only if there is a state to point at; with none, -1 marks that no state is
    // active.
    p.activeSceneState = shape.sceneStates ? 0 : -1;
    p.stateSets.adoptSceneStates(p.sceneStates);
    // A category state that no scene state is made of: the state sets hold more than splitting gives.
    SceneState overcast = randomState(r, folder, "Overcast");
    // clearParts comes first, so that the environment flag set next is the one that remains.
    overcast.clearParts();
    overcast.environment = true;
    p.stateSets.environment.push_back(overcast);
    p.stateSets.adoptSceneStates(p.sceneStates);

    p.viewportDenoiser = false;
    p.viewportVsync = true;
    p.viewportUpscalerFsr = false;
    p.finalDenoiserOidn = false;
    p.autoExposure = true;
    p.hqElements = {2, 5, 9};
    p.renderOutput.jpegQuality = 80;
    p.renderOutput.multilayer = true;
    p.renderOutput.lightSelect = "auto";  // the preset word, not the groups it stands for
    p.viewportDenoiserMode = 2;
    p.viewportDlssQuality = 3;
    p.interactiveResolution = "camera-25";
    p.cameraClipping = false;
    p.clippers = {randomClipper(r, true), randomClipper(r, true)};
    p.sectionPlane = randomClipper(r, false);
    // Replaces the random name that randomClipper has already drawn, so the section plane goes by
    // its fixed name.
    p.sectionPlane.name = kSectionPlaneName;
    p.caustics = {true, 2};
    p.outputWidth = 1920;
    p.outputHeight = 1080;
    p.outputAspect = "cinema";
    p.outputAspectLock = true;
    p.outputAspectRatio = r.uniform(0.5, 3);
    p.environmentSource = "own";
    p.environmentFile = (folder / "skies" / "dusk.hdr").string();
    p.hostExposure = {true, r.real(-40, 40), r.real(0.001, 1000), "physical camera"};
    p.useHostExposure = true;
    p.interiorScene = true;
    p.viewportPerformance = 2;
    p.sunLocation = {true, r.real(-90, 90), r.real(-180, 180), r.real(-12, 14), r.real(0, 360), 2030, 3, 14, r.real(0, 24)};
    p.cameraEnvironments = false;
    p.stateTransition = StateTransition{r.real(0, 10), TransitionCurve::EaseOut};
    AnimationTimeline timeline;
    CameraKey key;
    key.time = 2.5;
    key.name = "Start";
    timeline.setCameraKey(key);
    // Stored after a pass through the writer and the reader, so the project holds the timeline in
    // the form reading gives back, not the form built by hand.
    p.animation = readTimeline(writeTimeline(timeline));
    p.motionBlur = {true, r.uniform(1e-5, 1), true, r.uniform(-1, 1), r.whole(0, 64)};

    for (std::size_t i = 0; i < shape.queueJobs; ++i) {
        RenderQueueEntry entry;
        entry.name = "Job " + std::to_string(i);
        entry.status = "Ready";
        // Refers into entry, so all changes to the job must be made before entry is moved into the
        // queue at the end of the loop.
        RenderJobSpec& job = entry.job;
        job.output = folder / "renders" / ("shot " + std::to_string(i) + ".png");
        job.samples = r.whole(1, 1000000);
        job.overwrite = true;
        job.width = 800;
        job.height = 600;
        job.timeLimit = r.uniform(1, 86400);
        job.elements = {1, 4};
        job.upscaleFactor = 2.0f;
        job.outputOptions.bitDepth = 16;
        job.outputOptions.lightSelect = "auto";
        job.hiddenObjects = std::vector<std::string>{"crane"};
        // These fractions are exact in binary floating point, so they can be compared for equality
        // without rounding error.
        job.region = RenderRegion{0.25f, 0.125f, 0.75f, 0.5f, true};
        // Queue jobs use the orbit form only; explicit views are covered by the cameras above.
        job.camera = randomCamera(r, false);
        job.lighting = randomLighting(r, folder);
        job.materialOverrides = std::vector<MaterialOverride>{randomMaterial(r, 5)};
        job.lightOverrides = std::vector<LightOverride>{randomLightRow(r, 12)};
        TransformOverrides transforms;
        transforms.objects = {{"crate", randomDelta(r)}};
        job.transformOverrides = transforms;
        entry.enabled = false;
        entry.sequencePath = folder / "sequences" / ("walk " + std::to_string(i) + ".json");
        p.renderQueue.push_back(std::move(entry));
    }
    return p;
}

}  // namespace test_support
