#pragma once
// A test-only NGX backend that records every call and the parameter block it was handed, with
// switchable capabilities and injectable failures. Installed for the life of the object.

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "denoise/ngx_runtime.h"

namespace denoise_test {

struct NgxFeatureCall {
    int featureId = 0;
    std::map<std::string, NgxParameters::Value> values;
};

class RecordingNgxBackend final : public NgxBackend {
public:
    RecordingNgxBackend() {
        capabilities.setI32("SuperSamplingDenoising.Available", 1);
        capabilities.setI32("SuperSampling.Available", 1);
        capabilities.setI32("FrameGeneration.Available", 1);
        capabilities.setU32("DLSSG.MultiFrameCountMax", 3);
        // The optimal render size: half the display per axis for every quality but DLAA.
        auto optimal = [this](NgxParameters& p) {
            ++optimalCalls;
            std::uint32_t w = 0, h = 0;
            p.getU32("Width", w);
            p.getU32("Height", h);
            std::int32_t q = 0;
            p.getI32("PerfQualityValue", q);
            const std::uint32_t divisor = q == 5 ? 1 : q == 2 ? 3 : 2;  // DLAA full, Quality a third smaller
            p.setU32("OutWidth", q == 2 ? w * 2 / 3 : w / divisor);
            p.setU32("OutHeight", q == 2 ? h * 2 / 3 : h / divisor);
            p.setU32("DLSS.Get.Dynamic.Min.Render.Width", w / 4);
            p.setU32("DLSS.Get.Dynamic.Min.Render.Height", h / 4);
            return ngx_result::kSuccess;
        };
        capabilities.setCallback("DLSSOptimalSettingsCallback", optimal);
        capabilities.setCallback("DLSSDOptimalSettingsCallback", optimal);
        setNgxBackendForTests(this);
    }
    ~RecordingNgxBackend() override {
        shutdownNgx();
        setNgxBackendForTests(nullptr);
    }

    NgxResult initProjectId(const std::string& projectId, int engineType, const std::string& engineVersion,
                            const std::filesystem::path& dataPath, sgpu::Device*, const NgxFeatureSettings& settings,
                            std::uint32_t sdkVersion) override {
        ++inits;
        lastProjectId = projectId;
        lastEngineVersion = engineVersion;
        lastDataPath = dataPath;
        lastLogLevel = settings.minimumLogLevel;
        lastSdkVersion = sdkVersion;
        lastPaths = settings.paths;
        return initResult;
    }
    NgxResult getCapabilityParameters(NgxParameters** out) override {
        *out = &capabilities;
        return ngx_result::kSuccess;
    }
    NgxResult allocateParameters(NgxParameters** out) override {
        owned.push_back(std::make_unique<NgxParameters>());
        *out = owned.back().get();
        return ngx_result::kSuccess;
    }
    NgxResult destroyParameters(NgxParameters*) override {
        ++destroyedBlocks;
        return ngx_result::kSuccess;
    }
    NgxResult createFeature(sgpu::CommandList*, int featureId, NgxParameters* parameters,
                            NgxFeatureHandle** handle) override {
        created.push_back({featureId, parameters->values()});
        if (failCreates > 0) {
            --failCreates;
            return ngx_result::kOutOfDate;
        }
        *handle = reinterpret_cast<NgxFeatureHandle*>(static_cast<std::uintptr_t>(created.size()));
        return ngx_result::kSuccess;
    }
    NgxResult evaluateFeature(sgpu::CommandList*, NgxFeatureHandle*, NgxParameters* parameters) override {
        evaluated.push_back({0, parameters->values()});
        if (failEvaluates > 0) {
            --failEvaluates;
            return ngx_result::kFail;
        }
        return ngx_result::kSuccess;
    }
    NgxResult releaseFeature(NgxFeatureHandle*) override {
        ++released;
        return ngx_result::kSuccess;
    }
    NgxResult shutdown(sgpu::Device*) override {
        ++shutdowns;
        return ngx_result::kSuccess;
    }

    NgxParameters capabilities;
    std::vector<std::unique_ptr<NgxParameters>> owned;
    NgxResult initResult = ngx_result::kSuccess;
    int failCreates = 0, failEvaluates = 0;
    int inits = 0, shutdowns = 0, released = 0, destroyedBlocks = 0, optimalCalls = 0;
    std::string lastProjectId, lastEngineVersion;
    std::filesystem::path lastDataPath;
    std::vector<std::filesystem::path> lastPaths;
    int lastLogLevel = -1;
    std::uint32_t lastSdkVersion = 0;
    std::vector<NgxFeatureCall> created, evaluated;
};

template <typename T>
T valueOf(const NgxFeatureCall& call, const std::string& name) {
    auto it = call.values.find(name);
    if (it == call.values.end()) return T{};
    if (const T* v = std::get_if<T>(&it->second)) return *v;
    return T{};
}

// A device on an adapter of its own (name, vendor, LUID), so tests do not share devices.
inline sgpu::Ref<sgpu::Device> deviceOn(const std::string& name, std::uint32_t vendor, std::uint32_t luid) {
    sgpu::FactoryConfig config;
    config.adapters[0].description = name;
    config.adapters[0].vendorId = vendor;
    config.adapters[0].luid = sgpu::Luid{luid, 0};
    sgpu::Ref<sgpu::Factory> factory;
    sgpu::Ref<sgpu::Adapter> adapter;
    sgpu::Ref<sgpu::Device> device;
    sgpu::createFactory(&config, factory.put());
    factory->enumAdapters(0, adapter.put());
    sgpu::createDevice(adapter.get(), sgpu::FeatureLevel::Level12_0, device.put());
    return device;
}

}  // namespace denoise_test
