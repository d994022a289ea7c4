// output_bench: the frame output stage's two heavy steps at 1920 x 1080.
//   LAYERS ours_ms= openexr_ms= ratio=   a layers file of ten RGB elements, the beauty and three
//       cryptomatte layers (ZIP), ours beside the OpenEXR library writing the same channels on
//       as many threads (ratio = openexr_ms / ours_ms).
//   RAWPASS ms_per_sample= bytes= memcpy_gbps= bw_ratio=   the CPU accumulation of all seven
//       raw primary elements per sample (rows on oneTBB); bytes: the records, tables and sums
//       one sample reads and writes; bw_ratio: their rate over a memcpy of as many bytes.

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <functional>
#include <random>
#include <unistd.h>

#include "app/process/log_stream.h"
#include "output/render_output.h"

#ifdef HALCYTE_BENCH_OPENEXR
#include <OpenEXR/ImfChannelList.h>
#include <OpenEXR/ImfFrameBuffer.h>
#include <OpenEXR/ImfHeader.h>
#include <OpenEXR/ImfOutputFile.h>
#include <OpenEXR/ImfStringAttribute.h>
#include <OpenEXR/ImfThreading.h>
#endif

namespace {

using namespace render_output;
// Builds synthetic images and raw records in memory, then times two independent stages on them,
// each printing one log line. The layers stage accumulates raw records into id tables, turns those
// into cryptomatte planes, joins them to the element images and hands the same channel list to
// each writer. The raw pass stage times only accumulation and sets its data rate against a memcpy.
// Input is generated outside the timed lambdas, so its cost stays out of the figures.
constexpr std::uint32_t kW = 1920, kH = 1080;

double secondsOf(const std::function<void()>& f) {
    const auto start = std::chrono::steady_clock::now();
    f();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// Keeps the shortest of the runs, the one least disturbed by other work. f is called once per run,
// so it must be repeatable; with no runs the result stays 1e30.
double best(int runs, const std::function<void()>& f) {
    double t = 1e30;
    for (int i = 0; i < runs; ++i) t = std::min(t, secondsOf(f));
    return t;
}

// A smooth image with some grain, as rendered elements look.
std::vector<float> element(std::uint32_t seed) {
    // Interleaved RGBA. The sine and the grain keep colours between about 0.08 and 0.92, and the
    // seed shifts both the phase and the grain, so no two elements share an image.
    std::vector<float> px(static_cast<std::size_t>(kW) * kH * 4);
    std::mt19937 rng(seed);
    std::uniform_real_distribution<float> grain(-0.02f, 0.02f);
    for (std::uint32_t y = 0; y < kH; ++y)
        for (std::uint32_t x = 0; x < kW; ++x) {
            float* p = &px[(static_cast<std::size_t>(y) * kW + x) * 4];
            for (int c = 0; c < 3; ++c)
                p[c] = std::max(0.0f, 0.5f + 0.4f * std::sin(0.01f * (x + 37 * c + seed) + 0.013f * y) + grain(rng));
            p[3] = 1;
        }
    return px;
}

// Object tiles of 40 x 30 pixels over 300 objects, 50 materials and 8 assets, with a sky band.
std::vector<float> rawRecords(std::uint32_t sample) {
    // The zero fill is what the sky rows keep.
    std::vector<float> r(static_cast<std::size_t>(kW) * kH * 4, 0.0f);
    std::mt19937 rng(sample);
    std::uniform_real_distribution<float> jitter(-0.5f, 0.5f);
    for (std::uint32_t y = 0; y < kH; ++y)
        for (std::uint32_t x = 0; x < kW; ++x) {
            float* p = &r[(static_cast<std::size_t>(y) * kW + x) * 4];
            if (y < 60) continue;  // sky
            // The jitter moves tile edges by up to half a pixel, so pixels at an edge change
            // object between samples; at x = 0 a negative sum truncates to 0. Pixel (100, 60) is
            // in column 2 and row 2: 2 * 7 + 2 * 13 = 40, stored as instance 41 and material 41.
            const std::uint32_t instance = ((static_cast<std::uint32_t>(x + jitter(rng)) / 40) * 7 + (y / 30) * 13) % 300;
            // Ids are stored plus one, so that instance 0 differs from the zeros of the sky.
            p[0] = static_cast<float>(instance + 1);
            p[1] = static_cast<float>(instance % 50 + 1);
            p[2] = 2.0f + 0.01f * static_cast<float>(y);
        }
    return r;
}

void benchLayers() {
    Settings settings;
    LayersFile layers;
    std::vector<std::vector<float>> images;
    // Images 0 to 9 belong to the keys below in order, and image 10 is the beauty.
    for (std::uint32_t e = 0; e < 11; ++e) images.push_back(element(e));
    static const char* const kKeys[10] = {"diffuse", "lighting", "gi", "reflection", "refraction",
                                          "selfillum", "normals", "specular", "unshadowed", "shadows"};
    // The beauty takes the bare names R, G and B, while the elements get a prefix, such as "gi.G".
    // The last argument is true only for element 6, "normals".
    for (std::uint32_t c = 0; c < 3; ++c) layers.addLayerChannel(std::string(1, "RGB"[c]), images[10], kW, kH, c, false);
    for (std::uint32_t e = 0; e < 10; ++e)
        for (std::uint32_t c = 0; c < 3; ++c)
            layers.addLayerChannel(std::string(kKeys[e]) + "." + "RGB"[c], images[e], kW, kH, c, e == 6);
    // Three cryptomatte layers from a raw pass of 4 samples.
    auto scene = std::make_shared<ElementScene>();
    // rawRecords yields instances 0 to 299, so both instance tables need 300 entries; here
    // instance i is object i in asset i % 8.
    for (int i = 0; i < 300; ++i) scene->objectNames.push_back("object_" + std::to_string(i));
    for (int i = 0; i < 8; ++i) scene->assetNames.push_back("layer_" + std::to_string(i));
    for (int i = 0; i < 300; ++i) scene->instanceObject.push_back(i), scene->instanceAsset.push_back(i % 8);
    RawPassSetup setup;
    setup.width = kW;
    setup.height = kH;
    setup.elements = {14, 15, 16};
    // A raw pointer: scene has to outlive the accumulator's use of it.
    setup.scene = scene.get();
    RawPassAccumulator accumulator(setup);
    // The temporary vector lives until the end of the call, so its pointer is valid only while
    // accumulate runs.
    for (std::uint32_t s = 0; s < 4; ++s) accumulator.accumulate(rawRecords(s).data());
    const RawPassResult raw = accumulator.finish(4);
    std::vector<std::string> materials;
    // Material names come from the layers found in the samples, so this has to follow finish.
    for (const std::int32_t layer : raw.materialLayers) materials.push_back("material_" + std::to_string(layer));
    const std::pair<const char*, const ElementIdTable*> cryptos[3] = {
        {"CryptoObject", &raw.objectIds}, {"CryptoMaterial", &raw.materialIds}, {"CryptoAsset", &raw.assetIds}};
    for (const auto& [name, table] : cryptos) {
        CryptomatteLayer layer =
            buildCryptomatteLayer(name, *table, std::string(name) == "CryptoObject" ? scene->objectNames
                                                : std::string(name) == "CryptoAsset" ? scene->assetNames
                                                                                     : materials);
        // Each plane is moved out under the channel name of the same index; the layer's planes
        // must not be read afterwards.
        for (std::size_t k = 0; k < layer.planes.size(); ++k) layers.addPlane(layer.channelNames[k], std::move(layer.planes[k]), true);
        layers.attributes.insert(layers.attributes.end(), layer.attributes.begin(), layer.attributes.end());
    }

    const std::filesystem::path dir = std::filesystem::temp_directory_path();
    const std::filesystem::path ours = dir / ("output_bench_ours_" + std::to_string(getpid()) + ".exr");
    // writeLayersExr returns a callable that takes the path; both making it and running it are
    // timed. The three runs write to one path, and its size is read before the file is removed.
    const double tOurs = best(3, [&] { writeLayersExr(kW, kH, layers.channels, settings, layers.attributes)(ours); });
    const std::uintmax_t ourSize = std::filesystem::file_size(ours);
    std::filesystem::remove(ours);
#ifdef HALCYTE_BENCH_OPENEXR
    // Our writer runs on the calling thread; the library gets as many.
    Imf::setGlobalThreadCount(0);
    const std::filesystem::path theirs = dir / ("output_bench_lib_" + std::to_string(getpid()) + ".exr");
    const double tLib = best(3, [&] {
        Imf::Header header(static_cast<int>(kW), static_cast<int>(kH));
        header.compression() = Imf::ZIP_COMPRESSION;
        for (const ExrAttribute& a : layers.attributes) header.insert(a.name, Imf::StringAttribute(a.value));
        // The library takes halves for the half channels; the conversion counts, as it does for ours.
        std::vector<std::vector<Imath::half>> halves;
        Imf::FrameBuffer fb;
        for (const ExrChannel& c : layers.channels) {
            if (c.rawFloat) {
                header.channels().insert(c.name, Imf::Channel(Imf::FLOAT));
                // Strides are in bytes: 4 per float and 7680 per row of a tightly packed plane.
                // The cast only satisfies Slice's type, as writing reads from the buffer.
                fb.insert(c.name, Imf::Slice(Imf::FLOAT, reinterpret_cast<char*>(const_cast<float*>(c.data)), 4, 4 * kW));
            } else {
                // The frame buffer keeps pointers into these vectors. When halves grows, the inner
                // vectors are moved and keep their storage, so earlier slices stay valid.
                halves.emplace_back(static_cast<std::size_t>(kW) * kH);
                for (std::size_t i = 0; i < halves.back().size(); ++i) halves.back()[i] = Imath::half(c.data[i]);
                header.channels().insert(c.name, Imf::Channel(Imf::HALF));
                fb.insert(c.name, Imf::Slice(Imf::HALF, reinterpret_cast<char*>(halves.back().data()), 2, 2 * kW));
            }
        }
        // The file is completed by its destructor at the end of the lambda, so that work is timed
        // too.
        Imf::OutputFile file(theirs.c_str(), header, 0);
        file.setFrameBuffer(fb);
        file.writePixels(static_cast<int>(kH));
    });
    const std::uintmax_t libSize = std::filesystem::file_size(theirs);
    std::filesystem::remove(theirs);
    // ratio is above 1 when our writer is faster: 200 ms against the library's 300 ms gives 1.5.
    // size_ratio runs the other way, ours over the library's, so below 1 means our file is
    // smaller.
    log_stream::Line("LAYERS")
        .field("ours_ms", tOurs * 1000)
        .field("openexr_ms", tLib * 1000)
        .field("ratio", tLib / tOurs)
        .field("channels", static_cast<std::uint64_t>(layers.channels.size()))
        .field("size_ratio", static_cast<double>(ourSize) / static_cast<double>(libSize))
        .field("threads", 1)
        .write();
#else
    // Without the library there is nothing to compare with, so the line carries the plain file
    // size in place of the ratios.
    log_stream::Line("LAYERS").field("ours_ms", tOurs * 1000).field("size", ourSize).field("openexr", "unavailable").write();
#endif
}

void benchRawPass() {
    auto scene = std::make_shared<ElementScene>();
    for (int i = 0; i < 300; ++i) {
        scene->objectNames.push_back("object_" + std::to_string(i));
        scene->objectColors.push_back(i % 3 ? 0xFFFFFFFFu : 0x336699u);
        scene->instanceObject.push_back(i);
        scene->instanceAsset.push_back(i % 8);
    }
    for (int i = 0; i < 8; ++i) scene->assetNames.push_back("layer_" + std::to_string(i));
    PreviousFrame previous;
    previous.valid = previous.cameraValid = true;
    previous.position = {0.05f, 0, 0};
    previous.forward = {0, 0, -1};
    previous.right = {1, 0, 0};
    previous.up = {0, 1, 0};
    previous.tanHalfFov = 0.7f;
    previous.aspect = static_cast<float>(kW) / kH;
    // Thirty instances, every tenth, were 0.01 further along x in the previous frame;
    // currentTransform below returns the identity for all, so these differ between the frames.
    for (std::uint32_t i = 0; i < 300; i += 10) previous.instanceTransforms[i] = {1, 0, 0, 0.01f, 0, 1, 0, 0, 0, 0, 1, 0};
    RawPassSetup setup;
    setup.width = kW;
    setup.height = kH;
    setup.elements = {14, 15, 16, 17, 18, 27, 28};
    setup.scene = scene.get();
    setup.multimatte = "object_1, object_2,OBJECT_3";
    setup.camera.valid = true;
    setup.camera.forward = {0, 0, -1};
    setup.camera.tanHalfFov = 0.7f;
    setup.camera.aspect = previous.aspect;
    // Another raw pointer: previous must stay alive while the accumulator uses it.
    setup.previous = &previous;
    setup.currentTransform = [](std::uint32_t, Affine& out) {
        out = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0};
        return true;
    };
    constexpr std::uint32_t kSamples = 16;
    std::vector<std::vector<float>> records;
    // Four record sets are made ahead and used in turn by the 16 timed samples, so generating them
    // is not measured.
    for (std::uint32_t s = 0; s < 4; ++s) records.push_back(rawRecords(s));
    RawPassAccumulator accumulator(setup);
    accumulator.accumulate(records[0].data());  // the first sample fills the slots and layers
    const double t = secondsOf([&] {
        for (std::uint32_t s = 0; s < kSamples; ++s) accumulator.accumulate(records[s % records.size()].data());
    });
    const double msPerSample = t * 1000 / kSamples;
    const std::uint64_t bytes = accumulator.bytesPerSample();

    // memcpy of as many bytes, on one thread, best of three.
    std::vector<char> from(bytes, 1), to(bytes, 0);
    const double tCopy = best(3, [&] { std::memcpy(to.data(), from.data(), bytes); });
    const double memcpyGbps = static_cast<double>(bytes) / tCopy / 1e9;
    // bytes cancels out of the final ratio, which equals copy time over sample time: a 40 ms copy
    // against 20 ms per sample gives 2.0.
    const double gbps = static_cast<double>(bytes) / (msPerSample / 1000) / 1e9;
    log_stream::Line("RAWPASS")
        .field("ms_per_sample", msPerSample)
        .field("bytes", bytes)
        .field("memcpy_gbps", memcpyGbps)
        .field("bw_ratio", gbps / memcpyGbps)
        .write();
}

}  // namespace

int main() {
    // The images and planes of the first stage are locals, freed before the second stage allocates
    // its records.
    benchLayers();
    benchRawPass();
    return 0;
}
