// The cloud backdrop: shared-exponent packing against an independent encoder, the bake at
// small widths, and the poll's rules for jobs, final renders and the texture upload.
#include "renderer/sky/backdrop.h"

#include <gtest/gtest.h>
#include <tbb/task_arena.h>

#include <bit>
#include <cmath>
#include <cstring>
#include <numbers>
#include <sstream>

#include "app/records/lighting_settings.h"
#include "renderer/sky/preetham.h"
#include "renderer/sky_fixture.h"
#include "support/peer_tools.h"

namespace {

using namespace lighting::word;
using sky_test::Gate;
using sky_test::LogLines;

// Coverage zero leaves the cirrus amount as the only cloud control, so passing a different value
// is how the tests below change the environment between two updates.
LightingSettings cloudy(float cirrus) {
    LightingSettings s;
    s[skyMode] = 1;
    s[physicalSunSky] = 1;
    s[cloudsEnabled] = 1;
    s[cloudCoverage] = 0;
    s[cloudCirrus] = cirrus;
    return s;
}

class CloudBackdrop : public sky_test::SkyTest {
protected:
    // The CPU backdrop jobs run where the GPU bake is unavailable.
    void SetUp() override {
        SkyTest::SetUp();
        withoutCloudKernels();
    }
    // Backdrop jobs that count themselves and wait for the test's gate.
    void holdJobs() {
        // The count picks the gate: the first job waits on gates[0], the second on gates[1], so a
        // test may start at most four jobs per count. Each job fills its image with its own
        // number, and the size follows backdropRows as the upload expects.
        work.backdropBake = [this](const sky::SkyBakeParams&, std::uint32_t width, const sky::Rgb&) {
            const int n = ++jobs;
            gates[n - 1].future.wait();
            return std::vector<std::uint32_t>(std::size_t(width) * sky_layout::backdropRows(width), 0x0800'0000u + n);
        };
    }
    // Atomic because the bake raises it on a worker thread while the test thread reads it.
    std::atomic<int> jobs{0};
    Gate gates[4];
};

}  // namespace

// Ties go to the even neighbour: 1.5 and 2.5 both give 2. 511.5 gives 512, one more than a
// nine-bit mantissa holds, which is the case where the packer must raise the exponent. The
// comparison is by value, so the sign of -0.0f is not checked.
TEST(Rgb9e5, RoundsHalvesToEven) {
    struct Case {
        float in, out;
    } cases[] = {{0.5f, 0}, {1.5f, 2}, {2.5f, 2}, {-0.5f, -0.0f}, {-1.5f, -2}, {3.49f, 3}, {510.5f, 510}, {511.5f, 512}};
    for (const Case& c : cases) EXPECT_EQ(sky::roundHalfEven(c.in), c.out) << c.in;
}

TEST(Rgb9e5, EdgeValues) {
    // Brightest channel below 2^-16: exponent field 0. Above 65408: packed as 65408.
    EXPECT_EQ(sky::packRgb9e5(1e-6f, 0, 0) >> 27, 0u);
    // The largest word is mantissa 511 with exponent field 31, which is 511 x 2^(31 - 15 - 9) =
    // 511 x 128 = 65408. That is why 65408 itself and anything brighter must give the same word.
    const std::uint32_t top = sky::packRgb9e5(1e9f, 0, 0);
    EXPECT_EQ(top >> 27, 31u);
    EXPECT_EQ(top & 511u, 511u);
    EXPECT_EQ(sky::packRgb9e5(65408.0f, 0, 0), top);
    // Negative and non-finite channels are black.
    EXPECT_EQ(sky::packRgb9e5(-1, NAN, INFINITY) & 0x7FFFFFFu, 0u);
    // One at the start of the exponent range: 1.0 = 256 x 2^(16 - 15 - 9).
    EXPECT_EQ(sky::packRgb9e5(1, 0, 0), (16u << 27) | 256u);
}

// Against numpy: the textbook form (exponent from log2 of the brightest channel, bumped when
// its mantissa rounds up to 512; mantissas rounded half to even).
TEST(Rgb9e5, MatchesAnIndependentNumpyEncoder) {
    // Exponents from -22 to 18 reach below the smallest step and above the 65408 limit, and
    // negative, infinite and not-a-number channels are mixed in. Example of the bump: a lone red
    // of 0.9995 has mantissa 511.7 at exponent 0, which rounds to 512, so the exponent becomes 1
    // and the mantissa 256, the same word as 1.0. Inputs are printed as raw float bits so that no
    // decimal rounding comes between the two encoders.
    const std::string script = R"(
import sys, numpy as np
rng = np.random.default_rng(5)
n = 20000
e = rng.uniform(-22, 18, size=(n, 1))
v = (rng.uniform(0, 1, size=(n, 3)) * np.exp2(e)).astype(np.float32)
v[::97, 1] = -v[::97, 1]
v[::89, 2] = np.inf
v[::83, 0] = np.nan
v[::7] = np.ldexp(np.round(np.ldexp(v[::7], 10)), -10).astype(np.float32)  # ties at coarse steps
c = np.where(np.isfinite(v), v, 0).astype(np.float32)
c = np.clip(c, 0, 65408).astype(np.float64)
m = np.maximum(c.max(axis=1), 2.0 ** -16)
exp = np.maximum(-16, np.floor(np.log2(m))) + 1
# floor(log2) in floating point can miss by one at powers of two: settle it exactly
exp = np.where(np.exp2(exp - 1) > m, exp - 1, exp)
exp = np.where(np.exp2(exp) <= m, exp + 1, exp)
denom = np.exp2(exp - 9)
maxm = np.floor(m / denom + 0.5)
bump = maxm == 512
exp = np.where(bump, exp + 1, exp)
denom = np.exp2(exp - 9)
mant = np.minimum(np.rint(c / denom[:, None]), 511).astype(np.uint64)
words = mant[:, 0] | (mant[:, 1] << 9) | (mant[:, 2] << 18) | ((exp + 15).astype(np.uint64) << 27)
for row, w in zip(v.view(np.uint32), words):
    print(row[0], row[1], row[2], int(w))
)";
    const std::string out = peers::python(script);
    std::istringstream in(out);
    std::uint32_t r, g, b, want;
    int count = 0;
    while (in >> r >> g >> b >> want) {
        const float fr = std::bit_cast<float>(r), fg = std::bit_cast<float>(g), fb = std::bit_cast<float>(b);
        ASSERT_EQ(sky::packRgb9e5(fr, fg, fb), want) << fr << " " << fg << " " << fb;
        ++count;
    }
    // The loop ends at the first row it cannot read, so without this count empty or shortened
    // output would pass.
    EXPECT_EQ(count, 20000);
}

