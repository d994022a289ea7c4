// The background plate: the image the settings name, uploaded as a mipmapped half-float
// texture whose view the trace kernels read at heap slot 28; the last three plates stay
// ready for quick switching, and a plate that cannot be loaded never stops rendering.

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>
#include <iostream>
#include <mutex>
#include <set>

#include "app/process/log_stream.h"
#include "app/records/post_file_lists.h"
#include "gpu/gpu_result.h"
#include "image/half_float.h"
#include "kernels/post/post_contract.h"
#include "renderer/post/plate_image.h"
#include "renderer/renderer.h"

namespace {

namespace lw = lighting::word;

constexpr std::uint32_t kBackplateSideCap = 4096;
constexpr std::size_t kBackplateCacheSize = 3;

// Non-finite values become 0, infinity included. The rest is limited to 65504, the largest finite
// half-float, so the conversion cannot produce an infinity.
std::uint16_t plateHalf(float v) {
    if (!std::isfinite(v)) return 0;
    return floatToHalf(std::clamp(v, 0.0f, 65504.0f));
}

// The set is static, so each index is reported once per process, even if it later fails for a
// different reason or in another Renderer. The lock is released before printing.
void reportPlateFailureOnce(float index, const std::string& message) {
    static std::mutex mutex;
    static std::set<float> reported;
    {
        std::lock_guard<std::mutex> lock(mutex);
        if (!reported.insert(index).second) return;
    }
    std::cerr << "Background plate disabled: " << message << std::endl;
}

}  // namespace

