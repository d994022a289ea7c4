#pragma once
// Kernel manifests, kernel modules and compute pipeline states, and the pipeline
// library with its own versioned file format.
//
// A kernel file is a text manifest:
//   sgpu-kernel 1
//   module libhalcyte_kernels_test.so
//   module x86-64-v4 libhalcyte_kernels_test.x86-64-v4.so
//   entry test_fill
//   group 64 1 1
//   overlap
//   binding u0
//   binding t0 space 1 count 96
// A module is a file name in the kernel folder; nothing else is ever loaded. A
// kernel may name builds of its module for several x86-64 levels (a module without
// a level runs on any x86-64): the device loads the widest one the processor runs.
// A program that carries a kernel in its own code registers it under a module name
// and an entry (registerBuiltinKernel); its manifest says "builtin NAME" in place of
// "module" lines, and nothing is loaded from any path for it.

#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "platform/sgpu/kernel_abi.h"
#include "platform/sgpu/root_signature.h"

namespace sgpu {

struct ShaderBytecode {
    const void* bytecode = nullptr;
    std::size_t bytecodeLength = 0;
};
struct CachedPipelineState {
    const void* cachedBlob = nullptr;
    std::size_t cachedBlobSizeInBytes = 0;
};
struct ComputePipelineStateDesc {
    RootSignature* rootSignature = nullptr;
    ShaderBytecode cs{};
    std::uint32_t nodeMask = 0;
    CachedPipelineState cachedPso{};
    std::uint32_t flags = 0;
};

struct KernelBinding {
    char type = 'u';           // 't', 'u', 'b', 's'
    std::uint32_t reg = 0;
    std::uint32_t space = 0;
    std::uint32_t count = 1;
};

// One build of a kernel's module: the x86-64 level it needs (1 = any, 2 to 4 = x86-64-v2 ... v4).
struct KernelModuleBuild {
    std::uint32_t level = 1;
    std::string file;
};

struct KernelManifest {
    std::vector<KernelModuleBuild> modules; // ascending levels, one per level
    std::string builtin;                    // a built-in module of the program (no modules then)
    std::string entry;
    std::uint32_t groupSize[3] = {1, 1, 1};
    // Ranges of this many groups along x or fewer are not split further: kernels whose groups
    // cost little declare more than one, so a dispatch is not spent handing out tiny ranges.
    std::uint32_t grain = 1;
    // Dispatches of such kernels recorded back to back, with no barrier between, run as one
    // wave of the device's dispatch threads, as a GPU may run independent dispatches at once:
    // a dispatch of few groups then fills threads another one leaves idle.
    bool overlap = false;
    std::vector<KernelBinding> bindings;
};

// Parses manifest text; false with a reason when malformed.
bool parseKernelManifest(const void* bytes, std::size_t size, KernelManifest* manifest, std::string* reason);

// Registers a kernel compiled into the program under a built-in module name and an
// entry name (both C identifiers); a later registration of the same pair replaces it.
void registerBuiltinKernel(const std::string& module, const std::string& entry, SgpuKernelEntry function);
// The registered kernel, or null.
SgpuKernelEntry builtinKernel(const std::string& module, const std::string& entry);

// The x86-64 level of this processor (1 to 4), operating-system support included.
std::uint32_t processorLevel();
// "x86-64" and "x86-64-v2" to "x86-64-v4" as levels 1 to 4; false for any other text.
bool parseProcessorLevel(const std::string& text, std::uint32_t* level);

// The build of a manifest's module to load from `folder` on a processor of x86-64 level
// `processor`: of the builds present in the folder that the processor runs, the widest up to
// `maxLevel` (0 = the processor's level), or the narrowest where none is that narrow. A build
// may be missing: a build folder may hold only the level its own processor runs. Null with one
// sentence when the processor runs none of the builds, or none of those it runs is present.
const KernelModuleBuild* chooseModuleBuild(const KernelManifest& manifest, const std::filesystem::path& folder,
                                           std::uint32_t processor, std::uint32_t maxLevel, std::string* reason);

// dlopen'ed modules of one kernel folder, loaded once and kept for the device's life.
class KernelModuleCache {
public:
    // Each module loads in the widest build present up to `maxLevel` (0 = the processor's
    // level) that the processor runs (chooseModuleBuild).
    explicit KernelModuleCache(std::filesystem::path folder, std::uint32_t maxLevel = 0)
        : folder_(std::move(folder)), maxLevel_(maxLevel) {}
    ~KernelModuleCache();
    // The build of a manifest's module this device loads, or null with a reason. A module
    // with no build this processor runs in the folder is also said once on standard error.
    const KernelModuleBuild* choose(const KernelManifest& manifest, std::string* reason);
    // The entry of a module, or null with a reason.
    SgpuKernelEntry entry(const std::string& module, const std::string& symbol, std::string* reason);
    const std::filesystem::path& folder() const { return folder_; }

private:
    std::filesystem::path folder_;
    std::uint32_t maxLevel_ = 0;
    std::mutex mutex_;
    std::map<std::string, void*> handles_;
    std::set<std::string> reportedMissing_; // first module file of each manifest said missing
};

class PipelineState final : public DeviceChild {
public:
    // The bytes the pipeline was created from, for caching by the caller.
    HRESULT getCachedBlob(Blob** blob) const;

    const KernelManifest& manifest() const { return manifest_; }
    // The module file the kernel runs from (the build chosen for this processor).
    const std::string& moduleFile() const { return moduleFile_; }
    SgpuKernelEntry entry() const { return entry_; }
    RootSignature* rootSignature() const { return rootSignature_.get(); }
    const std::vector<RegisterSource>& sources() const { return sources_; }
    const std::vector<std::uint8_t>& bytecode() const { return bytecode_; }

private:
    friend class Device;
    friend class PipelineLibrary;
    PipelineState(Device* device) : DeviceChild(device) {}
    KernelManifest manifest_;
    std::string moduleFile_;
    SgpuKernelEntry entry_ = nullptr;
    Ref<RootSignature> rootSignature_;
    std::vector<RegisterSource> sources_;
    std::vector<std::uint8_t> bytecode_;
};

// Pipeline library file: "SGPL", format version, driver identity (text), then named
// entries of root-signature bytes and kernel bytes. Only the kernel folder's modules
// are ever loaded for an entry; no path stored in a file is used.
constexpr std::uint32_t kPipelineLibraryVersion = 1;
// Identity of this device implementation and its kernel ABI; a library written by
// another identity is refused with DriverVersionMismatch.
std::string driverIdentity();

class PipelineLibrary final : public DeviceChild {
public:
    // InvalidArg when the name is taken (the stored entry is kept).
    HRESULT storePipeline(const std::string& name, PipelineState* state);
    // InvalidArg when the name is absent or its bytes differ from the description.
    HRESULT loadComputePipeline(const std::string& name, const ComputePipelineStateDesc& desc, PipelineState** state);
    std::size_t getSerializedSize() const;
    HRESULT serialize(void* data, std::size_t size) const;
    std::size_t entryCount() const;

private:
    friend class Device;
    PipelineLibrary(Device* device) : DeviceChild(device) {}
    struct Entry {
        std::vector<std::uint8_t> rootSignature;
        std::vector<std::uint8_t> bytecode;
    };
    std::vector<std::uint8_t> encode() const;
    mutable std::mutex mutex_;
    std::map<std::string, Entry> entries_;
    friend HRESULT decodePipelineLibrary(const void*, std::size_t, std::map<std::string, PipelineLibrary::Entry>*,
                                         std::string*);
};

} // namespace sgpu
