/*
 * Checks the NGX wrapper without the vendor's library: a recording backend stands in for the
 * runtime, and the tests compare the status, the written parameters and the exception texts with
 * fixed expectations. Runtime state is shared by the whole process, so a test calls initNgx on its
 * device before it creates a feature, and calls shutdownNgx where it wants the capabilities read
 * again. Features then go from create to evaluate on a command list, and the backend keeps each
 * call it receives for the assertions. The last test covers the matrix inversion on its own, with
 * no device.
 */
#include "denoise/ngx_runtime.h"

#include <gtest/gtest.h>

#include <cmath>

#include "recording_ngx.h"

using namespace denoise_test;

namespace {

// The allocator goes back through the reference so that the caller holds it for as long as the
// list that records into it.
sgpu::Ref<sgpu::CommandList> listOn(sgpu::Device* device, sgpu::Ref<sgpu::CommandAllocator>& allocator) {
    sgpu::Ref<sgpu::CommandList> list;
    device->createCommandAllocator(sgpu::CommandListType::Direct, allocator.put());
    device->createCommandList(0, sgpu::CommandListType::Direct, allocator.get(), nullptr, list.put());
    return list;
}

// The evaluate tests need a non-null resource, not its contents, so one small buffer can fill
// every input slot.
sgpu::Ref<sgpu::Resource> someBuffer(sgpu::Device* device) {
    sgpu::HeapProperties heap;
    sgpu::Ref<sgpu::Resource> r;
    device->createCommittedResource(heap, sgpu::HeapFlags::None, sgpu::ResourceDesc::buffer(256),
                                    sgpu::ResourceStates::Common, nullptr, r.put());
    return r;
}

}  // namespace

// The platform's adapters are not the vendor's, and its backend has no runtime.
TEST(NgxRuntime, NoRuntimeOnThisPlatform) {
    sgpu::Ref<sgpu::Device> software = deviceOn("sgpu software GPU (CPU)", 0x5347, 0x1001);
    NgxStatus status = initNgx(software.get(), {}, {}, false);
    EXPECT_EQ(status.rrStatusText, "not an NVIDIA adapter");
    // All four flags are joined, so a single one left on fails the check.
    EXPECT_FALSE(status.ngxInitialised || status.rrAvailable || status.srAvailable || status.fgAvailable);
    EXPECT_FALSE(ngxReady());
    sgpu::Ref<sgpu::CommandAllocator> allocator;
    auto list = listOn(software.get(), allocator);
    DlssFeatureDesc d;
    d.renderWidth = d.outputWidth = 64;
    d.renderHeight = d.outputHeight = 32;
    try {
        newDlssFeature()->create(list.get(), d);
        // Reached only if create returns normally; without it a missing exception would pass
        // unnoticed.
        ADD_FAILURE();
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "DLSS: runtime not initialized");
    }
    // The vendor's adapter: the runtime itself is missing.
    sgpu::Ref<sgpu::Device> rtx = deviceOn("NVIDIA GeForce RTX 4070", kNvidiaVendorId, 0x1002);
    // No recording backend exists in this test, so the right vendor id gets past the adapter check
    // and the failure comes from the initialisation itself.
    status = initNgx(rtx.get(), {}, {}, false);
    EXPECT_EQ(status.rrStatusText, "NGX init failed: NVSDK_NGX_Result_FAIL_PlatformError (0xbad00002)");
    EXPECT_FALSE(ngxReady());
    // A null device is reported through the status text, like the other failures here, and not by
    // an exception.
    EXPECT_EQ(initNgx(nullptr, {}, {}, false).rrStatusText, "null device");
    // A code without a known name keeps its hexadecimal value in the text, so it can still be
    // looked up.
    EXPECT_EQ(ngxResultText(0x12345678), "unknown NVSDK_NGX_Result value (0x12345678)");
}

