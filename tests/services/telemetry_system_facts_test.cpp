// The system facts over a sysfs and procfs of the test's making.

#include "services/telemetry/system_facts.h"
#include "support/process_driver.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <filesystem>
#include <fstream>

namespace {

namespace fs = std::filesystem;

// Lays a device out as sysfs does: the facts sit in the device's own folder, the driver is known
// only by the folder its link leads to, and the class entry reaches the device through a second
// link. An empty `vram` writes no memory file at all.
void card(const fs::path& sys, const std::string& name, const std::string& driver, const std::string& vendor,
          const std::string& device, const std::string& vram) {
    const fs::path folder = sys / "devices" / name;
    fs::create_directories(folder);
    fs::create_directories(sys / "bus" / "drivers" / driver);
    fs::create_symlink(sys / "bus" / "drivers" / driver, folder / "driver");
    std::ofstream(folder / "vendor") << vendor << "\n";
    std::ofstream(folder / "device") << device << "\n";
    if (!vram.empty()) std::ofstream(folder / "mem_info_vram_total") << vram << "\n";
    fs::create_directories(sys / "class" / "drm" / name);
    fs::create_symlink(folder, sys / "class" / "drm" / name / "device");
}

// One amdgpu card with its VRAM file and driver version, one simpledrm card and a connector:
// one GPU is listed.
TEST(TelemetrySystemFacts, HardwareCardsOnlyWithDriverAndMemory) {
    const fs::path root = test_support::freshFolder("telemetry_facts");
    const fs::path sys = root / "sys", proc = root / "proc";
    // The memory file counts bytes: 17163091968 / 1048576 = 16368, the MiB figure expected below.
    card(sys, "card1", "amdgpu", "0x1002", "0x73bf", "17163091968");
    card(sys, "card0", "simpledrm", "0x0000", "0x0000", "");
    // The connector gets a bare folder without a `device` link, so nothing ties it to a driver.
    fs::create_directories(sys / "class" / "drm" / "card1-DP-1");
    fs::create_directories(sys / "module" / "amdgpu");
    std::ofstream(sys / "module" / "amdgpu" / "version") << "6.2.4\n";
    fs::create_directories(proc);
    // Two model names, the first with trailing blanks: the first one wins and comes back trimmed.
    std::ofstream(proc / "cpuinfo") << "processor\t: 0\nmodel name\t: Test CPU 9000  \nprocessor\t: 1\nmodel name\t: Other\n";

    const auto facts = telemetry::readSystemFacts({sys, proc});
    EXPECT_EQ(facts.cpu, "Test CPU 9000");
    EXPECT_EQ(facts.os.rfind("Linux ", 0), 0u);
    // The made procfs holds only cpuinfo, so a figure above zero can't come from a meminfo in it.
    EXPECT_GT(facts.ramMb, 0u);
    ASSERT_EQ(facts.gpus.size(), 1u);
    EXPECT_EQ(facts.gpus[0].name, "amdgpu 1002:73bf");
    EXPECT_EQ(facts.gpus[0].driver, "6.2.4");
    EXPECT_EQ(facts.gpus[0].vramMb, 16368u);
    const auto json = nlohmann::ordered_json::parse(telemetry::systemFactsJson(facts));
    // `ordered_json` keeps the keys as written, so the first six characters show that "os" leads.
    EXPECT_EQ(json.dump().substr(0, 6), R"({"os":)");
    EXPECT_EQ(json["gpus"].dump(), R"([{"name":"amdgpu 1002:73bf","driver":"6.2.4","vram_mb":16368}])");
    // Folders that don't exist give an empty list and no exception.
    EXPECT_EQ(telemetry::readSystemFacts({root / "none", root / "none"}).gpus.size(), 0u);
}

}  // namespace
