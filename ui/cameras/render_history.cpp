/*
 * Keeps finished renders in a folder: a PNG and a thumbnail for each entry, and a JSON index that
 * lists them newest first. Adding an entry reads the index, picks a free id, converts the render
 * to display values, writes both pictures, trims the list, writes the index and last deletes the
 * files of trimmed entries. That order matters, because the index should name files that exist.
 * Pictures and index are written to a temporary path and then committed.
 */
#include "ui/cameras/render_history.h"
#include "ui/cameras/render_history_entry.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <ctime>
#include <fstream>
#include <iterator>
#include <nlohmann/json.hpp>
#include <stdexcept>
#include <system_error>

#include "app/process/switches.h"
#include "image/exr.h"
#include "image/imaging_codecs.h"
#include "image/pfm.h"
#include "image/radiance_hdr.h"
#include "image/tga.h"
#include "storage/pending_output.h"

namespace cameras {
namespace {

namespace fs = std::filesystem;
using Json = nlohmann::json;

constexpr const char* kHistoryFile = "history.json";

struct LocalTime {
    std::tm tm{};
    unsigned milliseconds = 0;
};

// Seconds and milliseconds come from one reading of the clock, so they belong to the same moment.
LocalTime localNow() {
    const auto now = std::chrono::system_clock::now();
    const std::time_t seconds = std::chrono::system_clock::to_time_t(now);
    LocalTime result;
    localtime_r(&seconds, &result.tm);
    result.milliseconds = static_cast<unsigned>(
        std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count() % 1000);
    return result;
}

std::string createdText(const LocalTime& t) {
    char text[40];
    std::snprintf(text, sizeof text, "%04u-%02u-%02u %02u:%02u:%02u", unsigned(t.tm.tm_year + 1900),
                  unsigned(t.tm.tm_mon + 1), unsigned(t.tm.tm_mday), unsigned(t.tm.tm_hour), unsigned(t.tm.tm_min),
                  unsigned(t.tm.tm_sec));
    return text;
}

void createFolder(const fs::path& folder) {
    std::error_code error;
    fs::create_directories(folder, error);
    // A folder that already exists sets no error, so this throws just for a folder that could not
    // be made.
    if (error) throw fs::filesystem_error("create_directories", folder, error);
}

std::uint32_t wholeNumber(double value) {
    // Written as a negated comparison so that NaN gives 0, as negative numbers do. Fractions are
    // cut, 12.9 to 12, and large values stop at the 32-bit maximum, since converting them directly
    // would be undefined.
    if (!(value > 0)) return 0;
    return value >= 4294967295.0 ? 4294967295u : static_cast<std::uint32_t>(value);
}

// Makes one value fit for an 8-bit picture. Linear input gets the sRGB curve, so 0.5 becomes about
// 0.735; values above 1 are cut to 1, and NaN or infinity becomes 0.
float toDisplay(float v, bool linear) {
    if (!std::isfinite(v)) v = 0;
    if (linear) v = v <= 0.0031308f ? 12.92f * v : 1.055f * std::pow(std::max(v, 0.0f), 1.0f / 2.4f) - 0.055f;
    return std::clamp(v, 0.0f, 1.0f);
}

FloatImage threeChannels(const FloatImage& source, bool linear) {
    FloatImage out;
    out.width = source.width;
    out.height = source.height;
    out.channels = 3;
    const std::size_t count = std::size_t(source.width) * source.height;
    out.pixels.resize(count * 3);
    const std::uint32_t c = source.channels;
    for (std::size_t i = 0; i < count; ++i) {
        for (std::uint32_t k = 0; k < 3; ++k) {
            // Images with one or two channels repeat their first channel in red, green and blue; a
            // fourth channel is dropped.
            const float v = c >= 3 ? source.pixels[i * c + k] : source.pixels[i * c];
            out.pixels[i * 3 + k] = toDisplay(v, linear);
        }
    }
    return out;
}

FloatImage exrAsImage(const fs::path& path) {
    const ExrImage exr = readExr(path);
    const std::vector<float>* planes[3] = {exr.channel("R"), exr.channel("G"), exr.channel("B")};
    // Unless all three colour planes are there, the picture is taken from Y, with the three
    // pointers sharing that one plane. A file with R and G but neither B nor Y therefore throws.
    if (!planes[0] || !planes[1] || !planes[2]) {
        const std::vector<float>* y = exr.channel("Y");
        if (!y) throw std::runtime_error("EXR without R, G, B or Y");
        planes[0] = planes[1] = planes[2] = y;
    }
    FloatImage image;
    image.width = exr.width;
    image.height = exr.height;
    image.channels = 3;
    const std::size_t count = std::size_t(exr.width) * exr.height;
    image.pixels.resize(count * 3);
    // EXR planes lie one after another, while the image wants the three values of a pixel side by
    // side.
    for (std::size_t i = 0; i < count; ++i)
        for (int k = 0; k < 3; ++k) image.pixels[i * 3 + k] = (*planes[k])[i];
    return image;
}

Json entryJson(const RenderHistoryEntry& e) {
    Json o = Json::object();
    o["id"] = e.id;
    o["created"] = e.created;
    o["image"] = e.image;
    o["thumbnail"] = e.thumbnail;
    o["output"] = e.output;
    o["camera"] = e.camera;
    o["settings"] = e.settings;
    o["seconds"] = e.seconds;
    o["samples"] = e.samples;
    o["samplesMean"] = e.samplesMean;
    o["width"] = e.width;
    o["height"] = e.height;
    // Written just for kept entries; the reader leaves the member at its default when it is
    // absent.
    if (e.kept) o["kept"] = true;
    return o;
}

// Encodes to the temporary path first. If the encoder throws, the commit is not reached and an
// existing target is not replaced.
void writePngSafely(const fs::path& target, const FloatImage& image) {
    PendingOutput out(target, true);
    writePng(out.temporaryPath(), image, 8);
    out.commit();
}

}  // namespace

fs::path renderHistoryFolder(const fs::path& scenePath) {
    if (const char* value = std::getenv("HALCYTE_HISTORY_DIR")) {
        const std::string text(value);
        // An empty value, or one of 260 characters or more, is passed over and the folder beside
        // the scene is used.
        if (!text.empty() && text.size() < 260) return fs::path(text);
    }
    const fs::path parent = scenePath.parent_path();
    // A scene path without a folder part, such as a bare file name or an empty path, uses the
    // current directory.
    if (parent.empty()) return fs::current_path() / "halcyte-history";
    return parent / "halcyte-history";
}

std::vector<RenderHistoryEntry> readRenderHistory(const fs::path& folder) {
    std::ifstream in(folder / kHistoryFile, std::ios::binary);
    if (!in) return {};
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // Parsing without exceptions yields a discarded value for broken text, so a damaged index
    // reads as an empty history, like a missing one.
    const Json root = Json::parse(text, nullptr, false);
    if (root.is_discarded() || !root.is_object()) return {};
    std::vector<RenderHistoryEntry> entries;
    const auto list = root.find("entries");
    if (list == root.end()) return entries;
    // Unlike broken text this throws, which also stops addRenderHistoryEntry before it writes a
    // picture or replaces the index.
    if (!list->is_array()) throw std::runtime_error("Render history entries are not a list");
    for (const Json& item : *list) {
        if (!item.is_object()) continue;
        RenderHistoryEntry e;
        e.id = historyTextOrEmpty(item, "id");
        e.created = historyTextOrEmpty(item, "created");
        e.image = historyTextOrEmpty(item, "image");
        e.thumbnail = historyTextOrEmpty(item, "thumbnail");
        e.output = historyTextOrEmpty(item, "output");
        e.camera = historyTextOrEmpty(item, "camera");
        e.settings = historyTextOrEmpty(item, "settings");
        e.seconds = historyNumberOrZero(item, "seconds");
        e.samples = wholeNumber(historyNumberOrZero(item, "samples"));
        e.samplesMean = historyNumberOrZero(item, "samplesMean");
        e.width = wholeNumber(historyNumberOrZero(item, "width"));
        e.height = wholeNumber(historyNumberOrZero(item, "height"));
        if (const auto kept = item.find("kept"); kept != item.end()) {
            // Reading an unclear value as not kept would let a later trim delete the entry's
            // files, so the whole read fails instead.
            if (!kept->is_boolean()) throw std::runtime_error("Render history member kept is not true or false");
            e.kept = kept->get<bool>();
        }
        // The index can be written by others: an entry whose image or thumbnail is not a plain
        // name inside the folder could lead the viewer or a deletion elsewhere, and is skipped.
        if (e.id.empty() || !isBareFileName(e.image) || !isBareFileName(e.thumbnail)) continue;
        entries.push_back(std::move(e));
    }
    return entries;
}

void writeRenderHistory(const fs::path& folder, const std::vector<RenderHistoryEntry>& entries) {
    createFolder(folder);
    Json root = Json::object();
    root["format"] = "HalcyteRenderHistory";
    root["version"] = 1;
    Json list = Json::array();
    for (const RenderHistoryEntry& e : entries) list.push_back(entryJson(e));
    root["entries"] = std::move(list);
    // The whole text is built before the output is opened. A string that is not valid UTF-8 makes
    // dump throw here, with the old index untouched.
    const std::string text = root.dump(1);
    PendingOutput out(folder / kHistoryFile, true);
    {
        std::ofstream file(out.temporaryPath(), std::ios::binary | std::ios::trunc);
        file.write(text.data(), static_cast<std::streamsize>(text.size()));
        // Closing flushes the last bytes, so the stream is tested after it; an earlier test could
        // miss a full disk. The stream is also shut before the commit.
        file.close();
        if (!file) throw std::runtime_error("Cannot write the render history");
    }
    out.commit();
}

RenderHistoryEntry addRenderHistoryEntry(const fs::path& folder, const fs::path& imagePath, RenderHistoryEntry entry,
                                         std::uint32_t maximum) {
    createFolder(folder);
    std::vector<RenderHistoryEntry> entries = readRenderHistory(folder);
    // The id must be free in the list just read, because both file names are made from it and an
    // id in use would overwrite another entry's pictures.
    entry.id = newRenderHistoryId(entries);
    if (entry.created.empty()) entry.created = createdText(localNow());
    // Loaded before anything is written, so an unreadable render leaves the pictures and the index
    // as they were.
    const FloatImage image = loadHistoryImage(imagePath);
    entry.width = image.width;
    entry.height = image.height;
    entry.image = entry.id + ".png";
    entry.thumbnail = entry.id + ".thumb.png";
    writePngSafely(folder / entry.image, image);
    writePngSafely(folder / entry.thumbnail, makeHistoryThumbnail(image));
    // Without a mean of its own, the entry takes its sample count as the mean.
    if (entry.samplesMean <= 0) entry.samplesMean = entry.samples;
    // New entries go to the front, which is what lets the trim treat the back of the list as the
    // oldest.
    entries.insert(entries.begin(), entry);
    const std::vector<RenderHistoryEntry> removed = trimRenderHistory(entries, maximum);
    // The list goes first: when it cannot be written, the old one still names files that exist.
    writeRenderHistory(folder, entries);
    for (const RenderHistoryEntry& gone : removed) deleteRenderHistoryFiles(folder, gone);
    return entry;
}

void deleteRenderHistoryFiles(const fs::path& folder, const RenderHistoryEntry& entry) {
    // Errors are dropped on purpose of the call form: a file that is already gone or cannot be
    // removed does not throw, and the other one is still tried.
    std::error_code ignored;
    // The index can be written by others: only plain names inside the folder are removed.
    if (isBareFileName(entry.image)) fs::remove(folder / entry.image, ignored);
    if (isBareFileName(entry.thumbnail)) fs::remove(folder / entry.thumbnail, ignored);
}

// The extension picks both the reader and the meaning of the values: EXR, HDR and PFM are taken as
// linear light and get the display curve, while TGA and the rest are taken as display values
// already.
FloatImage loadHistoryImage(const fs::path& path) {
    const std::string extension = lowerCaseExtension(path);
    if (extension == ".exr") return threeChannels(exrAsImage(path), true);
    if (extension == ".hdr") return threeChannels(readHdr(path), true);
    if (extension == ".pfm") return threeChannels(readPfm(path), true);
    if (extension == ".tga") return threeChannels(readTga(path), false);
    return threeChannels(readImageWic(path), false);
}

FloatImage makeHistoryThumbnail(const FloatImage& image) {
    const std::uint32_t W = image.width, H = image.height, c = image.channels;
    // A picture narrower than the thumbnail width keeps its own width, so nothing is enlarged.
    const std::uint32_t w = std::min(W, kHistoryThumbnailWidth);
    // The height keeps the proportions: 1920 × 1080 at a width of 320 gives 180. The minimum of 1
    // keeps very wide, low pictures from ending with no rows.
    const std::uint32_t h = std::max<std::uint32_t>(
        1, static_cast<std::uint32_t>(std::llround(double(H) * w / std::max<std::uint32_t>(W, 1))));
    FloatImage out;
    out.width = w;
    out.height = h;
    out.channels = c;
    out.pixels.resize(std::size_t(w) * h * c);
    // Gives the source pixels, from a up to but not including b, that output pixel k covers. Ten
    // pixels shrunk to four give 0..2, 2..5, 5..7 and 7..10, without gaps or overlap. The products
    // are 64-bit because they can exceed 32 bits, and b is at least a + 1 so the average below
    // never divides by zero.
    auto span = [](std::uint32_t k, std::uint32_t from, std::uint32_t to, std::uint32_t& a, std::uint32_t& b) {
        a = static_cast<std::uint32_t>(std::uint64_t(k) * from / to);
        b = std::max(a + 1, static_cast<std::uint32_t>(std::uint64_t(k + 1) * from / to));
    };
    // Summed in double, since adding many floats one by one would lose small values. The buffer is
    // shared by all output pixels and must be cleared for each.
    std::vector<double> sum(c);
    for (std::uint32_t i = 0; i < h; ++i) {
        std::uint32_t y0, y1;
        span(i, H, h, y0, y1);
        for (std::uint32_t j = 0; j < w; ++j) {
            std::uint32_t x0, x1;
            span(j, W, w, x0, x1);
            std::fill(sum.begin(), sum.end(), 0.0);
            for (std::uint32_t y = y0; y < y1; ++y)
                for (std::uint32_t x = x0; x < x1; ++x)
                    for (std::uint32_t k = 0; k < c; ++k) sum[k] += image.pixels[(std::size_t(y) * W + x) * c + k];
            const double n = double(y1 - y0) * (x1 - x0);
            for (std::uint32_t k = 0; k < c; ++k)
                out.pixels[(std::size_t(i) * w + j) * c + k] = static_cast<float>(sum[k] / n);
        }
    }
    return out;
}

// Returns the base itself when it is free, else the first free one of base-1, base-2 and so on.
// The list is finite, so the search ends.
std::string renderHistoryIdFrom(const std::string& base, const std::vector<RenderHistoryEntry>& entries) {
    auto taken = [&](const std::string& id) {
        return std::any_of(entries.begin(), entries.end(), [&](const RenderHistoryEntry& e) { return e.id == id; });
    };
    if (!taken(base)) return base;
    for (unsigned n = 1;; ++n) {
        const std::string candidate = base + "-" + std::to_string(n);
        if (!taken(candidate)) return candidate;
    }
}

std::string newRenderHistoryId(const std::vector<RenderHistoryEntry>& entries) {
    const LocalTime t = localNow();
    char base[40];
    // Fixed widths with leading zeros make ids sort by local time as text, and there is no colon,
    // so the id can serve as a file name. The time 14:07:09 with 42 milliseconds ends the id in
    // "-140709-042".
    std::snprintf(base, sizeof base, "%04u%02u%02u-%02u%02u%02u-%03u", unsigned(t.tm.tm_year + 1900),
                  unsigned(t.tm.tm_mon + 1), unsigned(t.tm.tm_mday), unsigned(t.tm.tm_hour), unsigned(t.tm.tm_min),
                  unsigned(t.tm.tm_sec), t.milliseconds);
    return renderHistoryIdFrom(base, entries);
}

// Removes entries from the back until the list fits, and hands them over so the caller can delete
// their files after the index is written. Kept entries count towards the maximum but are passed
// over, so the list can stay longer than it.
std::vector<RenderHistoryEntry> trimRenderHistory(std::vector<RenderHistoryEntry>& entries, std::uint32_t maximum) {
    std::vector<RenderHistoryEntry> removed;
    // Walking down keeps the remaining indexes valid after an erase. With five entries, a maximum
    // of 3 and the last one kept, entries 3 and 2 go and 0, 1 and 4 stay.
    for (std::size_t i = entries.size(); i-- > 0 && entries.size() > maximum;) {
        if (entries[i].kept) continue;
        removed.push_back(std::move(entries[i]));
        entries.erase(entries.begin() + static_cast<std::ptrdiff_t>(i));
    }
    return removed;
}

std::string lowerCaseExtension(const fs::path& path) {
    std::string name = path.filename().string();
    // The name is cut at its first colon, so "a.png:b.exr" counts as ".png".
    if (const auto colon = name.find(':'); colon != std::string::npos) name.resize(colon);
    std::string extension = fs::path(name).extension().string();
    std::transform(extension.begin(), extension.end(), extension.begin(),
                   [](unsigned char ch) { return static_cast<char>(std::tolower(ch)); });
    return extension;
}

}  // namespace cameras
