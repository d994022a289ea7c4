// Whole-array uploads of the block-compressed texture cache: blocks read back from the
// device equal the file's kept mips, BC1 transcoding checked with Pillow's DDS reader, the
// staging batches, the mip skip rules and the errors.
#include "renderer/scene_build/bc_upload.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>

#include "gpu/fence_wait.h"
#include "image/bc_decode.h"
#include "renderer/scene_build/texture_arrays.h"
#include "renderer/texture_test_support.h"
#include "support/bc_cache_writer.h"
#include "support/peer_tools.h"
#include "support/process_driver.h"

namespace {

namespace fs = std::filesystem;
using bc_cache_writer::Array;
using bc_cache_writer::Layer;

// Keeps the low byte of each generator draw. The same length and seed give the same bytes on every
// run, so a failing comparison can be repeated.
std::string randomBytes(std::size_t n, std::uint32_t seed) {
    std::mt19937 rng(seed);
    std::string s(n, '\0');
    for (char& c : s) c = static_cast<char>(rng());
    return s;
}

// Builds one layer with a complete mip chain for each entry of layerFormats. The seed rises by one
// per layer, so seed 10 with three layers uses 10, 11 and 12, and a swapped or repeated layer
// shows up in the comparisons. The array's own format is set apart from its layers' formats; the
// tests pass 0 where an albedo array may mix BC1 and BC3.
Array randomArray(std::uint32_t kind, std::uint32_t format, std::uint32_t size, std::vector<std::uint32_t> layerFormats,
                  std::uint32_t seed) {
    Array a;
    a.kind = kind;
    a.format = format;
    a.size = size;
    for (std::uint32_t f : layerFormats)
        a.layers.push_back(Layer{f, 0, randomBytes(bc_cache_writer::layerBytes(size, f), seed++)});
    return a;
}

// Goes through a real file because the returned CacheFile holds only the description of the
// layers: uploads open its path again to fetch the blocks. The file must therefore stay in place
// until the last upload from it, and each cache of a test needs a name of its own.
texture_bc::CacheFile writeAndRead(const std::string& name, const std::vector<Array>& arrays) {
    const fs::path path = fs::path(test_support::freshFolder(name)) / "materials.k4bc";
    bc_cache_writer::writeCache(path, arrays);
    return texture_bc::readCacheFile(path);
}

// The bytes of mip m of a layer's data, every mip before it skipped.
std::string mipBytes(const std::string& data, std::uint32_t size, std::uint32_t block, std::uint32_t m) {
    // Mips lie largest first without padding, each a whole number of blocks per side. For size 32
    // with 8-byte blocks, mip 2 starts at 8*8*8 + 4*4*8 = 640 and is 2*2*8 = 32 bytes long.
    std::uint64_t at = 0;
    for (std::uint32_t k = 0; k < m; ++k) {
        const std::uint64_t b = texture_bc::blocksPerRow(size, k);
        at += b * b * block;
    }
    const std::uint64_t b = texture_bc::blocksPerRow(size, m);
    return data.substr(at, b * b * block);
}

std::string asString(const std::vector<std::uint8_t>& v) { return std::string(v.begin(), v.end()); }

// The device must be declared before the queue, since members are initialised in that order and
// the queue is made from the device. Targets carry raw pointers, so this object has to outlive
// every target taken from it.
struct Queue {
    sgpu::Ref<sgpu::Device> device = texture_test::standaloneDevice(0x2001);
    sgpu::Ref<sgpu::CommandQueue> queue = texture_test::directQueue(device.get());
    texture_bc::UploadTarget target(std::uint64_t budget = texture_bc::kStagingBudget) const {
        return {device.get(), queue.get(), budget};
    }
};

// Returns the exception's text, or an empty string when f returns normally, so a call that wrongly
// succeeds fails the comparison with the expected text. Only exceptions derived from
// std::exception are caught.
std::string message(const std::function<void()>& f) {
    try {
        f();
    } catch (const std::exception& e) {
        return e.what();
    }
    return "";
}

}  // namespace

