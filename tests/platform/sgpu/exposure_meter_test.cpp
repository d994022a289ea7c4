// The exposure meter kernel: its luminance sum and pixel count, the same bits whatever
// the order in which its groups run.

#include <cmath>
#include <random>

#include "kernels/core/core_kernels.h"
#include "sgpu_fixture.h"

using namespace sgpu_test;

namespace {

// A device with its own dispatch thread count, running the meter over one image.
core_kernels::ExposureMeterResult meter(const std::vector<float>& pixels, std::uint32_t width, std::uint32_t height,
                                        int threads) {
    DeviceSettings settings;
    settings.kernelFolder = HALCYTE_KERNEL_BUILD_DIR;
    settings.dispatchThreads = threads;
    // createDevice has no parameter for these settings and takes the process-wide defaults. They
    // are set just before the call and put back right after it, or later devices in this process
    // would inherit this thread count.
    setDefaultDeviceSettings(settings);
    Ref<Device> device;
    Ref<CommandQueue> queue;
    Ref<CommandAllocator> allocator;
    Ref<CommandList> list;
    Ref<Fence> fence;
    EXPECT_EQ(createDevice(nullptr, FeatureLevel::Level12_0, device.put()), hr::Ok);
    setDefaultDeviceSettings(DeviceSettings{});
    EXPECT_EQ(device->createCommandQueue(CommandQueueDesc{}, queue.put()), hr::Ok);
    EXPECT_EQ(device->createCommandAllocator(CommandListType::Direct, allocator.put()), hr::Ok);
    EXPECT_EQ(device->createCommandList(0, CommandListType::Direct, allocator.get(), nullptr, list.put()), hr::Ok);
    EXPECT_EQ(device->createFence(0, FenceFlags::None, fence.put()), hr::Ok);

    // t1 pixels, u2 result, b0 constants, as the core kernels bind them.
    RootSignatureDesc d;
    // The order in d.parameters fixes the root indices used when recording: 0 is the view of t1, 1
    // the view of u2 and 2 the constants. Index and register are separate numbers and do not match
    // here.
    RootParameter srv, uav, constants;
    srv.parameterType = RootParameterType::Srv;
    srv.shaderRegister = 1;
    uav.parameterType = RootParameterType::Uav;
    uav.shaderRegister = 2;
    constants.parameterType = RootParameterType::Constants32Bit;
    constants.num32BitValues = 4;
    d.parameters = {srv, uav, constants};
    Ref<Blob> blob;
    EXPECT_EQ(serializeRootSignature(d, RootSignatureVersion::V1_0, blob.put(), nullptr), hr::Ok);
    Ref<RootSignature> rs;
    EXPECT_EQ(device->createRootSignature(0, blob->getBufferPointer(), blob->getBufferSize(), rs.put()), hr::Ok);
    std::vector<std::uint8_t> bytes = readKernelFile("exposure-meter.dxil");
    ComputePipelineStateDesc pd;
    pd.rootSignature = rs.get();
    // This points into bytes, which therefore has to stay alive until the pipeline has been
    // created.
    pd.cs = {bytes.data(), bytes.size()};
    Ref<PipelineState> kernel;
    EXPECT_EQ(device->createComputePipelineState(pd, kernel.put()), hr::Ok) << lastFailure();

    HeapProperties upload;
    upload.type = HeapType::Upload;
    Ref<Resource> in, out;
    // pixels.size() counts floats, not pixels, hence four bytes for each element.
    EXPECT_EQ(device->createCommittedResource(upload, HeapFlags::None, ResourceDesc::buffer(pixels.size() * 4),
                                              ResourceStates::GenericRead, nullptr, in.put()),
              hr::Ok);
    std::memcpy(in->data(), pixels.data(), pixels.size() * 4);
    EXPECT_EQ(device->createCommittedResource(HeapProperties{}, HeapFlags::None,
                                              ResourceDesc::buffer(256, ResourceFlags::AllowUnorderedAccess),
                                              ResourceStates::UnorderedAccess, nullptr, out.put()),
              hr::Ok);
    // The root signature goes first, because the root arguments set below are placed by its
    // parameter indices.
    list->setComputeRootSignature(rs.get());
    list->setPipelineState(kernel.get());
    core_kernels::ImageConstants c;
    c.width = width;
    c.height = height;
    list->setComputeRoot32BitConstants(2, 4, &c, 0);
    list->setComputeRootShaderResourceView(0, in->getGPUVirtualAddress());
    list->setComputeRootUnorderedAccessView(1, out->getGPUVirtualAddress());
    // Rounds up to whole groups of 8 x 8 pixels. An image of 333 x 211 gives 42 x 27 = 1134
    // groups, which reach 336 x 216, so the last column and row of groups lie partly outside the
    // image.
    list->dispatch((width + 7) / 8, (height + 7) / 8, 1);
    EXPECT_EQ(list->close(), hr::Ok);
    CommandList* lists[] = {list.get()};
    queue->executeCommandLists(1, lists);
    EXPECT_EQ(queue->signal(fence.get(), 1), hr::Ok);
    // Blocks until the dispatch has finished; the copy below would otherwise read the result while
    // it is being written.
    EXPECT_EQ(fence->setEventOnCompletion(1, nullptr), hr::Ok);
    core_kernels::ExposureMeterResult result;
    // The result is read straight from the buffer's host memory, with no readback copy.
    std::memcpy(&result, out->data(), sizeof result);
    return result;
}

} // namespace

