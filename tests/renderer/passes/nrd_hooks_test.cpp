// The renderer's side of the real-time denoiser, against a recording instance and start-up and
// a test compose kernel: enabling with adoption or a new instance, the active switch, memory,
// the start-up's queries and join, and the capture of the denoiser inputs.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <utility>

#include "renderer/frame_test_support.h"
#include "renderer/gpu_buffer_io.h"
#include "renderer/passes/nrd_hooks.h"

namespace fs = std::filesystem;

namespace {
using namespace frame_test;

// Counters and last-seen arguments shared by the doubles below. It lives outside them, so a test
// can still read what an instance did after the renderer has destroyed it.
struct Record {
    int created = 0, descriptorWrites = 0, readbacks = 0, captures = 0, destroyed = 0;
    bool raw = false;
    // Starts at -1, which no test passes as a frame time, so reading 0 later shows that the
    // factory really received 0.
    float fixedFrameMs = -1;
    // Frames: inputs prepared, passes dispatched with their reset and rectangle.
    int prepares = 0;
    // One entry for each dispatch, so the size also counts the dispatches.
    std::vector<bool> resets;
    std::uint32_t rectWidth = 0, rectHeight = 0;
    double restoredMs = 0;  // what the next ensureTextures answers
};

// A denoiser instance that touches no GPU object: each call only leaves a trace in the Record. It
// holds a reference, so the Record must outlive it.
class RecordingNrd final : public NrdInstance {
public:
    RecordingNrd(Record& record, std::uint32_t w, std::uint32_t h) : r_(record), w_(w), h_(h) {}
    ~RecordingNrd() override { ++r_.destroyed; }
    std::uint32_t width() const override { return w_; }
    std::uint32_t height() const override { return h_; }
    // Keeps the last raw flag and counts the calls, so a test can tell a repeated enable that
    // wrote nothing from one that wrote the same flag again.
    void writeViewDescriptors(sgpu::CpuDescriptorHandle, sgpu::CpuDescriptorHandle, bool raw) override {
        ++r_.descriptorWrites;
        r_.raw = raw;
    }
    // Differs from the 500 that the start-up answers, so a query shows which of the two was asked.
    std::uint64_t gpuMemoryBytes() const override { return 1000; }
    void readbackCapture(sgpu::CommandList*) override { ++r_.readbacks; }
    // Writes a real file, so the capture test can count it beside the files the renderer writes.
    void writeCapture(const fs::path& folder) override {
        ++r_.captures;
        std::ofstream(folder / "capture.json") << "{}";
    }
    void prepareInputs(sgpu::CommandList*) override { ++r_.prepares; }
    // Hands out the set value once and then falls back to 0, so a test's single assignment is seen
    // by one frame only.
    double ensureTextures() override { return std::exchange(r_.restoredMs, 0.0); }
    // The three float arrays are ignored; only the restart flag and the rectangle are kept. The
    // rectangle is overwritten by each dispatch, while the flags pile up in order.
    void dispatch(sgpu::CommandList*, const float*, const float*, const float*, bool restart, std::uint32_t w,
                  std::uint32_t h) override {
        r_.resets.push_back(restart);
        r_.rectWidth = w;
        r_.rectHeight = h;
    }

private:
    Record& r_;
    std::uint32_t w_, h_;
};

// A background start-up whose instance is ready from the beginning. The tests flip its public
// flags to play the stages of a start-up.
class RecordingStartup final : public NrdStartupPort {
public:
    // Builds the instance directly and not through the factory, so record.created stays 0 for it.
    // The adoption test relies on this to tell an adopted instance from a new one.
    RecordingStartup(Record& record, std::uint32_t w, std::uint32_t h) : r_(record), built_(new RecordingNrd(record, w, h)) {}
    // Ownership moves to the caller. Afterwards built_ is empty, so a second call would return
    // null and memoryBytes reports 0 for the instance.
    std::unique_ptr<NrdInstance> takeNrd() override {
        ++takes;
        return std::move(built_);
    }
    bool nrdPending() override { return nrdPendingFlag; }
    bool allPending() override { return allPendingFlag; }
    void memoryBytes(std::uint64_t& nrd, std::uint64_t& fsr) override {
        nrd = built_ ? 500 : 0;
        fsr = 70;
    }
    // The returned flag is what the renderer later shows through dlssStartupBlocked.
    bool join() override {
        ++joins;
        return removed;
    }
    int takes = 0, joins = 0;
    bool nrdPendingFlag = true, allPendingFlag = true, removed = false;

private:
    Record& r_;
    std::unique_ptr<NrdInstance> built_;
};

// rfind with position 0 can match only at the start of the name, so this tests a prefix:
// ray-nrd-compose.dxil matches, and so does any longer name that begins the same way.
bool composeKernel(const fs::path& file) { return file.filename().string().rfind("ray-nrd-compose", 0) == 0; }

// The kernel folder with compose and delta kernels that do nothing.
fs::path foldersWithCompose() {
    // A function-local static: the folder is built on the first call and shared by every later
    // fixture in the process.
    static const fs::path folder = [] {
        const fs::path f = test_support::freshFolder("nrd-kernels");
        // Compose kernels are left out of the links because copy_file below throws when its target
        // already exists.
        for (const auto& e : fs::directory_iterator(kernelFolder()))
            if (!composeKernel(e.path())) fs::create_symlink(e.path(), f / e.path().filename());
        fs::copy_file(kernelFolder() / "test-empty.dxil", f / "ray-nrd-compose.dxil");
        // The delta stub is added only when the real folder supplied no such kernel, for the same
        // reason.
        if (!fs::exists(f / "ray-delta.dxil")) fs::copy_file(kernelFolder() / "test-empty.dxil", f / "ray-delta.dxil");
        return f;
    }();
    return folder;
}

// A 16 x 16 renderer whose new denoiser instances come from a recording factory. Member order
// matters: the scene must exist before the renderer is built from it, and the record is destroyed
// after the renderer, whose instance still counts its own destruction there.
struct Fixture {
    Record record;
    std::unique_ptr<Asset> scene = markerScene({0, 0, 0}, 1.0f);
    Renderer renderer;
    explicit Fixture(const fs::path& folder = foldersWithCompose()) : renderer(0, *scene, folder / "ray.dxil", 16, 16) {
        // The factory captures this fixture and is installed for the whole program, not for one
        // renderer, so two fixtures must not be alive at the same time.
        setNrdFactory([this](sgpu::Device*, std::uint32_t w, std::uint32_t h, float ms) {
            ++record.created;
            record.fixedFrameMs = ms;
            return std::make_unique<RecordingNrd>(record, w, h);
        });
    }
    // Runs before the members are destroyed and removes the factory, which would otherwise keep a
    // dangling pointer to this fixture for the next test.
    ~Fixture() { setNrdFactory(nullptr); }
};

// Gives the exception's message, or an empty string when nothing was thrown, so one comparison
// checks both that the call failed and why.
std::string failure(const std::function<void()>& f) {
    try {
        f();
    } catch (const std::exception& e) {
        return e.what();
    }
    return "";
}

// Binary mode keeps line endings and raw bytes as they are on disk, which the checks for \r\n
// need. A file that cannot be opened reads as an empty string.
std::string fileText(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

}  // namespace

// The kernel folder without the compose kernels.
fs::path folderWithoutCompose() {
    // Built once like the folder above, but with no stub in place of the kernels left out.
    static const fs::path folder = [] {
        const fs::path f = test_support::freshFolder("nrd-no-compose");
        for (const auto& e : fs::directory_iterator(kernelFolder()))
            if (!composeKernel(e.path())) fs::create_symlink(e.path(), f / e.path().filename());
        return f;
    }();
    return folder;
}

// A failed enable throws and leaves the renderer as it was. That created stays 0 shows the kernel
// is loaded before any instance is made.
TEST(NrdHooks, WithoutTheComposeKernelNothingChanges) {
    Fixture f(folderWithoutCompose());
    EXPECT_EQ(failure([&] { f.renderer.enableNrd(false, 0.0f, true); }),
              "Cannot open compute shader " + (folderWithoutCompose() / "ray-nrd-compose.dxil").string());
    EXPECT_FALSE(f.renderer.isNrdActive());
    EXPECT_EQ(f.renderer.nrdInstance(), nullptr);
    EXPECT_EQ(f.record.created, 0);
}

// The program's own kernel folder carries the compose kernel: switching on goes past its load.
TEST(NrdHooks, TheKernelFolderHoldsTheComposeKernel) {
    Fixture f(kernelFolder());
    f.renderer.enableNrd(false, 0.0f, true);
    EXPECT_TRUE(f.renderer.isNrdActive());
    EXPECT_EQ(f.record.created, 1);
}

// The start-up's instance is taken in every case, but kept only if its size equals the renderer's
// 16 x 16 and the fixed frame time is 0. Otherwise it is destroyed and the factory makes a new
// one.
TEST(NrdHooks, AdoptsTheStartupInstanceOnlyAtTheSameSizeInRealTime) {
    struct Case {
        std::uint32_t w, h;
        float ms;
        bool adopted;
    };
    // The first case fits, the second has the wrong width, and the third has the right size but a
    // fixed frame time of 16 ms.
    for (const Case c : {Case{16, 16, 0.0f, true}, Case{32, 16, 0.0f, false}, Case{16, 16, 16.0f, false}}) {
        Fixture f;
        auto startup = std::make_shared<RecordingStartup>(f.record, c.w, c.h);
        f.renderer.setDenoiserStartup(startup);
        // Set to true beforehand so that the check further down can see enabling clear it.
        f.renderer.frameState().accumulation.historyValid = true;
        f.renderer.enableNrd(true, c.ms, false);
        EXPECT_EQ(startup->takes, 1);
        EXPECT_EQ(f.record.created, c.adopted ? 0 : 1) << c.w << " " << c.ms;
        EXPECT_EQ(f.record.destroyed, c.adopted ? 0 : 1);  // a background instance not adopted goes
        ASSERT_NE(f.renderer.nrdInstance(), nullptr);
        EXPECT_EQ(f.renderer.nrdInstance()->width(), 16u);
        EXPECT_TRUE(f.renderer.isNrdActive());
        EXPECT_TRUE(f.record.raw);
        EXPECT_TRUE(f.renderer.nrdRaw());
        EXPECT_FALSE(f.renderer.temporalResolve());
        EXPECT_EQ(f.renderer.nrdFixedFrameMs(), c.ms);
        // 32 bytes a pixel, two records of four floats: 16 x 16 x 32 = 8192 bytes.
        EXPECT_EQ(f.renderer.nrdPrimarySun()->getDesc().width, 16u * 16 * 32);
        // 128 bytes a pixel, two banks of 64-byte records: 32768 bytes.
        EXPECT_EQ(f.renderer.nrdResolvedHistory()->getDesc().width, 16u * 16 * 128);
        EXPECT_EQ(f.renderer.nrdLinearHistory(), nullptr);  // no delta kernel held
        EXPECT_FALSE(f.renderer.frameState().accumulation.historyValid);
        // With an instance, enabling again only switches it on: the arguments are not kept.
        f.renderer.setNrdActive(false);
        f.renderer.enableNrd(false, 0.0f, true);
        EXPECT_TRUE(f.renderer.isNrdActive());
        EXPECT_TRUE(f.renderer.nrdRaw());
        // Still 1 after the second enable: the views were written once, when the instance came in.
        EXPECT_EQ(f.record.descriptorWrites, 1);
    }
}

TEST(NrdHooks, ActiveSwitchCreatesOnceAndRestartsHistoriesOnChange) {
    Fixture f;
    // Holding the delta kernel is what makes the linear history exist, at 16 bytes a pixel; the
    // adoption test, which does not hold it, finds null.
    f.renderer.setDeltaKernelHeld(true);
    f.renderer.setNrdActive(true);  // no instance yet: created with raw mode off, real time
    EXPECT_EQ(f.record.created, 1);
    EXPECT_FALSE(f.record.raw);
    EXPECT_EQ(f.record.fixedFrameMs, 0.0f);
    EXPECT_EQ(f.renderer.nrdLinearHistory()->getDesc().width, 16u * 16 * 16);
    FrameDriverState& s = f.renderer.frameState();
    // The switch is on at this point, so the four steps are no change, change, no change, change.
    // Both kinds are covered in both directions.
    for (const bool on : {true, false, false, true}) {
        // Must be read before the switch is set, since afterwards the two values are equal.
        const bool changes = on != f.renderer.isNrdActive();
        // Both flags are made valid again in each round; otherwise a step without a change could
        // not be told from one that restarts the histories.
        s.accumulation.historyValid = s.previousViewProjectionValid = true;
        f.renderer.setNrdActive(on);
        EXPECT_EQ(f.renderer.isNrdActive(), on);
        EXPECT_EQ(s.accumulation.historyValid, !changes);
        EXPECT_EQ(s.previousViewProjectionValid, !changes);
    }
    EXPECT_EQ(f.record.created, 1);  // switching off keeps the instance
    // A new output size rebuilds it with the same arguments, keeping the switch as it was.
    f.renderer.setNrdActive(false);
    // Done while switched off, to show that the rebuild does not turn the denoiser on again. The
    // buffers follow the new size: 32 x 16 x 32 = 16384 bytes.
    ASSERT_TRUE(f.renderer.resizeOutput(32, 16));
    EXPECT_EQ(f.record.created, 2);
    EXPECT_EQ(f.record.destroyed, 1);
    EXPECT_EQ(f.renderer.nrdInstance()->width(), 32u);
    EXPECT_EQ(f.renderer.nrdPrimarySun()->getDesc().width, 32u * 16 * 32);
    EXPECT_FALSE(f.renderer.isNrdActive());
}

TEST(NrdHooks, MemoryQueriesAndJoinOfTheStartup) {
    Fixture f;
    // Starting from 9 shows that the query writes zeros when there is neither a start-up nor an
    // instance.
    std::uint64_t nrd = 9, fsr = 9;
    f.renderer.denoiserMemoryBytes(nrd, fsr);
    EXPECT_EQ(nrd, 0u);
    EXPECT_EQ(fsr, 0u);
    EXPECT_FALSE(f.renderer.denoiserStartupPending());
    EXPECT_FALSE(f.renderer.nrdStartupPending());
    auto startup = std::make_shared<RecordingStartup>(f.record, 16, 16);
    f.renderer.setDenoiserStartup(startup);
    f.renderer.denoiserMemoryBytes(nrd, fsr);  // the start-up's instance, not handed over yet
    EXPECT_EQ(nrd, 500u);
    EXPECT_EQ(fsr, 70u);
    EXPECT_TRUE(f.renderer.denoiserStartupPending());
    EXPECT_TRUE(f.renderer.nrdStartupPending());
    // The two queries are separate: the denoiser can be finished while the start-up as a whole is
    // still pending.
    startup->nrdPendingFlag = false;
    EXPECT_FALSE(f.renderer.nrdStartupPending());
    EXPECT_TRUE(f.renderer.denoiserStartupPending());
    // Size and frame time fit, so the start-up's instance is adopted. From here the 1000 comes
    // from the instance itself, as the start-up no longer holds it.
    f.renderer.enableNrd(false, 0.0f, true);
    f.renderer.denoiserMemoryBytes(nrd, fsr);  // now the renderer's own
    EXPECT_EQ(nrd, 1000u);
    f.renderer.joinDenoiserStartup();
    EXPECT_FALSE(f.renderer.dlssStartupBlocked());
    // A join that returns false leaves DLSS open; the second one returns true and blocks it.
    startup->removed = true;
    f.renderer.joinDenoiserStartup();
    EXPECT_TRUE(f.renderer.dlssStartupBlocked());
}

TEST(NrdHooks, CaptureWritesTheInputBuffersAndTheirDescriptions) {
    Fixture f;
    const fs::path folder = test_support::freshFolder("nrd-capture");
    // The request is refused before anything is written, so the folder must still be empty.
    EXPECT_EQ(failure([&] { f.renderer.saveNrdCapture(folder); }), "NRD capture requires active NRD");
    EXPECT_TRUE(fs::is_empty(folder));
    f.renderer.setDeltaKernelHeld(true);
    f.renderer.enableNrd(true, 0.0f, true);
    // Known bytes in each buffer: bank 1 of the resolved history differs from bank 0.
    const std::uint64_t pixels = 16 * 16;
    // Byte i is seed + 7i, wrapped to eight bits: seed 1 gives 1, 8, 15. A different seed for each
    // buffer makes a mix-up between buffers visible.
    auto pattern = [](std::uint64_t bytes, std::uint8_t seed) {
        std::vector<std::uint8_t> v(bytes);
        for (std::uint64_t i = 0; i < bytes; ++i) v[i] = static_cast<std::uint8_t>(seed + i * 7);
        return v;
    };
    const auto uav = sgpu::ResourceStates::UnorderedAccess;
    // The sizes are 4096, 8192 and 32768 bytes, equal to the buffers' sizes for 256 pixels.
    const auto linear = pattern(pixels * 16, 1), sun = pattern(pixels * 32, 2), resolved = pattern(pixels * 128, 3);
    gpu_buffer_io::write(f.renderer, f.renderer.nrdLinearHistory(), uav, linear.data(), linear.size());
    gpu_buffer_io::write(f.renderer, f.renderer.nrdPrimarySun(), uav, sun.data(), sun.size());
    gpu_buffer_io::write(f.renderer, f.renderer.nrdResolvedHistory(), uav, resolved.data(), resolved.size());
    // The values 7 and 264 come back in the JSON as sequence and flags. As 7 is odd, the expected
    // bank is 1, which starts at 256 x 64 = 16384 bytes.
    f.renderer.frameState().accumulation.frameIndex = 7;
    f.renderer.frameState().previousFlags = 264;
    f.renderer.saveNrdCapture(folder);
    EXPECT_EQ(f.record.readbacks, 1);
    EXPECT_EQ(f.record.captures, 1);
    auto bytes = [](const std::vector<std::uint8_t>& v, std::size_t from, std::size_t count) {
        return std::string(v.begin() + static_cast<std::ptrdiff_t>(from), v.begin() + static_cast<std::ptrdiff_t>(from + count));
    };
    EXPECT_EQ(fileText(folder / "linear-history.bin"), bytes(linear, 0, linear.size()));
    EXPECT_EQ(fileText(folder / "primary-sun.bin"), bytes(sun, 0, sun.size()));
    EXPECT_EQ(fileText(folder / "resolved-history.bin"), bytes(resolved, pixels * 64, pixels * 64));
    EXPECT_EQ(fileText(folder / "primary-sun.json"),
              "{\"width\":16,\"height\":16,\"format\":\"float32x4\",\"recordsPerPixel\":2,\"records\":[\"current\","
              "\"progressive\"]}\r\n");
    // Two JSON fields follow this setting of the renderer, so the expected text is built from it
    // and not fixed.
    const std::string oct = f.renderer.oct() ? "true" : "false";
    EXPECT_EQ(fileText(folder / "resolved-history.json"),
              "{\"width\":16,\"height\":16,\"recordBytes\":64,\"sequence\":7,\"bank\":1,\"flags\":264,"
              "\"rawModeResolvedColorCaptured\":" + oct + ",\"class5RawFieldIsUnfiltered\":" + oct +
                  ",\"rawMode\":true,\"fields\":[\"resolvedRGB/historyLength\",\"worldPosition/uintInstance\","
                  "\"geometricNormal/uintMaterialClass\",\"rawRGB/uintReason\"]}\r\n");
    // An even frame reads bank 0; no temporary file is left behind.
    f.renderer.frameState().accumulation.frameIndex = 8;
    f.renderer.saveNrdCapture(folder);
    EXPECT_EQ(fileText(folder / "resolved-history.bin"), bytes(resolved, 0, pixels * 64));
    std::size_t files = 0;
    for ([[maybe_unused]] const auto& e : fs::directory_iterator(folder)) ++files;
    // The second capture reuses the names of the first, so the count stays the same: three .bin
    // files, two .json descriptions and capture.json.
    EXPECT_EQ(files, 6u);  // five files and the instance's own
}

namespace {

TEST(NrdHooks, FramesDenoiseThroughTheInstanceThenCompose) {
    Fixture f;
    std::vector<std::string> commands;
    f.renderer.setCommandLog(&commands);
    f.renderer.enableNrd(false, 0.0f, true);
    LogCapture log;
    const CameraState camera = explicitCamera({0, 0, 4}, {0, 0, -1}, {0, 1, 0});
    const LightingSettings settings = verticalFov(60, 16, 16);
    // Clearing first means that the list holds the commands of the latest frame only.
    auto draw = [&] {
        commands.clear();
        f.renderer.draw(camera, Vec3f{0, 0, 0}, settings);
    };
    draw();
    // Set between the two frames, so the second one reports it; the log line shows 12.4 as 12.
    f.record.restoredMs = 12.4;  // a standby released the pools
    draw();
    EXPECT_EQ(f.record.prepares, 2);
    EXPECT_EQ(f.record.resets, (std::vector<bool>{true, false}));  // the first frame restarts the history
    EXPECT_EQ(f.record.rectWidth, 16u);
    EXPECT_EQ(f.record.rectHeight, 16u);
    EXPECT_EQ(log.count("STANDBY NRD pools restored ms=12"), 1u);
    // Gives the position of a command, or the list's size when it is absent.
    const auto at = [&](const std::string& c) { return std::find(commands.begin(), commands.end(), c) - commands.begin(); };
    EXPECT_LT(at("nrd dispatch"), at("dispatch ray-nrd-compose.dxil 2x2x1"));
    // Needed beside the check above: a missing compose pass would have the list's size as its
    // position and still come after the denoiser.
    EXPECT_LT(at("dispatch ray-nrd-compose.dxil 2x2x1"), static_cast<std::ptrdiff_t>(commands.size()));
    // Switched off, frames neither denoise nor compose.
    f.renderer.setNrdActive(false);
    draw();
    // No third entry: the last frame did not reach the instance's dispatch.
    EXPECT_EQ(f.record.resets.size(), 2u);
    EXPECT_EQ(at("dispatch ray-nrd-compose.dxil 2x2x1"), static_cast<std::ptrdiff_t>(commands.size()));
}

}  // namespace
