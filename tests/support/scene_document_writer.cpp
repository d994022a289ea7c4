/*
 * Packs a scene folder into one package in a fixed order: header, project, scene files, filler,
 * manifest. Each asset passes through one lambda that writes it, lists it in the manifest and adds
 * its size to the total, so the three stay in step.
 */
#include "support/scene_document_writer.h"

#include "package/manifest.h"
#include "package/package_writer.h"
#include "storage/project_file.h"

#include <algorithm>
#include <fstream>
#include <iterator>
#include <vector>

namespace test_support {
namespace fs = std::filesystem;

std::uint64_t writeSceneDocument(const fs::path& target, const fs::path& sceneFolder, StudioProject project,
                                 const SceneDocumentOptions& options) {
    k4pkg::PackageManifest manifest;
    manifest.kind = options.kind;
    manifest.sourceSceneKey = options.sceneKey;
    manifest.project = "scene/project.pstudio";
    manifest.sourceScene = "scene/scene.pgr";
    k4pkg::PackageWriter writer = k4pkg::createPackageFile(target);
    writer.writeFileHeader(options.kind, "1.0");
    std::uint64_t total = 0;
    auto add = [&](const std::string& path, const std::string& bytes, const char* role) {
        manifest.files.push_back({path, bytes.size(), writer.addBytes(path, bytes, 0), 0, role});
        total += bytes.size();
    };
    // The project was passed by value, so the caller's copy keeps its scene path.
    project.scenePath = sceneFolder / "scene.pgr";
    add(manifest.project, storage::serializeStudioProject(project, sceneFolder / "project.pstudio"), "project");
    std::vector<fs::path> files;
    for (const auto& entry : fs::recursive_directory_iterator(sceneFolder))
        if (entry.is_regular_file()) files.push_back(entry.path());
    // Directory iteration has no specified order; sorting makes the package order repeatable.
    std::sort(files.begin(), files.end());
    for (const fs::path& file : files) {
        std::ifstream in(file, std::ios::binary);
        add("scene/" + fs::relative(file, sceneFolder).generic_string(),
            std::string(std::istreambuf_iterator<char>(in), {}), "asset");
    }
    // The filler in pieces of at most 64 MiB, so that a large document never sits in memory.
    constexpr std::uint64_t kPiece = 64ull << 20;
    // A request of 100 MiB gives filler-0 with 64 MiB and filler-1 with 36 MiB; zero gives none.
    for (std::uint64_t done = 0, n = 0; done < options.fillerBytes; done += kPiece, ++n) {
        std::string filler(std::min(kPiece, options.fillerBytes - done), '\0');
        // Marks one byte in every 4096 and shifts the marks by the piece number, so pieces differ:
        // offset 4096 holds 1 in piece 0 and 2 in piece 1.
        for (std::size_t i = 0; i < filler.size(); i += 4096) filler[i] = static_cast<char>(i / 4096 + n);
        add("scene/filler-" + std::to_string(n) + ".bin", filler, "asset");
    }
    // Written last because it lists every entry added before it; it neither lists itself nor
    // counts in the returned total.
    writer.addBytes("manifest.json", k4pkg::writeManifest(manifest), 0);
    writer.finish();
    return total;
}

}  // namespace test_support
