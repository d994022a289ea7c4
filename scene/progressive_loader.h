#pragma once
// The progressive loader: a scene opened while the preparation helper still works on it.
// The helper leaves a stripped scene (a preview with plain face colours, or an early scene
// without its last details), an attach file "progressive.json", a status file and, for a
// preview, the preview files with the real face colours, face records, normals and
// emitters. The loader is attached once after the scene loaded and polled from the studio
// loop: it patches the running preview in place, composes the status text and reports the
// early and the final scene once they are ready. Only the UI thread touches the loader; the
// preview files are read on a detached background thread that owns the `Streams` meanwhile.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <future>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

class Asset;
struct StudioProject;

namespace progressive {

using Clock = std::chrono::steady_clock;

// Words 4-7 of material row `slot` (at least 2): the radiance and the emission flags.
struct EmissionSlotUpdate {
    std::uint32_t slot = 0;
    float radiance[3] = {0, 0, 0};
    std::uint32_t flags = 0;
};

// Face data for [first, first + count), or slot updates only. Each array is empty or full length.
struct Patch {
    std::uint64_t first = 0;
    std::uint64_t count = 0;
    std::vector<std::uint32_t> colours;  // one word per face
    std::vector<std::uint32_t> records;  // four words per face (words 0-2 zero)
    std::vector<std::uint32_t> normals;  // three words per face
    std::vector<EmissionSlotUpdate> slotUpdates;
};

// One background read of the preview files.
struct Batch {
    bool changed = false;
    std::vector<Patch> patches;  // in the order they must be applied
    std::uint64_t facesRead = 0;
    std::uint64_t patched = 0;  // faces of this read's colour patch
    double readMs = 0;
};

// What the patches are applied to: the running renderer, seen through the studio. Both
// updates throw std::runtime_error when a range or slot lies outside the loaded preview.
class PatchTarget {
public:
    virtual ~PatchTarget() = default;
    virtual void updateFaces(std::uint64_t first, std::uint64_t count, const std::uint32_t* colours,
                             const std::uint32_t* records, const std::uint32_t* normals) = 0;
    virtual void updateEmission(std::span<const EmissionSlotUpdate> updates) = 0;
    // The renderer's count of accumulation blends, for the result line.
    virtual std::uint64_t blendCount() const = 0;
};

// The preview file state kept between reads (progressive_preview_files.cpp).
struct Streams {
    std::filesystem::path folder;
    std::vector<std::uint32_t> sceneColours;  // the colour a face keeps while its layer has none
    std::vector<std::uint32_t> faceWords;     // preview-faces.bin, read so far
    std::vector<std::uint32_t> layerColours;  // the last table of preview-layers.bin
    std::string run;
    std::uint64_t facesRead = 0;
    std::uint64_t layersVersion = 0;
    std::uint64_t emissionVersion = 0;
    std::uint32_t emissionSlots = 0;
    std::vector<std::pair<std::uint32_t, std::uint32_t>> slotMap;  // (layer, slot), sorted by layer

    // Reads what is new since the previous read; throws only on allocation and the like.
    Batch readNext();
    // Reads preview-emission.bin; false when it is not complete yet (read again next time).
    bool readEmission(std::uint64_t version, std::vector<std::uint32_t>& newLayers, Batch& batch);
    // The slot of a face word's layer, 0 when the layer has none.
    std::uint32_t slotOf(std::uint32_t faceWord) const;
};

// The result of one poll.
struct Report {
    std::optional<std::filesystem::path> finalProject;
    std::optional<std::filesystem::path> earlyProject;
    std::string statusText;
    int progress = -1;
    std::string failureText;
    std::uint64_t patched = 0;
};

struct Loader {
    bool attached = false;
    bool finalSeen = false;
    bool finished = false;
    bool earlyKind = false;
    bool earlyReported = false;
    std::filesystem::path folder;
    std::filesystem::path session;
    std::filesystem::path finalProject;
    std::filesystem::path resultMarker;
    std::filesystem::path statusFile;
    std::filesystem::path earlyProject;
    std::filesystem::path earlyReadyMarker;
    std::shared_ptr<Streams> streams;
    std::future<Batch> pendingRead;
    std::optional<Batch> pending;
    std::uint64_t patchIndex = 0;
    std::uint64_t patchOffset = 0;
    double uploadMs = 0;
    double maxStepMs = 0;
    std::uint32_t steps = 0;
    Clock::time_point spanStart{};
    std::uint64_t facesApplied = 0;
    Clock::time_point nextStatusCheck{};
    Clock::time_point nextRead{};
    std::string cachedText;
    int cachedProgress = -1;
    // The loop's clock (tests hand in their own); empty: the steady clock.
    std::function<Clock::time_point()> clock;

    // Attaches to the scene the session opened; true when the scene is loading progressively.
    bool attach(const StudioProject& project, const Asset& asset);
    // One bounded step: patches within the upload budget, and every 250 ms the markers, the
    // background read and the status.
    Report poll(PatchTarget& target);
    // Applies the pending batch's patches as far as the upload budget allows.
    void applyPendingPatches(PatchTarget& target, Report& report);

    Clock::time_point now() const { return clock ? clock() : Clock::now(); }
};

// The upload budget per poll in bytes from HALCYTE_PROGRESSIVE_UPLOAD_MB; none = no limit.
std::optional<std::uint64_t> uploadBudgetBytes();
// The budget for one value of the variable (unset: none given).
std::optional<std::uint64_t> uploadBudgetFromText(const std::optional<std::string>& value);

}  // namespace progressive
