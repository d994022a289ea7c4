#pragma once
// How one render becomes files: the names of sequence frames and of element files beside a
// beauty image, the name pattern with its "<name>", "<element>" and "<frame>" tokens, the
// extension of a video, the retrying frame writer, the save fallback of the main output,
// the linear output, the auxiliary PFM images, the sample-density images of adaptive
// sampling and a forgiving JSON file reader.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "app/records/lighting_settings.h"
#include "app/records/output_options.h"

class Renderer;

namespace batch {

// The pattern with its tokens replaced (the frame zero-padded, "-" before a negative one,
// empty without a frame); one separator next to an empty token is dropped.
std::string expandNamePattern(std::string_view pattern, std::string_view name, std::string_view element,
                              std::optional<std::int64_t> frame, std::uint32_t padding);

// The frame's file from a sequence pattern: the last run of "#" (two or more, or one that
// ends the stem) takes the zero-padded frame number; without one "_####" is added.
std::filesystem::path sequenceFramePath(const std::filesystem::path& pattern, std::int64_t frame);

std::filesystem::path sequenceNamedOutputPath(const std::filesystem::path& pattern,
                                              const std::filesystem::path& framePath, std::int64_t frame,
                                              std::string_view element, std::string_view extension,
                                              const OutputOptions& options);

// An element file beside the beauty: "shot.normals.exr", or the naming pattern's name.
std::filesystem::path namedElementPath(const std::filesystem::path& output, std::string_view element,
                                       std::string_view extension, const OutputOptions& options);

// ".mov" for the ProRes codecs, ".mp4" for the others.
std::string videoExtensionForCodec(VideoCodec codec);

// Waits between write attempts; tests hand in their own.
using SleepFunction = std::function<void(std::chrono::milliseconds)>;
// Writes through `writer` (folders created first), trying four times with waits of 400, 800
// and 1200 ms and a "FRAME WRITE RETRY n <path> reason=" line before each wait. A lost
// device is raised at once; a full disk at the last attempt says so with the path.
void writeFrameWithRetry(const std::filesystem::path& path,
                         const std::function<void(const std::filesystem::path&)>& writer,
                         const SleepFunction& sleep = {});

// The fallback reports of the main output: "OUTPUT FALLBACK requested= saved= reason=" on
// standard output and the "Halcyte: the render could not be saved to …" sentence on
// standard error.
void reportOutputFallback(const std::filesystem::path& requested, const std::filesystem::path& saved,
                          std::string_view reason);

// The linear output beside a frame: a name ending in ".exr" (any case) gets the linear image
// times 2^exposure as an EXR, any other name the raw linear history as a PFM.
void saveLinearOutput(Renderer& renderer, const std::filesystem::path& path, const LightingSettings& lighting);

// An element (any output but the main image) through the save fallback: the wanted path,
// else a fallback folder with "ELEMENT FALLBACK requested= saved= reason=". When no place
// takes it, "ELEMENT FAILED <path> reason=" and an empty path: that element is lost, the
// render goes on.
std::filesystem::path saveElementWithFallback(const std::filesystem::path& requested,
                                              const std::function<void(const std::filesystem::path&)>& writer,
                                              const std::vector<std::filesystem::path>& fallbackFolders);

// An RGB PFM from four floats per pixel (row-major from the top), committed by rename.
void writeAuxiliaryPfm(const std::filesystem::path& path, const std::vector<float>& pixels, std::int32_t width,
                       std::int32_t height);

// With adaptive sampling active: "<stem>.sampledensity.png" (a colour ramp of the per-pixel
// samples) and "<stem>.sampledensity.exr" (the counts) beside the output, then
// "ELEMENT SAVED sampledensity samples=N <png path>".
void saveSampleDensity(Renderer& renderer, std::uint32_t maxSamples, const std::filesystem::path& output);

// The JSON object in the file (at most 1 GiB), empty on any failure.
nlohmann::json tryReadJsonFile(const std::filesystem::path& path);

}  // namespace batch
