#include "support/progressive_fixture.h"

#include "support/process_driver.h"
#include "support/scene_folder_copy.h"
#include "support/scene_writer.h"

namespace fs = std::filesystem;

namespace test_support {

bool runProgressiveStandIn(const fs::path& folder, std::vector<std::string> args, std::string* error) {
    const fs::path script = fs::path(HALCYTE_SOURCE_DIR) / "tests" / "support" / "progressive_standin.py";
    // The script and folder go ahead of the caller's arguments, giving python3 script, folder,
    // then the command.
    args.insert(args.begin(), {script.string(), folder.string()});
    const ProcessResult r = runProcess("/usr/bin/python3", args);
    // Filled on success too, with whatever the script wrote to standard error. If python3 cannot
    // be started, runProcess throws instead.
    if (error) *error = r.err;
    return r.exitCode == 0;
}

fs::path writeSamplePreview(const fs::path& sample, const std::string& name, unsigned slots) {
    const fs::path folder = freshFolder(name);
    // All of these must exist in the sample, as copy_file throws on a missing source.
    for (const char* file : {"scene.pgr", "lights.bin", "environment.bin", "environment-alias.bin"})
        fs::copy_file(sample / file, folder / file);
    fs::copy_file(sample / "interior.pstudio", folder / "preview.pstudio");
    std::string stub = "PGPV";
    scene_writer::appendU32(stub, 2);
    scene_writer::appendU32(stub, slots);
    scene_writer::writeFile(folder / "materials.preview", stub);
    return folder;
}

fs::path copySampleScene(const fs::path& sample, const std::string& name) {
    const fs::path folder = freshFolder(name);
    copySceneFiles(sample, folder, [](const fs::path& file) { return file.extension() != ".pstudio"; });
    return folder;
}

}  // namespace test_support