TEST(NgxRuntime, InitialisesOncePerDeviceAndReadsTheCapabilities) {
    // Has to exist before initNgx, which otherwise meets the platform's own backend and fails as
    // in the test above.
    RecordingNgxBackend ngx;
    // Unavailable together with the driver flag selects the driver message, and the two version
    // numbers are joined with a dot: 551 and 23 give "551.23".
    ngx.capabilities.setI32("SuperSamplingDenoising.Available", 0);
    ngx.capabilities.setI32("SuperSamplingDenoising.NeedsUpdatedDriver", 1);
    ngx.capabilities.setU32("SuperSamplingDenoising.MinDriverVersionMajor", 551);
    ngx.capabilities.setU32("SuperSamplingDenoising.MinDriverVersionMinor", 23);
    ngx.capabilities.setU32("DLSSG.MultiFrameCountMax", 4);
    sgpu::Ref<sgpu::Device> device = deviceOn("NVIDIA GeForce RTX 4070", kNvidiaVendorId, 0x1003);
    NgxStatus status = initNgx(device.get(), "/nonexistent/ngx", "/opt/halcyte", true);
    EXPECT_TRUE(status.ngxInitialised);
    EXPECT_FALSE(status.rrAvailable);
    EXPECT_EQ(status.rrStatusText, "DLSS-RR needs driver >= 551.23");
    EXPECT_TRUE(status.srAvailable);
    // The backend offers 4 and the status says 3, while the 2 in the loop below stays 2: the count
    // is capped, not reduced by one.
    EXPECT_EQ(status.fgMultiFrameCountMax, 3u);
    EXPECT_EQ(status.fgStatusText, "ok");
    EXPECT_EQ(ngx.lastEngineVersion, "5.0");
    EXPECT_EQ(ngx.lastSdkVersion, 0x15u);
    EXPECT_EQ(ngx.lastLogLevel, 2);
    // The list holds the third argument of initNgx alone; the second does not appear in it.
    EXPECT_EQ(ngx.lastPaths, std::vector<std::filesystem::path>{"/opt/halcyte"});
    EXPECT_EQ(ngx.lastProjectId.size(), 36u);
    // The second call on the same device is answered from the cache; its logging is ignored.
    initNgx(device.get(), "/other", "", false);
    // Still one: had the cache been missed, this would be 2.
    EXPECT_EQ(ngx.inits, 1);
    EXPECT_TRUE(isNgxDevice(device.get()));
    // Also drops the cached status, so the next initNgx on the same device reads the capabilities
    // again.
    shutdownNgx();
    EXPECT_EQ(ngx.shutdowns, 1);

    struct Case { std::int32_t value; bool set; std::uint32_t expected; };
    // The lower bound of the count: with frame generation available, a reported 0 and an
    // unreadable value both become 1, and 2 passes unchanged.
    for (const Case c : {Case{0, true, 1}, Case{0, false, 1}, Case{2, true, 2}}) {
        if (c.set) ngx.capabilities.setU32("DLSSG.MultiFrameCountMax", c.value);
        else ngx.capabilities.setF32("DLSSG.MultiFrameCountMax", 0);  // unreadable as a count
        EXPECT_EQ(initNgx(device.get(), {}, {}, false).fgMultiFrameCountMax, c.expected);
        // Without this the next round would get the cached status and never see its new count.
        shutdownNgx();
    }
    ngx.capabilities.setI32("FrameGeneration.Available", 0);
    // The code is above the signed 32-bit range, so it is stored by its bit pattern; the message
    // below shows it again as 0xbad00001.
    ngx.capabilities.setI32("FrameGeneration.FeatureInitResult", static_cast<std::int32_t>(0xBAD00001u));
    status = initNgx(device.get(), {}, {}, false);
    EXPECT_EQ(status.fgStatusText, "DLSS Frame Generation needs an NVIDIA RTX 40 series GPU or newer (FeatureInitResult "
                                   "NVSDK_NGX_Result_FAIL_FeatureNotSupported (0xbad00001); is nvngx_dlssg.dll next to the program?)");
    // The minimum of 1 holds only while the feature is available; here the count is 0.
    EXPECT_EQ(status.fgMultiFrameCountMax, 0u);
}

TEST(NgxRuntime, UserCountNeverDropsBelowZero) {
    // A release at zero must not leave a debt: if the count went to -1 here, the two acquires and
    // one release that follow would give 0 instead of 1.
    releaseNgx();
    EXPECT_EQ(ngxUserCount(), 0);
    acquireNgx();
    acquireNgx();
    releaseNgx();
    EXPECT_EQ(ngxUserCount(), 1);
    releaseNgx();
    releaseNgx();
    EXPECT_EQ(ngxUserCount(), 0);
}

