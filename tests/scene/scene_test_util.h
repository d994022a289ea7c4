#pragma once
// Shared helpers of the scene tests: fixture folders and the text a load fails with.

#include "app/process/switches.h"
#include "scene/asset.h"
#include "support/process_driver.h"
#include "support/scene_writer.h"

#include <cstdlib>
#include <filesystem>
#include <string>

namespace scene_test {

inline std::filesystem::path writeFixture(const std::string& name, const scene_writer::Scene& scene) {
    std::filesystem::path folder = test_support::freshFolder(name);
    scene_writer::writeScene(folder, scene);
    return folder;
}

// The message a load of the folder throws, or "" when it loads.
inline std::string loadError(const std::filesystem::path& folder) {
    try {
        Asset asset(folder / "scene.pgr");
    } catch (const std::exception& e) {
        return e.what();
    }
    return "";
}

// Sets an environment switch for one scope (switches are captured once, so the capture is reset).
class ScopedSwitch {
public:
    ScopedSwitch(const char* name, const char* value) : name_(name) {
        if (const char* old = std::getenv(name)) old_ = old, hadOld_ = true;
        if (value) setenv(name, value, 1);
        else unsetenv(name);
        switches::resetForTests();
    }
    ~ScopedSwitch() {
        if (hadOld_) setenv(name_.c_str(), old_.c_str(), 1);
        else unsetenv(name_.c_str());
        switches::resetForTests();
    }

private:
    std::string name_, old_;
    bool hadOld_ = false;
};

}  // namespace scene_test