TEST(CloudBackdropBake, ClearSkyBlursAndGroundRowsKeepTheGroundColour) {
    LightingSettings s = cloudy(0);  // no cumulus, no cirrus: the sky is the clear sky
    s[sunElevation] = 25;
    s[environmentRotation] = 10;
    const sky::SkyBakeParams p = sky::makeSkyBakeParams(s, 1);
    // A full sphere at width 64 would have 32 rows. The upper 16 are sky, and two ground rows
    // follow below the horizon.
    const std::uint32_t w = 64, rows = 18, skyRows = 16;
    const sky::Rgb ground = {0.1f, 0.2f, 0.3f};
    const std::vector<float> image = sky::bakeCloudBackdrop(p, w, ground);
    ASSERT_EQ(image.size(), std::size_t(w) * rows * 4);
    // Compared exactly: the blur of the sky must not leak into the ground rows.
    for (std::uint32_t r : {16u, 17u})
        for (std::uint32_t c = 0; c < w; c += 9)
            for (int k = 0; k < 3; ++k) EXPECT_EQ(image[(r * w + c) * 4 + k], ground[k]);
    // The sky rows: the clear sky, blurred 1-4-6-4-1 across (wrapping) and down (clamped).
    const sky::PreethamSky model(p);
    std::vector<double> clear(std::size_t(w) * skyRows * 3);
    for (std::uint32_t r = 0; r < skyRows; ++r)
        for (std::uint32_t c = 0; c < w; ++c) {
            // Theta runs from the zenith at row centres. Row 15 lies at 15.5/32 of pi, just above
            // the horizon, so every reference direction points upwards.
            const double theta = (r + 0.5) * std::numbers::pi / (w / 2);
            // Column 0 is centred half a column past -pi, and the 10 degree environment rotation
            // is then subtracted.
            const double phi = 2 * std::numbers::pi * ((c + 0.5) / w - 0.5) - 10 * std::numbers::pi / 180;
            const sky::Rgb l = model.radiance(std::cos(phi) * std::sin(theta), std::sin(phi) * std::sin(theta), std::cos(theta));
            for (int k = 0; k < 3; ++k) clear[(r * w + c) * 3 + k] = l[k];
        }
    // The weights add up to 16/16, so the blur keeps the brightness of an even sky.
    const double kernel[5] = {1 / 16.0, 4 / 16.0, 6 / 16.0, 4 / 16.0, 1 / 16.0};
    for (std::uint32_t r = 0; r < skyRows; r += 3)
        for (std::uint32_t c = 0; c < w; c += 5)
            for (int k = 0; k < 3; ++k) {
                double sum = 0;
                for (int dy = -2; dy <= 2; ++dy)
                    for (int dx = -2; dx <= 2; ++dx) {
                        // Rows are clamped within the sky, so at row 15 the two taps below read
                        // row 15 again and not the ground. At row 0 the taps at -2, -1 and 0 all
                        // read row 0, giving it 11/16 of the vertical weight.
                        const int rr = std::clamp<int>(static_cast<int>(r) + dy, 0, skyRows - 1);
                        // The width is added before the remainder because % keeps a negative sign
                        // in C++: column 0 with dx = -2 gives (0 - 2 + 64) % 64 = 62.
                        const int cc = (static_cast<int>(c) + dx + static_cast<int>(w)) % static_cast<int>(w);
                        sum += kernel[dy + 2] * kernel[dx + 2] * clear[(rr * w + cc) * 3 + k];
                    }
                EXPECT_NEAR(image[(r * w + c) * 4 + k], sum, 1e-5 * sum + 1e-7) << r << "," << c;
            }
}

