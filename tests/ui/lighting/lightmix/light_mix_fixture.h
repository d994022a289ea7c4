#pragma once
// Small Light Mix models built in memory: scene light rows, light materials, viewer lights.

#include <string>
#include <vector>

#include "ui/lighting/lightmix/light_mix_model.h"

namespace lightmix_test {

inline lightmix::LightRow light(const std::string& name, const std::string& instance = "", double lumens = -1) {
    lightmix::LightRow r;
    r.name = name;
    r.source = "src:" + name;
    r.kind = 3;
    r.baseIntensity = 1;
    r.instance = instance;
    r.lumens = lumens;
    return r;
}

// A model of the given lights, grouped.
inline lightmix::LightMixModel modelOf(std::vector<lightmix::LightRow> lights) {
    lightmix::LightMixModel m;
    m.sceneLights = std::move(lights);
    m.rebuildGroups();
    if (!m.sceneLights.empty()) m.selectedId = 0;
    return m;
}

inline ViewerLight viewer(const std::string& name, std::int32_t type = 0, float power = 100) {
    ViewerLight v;
    v.name = name;
    v.type = type;
    v.power = power;
    return v;
}

}  // namespace lightmix_test
