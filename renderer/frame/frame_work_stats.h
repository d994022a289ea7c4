#pragma once
// What the renderer did to draw its last frame beyond tracing: the milliseconds spent on the
// material tables, the light buffer, the environment, the post-effect resources and the
// backplate, and which of them changed or restarted the image.

struct FrameWorkStats {
    double materials_ms = 0, lights_ms = 0, env_ms = 0, post_ms = 0, backplate_ms = 0;
    bool sky = false, skyCached = false, lightsChanged = false, materialsChanged = false;
    bool history_reset = false, acc_reset = false, fog_pending = false;
};
