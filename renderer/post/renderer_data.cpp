// The post data buffer on the renderer: the data blocks (LUT, lens dirt, logo, glare
// point-spread function) are rebuilt and uploaded only when their keys change; the post
// constants are rebuilt on every call and written only when they differ.

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>
#include <exception>
#include <stdexcept>

#include "app/process/log_stream.h"
#include "app/records/post_file_lists.h"
#include "gpu/gpu_result.h"
#include "kernels/post/post_contract.h"
#include "renderer/post/cube_lut.h"
#include "renderer/post/data.h"
#include "renderer/renderer.h"

namespace {

namespace lw = lighting::word;

// Counted in elements of four floats, 16 bytes each, so the limit is 256 MiB.
constexpr std::uint64_t kPostDataElementCap = 16777216;
// When eight tables are held and another is needed, the whole cache is emptied rather than one
// entry, leaving just the new table.
constexpr std::size_t kLutCacheCap = 8;

float roundedIndex(float word) { return std::round(word); }

// Compares bits, not values: a NaN in a key equals itself and does not force a rebuild on each
// call, while 0 and -0 count as different.
bool sameBits(const float* a, const float* b, std::size_t n) { return std::memcmp(a, b, n * sizeof(float)) == 0; }

// The glare key: (blades, obstacle kind, obstacle index, 0), or -1s without lens glare.
std::array<float, 4> glareKeyOf(const LightingSettings& s) {
    if (!(s[lw::glareEnabled] >= 0.5f) || !(s[lw::glareMode] >= 1.5f)) return {-1, -1, -1, -1};
    const float blades = std::round(clampedWord(s[lw::glareBlades], 3, 16));
    const float kind = std::round(clampedWord(s[lw::glareObstacle], 0, 4));
    const float obstacle = kind == 4.0f ? roundedIndex(s[lw::glareObstaclePath]) : 0.0f;
    return {blades, kind, obstacle, 0};
}

}  // namespace