TEST(BcUpload, ReadBackBlocksEqualTheFilesKeptMips) {
    const Queue q;
    // The sizes leave room for the skip of 2 used below: 32 becomes a top of 8 with 4 mips, and 16
    // becomes a top of 4 with 3 mips, the smallest top an upload keeps.
    const std::vector<Array> arrays = {randomArray(1, 71, 32, {71, 71, 71}, 10), randomArray(2, 77, 32, {77, 77, 77}, 20),
                                       randomArray(3, 83, 16, {83, 83}, 30), randomArray(4, 80, 16, {80, 80}, 40)};
    const texture_bc::CacheFile cache = writeAndRead("bc-upload-readback", arrays);
    // Staging budgets of one layer per batch, a few layers, and all layers at once.
    for (const std::uint64_t budget : {std::uint64_t(1), std::uint64_t(5000), texture_bc::kStagingBudget})
        for (const std::uint32_t skip : {0u, 2u}) {
            for (int a = 0; a < 4; ++a) {
                // Only the first array is reordered: slice 0 must hold file layer 2, slice 1 layer
                // 0 and slice 2 layer 1. This order differs from its own inverse (1, 2, 0), so
                // applying the mapping backwards would be noticed. The other arrays pass null and
                // keep the file's order.
                const std::vector<std::uint32_t> order = a == 0 ? std::vector<std::uint32_t>{2, 0, 1} : std::vector<std::uint32_t>{};
                const TextureArrayUpload up =
                    texture_bc::uploadArrays(q.target(budget), cache, a, skip, false, a == 0 ? &order : nullptr);
                const Array& source = arrays[a];
                const std::uint32_t mips = bc_cache_writer::mipCount(source.size), kept = mips - skip;
                // Fatal, because the lines below index arrays[0].
                ASSERT_EQ(up.arrays.size(), 1u);
                EXPECT_EQ(up.mipCount, kept);
                EXPECT_EQ(up.size, source.size >> skip);
                EXPECT_EQ(up.layerCount, source.layers.size());
                EXPECT_EQ(up.arrays[0]->name(), "BC texture array");
                EXPECT_EQ(up.vramBytes, up.arrays[0]->allocationSize());
                // Subresources come back mip by mip within each slice, hence the index m + kept *
                // slice: with 4 kept mips, mip 1 of slice 2 is entry 9. The matching mip in the
                // file is skip + m.
                const auto mipsBack = texture_test::readSubresources(q.device.get(), up.texture.get());
                const std::uint32_t block = texture_bc::blockBytes(source.format);
                for (std::uint32_t slice = 0; slice < source.layers.size(); ++slice) {
                    const std::string& data = source.layers[a == 0 ? order[slice] : slice].data;
                    for (std::uint32_t m = 0; m < kept; ++m)
                        EXPECT_EQ(asString(mipsBack[m + kept * slice]), mipBytes(data, source.size, block, skip + m))
                            << "array " << a << " slice " << slice << " mip " << m << " skip " << skip;
                }
            }
        }
    // Albedo arrays are typeless and viewed as sRGB; the others in their own format.
    const TextureArrayUpload albedo = texture_bc::uploadArrays(q.target(), cache, 0, 0, false, nullptr);
    EXPECT_EQ(albedo.texture->getDesc().format, sgpu::Format::BC1_TYPELESS);
    EXPECT_EQ(albedo.viewFormat, 72u);
    // Forcing BC3 is accepted for an array that is BC3 already, and its view format stays 77
    // instead of turning into the sRGB one.
    EXPECT_EQ(texture_bc::uploadArrays(q.target(), cache, 1, 0, true, nullptr).viewFormat, 77u);
    EXPECT_EQ(texture_bc::uploadArrays(q.target(), cache, 2, 0, false, nullptr).viewFormat, 83u);
    EXPECT_EQ(texture_bc::uploadArrays(q.target(), cache, 3, 0, false, nullptr).viewFormat, 80u);
    // With nothing skipped, whole chains are counted: 512 + 128 + 32 + 8 + 8 + 8 = 696 bytes for
    // each layer, 2088 for the three.
    EXPECT_EQ(albedo.fileBytes, 3 * bc_cache_writer::layerBytes(32, 71));
    // An empty order differs from a null one: null takes every layer, while an empty list selects
    // none and no texture array is created.
    const std::vector<std::uint32_t> none;
    EXPECT_EQ(texture_bc::uploadArrays(q.target(), cache, 0, 0, false, &none).arrays.size(), 0u);
}

