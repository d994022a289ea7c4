/*
 * Converts the render queue between JSON and RenderQueueEntry values, and output paths between the
 * project-relative form kept in the file and the full form used in memory. Reading and writing
 * both pass paths through resolveRenderQueuePath, so the same path rules and the same duplicate
 * test apply in both directions. Most bad values end in fail and so stop the whole queue; on
 * writing, a job whose camera cannot be sanitized is dropped with a warning instead. The state
 * overrides of a job are handled by readStateParts and writeStateParts.
 */
#include "platform/os/ascii_text.h"
#include "storage/project_json.h"

#include "app/process/switches.h"
#include "app/records/output_formats.h"
#include "package/relative_path.h"
#include "storage/path_text.h"

#include <cmath>
#include <set>
#include <stdexcept>

namespace storage {
namespace fs = std::filesystem;
namespace {

using namespace project_json;

// Measured with units(), not in bytes, by both the reader and the writer.
constexpr size_t kMaxJobNameUnits = 128;

// Applies to job outputs and to sequence paths alike. The three extra extensions are compared in
// lower case, so ".MP4" passes too.
bool isQueueExtension(const std::filesystem::path& path) {
    if (imageFormatFromExtension(path) != ImageFormat::Unknown) return true;
    const std::string extension = ascii_text::toLower(path.extension().string());
    return extension == ".mp4" || extension == ".mov" || extension == ".json";
}

// Only the exact value "0" switches to file system lookups. An unset switch or any other text
// keeps the purely textual comparison.
bool relativeThroughFileSystem() {
    const std::optional<std::string> value = switches::text("HALCYTE_PROJECT_LEXICAL_RELATIVE");
    return value && *value == "0";
}

}  // namespace

// Gives the path relative to the project's folder, or the path as it came when no relative form is
// found or the file system reports an error. Saving a path therefore does not fail on a file
// system error.
std::string projectRelativeText(const fs::path& path, const fs::path& projectPath) {
    if (path.empty()) return {};
    try {
        fs::path base, target;
        if (relativeThroughFileSystem()) {
            // This way follows symbolic links in the parts of the path that exist. The other
            // branch only tidies the text, so a linked folder keeps the name it was given.
            base = fs::weakly_canonical(fs::absolute(projectPath).parent_path());
            target = fs::weakly_canonical(fs::absolute(path));
        } else {
            base = fs::absolute(projectPath).lexically_normal().parent_path();
            target = fs::absolute(path).lexically_normal();
        }
        // Both paths must have been made absolute and tidied in the same way, or the common folder
        // would not be recognised.
        const fs::path relative = k4pkg::relativeProjectPath(target, base);
        if (!relative.empty()) return relative.string();
    } catch (const fs::filesystem_error&) {
    }
    return path.string();
}

// Returns a full, tidied path, or fails for text that is empty, too long, holds a NUL, has no file
// name ("renders/") or has an extension the queue does not take. Relative text counts from the
// project's folder and not from the current directory.
std::filesystem::path resolveRenderQueuePath(const std::filesystem::path& given, const std::filesystem::path& projectPath) {
    const std::string text = given.string();
    const size_t length = units(text);
    const std::filesystem::path path = pathFromText(text);
    if (length < 1 || length > 32767 || text.find('\0') != std::string::npos || path.filename().empty() ||
        !isQueueExtension(path)) {
        fail("Invalid render queue output path");
    }
    const std::filesystem::path joined =
        isAbsolutePathText(text) ? path : std::filesystem::absolute(projectPath).parent_path() / path;
    // Removes "." and ".." so that equal targets look equal to the duplicate tests: "a/../x.png"
    // and "x.png" give the same path.
    return joined.lexically_normal();
}

// Builds the queue in a local list and returns it only when every job has passed, so a single bad
// job means no queue at all.
std::vector<RenderQueueEntry> readRenderQueue(const Json& array, const std::filesystem::path& projectPath) {
    const Json::array_t& elements = asArray(array);
    if (elements.size() > kMaxRenderQueueEntries) fail("Too many render queue jobs");
    std::vector<RenderQueueEntry> queue;
    // Holds the lower-case form of each output. "A.png" and "a.png" in one folder therefore clash,
    // whatever the file system would make of them.
    std::set<std::string> outputs;
    for (const Json& element : elements) {
        asObject(element);
        RenderQueueEntry entry;
        entry.name = member(element, "name").get<std::string>();
        if (entry.name.empty() || units(entry.name) > kMaxJobNameUnits) fail("Invalid render job name");
        const double samples = asNumber(member(element, "samples"));
        // Checked as a double before the cast, so that a fraction or a number too big for 32 bits
        // is refused and not cut down.
        if (!isWhole(samples) || samples < 1 || samples > 1000000) fail("Invalid render job sample count");
        RenderJobSpec& job = entry.job;
        job.samples = static_cast<std::int32_t>(samples);
        job.output = resolveRenderQueuePath(member(element, "output").get<std::string>(), projectPath);
        if (!outputs.insert(ascii_text::toLower(job.output.string())).second) fail("Duplicate render queue output");
        job.overwrite = readBool(element, "overwrite", false);
        job.camera = readCameraValues(member(element, "camera"));
        job.lighting = readLightingObject(member(element, "lighting"));
        readOutputSize(element, job.width, job.height);
        // Up to 86400 is accepted. Zero is allowed as well, and the writer leaves it out.
        if (find(element, "timeLimit")) job.timeLimit = readBoundedNumber(element, "timeLimit", 0, 0, 86400);
        if (const Json* elements = find(element, "elements")) {
            const std::string text = elements->get<std::string>();
            try {
                job.elements = parseRenderElements(text);
            } catch (const std::exception&) {
                fail("Invalid render job elements");
            }
        }
        if (find(element, "upscaleFactor")) {
            const double factor = readBoundedNumber(element, "upscaleFactor", 0, 0, 4);
            // Zero is accepted beside the range 1.25 to 4, so 0 and 1.5 pass while 1.1 is refused.
            if (factor != 0 && factor < 1.25) fail("Invalid render job upscaleFactor");
            job.upscaleFactor = static_cast<float>(factor);
        }
        if (const Json* options = find(element, "outputOptions")) {
            const std::string text = options->get<std::string>();
            try {
                job.outputOptions = parseOutputOptions(text);
            } catch (const std::invalid_argument& error) {
                fail(std::string("Invalid render job output options: ") + error.what());
            }
        }
        if (const Json* region = find(element, "region")) {
            job.region = parseRegion(region->get<std::string>());
            if (!job.region) fail("Invalid render job region");
        }
        readStateParts(element, job);
        // The status is not taken from the file: each job that is read starts again as "Ready",
        // whatever happened to it before the save.
        entry.status = "Ready";
        if (const Json* sequence = find(element, "sequence")) {
            // Follows the same path rules as the output but takes no part in the duplicate test.
            entry.sequencePath = resolveRenderQueuePath(sequence->get<std::string>(), projectPath);
        }
        // Jobs are enabled unless the file says otherwise, which is why the writer stores this key
        // only when it is false.
        entry.enabled = readBool(element, "enabled", true);
        queue.push_back(std::move(entry));
    }
    return queue;
}

// Checks the jobs again by the reader's limits, so that an invalid queue fails on save and not
// when the project is next opened.
Json writeRenderQueue(const std::vector<RenderQueueEntry>& queue, const WriteContext& context) {
    if (queue.size() > kMaxRenderQueueEntries) fail("Too many render queue jobs");
    Json array = Json::array();
    std::set<std::string> outputs;
    for (const RenderQueueEntry& entry : queue) {
        const RenderJobSpec& job = entry.job;
        // This comes before the other checks, so a job dropped here neither fails the save nor
        // reserves its output name. A job with no camera at all is not dropped; it fails below.
        if (job.camera && !sanitizeCameraState(*job.camera)) {
            context.warnings.push_back("Render queue job \"" + entry.name + "\" was not saved: its camera is invalid.");
            continue;
        }
        // The negated comparisons in the check below also refuse NaN. A factor of 0 passes, as
        // does 1.25, but 1.1 does not.
        const size_t nameUnits = units(entry.name);
        // Beyond the listed checks, the time limit and upscale factor must be what the reader takes.
        if (nameUnits < 1 || nameUnits > kMaxJobNameUnits || !job.camera || !job.lighting || job.samples < 1 ||
            job.samples > 1000000 || !(job.timeLimit >= 0 && job.timeLimit <= 86400) ||
            !(job.upscaleFactor == 0.0f || (job.upscaleFactor >= 1.25f && job.upscaleFactor <= 4.0f))) {
            fail("Invalid render queue job");
        }
        // Resolved even if already absolute: this checks the path and gives the duplicate test the
        // same tidied form the reader uses.
        const std::filesystem::path output = resolveRenderQueuePath(job.output, context.projectPath);
        if (!outputs.insert(ascii_text::toLower(output.string())).second) fail("Duplicate render queue output");
        Json object = Json::object();
        object["name"] = entry.name;
        // The stored text is relative to the project's folder where possible, so a project can be
        // moved together with its outputs.
        object["output"] = projectRelativeText(output, context.projectPath);
        object["samples"] = job.samples;
        object["overwrite"] = job.overwrite;
        object["camera"] = writeCameraValues(*job.camera);
        object["lighting"] = writeLightingJson(*job.lighting);
        writeOutputSize(object, job.width, job.height);
        // From here on, members at their default are left out.
        if (job.timeLimit > 0) object["timeLimit"] = job.timeLimit;
        if (!job.elements.empty()) {
            const std::string text = formatRenderElementList(job.elements);
            if (!text.empty()) object["elements"] = text;
        }
        if (job.upscaleFactor > 0) object["upscaleFactor"] = number(job.upscaleFactor);
        if (!job.outputOptions.isDefault()) object["outputOptions"] = formatOutputOptions(job.outputOptions);
        if (job.region) object["region"] = formatRegionArgument(*job.region);
        writeStateParts(object, job);
        if (!entry.enabled) object["enabled"] = false;
        // An empty path means no sequence and must be skipped, because resolveRenderQueuePath
        // fails on empty text.
        if (!entry.sequencePath.empty()) {
            object["sequence"] = projectRelativeText(resolveRenderQueuePath(entry.sequencePath, context.projectPath),
                                                     context.projectPath);
        }
        array.push_back(std::move(object));
    }
    return array;
}

}  // namespace storage
