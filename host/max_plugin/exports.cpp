// The plug-in's six exports and the class descriptor record it hands the host.
#include "browser_entries.h"
#include "host/max_plugin/k4pentrax.h"
#include "object_ops.h"
#include "plugin_tables.h"
#include "script_bridge.h"
#include "settings_rollout.h"
#include "tools_interface.h"

namespace k4pentrax {

namespace {

// Answers 0 when the host cannot tell the class's super class.
int32_t acceptsMaterial(const host_compatibility*, void* cls) {
    return host_class_super && compatibleSuperClass(host_class_super(cls)) ? 1 : 0;
}

// The descriptor refers to this record through its head, so it has static storage and outlives
// each call that hands it out.
host_compatibility kCompatibility{{kRendererCompatibility}, acceptsMaterial};
host_interface* const kInterfaces[] = {&kCompatibility.head, nullptr};

void* createParameters() {
    return host_param_block_create ? host_param_block_create(kParameters, kParamCount) : nullptr;
}

void resetParameters(void* block) {
    if (block && host_param_block_reset) host_param_block_reset(block);
}

// The values follow the field order of k4_class_descriptor. Several neighbours share a type, such
// as the three names, so a swap would still compile.
const k4_class_descriptor kDescriptor{
    1, "Halcyte", "Halcyte", "K4_Pentrax", kRendererSuper, kRendererClass, "", kInterfaces, &kTools,
    kParameters, kParamCount, createParameters, resetParameters, rolloutProc, &kRendererOps, &kActiveShadeOps};

// Browser entries wait for the startup notification because registration skips classes the host
// does not yet know. Exceptions are caught here so that none reaches the host that calls this
// function.
void onNotification(void*, int32_t code, void* info) {
    if (!info) return;
    try {
        if (code == HOST_NOTIFY_SYSTEM_STARTUP) registerBrowserEntries();
        if (code == HOST_NOTIFY_SYSTEM_SHUTDOWN) unregisterBrowserEntries();
    } catch (...) {
    }
}

}  // namespace

}  // namespace k4pentrax

extern "C" {

uint32_t LibVersion(void) { return k4pentrax::kVersionWord; }

int32_t LibInitialize(void) {
    // Dispatch is opened before the callback is registered and closed after it is removed, so the
    // callback is registered only while dispatch is open.
    k4pentrax::openDispatch();
    if (host_register_notification) {
        host_register_notification(k4pentrax::onNotification, nullptr, HOST_NOTIFY_SYSTEM_STARTUP);
        host_register_notification(k4pentrax::onNotification, nullptr, HOST_NOTIFY_SYSTEM_SHUTDOWN);
    }
    return 1;
}

int32_t LibNumberClasses(void) { return 1; }

// Index 0 is the one valid index, matching LibNumberClasses. The record is static, so the host
// must not free it.
const k4_class_descriptor* LibClassDesc(int32_t index) { return index == 0 ? &k4pentrax::kDescriptor : nullptr; }

const char* LibDescription(void) { return k4pentrax::kDescription; }

int32_t LibShutdown(void) {
    if (host_unregister_notification) {
        // Function, context and code repeat the values used at registration, one call for each
        // code.
        host_unregister_notification(k4pentrax::onNotification, nullptr, HOST_NOTIFY_SYSTEM_STARTUP);
        host_unregister_notification(k4pentrax::onNotification, nullptr, HOST_NOTIFY_SYSTEM_SHUTDOWN);
    }
    k4pentrax::closeDispatch();
    return 1;
}

}  // extern "C"
