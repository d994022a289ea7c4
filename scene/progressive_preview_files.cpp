// The preview files the helper publishes beside a preview scene, read in the background:
// preview-layers.bin (a colour per material layer), preview-emission.bin (emissive layers),
// and the two face files preview-faces.bin and preview-normals.bin, read incrementally up
// to the "faces" count of "preview-progress.json". The helper writes these files while they
// are read, so every read is positioned (never mapped) and a short read just waits for the
// next turn.

#include <algorithm>
#include <bit>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

#include "app/process/log_stream.h"
#include "scene/progressive_loader.h"
#include "scene/progressive_status.h"

namespace progressive {

namespace {

constexpr std::uint32_t kLayersMagic = 0x4C504750;    // "PGPL"
constexpr std::uint32_t kEmissionMagic = 0x45504750;  // "PGPE"
constexpr std::uint32_t kMaxEntries = 65535;
constexpr std::uint64_t kMaxFacesPerRead = 0x400000;
constexpr std::uint32_t kLayerMask = 0xFFFF;
constexpr std::uint32_t kRecordFlagMask = 0x38FF0000;
constexpr std::uint32_t kColouredEntry = 0x01000000;

// An open preview file, closed with its scope.
class PreviewFile {
public:
    explicit PreviewFile(const std::filesystem::path& path) : fd_(::open(path.c_str(), O_RDONLY | O_CLOEXEC)) {}
    ~PreviewFile() {
        if (fd_ >= 0) ::close(fd_);
    }
    PreviewFile(const PreviewFile&) = delete;
    PreviewFile& operator=(const PreviewFile&) = delete;
    // Reads exactly `bytes` at `offset`; false when the file is missing or shorter.
    bool readAt(void* destination, std::uint64_t bytes, std::uint64_t offset) const {
        if (fd_ < 0) return false;
        auto* out = static_cast<unsigned char*>(destination);
        while (bytes > 0) {
            const ssize_t n = ::pread(fd_, out, bytes, static_cast<off_t>(offset));
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) return false;
            out += n;
            offset += static_cast<std::uint64_t>(n);
            bytes -= static_cast<std::uint64_t>(n);
        }
        return true;
    }

private:
    int fd_;
};

// The 16-byte head of a table file: true when the magic matches and N is in range.
bool readTableHead(const PreviewFile& file, std::uint32_t magic, std::uint32_t& count) {
    std::uint32_t head[4];
    if (!file.readAt(head, sizeof head, 0) || head[0] != magic || head[2] > kMaxEntries) return false;
    count = head[2];
    return true;
}

// Bit 0 set, nothing but bits 0-3 and 7, and a finite radiance not below zero.
bool usableEmitter(std::uint32_t layer, std::uint32_t flags, const float radiance[3]) {
    if (layer < 1 || layer > kMaxEntries || (flags & 0xFFFFFF71u) != 1) return false;
    for (int c = 0; c < 3; ++c)
        if (!std::isfinite(radiance[c]) || radiance[c] < 0.0f) return false;
    return true;
}

double msSince(Clock::time_point start) {
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

}  // namespace

std::uint32_t Streams::slotOf(std::uint32_t faceWord) const {
    const std::uint32_t layer = faceWord & kLayerMask;
    const auto it = std::lower_bound(slotMap.begin(), slotMap.end(), layer,
                                     [](const auto& entry, std::uint32_t l) { return entry.first < l; });
    return it != slotMap.end() && it->first == layer ? it->second : 0;
}

bool Streams::readEmission(std::uint64_t version, std::vector<std::uint32_t>& newLayers, Batch& batch) {
    // 1. The whole table must be there.
    const PreviewFile file(folder / "preview-emission.bin");
    std::uint32_t count = 0;
    if (!readTableHead(file, kEmissionMagic, count)) return false;
    std::vector<std::uint32_t> entries(6 * static_cast<std::size_t>(count));
    if (!file.readAt(entries.data(), 24ull * count, 16)) return false;
    // 2. Slots from 2 upward, in the order the layers first appear.
    std::vector<EmissionSlotUpdate> updates;
    std::uint32_t beyondSlots = 0;
    for (std::uint32_t i = 0; i < count; ++i) {
        const std::uint32_t* e = &entries[6 * static_cast<std::size_t>(i)];
        EmissionSlotUpdate update;
        std::memcpy(update.radiance, e + 2, sizeof update.radiance);
        if (!usableEmitter(e[0], e[1], update.radiance)) continue;
        const auto it = std::lower_bound(slotMap.begin(), slotMap.end(), e[0],
                                         [](const auto& entry, std::uint32_t l) { return entry.first < l; });
        if (it != slotMap.end() && it->first == e[0]) {
            update.slot = it->second;
        } else if (slotMap.size() >= emissionSlots) {
            ++beyondSlots;
            continue;
        } else {
            update.slot = static_cast<std::uint32_t>(slotMap.size()) + 2;
            slotMap.insert(it, {e[0], update.slot});
            newLayers.push_back(e[0]);
        }
        update.flags = e[1];
        updates.push_back(update);
    }
    // 3-4.
    emissionVersion = version;
    log_stream::Line line("PROGRESSIVE EMISSION");
    line.field("emitters", updates.size())
        .raw(" slots=" + std::to_string(slotMap.size()) + "/" + std::to_string(emissionSlots))
        .field("new", newLayers.size());
    if (beyondSlots) line.field("beyond_slots", beyondSlots);
    line.write();
    if (!updates.empty()) {
        Patch patch;
        patch.slotUpdates = std::move(updates);
        batch.patches.push_back(std::move(patch));
    }
    return true;
}

Batch Streams::readNext() {
    // 1.
    const Clock::time_point start = Clock::now();
    Batch batch;
    const std::optional<nlohmann::json> progress = readPreparationJson(folder / "preview-progress.json");
    if (!progress) {
        batch.facesRead = facesRead;
        batch.readMs = msSince(start);
        return batch;
    }
    // 2. A new run starts over: every slot is freed and every face read again.
    const std::string newRun = jsonString(*progress, "run");
    if (newRun != run) {
        run = newRun;
        facesRead = layersVersion = emissionVersion = 0;
        if (!slotMap.empty()) {
            Patch reset;
            for (const auto& entry : slotMap) reset.slotUpdates.push_back(EmissionSlotUpdate{entry.second, {0, 0, 0}, 0});
            batch.patches.push_back(std::move(reset));
            slotMap.clear();
        }
    }
    // 3.
    const std::uint64_t faceCount = sceneColours.size();
    const std::uint64_t faceLimit = std::min(faceCount, jsonCounter(*progress, "faces"));
    // 4. The layer table, whole or not at all.
    bool layersChanged = false;
    const std::uint64_t layers = jsonCounter(*progress, "layers");
    if (layers != layersVersion) {
        const PreviewFile file(folder / "preview-layers.bin");
        std::uint32_t count = 0;
        if (readTableHead(file, kLayersMagic, count)) {
            std::vector<std::uint32_t> table(count);
            if (file.readAt(table.data(), 4ull * count, 16)) {
                layerColours = std::move(table);
                layersVersion = layers;
                layersChanged = true;
            }
        }
    }
    // 5.
    bool emissionChanged = false;
    std::vector<std::uint32_t> newLayers;
    const std::uint64_t emission = jsonCounter(*progress, "emission");
    if (emissionSlots > 0 && emission != emissionVersion) emissionChanged = readEmission(emission, newLayers, batch);
    // 6-7. The next faces, up to the limit of one read.
    const std::uint64_t t = facesRead;
    // A range that cannot be read whole is read again next time; the faces read before still
    // take this read's layer table and emitter slots.
    std::uint64_t n = t < faceLimit ? std::min(faceLimit - t, kMaxFacesPerRead) : 0;
    std::vector<std::uint32_t> normals;
    if (n > 0) {
        normals.resize(3 * n);
        const PreviewFile faces(folder / "preview-faces.bin");
        const PreviewFile normalFile(folder / "preview-normals.bin");
        if (!faces.readAt(faceWords.data() + t, 4 * n, 4 * t) || !normalFile.readAt(normals.data(), 12 * n, 12 * t)) {
            n = 0;
            normals.clear();
        }
    }
    // 8. Faces read before an emitter's layer got its slot take the slot now.
    if (!newLayers.empty() && t > 0) {
        std::sort(newLayers.begin(), newLayers.end());
        const auto isNew = [&](std::uint64_t f) {
            return std::binary_search(newLayers.begin(), newLayers.end(), faceWords[f] & kLayerMask);
        };
        std::uint64_t low = 0;
        while (low < t && !isNew(low)) ++low;
        if (low < t) {
            std::uint64_t high = t - 1;
            while (!isNew(high)) --high;
            Patch repatch;
            repatch.first = low;
            repatch.count = high - low + 1;
            repatch.records.assign(4 * repatch.count, 0u);
            for (std::uint64_t f = low; f <= high; ++f)
                repatch.records[4 * (f - low) + 3] = (faceWords[f] & kRecordFlagMask) | slotOf(faceWords[f]);
            batch.patches.push_back(std::move(repatch));
        }
    }
    // 9. Colours (of every face read when the layer table changed), then the new faces.
    if (n > 0 || layersChanged) {
        Patch colours;
        colours.first = layersChanged ? 0 : t;
        colours.count = t + n - colours.first;
        colours.colours.resize(colours.count);
        for (std::uint64_t f = colours.first; f < t + n; ++f) {
            const std::uint32_t layer = faceWords[f] & kLayerMask;
            const bool coloured = layer >= 1 && layer <= layerColours.size() && layerColours[layer - 1] >= kColouredEntry;
            colours.colours[f - colours.first] = coloured ? layerColours[layer - 1] & 0x00FFFFFF : sceneColours[f];
        }
        batch.patched = colours.count;
        if (colours.count > 0) batch.patches.push_back(std::move(colours));
        if (n > 0) {
            Patch facePatch;
            facePatch.first = t;
            facePatch.count = n;
            facePatch.records.assign(4 * n, 0u);
            for (std::uint64_t f = t; f < t + n; ++f)
                facePatch.records[4 * (f - t) + 3] = (faceWords[f] & kRecordFlagMask) | slotOf(faceWords[f]);
            facePatch.normals = std::move(normals);
            batch.patches.push_back(std::move(facePatch));
        }
        facesRead = t + n;
        batch.changed = true;
    } else {
        batch.changed = emissionChanged;
    }
    // 10.
    batch.facesRead = facesRead;
    batch.readMs = msSince(start);
    return batch;
}

}  // namespace progressive
