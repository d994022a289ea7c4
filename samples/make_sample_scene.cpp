// Writes the sample interior: a furnished living room with a glazed window the sun shines
// through, a varnished oak floor, plaster walls, a linen sofa, a brushed steel floor lamp
// with a translucent shade and a warm bulb inside, a chrome window frame, a green glass
// vase, a wool rug, a painting, a two-sided curtain, three stained chairs at a walnut table
// and a ceiling light with an IES profile; then the owner list and material audit
// the studio reads, the prepared-version stamp and the project `make render` renders.

#include "room_geometry.h"
#include "room_materials.h"
#include "room_project.h"
#include "room_records.h"

#include "kernels/lights/light_layout.h"
#include "renderer/lights/ies_profile.h"
#include "renderer/sky/alias.h"
#include "storage/prepare_version.h"

#include <cmath>
#include <cstdio>
#include <exception>
#include <filesystem>
#include <nlohmann/json.hpp>

namespace sw = scene_writer;
using namespace sample_room;

namespace {

// The ceiling downlight's photometric file, beside the scene.
constexpr const char* kDownlightIes = "ceiling-downlight.ies";

void buildRoom(RoomBuilder& b) {
    // The shell: floor, ceiling and walls of a 6 x 3 x 5 m room; the window wall at z = 0
    // has an opening x 1.5..4.5, y 0.6..2.6 with a 0.2 m reveal.
    b.rect({0, 0, 0}, {6, 0, 5}, 1, false, kFloor, 0.6f);
    b.rect({0, 3, 0}, {6, 3, 5}, 1, true, kPlaster, 0.5f);
    b.rect({0, 0, 5}, {6, 3, 5}, 2, true, kPlaster, 0.5f);
    b.rect({0, 0, 0}, {0, 3, 5}, 0, false, kPlaster, 0.5f);
    b.rect({6, 0, 0}, {6, 3, 5}, 0, true, kPlaster, 0.5f);
    b.rect({0, 0, 0}, {1.5f, 3, 0}, 2, false, kPlaster, 0.5f);
    b.rect({4.5f, 0, 0}, {6, 3, 0}, 2, false, kPlaster, 0.5f);
    b.rect({1.5f, 0, 0}, {4.5f, 0.6f, 0}, 2, false, kPlaster, 0.5f);
    b.rect({1.5f, 2.6f, 0}, {4.5f, 3, 0}, 2, false, kPlaster, 0.5f);
    // The reveal, facing into the opening.
    b.rect({1.5f, 0.6f, -0.2f}, {1.5f, 2.6f, 0}, 0, false, kPlaster, 0.5f);
    b.rect({4.5f, 0.6f, -0.2f}, {4.5f, 2.6f, 0}, 0, true, kPlaster, 0.5f);
    b.rect({1.5f, 0.6f, -0.2f}, {4.5f, 0.6f, 0}, 1, false, kPlaster, 0.5f);
    b.rect({1.5f, 2.6f, -0.2f}, {4.5f, 2.6f, 0}, 1, true, kPlaster, 0.5f);
    b.finishObject("Room");

    // The window: a pane of glass 8 mm thick in a chrome frame with a mullion.
    b.faceFlags = kGlassFace;
    b.box({1.52f, 0.62f, -0.124f}, {4.48f, 2.58f, -0.116f}, kWindowGlass, 1.0f);
    b.faceFlags = 0;
    b.finishObject("Window glass");
    b.faceFlags = kMetalFace;
    b.box({1.5f, 0.6f, -0.14f}, {4.5f, 0.64f, -0.1f}, kChrome, 1.0f);
    b.box({1.5f, 2.56f, -0.14f}, {4.5f, 2.6f, -0.1f}, kChrome, 1.0f);
    b.box({1.5f, 0.64f, -0.14f}, {1.54f, 2.56f, -0.1f}, kChrome, 1.0f);
    b.box({4.46f, 0.64f, -0.14f}, {4.5f, 2.56f, -0.1f}, kChrome, 1.0f);
    b.box({2.98f, 0.64f, -0.14f}, {3.02f, 2.56f, -0.1f}, kChrome, 1.0f);
    b.faceFlags = 0;
    b.finishObject("Window frame");

    // The curtain beside the window: a pleated sheet whose front faces the room.
    for (int i = 0; i < 6; ++i) {
        const float x0 = 0.9f + 0.09f * static_cast<float>(i), x1 = x0 + 0.09f;
        const float z0 = (i % 2) ? 0.16f : 0.07f, z1 = (i % 2) ? 0.07f : 0.16f;
        b.quad({x0, 0.03f, z0}, {x1, 0.03f, z1}, {x1, 2.8f, z1}, {x0, 2.8f, z0}, kCurtain, 0, 1, 1.2f);
    }
    b.finishObject("Curtain");

    // The sofa against the left wall, facing the room.
    b.box({0.05f, 0.1f, 1.6f}, {0.95f, 0.45f, 3.8f}, kSofa, 1.5f);
    b.box({0.05f, 0.45f, 1.6f}, {0.3f, 0.9f, 3.8f}, kSofa, 1.5f);
    b.box({0.05f, 0.45f, 1.6f}, {0.95f, 0.65f, 1.78f}, kSofa, 1.5f);
    b.box({0.05f, 0.45f, 3.62f}, {0.95f, 0.65f, 3.8f}, kSofa, 1.5f);
    b.box({0.1f, 0, 1.65f}, {0.9f, 0.1f, 3.75f}, kWalnut, 1.0f);
    b.finishObject("Sofa");

    // The rug, tiled three by two.
    b.box({1.3f, 0, 1.6f}, {4.1f, 0.012f, 3.9f}, kRug, 1.0f / 1.15f);
    b.finishObject("Rug");

    // The coffee table and the vase on it.
    b.box({2.0f, 0.38f, 2.3f}, {3.0f, 0.42f, 3.3f}, kWalnut, 1.0f);
    for (float x : {2.04f, 2.92f})
        for (float z : {2.34f, 3.22f}) b.box({x, 0.012f, z}, {x + 0.04f, 0.38f, z + 0.04f}, kWalnut, 1.0f);
    b.finishObject("Coffee table");
    b.faceFlags = kGlassFace;
    b.prism(2.5f, 2.8f, 0.42f, 0.74f, 0.1f, 0.065f, 24, kVaseGlass, true);
    b.faceFlags = 0;
    b.finishObject("Vase");

    // The floor lamp by the sofa: a brushed steel stand and a translucent shade over a bulb.
    b.faceFlags = kMetalFace;
    b.prism(0.5f, 1.1f, 0, 0.03f, 0.18f, 0.18f, 24, kBrushedSteel, false);
    b.prism(0.5f, 1.1f, 0.03f, 1.4f, 0.015f, 0.015f, 12, kBrushedSteel, true);
    b.faceFlags = 0;
    b.finishObject("Floor lamp");
    b.prism(0.5f, 1.1f, 1.35f, 1.7f, 0.24f, 0.17f, 24, kShade, false, false);
    b.finishObject("Lamp shade");

    // The painting above the sofa, in a walnut frame.
    b.rect({0.02f, 1.25f, 2.05f}, {0.02f, 1.95f, 3.35f}, 0, false, kPainting, 1.0f);
    b.box({0, 1.2f, 2.0f}, {0.018f, 2.0f, 3.4f}, kWalnut, 1.0f);
    b.finishObject("Painting");

    // The dining table and three chairs of one mesh along the right wall.
    b.box({4.5f, 0.72f, 0.45f}, {5.2f, 0.76f, 1.95f}, kWalnut, 1.0f);
    for (float x : {4.54f, 5.12f})
        for (float z : {0.49f, 1.87f}) b.box({x, 0, z}, {x + 0.04f, 0.72f, z + 0.04f}, kWalnut, 1.0f);
    b.finishObject("Dining table");
    b.box({-0.21f, 0.44f, -0.21f}, {0.21f, 0.48f, 0.21f}, kChairWood, 1.0f);
    b.box({0.17f, 0.48f, -0.21f}, {0.21f, 0.95f, 0.21f}, kChairWood, 1.0f);
    for (float x : {-0.21f, 0.17f})
        for (float z : {-0.21f, 0.17f}) b.box({x, 0, z}, {x + 0.04f, 0.44f, z + 0.04f}, kChairWood, 1.0f);
    b.finishObject("Chair", {{5.5f, 0, 0.65f}, {5.5f, 0, 1.2f}, {5.5f, 0, 1.75f}});

    // The ceiling light's chrome canopy.
    b.faceFlags = kMetalFace;
    b.prism(3.0f, 2.5f, 2.9f, 3.0f, 0.12f, 0.16f, 24, kChrome, false);
    b.faceFlags = 0;
    b.finishObject("Ceiling light");
}

sw::Words24 pointLight(const Point& at, float r, float g, float bl, float intensity, float radius) {
    sw::Words24 light{};
    auto set = [&](int w, float v) { light[static_cast<std::size_t>(w)] = sw::floatBits(v); };
    const Point p = standUp(at.x, at.y, at.z), down = standUp(0, -1, 0);
    set(0, p.x), set(1, p.y), set(2, p.z);
    light[3] = 3;
    set(4, r), set(5, g), set(6, bl), set(7, intensity);
    set(8, 1), set(11, radius), set(12, -2), set(13, -2), set(15, 2);
    set(16, down.x), set(17, down.y), set(18, down.z);
    set(21, 1), set(22, 1);
    light[light_layout::kFlagsWord] = light_layout::kCastsShadows;
    return light;
}

// The ceiling downlight's photometric file (LM-63, type C, rotationally symmetric), as a
// luminaire maker ships one: candela every 5 degrees from straight down, a wide cone with a
// soft shoulder and a little light up the ceiling.
std::string downlightIes() {
    std::string angles, candela;
    constexpr int kAngles = 37;
    for (int j = 0; j < kAngles; ++j) {
        const float degrees = 5.0f * static_cast<float>(j);
        const float c = std::cos(degrees * 3.14159265f / 180.0f);
        const float beam = degrees < 60.0f ? std::pow(c, 1.5f) : std::max(0.0f, std::pow(0.5f, 1.5f) * (75.0f - degrees) / 15.0f);
        char number[32];
        std::snprintf(number, sizeof number, "%g", static_cast<double>(degrees));
        angles += number + std::string(j % 10 == 9 || j + 1 == kAngles ? "\n" : " ");
        std::snprintf(number, sizeof number, "%.1f", 1200.0 * std::max(beam, 0.04f));
        candela += number + std::string(j % 10 == 9 || j + 1 == kAngles ? "\n" : " ");
    }
    return "IESNA:LM-63-2002\n"
           "[TEST] Halcyte sample room\n"
           "[MANUFAC] Halcyte\n"
           "[LUMCAT] SAMPLE-DL-1\n"
           "[LUMINAIRE] Recessed downlight under a chrome canopy\n"
           "[LAMP] LED, warm white\n"
           "TILT=NONE\n"
           "1 -1 1 37 1 1 2 0.1 0.1 0.05\n"
           "1 1 12\n" +
           angles + "0\n" + candela;
}

// The downlight's table in lights.bin, read from its IES file as the program reads the IES
// file of a light: resampled onto the fixed angle grid and normalised to 1.
std::vector<sw::Words24> downlightProfile(const std::filesystem::path& ies) {
    const std::vector<float> words = packIesProfile(resampleIesProfile(readIesFile(ies)));
    std::vector<sw::Words24> rows((words.size() + 23) / 24);
    for (std::size_t i = 0; i < words.size(); ++i) rows[i / 24][i % 24] = sw::floatBits(words[i]);
    return rows;
}

void addLights(sw::Scene& s, const std::filesystem::path& folder) {
    // The ceiling light: a small sphere under the canopy with the downlight's IES profile,
    // written beside the scene.
    std::filesystem::create_directories(folder);
    sw::writeFile(folder / kDownlightIes, downlightIes());
    sw::Words24 ceiling = pointLight({3.0f, 2.86f, 2.5f}, 1.0f, 0.93f, 0.84f, 14.0f, 0.03f);
    ceiling[light_layout::kFlagsWord] |= light_layout::kIesProfile;
    ceiling[light_layout::kPaddingWord] = sw::floatBits(0.0f);
    // The bulb inside the lamp shade: warm, lighting the room through the shade.
    const sw::Words24 bulb = pointLight({0.5f, 1.52f, 1.1f}, 1.0f, 0.7f, 0.4f, 2.5f, 0.03f);
    s.lights = std::vector<sw::Words24>{ceiling, bulb};
    s.lightProfiles = downlightProfile(folder / kDownlightIes);
}

void addEnvironment(sw::Scene& s) {
    // The scene's own sky, an overcast gradient from the zenith (+z) down; the project
    // lights the room with the physical sun and sky instead.
    s.environment.assign(2097152, 0.0f);
    for (std::size_t i = 0; i < 1024 * 512; ++i) {
        const float elevation = 1.0f - static_cast<float>(i / 1024) / 512.0f;
        const float sky = 0.3f + 0.9f * elevation;
        s.environment[4 * i + 0] = 0.75f * sky;
        s.environment[4 * i + 1] = 0.85f * sky;
        s.environment[4 * i + 2] = 1.0f * sky;
        s.environment[4 * i + 3] = 1.0f;
    }
    s.environmentAlias = true;
    const sky::AliasWords alias = sky::buildEnvironmentAliasTable(s.environment);
    s.environmentAliasEntries.assign(alias.begin(), alias.end());
}

// scene.owners.json: one owner per object (and per chair), so the studio can pick, assign
// and hide them; material-audit.json: the layers' material names.
void writeSideFiles(const std::filesystem::path& folder, const RoomBuilder& b) {
    nlohmann::json owners = nlohmann::json::array();
    for (const Owner& o : b.owners)
        owners.push_back({{"first", o.first}, {"count", o.count}, {"export_node", o.name}});
    const nlohmann::json ownerFile = {{"format", "PentraxExportOwners"},
                                      {"instance_count", b.scene.instances.size()},
                                      {"owners", owners}};
    sw::writeFile(folder / "scene.owners.json", ownerFile.dump(1) + "\n");
    nlohmann::json maps = nlohmann::json::array();
    for (std::size_t i = 0; i < materialNames().size(); ++i)
        maps.push_back({{"material", materialNames()[i]}, {"layer", i + 1}});
    sw::writeFile(folder / "material-audit.json", nlohmann::json{{"surface_maps", maps}}.dump(1) + "\n");
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: make_sample_scene <output folder>\n");
        return 2;
    }
    try {
        const std::filesystem::path folder = argv[1];
        RoomBuilder b;
        buildRoom(b);
        sw::Scene& s = b.scene;
        s.movingInstance = 0;
        // PGM5: octahedral shading normals and surface maps of version 4.
        s.materialVersion = 5;
        s.textureSize = 512;
        fillMaterials(s);
        addLights(s, folder);
        addEnvironment(s);
        sw::writeScene(folder, s);
        writeMaterialTables(folder, s);
        writeMaterialRecords(folder, s);
        writeSideFiles(folder, b);
        // Stamped as prepared by this build, so that nothing takes the sample for a stale scene.
        sw::writeFile(folder / "prepare-version.json", PrepareVersion::currentStamp(s.textureSize, s.textureTexels.empty()));
        writeSampleProject(folder);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "make_sample_scene: %s\n", e.what());
        return 1;
    }
    return 0;
}
