#include "ui/queue/job_thumbnail.h"

#include "platform/os/file_replace.h"
#include "platform/os/text_case.h"
#include "ui/cameras/camera_lister_window.h"
#include "ui/image_bitmap.h"
#include "ui/queue/output_file_dates.h"
#include "ui/queue/queue_thumbnails.h"

#include <algorithm>
#include <exception>
#include <map>
#include <memory>

namespace render_queue {
namespace fs = std::filesystem;
namespace {

// One kept picture: the stamp of the source it was made from and the size it was made at.
// A source that failed to load is not tried again until its stamp changes.
struct Thumbnail {
    std::uint64_t stamp = 0;
    int width = 0, height = 0;
    bool tried = false;
    std::unique_ptr<wl::Bitmap> bitmap;
};

std::map<std::string, Thumbnail>& thumbnails() {
    static std::map<std::string, Thumbnail> cache;
    return cache;
}

// The entry under `key`, remade by `load` when the stamp or the size changed.
template <typename Load>
const wl::Bitmap* keptThumbnail(const std::string& key, std::uint64_t stamp, int width, int height, const Load& load) {
    Thumbnail& t = thumbnails()[key];
    if (!t.tried || t.stamp != stamp || t.width != width || t.height != height) {
        t = Thumbnail{stamp, width, height, true, nullptr};
        t.bitmap = load();
    }
    return t.bitmap.get();
}

// A box-filtered copy of `source` at width x height; null for an empty source.
std::unique_ptr<wl::Bitmap> shrink(std::unique_ptr<wl::Bitmap> source, int width, int height) {
    if (!source || source->width <= 0 || source->height <= 0) return nullptr;
    auto out = std::make_unique<wl::Bitmap>(width, height);
    const std::uint32_t* in = source->pixels();
    std::uint32_t* to = out->pixels();
    const int sw = source->width, sh = source->height, ss = source->stride(), ds = out->stride();
    for (int y = 0; y < height; ++y) {
        const int y0 = y * sh / height, y1 = std::max(y0 + 1, (y + 1) * sh / height);
        for (int x = 0; x < width; ++x) {
            const int x0 = x * sw / width, x1 = std::max(x0 + 1, (x + 1) * sw / width);
            std::uint64_t r = 0, g = 0, b = 0, n = 0;
            for (int yy = y0; yy < y1; yy += std::max(1, (y1 - y0) / 4)) {
                for (int xx = x0; xx < x1; xx += std::max(1, (x1 - x0) / 4)) {
                    const std::uint32_t p = in[yy * ss + xx];
                    r += (p >> 16) & 0xFF;
                    g += (p >> 8) & 0xFF;
                    b += p & 0xFF;
                    ++n;
                }
            }
            to[y * ds + x] = static_cast<std::uint32_t>(((r / n) << 16) | ((g / n) << 8) | (b / n));
        }
    }
    out->markDirty();
    return out;
}

bool isThumbnailOutput(const fs::path& output) {
    const std::string extension = output.extension().string();
    return std::any_of(std::begin(kThumbnailOutputExtensions), std::end(kThumbnailOutputExtensions),
                       [&](const char* e) { return extension == e; });
}

// The saved output as a picture: any of the image formats the imaging layer reads.
std::unique_ptr<wl::Bitmap> loadOutput(const fs::path& output) {
    try {
        const std::string bytes = os_files::readFileBytes(output);
        return bitmapFromEncodedImage(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size());
    } catch (const std::exception&) {
        return nullptr;
    }
}

// The output file's version: its size and write time mixed into one number.
std::uint64_t outputStamp(const OutputFileLook& file) {
    const auto written = static_cast<std::uint64_t>(file.written.time_since_epoch().count());
    return static_cast<std::uint64_t>(file.size) * 1000003u ^ written ^ 2u;
}

// FNV-1a of the bytes from its own offset basis, never 0.
std::uint64_t pngStamp(const std::vector<std::uint8_t>& png) {
    std::uint64_t hash = 0x14650fb0739d0383ull;
    for (const std::uint8_t byte : png) {
        hash ^= byte;
        hash *= 0x100000001b3ull;
    }
    return hash | 1u;
}

}  // namespace

const wl::Bitmap* pngThumbnail(const std::string& key, const std::vector<std::uint8_t>& png, int width, int height) {
    return keptThumbnail(key, pngStamp(png), width, height,
                         [&] { return shrink(cameras::decodeCardThumbnail(png), width, height); });
}

const wl::Bitmap* jobThumbnail(const RenderQueueEntry& entry, const std::vector<CameraBookmark>& savedCameras, int width,
                               int height) {
    if (width <= 0 || height <= 0) return nullptr;
    const fs::path& output = entry.job.output;
    const std::string key = text_case::lowerCase(output.string());
    if (entry.sequencePath.empty() && isThumbnailOutput(output)) {
        // Looked at under every status, so that the file is read again once the job changes
        // (rendered again, then saved).
        const std::optional<OutputFileLook> file = jobOutputFile(output, entry.status);
        if (file && entry.status == "Saved") {
            const wl::Bitmap* saved = keptThumbnail("out:" + key, outputStamp(*file), width, height,
                                                    [&] { return shrink(loadOutput(output), width, height); });
            if (saved) return saved;
        }
    }
    if (const CameraBookmark* camera = queueJobCamera(entry, savedCameras); camera && !camera->thumbnailPng.empty()) {
        if (const wl::Bitmap* card = pngThumbnail("card:" + key, camera->thumbnailPng, width, height)) return card;
    }
    if (const std::vector<std::uint8_t>* view = queueJobThumbnail(output)) return pngThumbnail("view:" + key, *view, width, height);
    return nullptr;
}

void forgetJobThumbnails() { thumbnails().clear(); }

}  // namespace render_queue
