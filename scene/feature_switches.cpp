#include "scene/feature_switches.h"

#include "app/process/switches.h"

FeatureSwitches readFeatureSwitches() {
    FeatureSwitches f;
    if (auto v = switches::text("HALCYTE_LOAD_MODEL")) f.loadModel = *v == "prepared" ? 1 : *v == "records" ? 2 : 0;
    auto service = switches::text("HALCYTE_TEXTURE_SERVICE");
    f.textureService = service && !service->empty() && (*service)[0] == '1';
    return f;
}
