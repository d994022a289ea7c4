/*
 * Gives every instance an object and an asset number, with the names and wire colours that belong
 * to them, for the render elements that need them. needsElementScene tells whether a job calls for
 * this; buildElementScene then joins the project's owners, the colours in the owners file and the
 * material names in the audit. Those two JSON files are optional extras: when one is absent or
 * malformed, its map comes out empty and the build goes on. jobElementScene holds a result for
 * sharing.
 */
#include "batch/element_scene.h"

#include <algorithm>
#include <cmath>
#include <fstream>
#include <iterator>
#include <system_error>

#include "app/process/log_stream.h"
#include "batch/output_names.h"
#include "batch/project_objects.h"
#include "platform/os/ascii_text.h"
#include "scene/asset.h"
#include "scene/scene_owners.h"

namespace batch {

namespace fs = std::filesystem;
using Json = nlohmann::json;

namespace {

constexpr std::uintmax_t kOwnersFileCap = 268435456;  // 256 MiB
// Exclusive upper bound; it also keeps the conversion of a layer to 32 bits in range.
constexpr double kMaxLayer = 10000000;
// Cannot clash with a real colour, since three packed channels reach 0x00FFFFFF at most.
constexpr std::uint32_t kNoColour = 0xFFFFFFFFu;
constexpr const char* kOwnersFile = "scene.owners.json";

std::uint32_t channel(double v) {
    // std::clamp would pass a NaN through, and converting that to an integer is undefined.
    // Fractions are cut off, so 254.9 becomes 254.
    if (std::isnan(v)) return 0;
    return static_cast<std::uint32_t>(std::clamp(v, 0.0, 255.0));
}

Json readOwnersFile(const fs::path& path) {
    std::error_code ec;
    const std::uintmax_t size = fs::file_size(path, ec);
    // The size is checked before reading, so an oversized file is never loaded into memory; one of
    // exactly the cap is refused too.
    if (ec || size >= kOwnersFileCap) return Json();
    std::ifstream in(path, std::ios::binary);
    if (!in) return Json();
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // With exceptions off, malformed text yields a discarded value, which fails the is_object test
    // in readWireColours just as the null from the early returns does.
    return Json::parse(text, nullptr, false);
}

}  // namespace

// Maps each export node to its colour as 0xRRGGBB, so [255, 128, 0] becomes 0xFF8000. Entries
// without the right shape are skipped, but a value of the wrong type throws and empties the whole
// map. When a node is listed twice, the later colour stays.
std::map<std::string, std::uint32_t> readWireColours(const Json& ownersFile) {
    std::map<std::string, std::uint32_t> colours;
    try {
        if (!ownersFile.is_object() || !ownersFile.contains("owners")) return colours;
        for (const Json& owner : ownersFile.at("owners")) {
            if (!owner.is_object() || !owner.contains("wire") || !owner.contains("export_node")) continue;
            const Json& wire = owner.at("wire");
            if (!wire.is_array() || wire.size() != 3) continue;
            const std::uint32_t colour = channel(wire[0].get<double>()) << 16 | channel(wire[1].get<double>()) << 8 |
                                         channel(wire[2].get<double>());
            colours[owner.at("export_node").get<std::string>()] = colour;
        }
    } catch (const std::exception&) {
        colours.clear();
    }
    return colours;
}

std::map<std::uint32_t, std::string> readAuditMaterialNames(const Json& audit) {
    std::map<std::uint32_t, std::string> names;
    try {
        if (!audit.is_object() || !audit.contains("surface_maps")) return names;
        for (const Json& entry : audit.at("surface_maps")) {
            if (!entry.is_object()) continue;
            // A missing layer becomes -1 and is dropped by the range test below.
            const double layer = entry.contains("layer") ? entry.at("layer").get<double>() : -1.0;
            // An entry without a material throws here and empties the whole map, while one whose
            // material is not a string is merely skipped.
            const Json& material = entry.at("material");
            if (!(layer >= 0 && layer < kMaxLayer) || !material.is_string()) continue;
            names[static_cast<std::uint32_t>(layer)] = material.get<std::string>();
        }
    } catch (const std::exception&) {
        names.clear();
    }
    return names;
}

// Items and groups go in first and in order, so their own indices serve as object and asset
// numbers. Unowned instances are appended behind them. With 2 items, 1 group and 4 instances, the
// last two unowned, those become objects 2 and 3, "instance_2" and "instance_3", and share asset
// 1, "ungrouped".
render_output::ElementScene elementSceneFromOwners(const SceneObjects& owners, std::uint32_t instanceCount,
                                                   const std::map<std::string, std::uint32_t>& wire) {
    render_output::ElementScene scene;
    for (const ObjectItem& item : owners.items) {
        scene.objectNames.push_back(item.name.empty() ? item.key : item.name);
        const auto colour = wire.find(item.key);
        scene.objectColors.push_back(colour != wire.end() ? colour->second : kNoColour);
    }
    for (const ObjectGroup& group : owners.groups) scene.assetNames.push_back(group.name);
    scene.instanceObject.resize(instanceCount);
    scene.instanceAsset.resize(instanceCount);
    std::int32_t ungrouped = -1;
    for (std::uint32_t i = 0; i < instanceCount; ++i) {
        const int item = owners.itemOfInstance(i);
        if (item >= 0) {
            scene.instanceObject[i] = item;
            scene.instanceAsset[i] = static_cast<std::int32_t>(owners.items[static_cast<std::size_t>(item)].group);
            continue;
        }
        scene.instanceObject[i] = static_cast<std::int32_t>(scene.objectNames.size());
        scene.objectNames.push_back("instance_" + std::to_string(i));
        // Names and colours are read by the same object number, so each push to one needs a push
        // to the other.
        scene.objectColors.push_back(kNoColour);
        // The shared asset is created at the first unowned instance, so a fully owned scene does
        // not list it.
        if (ungrouped < 0) {
            ungrouped = static_cast<std::int32_t>(scene.assetNames.size());
            scene.assetNames.push_back("ungrouped");
        }
        scene.instanceAsset[i] = ungrouped;
    }
    return scene;
}

std::shared_ptr<const render_output::ElementScene> buildElementScene(const StudioProject& project,
                                                                     const Asset& asset) {
    const fs::path folder = project.scenePath.parent_path();
    const auto instances = static_cast<std::uint32_t>(asset.instances.size());
    // Without an owners file every instance is its own object; the per-mesh model of the
    // objects tree names meshes, not the host's objects.
    SceneObjects owners = loadProjectOwners(project, asset);
    // Kept before the owners may be replaced below, so the log line still tells where they came
    // from.
    const std::string source = owners.source;
    if (owners.source != kOwnersFile) owners = SceneObjects{};
    std::map<std::string, std::uint32_t> wire;
    try {
        wire = readWireColours(readOwnersFile(folder / kOwnersFile));
    } catch (const std::exception&) {
        wire.clear();
    }
    auto scene = std::make_shared<render_output::ElementScene>(elementSceneFromOwners(owners, instances, wire));
    scene->materialNames = readAuditMaterialNames(tryReadJsonFile(folder / "material-audit.json"));
    // The wire count is the number of colours read from the file, whether or not an object matched
    // them.
    log_stream::Line("ELEMENT SCENE")
        .field("objects", scene->objectNames.size())
        .field("assets", scene->assetNames.size())
        .field("materials", scene->materialNames.size())
        .field("wire", wire.size())
        .field("source", source)
        .write();
    return scene;
}

// The element list and options are tested first, then the texts a sequence may bring. A sequence
// member that is absent or not a string counts as empty.
bool needsElementScene(const RenderElementList& elements, const OutputOptions& options, const Json* sequence) {
    for (std::uint32_t e : elements)
        if ((e >= 14 && e <= 18) || e == 27 || e == 28) return true;
    if (!options.lightSelect.empty()) return true;
    if (!sequence || !sequence->is_object()) return false;
    auto member = [&](const char* key) {
        const auto found = sequence->find(key);
        return found != sequence->end() && found->is_string() ? found->get<std::string>() : std::string();
    };
    // The semicolon stops a word from forming across the end of one text and the start of the
    // other. Lower case makes the search ignore case, and a word counts wherever it appears.
    const std::string text = ascii_text::toLower(member("outputOptions") + ";" + member("elements"));
    for (const char* word : {"crypto", "velocity", "wirecolor", "lightselect"})
        if (text.find(word) != std::string::npos) return true;
    return false;
}

// Empty until a caller assigns through the reference. resetBatchState does not clear it, so an
// earlier scene stays until it is replaced.
std::shared_ptr<const render_output::ElementScene>& jobElementScene() {
    static std::shared_ptr<const render_output::ElementScene> scene;
    return scene;
}

}  // namespace batch