TEST(DlssFeature, CreateWritesTheSdkParametersAndChecksSizes) {
    RecordingNgxBackend ngx;
    sgpu::Ref<sgpu::Device> device = deviceOn("NVIDIA GeForce RTX 4080", kNvidiaVendorId, 0x1004);
    // Needed before any create, which otherwise throws "DLSS: runtime not initialized".
    initNgx(device.get(), {}, {}, false);
    sgpu::Ref<sgpu::CommandAllocator> allocator;
    auto list = listOn(device.get(), allocator);

    struct SizeCase { std::uint32_t rw, rh, ow, oh; bool ok; };
    // 63x32 is refused although both sizes agree, so equal sizes are not enough. 65 against 64 is
    // a render size above the output, and 0 is an empty one. 960x540 to 1920x1080 shows that a
    // smaller render size is accepted.
    const SizeCase sizes[] = {{64, 32, 64, 32, true}, {63, 32, 63, 32, false}, {65, 32, 64, 32, false},
                              {0, 32, 64, 32, false}, {960, 540, 1920, 1080, true}};
    for (const SizeCase& s : sizes) {
        DlssFeatureDesc d;
        d.renderWidth = s.rw;
        d.renderHeight = s.rh;
        d.outputWidth = s.ow;
        d.outputHeight = s.oh;
        // A new feature for each case, so that no handle from an earlier size can influence the
        // result.
        auto feature = newDlssFeature();
        if (s.ok) {
            EXPECT_NO_THROW(feature->create(list.get(), d));
        } else {
            try {
                feature->create(list.get(), d);
                ADD_FAILURE() << s.rw << "x" << s.rh;
            } catch (const std::runtime_error& e) {
                EXPECT_STREQ(e.what(), "DLSS: invalid render/display size");
            }
        }
    }

    struct QualityCase { int quality; std::int32_t perf; };
    // The wrapper's quality numbers are not the SDK's: 1 is written as 2, and 3 as 0. The unknown
    // 9 falls back to 5, the same value as quality 0.
    for (const QualityCase q : {QualityCase{0, 5}, {1, 2}, {2, 1}, {3, 0}, {4, 3}, {9, 5}}) {
        DlssFeatureDesc d;
        d.quality = q.quality;
        d.renderWidth = 960;
        d.renderHeight = 540;
        d.outputWidth = 1920;
        d.outputHeight = 1080;
        d.preset = 6;
        d.depthInverted = true;
        auto feature = newDlssFeature();
        feature->create(list.get(), d);
        const NgxFeatureCall& call = ngx.created.back();
        // A description that leaves superResolution alone asks for feature 13; the one below that
        // sets it to 1 asks for feature 1.
        EXPECT_EQ(call.featureId, 13);
        EXPECT_EQ(valueOf<std::int32_t>(call, "PerfQualityValue"), q.perf);
        EXPECT_EQ(valueOf<std::int32_t>(call, "DLSS.Feature.Create.Flags"), 2 | 1 | 8);  // MVLowRes, IsHDR, DepthInverted
        // Holds for every quality in the loop, so the preset hint is written whichever mode is
        // chosen.
        EXPECT_EQ(valueOf<std::uint32_t>(call, "RayReconstruction.Hint.Render.Preset.UltraQuality"), 6u);
        EXPECT_EQ(valueOf<std::int32_t>(call, "DLSS.Denoise.Mode"), 1);
        EXPECT_EQ(valueOf<std::uint32_t>(call, "DLSS.Roughness.Mode"), 1u);
        EXPECT_EQ(valueOf<std::uint32_t>(call, "DLSS.Use.HW.Depth"), 1u);
        EXPECT_EQ(valueOf<std::uint32_t>(call, "OutWidth"), 1920u);
    }
    DlssFeatureDesc sr;
    sr.superResolution = 1;
    sr.renderWidth = 960;
    sr.renderHeight = 540;
    sr.outputWidth = 1920;
    sr.outputHeight = 1080;
    auto feature = newDlssFeature();
    feature->create(list.get(), sr);
    EXPECT_EQ(ngx.created.back().featureId, 1);
    // Depth inversion is not requested in this description, so the 8 of the loop above is absent
    // and the sum is 67.
    EXPECT_EQ(valueOf<std::int32_t>(ngx.created.back(), "DLSS.Feature.Create.Flags"), 2 | 1 | 64);  // AutoExposure

    // The feature already holds a handle from the successful create above. The failed second
    // create must leave it with none, or a later evaluate would run on a stale one.
    ngx.failCreates = 1;
    try {
        feature->create(list.get(), sr);
        ADD_FAILURE();
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "DLSS: NGX_D3D12_CREATE_DLSS_EXT failed: NVSDK_NGX_Result_FAIL_OutOfDate (0xbad0000c)");
    }
    EXPECT_FALSE(feature->hasHandle());
}

