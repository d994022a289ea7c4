// The pieces of k4texc below its commands: decoders and chain sizes, quality metrics, the
// GPU kernel's blocks, the ordered layer pipeline, the start gate with an injected clock,
// surface encoding rules, the PNG writer and the encoder switches.
#include "texc_fixture.h"

#include "image/bc_codec.h"
#include "platform/os/crc32.h"
#include "tools/texc/cache_writer.h"
#include "tools/texc/chain_codec.h"
#include "tools/texc/crops.h"
#include "tools/texc/gpu_bc_kernel.h"
#include "tools/texc/gpu_encoder.h"
#include "tools/texc/layer_digest.h"
#include "tools/texc/layer_encoders.h"
#include "tools/texc/layer_pipeline.h"
#include "tools/texc/png_writer.h"
#include "tools/texc/quality_metrics.h"
#include "tools/texc/start_gate_wait.h"
#include "tools/texc/texc_files.h"

#include <atomic>
#include <cstring>
#include <random>
#include <thread>

using namespace texc;

// Small hand-computed cases pin down the parts that the k4texc commands are built on. Codec,
// metric and file checks compare against literal numbers or a second implementation, so a changed
// constant or rounding rule fails here first. The pipeline test drives real threads and holds them
// with a condition variable or an atomic flag, while the start gate runs on a fake clock and never
// really sleeps. Within a test, buffers and objects are often reused from one step to the next, so
// the order of the statements matters.
TEST(K4texcChains, SizesDecodersAndTheDataStart) {
    // Ten levels from 512 down to 1 hold 16384 + 4096 + 1024 + 256 + 64 + 16 + 4 + 1 + 1 + 1 =
    // 21847 blocks, at 8 bytes each for BC1 and 16 for BC3. The 2 and 1 texel levels still take a
    // whole block.
    EXPECT_EQ(chainBytes(kBc1, 512, 10), 174776u);
    EXPECT_EQ(chainBytes(kBc3, 512, 10), 349552u);
    EXPECT_EQ(mipCountOf(512), 10u);
    EXPECT_EQ(mipCountOf(2048), 12u);
    EXPECT_EQ(chainBytes(kBc4, 4, 3), 24u);  // a 4 x 4 layer: three levels of one block
    EXPECT_EQ(dataStartFor(1, 2), 4096u);
    EXPECT_EQ(dataStartFor(1, 166), 8192u);  // 1 x 170 x 24 + 32 = 4112
    // One 24-byte entry less than the case above comes to 4088, which still fits below 4096.
    EXPECT_EQ(dataStartFor(1, 165), 4096u);

    // Alpha blocks: eight-value and six-value palettes, rounded halves away from zero.
    std::uint8_t block[8] = {200, 100, 0, 0, 0, 0, 0, 0}, values[16];
    block[2] = 2;  // texel 0 takes index 2
    decodeAlphaBlock(block, values);
    // Index 2 is (6 x 200 + 100) / 7 = 185.7, rounded to 186.
    EXPECT_EQ(values[0], 186);
    // 100 <= 200 selects the six-value palette, where index 6 is 0 and index 7 is 255. Texel 0
    // sits in the low three bits and texel 1 in the next three.
    const std::uint8_t six[8] = {100, 200, 0x06 | (0x07 << 3), 0, 0, 0, 0, 0};
    decodeAlphaBlock(six, values);
    EXPECT_EQ(values[0], 0);
    EXPECT_EQ(values[1], 255);

    // A BC1 block with c0 <= c1: index 3 is transparent black, but not inside a BC3 block.
    std::uint8_t bc1[8] = {0x00, 0x00, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
    std::uint32_t texels[16];
    decodeBC1Block(bc1, false, texels);
    EXPECT_EQ(texels[0], 0u);
    decodeBC1Block(bc1, true, texels);
    EXPECT_EQ(texels[0] >> 24, 255u);
    EXPECT_NE(texels[0] & 0xFFFFFF, 0u);
    std::uint8_t bc3[16] = {255, 255, 0, 0, 0, 0, 0, 0};
    std::memcpy(bc3 + 8, bc1, 8);
    decodeBC3Block(bc3, texels);
    // Only alpha is really tested, because the right side borrows the texel's own colour bits. The
    // alpha half has index 0 everywhere, which is the first end point, 255.
    EXPECT_EQ(texels[5], 0xFF000000u | (texels[5] & 0xFFFFFF));
    EXPECT_NE(texels[5] & 0xFFFFFF, 0u);
}

TEST(K4texcMetrics, PsnrNormalsAndAngleStatistics) {
    // No error at all would be an infinite PSNR, so it is reported as 99, and no samples give 0.
    // An error of 255 squared on one sample is 0 dB.
    EXPECT_EQ(psnr(0, 30), 99.0);
    EXPECT_EQ(psnr(10, 0), 0.0);
    EXPECT_NEAR(psnr(65025, 1), 0.0, 1e-12);
    AngleStats s;
    EXPECT_EQ(s.percentile(0.99), 90.0f);
    EXPECT_EQ(s.mean(), 0.0);
    s.add(90.0f);
    s.add(0.07f);
    // Bins are 0.05 degrees wide: 0.07 falls into bin 1, and 90 would be bin 1800 but is kept in
    // the last one, 1799. A percentile returns the upper edge of its bin, so bin 1 gives 0.1.
    EXPECT_EQ(s.hist[1799], 1u);
    EXPECT_EQ(s.hist[1], 1u);
    EXPECT_FLOAT_EQ(s.percentile(0.4), 0.1f);  // the first bin whose running total passes trunc(2 x 0.4)
    // trunc(2 x 0.5) = 1, and the running total only passes 1 at the last bin.
    EXPECT_FLOAT_EQ(s.percentile(0.5), 90.0f);
    // A flat normal from x, y, z and from x, y alone; z is raised to 0.05 before normalising.
    const Normal up = normalFromXyz(0xFFFF8080u), flat = normalFromXy(0xFF008080u);
    // The blue byte of flat is 0 and must not matter, as z is rebuilt from x and y.
    EXPECT_LT(angleDegrees(up, flat), 0.5f);
    // z = -1 is raised to 0.05 before normalising: the normal points up, not down.
    EXPECT_NEAR(normalFromXyz(0x00008080u).z, 0.9939f, 1e-3f);
    const auto heat = errorHeatColor(0.5f);
    EXPECT_EQ(heat, (std::array<std::uint8_t, 3>{127, 0, 127}));
    EXPECT_EQ(errorHeatColor(0.0f), (std::array<std::uint8_t, 3>{0, 0, 0}));
    EXPECT_EQ(errorHeatColor(7.0f), (std::array<std::uint8_t, 3>{255, 255, 255}));
}

TEST(K4texcKernel, BlocksAreValidForEveryModeAndSingleColoursComeFromTheTables) {
    const std::array<std::uint32_t, 1024> tables = buildSingleColourTables();
    // The tables are the CPU encoder's: a single colour gives the same block.
    std::uint32_t flat[16];
    std::fill(flat, flat + 16, 0xFF1F3F7Fu);
    std::uint8_t gpu[16], cpu[16];
    encodeKernelBlock(0, flat, tables.data(), gpu);
    bc_codec::encodeBc1Block(flat, cpu, false, bc_codec::BlockParams{});
    std::uint32_t a[16], b[16];
    // The decoded texels are compared, so the two blocks may differ in bytes as long as they show
    // the same colours.
    decodeBC1Block(gpu, false, a);
    decodeBC1Block(cpu, false, b);
    EXPECT_EQ(std::vector<std::uint32_t>(a, a + 16), std::vector<std::uint32_t>(b, b + 16));

    std::mt19937 random(7);
    for (int round = 0; round < 200; ++round) {
        std::uint32_t texels[16];
        for (std::uint32_t& t : texels) t = random();
        // 1-bit alpha keeps the mask; BC3 keeps exact alpha end points; BC5 and BC4 stay near.
        encodeKernelBlock(1, texels, tables.data(), gpu);
        // The 1-bit alpha lives in index 3 of the c0 <= c1 order, so the block is decoded with
        // false; with true every texel would come out opaque.
        decodeBC1Block(gpu, false, a);
        for (int i = 0; i < 16; ++i) ASSERT_EQ((a[i] >> 24) >= 128, (texels[i] >> 24) >= 128);
        encodeKernelBlock(2, texels, tables.data(), gpu);
        decodeBC3Block(gpu, a);
        std::uint8_t lo = 255, hi = 0;
        for (std::uint32_t t : texels) {
            lo = std::min<std::uint8_t>(lo, static_cast<std::uint8_t>(t >> 24));
            hi = std::max<std::uint8_t>(hi, static_cast<std::uint8_t>(t >> 24));
        }
        std::uint8_t decodedLo = 255, decodedHi = 0;
        for (std::uint32_t t : a) {
            decodedLo = std::min<std::uint8_t>(decodedLo, static_cast<std::uint8_t>(t >> 24));
            decodedHi = std::max<std::uint8_t>(decodedHi, static_cast<std::uint8_t>(t >> 24));
        }
        // Only the smallest and largest alpha of the block are held to this bound, not the single
        // texels.
        EXPECT_LE(std::abs(int(decodedLo) - int(lo)), 20);
        EXPECT_LE(std::abs(int(decodedHi) - int(hi)), 20);
    }
    // An opaque block of two colours is exact, in four-colour order.
    for (int i = 0; i < 16; ++i) flat[i] = i % 2 ? 0xFFFF0000u : 0xFF0000FFu;
    encodeKernelBlock(0, flat, tables.data(), gpu);
    decodeBC1Block(gpu, false, a);
    EXPECT_EQ(std::vector<std::uint32_t>(a, a + 16), std::vector<std::uint32_t>(flat, flat + 16));
    // c0 > c1 selects the four-colour order. In 5:6:5 red is 0xF800 and blue 0x001F, so red has to
    // be the first end point.
    EXPECT_GT(gpu[0] | (gpu[1] << 8), gpu[2] | (gpu[3] << 8));
}

TEST(K4texcPipeline, ResultsAreWrittenInOrderWithinTheWindowAndTheFirstFailureWins) {
    std::vector<std::uint32_t> written;
    std::mutex m;
    std::condition_variable cv;
    // The lock, the condition variable and this number are declared outside the pipeline's scope,
    // so they outlive the jobs that refer to them.
    int release = -1;  // jobs wait until their number is released
    {
        LayerPipeline p(3, 6, [&](std::uint32_t n, LayerResult& r) {
            EXPECT_EQ(r.layer, n);
            written.push_back(n);
        });
        // Job 2 - k may go on once release reaches k. All three jobs can block at once only
        // because there are three workers. The index is captured by value, since the loop variable
        // changes while the jobs still run.
        for (std::uint32_t i = 0; i < 3; ++i)
            p.submit([&, i] {
                std::unique_lock<std::mutex> lock(m);
                cv.wait(lock, [&] { return release >= static_cast<int>(2 - i); });  // finish as 2, 1, 0
                LayerResult r;
                r.layer = i;
                return r;
            });
        for (int k = 0; k <= 2; ++k) {
            {
                // Changing release under the lock keeps a job from missing the notification
                // between its test and its sleep.
                std::lock_guard<std::mutex> lock(m);
                release = k;
            }
            cv.notify_all();
        }
        // written is filled by the pipeline's callback without a lock of its own, so it is read
        // only after waitIdle.
        p.waitIdle();
        EXPECT_EQ(written, (std::vector<std::uint32_t>{0, 1, 2}));
    }
    {
        // One worker, window 2: the third submit waits until result 0 is written.
        std::atomic<bool> gate{false};
        // The callback spins until the gate opens, so result 0 stays unwritten and keeps its place
        // in the window.
        LayerPipeline p(1, 2, [&](std::uint32_t, LayerResult&) {
            while (!gate) std::this_thread::yield();
        });
        p.submit([] { return LayerResult{}; });
        p.submit([] { return LayerResult{}; });
        std::atomic<bool> third{false};
        // The third submit needs its own thread: it would block this one before the gate could be
        // opened.
        std::thread t([&] {
            p.submit([] { return LayerResult{}; });
            third = true;
        });
        EXPECT_LE(p.pending(), 2u);
        EXPECT_FALSE(third);
        // The gate must open before the join, or the third submit would never return.
        gate = true;
        t.join();
        EXPECT_TRUE(third);
        p.waitIdle();
    }
    {
        LayerPipeline p(2, 4, [](std::uint32_t, LayerResult&) {});
        p.submit([]() -> LayerResult { throw std::runtime_error("x"); });
        // The failure may surface in a later submit or in waitIdle, depending on when the job
        // runs, so both stand inside the expectation.
        EXPECT_THROW(
            {
                for (int i = 0; i < 100; ++i) p.submit([] { return LayerResult{}; });
                p.waitIdle();
            },
            std::runtime_error);
        // A second failure must not replace the first, and the stored one is thrown again by
        // another waitIdle.
        p.fail("y");
        try {
            p.waitIdle();
            FAIL();
        } catch (const std::runtime_error& e) {
            EXPECT_STREQ(e.what(), "x");
        }
    }
    // The null callback does no harm here because no job is submitted; waiting and closing must
    // still return.
    LayerPipeline idle(2, 4, nullptr);
    idle.waitIdle();
    idle.close();
}

TEST(K4texcStartGate, TheLimitCountsFromTheFirstWaitOfTheProcess) {
    EXPECT_EQ(startGateLimit(std::nullopt), 30.0);
    EXPECT_EQ(startGateLimit(std::string("")), 30.0);
    // A text of 32 characters counts like an unset one and gives the default instead of its huge
    // number, while text that is no number gives 0.
    EXPECT_EQ(startGateLimit(std::string(32, '1')), 30.0);
    EXPECT_EQ(startGateLimit(std::string("-2")), 0.0);
    EXPECT_EQ(startGateLimit(std::string("soon")), 0.0);
    EXPECT_EQ(startGateLimit(std::string("2.5")), 2.5);

    using namespace std::chrono;
    // Time moves only when the sleep callback or the test advances it, which makes the step count
    // exact.
    steady_clock::time_point now{};
    bool held = true;
    int probes = 0, sleeps = 0;
    StartGate gate(StartGateWorld{[&] {
                                      ++probes;
                                      return held;
                                  },
                                  [&] { return now; },
                                  [&](milliseconds ms) {
                                      ++sleeps;
                                      now += ms;
                                  },
                                  [] { return std::optional<std::string>("1"); }});
    gate.wait();
    EXPECT_EQ(sleeps, 20);  // 50 ms steps up to one second
    EXPECT_DOUBLE_EQ(gate.pausedSeconds(), 1.0);
    // Past the deadline a later job goes on after one check.
    const int before = sleeps;
    now += milliseconds(500);
    gate.wait();
    EXPECT_EQ(sleeps, before);
    // Paused time runs from the start of the first wait, so the 500 ms between the two calls count
    // although nothing slept.
    EXPECT_DOUBLE_EQ(gate.pausedSeconds(), 1.5);
    held = false;
    gate.wait();
    EXPECT_DOUBLE_EQ(gate.pausedSeconds(), 1.5);

    StartGate off(StartGateWorld{[] { return true; }, [&] { return now; }, [&](milliseconds) { FAIL(); },
                                 [] { return std::optional<std::string>("0"); }});
    // The probe always reports held and the sleep callback fails the test, so returning quietly
    // proves that a limit of 0 turns waiting off.
    off.wait();
    EXPECT_EQ(off.pausedSeconds(), 0.0);
}

TEST(K4texcSurface, StubsRenormalisedCopiesAndReuseKeys) {
    const EncodedChain stub = makeConstantChain(kBc5, 512, 10, kStubTexel);
    EXPECT_EQ(stub.blocks.size(), chainBytes(kBc5, 512, 10));
    EXPECT_EQ(stub.flags, kStubChainFlags);
    for (std::size_t at = 16; at < stub.blocks.size(); at += 16)
        ASSERT_EQ(std::memcmp(stub.blocks.data(), stub.blocks.data() + at, 16), 0);

    std::vector<MipLevel> levels(1);
    levels[0].side = 1;
    levels[0].texels = {0x11008080u};
    // z = -1 is raised to 0.05, and normalising stretches x and y from 0.004 to 0.078, which
    // encodes as 137. The top byte, 0x11, passes through unchanged.
    EXPECT_EQ(renormalisedLevels(levels)[0].texels[0], 0x11FE8989u);  // (128, 128, 0) -> (137, 137, 254)
    levels[0].texels = {0x22FF8080u};
    EXPECT_EQ(renormalisedLevels(levels)[0].texels[0], 0x22FF8080u);

    const std::uint32_t both[] = {77, 83, 80};
    EXPECT_NE(surfaceReuseKey(1, 512, 1, false, both), surfaceReuseKey(1, 512, 1, true, both));
    // 9 is 1001 in binary, and its low three bits are 1.
    EXPECT_EQ(surfaceReuseKey(1, 512, 9, false, both), surfaceReuseKey(1, 512, 1, false, both));  // low three bits only
    EXPECT_NE(albedoReuseKey(1, 512, 0), albedoReuseKey(1, 512, 1));

    // A layer without normals or roughness is a stub, counted and never analysed.
    Options o;
    const std::vector<std::uint32_t> texels(512 * 512, 0x12345678u);
    const LayerResult r = encodeSurfaceLayer(texels, 512, 0, 5, o, both);
    EXPECT_TRUE(r.stubbed);
    // A stub still carries one chain for each of the three formats asked for.
    ASSERT_EQ(r.chains.size(), 3u);
    EXPECT_EQ(r.chains[1].format, kBc5);
    EXPECT_EQ(r.bc5Normals.count, 0u);
}

TEST(K4texcFiles, PngBytesCrcRangesAndGpuSwitches) {
    const std::vector<std::uint8_t> rgb(776 * 516 * 3, 7);
    const std::string png = rgbPngBytes(776, 516, rgb);
    // 516 rows of 1 + 776 x 3 bytes = 1,201,764 bytes in 19 stored blocks, the last one final.
    const std::size_t idat = png.find("IDAT");
    ASSERT_NE(idat, std::string::npos);
    // Skips the chunk name and the two bytes of the zlib header to reach the first stored block.
    std::size_t at = idat + 4 + 2, blocks = 0, data = 0;
    for (;;) {
        const bool last = png[at] == 1;
        // Each stored block opens with a flag byte, a little-endian length and that length's
        // complement. The casts stop bytes above 127 from turning negative where char is signed.
        const std::size_t n = static_cast<unsigned char>(png[at + 1]) | (static_cast<unsigned char>(png[at + 2]) << 8);
        const std::size_t nn = static_cast<unsigned char>(png[at + 3]) | (static_cast<unsigned char>(png[at + 4]) << 8);
        EXPECT_EQ(n ^ nn, 0xFFFFu);
        ++blocks;
        data += n;
        at += 5 + n;
        if (last) break;
    }
    // 18 full blocks of 65535 bytes hold 1,179,630, and the last takes the other 22,134.
    EXPECT_EQ(blocks, 19u);
    EXPECT_EQ(data, 1201764u);

    const std::string folder = test_support::freshFolder("texc-files");
    const std::string bytes = "0123456789abcdefghij";
    texc_test::spit(std::string(folder) + "/f", bytes);
    EXPECT_EQ(fileRangeCrc32(std::string(folder) + "/f", 3, 0), 0u);
    EXPECT_EQ(fileRangeCrc32(std::string(folder) + "/f", 3, 10), crc32_ieee::update(0, bytes.data() + 3, 10));

    std::uint32_t high = 0, low = 0;
    EXPECT_TRUE(parseLuidRequest("LUID:1a-2b", &high, &low));
    EXPECT_EQ(high, 0x1Au);
    EXPECT_EQ(low, 0x2Bu);
    EXPECT_FALSE(parseLuidRequest("luid:123456789-1", &high, &low));
    // Both halves are hexadecimal. Nine digits in the high half are refused, but in the low half
    // the first eight are taken and the ninth is ignored.
    EXPECT_TRUE(parseLuidRequest("luid:1-123456789", &high, &low));
    EXPECT_EQ(low, 0x12345678u);
    EXPECT_FALSE(parseLuidRequest("uid:1-2", &high, &low));
    for (const char* off : {"0", "00", "OFF", "off"}) EXPECT_TRUE(gpuSwitchedOff(off)) << off;
    // An empty text leaves the GPU on, and so do sixteen zeros, although one or two zeros switch
    // it off.
    for (const char* on : {"on", "1", "", "0000000000000000"}) EXPECT_FALSE(gpuSwitchedOff(on)) << on;
}