TEST(BcUpload, MixedArraysOfBc1LayersBecomeBc3) {
    const Queue q;
    const std::vector<Array> arrays = {randomArray(1, 0, 16, {71, 77, 71}, 50)};
    const texture_bc::CacheFile cache = writeAndRead("bc-upload-mixed", arrays);
    // A budget of one byte is smaller than any layer, so the upload must still make progress layer
    // by layer. The skip of 1 turns size 16 into a top of 8 with 4 mips.
    const TextureArrayUpload up = texture_bc::uploadArrays(q.target(1), cache, 0, 1, false, nullptr);
    EXPECT_EQ(up.viewFormat, 78u);
    EXPECT_EQ(up.texture->getDesc().format, sgpu::Format::BC3_TYPELESS);
    const auto back = texture_test::readSubresources(q.device.get(), up.texture.get());
    for (std::uint32_t slice = 0; slice < 3; ++slice) {
        const Layer& layer = arrays[0].layers[slice];
        for (std::uint32_t m = 0; m < 4; ++m) {
            std::string expected = mipBytes(layer.data, 16, texture_bc::blockBytes(layer.format), m + 1);
            if (layer.format == 71) {
                std::string bc3(expected.size() * 2, '\0');
                // The expected bytes come from the same transcoder the upload is tested with, so
                // this checks which blocks land where, not their colours. Those are compared with
                // an independent decoder in TranscodedBc1DecodesToTheSourceColours.
                texture_bc::transcodeBc1ToBc3(reinterpret_cast<const std::uint8_t*>(expected.data()), expected.size() / 8,
                                              reinterpret_cast<std::uint8_t*>(bc3.data()));
                expected = bc3;
            }
            EXPECT_EQ(asString(back[m + 4 * slice]), expected) << slice << " " << m;
        }
    }
    // All BC1 without a BC3 layer stays BC1 unless BC3 is forced.
    const texture_bc::CacheFile bc1 = writeAndRead("bc-upload-mixed-bc1", {randomArray(1, 0, 8, {71, 71}, 60)});
    // The array's format field is 0 here too, so the choice of BC1 follows from the layers' own
    // formats.
    EXPECT_EQ(texture_bc::uploadArrays(q.target(), bc1, 0, 0, false, nullptr).viewFormat, 72u);
    EXPECT_EQ(texture_bc::uploadArrays(q.target(), bc1, 0, 0, true, nullptr).viewFormat, 78u);
}

