/*
 * Holds the one shared host record, created empty at first use.
 */
#include "ui/lighting/lighting_preset_host.h"

LightingPresetHost& lightingPresetHost() {
    static LightingPresetHost host;
    return host;
}
