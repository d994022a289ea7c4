#pragma once
// Runs `halcyte cli …` as a process with its per-user folders inside the test tree, and
// builds fixture projects through the project file writer.

#include "app/records/studio_project.h"
#include "storage/project_file.h"
#include "support/process_driver.h"
#include "support/scene_writer.h"

#include <filesystem>
#include <fstream>
#include <map>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>

namespace cli_test {

struct CliRun {
    int exitCode = -1;
    std::string out;  // standard output: the answer
    std::string err;  // standard error without the start-up log lines
};

// The start-up (data locations, sweep) logs on standard error; those lines are not
// the command's own.
inline std::string withoutStartupLog(const std::string& err) {
    std::string kept;
    std::size_t start = 0;
    while (start < err.size()) {
        std::size_t end = err.find('\n', start);
        end = end == std::string::npos ? err.size() : end + 1;
        const std::string line = err.substr(start, end - start);
        if (line.rfind("DATA ", 0) != 0) kept += line;
        start = end;
    }
    return kept;
}

inline CliRun runCli(const std::vector<std::string>& words, const std::map<std::string, std::string>& env = {},
                     const std::string& workingDirectory = "") {
    static const std::string home = test_support::freshFolder("cli-home");
    test_support::ProcessOptions options;
    // A command that waits on the studio (`--wait`) lasts as long as the studio's render,
    // minutes on a busy two-core machine: the limit only stops a command that hangs.
    options.timeout = std::chrono::minutes(5);
    options.workingDirectory = workingDirectory;
    options.setEnv = {{"HOME", home}, {"XDG_CONFIG_HOME", home + "/config"}, {"XDG_DATA_HOME", home + "/data"},
                      {"XDG_CACHE_HOME", home + "/cache"}, {"XDG_STATE_HOME", home + "/state"}};
    for (const auto& [key, value] : env) options.setEnv[key] = value;
    options.unsetEnv = {"HALCYTE_CLI_STDOUT_RESULT_ONLY"};
    std::vector<std::string> args = {"cli"};
    args.insert(args.end(), words.begin(), words.end());
    const test_support::ProcessResult r = test_support::runProcess(test_support::halcyteBinary(), args, options);
    return {r.exitCode, r.out, withoutStartupLog(r.err)};
}

// The one JSON line of an answer.
inline nlohmann::json answer(const CliRun& run) { return nlohmann::json::parse(run.out); }

inline std::string joined(const std::vector<std::string>& words) {
    std::string line;
    for (const std::string& w : words) line += w + " ";
    return line;
}

inline void writeFile(const std::filesystem::path& path, const std::string& bytes) {
    std::filesystem::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << bytes;
}

// The whole file in one copy of its buffer (a file of /proc too, whose size reads 0); built a
// character at a time, the scene documents of some hundred megabytes took seconds each.
inline std::string readFile(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

// A project folder: "scene/scene.pgr" with the scene side files and the project file
// "<name>.pstudio" written by the project writer.
struct ProjectFixture {
    std::filesystem::path folder;
    std::filesystem::path project;
    std::filesystem::path scene;
};

inline ProjectFixture writeProject(const std::string& name, StudioProject record, bool withLightsBin = true) {
    ProjectFixture f;
    f.folder = test_support::freshFolder("cli-project-" + name);
    f.scene = f.folder / "scene" / "scene.pgr";
    // A scene the renderer reads, so that `project validate` finds it whole.
    scene_writer::writeScene(f.scene.parent_path(), scene_writer::makeCubeScene());
    if (!withLightsBin) std::filesystem::remove(f.folder / "scene" / "lights.bin");
    f.project = f.folder / (name + ".pstudio");
    record.scenePath = f.scene;
    storage::writeStudioProjectFile(f.project, record);
    return f;
}

// Rewrites members of a written project document (for values the writer would refuse).
inline void patchProject(const std::filesystem::path& project, const nlohmann::json& members) {
    nlohmann::json document = nlohmann::json::parse(readFile(project));
    document.merge_patch(members);
    writeFile(project, document.dump());
}

}  // namespace cli_test