TEST(BcUpload, SkipsNeverLeaveATopUnderFourTexels) {
    const Queue q;
    const texture_bc::CacheFile cache =
        writeAndRead("bc-upload-skip", {randomArray(3, 83, 8, {83}, 70), randomArray(4, 80, 4, {80}, 71)});
    // top and mips are the expected results. Size 8 with a skip of 5 is held to a single step,
    // giving a top of 4 and the mips 4, 2, 1; size 4 ignores its skip of 2 altogether.
    struct Case {
        int array;
        std::uint32_t skip, top, mips;
    } cases[] = {{0, 5, 4, 3}, {0, 1, 4, 3}, {0, 0, 8, 4}, {1, 2, 4, 3}};
    for (const Case& c : cases) {
        const TextureArrayUpload up = texture_bc::uploadArrays(q.target(), cache, c.array, c.skip, false, nullptr);
        EXPECT_EQ(up.size, c.top) << c.array << " " << c.skip;
        EXPECT_EQ(up.mipCount, c.mips) << c.array << " " << c.skip;
    }
    // The budget: nothing dropped when everything fits, never below the minimum side, and the
    // last step past a chain that cannot fit.
    sgpu::Device* d = q.device.get();
    EXPECT_EQ(texture_bc::chooseMipSkip(d, {{76, 100}}, 1024, ~0ull, 256), 0u);
    // A budget of 0 can never be met, so only the minimum side stops the search: 1024, 512, 256 is
    // two steps.
    EXPECT_EQ(texture_bc::chooseMipSkip(d, {{76, 100}}, 1024, 0, 256), 2u);
    // Without a minimum side the search runs to the last mip: 8, 4, 2, 1 is three steps. The
    // four-texel limit belongs to uploadArrays and is not applied here.
    EXPECT_EQ(texture_bc::chooseMipSkip(d, {{76, 1}}, 8, 0, 0), 3u);
    EXPECT_EQ(texture_bc::chooseMipSkip(d, {{76, 1}}, 1, 0, 0), 0u);
    // The allocation for 2048 slices with all 11 mips. The 4096 layers below are costed as two
    // such arrays, so the expected budgets are built from the device's own sizes, alignment
    // included.
    const std::uint64_t oneArray = d->getResourceAllocationInfo(0, sgpu::ResourceDesc::texture2D(sgpu::Format::BC3_TYPELESS, 1024, 1024, 2048, 11)).sizeInBytes;
    const std::uint64_t halfSide = d->getResourceAllocationInfo(0, sgpu::ResourceDesc::texture2D(sgpu::Format::BC3_TYPELESS, 512, 512, 2048, 10)).sizeInBytes;
    // The limit is inclusive: a budget of exactly two full arrays drops nothing, and one byte less
    // costs a mip.
    EXPECT_EQ(texture_bc::chooseMipSkip(d, {{76, 4096}}, 1024, 2 * oneArray, 256), 0u);
    EXPECT_EQ(texture_bc::chooseMipSkip(d, {{76, 4096}}, 1024, 2 * oneArray - 1, 256), 1u);
    // Separate entries share one budget. At half side the two together need exactly 2 * halfSide,
    // so one step is enough.
    EXPECT_EQ(texture_bc::chooseMipSkip(d, {{76, 2048}, {76, 2048}}, 1024, 2 * halfSide, 256), 1u);
}

