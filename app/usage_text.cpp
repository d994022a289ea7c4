#include "app/command_line.h"

#include "app/records/render_elements.h"

#include <ostream>

const char* const kShortUsageLine =
    "Usage: halcyte <project.pstudio | scene.pgr> [--offline | --live-port=N] (options before or after the path); "
    "halcyte --help for all options.";

namespace {

constexpr const char* kUsageLines[] = {
    "Halcyte viewer / batch renderer (halcyte). Errors from the command line go to stderr with a non-zero exit "
    "code; only the interactive viewer shows dialogs. Viewer options may come before or after the project path.",
    "halcyte --help | --warm-shaders | --export-player-package <project.pstudio> <out.halcyte | out folder> [options]",
    "halcyte cli <command> [args] [--json]   scriptable commands for agents and scripts: project inspection, renders, "
    "control of a running studio (halcyte cli commands --json lists them; docs/CLI.md)",
    "halcyte [--offline | --live-port=N]   (no file: the studio opens empty; File > Open, recent files, a dropped file "
    "or a Live Link \"switch\" open a scene)",
    "halcyte <scene.pgr | project.pstudio> [benchmark directory | --offline | --live-port=N]",
    "Live diagnostics: --live-port=N --live-capture=<new-directory> captures up to 600 acknowledged frames; adds "
    "readback/I/O overhead.",
    "Pixel oracle: --sample-sequence-start <1..1000000000>, one static ordinary batch frame only.",
    "halcyte --render <scene.pgr | project.pstudio> <output.png> <samples> [--profile <timings.csv> [--orbit | "
    "--move-tree | --camera-cut]] [--wavefront | --nrd | --nrd-raw] [--texture-filtering] [--emitter-nee "
    "[--transparent-shadows [--no-shadow-cull | --shadow-face-cull]] [--emitter-diagnostics counters.json]] "
    "[--linear-output <raw.pfm>] [--nrd-capture <directory>] [--frames <directory>] [--max-texture-size "
    "512|1024|2048|4096|8192] [--texture-streaming on|off] [--texture-budget <MB, 0 = Auto>]",
    "Motion quality reference: add --motion-reference-samples <1..1024> to a motion/profile/frames run without NRD "
    "or wavefront; at most 600 poses. Timings describe the last sample, not realtime cost.",
    "NRD diagnostics: --denoiser-frame-ms <0.1..1000> fixes the offline denoising clock; --no-temporal-resolve "
    "disables final AA for controlled comparison.",
    "Instance diagnostics: --instance-transforms <json> [--verify-instance-transforms], static ordinary/NRD only; not "
    "a host Live Link interface.",
    "Final path depth: the interactive default 3 renders as 8 (other values kept); --path-depth N forces N (1..8).",
    "--quality-level low|medium|high|ultra: that level's bounce budget (GI 1/2/3/4) unless the project types bounce "
    "limits.",
    "Final denoise: --oidn (OIDN on the linear history with averaged albedo/normal guides; not with "
    "--nrd/--wavefront/motion). --auto-exposure meters the final image. --fsr uses FSR 3 for --performance N --nrd "
    "frames.",
    "Final renders: --resolution WxH (16..8192; default project width/height or 1920x1080), --time-limit <seconds> "
    "(samples = maximum), --progress (PROGRESS lines), --serve (then render JSON frame requests from stdin), "
    "--sequence <frames.json> (<output> is the out_####.ext pattern). Output format by extension: .png, .jpg, .exr "
    "(linear, exposure applied); --linear-output accepts .pfm (raw history) or .exr.",
    "AI Upscale: --upscale-factor <1.25..4> (per axis; 0 = off) traces output/factor and reconstructs the output "
    "size (--output-size WxH = --resolution); --upscale-method auto|guided|lanczos|fsr|dlss-sr|dlss-rr, "
    "--upscale-guide-samples N, --upscale-temporal (docs/AI_UPSCALE.md).",
    "Render elements: --elements "
    "diffuse,lighting,gi,reflection,refraction,selfillum,normals,zdepth,alpha,objectid,materialid saves <output "
    "stem>.<element>.<ext> after the beauty (EXR for linear elements; docs/VIEW_MODES.md); also with --sequence / "
    "--serve.",
    "Output (docs/RENDER_OUTPUT.md): beauty format by extension .png .jpg .tif .exr .hdr .pfm .bmp .tga; --bit-depth "
    "8|16|32, --jpeg-quality 1..100, --exr-compression none|zips|zip, --multilayer-exr, --alpha "
    "straight|premultiplied, --save-noisy (with --oidn), --element-format auto|same|exr, --name-pattern "
    "\"<name>.<element>.<frame>\", --frame-padding 1..10, --video-codec h264|hevc|prores422|prores4444|none, "
    "--element-movies; or --output-options \"depth=16;exr=zip;...\".",
    "Path sampler (docs/NOISE.md): --sampler sobol|legacy (default sobol; legacy = the pre-NZ xorshift stream).",
    "Deep-vertex shadow budget (docs/INTERIOR_THROUGHPUT.md): --deep-nee 0..7 (one shadow ray per vertex after K "
    "scatters; 0 = off).",
    "Caustics (docs/CAUSTICS.md): --caustics off|low|medium|high (default: the project's Render settings > "
    "Caustics).",
    "Adaptive sampling / region (docs/ADAPTIVE_SAMPLING.md): --noise-threshold <0..1> (0 = off; samples = maximum), "
    "--adaptive-min-samples N (default 16), --sample-density (<stem>.sampledensity.png/.exr); --region "
    "x0,y0,x1,y1[,crop] (normalized frame rectangle; crop = output only the region). Not with --nrd / --wavefront / "
    "--upscale-factor.",
};

// What the program also takes that the lines above leave out.
constexpr const char* kMoreLines[] = {
    "",
    "Also taken:",
    "halcyte --serve-queue   the render queue's worker: reads one --render command line per line of standard input "
    "(\"quit\" or the end of input ends it) and answers QUEUE JOB END code=N seconds=S after each (docs/BATCH.md).",
    "halcyte --warm-shaders [--threads N]   fills the pipeline cache with every kernel pipeline; N workers, 1..64 (0 "
    "or none: chosen from the machine).",
    "More --render options: --light-cache (final frames use the light cache, a world-space cache of bounced light; "
    "not with caustics); --host-frames <file.json> (one host animation frame: deformed meshes, visibility and instance "
    "transforms, applied before the render); --live-snapshot <file> (recorded live edits replayed on the scene before "
    "the render); --lighting-preset <name> (Sunrise, Morning, Noon, Afternoon, Golden hour, Sunset, Blue hour, Night, "
    "Overcast, Cloudy); --cloud-style <name> (Fair-weather cumulus, Overcast, High cirrus, Sunset, Stratocumulus); "
    "--save-fallback (an output that cannot be written where asked goes to a fallback folder: "
    "$HALCYTE_RENDER_FALLBACK_DIR, else Pictures/Halcyte, the data folder's Renders, the temp folder); --stop-file "
    "<path> (the render stops early and saves once that file exists); --aux-output <stem> (with --oidn: the "
    "denoiser's guides as <stem>.albedo.pfm and <stem>.normal.pfm); --upscale-phases N (jitter phases of the fsr and "
    "dlss-sr upscalers, 1..256); --verify-post (self-check of the post pipeline after the render, with extra "
    "pictures beside the output); --post-benchmark N (times the post pipeline's configurations, N calls each, "
    "1..100000: POST BENCH lines).",
    "Sample parity: a render traces about 3/4 of the samples asked (64 -> 48, said on its SAMPLE PARITY line; not "
    "with --noise-threshold or --nrd); HALCYTE_SAMPLE_PARITY=0 traces them all.",
};

void printElementNames(std::ostream& out) {
    out << "Render element names for --elements (the key, or the label in quotes; letter case ignored):";
    for (std::uint32_t id = 1; id < kRenderElementCount; ++id) {
        const RenderElementInfo& info = renderElementInfo(id);
        out << (id == 1 ? " " : ", ") << info.key << " (\"" << info.label << "\")";
    }
    out << ".\n";
}

}  // namespace

void printUsage(std::ostream& out) {
    for (const char* line : kUsageLines) out << line << '\n';
}

void printHelp(std::ostream& out) {
    printUsage(out);
    for (const char* line : kMoreLines) out << line << '\n';
    printElementNames(out);
}
