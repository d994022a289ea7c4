/*
 * Turns kernel names into lists of files that exist in a folder, and turns one such file into a
 * compute pipeline. The list builders pass each candidate through addIfPresent, so a list holds
 * regular files without repeats, in the order they were first asked for, and a missing kernel is
 * skipped silently. createComputePipeline reads a file whole, tries the pipeline cache when the
 * warm-up shares the device and root signature, and otherwise compiles and offers the result to
 * that cache.
 */
#include "gpu/kernel_files.h"

#include <algorithm>
#include <fstream>
#include <iterator>
#include <stdexcept>

#include "gpu/gpu_result.h"
#include "gpu/pipeline_cache.h"
#include "gpu/shader_warmup.h"  // circle: kernels the warm-up compiled are taken from it; it compiles them here

namespace gpu {
namespace {

// The search is linear and keeps the first position of a repeated path, so callers may ask for
// overlapping sets. A status error thrown by isKernelFilePresent passes through and ends the whole
// listing.
void addIfPresent(KernelList& list, const std::filesystem::path& path) {
    if (!isKernelFilePresent(path)) return;
    if (std::find(list.begin(), list.end(), path) == list.end()) list.push_back(path);
}

KernelList presentAmong(const std::filesystem::path& folder, std::initializer_list<const char*> names) {
    KernelList list;
    for (const char* name : names) addIfPresent(list, folder / name);
    return list;
}

}  // namespace

std::filesystem::path kernelVariantPath(const std::filesystem::path& path, bool oct, bool diffuse) {
    std::filesystem::path result = path;
    // Each call works on the current stem, so the second suffix lands behind the first: "ray.dxil"
    // with both flags becomes "ray-oct.dxil", then "ray-oct-diffuse.dxil".
    auto insert = [](const std::filesystem::path& p, const char* suffix) {
        return p.parent_path() / (p.stem().string() + suffix + p.extension().string());
    };
    if (oct) result = insert(result, "-oct");
    if (diffuse) result = insert(result, "-diffuse");
    return result;
}

bool isKernelFilePresent(const std::filesystem::path& path) {
    std::error_code ec;
    const auto status = std::filesystem::status(path, ec);
    // A missing file can be reported through ec as well, so these two codes mean absent; another
    // error, such as denied access, throws instead of passing for a missing kernel.
    if (ec && ec != std::errc::no_such_file_or_directory && ec != std::errc::not_a_directory)
        throw std::filesystem::filesystem_error("status", path, ec);
    return !ec && std::filesystem::is_regular_file(status);
}

sgpu::Ref<sgpu::PipelineState> createComputePipeline(sgpu::Device* device, sgpu::RootSignature* rootSignature,
                                                     const std::filesystem::path& path) {
    const std::string text = path.string();
    std::ifstream in(path, std::ios::binary);
    if (!in) throw std::runtime_error("Cannot open compute shader " + text);
    // The extra parentheses around the first iterator keep this from being parsed as a function
    // declaration.
    std::vector<std::uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (bytes.empty()) throw std::runtime_error("Compute shader is empty: " + text);

    sgpu::ComputePipelineStateDesc desc;
    desc.rootSignature = rootSignature;
    // desc points into bytes, so the vector has to stay alive and unchanged until the last use of
    // desc below.
    desc.cs.bytecode = bytes.data();
    desc.cs.bytecodeLength = bytes.size();

    // Stays empty when the warm-up does not share this device and root signature, or no library is
    // open for the device; the store after compiling is then skipped.
    PipelineCache::Lookup cache;
    std::string entry;
    if (ShaderWarmup::instance().isShared(device, rootSignature)) {
        cache = PipelineCache::instance().lookup(device);
        if (cache.library) {
            entry = PipelineCache::entryName(path, bytes, cache.identityHash);
            sgpu::Ref<sgpu::PipelineState> loaded;
            // A negative result counts as a miss and falls through to compiling. The entry name
            // contains a hash of the bytecode, so an edited kernel file misses as well.
            if (cache.library->loadComputePipeline(entry, desc, loaded.put()) >= 0) {
                PipelineCache::instance().noteCached();
                return loaded;
            }
        }
    }
    sgpu::Ref<sgpu::PipelineState> pipeline;
    compilationsInFlight().fetch_add(1);
    const sgpu::HRESULT hr = device->createComputePipelineState(desc, pipeline.put());
    // Lowered before the result is checked, because throwIfFailed may throw and would leave the
    // count one too high.
    compilationsInFlight().fetch_sub(1);
    throwIfFailed(hr, "Compute pipeline");
    if (cache.library) PipelineCache::instance().storeCompiled(cache, entry, pipeline.get());
    return pipeline;
}

KernelList kernelSetFiles(const std::filesystem::path& folder) {
    return presentAmong(folder, {"ray-filter.dxil", "ray-tonemap.dxil", "ray-nrd-compose.dxil", "ray.dxil",
                                 "ray-core.dxil", "ray-lean.dxil", "ray-ld.dxil", "ray-ld-core.dxil", "ray-shadow.dxil",
                                 "ray-shadow-core.dxil", "ray-ld-lean.dxil", "ray-shadow-lean.dxil",
                                 "ray-shadow-ld.dxil", "ray-shadow-ld-core.dxil", "ray-shadow-ld-lean.dxil",
                                 "post-bloom-down.dxil", "post-bloom-up.dxil", "post-glare.dxil",
                                 "post-composite.dxil", "exposure-meter.dxil", "post-glare-gather.dxil",
                                 "post-glare-fft.dxil", "post-glare-multiply.dxil", "post-glare-kernel.dxil",
                                 "post-glare-coverage.dxil", "ray-fog.dxil", "ray-shadow-fog.dxil",
                                 "ray-fog-core.dxil", "ray-shadow-fog-core.dxil", "ray-fogi.dxil",
                                 "ray-shadow-fogi.dxil", "ray-fogpass.dxil", "ray-shadow-fogpass.dxil",
                                 "ray-fogi-core.dxil", "ray-shadow-fogi-core.dxil"});
}

KernelList directStreamKernelFiles(const std::filesystem::path& folder) {
    return presentAmong(folder, {"ray-shadow.dxil", "ray-shadow-hmr.dxil", "ray-shadow-ld.dxil",
                                 "ray-shadow-ld-hmr.dxil", "ray-hmr.dxil", "ray-ld-hmr.dxil"});
}

KernelList hmrTwinFiles(const std::filesystem::path& folder, bool oct, bool diffuse, bool shadow) {
    const std::string s = shadow ? "-shadow" : "";
    KernelList list;
    for (const std::string& kernel : {"ray" + s + ".dxil", "ray" + s + "-ld.dxil"}) {
        // The variant suffixes go in first so that "-hmr" ends the name: oct, diffuse and shadow
        // together give "ray-shadow-oct-diffuse-hmr.dxil" and
        // "ray-shadow-ld-oct-diffuse-hmr.dxil".
        const std::filesystem::path variant = kernelVariantPath(folder / kernel, oct, diffuse);
        addIfPresent(list, folder / (variant.stem().string() + "-hmr.dxil"));
    }
    return list;
}

// For example, shadow with familyMask 1 and the other flags off asks for ray, ray-shadow,
// ray-core, ray-shadow-core, then ray-filter, ray-tonemap and ray-nrd-compose, then the ten files
// of the last loop.
KernelList listOpenKernels(const std::filesystem::path& folder, bool oct, bool diffuse, bool shadow, bool all,
                           int familyMask) {
    KernelList list;
    std::vector<std::pair<bool, bool>> pairs;
    if (all) {
        // all overrides oct, diffuse and shadow. The pair with both suffixes comes first, so its
        // files precede the plain ones in each loop over pairs.
        pairs = {{true, true}, {false, false}};
        shadow = true;
    } else {
        pairs = {{oct, diffuse}};
    }
    auto variant = [&](const std::string& name, bool o, bool d) {
        addIfPresent(list, kernelVariantPath(folder / name, o, d));
    };
    // Base ray kernels.
    for (auto [o, d] : pairs) {
        variant("ray.dxil", o, d);
        if (d) {
            variant("ray-delta.dxil", o, d);
            if (shadow) variant("ray-delta-shadow.dxil", o, d);
        }
        if (shadow) variant("ray-shadow.dxil", o, d);
    }
    // Kernel families of the pairs whose flags agree.
    for (auto [o, d] : pairs) {
        // A pair such as oct without diffuse therefore gets no family kernels, whatever the mask
        // says.
        if (o != d) continue;
        for (int bit = 0; bit < 2; ++bit) {
            // Bit 0 selects "-core" and bit 1 "-lean", so mask 3 takes both and mask 0 neither.
            if (!(familyMask & (1 << bit))) continue;
            const std::string suffix = bit == 0 ? "-core" : "-lean";
            // The family suffix precedes the variant ones: base "ray-shadow" with bit 1 and both
            // flags gives "ray-shadow-lean-oct-diffuse.dxil".
            auto F = [&](const std::string& base) { variant(base + suffix + ".dxil", o, d); };
            F("ray");
            if (d) F("ray-delta");
            if (shadow) {
                F("ray-shadow");
                if (d) F("ray-delta-shadow");
            }
            if (all) {
                // The "-ld" names are asked for as "-core" in both pairs, but as "-lean" just in
                // the plain pair.
                if (bit == 0 || !d) {
                    F("ray-ld");
                    F("ray-shadow-ld");
                    if (d) {
                        F("ray-delta-ld");
                        F("ray-delta-shadow-ld");
                    }
                }
                F("ray-fog");
                F("ray-shadow-fog");
                if (d) {
                    F("ray-delta-fog");
                    F("ray-delta-shadow-fog");
                }
                F("ray-fogi");
                F("ray-shadow-fogi");
                if (d) {
                    F("ray-delta-fogi");
                    F("ray-delta-shadow-fogi");
                }
            }
        }
    }
    if (all) {
        // These are added by bare name, so neither pair's suffixes apply.
        for (const char* name : {"ray-hmr.dxil", "ray-shadow-hmr.dxil", "ray-ld-hmr.dxil", "ray-shadow-ld-hmr.dxil",
                                 "ray-lc-hmr.dxil", "ray-shadow-lc-hmr.dxil", "ray-lc-ld-hmr.dxil", "ray-shadow-lc-ld-hmr.dxil"})
            addIfPresent(list, folder / name);
        // Delta names are tried for both pairs here, unlike in the loops above; those without a
        // file drop out in addIfPresent.
        for (auto [o, d] : pairs)
            for (const char* name :
                 {"ray-fog.dxil", "ray-shadow-fog.dxil", "ray-delta-fog.dxil", "ray-delta-shadow-fog.dxil",
                  "ray-fogi.dxil", "ray-shadow-fogi.dxil", "ray-delta-fogi.dxil", "ray-delta-shadow-fogi.dxil",
                  "ray-fogpass.dxil", "ray-shadow-fogpass.dxil", "ray-ld.dxil", "ray-shadow-ld.dxil",
                  "ray-delta-ld.dxil", "ray-delta-shadow-ld.dxil", "ray-lc.dxil", "ray-shadow-lc.dxil",
                  "ray-delta-lc.dxil", "ray-delta-shadow-lc.dxil", "ray-lc-ld.dxil", "ray-shadow-lc-ld.dxil",
                  "ray-delta-lc-ld.dxil", "ray-delta-shadow-lc-ld.dxil"})
                variant(name, o, d);
    }
    for (auto [o, d] : pairs)
        for (const char* name : {"ray-filter.dxil", "ray-tonemap.dxil", "ray-nrd-compose.dxil"}) variant(name, o, d);
    // No variant suffix applies to these, so they sit outside the loop over pairs.
    for (const char* name : {"post-bloom-down.dxil", "post-bloom-up.dxil", "post-glare.dxil", "post-composite.dxil",
                             "exposure-meter.dxil", "post-glare-gather.dxil", "post-glare-fft.dxil",
                             "post-glare-multiply.dxil", "post-glare-kernel.dxil", "post-glare-coverage.dxil"})
        addIfPresent(list, folder / name);
    return list;
}

}  // namespace gpu
