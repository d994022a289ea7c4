#pragma once
// A renderer's bitmap texture service as a final frame's texture pre-pass sees it, recording
// its feedback copy on the renderer's command list.

#include <functional>

#include "renderer/core/prepass_sources.h"
#include "renderer/scene_build/texture_services.h"

class ServicePrepass final : public PrepassService {
public:
    ServicePrepass(texsvc::Service* service, std::function<sgpu::CommandList*()> list)
        : service_(service), list_(std::move(list)) {}
    texsvc::Service* service() const { return service_; }
    void recordFeedbackCopy() override { service_->recordFeedbackCopy(list_()); }
    void beginFrame() override { service_->beginFrame(); }
    std::uint32_t jobsScheduled() override { return service_->jobsScheduled(); }
    bool pump(double budgetMs) override { return service_->pump(budgetMs); }
    std::string stats() override { return service_->statsText(); }

private:
    texsvc::Service* service_;
    std::function<sgpu::CommandList*()> list_;
};