TEST(CloudBackdropBake, IsBitwiseEqualOnOneAndEightThreads) {
    // Unlike the blur test, this one has coverage too, so both kinds of cloud take part in the
    // comparison.
    LightingSettings s = cloudy(0.5f);
    s[cloudCoverage] = 0.5f;
    s[sunElevation] = 30;
    const sky::SkyBakeParams p = sky::makeSkyBakeParams(s, 1);
    const sky::Rgb ground = {0.1f, 0.1f, 0.1f};
    // The arena caps how many threads the parallel loops inside execute may use, so the same bake
    // runs once serially and once shared out.
    auto bake = [&](int threads) {
        tbb::task_arena arena(threads);
        return arena.execute([&] { return sky::bakeCloudBackdrop(p, 48, ground); });
    };
    const std::vector<float> a = bake(1), b = bake(8);
    EXPECT_EQ(std::memcmp(a.data(), b.data(), a.size() * 4), 0);
}

// Follows one held job through a change of clouds: it goes stale, is dropped once finished, and
// only then does its successor start and reach the texture. All updates run on the test thread, so
// a poll that blocked on a shut gate would hang the test.
TEST_F(CloudBackdrop, ViewportNeverWaitsAndAStaleJobEndsBeforeTheNextStarts) {
    LogLines log;
    holdJobs();
    update(cloudy(0.3f));
    ASSERT_TRUE(state.cloudBackdropJob);
    EXPECT_FALSE(state.cloudBackdropValid);
    update(cloudy(0.3f));  // the job is still held: the frame goes on
    EXPECT_FALSE(state.cloudBackdropValid);

    // The clouds change while the job runs: the stale job keeps running, no second one starts.
    update(cloudy(0.4f));
    update(cloudy(0.4f));
    // At most one, not exactly one: the worker may not have entered the bake function yet.
    EXPECT_LE(jobs.load(), 1);
    // The job keeps the key it was started with (cirrus 0.3), while the state's key has already
    // moved on to 0.4. This mismatch is what makes it stale.
    EXPECT_FALSE(sky::sameSkyKey(state.cloudBackdropJob->key, state.skyKey));
    gates[0].open();
    // Opening the gate only lets the job go on. Waiting for its result makes sure that the next
    // poll finds it finished.
    state.cloudBackdropJob->result.wait();
    // Now the poll lets it go and starts one for the current environment.
    update(cloudy(0.4f));
    ASSERT_TRUE(state.cloudBackdropJob);
    EXPECT_TRUE(sky::sameSkyKey(state.cloudBackdropJob->key, state.skyKey));
    // The stale image was discarded, not shown for the new clouds.
    EXPECT_FALSE(state.cloudBackdropValid);
    gates[1].open();
    state.cloudBackdropJob->result.wait();
    const int before = historyInvalidations;
    update(cloudy(0.4f));
    EXPECT_TRUE(state.cloudBackdropValid);
    // History is dropped once, in the update where the finished backdrop becomes valid.
    EXPECT_EQ(historyInvalidations, before + 1);
    EXPECT_EQ(jobs.load(), 2);
    const auto lines = log.starting("CLOUD BACKDROP ");
    // One line for two jobs: the discarded one logs no backdrop.
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].rfind("CLOUD BACKDROP 64x18 wait_ms=", 0), 0u) << lines[0];
    const SgpuView& v = view(sky_layout::kBackdropSlot);
    EXPECT_EQ(v.kind, static_cast<std::uint32_t>(SGPU_VIEW_TEXTURE_SRV));
    EXPECT_EQ(v.format, 42u);  // R32_UINT
}