TEST(BcUpload, ErrorsNameTheirCause) {
    const Queue q;
    Array punch = randomArray(1, 0, 8, {71, 77}, 80);
    // The BC3 layer beside it makes the whole array BC3, so this flagged BC1 layer would have to
    // be transcoded, which is refused.
    punch.layers[0].flags = texture_bc::kLayerPunchThrough;
    const texture_bc::CacheFile mixed = writeAndRead("bc-upload-errors", {punch, randomArray(1, 71, 8, {71, 71}, 81)});
    const texture_bc::CacheFile surfaces = writeAndRead("bc-upload-errors-surface", {randomArray(3, 83, 8, {83}, 82)});
    // Changed only in memory, after reading, so that the format check of the upload is reached;
    // array and layer are altered together to keep them consistent. The path still names the
    // intact file of surfaces.
    texture_bc::CacheFile foreign = surfaces;
    foreign.arrays[0].format = 99;
    foreign.layers[0][0].format = 99;
    texture_bc::CacheFile cut = writeAndRead("bc-upload-errors-cut", {randomArray(1, 71, 8, {71}, 83)});
    // Cut after the description has been read, so the failure has to come from the upload. Four
    // bytes are left, half of the first BC1 block.
    fs::resize_file(cut.path, cut.layers[0][0].dataOffset + 4);
    texture_bc::CacheFile gone = writeAndRead("bc-upload-errors-gone", {randomArray(1, 71, 8, {71}, 84)});
    fs::remove(gone.path);
    const auto t = q.target();
    using texture_bc::AlbedoMode;
    // The indices -1 and 2 lie just outside the two arrays of mixed. Array 1 there is of the
    // albedo kind but has format 71 instead of 0, and forcing BC3 on it is refused, unlike the
    // all-BC1 array with format 0 in the mixed test.
    const std::pair<std::function<void()>, std::string> cases[] = {
        {[&] { texture_bc::uploadArrays(t, mixed, -1, 0, false, nullptr); }, "texture_bc: no such array"},
        {[&] { texture_bc::uploadArrays(t, mixed, 2, 0, false, nullptr); }, "texture_bc: no such array"},
        {[&] { texture_bc::uploadArrays(t, mixed, 0, 0, false, nullptr); }, "texture_bc: punch-through BC1 cannot be transcoded to BC3"},
        {[&] { texture_bc::uploadArrays(t, mixed, 1, 0, true, nullptr); }, "texture_bc: forceBC3 on non-colour array"},
        {[&] { texture_bc::uploadArrays(t, surfaces, 0, 0, true, nullptr); }, "texture_bc: forceBC3 on non-colour array"},
        {[&] { texture_bc::uploadArrays(t, foreign, 0, 0, false, nullptr); }, "texture_bc: unsupported format"},
        {[&] { texture_bc::uploadArrays(t, cut, 0, 0, false, nullptr); }, "texture_bc: short read"},
        {[&] { texture_bc::uploadArrays(t, gone, 0, 0, false, nullptr); }, "texture_bc: cannot open " + gone.path.string()},
        {[&] { texture_bc::uploadAlbedo(t, surfaces, AlbedoMode::ForceBC3, 0); }, "texture_bc: cache has no albedo array"},
        {[&] { texture_bc::uploadAlbedo(t, mixed, AlbedoMode::SingleBC1, 0); }, "texture_bc: SingleBC1 needs an all-BC1 cache (--albedo bc1a)"},
        {[&] { texture_bc::uploadAlbedo(t, mixed, AlbedoMode::ForceBC3, 0); }, "texture_bc: punch-through BC1 cannot be transcoded to BC3"},
    };
    for (const auto& [call, expected] : cases) EXPECT_EQ(message(call), expected);

    // The split mode keeps BC1 and BC3 layers apart and remaps each layer.
    const texture_bc::CacheFile split = writeAndRead("bc-upload-split", {randomArray(1, 0, 8, {77, 71, 71, 77}, 85)});
    const texture_bc::AlbedoUpload up = texture_bc::uploadAlbedo(t, split, AlbedoMode::SplitBC1BC3, 0);
    EXPECT_EQ(up.primary.layerCount, 2u);
    EXPECT_EQ(up.primary.viewFormat, 72u);
    EXPECT_EQ(up.secondary.layerCount, 2u);
    EXPECT_EQ(up.secondary.viewFormat, 78u);
    // The high bit marks a layer of the secondary array and the remaining bits give its slice.
    // Layers 0 and 3 are BC3 and become secondary slices 0 and 1; layers 1 and 2 are BC1 and
    // become primary slices 0 and 1.
    EXPECT_EQ(up.remap, (std::vector<std::uint32_t>{0x80000000u, 0, 1, 0x80000001u}));
}

