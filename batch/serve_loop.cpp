/*
 * Answers render requests read line by line from a descriptor, one frame at a time, until the
 * input ends, "quit" arrives, an interrupt comes or the GPU device is lost. LineReader cuts the
 * input into lines, serveFrameRequests trims them and turns exceptions into answer lines, and
 * serveOne builds and renders one frame. The batch project copy and the upscale plan are made once
 * before "SERVE READY" and shared by all requests.
 */
#include "batch/serve_loop.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <poll.h>
#include <stdexcept>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include "app/process/log_stream.h"
#include "batch/batch_interrupt.h"
#include "batch/batch_preparation.h"
#include "batch/batch_setup.h"
#include "batch/final_frame.h"
#include "batch/progress_reports.h"
#include "batch/sequence_frame.h"
#include "gpu/device_lost.h"
#include "gpu/gpu_result.h"
#include "renderer/renderer.h"
#include "scene/default_camera.h"
#include "storage/project_file.h"

namespace batch {

namespace fs = std::filesystem;
using Json = nlohmann::json;

namespace {

constexpr double kDefaultSamples = 256;
constexpr double kMaxSamples = 1000000;
constexpr std::size_t kReadChunk = 65536;

// Lets input with CR LF line ends work: "quit \r" still matches "quit". Tabs are kept.
std::string trimRight(std::string line) {
    while (!line.empty() && (line.back() == '\r' || line.back() == ' ')) line.pop_back();
    return line;
}

// One request: parse, build the frame over its base project, render and answer.
void serveOne(BatchRun& run, const StudioProject& batchProject, const UpscaleRun& upscale, const std::string& line) {
    const Json request = Json::parse(line);
    if (!request.is_object()) throw std::runtime_error("The request is not a JSON object");
    // Lives to the end of the function because base may refer to it while the frame is read.
    std::optional<StudioProject> loaded;
    if (request.contains("project")) {
        const fs::path path = fs::absolute(request["project"].get<std::string>());
        loaded = storage::loadStudioProject(path);
        // The request reuses the scene the run already holds, so its project must name the same
        // one. The files are compared, not the spelling of their paths.
        if (!fs::equivalent(loaded->scenePath, batchProject.scenePath))
            throw std::runtime_error("Frame project uses another scene cache");
        // A served project is set up for the final render as the command line's one is:
        // its lighting, and the default camera when it names none.
        adjustProjectLighting(*loaded, run.options);
        // The max keeps the aspect ratio from dividing by a zero height.
        const std::string framing = frameDefaultCamera(
            *loaded, run.framing,
            static_cast<float>(run.outputWidth) / static_cast<float>(std::max(run.outputHeight, 1u)));
        if (!framing.empty()) log_stream::writeLine(framing);
    }
    const StudioProject& base = loaded ? *loaded : batchProject;
    FinalFrame frame = readSequenceFrame(request, base, fs::current_path());
    if (frame.output.empty()) throw std::runtime_error("Frame request needs an output");
    const double samples = request.contains("samples") ? request["samples"].get<double>() : kDefaultSamples;
    // Checked as a double before the cast: 64 and 64.0 pass, while 0, 0.5 and 1000001 are refused.
    if (!std::isfinite(samples) || samples < 1 || samples > kMaxSamples || std::floor(samples) != samples)
        throw std::runtime_error("Invalid frame samples");
    frame.samples = static_cast<std::uint32_t>(samples);
    frame.timeLimit = request.contains("timeLimit") ? request["timeLimit"].get<double>() : 0.0;
    // The command line can switch auto exposure on but not off; elements and output options below
    // replace whatever the frame had.
    if (run.options.autoExposure) frame.autoExposure = true;
    frame.elements = run.options.elements;
    frame.outputOptions = run.options.outputOptions;
    // The clock starts after parsing and project loading, so the reported seconds leave those out.
    const auto start = std::chrono::steady_clock::now();
    const ProgressCallback progress = run.options.progress ? progressPrinter() : ProgressCallback{};
    const std::uint32_t n = renderFinalFrame(*run.renderer, frame, run.options.oidn, progress, {}, &upscale);
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    log_stream::writeLine("FRAME SAVED " + log_stream::escapeValue(frame.output.string()) +
                          " samples=" + std::to_string(n) + " seconds=" + log_stream::formatDefault(seconds));
}

}  // namespace

std::optional<std::string> LineReader::next() {
    for (;;) {
        // Tested before the buffer, so lines already read are not handed out after an interrupt.
        // The flag stays set, and every later call returns none too.
        if (interrupted_ || interruptArrived(interruptFd_)) {
            interrupted_ = true;
            return std::nullopt;
        }
        // One read may bring several lines; they are handed out one per call before the descriptor
        // is read again. For "a\nb" and then the end of input, the calls give "a", "b" and none.
        const std::size_t lf = buffer_.find('\n');
        if (lf != std::string::npos) {
            std::string line = buffer_.substr(0, lf);
            buffer_.erase(0, lf + 1);
            return line;
        }
        if (ended_) {
            if (buffer_.empty()) return std::nullopt;
            std::string line;
            line.swap(buffer_);
            return line;
        }
        // Wait for input or the interrupt, whichever comes first.
        if (interruptFd_ >= 0) {
            pollfd waits[2] = {{fd_, POLLIN, 0}, {interruptFd_, POLLIN, 0}};
            // After EINTR the revents are still 0, so the test below leads back to the interrupt
            // check at the top of the loop.
            if (::poll(waits, 2, -1) < 0 && errno != EINTR) {
                ended_ = true;
                continue;
            }
            // Only the interrupt descriptor woke the wait; reading now could block. A hang-up on
            // the input does set revents and goes on to the read, which then reports the end.
            if (waits[0].revents == 0) continue;
        }
        char chunk[kReadChunk];
        const ssize_t n = ::read(fd_, chunk, sizeof chunk);
        if (n > 0) buffer_.append(chunk, static_cast<std::size_t>(n));
        else if (n < 0 && errno == EINTR) continue;
        else ended_ = true;
    }
}

int serveFrameRequests(BatchRun& run, int inputFd, int interruptFd) {
    // Served frames start from the lighting before the crop; each frame is cropped once.
    StudioProject batchProject = run.project;
    batchProject.lighting = run.uncroppedLighting;
    // One upscale plan serves every request; a DLSS Ray Reconstruction render keeps its
    // state in it from frame to frame.
    const UpscaleRun upscale = planRunUpscale(run, run.options);
    log_stream::writeLine("SERVE READY");
    LineReader reader(inputFd, interruptFd);
    while (std::optional<std::string> raw = reader.next()) {
        const std::string line = trimRight(std::move(*raw));
        if (line.empty()) continue;
        // Returns at once; lines behind "quit" that are already buffered are dropped.
        if (line == "quit") return 0;
        try {
            serveOne(run, batchProject, upscale, line);
        } catch (const std::exception& e) {
            log_stream::writeLine("FRAME FAILED " + log_stream::escapeValue(e.what()));
            // A lost device fails every later request: end here so the parent starts a fresh child.
            if (dynamic_cast<const gpu::DeviceLost*>(&e) || gpu::takeDeviceLossRecord().lost)
                throw std::runtime_error("The GPU device was lost while serving frame requests.");
        }
    }
    // next() gives none both at the end of the input and on an interrupt; this flag tells them
    // apart.
    if (reader.interrupted()) throw std::runtime_error("Batch render interrupted");
    return 0;
}

}  // namespace batch