TEST_F(CloudBackdrop, FinalRenderWaitsForTheStaleJobAndForItsOwn) {
    // This bake has no gate, so the waiting can happen inside a single update.
    work.backdropBake = [this](const sky::SkyBakeParams&, std::uint32_t width, const sky::Rgb&) {
        ++jobs;
        return std::vector<std::uint32_t>(std::size_t(width) * sky_layout::backdropRows(width), 7u);
    };
    frame.highQuality = true;
    update(cloudy(0.3f));
    EXPECT_TRUE(state.cloudBackdropValid);  // uploaded in the same frame
    EXPECT_EQ(jobs.load(), 1);
    // A stale job in final-render mode: wait for it, start the new one, wait again, upload.
    frame.highQuality = false;
    holdJobs();
    // The count also selects the gate. Left at 1, the next two jobs would wait on gates[1] and
    // gates[2], and the latter is never opened.
    jobs = 0;
    update(cloudy(0.5f));
    ASSERT_TRUE(state.cloudBackdropJob);
    update(cloudy(0.6f));
    frame.highQuality = true;
    // Both gates must open before the update, since that one call waits for the stale job and then
    // for its replacement.
    gates[0].open();
    gates[1].open();
    update(cloudy(0.6f));
    EXPECT_TRUE(state.cloudBackdropValid);
    EXPECT_EQ(jobs.load(), 2);
}

TEST_F(CloudBackdrop, UploadCopiesTheWordsAtTheTexturesRowPitch) {
    // 48 columns: 192 bytes a row, so the footprint pads each row to 256.
    const std::uint32_t w = 48, h = sky_layout::backdropRows(w);
    std::vector<std::uint32_t> words(std::size_t(w) * h);
    // Multiplying by an odd number modulo 2^32 gives every index a different word, so a shifted or
    // repeated row cannot match by chance.
    for (std::size_t i = 0; i < words.size(); ++i) words[i] = static_cast<std::uint32_t>(i * 2654435761u);
    // Called directly with chosen words, so neither a bake nor the poll is involved.
    sky::uploadCloudBackdrop(state, gpu, words, w, h);
    ASSERT_TRUE(state.cloudBackdrop);
    sgpu::PlacedSubresourceFootprint footprint;
    // The total includes the row padding, so it is also the size the readback buffer needs.
    std::uint64_t total = 0;
    device->getCopyableFootprints(state.cloudBackdrop->getDesc(), 0, 1, 0, &footprint, nullptr, nullptr, &total);
    EXPECT_EQ(footprint.footprint.rowPitch, 256u);
    sky::BufferRef readback;
    sgpu::HeapProperties props;
    props.type = sgpu::HeapType::Readback;
    ASSERT_EQ(device->createCommittedResource(props, sgpu::HeapFlags::None, sgpu::ResourceDesc::buffer(total),
                                              sgpu::ResourceStates::CopyDest, nullptr, readback.put()),
              sgpu::hr::Ok);
    // The upload is expected to leave the texture readable by shaders. The barrier's before state
    // has to match that, and the copy needs the texture as a source.
    const sgpu::ResourceBarrier toCopy = sgpu::ResourceBarrier::transition(
        state.cloudBackdrop.get(), sgpu::ResourceStates::NonPixelShaderResource, sgpu::ResourceStates::CopySource);
    list->resourceBarrier(1, &toCopy);
    sgpu::TextureCopyLocation dest, source;
    dest.resource = readback.get();
    dest.type = sgpu::TextureCopyType::PlacedFootprint;
    dest.placedFootprint = footprint;
    source.resource = state.cloudBackdrop.get();
    list->copyTextureRegion(&dest, 0, 0, 0, &source, nullptr);
    // The barrier and the copy are only recorded until here, so the buffer may be mapped only
    // after the submit.
    submit();
    void* p = nullptr;
    ASSERT_EQ(readback->map(0, nullptr, &p), sgpu::hr::Ok);
    // Only the 192 bytes of texels in each row are compared. The 64 bytes of padding up to the
    // pitch carry no image data.
    for (std::uint32_t y = 0; y < h; ++y)
        ASSERT_EQ(std::memcmp(static_cast<std::uint8_t*>(p) + footprint.offset + std::size_t(y) * 256, &words[std::size_t(y) * w], w * 4), 0) << y;
    readback->unmap(0, nullptr);
}
