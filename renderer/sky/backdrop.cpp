/*
 * Bakes a latitude-longitude image of the upper sky with clouds, packs float texels into
 * shared-exponent words, and moves such words into a GPU texture. pollCloudBackdrop drives the
 * work from the frame: it starts a job when there is none, replaces one whose sky key is out of
 * date, and hands a finished result to uploadCloudBackdrop, which records the copy on the frame's
 * command list. Job, texture and valid flag live in SkyState, while startJob passes the worker
 * copies of its inputs. dropCloudBackdrop returns all three to empty.
 */
#include "renderer/sky/backdrop.h"

#include <tbb/blocked_range2d.h>
#include <tbb/parallel_for.h>
#include <tbb/partitioner.h>

#include <algorithm>
#include <bit>
#include <chrono>
#include <cmath>
#include <cstring>
#include <numbers>

#include "app/process/log_stream.h"
#include "gpu/gpu_result.h"
#include "kernels/sky/rgb9e5.h"
#include "kernels/sky/sky_layout.h"
#include "renderer/sky/bake.h"
#include "renderer/sky/clouds.h"
#include "renderer/sky/preetham.h"

namespace sky {

namespace {

constexpr double kPi = std::numbers::pi;

// A wait of zero seconds only polls. The jobs are launched with std::launch::async, so the status
// cannot be "deferred", which would never become ready here.
bool ready(const std::future<std::vector<std::uint32_t>>& f) {
    return f.wait_for(std::chrono::seconds(0)) == std::future_status::ready;
}

// The key is stored with the job so that pollCloudBackdrop can later tell which sky the result
// belongs to. std::async copies its arguments, so settings and ground colour may change while the
// bake runs. Assigning the new job releases the old one, and the last future of a std::async task
// blocks in its destructor until that task ends; the caller therefore replaces only finished jobs.
void startJob(SkyState& st, const LightingSettings& s, const SkyWork& work) {
    auto job = std::make_shared<CloudBackdropJob>();
    job->key = st.skyKey;
    job->result = std::async(std::launch::async, work.backdropBake, makeSkyBakeParams(s, 1), work.backdropWidth,
                             st.skyGroundColor);
    st.cloudBackdropJob = std::move(job);
}

}  // namespace

float roundHalfEven(float value) { return rgb9e5::roundHalfEven(value); }

std::uint32_t packRgb9e5(float red, float green, float blue) { return rgb9e5::pack(red, green, blue); }

std::vector<std::uint32_t> packRgb9e5(const std::vector<float>& image) {
    std::vector<std::uint32_t> words(image.size() / 4);
    // Chunks of about 4096 texels keep the scheduling cost small against the cheap packing; each
    // index writes its own word, so no locking is needed.
    tbb::parallel_for(tbb::blocked_range<std::size_t>(0, words.size(), 4096), [&](const tbb::blocked_range<std::size_t>& b) {
        for (std::size_t i = b.begin(); i < b.end(); ++i) words[i] = packRgb9e5(image[i * 4], image[i * 4 + 1], image[i * 4 + 2]);
    });
    return words;
}

// The width should be a multiple of 4, so that the horizon falls on a row boundary. With 4096
// columns there are 1024 sky rows out of 2048 polar steps: row 1023 is centred at 1023.5 * 180 /
// 2048 = 89.96 degrees from the zenith, and row 1024 is the first one below the horizon.
std::vector<float> bakeCloudBackdrop(const SkyBakeParams& params, std::uint32_t width, const Rgb& ground) {
    const std::uint32_t rows = sky_layout::backdropRows(width);
    const std::uint32_t skyRows = width / 4;
    const std::uint32_t polarSteps = width / 2;
    const std::size_t stride = std::size_t(width) * 4;
    // The fill supplies the alpha of 1, since the tile loop below writes only the three colour
    // channels.
    std::vector<float> image(stride * rows, 1.0f);
    const PreethamSky sky(params);
    const CloudLighting lighting = makeCloudLighting(params, sky);
    const double rotation = static_cast<double>(params.skyRotation) * kPi / 180.0;
    // The angle between neighbouring columns, and also between rows, because pi / (width / 2) is
    // the same number.
    const double step = 2.0 * kPi / width;

    // Sky and ground texels, in tiles of one row by 64 columns (one tile per task): the
    // cloud march costs very different amounts from row to row and along a row.
    tbb::parallel_for(
        tbb::blocked_range2d<std::uint32_t>(0, rows, 1, 0, width, 64),
        [&](const tbb::blocked_range2d<std::uint32_t>& tile) {
            for (std::uint32_t r = tile.rows().begin(); r < tile.rows().end(); ++r) {
                const double theta = (r + 0.5) * kPi / polarSteps;
                float* row = image.data() + stride * r;
                for (std::uint32_t c = tile.cols().begin(); c < tile.cols().end(); ++c) {
                    const double phi = 2.0 * kPi * ((c + 0.5) / width - 0.5) - rotation;
                    const Vec3d d = {std::cos(phi) * std::sin(theta), std::sin(phi) * std::sin(theta), std::cos(theta)};
                    float* t = row + c * 4;
                    // Directions below the horizon take the flat ground colour and skip both the
                    // sky model and the cloud march. These rows give a lookup just under the
                    // horizon something to read.
                    if (d[2] < 0.0) {
                        t[0] = ground[0];
                        t[1] = ground[1];
                        t[2] = ground[2];
                        continue;
                    }
                    const Rgb clear = sky.radiance(d[0], d[1], d[2]);
                    float rgb[3] = {clear[0], clear[1], clear[2]};
                    lighting.field.composite(lighting, d, step, texelJitter(r, c), rgb, 1.5);
                    t[0] = rgb[0];
                    t[1] = rgb[1];
                    t[2] = rgb[2];
                }
            }
        },
        tbb::simple_partitioner());

    // Binomial blur of the sky rows: across (columns wrap), then down (rows clamp).
    constexpr float kKernel[5] = {1.0f / 16, 4.0f / 16, 6.0f / 16, 4.0f / 16, 1.0f / 16};
    // The first pass needs its own buffer: blurring in place would feed already blurred neighbours
    // into later texels. The kernel weights add up to 16/16, so a uniform area keeps its
    // brightness.
    std::vector<float> across(stride * skyRows);
    tbb::parallel_for(0u, skyRows, [&](std::uint32_t r) {
        const float* in = image.data() + stride * r;
        float* out = across.data() + stride * r;
        for (std::uint32_t c = 0; c < width; ++c)
            for (int k = 0; k < 4; ++k) {
                float sum = 0.0f;
                for (int o = -2; o <= 2; ++o) {
                    // Adding width - 2 before the remainder keeps the unsigned sum from going
                    // below zero. Column 0 with o = -2 reads column width - 2, and the last column
                    // with o = 2 reads column 1, so no seam appears where the image closes.
                    const std::uint32_t cc = (c + width - 2 + static_cast<std::uint32_t>(o + 2)) % width;
                    sum += kKernel[o + 2] * in[cc * 4 + k];
                }
                out[c * 4 + k] = sum;
            }
    });
    tbb::parallel_for(0u, skyRows, [&](std::uint32_t r) {
        float* out = image.data() + stride * r;
        for (std::uint32_t c = 0; c < width; ++c)
            for (int k = 0; k < 4; ++k) {
                float sum = 0.0f;
                for (int o = -2; o <= 2; ++o) {
                    // The clamp stops at the last sky row, not the last image row. The lowest sky
                    // row repeats itself instead of mixing in the ground colour, and the index
                    // stays inside "across", which holds sky rows only.
                    const std::uint32_t rr = static_cast<std::uint32_t>(std::clamp<int>(static_cast<int>(r) + o, 0, static_cast<int>(skyRows) - 1));
                    sum += kKernel[o + 2] * across[stride * rr + c * 4 + k];
                }
                out[c * 4 + k] = sum;
            }
    });
    return image;
}

// Handles are byte addresses, so the slot index is scaled by the device's descriptor increment
// before it is added to the heap start.
sgpu::CpuDescriptorHandle skyDescriptor(const SkyGpu& gpu, std::uint32_t slotAfterBase) {
    sgpu::CpuDescriptorHandle h = gpu.heap->getCPUDescriptorHandleForHeapStart();
    h.ptr += static_cast<std::size_t>(gpu.descriptorBase + slotAfterBase) *
             gpu.device->getDescriptorHandleIncrementSize(sgpu::DescriptorHeapType::CbvSrvUav);
    return h;
}

// With no resource to take them from, the format and dimension have to be spelled out in the view
// description; they match those of the real backdrop view.
void writeNullBackdropView(SkyGpu& gpu) {
    sgpu::ShaderResourceViewDesc view;
    view.format = sgpu::Format::R32_UINT;
    view.viewDimension = sgpu::SrvDimension::Texture2D;
    view.mipLevels = 1;
    gpu.device->createShaderResourceView(nullptr, &view, skyDescriptor(gpu, sky_layout::kBackdropSlot));
}

// Expects at least width * height words, tightly packed. An existing texture is reused without
// comparing sizes, so width and height must stay the same until dropCloudBackdrop has released it.
// Between calls the texture rests in NonPixelShaderResource, the state the transitions here start
// from and return to.
void uploadCloudBackdrop(SkyState& st, SkyGpu& gpu, const std::vector<std::uint32_t>& texels, std::uint32_t width,
                         std::uint32_t height) {
    const sgpu::ResourceDesc desc = sgpu::ResourceDesc::texture2D(sgpu::Format::R32_UINT, width, height, 1, 1);
    // A new texture is created in CopyDest and so needs no barrier before its first copy. Its view
    // is written once, because later uploads refill the same resource.
    if (!st.cloudBackdrop) {
        sgpu::HeapProperties heap;
        heap.type = sgpu::HeapType::Default;
        gpu::throwIfFailed(gpu.device->createCommittedResource(heap, sgpu::HeapFlags::None, desc,
                                                               sgpu::ResourceStates::CopyDest, nullptr,
                                                               st.cloudBackdrop.put()),
                           "Cloud backdrop allocation");
        gpu::setDebugName(st.cloudBackdrop.get(), "cloud backdrop");
        sgpu::ShaderResourceViewDesc view;
        view.format = sgpu::Format::R32_UINT;
        view.viewDimension = sgpu::SrvDimension::Texture2D;
        view.mipLevels = 1;
        gpu.device->createShaderResourceView(st.cloudBackdrop.get(), &view, skyDescriptor(gpu, sky_layout::kBackdropSlot));
    } else {
        const sgpu::ResourceBarrier toCopy = sgpu::ResourceBarrier::transition(
            st.cloudBackdrop.get(), sgpu::ResourceStates::NonPixelShaderResource, sgpu::ResourceStates::CopyDest);
        gpu.list->resourceBarrier(1, &toCopy);
    }

    // Rows of W words at the footprint's row pitch in an upload buffer.
    sgpu::PlacedSubresourceFootprint footprint;
    std::uint64_t total = 0;
    // The device decides the row pitch, which may exceed width * 4 bytes, and the total size of
    // the buffer. That is why the rows are copied one at a time below.
    gpu.device->getCopyableFootprints(st.cloudBackdrop->getDesc(), 0, 1, 0, &footprint, nullptr, nullptr, &total);
    BufferRef upload;
    sgpu::HeapProperties uploadHeap;
    uploadHeap.type = sgpu::HeapType::Upload;
    gpu::throwIfFailed(gpu.device->createCommittedResource(uploadHeap, sgpu::HeapFlags::None,
                                                           sgpu::ResourceDesc::buffer(total),
                                                           sgpu::ResourceStates::GenericRead, nullptr, upload.put()),
                       "Cloud backdrop upload");
    gpu::setDebugName(upload.get(), "cloud backdrop upload");
    void* mapped = nullptr;
    gpu::throwIfFailed(upload->map(0, nullptr, &mapped), "Cloud backdrop upload map");
    for (std::uint32_t y = 0; y < height; ++y)
        std::memcpy(static_cast<std::uint8_t*>(mapped) + footprint.offset + std::uint64_t(y) * footprint.footprint.rowPitch,
                    texels.data() + std::size_t(y) * width, std::size_t(width) * 4);
    upload->unmap(0, nullptr);

    sgpu::TextureCopyLocation dest;
    dest.resource = st.cloudBackdrop.get();
    dest.type = sgpu::TextureCopyType::SubresourceIndex;
    sgpu::TextureCopyLocation source;
    source.resource = upload.get();
    source.type = sgpu::TextureCopyType::PlacedFootprint;
    source.placedFootprint = footprint;
    gpu.list->copyTextureRegion(&dest, 0, 0, 0, &source, nullptr);
    const sgpu::ResourceBarrier toRead = sgpu::ResourceBarrier::transition(
        st.cloudBackdrop.get(), sgpu::ResourceStates::CopyDest, sgpu::ResourceStates::NonPixelShaderResource);
    gpu.list->resourceBarrier(1, &toRead);
    // The copy has only been recorded at this point. The upload buffer must outlive its execution
    // on the GPU, so ownership passes to the frame's list of kept objects.
    gpu.keptAlive->push_back(std::move(upload));
}

// The wait discards the job's result and does not rethrow its exception, since get() is never
// called. The valid() test covers a job without a shared state, on which wait() would be
// undefined.
void dropCloudBackdrop(SkyState& st) {
    if (st.cloudBackdropJob && st.cloudBackdropJob->result.valid()) st.cloudBackdropJob->result.wait();
    st.cloudBackdropJob.reset();
    st.cloudBackdrop = {};
    st.cloudBackdropValid = false;
}

// Returns at once while the backdrop is valid, so whatever changes the sky has to clear that flag
// to get a new bake. In a final render every path from there on waits and uploads in the same
// call; otherwise an unfinished job is left for a later frame.
void pollCloudBackdrop(SkyState& st, const LightingSettings& s, SkyGpu& gpu, SkyFrame& frame, const SkyWork& work) {
    if (st.cloudBackdropValid) return;
    if (!st.cloudBackdropJob) startJob(st, s, work);
    // A job for an older environment: outside final renders let it finish on its own time;
    // then (or at once in a final render) start over for the current one.
    if (!sameSkyKey(st.cloudBackdropJob->key, st.skyKey)) {
        if (!ready(st.cloudBackdropJob->result) && !frame.highQuality) return;
        // Only waits: the outdated texels, or the exception of that bake, are thrown away with the
        // old job.
        st.cloudBackdropJob->result.wait();
        startJob(st, s, work);
    }
    if (!frame.highQuality && !ready(st.cloudBackdropJob->result)) return;
    const auto start = std::chrono::steady_clock::now();
    // The job leaves the state before get() can throw. After a failed bake the state therefore
    // holds no job, and the next poll starts a fresh one instead of touching a used-up future.
    std::shared_ptr<CloudBackdropJob> job = std::move(st.cloudBackdropJob);
    const std::vector<std::uint32_t> texels = job->result.get();  // rethrows the job's failure
    const double waitMs = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    job.reset();
    // The texels carry no dimensions, so this must still be the width the job was started with.
    const std::uint32_t width = work.backdropWidth;
    const std::uint32_t height = sky_layout::backdropRows(width);
    uploadCloudBackdrop(st, gpu, texels, width, height);
    // Set after the upload, so an exception on the way leaves the backdrop marked invalid.
    st.cloudBackdropValid = true;
    frame.invalidateHistory();
    log_stream::Line("CLOUD BACKDROP " + std::to_string(width) + "x" + std::to_string(height)).field("wait_ms", waitMs).write();
}

}  // namespace sky
