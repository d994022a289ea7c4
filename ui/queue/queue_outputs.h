#pragma once
// The output files of queued renders: the Output field's text made a path, numbered and
// unique names beside a taken one, the file names of camera jobs, and the text of a canceled
// animation's kept frames. Output paths of two jobs are compared without regard to case.

#include "app/records/render_job.h"

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace render_queue {

// No job is left out of a comparison.
constexpr std::uint64_t kNoExcludedJob = ~std::uint64_t{0};

bool sameOutputPath(const std::filesystem::path& a, const std::filesystem::path& b);
// A job of the queue other than `excluded` writes `path`.
bool queueUsesOutput(const std::vector<RenderQueueEntry>& queue, const std::filesystem::path& path,
                     std::uint64_t excluded);

// The Output field's text as a path: blanks and control characters trimmed at both ends and
// one pair of surrounding double quotes removed (unless HALCYTE_OUTPUT_PATH_TRIM starts with
// '0'), a relative path joined onto `documentFolder`, made absolute and lexically normal.
// Empty text stays empty.
std::filesystem::path normalizeOutputPath(std::string_view field, const std::filesystem::path& documentFolder);

// The first "<stem>_001<ext>" ... "<stem>_99999<ext>" beside `path` that exists neither on
// disk nor as another queue job's output; `path` itself when all are taken.
std::filesystem::path numberedOutputPath(const std::filesystem::path& path, const std::vector<RenderQueueEntry>& queue,
                                         std::uint64_t excluded);

// `path` when no other job writes it (and, with `avoidFiles`, nothing exists there), else the
// first free "<stem> (n)<ext>", n = 2 .. 9998; "<stem> (9999)<ext>" when all are taken.
std::filesystem::path uniqueQueueOutputPath(std::filesystem::path path, const std::vector<RenderQueueEntry>& queue,
                                            std::uint64_t ignore, bool avoidFiles);

// A camera's name as part of a file name: "[Home]..." gives "Home"; brackets dropped,
// characters no file name takes become "_", outer blanks and trailing dots removed, at most
// 80 characters; "camera" when nothing is left.
std::string cameraFileNamePart(std::string_view cameraName);
// "<stem>-<camera><ext>" (then " (2)", " (3)"...) beside `base`, or, without a camera name,
// `base` itself, then "<stem>-1<ext>", "-2"...: the first that exists neither on disk nor as
// another job's output.
std::filesystem::path cameraJobOutputPath(const std::filesystem::path& base, const std::vector<RenderQueueEntry>& queue,
                                          std::uint64_t jobIndex, std::string_view cameraName);

// What a canceled animation's card says about the frames it kept.
std::string framesKeptText(std::uint32_t kept, std::uint32_t total, const std::filesystem::path& folder, bool resumable);

}  // namespace render_queue
