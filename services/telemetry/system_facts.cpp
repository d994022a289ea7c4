/*
 * Gathers a description of the machine from uname, sysinfo and small text files below the `proc`
 * and `sys` roots. A source that cannot be read leaves its field empty or zero, so the remaining
 * facts are still reported. systemFacts keeps the first reading for the whole process, and
 * systemFactsJson turns such a reading into text.
 */
#include "services/telemetry/system_facts.h"

#include <nlohmann/json.hpp>

#include <sys/sysinfo.h>
#include <sys/utsname.h>

#include <algorithm>
#include <charconv>
#include <fstream>
#include <sstream>

namespace telemetry {
namespace {

namespace fs = std::filesystem;

// A missing file gives an empty string. Trailing blanks are cut because gpus() accepts a memory
// size only if the whole text is a number.
std::string firstLine(const fs::path& file) {
    std::ifstream in(file);
    std::string line;
    std::getline(in, line);
    while (!line.empty() && (line.back() == ' ' || line.back() == '\r' || line.back() == '\n' || line.back() == '\t'))
        line.pop_back();
    return line;
}

// "0x1002" → "1002".
std::string hexId(const fs::path& file) {
    std::string text = firstLine(file);
    if (text.rfind("0x", 0) == 0) text.erase(0, 2);
    return text;
}

// Takes the first "model name" line, since the file repeats it for each logical processor: "model
// name\t: Foo X1" gives "Foo X1".
std::string cpuName(const fs::path& proc) {
    std::ifstream in(proc / "cpuinfo");
    for (std::string line; std::getline(in, line);) {
        if (line.rfind("model name", 0) != 0) continue;
        const auto colon = line.find(':');
        if (colon == std::string::npos) continue;
        std::string name = line.substr(colon + 1);
        // With nothing but blanks after the colon the search returns npos; the minimum turns that
        // into erasing the whole text.
        name.erase(0, std::min(name.find_first_not_of(" \t"), name.size()));
        while (!name.empty() && name.back() == ' ') name.pop_back();
        return name;
    }
    return {};
}

bool isSoftwareDriver(const std::string& driver) { return driver == "simpledrm" || driver == "vkms"; }

std::vector<GpuFacts> gpus(const fs::path& sys) {
    std::vector<fs::path> cards;
    std::error_code error;
    for (fs::directory_iterator it(sys / "class" / "drm", error), end; !error && it != end; it.increment(error)) {
        const std::string name = it->path().filename().string();
        // "card0", not the connectors "card0-DP-1".
        if (name.rfind("card", 0) == 0 && name.size() > 4 &&
            std::all_of(name.begin() + 4, name.end(), [](char c) { return c >= '0' && c <= '9'; }))
            cards.push_back(it->path());
    }
    // Sorted by number, as text order would put "card10" before "card2". The filter above lets
    // only digits follow "card", which std::stoi relies on.
    std::sort(cards.begin(), cards.end(), [](const fs::path& a, const fs::path& b) {
        return std::stoi(a.filename().string().substr(4)) < std::stoi(b.filename().string().substr(4));
    });
    std::vector<GpuFacts> out;
    for (const auto& card : cards) {
        const fs::path device = card / "device";
        std::error_code linkError;
        // The link's last path component is the driver's name; a card without the link has no
        // driver bound and is skipped.
        const std::string driver = fs::read_symlink(device / "driver", linkError).filename().string();
        if (linkError || driver.empty() || isSoftwareDriver(driver)) continue;
        GpuFacts gpu;
        gpu.name = driver + " " + hexId(device / "vendor") + ":" + hexId(device / "device");
        gpu.driver = firstLine(sys / "module" / driver / "version");
        const std::string vram = firstLine(device / "mem_info_vram_total");
        std::uint64_t bytes = 0;
        // The text must be a number to its very end, otherwise `vramMb` stays 0, as it does when
        // the driver offers no such file. 8589934592 bytes become 8192.
        const auto [end, failure] = std::from_chars(vram.data(), vram.data() + vram.size(), bytes);
        if (failure == std::errc() && end == vram.data() + vram.size()) gpu.vramMb = bytes / 1048576;
        out.push_back(std::move(gpu));
    }
    return out;
}

}  // namespace

SystemFacts readSystemFacts(const FactRoots& roots) {
    SystemFacts facts;
    utsname names{};
    if (::uname(&names) == 0) facts.os = std::string("Linux ") + names.release;
    facts.cpu = cpuName(roots.proc);
    // The `struct` keyword is needed because a function has the same name. `totalram` counts units
    // of `mem_unit` bytes, and widening it first keeps the product from overflowing where long has
    // 32 bits.
    struct sysinfo info{};
    if (::sysinfo(&info) == 0)
        facts.ramMb = static_cast<std::uint64_t>(info.totalram) * info.mem_unit / 1048576;
    facts.gpus = gpus(roots.sys);
    return facts;
}

// The first call reads and later calls return the same object, so hardware changes after that do
// not show.
const SystemFacts& systemFacts() {
    static const SystemFacts facts = readSystemFacts(FactRoots{});
    return facts;
}

std::string systemFactsJson(const SystemFacts& facts) {
    nlohmann::ordered_json list = nlohmann::ordered_json::array();
    for (const auto& gpu : facts.gpus)
        list.push_back(nlohmann::ordered_json{{"name", gpu.name}, {"driver", gpu.driver}, {"vram_mb", gpu.vramMb}});
    const nlohmann::ordered_json object{{"os", facts.os}, {"cpu", facts.cpu}, {"ram_mb", facts.ramMb}, {"gpus", list}};
    // Bytes that are not valid UTF-8 are replaced; the default handler would throw.
    return object.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

}  // namespace telemetry
