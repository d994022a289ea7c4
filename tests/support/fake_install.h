#pragma once
// A private install of the studio as the installer lays it out: the built program and what it
// loads from beside it in <root>/bin (hard links, or copies where the test folder lies on
// another file system), the install manifest, and the host integration files.

#include "support/process_driver.h"

#include <filesystem>
#include <fstream>
#include <string>
#include <system_error>

namespace test_support {

struct FakeInstallTree {
    std::filesystem::path root;
    std::filesystem::path program() const { return root / "bin" / "halcyte"; }
    void write(const std::string& name, const std::string& text) const {
        std::ofstream(root / name, std::ios::binary) << text;
    }
};

inline void linkOrCopy(const std::filesystem::path& from, const std::filesystem::path& to) {
    std::error_code error;
    std::filesystem::create_hard_link(from, to, error);
    if (error) std::filesystem::copy_file(from, to, std::filesystem::copy_options::overwrite_existing);
}

// The program, its libraries and kernels from the build, and `install-manifest.json`.
inline FakeInstallTree makeFakeInstall(const std::string& name, const std::string& manifest) {
    namespace fs = std::filesystem;
    FakeInstallTree install{fs::canonical(freshFolder(name))};
    const fs::path real = fs::canonical(halcyteBinary());
    fs::create_directories(install.root / "bin" / "kernels");
    linkOrCopy(real, install.program());
    for (const auto& e : fs::directory_iterator(real.parent_path())) {
        const std::string file = e.path().filename().string();
        if (e.is_regular_file() && file.starts_with("lib")) linkOrCopy(e.path(), install.root / "bin" / file);
    }
    for (const auto& e : fs::directory_iterator(real.parent_path() / "kernels"))
        if (e.is_regular_file()) linkOrCopy(e.path(), install.root / "bin" / "kernels" / e.path().filename());
    install.write("install-manifest.json", manifest);
    return install;
}

}  // namespace test_support
