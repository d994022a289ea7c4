// Attaching the loader to the scene the studio opened: "progressive.json" beside the scene
// says where the helper's status, markers and final projects are.

#include <system_error>

#include "app/process/log_stream.h"
#include "app/records/studio_project.h"
#include "scene/asset.h"
#include "scene/progressive_loader.h"
#include "scene/progressive_status.h"

namespace progressive {

namespace {

constexpr const char* kAttachFile = "progressive.json";
constexpr const char* kFormat = "HalcyteProgressive";

std::filesystem::path sceneFolder(const std::filesystem::path& scenePath) {
    std::filesystem::path folder = scenePath.parent_path();
    if (folder.empty()) folder = ".";
    return folder;
}

}  // namespace

bool Loader::attach(const StudioProject& project, const Asset& asset) {
    // 1-2.
    std::function<Clock::time_point()> keptClock = std::move(clock);
    *this = Loader();
    clock = std::move(keptClock);
    folder = sceneFolder(project.scenePath);
    // 3. A complete scene without the attach file is not read at all.
    std::error_code ec;
    if (!asset.preview && !std::filesystem::exists(folder / kAttachFile, ec)) return false;
    // 4-5.
    const std::optional<nlohmann::json> file = readPreparationJson(folder / kAttachFile);
    if (!file || jsonString(*file, "format") != kFormat) return false;
    const std::string sessionText = jsonString(*file, "session");
    const std::string finalText = jsonString(*file, "final");
    const std::string resultText = jsonString(*file, "result");
    if (sessionText.empty() || finalText.empty() || resultText.empty()) return false;
    const std::string statusText = jsonString(*file, "status");
    if (asset.preview) {
        // 6. The preview files patch the asset's faces from their plain colours on.
        auto s = std::make_shared<Streams>();
        s->folder = folder;
        s->sceneColours = asset.faceColours;
        s->faceWords.assign(asset.faceColours.size(), 0u);
        s->emissionSlots = asset.previewEmissionSlots;
        streams = std::move(s);
        earlyProject = jsonString(*file, "early");
        earlyReadyMarker = jsonString(*file, "early_ready");
        log_stream::Line("PROGRESSIVE ATTACH").text("session", sessionText).field("faces", asset.faceColours.size()).write();
    } else {
        // 7. A complete scene attaches only as the early scene.
        if (jsonString(*file, "kind") != "early") return false;
        earlyKind = true;
        log_stream::Line("PROGRESSIVE EARLY ATTACH").text("session", sessionText).write();
    }
    session = sessionText;
    finalProject = finalText;
    resultMarker = resultText;
    statusFile = statusText;
    attached = true;
    return true;
}

}  // namespace progressive
