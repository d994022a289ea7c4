#pragma once
// A software device and a bitmap texture service on it, driven the way the renderer drives
// it: frames played by hand (the kernels' feedback words written straight into the feedback
// buffer), an injected clock, sources made by Pillow and RFB1 files made with Python's
// struct and hashlib.

#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "image/texture_cache_file.h"
#include "image/texture_cache_key.h"
#include "image/texture_encode.h"
#include "platform/sgpu/sgpu.h"
#include "support/log_capture.h"
#include "support/peer_tools.h"
#include "support/process_driver.h"
#include "textures/texsvc.h"
#include "textures/texsvc_impl.h"

#include "support/sgpu_harness.h"

namespace texsvc_test {

namespace fs = std::filesystem;

inline std::vector<std::uint8_t> bytesOf(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Writes Pillow images: each spec is "name w h r g b a" (a flat colour) or "name w h noise seed".
inline void pillowImages(const fs::path& folder, const std::vector<std::string>& specs) {
    peers::python(R"(
import sys, random
from PIL import Image
folder = sys.argv[1]
for spec in sys.argv[2:]:
    f = spec.split()
    name, w, h = f[0], int(f[1]), int(f[2])
    if f[3] == 'noise':
        rnd = random.Random(int(f[4]))
        img = Image.frombytes('RGB', (w, h), rnd.randbytes(w * h * 3)).convert('RGBA')
    else:
        img = Image.new('RGBA', (w, h), tuple(int(x) for x in f[3:7]))
    if name.endswith('.tga'):
        img.convert('RGB').save(folder + '/' + name)
    else:
        img.save(folder + '/' + name)
)",
                  [&] {
                      std::vector<std::string> a{folder.string()};
                      a.insert(a.end(), specs.begin(), specs.end());
                      return a;
                  }());
}

// The 96-byte bitmap record of material-records.bin for an sRGB albedo bitmap: the source's
// digest, BC1 (sRGB), and its name at `nameOffset` in the string table.
inline std::array<std::uint8_t, 96> albedoBitmapRecord(const fs::path& source, std::uint32_t nameOffset) {
    std::array<std::uint8_t, 96> bitmap{};
    const std::vector<std::uint8_t> bytes = bytesOf(source);
    const std::array<std::uint8_t, 32> digest = texsvc::sha256(bytes.data(), bytes.size());
    std::memcpy(bitmap.data(), digest.data(), 32);
    bitmap[32] = texsvc::kUseAlbedo;
    bitmap[33] = texsvc::kFormatBc1Srgb;
    bitmap[34] = texsvc::kTransferSrgb;
    const float exponent = 1.0f;
    std::memcpy(&bitmap[36], &exponent, 4);
    std::memcpy(&bitmap[44], &nameOffset, 4);
    return bitmap;
}

class ServiceTest : public ::testing::Test, protected test_support::SgpuHarness {
protected:
    void SetUp() override {
        folder = test_support::freshFolder("texsvc");
        fs::create_directories(folder / "cache");
        fs::create_directories(folder / "search");
        fs::create_directories(folder / "src");
        openDevice(sgpu::TiledResourcesTier::Tier2);
    }
    void TearDown() override { service.reset(); }

    void openDevice(sgpu::TiledResourcesTier tier, std::uint64_t budgetBytes = 0) {
        service.reset();
        sgpu::FactoryConfig config;
        config.adapters[0].tiledResourcesTier = tier;
        config.adapters[0].budget = budgetBytes;
        SgpuHarness::openDevice(&config);
    }

    texsvc::ServiceOptions defaults() {
        texsvc::ServiceOptions o;
        o.cacheFolder = folder / "cache";
        o.searchFolders = {folder / "search"};
        o.loaderThreads = 2;
        o.videoMemoryBytes = 8ull << 30;
        o.uploadRingBytes = 16ull << 20;
        o.nowMs = [this] { return clockMs; };
        return o;
    }
    texsvc::BitmapService& open(const texsvc::ServiceOptions& o) {
        service = std::make_shared<texsvc::BitmapService>(device.get(), queue.get(), o);
        return *service;
    }
    texsvc::BitmapService& open() { return open(defaults()); }
    texsvc::Impl& impl() { return service->impl(); }

    texsvc::BitmapRequest request(const fs::path& source, std::uint8_t use = texsvc::kUseAlbedo,
                                  std::uint8_t format = texsvc::kFormatBc1Srgb, std::uint32_t priority = 0) {
        texsvc::BitmapRequest r;
        const std::vector<std::uint8_t> bytes = bytesOf(source);
        r.key.sourceDigest = texsvc::sha256(bytes.data(), bytes.size());
        r.key.use = use;
        r.key.format = format;
        r.key.transfer = texsvc::kTransferSrgb;
        r.sourcePath = source;
        r.priority = priority;
        return r;
    }
    fs::path cacheFileOf(const fs::path& cache, const texsvc::EncodeRequest& key) {
        return texsvc::cacheFilePath(cache, texsvc::cacheKeyHex(key, texsvc::encoderId()));
    }

    // One frame as the renderer runs it, with the kernels' feedback words {handle, level}.
    void frame(const std::vector<std::pair<std::uint32_t, std::uint32_t>>& wanted) {
        service->recordUploads(list.get());
        texsvc::Impl& s = impl();
        if (!wanted.empty()) {
            std::vector<std::uint32_t> words(texsvc::kSlotCount, ~0u);
            for (auto [h, level] : wanted) words[h] = level;
            keep.push_back(recordUpload(s.feedbackBuffer.get(), sgpu::ResourceStates::UnorderedAccess, words.data(), 65536));
        }
        service->recordFeedbackCopy(list.get());
        submit();
        keep.clear();
        service->beginFrame();
    }

    // Frames with the same feedback until nothing is pending and no job was scheduled.
    void settle(const std::vector<std::pair<std::uint32_t, std::uint32_t>>& wanted, int frames = 12) {
        for (int i = 0; i < frames; ++i) {
            ASSERT_TRUE(service->pump(600000));
            frame(wanted);
        }
        ASSERT_TRUE(service->pump(600000));
    }

    // The texels of one mip of a handle's texture, as rows packed without padding.
    std::vector<std::uint8_t> readMip(std::uint32_t handle, std::uint32_t mip) {
        const texsvc::GpuTex& t = *impl().slots[handle].texture;
        const std::string rows = readSubresource(t.resource.get(), mip, t.footprints[mip], t.rowCounts[mip],
                                                 texsvc::mipRowBytes(t.formatCode, t.width, mip));
        return {rows.begin(), rows.end()};
    }

    fs::path folder;
    double clockMs = 1000;
    std::vector<sgpu::Ref<sgpu::Resource>> keep;
    std::shared_ptr<texsvc::BitmapService> service;
    test_support::LogCapture log;
};

}  // namespace texsvc_test