namespace {

// Decodes BC1 blocks (as DXT1) and their transcoded BC3 blocks (as DXT5) with Pillow and
// prints, per block class, the largest and mean per-channel colour difference.
const char* kPillowCompare = R"PY(
import io, struct, sys
import numpy as np
from PIL import Image
bc1, bc3, classes = (open(p, 'rb').read() for p in sys.argv[1:4])
n = len(bc1) // 8
def dds(data, fourcc, w, h):
    pf = struct.pack('<II4s5I', 32, 4, fourcc, 0, 0, 0, 0, 0)
    head = struct.pack('<7I44s', 124, 0x81007, h, w, len(data), 0, 0, bytes(44)) + pf + struct.pack('<5I', 0x1000, 0, 0, 0, 0)
    return Image.open(io.BytesIO(b'DDS ' + head + data)).convert('RGBA')
a = np.asarray(dds(bc1, b'DXT1', 4 * n, 4)).astype(int)[:, :, :3]
b = np.asarray(dds(bc3, b'DXT5', 4 * n, 4)).astype(int)[:, :, :3]
alpha = np.asarray(dds(bc3, b'DXT5', 4 * n, 4))[:, :, 3]
diff = np.abs(a - b).reshape(4, n, 4, 3).transpose(1, 0, 2, 3).reshape(n, -1)
# The same blocks copied behind an opaque alpha block, as a plain transcoder would.
copied = b''.join(b'\xff\xff' + bytes(6) + bc1[8 * i:8 * i + 8] for i in range(n))
c = np.asarray(dds(copied, b'DXT5', 4 * n, 4)).astype(int)[:, :, :3]
plain = np.abs(a - c).reshape(4, n, 4, 3).transpose(1, 0, 2, 3).reshape(n, -1)
cls = np.frombuffer(classes, np.uint8)
for k in sorted(set(cls)):
    d, p = diff[cls == k], plain[cls == k]
    print('class=%d max=%d mean=%.3f copied_max=%d copied_mean=%.3f' % (k, d.max(), d.mean(), p.max(), p.mean()))
print('alpha_min=%d' % alpha.min())
)PY";

}  // namespace

