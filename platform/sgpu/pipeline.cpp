// Kernel manifests, module loading and compute pipeline states.

#include "platform/sgpu/pipeline.h"

#include <dlfcn.h>

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <sstream>

namespace sgpu {

namespace {

bool parseUint(const std::string& text, std::uint32_t* out) {
    auto r = std::from_chars(text.data(), text.data() + text.size(), *out);
    return r.ec == std::errc() && r.ptr == text.data() + text.size();
}

bool plainModuleName(const std::string& name) {
    if (name.empty() || name.size() > 200 || name.find('/') != std::string::npos || name.find('\\') != std::string::npos ||
        name == "." || name == ".." || name[0] == '.')
        return false;
    return name.size() > 3 && name.compare(name.size() - 3, 3, ".so") == 0;
}

bool identifier(const std::string& s) {
    if (s.empty() || s.size() > 200 || std::isdigit(static_cast<unsigned char>(s[0]))) return false;
    for (char c : s)
        if (!std::isalnum(static_cast<unsigned char>(c)) && c != '_') return false;
    return true;
}

const char* kCachedMagic = "SGPC";

} // namespace

bool parseProcessorLevel(const std::string& text, std::uint32_t* level) {
    static const char* kNames[] = {"x86-64", "x86-64-v2", "x86-64-v3", "x86-64-v4"};
    for (std::uint32_t i = 0; i < 4; ++i)
        if (text == kNames[i]) {
            *level = i + 1;
            return true;
        }
    return false;
}

namespace {

std::string levelName(std::uint32_t level) { return level <= 1 ? "x86-64" : "x86-64-v" + std::to_string(level); }

std::mutex& builtinMutex() {
    static std::mutex m;
    return m;
}
std::map<std::string, SgpuKernelEntry>& builtinRegistry() {
    static std::map<std::string, SgpuKernelEntry> r;
    return r;
}

} // namespace

void registerBuiltinKernel(const std::string& module, const std::string& entry, SgpuKernelEntry function) {
    std::lock_guard<std::mutex> lock(builtinMutex());
    builtinRegistry()[module + "/" + entry] = function;
}

SgpuKernelEntry builtinKernel(const std::string& module, const std::string& entry) {
    std::lock_guard<std::mutex> lock(builtinMutex());
    auto it = builtinRegistry().find(module + "/" + entry);
    return it == builtinRegistry().end() ? nullptr : it->second;
}

bool parseKernelManifest(const void* bytes, std::size_t size, KernelManifest* m, std::string* reason) {
    *m = KernelManifest{};
    if (!bytes || size == 0) {
        *reason = "the kernel file is empty";
        return false;
    }
    if (size > 65536) {
        *reason = "the kernel file is too large to be a manifest";
        return false;
    }
    std::istringstream in(std::string(static_cast<const char*>(bytes), size));
    std::string line;
    bool header = false;
    int lineNo = 0;
    while (std::getline(in, line)) {
        ++lineNo;
        if (auto hash = line.find('#'); hash != std::string::npos) line.erase(hash);
        std::istringstream words(line);
        std::vector<std::string> w;
        for (std::string s; words >> s;) w.push_back(s);
        if (w.empty()) continue;
        auto bad = [&](const std::string& why) {
            *reason = "manifest line " + std::to_string(lineNo) + ": " + why;
            return false;
        };
        if (!header) {
            if (w.size() != 2 || w[0] != "sgpu-kernel") return bad("the file is not a kernel manifest");
            if (w[1] != "1") return bad("manifest version " + w[1] + " is not supported");
            header = true;
            continue;
        }
        if (w[0] == "module") {
            KernelModuleBuild build;
            if (w.size() == 3 && !parseProcessorLevel(w[1], &build.level)) return bad("unknown processor level '" + w[1] + "'");
            if ((w.size() != 2 && w.size() != 3) || !plainModuleName(w.back()))
                return bad("a module is a plain .so file name of the kernel folder, after an optional processor level");
            build.file = w.back();
            for (const KernelModuleBuild& b : m->modules)
                if (b.level == build.level) return bad("two modules for one processor level");
            m->modules.push_back(build);
        } else if (w[0] == "builtin") {
            if (w.size() != 2 || !identifier(w[1])) return bad("a built-in module is one C identifier");
            m->builtin = w[1];
        } else if (w[0] == "entry") {
            if (w.size() != 2 || !identifier(w[1])) return bad("an entry is one C identifier");
            m->entry = w[1];
        } else if (w[0] == "group") {
            if (w.size() != 4) return bad("group takes three sizes");
            std::uint64_t total = 1;
            for (int i = 0; i < 3; ++i) {
                if (!parseUint(w[1 + i], &m->groupSize[i]) || m->groupSize[i] == 0) return bad("group sizes are positive");
                total *= m->groupSize[i];
            }
            if (total > 1024) return bad("a group holds at most 1024 threads");
        } else if (w[0] == "grain") {
            if (w.size() != 2 || !parseUint(w[1], &m->grain) || m->grain == 0) return bad("grain takes one positive group count");
        } else if (w[0] == "overlap") {
            if (w.size() != 1) return bad("overlap takes no value");
            m->overlap = true;
        } else if (w[0] == "binding") {
            if (w.size() < 2 || w[1].size() < 2) return bad("binding takes a register such as u0");
            KernelBinding b;
            b.type = w[1][0];
            if (b.type != 't' && b.type != 'u' && b.type != 'b' && b.type != 's') return bad("register types are t, u, b and s");
            if (!parseUint(w[1].substr(1), &b.reg)) return bad("bad register number");
            for (std::size_t i = 2; i < w.size(); i += 2) {
                if (i + 1 >= w.size()) return bad("'" + w[i] + "' needs a value");
                std::uint32_t v = 0;
                if (!parseUint(w[i + 1], &v)) return bad("bad number after '" + w[i] + "'");
                if (w[i] == "space") b.space = v;
                else if (w[i] == "count" && v > 0) b.count = v;
                else return bad("unknown binding option '" + w[i] + "'");
            }
            m->bindings.push_back(b);
        } else {
            return bad("unknown key '" + w[0] + "'");
        }
    }
    if (!header) {
        *reason = "the file is not a kernel manifest";
        return false;
    }
    std::sort(m->modules.begin(), m->modules.end(),
              [](const KernelModuleBuild& a, const KernelModuleBuild& b) { return a.level < b.level; });
    if (m->modules.empty() == m->builtin.empty() || m->entry.empty()) {
        *reason = "a manifest names a module (or a built-in module) and an entry";
        return false;
    }
    return true;
}

std::uint32_t processorLevel() {
    __builtin_cpu_init();
    if (__builtin_cpu_supports("x86-64-v4")) return 4;
    if (__builtin_cpu_supports("x86-64-v3")) return 3;
    if (__builtin_cpu_supports("x86-64-v2")) return 2;
    return 1;
}

const KernelModuleBuild* chooseModuleBuild(const KernelManifest& manifest, const std::filesystem::path& folder,
                                           std::uint32_t processor, std::uint32_t maxLevel, std::string* reason) {
    if (manifest.modules.empty()) {
        *reason = "kernel " + manifest.entry + " names no module";
        return nullptr;
    }
    const KernelModuleBuild& lowest = manifest.modules.front();
    if (lowest.level > processor) {
        *reason = "kernel " + manifest.entry + " needs a processor of level " + levelName(lowest.level) +
                  "; this one is " + levelName(processor);
        return nullptr;
    }
    const std::uint32_t highest = maxLevel ? std::min(maxLevel, processor) : processor;
    const KernelModuleBuild* narrowest = nullptr;
    const KernelModuleBuild* best = nullptr;
    std::vector<std::string> missing;
    for (const KernelModuleBuild& b : manifest.modules) {
        if (b.level > processor) break;
        std::error_code ec;
        if (!std::filesystem::is_regular_file(folder / b.file, ec)) {
            missing.push_back(b.file);
            continue;
        }
        if (!narrowest) narrowest = &b;
        if (b.level <= highest) best = &b;
    }
    if (narrowest) return best ? best : narrowest;
    std::string files;
    if (missing.size() == 1) {
        files = missing[0] + " is not";
    } else if (missing.size() == 2) {
        files = "neither " + missing[0] + " nor " + missing[1] + " is";
    } else {
        files = "none of " + missing[0];
        for (std::size_t i = 1; i + 1 < missing.size(); ++i) files += ", " + missing[i];
        files += " or " + missing.back() + " is";
    }
    *reason = "kernel " + manifest.entry + " has no build of its module that this processor (" + levelName(processor) +
              ") runs: " + files + " a file of the kernel folder " + folder.string();
    return nullptr;
}

const KernelModuleBuild* KernelModuleCache::choose(const KernelManifest& manifest, std::string* reason) {
    static const std::uint32_t level = processorLevel();
    const KernelModuleBuild* build = chooseModuleBuild(manifest, folder_, level, maxLevel_, reason);
    // Every kernel of a module lacks it alike: the module is said once, the kernels' own
    // failures carry the reason each.
    if (!build && !manifest.modules.empty() && manifest.modules.front().level <= level) {
        std::lock_guard<std::mutex> lock(mutex_);
        if (reportedMissing_.insert(manifest.modules.front().file).second) std::fprintf(stderr, "%s\n", reason->c_str());
    }
    return build;
}

KernelModuleCache::~KernelModuleCache() {
    // Modules stay loaded until the device goes; kernels may have been running until then.
    for (auto& [name, handle] : handles_) dlclose(handle);
}

SgpuKernelEntry KernelModuleCache::entry(const std::string& module, const std::string& symbol, std::string* reason) {
    std::lock_guard<std::mutex> lock(mutex_);
    void* handle = nullptr;
    if (auto it = handles_.find(module); it != handles_.end()) {
        handle = it->second;
    } else {
        std::error_code ec;
        auto folder = std::filesystem::canonical(folder_, ec);
        if (ec) {
            *reason = "the kernel folder " + folder_.string() + " does not exist";
            return nullptr;
        }
        auto path = std::filesystem::canonical(folder / module, ec);
        // Only a regular file of the kernel folder itself is ever loaded.
        if (ec || path.parent_path() != folder || !std::filesystem::is_regular_file(path, ec)) {
            *reason = "kernel module " + module + " is not a file of the kernel folder " + folder.string();
            return nullptr;
        }
        handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
        if (!handle) {
            const char* e = dlerror();
            *reason = "kernel module " + module + " does not load: " + (e ? e : "unknown error");
            return nullptr;
        }
        auto abi = reinterpret_cast<SgpuModuleAbiVersion>(dlsym(handle, SGPU_MODULE_ABI_SYMBOL));
        std::uint32_t version = abi ? abi() : 0;
        if (version != SGPU_KERNEL_ABI_VERSION) {
            dlclose(handle);
            *reason = "kernel module " + module + " was built for another kernel interface (version " +
                      std::to_string(version) + "; this device runs version " + std::to_string(SGPU_KERNEL_ABI_VERSION) + ")";
            return nullptr;
        }
        handles_[module] = handle;
    }
    auto fn = reinterpret_cast<SgpuKernelEntry>(dlsym(handle, symbol.c_str()));
    if (!fn) *reason = "kernel module " + module + " has no entry " + symbol;
    return fn;
}

std::string driverIdentity() {
    return "sgpu 1.0 kernel-abi " + std::to_string(SGPU_KERNEL_ABI_VERSION);
}

HRESULT PipelineState::getCachedBlob(Blob** blob) const {
    if (!blob) return hr::InvalidArg;
    std::vector<std::uint8_t> bytes(kCachedMagic, kCachedMagic + 4);
    std::string id = driverIdentity();
    bytes.push_back(static_cast<std::uint8_t>(id.size()));
    bytes.insert(bytes.end(), id.begin(), id.end());
    bytes.insert(bytes.end(), bytecode_.begin(), bytecode_.end());
    *blob = Blob::create(std::move(bytes)).detach();
    return hr::Ok;
}

HRESULT Device::createComputePipelineState(const ComputePipelineStateDesc& desc, PipelineState** state) {
    if (HRESULT r = failIfRemoved("createComputePipelineState"); failed(r)) return r;
    if (!state || !desc.rootSignature)
        return fail(hr::InvalidArg, MessageCategory::StateCreation,
                    "createComputePipelineState: a root signature and an output are required");
    *state = nullptr;
    KernelManifest manifest;
    std::string reason;
    if (!parseKernelManifest(desc.cs.bytecode, desc.cs.bytecodeLength, &manifest, &reason))
        return fail(hr::InvalidArg, MessageCategory::StateCreation, "createComputePipelineState: " + reason);
    auto cs = static_cast<const std::uint8_t*>(desc.cs.bytecode);
    std::vector<std::uint8_t> bytecode(cs, cs + desc.cs.bytecodeLength);
    if (desc.cachedPso.cachedBlob && desc.cachedPso.cachedBlobSizeInBytes) {
        Ref<PipelineState> probe = Ref<PipelineState>::adopt(new PipelineState(this));
        probe->bytecode_ = bytecode;
        Ref<Blob> expected;
        probe->getCachedBlob(expected.put());
        auto cached = static_cast<const std::uint8_t*>(desc.cachedPso.cachedBlob);
        if (desc.cachedPso.cachedBlobSizeInBytes != expected->getBufferSize() ||
            std::memcmp(cached, expected->getBufferPointer(), expected->getBufferSize()) != 0)
            return fail(hr::DriverVersionMismatch, MessageCategory::StateCreation,
                        "createComputePipelineState: the cached pipeline belongs to another kernel or device version");
    }
    std::vector<RegisterSource> sources;
    for (const KernelBinding& b : manifest.bindings) {
        RegisterSource s = desc.rootSignature->find(b.type, b.reg, b.space);
        std::string reg = std::string(1, b.type) + std::to_string(b.reg) + " space " + std::to_string(b.space);
        if (s.kind == RegisterSource::Kind::None)
            return fail(hr::InvalidArg, MessageCategory::StateCreation,
                        "createComputePipelineState: kernel " + manifest.entry + " binds " + reg +
                            ", which the root signature does not provide");
        if (s.available < b.count)
            return fail(hr::InvalidArg, MessageCategory::StateCreation,
                        "createComputePipelineState: kernel " + manifest.entry + " binds " + std::to_string(b.count) +
                            " descriptors at " + reg + ", the root signature's range holds " + std::to_string(s.available));
        if (s.kind != RegisterSource::Kind::Table && b.count != 1)
            return fail(hr::InvalidArg, MessageCategory::StateCreation,
                        "createComputePipelineState: kernel " + manifest.entry + " binds an array at root register " + reg);
        sources.push_back(s);
    }
    SgpuKernelEntry entry = nullptr;
    std::string moduleFile;
    if (!manifest.builtin.empty()) {
        entry = builtinKernel(manifest.builtin, manifest.entry);
        moduleFile = "builtin " + manifest.builtin;
        if (!entry) reason = "the built-in module " + manifest.builtin + " of this program has no entry " + manifest.entry;
    } else {
        const KernelModuleBuild* build = modules_->choose(manifest, &reason);
        entry = build ? modules_->entry(build->file, manifest.entry, &reason) : nullptr;
        if (build) moduleFile = build->file;
    }
    if (!entry) return fail(hr::InvalidArg, MessageCategory::StateCreation, "createComputePipelineState: " + reason);
    auto* p = new PipelineState(this);
    p->moduleFile_ = moduleFile;
    p->manifest_ = std::move(manifest);
    p->entry_ = entry;
    p->rootSignature_ = Ref<RootSignature>::share(desc.rootSignature);
    p->sources_ = std::move(sources);
    p->bytecode_ = std::move(bytecode);
    *state = p;
    return hr::Ok;
}

} // namespace sgpu