// Brings the plate texture and its heap view in line with the settings. A change of index takes
// the texture from the cache or loads it, and in either case the view is written at the end. A
// load records its copies into core_.list, so the command list must be open for recording when
// this is called.
void Renderer::ensureBackplate(const LightingSettings& s) {
    // The negated comparisons also treat NaN as off. While the plate is off, the current texture,
    // index and view stay as they are, so switching it on again with the same index costs nothing.
    if (!(s[lw::backgroundOverride] >= 0.5f) || !(s[lw::backplateMode] >= 0.5f)) return;
    // Index 0 stands for no plate. Values below 0.5 and NaN lead there; 2.4 selects entry 2.
    const float wanted = s[lw::backplatePath] >= 0.5f ? std::round(s[lw::backplatePath]) : 0.0f;
    if (wanted == post_.backplate.index) return;
    // Stored before loading, so a plate that fails is not tried again on every call. Selecting
    // another index and coming back does try it again.
    post_.backplate.index = wanted;
    post_.backplate.texture.reset();
    sgpu::ShaderResourceViewDesc view;
    view.format = sgpu::Format::R16G16B16A16_FLOAT;
    view.viewDimension = sgpu::SrvDimension::Texture2D;
    view.mostDetailedMip = 0;
    view.mipLevels = 1;
    view.resourceMinLodClamp = 0;
    if (wanted != 0) {
        // A hit needs neither file access nor an upload; only the mip count has to be carried over
        // to the view.
        auto cached = std::find_if(post_.backplate.cache.begin(), post_.backplate.cache.end(),
                                   [&](const BackplateCacheEntry& e) { return e.index == wanted; });
        if (cached != post_.backplate.cache.end()) {
            post_.backplate.texture = cached->texture;
            view.mipLevels = cached->mips;
        } else {
            try {
                const auto start = std::chrono::steady_clock::now();
                const std::filesystem::path path = render_output::backplateFileForIndex(wanted);
                std::vector<PlateImage> chain = buildPlateMipChain(openPlateImage(path));
                // The texture never exceeds 4096 texels on its longer side.
                std::size_t first = 0;
                // Drops the levels above the cap: 10000 x 5000 goes to 5000 x 2500, then 2500 x
                // 1250, so first ends at 2. That level becomes mip 0 of the texture, and the chain
                // below it stays whole.
                while (std::max(chain[first].width, chain[first].height) > kBackplateSideCap && first + 1 < chain.size())
                    ++first;
                chain.erase(chain.begin(), chain.begin() + static_cast<std::ptrdiff_t>(first));
                const auto mips = static_cast<std::uint32_t>(chain.size());
                const sgpu::ResourceDesc desc = sgpu::ResourceDesc::texture2D(
                    sgpu::Format::R16G16B16A16_FLOAT, chain[0].width, chain[0].height, 1, static_cast<std::uint16_t>(mips),
                    sgpu::ResourceFlags::None);
                ResourceRef texture;
                gpu::throwIfFailed(core_.device->createCommittedResource(sgpu::HeapProperties{}, sgpu::HeapFlags::None, desc,
                                                                    sgpu::ResourceStates::CopyDest, nullptr, texture.put()),
                                   "Background plate allocation");
                gpu::setDebugName(texture.get(), "background plate");
                std::vector<sgpu::PlacedSubresourceFootprint> footprints(mips);
                std::vector<std::uint32_t> rows(mips);
                std::vector<std::uint64_t> rowSizes(mips);
                std::uint64_t total = 0;
                // Asks the device for each level's offset and row pitch in one shared upload
                // buffer, and for the total size that buffer needs.
                core_.device->getCopyableFootprints(desc, 0, mips, 0, footprints.data(), rows.data(), rowSizes.data(), &total);
                ResourceRef upload = createBuffer(total, sgpu::HeapType::Upload, sgpu::ResourceStates::GenericRead, false,
                                                  "background plate upload");
                void* mapped = nullptr;
                gpu::throwIfFailed(upload->map(0, nullptr, &mapped), "Background plate upload map");
                for (std::uint32_t level = 0; level < mips; ++level) {
                    const PlateImage& image = chain[level];
                    for (std::uint32_t y = 0; y < image.height; ++y) {
                        // Rows are placed by the reported pitch, which may exceed the 8 bytes per
                        // texel of the data itself. Writing the level as one packed block would
                        // shift the rows wherever the pitch is padded.
                        auto* row = reinterpret_cast<std::uint16_t*>(static_cast<std::uint8_t*>(mapped) + footprints[level].offset +
                                                                     static_cast<std::uint64_t>(y) * footprints[level].footprint.rowPitch);
                        const float* src = image.pixels.data() + static_cast<std::size_t>(y) * image.width * 4;
                        for (std::uint32_t i = 0; i < image.width * 4; ++i) row[i] = plateHalf(src[i]);
                    }
                }
                upload->unmap(0, nullptr);
                // One copy per level, from its footprint in the buffer to the matching
                // subresource. These are only recorded here and run when the list is submitted.
                for (std::uint32_t level = 0; level < mips; ++level) {
                    sgpu::TextureCopyLocation dst{texture.get(), sgpu::TextureCopyType::SubresourceIndex, level, {}};
                    sgpu::TextureCopyLocation src{upload.get(), sgpu::TextureCopyType::PlacedFootprint, 0, footprints[level]};
                    core_.list->copyTextureRegion(&dst, 0, 0, 0, &src, nullptr);
                }
                // Must follow the copies in the list: the kernels may read the texture only after
                // it has left the copy state.
                transitionBarrier(texture.get(), sgpu::ResourceStates::CopyDest, sgpu::ResourceStates::NonPixelShaderResource);
                // The recorded copies still read from this buffer when the list runs, so the
                // staging list keeps a reference beyond this scope.
                core_.uploadStaging.push_back(upload);
                // The texture is published only once its upload is fully recorded, so an earlier
                // exception leaves no half-filled plate in use.
                post_.backplate.texture = texture;
                view.mipLevels = mips;
                // New plates enter at the front, and a fourth one pushes out the entry at the
                // back, the one loaded longest ago. A hit does not change this order.
                post_.backplate.cache.insert(post_.backplate.cache.begin(), BackplateCacheEntry{wanted, texture, mips});
                if (post_.backplate.cache.size() > kBackplateCacheSize) post_.backplate.cache.pop_back();
                // Counts completed loads from file; cache hits leave it unchanged.
                ++post_.backplate.loads;
                const double ms = static_cast<double>(std::chrono::duration_cast<std::chrono::nanoseconds>(
                                                          std::chrono::steady_clock::now() - start)
                                                          .count()) /
                                  1e6;
                log_stream::writeLine("BACKPLATE " + log_stream::escapeValue(path.filename().string()) +
                                      " size=" + std::to_string(chain[0].width) + "x" + std::to_string(chain[0].height) +
                                      " mips=" + std::to_string(mips) + " ms=" + log_stream::formatDefault(ms));
            } catch (const std::exception& error) {
                // Also covers an exception thrown after the texture was assigned. Rendering then
                // continues without a plate, and the view below is written for no texture.
                post_.backplate.texture.reset();
                reportPlateFailureOnce(wanted, error.what());
            }
        }
    }
    // Reached after a hit, a load, a failure and a switch to index 0 alike. Writing the view even
    // for a null texture keeps the slot from still pointing at the previous plate, which the cache
    // may release later.
    core_.device->createShaderResourceView(post_.backplate.texture.get(), &view, uavDescriptor(post_contract::kBackplateSlot));
}