TEST(BcUpload, TranscodedBc1DecodesToTheSourceColours) {
    // Class 0: four-colour blocks. Class 1: three-colour blocks on indices 0 and 1 only.
    // Class 2: three-colour blocks that use the midpoint and black, on a grey ramp.
    std::mt19937 rng(91);
    std::string bc1, classes;
    for (int b = 0; b < 300; ++b) {
        std::uint8_t block[8];
        // The classes take turns, so each gets 100 of the 300 blocks.
        const int cls = b % 3;
        std::uint16_t c0 = static_cast<std::uint16_t>(rng()), c1 = static_cast<std::uint16_t>(rng());
        std::uint32_t indices = rng();
        if (cls == 0) {
            // BC1 reads a block as four-colour only when c0 is strictly greater than c1. If both
            // are 65535 the increment wraps c0 to 0, and the swap below still puts the larger
            // value first.
            if (c0 == c1) ++c0;
            if (c0 < c1) std::swap(c0, c1);
        } else if (cls == 1) {
            if (c0 > c1) std::swap(c0, c1);
            // Clears the high bit of each two-bit index, so 2 becomes 0 and 3 becomes 1. Only the
            // end points remain in use, and these mean the same in the three-colour and
            // four-colour readings.
            indices &= 0x55555555u;
        } else {
            // lo is 0 to 7 and hi is 8 to 27, so c0 is below c1 and the block is three-colour.
            // Green has six bits against five, hence the doubling: lo = 3 gives 0x18C3.
            const std::uint32_t lo = rng() % 8, hi = 8 + rng() % 20;  // grey: r = b = g / 2
            c0 = static_cast<std::uint16_t>(lo << 11 | (2 * lo) << 5 | lo);
            c1 = static_cast<std::uint16_t>(hi << 11 | (2 * hi) << 5 | hi);
            // Sets both bits of the second texel's index, making it 3, which is black in a
            // three-colour block.
            indices |= 0xC;  // at least one black texel
        }
        // The block layout is c0, c1, then the indices, all little-endian; copying the host's
        // bytes relies on the host being little-endian as well.
        std::memcpy(block, &c0, 2);
        std::memcpy(block + 2, &c1, 2);
        std::memcpy(block + 4, &indices, 4);
        bc1.append(reinterpret_cast<const char*>(block), 8);
        classes.push_back(static_cast<char>(cls));
    }
    std::string bc3(bc1.size() * 2, '\0');
    texture_bc::transcodeBc1ToBc3(reinterpret_cast<const std::uint8_t*>(bc1.data()), bc1.size() / 8,
                                  reinterpret_cast<std::uint8_t*>(bc3.data()));
    for (std::size_t b = 0; b < bc1.size() / 8; ++b) {
        // Blocks whose four-colour reading matches keep their bytes behind an opaque alpha block.
        EXPECT_EQ(bc3.substr(16 * b, 8), std::string("\xFF\xFF\0\0\0\0\0\0", 8));
        // Class 2 is left out because BC3 colour blocks are always read as four-colour: its
        // midpoint and black texels would change meaning, so those blocks must be re-encoded.
        if (classes[b] != 2) {
            EXPECT_EQ(bc3.substr(16 * b + 8, 8), bc1.substr(8 * b, 8)) << b;
        }
    }
    const fs::path folder = test_support::freshFolder("bc-transcode-pillow");
    // Each temporary stream is closed at the end of its statement, so the files are complete
    // before Python opens them.
    std::ofstream(folder / "bc1", std::ios::binary) << bc1;
    std::ofstream(folder / "bc3", std::ios::binary) << bc3;
    std::ofstream(folder / "classes", std::ios::binary) << classes;
    const std::string out = peers::python(kPillowCompare, {(folder / "bc1").string(), (folder / "bc3").string(),
                                                           (folder / "classes").string()});
    EXPECT_NE(out.find("class=0 max=0 mean=0.000 "), std::string::npos) << out;
    EXPECT_NE(out.find("class=1 max=0 mean=0.000 "), std::string::npos) << out;
    EXPECT_NE(out.find("alpha_min=255"), std::string::npos) << out;
    // Re-encoded blocks stay close to the three-colour palette (copied bytes would read
    // black texels as a blend of the end points).
    const std::size_t at = out.find("class=2 max=");
    // Fatal, because the offsets below are counted from this position.
    ASSERT_NE(at, std::string::npos) << out;
    int worst = 0, copiedWorst = 0;
    double mean = 0, copiedMean = 0;
    std::istringstream(out.substr(at + 12)) >> worst;
    // The leading space keeps this search from matching copied_mean=. The added numbers are the
    // lengths of the search texts, so they must change together with the script's output format.
    std::istringstream(out.substr(out.find(" mean=", at) + 6)) >> mean;
    std::istringstream(out.substr(out.find("copied_max=", at) + 11)) >> copiedWorst;
    std::istringstream(out.substr(out.find("copied_mean=", at) + 12)) >> copiedMean;
    EXPECT_LE(worst, 40) << out;
    // Relative to a plain copy of the bytes, so the test also requires that copying does visible
    // harm on these blocks. With a copied maximum of 85, for instance, the re-encoded one must
    // stay below 42.
    EXPECT_LT(worst, copiedWorst / 2) << out;
    EXPECT_LT(mean, copiedMean / 3) << out;
}

TEST(BcUpload, TheCopiesAreWaitedForUnderTheGpuWatchdog) {
    const Queue q;
    const texture_bc::CacheFile cache = writeAndRead("bc-upload-watchdog", {randomArray(1, 77, 8, {77}, 95)});
    // Must be set before the upload submits its copies, so that their fence does not complete.
    q.device->faults().stall = true;
    // Shifts the time the wait sees far past its limit, so the watchdog gives up without the test
    // sitting through the real delay.
    gpu::setFenceWaitClock([](double real) { return real + 1e6; });
    const std::string error = message([&] { texture_bc::uploadArrays(q.target(), cache, 0, 0, false, nullptr); });
    // The clock is global to the process and would also affect the waits of later tests. This line
    // is reached even when the upload throws, because message() catches the exception.
    gpu::setFenceWaitClock(nullptr);
    // Ends the stall while the device still exists, before q is destroyed.
    q.device->releaseStall();
    // Only the beginning is compared, as the text goes on with a duration. If nothing was thrown
    // the string is empty and the check fails.
    EXPECT_EQ(error.rfind("GPU busy: BC texture upload did not finish in ", 0), 0u) << error;
}