TEST(DlssFeature, EvaluateRulesAndRenderSizes) {
    RecordingNgxBackend ngx;
    sgpu::Ref<sgpu::Device> device = deviceOn("NVIDIA GeForce RTX 4080", kNvidiaVendorId, 0x1005);
    initNgx(device.get(), {}, {}, false);
    sgpu::Ref<sgpu::CommandAllocator> allocator;
    auto list = listOn(device.get(), allocator);
    auto r = someBuffer(device.get());
    DlssFeatureDesc d;
    d.renderWidth = 960;
    d.renderHeight = 540;
    d.outputWidth = 1920;
    d.outputHeight = 1080;
    // With roughness outside the normals texture, it becomes a guide of its own that evaluate
    // insists on.
    d.roughnessPacked = false;
    auto feature = newDlssFeature();
    DlssEvaluateInputs in;
    in.color = in.depth = in.motionVectors = in.output = r.get();
    DlssEvaluateParams p;
    // Gives the exception text, or an empty string on success. The inputs are captured by
    // reference, so changes made to them between calls take effect in the next one.
    auto error = [&](const DlssEvaluateParams& params) {
        try {
            feature->evaluate(list.get(), in, params);
        } catch (const std::runtime_error& e) {
            return std::string(e.what());
        }
        return std::string();
    };
    // The guides are missing too at this point, so the message also shows that the handle is
    // checked before them.
    EXPECT_EQ(error(p), "DLSS: evaluate before create");
    feature->create(list.get(), d);
    in.diffuseAlbedo = in.specularAlbedo = in.normals = r.get();
    EXPECT_EQ(error(p), "DLSS-RR: missing albedo/normal/roughness guide");  // roughness not packed
    in.roughness = r.get();
    // Zero means the width given at creation, so the subrect written below is 960 wide.
    p.renderWidth = 0;
    EXPECT_EQ(error(p), "");
    EXPECT_EQ(valueOf<std::uint32_t>(ngx.evaluated.back(), "DLSS.Render.Subrect.Dimensions.Width"), 960u);
    // One pixel above the created width of 960, the smallest excess.
    p.renderWidth = 961;
    EXPECT_EQ(error(p), "DLSS: render size larger than the feature");
    p.renderWidth = 0;
    // The parameters carry no matrices, so adding this optional input turns a valid call into a
    // refused one.
    in.specularHitDistance = r.get();
    EXPECT_EQ(error(p), "DLSS-RR: specular hit distance needs worldToView and viewToClip");
    ngx.failEvaluates = 1;
    // Cleared so that the call passes the wrapper's own checks and reaches the backend, where the
    // requested failure waits.
    in.specularHitDistance = nullptr;
    EXPECT_EQ(error(p), "DLSS: NGX_D3D12_EVALUATE_DLSSD_EXT failed: NVSDK_NGX_Result_Fail (0xbad00000)");

    std::uint32_t w = 0, h = 0;
    // Counts the queries made to the backend, to tell an answer worked out locally from one that
    // was asked for.
    const int before = ngx.optimalCalls;
    ASSERT_TRUE(dlssOptimalRenderSize(false, 0, 1920, 1080, w, h));
    EXPECT_EQ(w, 1920u);  // DLAA: the display size, without asking
    EXPECT_EQ(ngx.optimalCalls, before);
    // Unlike the optimal size, the minimum for the same quality is asked of the runtime, hence
    // exactly one more call.
    ASSERT_TRUE(dlssMinimumRenderSize(false, 0, 1920, 1080, w, h));
    EXPECT_EQ(ngx.optimalCalls, before + 1);
    EXPECT_EQ(w, 480u);
    ASSERT_TRUE(dlssOptimalRenderSize(false, 3, 1920, 1080, w, h));
    EXPECT_EQ(w, 960u);
    EXPECT_EQ(h, 540u);
}