// The first run is checked loosely against a sum in double precision and then serves as the
// reference whose exact bits the later runs must repeat.
TEST(ExposureMeter, TheSumIsTheSameWhateverOrderTheGroupsRunIn) {
    // Luminances over many magnitudes, where float additions in another order round differently.
    const std::uint32_t width = 333, height = 211;
    std::vector<float> pixels(4 * width * height);
    // The fixed seed gives the same image in each run of the test.
    std::mt19937 rng(17);
    std::uniform_real_distribution<float> unit(0.0f, 1.0f);
    for (std::size_t i = 0; i < pixels.size(); i += 4) {
        // The exponent runs from -3 to 3, so pixels are scaled by 0.001 up to 1000; a draw of 0.5
        // gives a scale of 1.
        const float scale = std::pow(10.0f, 6.0f * unit(rng) - 3.0f);
        for (int k = 0; k < 3; ++k) pixels[i + k] = scale * unit(rng);
        pixels[i + 3] = 1.0f;
    }
    pixels[4 * 5] = -3e6f; // a negative luminance counts nothing, nor does not-a-number
    pixels[4 * 6 + 1] = std::nanf("");
    double expected = 0;
    for (std::size_t i = 0; i < pixels.size(); i += 4) {
        const double l = 0.2126 * pixels[i] + 0.7152 * pixels[i + 1] + 0.0722 * pixels[i + 2];
        // Comparing with l > 0 skips a not-a-number as well, since that comparison is false for
        // it. Pixel 5 is skipped because its red part, about -638,000, outweighs the at most 787
        // from green and blue.
        if (l > 0) expected += l;
    }
    const core_kernels::ExposureMeterResult first = meter(pixels, width, height, 0);
    // The count covers the whole image, 333 x 211 = 70,263, including the two pixels that add
    // nothing to the sum.
    EXPECT_EQ(first.pixelCount, width * height);
    EXPECT_EQ(first.groupsDone, ((width + 7) / 8) * ((height + 7) / 8));
    EXPECT_NEAR(first.luminanceSum, expected, expected * 1e-5);
    // Zero appears twice because the order of the groups can differ between two runs with the same
    // setting.
    for (int threads : {1, 3, 0, 0}) {
        const core_kernels::ExposureMeterResult again = meter(pixels, width, height, threads);
        // Comparing bytes makes a difference in the last bit of the sum fail, which the tolerance
        // above would let through.
        EXPECT_EQ(std::memcmp(&again, &first, sizeof first), 0) << threads << " threads: " << again.luminanceSum;
    }
}
