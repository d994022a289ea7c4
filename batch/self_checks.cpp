/*
 * Drives an already set up renderer through edits and reads its sample count after each one: one
 * more than before means the history went on, a count of 1 means it restarted. The steps of a
 * check build on the renderer state left by the step before, so their order matters. A failed
 * expectation throws, which also skips the steps and modes after it. The benchmark is the
 * exception: it times display updates and expects nothing.
 */
#include "batch/self_checks.h"

#include <algorithm>
#include <chrono>
#include <stdexcept>
#include <string>
#include <vector>

#include "app/process/log_stream.h"
#include "app/records/lighting_settings.h"
#include "app/records/post_file_lists.h"
#include "renderer/renderer.h"

namespace batch {

namespace fs = std::filesystem;
namespace lw = lighting::word;

namespace {

void expect(bool holds, const char* sentence) {
    if (!holds) throw std::runtime_error(sentence);
}

std::uint32_t samplesOf(const Renderer& r) { return r.frameState().accumulation.sampleCount; }

// The camera and the second argument stay the same on every call, so between two calls the
// lighting is the only argument that can differ. The checks count on each draw adding one sample.
void drawWith(BatchRun& run, const LightingSettings& lighting, std::uint32_t times) {
    for (std::uint32_t i = 0; i < times; ++i) run.renderer->draw(run.project.camera, Vec3f{0, 0, 0}, lighting);
}

// The displayed picture as a PNG beside the output.
void save(BatchRun& run, const char* suffix) {
    run.renderer->saveImageFile(suffixedOutput(run.outputPath, suffix), true);
}

// An aggregate filled by position in postConfigs; entries that stop early keep the defaults of the
// last two fields.
struct PostConfig {
    const char* name;
    LightingSettings lighting;
    int glareQuality = 0;  // 1: the final-quality glare path
    bool rebuildGlare = false;
};

// `lut` and `plate` are the floats returned when the files were registered; the lighting block
// refers to the files by these numbers.
std::vector<PostConfig> postConfigs(const LightingSettings& project, float lut, float plate) {
    LightingSettings grade = project;
    // The colour-grading block: shadow, midtone and highlight balance, hue, lightness and
    // two colour-mixer saturations.
    grade[lw::balanceShadowsBlue] = 0.3f;
    grade[lw::balanceMidtonesRed] = 0.4f;
    grade[lw::balanceHighlightsBlue] = -0.2f;
    grade[lw::gradeHue] = 8.0f;
    grade[lw::gradeLightness] = 0.05f;
    grade[lw::mixBlueSaturation] = -0.4f;
    grade[lw::mixOrangeSaturation] = 0.3f;
    // The variants are built from one another: `gradeLut` copies `grade`, `full` copies `gradeLut`
    // and `lensBloom` copies `lens`. A changed grading value therefore alters three
    // configurations: grade, grade+lut and full.
    LightingSettings gradeLut = grade;
    gradeLut[lw::lutPath] = lut;
    LightingSettings bloom = project;
    bloom[lw::bloomEnabled] = 1.0f;
    LightingSettings full = gradeLut;
    full[lw::bloomEnabled] = 1.0f;
    full[lw::glareEnabled] = 1.0f;
    full[lw::glareLength] = 1.0f;
    full[lw::glareSize] = 1.0f;
    full[lw::glareBlades] = 7.0f;
    full[lw::backplateMode] = 1.0f;
    full[lw::backplatePath] = plate;
    full[lw::vignetteAmount] = 0.2f;
    full[lw::chromaticAberration] = 0.3f;
    full[lw::sharpenAmount] = 0.3f;
    LightingSettings spikes = project;
    spikes[lw::glareEnabled] = 1.0f;
    spikes[lw::glareSize] = 1.0f;
    spikes[lw::glareBlades] = 6.0f;
    LightingSettings lens = project;
    lens[lw::glareEnabled] = 1.0f;
    lens[lw::glareIntensity] = 1.0f;
    lens[lw::glareSize] = 2.0f;
    LightingSettings lensBloom = lens;
    lensBloom[lw::bloomEnabled] = 1.0f;
    lensBloom[lw::glareLength] = 1.0f;
    // The lens lighting appears three times unchanged: as it is, with glare quality 1, and with
    // the glare angle changed on every call. Their timings differ by that path alone.
    return {{"classic", project},     {"grade", grade},   {"grade+lut", gradeLut},     {"bloom-classic", bloom},
            {"full", full},           {"spikes-legacy", spikes}, {"lens", lens},       {"lens-final", lens, 1},
            {"lens+bloom", lensBloom}, {"lens-rebuild", lens, 0, true}};
}

}  // namespace

fs::path suffixedOutput(const fs::path& output, const char* suffix) {
    // Only the last extension is dropped and the suffix brings its own: "out/frame.v2.png" with
    // "-post.png" becomes "out/frame.v2-post.png".
    return output.parent_path() / (output.stem().string() + suffix);
}

std::uint32_t postBenchmarkRepetitions(std::uint32_t samples) {
    // Integer division: 19 samples give 3 repetitions, 20 give 4 and 100 give 12. The minimum of 3
    // leaves at least one timed call per round, because the benchmark discards the first two.
    return samples / 10 < 2 ? 3 : samples / 10 + 2;
}

void verifyInstanceTransforms(BatchRun& run) {
    Renderer& r = *run.renderer;
    const std::uint32_t n = run.samples;
    const LightingSettings& lighting = run.project.lighting;
    // 1. The first transform moved along x, refitted in place.
    InstanceTransform moved = run.transforms.at(0);
    moved.worldFromObject[3] += 0.2f;
    r.applyInstanceTransforms({moved});
    // The explicit reset makes the saved picture hold only samples of the moved instance.
    r.resetAccumulation(false);
    drawWith(run, lighting, n);
    save(run, "-refit.png");
    // 2. The same batch again changes nothing.
    std::uint32_t s = samplesOf(r);
    r.applyInstanceTransforms({moved});
    drawWith(run, lighting, 1);
    expect(samplesOf(r) == s + 1, "Identical transform reset accumulation");
    // 3. The same instance twice is refused whole.
    InstanceTransform further = moved;
    // The two entries name one instance with different positions, so accepting the batch would
    // leave open which one counts.
    further.worldFromObject[3] += 1.0f;
    bool refused = false;
    try {
        r.applyInstanceTransforms({moved, further});
    } catch (const std::exception&) {
        refused = true;
    }
    expect(refused, "Duplicate transform accepted");
    // 4. ... and leaves the history alone.
    s = samplesOf(r);
    drawWith(run, lighting, 1);
    expect(samplesOf(r) == s + 1, "Rejected batch changed renderer history");
    // 5. Back to the file's transforms.
    r.applyInstanceTransforms(run.transforms);
    r.resetAccumulation(false);
    drawWith(run, lighting, n);
    save(run, "-restored.png");
    log_stream::writeLine(
        "TRANSFORM CHECK PASS: refit, identical update, atomic duplicate rejection and restoration.");
}

void runPostBenchmark(BatchRun& run) {
    Renderer& r = *run.renderer;
    // The assets folder lies beside the program's folder: "app/bin/render" leads to "app/assets".
    const fs::path assets = run.programPath.parent_path().parent_path() / "assets";
    const float lut = render_output::registerLutFile(assets / "looks" / "warm-interior.cube");
    const float plate = render_output::registerBackplateFile(assets / "brand" / "preview.png");
    const std::vector<PostConfig> configs = postConfigs(run.project.lighting, lut, plate);
    // The cast expects a positive count; runSelfChecks calls this function only then.
    const std::uint32_t reps = postBenchmarkRepetitions(static_cast<std::uint32_t>(run.options.postBenchmark));
    std::vector<std::vector<double>> times(configs.size());
    // Every round visits all configurations, so a slow drift in machine speed spreads over them
    // instead of falling on one.
    for (int round = 0; round < 10; ++round) {
        for (std::size_t c = 0; c < configs.size(); ++c) {
            const PostConfig& config = configs[c];
            for (std::uint32_t k = 0; k < reps; ++k) {
                LightingSettings l = config.lighting;
                // Consecutive calls must differ, because updatePostOnly skips an unchanged display
                // and the clock would then measure the skip. Odd calls get a slightly higher
                // exposure.
                if (k % 2 == 1) l[lw::exposure] += 0.001f;
                if (config.rebuildGlare) {
                    const int call = static_cast<int>(k);
                    // The angle moves one degree per call and wraps at 360, so the glare cannot be
                    // reused from the call before. From a base angle of 0, round 3 with call 5
                    // gives 305, and round 4 with call 5 gives 405 - 360 = 45.
                    l[lw::glareAngle] = static_cast<float>(
                        static_cast<int>(round * 100 + call + static_cast<int>(config.lighting[lw::glareAngle])) % 360);
                }
                r.setGlareQualityOverride(config.glareQuality);
                const auto start = std::chrono::high_resolution_clock::now();
                r.updatePostOnly(l);
                const double ms =
                    std::chrono::duration<double, std::milli>(std::chrono::high_resolution_clock::now() - start).count();
                // The first two calls after a change of configuration carry the cost of switching
                // and are not counted.
                if (k >= 2) times[c].push_back(ms);
            }
        }
    }
    for (std::size_t c = 0; c < configs.size(); ++c) {
        std::vector<double>& t = times[c];
        // Sorting makes the percentiles plain indices. With 12 repetitions there are 10 * 10 = 100
        // times, so the median is entry 50 and p10 entry 10; with 3 repetitions there are 10
        // times, entries 5 and 1.
        std::sort(t.begin(), t.end());
        log_stream::writeLine("POST BENCH config=" + std::string(configs[c].name) + " size=" +
                              std::to_string(r.width()) + "x" + std::to_string(r.height()) +
                              " median_ms=" + log_stream::formatDefault(t[t.size() / 2]) +
                              " p10_ms=" + log_stream::formatDefault(t[t.size() / 10]) +
                              " calls=" + std::to_string(t.size()));
    }
    // The renderer is shared with the post verification, so the display of the last configuration
    // must not stay on it.
    r.setGlareQualityOverride(-1);
    r.updatePostOnly(run.project.lighting);
}

void verifyPost(BatchRun& run) {
    Renderer& r = *run.renderer;
    // The steps below take s + 1 as the sign of a continued history, which needs a still camera
    // and room for further samples.
    expect(run.options.cameraMotion.empty() && run.samples < 1000000,
           "Post verification needs a static render below the sample limit");
    // 1. A colour-only edit of the project lighting.
    LightingSettings l = run.project.lighting;
    // The direction depends on the value so that the exposure changes in every case: 2.5 becomes
    // 3.0 and 2.6 becomes 2.1. The words set outright below may already hold these values in the
    // project.
    l[lw::exposure] += l[lw::exposure] > 2.5f ? -0.5f : 0.5f;
    l[lw::contrast] = 0.2f;
    l[lw::displayGamma] = 0.6f;
    l[lw::filmicEnabled] = 0;
    l[lw::whiteBalanceEnabled] = 1.0f;
    l[lw::whiteBalanceTemperature] = 4200;
    l[lw::whiteBalanceTint] = 0.25f;
    // 2. It refreshes the display and keeps the samples; the same edit again does nothing.
    const std::uint32_t s = samplesOf(r);
    // The three results are taken in this order before anything is judged: the count must be read
    // between the two updates, and the second update must see the display left by the first.
    const bool refreshed = r.updatePostOnly(l);
    const bool unchangedKept = samplesOf(r) == s;
    const bool again = r.updatePostOnly(l);
    expect(refreshed && unchangedKept && !again,
           "Post refresh changed sample history or failed to detect an unchanged display");
    save(run, "-post.png");
    // 3. The next frame with it continues the history.
    drawWith(run, l, 1);
    expect(samplesOf(r) == s + 1, "Color-only edit reset transport history");
    // 4. A transport edit restarts it.
    l[lw::sunIntensity] += l[lw::sunIntensity] > 2.8f ? -0.1f : 0.1f;
    drawWith(run, l, 1);
    expect(samplesOf(r) == 1, "Transport edit did not reset history");
    // 5. So does texture filtering; unchanged, it continues.
    l[lw::textureFiltering] = l[lw::textureFiltering] < 0.5f ? 1.0f : 0.0f;
    drawWith(run, l, 1);
    expect(samplesOf(r) == 1, "Texture filtering edit did not reset history");
    drawWith(run, l, 1);
    expect(samplesOf(r) == 2, "Unchanged filtering failed to continue history");
    log_stream::writeLine(
        "POST CHECK PASS: refresh preserves samples, unchanged refresh skipped, next color frame continues history, "
        "Sun/filtering edits reset, unchanged filtering continues.");
    // 7. Switching the real-time denoiser restarts the history; the same switch again keeps it.
    if (run.options.nrd) {
        // The first pass turns the denoiser off and expects a restart, so it must be on when this
        // loop begins: the count stands at 2, and a switch without effect would lead to 3. The
        // second off/on pair shows that the restart is repeatable.
        for (const bool on : {false, true, false, true}) {
            r.setNrdActive(on);
            // Directly after the switch no frame exists in the new mode, so a display-only update
            // has to decline by returning false.
            const bool refreshed = r.updatePostOnly(run.project.lighting);
            expect(r.isNrdActive() == on && !refreshed, "Denoiser switch used stale display history");
            drawWith(run, l, 1);
            expect(samplesOf(r) == 1, "Denoiser switch failed to reset transport");
            // Setting the mode it already has must not restart: the count goes from 1 to 2.
            r.setNrdActive(on);
            drawWith(run, l, 1);
            expect(samplesOf(r) == 2, "Unchanged denoiser reset transport");
            // Four passes share two file names, so the second pair writes to the names of the
            // first.
            save(run, on ? "-toggle-on.png" : "-toggle-off.png");
        }
        log_stream::writeLine(
            "NRD LIFECYCLE PASS: repeated off/on reset, stale refresh refused, unchanged mode preserves history.");
    }
    // 8. Without the denoiser, two independent restarts after the preview history.
    r.setNrdActive(false);
    // Both pictures come from the same edited lighting and three samples after a reset. Nothing is
    // compared here; the files are left for a comparison outside the program.
    for (const char* suffix : {"-hq-restart-a.png", "-hq-restart-b.png"}) {
        r.resetAccumulation(false);
        drawWith(run, l, 3);
        save(run, suffix);
    }
    log_stream::writeLine("HQ RESTART CAPTURES: compare independently restarted exports after preview history.");
}

// The post verification comes last because it ends with the denoiser off and its own edited
// lighting drawn, while the two modes before it put the file's transforms and the project's
// display back.
void runSelfChecks(BatchRun& run) {
    if (run.options.verifyInstanceTransforms) verifyInstanceTransforms(run);
    if (run.options.postBenchmark > 0) runPostBenchmark(run);
    if (run.options.verifyPost) verifyPost(run);
}

}  // namespace batch