// Must run before the frame's feature word and applyWatermark are evaluated, since its last step
// sets the two flags they use.
void Renderer::ensurePostLut(const LightingSettings& s) {
    // 1. The inputs of the data blocks.
    const float m = (s[lw::lutPath] >= 0.5f && s[lw::lutIntensity] > 0) ? roundedIndex(s[lw::lutPath]) : 0.0f;
    // Lens dirt is loaded only with bloom or glare on, so switching both off removes its block at
    // the next call.
    const bool lensUsed = s[lw::bloomEnabled] >= 0.5f || s[lw::glareEnabled] >= 0.5f;
    const float e = (lensUsed && s[lw::lensDirtPath] >= 0.5f && s[lw::lensDirtIntensity] > 0)
                        ? roundedIndex(s[lw::lensDirtPath])
                        : 0.0f;
    const bool finalImage = post_.finalRender || frame_.accumulation.highQuality;
    // The post pass draws the logo for previews only. On final images this stays 0 and
    // applyWatermark draws the logo on the captured pixels instead.
    const float l = (!finalImage && s[lw::watermarkEnabled] >= 0.5f && s[lw::watermarkPreview] >= 0.5f &&
                     s[lw::watermarkPath] >= 0.5f)
                        ? roundedIndex(s[lw::watermarkPath])
                        : 0.0f;
    const std::array<float, 4> glareKey = glareKeyOf(s);
    const std::array<float, 5> key = {m, e, l, static_cast<float>(core_.width), static_cast<float>(core_.height)};
    // 2, 3. Rebuild the blocks when a key changed.
    const bool rebuild = !post_.postData.buffer || !sameBits(key.data(), post_.postData.key.data(), 5) ||
                         !sameBits(glareKey.data(), post_.postData.glareKey.data(), 4);
    if (rebuild) {
        // The constants take the front of the buffer and stay zero here until step 6 writes them.
        // Since a block can therefore never start at element 0, an offset of 0 marks a block as
        // absent.
        std::vector<float> data(post_contract::kPostConstantFloats, 0.0f);
        post_.postData.lutOffset = post_.postData.lensDirtOffset = post_.postData.logoOffset = post_.postData.glarePsfOffset = 0;
        if (m > 0) {
            try {
                auto cached = post_.postData.lutCache.find(m);
                if (cached == post_.postData.lutCache.end()) {
                    if (post_.postData.lutCache.size() > kLutCacheCap - 1) post_.postData.lutCache.clear();
                    ++post_.postData.lutParses;
                    // Parsing happens before anything is inserted, so a table that throws leaves
                    // no cache entry. lutParses has already been raised by then and counts
                    // attempts.
                    cached = post_.postData.lutCache.emplace(m, cubeLutBlock(parseCubeLut(render_output::lutFileForIndex(m)))).first;
                }
                // Offsets are in elements of four floats: a block added when data holds 256 floats
                // gets offset 64. Each block must therefore fill whole elements, or the next
                // offset would be rounded down.
                post_.postData.lutOffset = static_cast<std::uint32_t>(data.size() / 4);
                data.insert(data.end(), cached->second.begin(), cached->second.end());
            } catch (const std::exception& error) {
                // The frame goes on without the table, its offset still 0. The key is stored all
                // the same, so the file is not read again until some key changes.
                reportLutFailureOnce(m, error.what());
            }
        }
        if (e > 0) {
            try {
                PlateImage dirt = loadPostImage(e, 1024);
                // Dirt is used as an opaque picture, so any alpha from the file is replaced by 1.
                for (std::size_t i = 3; i < dirt.pixels.size(); i += 4) dirt.pixels[i] = 1.0f;
                post_.postData.lensDirtOffset = appendPostBlock(data, dirt.width, dirt.height, dirt.pixels);
            } catch (const std::exception& error) {
                reportPostImageFailureOnce(e, error.what());
            }
        }
        if (l > 0) {
            try {
                // Premultiplied like the image in applyWatermark, so that the preview logo and the
                // one on final images start from the same kind of pixels.
                const PlateImage logo = toPremultipliedSrgb(loadPostImage(l, 1024));
                post_.postData.logoOffset = appendPostBlock(data, logo.width, logo.height, logo.pixels);
                post_.postData.logoWidth = static_cast<float>(logo.width);
                post_.postData.logoHeight = static_cast<float>(logo.height);
            } catch (const std::exception& error) {
                reportPostImageFailureOnce(l, error.what());
            }
        }
        if (glareKey[0] > 0) {
            try {
                // The point-spread function has its own key because it is built separately from
                // the buffer: when only the LUT changes, the buffer is rebuilt but the stored
                // psfBlock is copied in again.
                if (!sameBits(glareKey.data(), post_.postData.psfKey.data(), 4)) {
                    const auto start = std::chrono::steady_clock::now();
                    GlarePsfRequest request;
                    request.blades = static_cast<std::int32_t>(glareKey[0]);
                    request.roundness = 0;
                    request.obstacleKind = static_cast<std::int32_t>(glareKey[1]);
                    PlateImage obstacle;
                    if (request.obstacleKind == 4 && glareKey[2] > 0) {
                        try {
                            obstacle = loadPostImage(glareKey[2], 1024);
                        } catch (const std::exception& error) {
                            reportPostImageFailureOnce(glareKey[2], error.what());
                        }
                    }
                    // An obstacle image that is not chosen or cannot be loaded falls back to kind
                    // 0, so the glare is still built from the blades alone.
                    if (request.obstacleKind == 4 && obstacle.width == 0) request.obstacleKind = 0;
                    // The request only points at the pixels, so obstacle has to stay alive until
                    // buildGlarePsf returns.
                    request.obstacleImage = obstacle.pixels.empty() ? nullptr : obstacle.pixels.data();
                    request.obstacleWidth = obstacle.width;
                    request.obstacleHeight = obstacle.height;
                    post_.postData.psfBlock = buildGlarePsf(request);
                    post_.postData.psfKey = glareKey;
                    ++post_.postData.psfBuilds;
                    const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
                    log_stream::writeLine("GLARE PSF blades=" + std::to_string(request.blades) +
                                          " obstacle=" + std::to_string(request.obstacleKind) +
                                          " ms=" + log_stream::formatDefault(ms));
                }
                post_.postData.glarePsfOffset = static_cast<std::uint32_t>(data.size() / 4);
                data.insert(data.end(), post_.postData.psfBlock.begin(), post_.postData.psfBlock.end());
            } catch (const std::exception& error) {
                reportPostImageFailureOnce(-1.0f, std::string("glare: ") + error.what());
            }
        }
        post_.postData.glareKey = glareKey;
        if (data.size() / 4 > kPostDataElementCap) throw std::runtime_error("Post data buffer is too large");
        // The mapping is ended and its pointer cleared before the buffer goes, so no later
        // constant write can reach released memory.
        if (post_.postData.buffer && post_.postData.mapped) post_.postData.buffer->unmap(0, nullptr);
        post_.postData.mapped = nullptr;
        post_.postData.buffer.reset();
        post_.postData.buffer = createBuffer(data.size() * sizeof(float), sgpu::HeapType::Upload, sgpu::ResourceStates::GenericRead,
                                        false, "post data");
        void* mapped = nullptr;
        gpu::throwIfFailed(post_.postData.buffer->map(0, nullptr, &mapped), "Post data upload");
        // The buffer stays mapped after the upload; step 6 writes changed constants straight
        // through this pointer.
        post_.postData.mapped = static_cast<float*>(mapped);
        std::memcpy(post_.postData.mapped, data.data(), data.size() * sizeof(float));
        sgpu::ShaderResourceViewDesc view;
        view.format = sgpu::Format::UNKNOWN;
        view.viewDimension = sgpu::SrvDimension::Buffer;
        view.firstElement = 0;
        view.numElements = static_cast<std::uint32_t>(data.size() / 4);
        // One element is four floats, the same unit as the offsets and numElements. A structured
        // buffer view has a stride and no format, hence UNKNOWN above.
        view.structureByteStride = 16;
        core_.device->createShaderResourceView(post_.postData.buffer.get(), &view, uavDescriptor(post_contract::kPostDataSlot));
        post_.postData.key = key;
        post_.postData.lutIndex = m;
        ++post_.postData.rebuilds;
    }
    // 4, 5. The constants for these settings with the blocks of the last build.
    PostConstantInputs in;
    in.lutOffset = post_.postData.lutOffset;
    in.lensDirtOffset = post_.postData.lensDirtOffset;
    in.logoOffset = post_.postData.logoOffset;
    in.glarePsfOffset = post_.postData.glarePsfOffset;
    in.logoWidth = post_.postData.logoWidth;
    in.logoHeight = post_.postData.logoHeight;
    in.outputWidth = static_cast<std::uint32_t>(core_.width);
    in.outputHeight = static_cast<std::uint32_t>(core_.height);
    in.glareQuality = glareQuality();
    const PostConstants constants = buildPostConstants(s, in);
    // 6. Written only when they differ from the last ones (value by value).
    bool same = !rebuild && post_.postData.constantsCopy.size() == constants.size();
    for (std::size_t i = 0; same && i < constants.size(); ++i) same = constants[i] == post_.postData.constantsCopy[i];
    if (!same) {
        // Covers only the constants at the front; the data blocks behind them are left as they
        // were.
        std::memcpy(post_.postData.mapped, constants.data(), sizeof constants);
        post_.postData.constantsCopy.assign(constants.begin(), constants.end());
        ++post_.postData.constantWrites;
    }
    // 7. What the frame's feature word and the logo overlay read.
    const auto flags = static_cast<std::uint32_t>(constants[0]);
    // The mask 0xDF leaves out bit 0x20: flags of 0x20 alone give false, 0x21 gives true.
    post_.postData.colourPass = (flags & 0xDFu) != 0;
    post_.postData.logoInPost = (flags & post_contract::kFlagLogo) != 0;
}
