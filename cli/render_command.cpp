// `render`: a final image of a project without a window. The batch render mode does the
// work in this process; this command turns its options into that mode's arguments, makes
// a temporary project when a saved camera is asked for, and reports where the image went.
#include "cli/cli_main.h"  // circle: cli_main runs this command, which answers through cli_main's helpers

#include "app/process/failure_note.h"
#include "cli/cli_json.h"
#include "storage/process_temp_folder.h"
#include "storage/project_file.h"

#include <cerrno>
#include <cstring>
#include <optional>
#include <stdexcept>
#include <sys/stat.h>
#include <unistd.h>

namespace cli_main {

namespace {

// What identifies the file at the output path, so that a file an earlier run left
// there is not reported as this render's image.
struct FileIdentity {
    dev_t device = 0;
    ino_t inode = 0;
    off_t size = 0;
    timespec modified{};
    bool regular = false;
};

std::optional<FileIdentity> identityOf(const std::filesystem::path& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return std::nullopt;
    return FileIdentity{st.st_dev, st.st_ino, st.st_size, st.st_mtim, S_ISREG(st.st_mode)};
}

bool sameIdentity(const FileIdentity& a, const FileIdentity& b) {
    return a.device == b.device && a.inode == b.inode && a.size == b.size && a.modified.tv_sec == b.modified.tv_sec &&
           a.modified.tv_nsec == b.modified.tv_nsec && a.regular == b.regular;
}

// Removes the scratch folder when the render is over, however it ended.
struct ScratchFolder {
    std::filesystem::path path;
    ~ScratchFolder() {
        if (path.empty()) return;
        std::error_code ignored;
        std::filesystem::remove_all(path, ignored);
    }
};

std::string optionOr(const cli_protocol::Parsed& parsed, const std::string& name, const std::string& fallback) {
    const auto found = parsed.options.find(name);
    return found == parsed.options.end() ? fallback : found->second;
}

}  // namespace

std::filesystem::path renderScratchFolder() {
    static const std::filesystem::path folder =
        storage::createProcessTempFolder() / ("halcyte-cli-" + std::to_string(::getpid()));
    return folder;
}

int renderProject(const cli_protocol::Parsed& parsed, const cli_protocol::Output& output, const CommandRunner& runner) {
    (void)runner;  // runSelf uses the dispatch that `run` kept
    std::filesystem::path projectPath = resolveProjectPath(parsed);
    const std::filesystem::path outputPath =
        std::filesystem::absolute(std::filesystem::path(parsed.positionals.at("output"))).lexically_normal();
    const std::string samples = optionOr(parsed, "samples", "256");
    int width = parsed.hasOption("width") ? parseOutputSize(parsed.options.at("width"), "width") : 0;
    int height = parsed.hasOption("height") ? parseOutputSize(parsed.options.at("height"), "height") : 0;
    if ((width == 0) != (height == 0)) throw Failure(kExitUsage, "bad_args", "give both --width and --height");

    ScratchFolder scratch;
    if (parsed.hasOption("camera")) {
        StudioProject project = loadProject(projectPath);
        applyNamedCamera(project, parsed.options.at("camera"));
        if (width == 0 && project.outputWidth != 0) {
            width = static_cast<int>(project.outputWidth);
            height = static_cast<int>(project.outputHeight);
        }
        // Made exclusively and private, inside this process's own temp folder.
        const std::filesystem::path folder = renderScratchFolder();
        if (::mkdir(folder.c_str(), 0700) != 0) {
            throw std::runtime_error("The render's scratch folder " + folder.string() +
                                     " could not be created: " + std::strerror(errno) + ".");
        }
        scratch.path = folder;
        projectPath = folder / "render.pstudio";
        std::vector<std::string> warnings;
        storage::writeStudioProjectFile(projectPath, project, warnings);
    }

    std::vector<std::string> args = {"--render", projectPath.string(), outputPath.string(), samples};
    if (width != 0) {
        args.push_back("--resolution");
        args.push_back(std::to_string(width) + "x" + std::to_string(height));
    }
    for (const char* name : {"quality-level", "time-limit", "sampler"}) {
        if (parsed.hasOption(name)) {
            args.push_back(std::string("--") + name);
            args.push_back(parsed.options.at(name));
        }
    }
    if (parsed.hasOption("oidn")) args.push_back("--oidn");
    if (parsed.hasOption("nrd")) args.push_back("--nrd");
    args.insert(args.end(), parsed.passthrough.begin(), parsed.passthrough.end());

    const std::optional<FileIdentity> before = identityOf(outputPath);
    failure_note::clear();
    const int code = runSelf(args, output.json);
    if (!scratch.path.empty()) {
        std::error_code ignored;
        std::filesystem::remove_all(scratch.path, ignored);
        scratch.path.clear();
    }
    const std::optional<FileIdentity> after = identityOf(outputPath);
    const bool saved = after && after->regular && (!before || !sameIdentity(*before, *after));

    if (code != 0) {
        // The sentence the render ended on, when it named one, says why.
        std::string message = "the render ended with exit code " + std::to_string(code);
        if (const std::string why = failure_note::last(); !why.empty()) message += ": " + why;
        return reportFailure(output, code, "failed", message);
    }
    return printResult(output, "{\"output\":" + cli_protocol::jsonQuotePath(outputPath) +
                                   ",\"saved\":" + (saved ? "true" : "false") + ",\"exitCode\":0}");
}

}  // namespace cli_main