TEST(DlssFrameGeneration, MatricesMustBePresentAndInvertible) {
    RecordingNgxBackend ngx;
    sgpu::Ref<sgpu::Device> device = deviceOn("NVIDIA GeForce RTX 4080", kNvidiaVendorId, 0x1006);
    initNgx(device.get(), {}, {}, false);
    sgpu::Ref<sgpu::CommandAllocator> allocator;
    auto list = listOn(device.get(), allocator);
    auto r = someBuffer(device.get());
    auto feature = newDlssFrameGenerationFeature();
    DlssFrameGenerationDesc d;
    d.width = 1920;
    d.height = 1080;
    d.internalWidth = 960;
    d.internalHeight = 540;
    feature->create(list.get(), d);
    EXPECT_EQ(ngx.created.back().featureId, 11);
    EXPECT_EQ(valueOf<std::uint32_t>(ngx.created.back(), "DLSSG.ResourceNeverProvidedFlags"), 184u);

    const float identity[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
    // Invertible: the lower right block has determinant -1.0001 * 0 - (-1 * -0.02) = -0.02, and
    // the other two diagonal entries are not zero.
    const float projection[16] = {1.2f, 0, 0, 0, 0, 2.1f, 0, 0, 0, 0, -1.0001f, -1, 0, 0, -0.02f, 0};
    // The second row is twice the first, so the determinant is zero.
    float singular[16] = {1, 2, 3, 4, 2, 4, 6, 8, 0, 0, 1, 0, 0, 0, 0, 1};
    float withNan[16];
    std::copy(identity, identity + 16, withNan);
    withNan[5] = std::nanf("");
    DlssFrameGenerationInputs in{r.get(), r.get(), r.get(), r.get()};
    DlssFrameGenerationParams p;
    // The parameters hold pointers, not copies, so these arrays have to live as long as evaluate
    // is called with them.
    p.viewToClip = projection;
    p.worldToClip = projection;
    auto error = [&] {
        try {
            feature->evaluate(list.get(), in, p);
        } catch (const std::runtime_error& e) {
            return std::string(e.what());
        }
        return std::string();
    };
    // Two of the three matrices are set; the previous frame's is still absent.
    EXPECT_EQ(error(), "DLSS Frame Generation: missing matrices");
    p.previousWorldToClip = identity;
    EXPECT_EQ(error(), "");
    // Taken after the one accepted call, so that the last check can show that no refused matrix
    // was passed on.
    const std::size_t evaluations = ngx.evaluated.size();
    for (const float* bad : {static_cast<const float*>(singular), static_cast<const float*>(withNan)}) {
        p.worldToClip = bad;
        EXPECT_EQ(error(), "DLSS Frame Generation: a camera matrix cannot be inverted");
    }
    // Put back to a good matrix, so that the previous frame's is the only cause left for the
    // refusal. A product with a singular factor is itself singular.
    p.worldToClip = projection;
    p.previousWorldToClip = singular;  // ClipToPrevClip singular: no PrevClipToClip
    EXPECT_EQ(error(), "DLSS Frame Generation: a camera matrix cannot be inverted");
    EXPECT_EQ(ngx.evaluated.size(), evaluations) << "a NaN matrix reached the feature";
}

TEST(InvertMatrix, InvertsOrRefuses) {
    // Upper triangular, so the determinant is the product of the diagonal: 2 * 4 * 8 * 1 = 64.
    const float m[16] = {2, 0, 0, 1, 0, 4, 0, 2, 0, 0, 8, 3, 0, 0, 0, 1};
    float inv[16];
    double det = 0;
    ASSERT_TRUE(invertMatrix4x4(m, inv, &det));
    EXPECT_DOUBLE_EQ(det, 64.0);
    for (int i = 0; i < 4; ++i)
        for (int j = 0; j < 4; ++j) {
            float sum = 0;
            // Multiplies row i of the matrix by column j of the inverse; the result must be the
            // identity.
            for (int k = 0; k < 4; ++k) sum += m[i * 4 + k] * inv[k * 4 + j];
            EXPECT_NEAR(sum, i == j ? 1.0f : 0.0f, 1e-6f);
        }
    float zero[16] = {};
    float untouched[16];
    // A marker value: a refused inversion must leave the caller's output as it was. The calls
    // below also leave out the determinant pointer, which is optional.
    std::fill(untouched, untouched + 16, 7.0f);
    EXPECT_FALSE(invertMatrix4x4(zero, untouched));
    EXPECT_EQ(untouched[0], 7.0f);
    float inf[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
    // The rest is the identity with a diagonal product of 1, so the infinite entry is the only
    // ground for refusal.
    inf[3] = INFINITY;
    EXPECT_FALSE(invertMatrix4x4(inf, untouched));
    // The determinant, about 1e-160, is not zero in double precision, so a test for zero alone
    // would let this through. The inverse would need 1e40 on its diagonal, and a float ends near
    // 3.4e38.
    const float tiny[16] = {1e-40f, 0, 0, 0, 0, 1e-40f, 0, 0, 0, 0, 1e-40f, 0, 0, 0, 0, 1e-40f};
    EXPECT_FALSE(invertMatrix4x4(tiny, untouched));  // the inverse overflows single precision
}
